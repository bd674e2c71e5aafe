// HierarchicalReadStream: merges many sorted alignment files as a tree. The
// sources are cut into G groups of consecutive sources; each group is merged
// by an AggregateReadStream that runs behind its own AsyncReadStream; when
// more than D groups result (D >= 2), a second level of D merges, each read
// ahead too, joins them; one top merge joins the last level. The tree keeps
// every heap small and spreads decoding over G fetch tasks.
//
// G is the number of worker threads of the pool (1 without a pool), D is 2;
// the setting "rs_grp" ("G" or "G/D", read once per process) overrides both:
// a G below 1 (or not a number) gives 1 group, "G/1" or "G/0" no second
// level. There is never a third level.
//
// Every record leaves the tree with the index of its source in the input
// vector as its source id; records the order cannot tell apart leave in
// source-id order, so the output does not depend on G, D or timing.
//
// Destroying the tree without closing it closes it first.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "readdata/reads/AggregateReadStream.h"
#include "readdata/reads/AsyncReadStream.h"

namespace quiravel {

class BAMHandle;
class ReadFileHeader;
class thread_coop;

// The grouping of the merge tree: G and D as "rs_grp" sets them, or 0 when
// it is not set.
struct ReadStreamGrouping {
    int groups = 0;
    int fanOut = 2;
    bool set = false;
    // Parses an "rs_grp" value.
    static ReadStreamGrouping parse(const char* value);
    // The process's setting, read on first use.
    static const ReadStreamGrouping& fromEnv();
};

template <class T>
class HierarchicalReadStream : public ReadStream {
public:
    // sources: open handles positioned at their first record (not owned;
    // they outlive the stream). The read-ahead of every group starts here.
    HierarchicalReadStream(const ReadFileHeader* header, const std::vector<BAMHandle*>& sources,
                           thread_coop* pool);
    // The same with an explicit grouping instead of the pool's and the
    // setting's.
    HierarchicalReadStream(const ReadFileHeader* header, const std::vector<BAMHandle*>& sources,
                           thread_coop* pool, ReadStreamGrouping grouping);
    ~HierarchicalReadStream() override;

    void close() override;
    int readHeader() override { return top_->readHeader(); }
    bam_header_t* getHeader() override { return top_->getHeader(); }
    int read(bam1_t*& b) override { return top_->read(b); }
    int readWithId(bam1_t*& b, int& id) override { return top_->readWithId(b, id); }

    // The shape of the tree: first-level groups, second-level merges.
    size_t groupCount() const { return groupMerges_.size(); }
    size_t upperCount() const { return upperMerges_.size(); }
    size_t readAheadCount() const { return firstLevel_.size() + lastLevel_.size(); }

private:
    void build(const ReadFileHeader* header, const std::vector<BAMHandle*>& sources, thread_coop* pool,
               int groups, int fanOut);
    void destroy();

    std::unique_ptr<AggregateReadStream<T>> top_;
    std::vector<AggregateReadStream<T>*> groupMerges_; // not owned: groupOwned_ holds them
    std::vector<std::unique_ptr<AggregateReadStream<T>>> groupOwned_;
    std::vector<std::unique_ptr<AggregateReadStream<T>>> upperMerges_;
    std::vector<std::unique_ptr<AsyncReadStream>> lastLevel_;
    std::vector<std::unique_ptr<AsyncReadStream>> firstLevel_;
    bool closed_ = false;
};

// The sizes of the consecutive ranges that cut n items into at most g
// groups of (n - 1) / g + 1 (empty ranges dropped).
std::vector<std::pair<size_t, size_t>> groupRanges(size_t n, int g);

extern template class HierarchicalReadStream<BamCoordLess>;
extern template class HierarchicalReadStream<BamTagLess>;
extern template class HierarchicalReadStream<BamQnameLess>;

} // namespace quiravel
