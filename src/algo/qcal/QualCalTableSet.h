// QualCalTableSet: the one process-wide set of recalibration tables that
// every QualCalFilter of the process shares, and the matching of the run's
// read groups to the table that serves each.
//
// Ownership: the set owns every table it is given and keeps them until the
// process ends (filters and their clones hold plain pointers). Threading:
// tables are added while options are parsed and matched on the first
// prepare, both on the main thread before any Walker starts; afterwards the
// set is only read.
#pragma once

#include <memory>
#include <vector>

#include "algo/qcal/ReadQualCal.h"

namespace quiravel {

class ReadFileHeader;
class thread_coop;

class QualCalTableSet {
public:
    static QualCalTableSet& instance();

    // Adds the table of one successfully created filter (null for a filter
    // that restores qualities from OQ) with that filter's option bits; the
    // entry's index.
    int add(std::unique_ptr<ReadQualCal> table, int flags);

    // Matches the header's read groups to the tables once; later calls
    // return true at once. False when a read group is in more than one table.
    bool prepare(const ReadFileHeader& header, thread_coop* queue);

    // The entry serving read group `rgIndex` of the merged header, or null.
    const QualCalGroup* entryOf(int rgIndex) const {
        if (rgIndex < 0 || static_cast<size_t>(rgIndex) >= groups.size()) return nullptr;
        const QualCalGroup& g = groups[static_cast<size_t>(rgIndex)];
        return g.table < 0 ? nullptr : &g;
    }

    // Forgets every table and the matching, so that one test program can
    // prepare several sets. Not for use while filters of the set still run.
    void resetForTesting();

    std::vector<ReadQualCal*> tables;
    std::vector<int> flags;
    std::vector<QualCalGroup> groups;
    bool prepared = false;

private:
    QualCalTableSet() = default;
    std::vector<std::unique_ptr<ReadQualCal>> owned_;
};

} // namespace quiravel
