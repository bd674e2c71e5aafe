#include "readdata/reads/ReadPairs.h"

#include <cstring>
#include <unordered_map>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/detail/ReadNameHash.h"

namespace quiravel {

namespace {

using Node = std::list<Read*>::iterator;
using NameMap = std::unordered_map<const char*, Node, ReadNameHash, ReadNameEq>;

// Moves the remembered read and the current one to the end of `out`, in that
// order; returns the node after the current one.
Node movePair(std::list<Read*>& reads, std::list<Read*>& out, Node first, Node current) {
    Node next = std::next(current);
    out.splice(out.end(), reads, first);
    out.splice(out.end(), reads, current);
    return next;
}

// Moves each pair of reads of one name that `takes` both accepts to `out`,
// the first met first; reads it refuses stay where they are.
template <class Takes>
void extractAcceptedPairs(std::list<Read*>& reads, std::list<Read*>& out, Takes takes) {
    NameMap seen;
    for (Node it = reads.begin(); it != reads.end();) {
        const Read* r = *it;
        if (!takes(r)) {
            ++it;
            continue;
        }
        auto ins = seen.emplace(r->name, it);
        if (ins.second) {
            ++it;
            continue;
        }
        const Node first = ins.first->second;
        seen.erase(ins.first);
        it = movePair(reads, out, first, it);
    }
}

} // namespace

void extractOverlappingMatePairs(std::list<Read*>& reads, std::list<Read*>& out) {
    extractAcceptedPairs(reads, out,
                         [](const Read* r) { return r->mpos != -1 && static_cast<Locus>(r->mpos) < r->end; });
}

void extractOverlappingPairs(std::list<Read*>& reads, std::list<Read*>& out) {
    NameMap seen;
    for (Node it = reads.begin(); it != reads.end();) {
        const Read* r = *it;
        if (!(r->flag & BAM_FLAG_PAIRED)) {
            ++it;
            continue;
        }
        auto ins = seen.emplace(r->name, it);
        if (ins.second) {
            ++it;
            continue;
        }
        const Node first = ins.first->second;
        if (r->pos < (*first)->end) {
            seen.erase(ins.first);
            it = movePair(reads, out, first, it);
        } else {
            // The key points into the read: refresh it with the new node.
            seen.erase(ins.first);
            seen.emplace(r->name, it);
            ++it;
        }
    }
}

void extractReadPairs(std::list<Read*>& reads, std::list<Read*>& out, uint32_t mask) {
    extractAcceptedPairs(
        reads, out, [mask](const Read* r) { return (r->flag & BAM_FLAG_PAIRED) && !(r->getFlag() & mask); });
}

} // namespace quiravel
