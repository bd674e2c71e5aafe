/*
 * Indexes the records of one contig as intervals that pair a range of positions with a range of
 * file offsets, held in a balanced tree ordered by start. Records gather in pending, and full
 * groups enter the tree as one interval. Each node also carries the largest end in its subtree,
 * which lets a query skip whole branches. Inserting or erasing does not keep that value current,
 * so updateMaxEnd() must run after changes and before the next query; finish(), merging, trimming,
 * clipping and reading all end with it.
 */
#include "readdata/io/IntervalTreeChrIndex.h"

#include "base/Exception.h"
#include "readdata/io/detail/BinaryIO.h"

#include <algorithm>
#include <memory>

namespace quiravel {

using namespace binio;

namespace {

using Tree = IntervalTreeChrIndex::IntervalTree;
using NodeTraits = Tree::value_traits::node_traits;
using NodePtr = NodeTraits::const_node_ptr;

const IntervalTreeChrIndex::Interval* valueOf(NodePtr n) {
    return Tree::value_traits::to_value_ptr(n);
}

// Works from the leaves up: a node's maxEnd is the largest of its own end and the results of both
// children, with 0 for a missing child. maxEnd is no part of the sort key, so writing it through
// the const_cast cannot disturb the order.
uint32_t updateNode(NodePtr n) {
    if (!n) return 0;
    auto* iv = const_cast<IntervalTreeChrIndex::Interval*>(valueOf(n));
    uint32_t m = iv->end;
    m = std::max(m, updateNode(NodeTraits::get_left(n)));
    m = std::max(m, updateNode(NodeTraits::get_right(n)));
    iv->maxEnd = m;
    return m;
}

void collectNode(NodePtr n, uint32_t start, uint32_t end, std::vector<Chunk>& out) {
    while (n) {
        const auto* q = valueOf(n);
        // Nothing in this subtree reaches past start. Ends are exclusive: a query from 200 does
        // not touch an interval that ends at 200.
        if (start >= q->maxEnd) return;
        collectNode(NodeTraits::get_left(n), start, end, out);
        // All nodes to the right start at or after this one, so none of them can overlap either.
        // The left side was visited first, so chunks come out in order of start.
        if (q->start >= end) return;
        if (start < q->end) out.push_back(Chunk{q->startOffset, q->endOffset});
        n = NodeTraits::get_right(n);
    }
}

} // namespace

// The offsets break ties between equal ranges, so the order of the intervals does not depend on
// the order of insertion.
bool IntervalTreeChrIndex::Interval::operator<(const Interval& o) const {
    if (start != o.start) return start < o.start;
    if (end != o.end) return end < o.end;
    if (startOffset != o.startOffset) return startOffset < o.startOffset;
    return endOffset < o.endOffset;
}

// The container only links its nodes and does not free them, so the tree deletes what insert()
// allocated.
IntervalTreeChrIndex::IntervalTree::~IntervalTree() {
    clear_and_dispose([](Interval* p) { delete p; });
}

void IntervalTreeChrIndex::IntervalTree::insert(const Interval& iv) {
    auto node = std::make_unique<Interval>(iv);
    avl_multiset::insert(*node.release());
}

void IntervalTreeChrIndex::IntervalTree::updateMaxEnd() {
    // The parent link of the end node leads to the root, and is null for an empty tree, which
    // updateNode() accepts.
    updateNode(NodeTraits::get_parent(end().pointed_node()));
}

IntervalTreeChrIndex::IntervalTree::iterator IntervalTreeChrIndex::IntervalTree::eraseNode(iterator it) {
    return erase_and_dispose(it, [](Interval* p) { delete p; });
}

void IntervalTreeChrIndex::IntervalTree::collect(uint32_t start, uint32_t end,
                                                 std::vector<Chunk>& out) const {
    collectNode(NodeTraits::get_parent(this->end().pointed_node()), start, end, out);
}

bool IntervalTreeChrIndex::query(uint32_t start, uint32_t end, std::vector<Chunk>& out) const {
    size_t at = out.size();
    tree.collect(start, end, out);
    if (out.size() == at) return false;
    // Only the chunks found here are merged. Entries that were already in out stay as they were.
    std::vector<Chunk> mine(out.begin() + (std::ptrdiff_t)at, out.end());
    GenomeIndex::mergeChunks(mine, 0);
    out.resize(at);
    out.insert(out.end(), mine.begin(), mine.end());
    return true;
}

void IntervalTreeChrIndex::setStart(int64_t offset) {
    startOffset = endOffset = offset;
    pending.startOffset = pending.endOffset = offset;
    pending.count = 0;
}

// off is the file offset where the record ends. Its beginning is not passed, because
// pending.startOffset already holds the end of the previous group or the value from setStart().
// After setStart(0), records ending at 50 and 90 give a pending range of 0 to 90.
void IntervalTreeChrIndex::add(uint32_t s, uint32_t e, int64_t off) {
    checkOrder(s);
    if (pending.count == 0) {
        pending.start = s;
        pending.end = e;
        pending.endOffset = off;
        pending.count = 1;
    } else {
        // The largest end, so that a long record stays findable behind
        // shorter ones.
        pending.end = std::max(pending.end, e);
        pending.endOffset = off;
        if (++pending.count == kRecordsPerInterval) {
            tree.insert(pending);
            pending.count = 0;
            // The next group begins where this one ended, so consecutive intervals leave no gap in
            // the file.
            pending.startOffset = pending.endOffset;
        }
    }
    endOffset = off;
    pos = s;
    ++recordCount;
}

void IntervalTreeChrIndex::finish() {
    tree.insert(pending);
    pending.count = 0;
    pending.startOffset = pending.endOffset;
    tree.updateMaxEnd();
}

void IntervalTreeChrIndex::add(const ContigIndex& other, const BlockMap& map) {
    const auto* o = dynamic_cast<const IntervalTreeChrIndex*>(&other);
    if (!o)
        throw RuntimeError(
            err_msg("Index of contig %s: cannot merge an index of another kind\n", name.c_str()));
    if (o->recordCount <= 0) return;
    OffsetTranslator tr(map, o->startOffset, endOffset);
    recordCount += o->recordCount;
    int64_t newEnd = tr(o->endOffset);
    for (const Interval& iv : o->tree) {
        // Works on a copy, so the other index stays unchanged. Positions carry over as they are;
        // only the file offsets are translated.
        pending = iv;
        pending.startOffset = tr(iv.startOffset);
        pending.endOffset = tr(iv.endOffset);
        tree.insert(pending);
    }
    endOffset = newEnd;
    tree.updateMaxEnd();
}

// Drops the file range before offset. With intervals at 0-100 and 100-200, trimming at 130 erases
// the first and turns the second into 130-200. The loop stops at the first interval starting at or
// after offset, which relies on file order following position order.
void IntervalTreeChrIndex::trim(int64_t n, int64_t offset) {
    recordCount -= n;
    for (auto it = tree.begin(); it != tree.end() && it->startOffset < offset;) {
        if (offset < it->endOffset) {
            // The key order does not change: only the start offset moves,
            // and it stays below the next interval's.
            it->startOffset = offset;
            ++it;
        } else {
            it = tree.eraseNode(it);
        }
    }
    startOffset = offset;
    tree.updateMaxEnd();
}

// The counterpart at the far end: clipping at 130 turns 100-200 into 100-130 and erases intervals
// that start at 130 or later.
void IntervalTreeChrIndex::clipEnd(int64_t offset) {
    for (auto it = tree.begin(); it != tree.end();) {
        if (it->startOffset >= offset) {
            // Erasing returns the following element, so the loop must not advance again.
            it = tree.eraseNode(it);
            continue;
        }
        it->endOffset = std::min(it->endOffset, offset);
        ++it;
    }
    endOffset = offset;
    tree.updateMaxEnd();
}

bool IntervalTreeChrIndex::read(IOHandle* h) {
    int32_t n;
    if (!getString(h, name) || !get(h, n) || n < 0) return false;
    // These starting values let the first interval set both bounds through min and max.
    endOffset = 0;
    startOffset = INT64_MAX;
    for (int32_t i = 0; i < n; ++i) {
        int32_t s, e, bytes;
        int64_t off;
        if (!get(h, s) || !get(h, e) || !get(h, off) || !get(h, bytes)) return false;
        // Untrusted: a record lies inside the file, so neither number is
        // negative and their sum is an offset too.
        if (off < 0 || bytes < 0 || off > INT64_MAX - bytes) return false;
        Interval iv;
        // The file stores starts counted from 1, memory counts from 0 with an exclusive end:
        // stored 101 and 200 become 100 and 200. write() adds the 1 back.
        iv.start = (uint32_t)s - 1;
        iv.end = (uint32_t)e;
        iv.startOffset = off;
        iv.endOffset = off + bytes;
        tree.insert(iv);
        startOffset = std::min(startOffset, iv.startOffset);
        endOffset = std::max(endOffset, iv.endOffset);
    }
    tree.updateMaxEnd();
    recordCount = n;
    return true;
}

// Must mirror read() field by field. The end offset is stored as a 32-bit length relative to the
// start offset, and maxEnd is left out because read() rebuilds it.
bool IntervalTreeChrIndex::write(IOHandle* h) const {
    if (!putString(h, name) || !put(h, (int32_t)tree.size())) return false;
    for (const Interval& iv : tree)
        if (!put(h, (int32_t)(iv.start + 1)) || !put(h, (int32_t)iv.end) || !put(h, iv.startOffset) ||
            !put(h, (int32_t)(iv.endOffset - iv.startOffset)))
            return false;
    return true;
}

} // namespace quiravel
