// Contig record type 2 of an .idx file: the contig's records, in file order,
// cut into intervals of at most 600 records, each with the positions it
// covers and its file range, kept in an AVL tree whose nodes also know the
// largest end of their subtree, so that a query visits O(log n + hits) nodes.
//
// An interval's end is the largest end of its records, so a query inside a
// long deletion or reference block finds the interval that holds it even
// when shorter records follow it.
#pragma once

#include "readdata/io/LinearIndex.h"

#include <boost/intrusive/avl_set.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

class IntervalTreeChrIndex : public ChrIndex {
public:
    static constexpr int kRecordsPerInterval = 600;

    // A tree node: the records [start, end) stored in the file range
    // [startOffset, endOffset).
    struct Interval : public boost::intrusive::avl_set_base_hook<
                          boost::intrusive::link_mode<boost::intrusive::safe_link>> {
        uint32_t start = 0;
        uint32_t end = 0;
        uint32_t maxEnd = 0; // largest end in the node's subtree
        int32_t count = 0;   // records (0 for intervals read from a file)
        int64_t startOffset = 0;
        int64_t endOffset = 0;

        Interval() = default;
        // Copies the data, never the links.
        Interval(const Interval& o)
            : boost::intrusive::avl_set_base_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>>(),
              start(o.start), end(o.end), maxEnd(o.maxEnd), count(o.count), startOffset(o.startOffset),
              endOffset(o.endOffset) {}
        Interval& operator=(const Interval& o) {
            start = o.start;
            end = o.end;
            maxEnd = o.maxEnd;
            count = o.count;
            startOffset = o.startOffset;
            endOffset = o.endOffset;
            return *this;
        }
        bool operator<(const Interval& o) const;
    };

    // The intervals, owning their nodes.
    class IntervalTree
        : public boost::intrusive::avl_multiset<Interval, boost::intrusive::constant_time_size<true>> {
    public:
        IntervalTree() = default;
        virtual ~IntervalTree();
        // Links a copy of `iv` after every equal element.
        void insert(const Interval& iv);
        // Recomputes maxEnd of every node, bottom-up.
        void updateMaxEnd();
        // Removes the node and frees it; the iterator after it.
        iterator eraseNode(iterator it);
        // Appends (startOffset, endOffset) of every interval overlapping
        // [start, end).
        void collect(uint32_t start, uint32_t end, std::vector<Chunk>& out) const;
    };

    explicit IntervalTreeChrIndex(std::string contigName) : ChrIndex(std::move(contigName)) {}

    bool query(uint32_t start, uint32_t end, std::vector<Chunk>& out) const override;
    void setStart(int64_t offset) override;
    void finish() override;
    void add(uint32_t s, uint32_t e, int64_t off) override;
    void add(const ContigIndex& other, const BlockMap& map) override;
    void trim(int64_t n, int64_t offset) override;
    void clipEnd(int64_t offset) override;
    void optimize(double) override {}
    bool read(IOHandle* h) override;
    bool write(IOHandle* h) const override;

    IntervalTree tree;
    // The interval being filled while writing; never linked.
    Interval pending;
};

} // namespace quiravel
