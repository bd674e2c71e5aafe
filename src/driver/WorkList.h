// The work of a traversal: the stretches of the genome to walk and the work
// items the Sharder cuts into shards.
//
// The work list holds one entry per stretch: whole contigs in reference order
// (the unplaced pseudo-contig NO_COOR last), or the intervals of the run's
// interval list clipped to their contigs. The work items are the entries, or,
// with --shard selections, the overlaps of the entries with the selections.
// Every entry of one contig carries the contig list's own name pointer, so
// shards of one contig can be grouped by comparing name pointers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/Shard.h"
#include "readdata/genome/Interval.h"
#include "readdata/io/Locus.h"

namespace quiravel {

class IntervalList;

class WorkList {
public:
    WorkList() = default;
    // Items point at the entries, so the list is neither copied nor moved.
    WorkList(const WorkList&) = delete;
    WorkList& operator=(const WorkList&) = delete;

    // Builds the entries and the items over the run's contig list (reference
    // order, NO_COOR last), the interval list (null: whole contigs) and the
    // shard selections (null or empty: no restriction). The contig list must
    // outlive this object. Contigs of the interval list that the run does not
    // know are reported with "Unknown contig %s, ignored\n" and skipped.
    // Selections that do not continue each other give "Discontinuity between
    // shard %s and %s\n" and false (nothing is built). Messages go to
    // standard error.
    bool build(const std::vector<Contig>& contigs, const IntervalList* intervals,
               const IntervalMap* selections);

    // "contig: <entries> intervals <bases> bases\n": the number of work-list
    // entries (not items) and the bases of the items.
    std::string logLine() const;

    const std::vector<Interval>& entries() const { return entries_; }
    const std::vector<Shard>& items() const { return items_; }
    // Sum of (end - start) over the items of placed contigs.
    uint64_t totalBases() const { return totalBases_; }

    // The entries alone: whole contigs, or the intervals clipped to their
    // contigs. Exposed for tests; build() calls it.
    static void buildEntries(const std::vector<Contig>& contigs, const IntervalList* intervals,
                             std::vector<Interval>& entries);
    // Merges the selections and checks that they continue each other across
    // the contigs in list order; false after the message.
    static bool checkSelections(const std::vector<Contig>& contigs, IntervalMap& selections);
    // The contigs the selections name that the contig list lacks, in name
    // order. build() ignores them; the run reports them.
    static std::vector<std::string> unknownContigs(const std::vector<Contig>& contigs,
                                                   const IntervalMap& selections);

private:
    void itemsFromEntries();
    void itemsFromSelections(const IntervalMap& merged);

    std::vector<Interval> entries_;
    std::vector<Shard> items_;
    uint64_t totalBases_ = 0;
};

} // namespace quiravel
