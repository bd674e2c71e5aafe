/*
 * Gathers the recalibration tables under stable entry numbers and, on the first prepare, finds for
 * each read group of the header the table that lists its ID. The match is kept in groups, in
 * header order, and entryOf answers from it. Only when no ID has turned up in two tables does
 * prepare let the tables build their lookups.
 */
#include "algo/qcal/QualCalTableSet.h"

#include <cstdio>

#include "base/Exception.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

QualCalTableSet& QualCalTableSet::instance() {
    static QualCalTableSet set;
    return set;
}

// The two public vectors run in parallel, so a null table still takes a slot and the returned
// index fits both.
int QualCalTableSet::add(std::unique_ptr<ReadQualCal> table, int entryFlags) {
    tables.push_back(table.get());
    flags.push_back(entryFlags);
    if (table) owned_.push_back(std::move(table));
    return static_cast<int>(tables.size()) - 1;
}

bool QualCalTableSet::prepare(const ReadFileHeader& header, thread_coop* queue) {
    if (prepared) return true;
    prepared = true;
    groups.assign(header.readGroups.size(), QualCalGroup());
    int conflicts = 0;
    bool applicable = false;
    for (size_t i = 0; i < header.readGroups.size(); ++i) {
        const ReadGroup& rg = header.readGroups[i];
        QualCalGroup& entry = groups[i];
        entry = QualCalGroup();
        // A read group without an ID or a platform is never recalibrated.
        if (rg.id.empty() || !rg.platform) continue;
        for (size_t t = 0; t < tables.size(); ++t) {
            // A null platform makes this a pure query: nothing is recorded in tables that merely
            // get asked.
            if (!tables[t] || tables[t]->addReadGroup(rg.id.c_str(), nullptr) < 0) continue;
            if (entry.table >= 0) {
                fprintf(stderr, "Error: read group %s is in more than one QualCal tables\n", rg.id.c_str());
                ++conflicts;
            }
            // The scan goes on after a match so that further tables with the same ID are reported
            // too.
            entry.table = static_cast<int>(t);
        }
        if (entry.table < 0) continue;
        entry.group = tables[static_cast<size_t>(entry.table)]->addReadGroup(rg.id.c_str(), rg.platform);
        if (entry.group < 0) {
            fprintf(
                stderr,
                "Warning: read group %s has an unknown platform %s, quality correction will not be applied\n",
                rg.id.c_str(), rg.platform);
            // Back to table -1, for which entryOf returns null.
            entry = QualCalGroup();
        } else {
            applicable = true;
        }
    }
    if (conflicts) {
        fputs(err_fmt("Conflicting QualCal tables\n"), stderr);
        return false;
    }
    bool anyTable = false;
    for (ReadQualCal* t : tables) {
        if (!t) continue;
        anyTable = true;
        t->ensureInit(queue);
    }
    if (anyTable && !applicable)
        fprintf(stderr, "Warning: none of the QualCal tables is applicable to the input BAM files\n");
    return true;
}

void QualCalTableSet::resetForTesting() {
    tables.clear();
    flags.clear();
    groups.clear();
    prepared = false;
    owned_.clear();
}

} // namespace quiravel
