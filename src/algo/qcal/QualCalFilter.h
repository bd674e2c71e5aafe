// QualCalFilter: applies a base-quality recalibration table to every read it
// sees, so that the algorithms of the run work on recalibrated base,
// insertion (BI) and deletion (BD) qualities; optionally keeps the incoming
// qualities in OQ. With use_oq=true and no table it does the reverse:
// restores the qualities from OQ and removes OQ, BI and BD.
//
// Ownership: the table belongs to the process-wide QualCalTableSet; the
// filter and its clones only point to it. Each read given to `filter` is
// changed in place (a BAMRead) or replaced by a new BAMRead, and never
// deleted here. Several filters may run at once, one table each; each table
// serves the read groups it knows.
#pragma once

#include <string>

#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class ReadQualCal;
class BAMRead;

class QualCalFilter : public ReadFilter {
public:
    // Option bits.
    static constexpr int kNoIndel = 0x1;    // indel=false: leave BI and BD alone
    static constexpr int kKeepOQ = 0x2;     // keep_oq=true
    static constexpr int kUseOQ = 0x4;      // use_oq=true
    static constexpr int kRemoveBIBD = 0x8; // remove_bi_bd (use_oq mode)
    static constexpr int kRemoveOQ = 0x10;  // remove_oq (use_oq mode)

    explicit QualCalFilter(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override;
    bool setParams(const char* params) override;
    bool prepare(const ReadFileHeader& header, FAHandle* ref, thread_coop* coop) override;
    int extraBytes(const ReadGroup* rg, bam1_t* record) override;
    ReadFilter* clone(FAHandle* ref) const override;

    static void printHelp(const char* name);

    ReadQualCal* table = nullptr;
    int flags = 0;

private:
    QualCalFilter(const QualCalFilter&) = default;
    void change(BAMRead& read);
};

} // namespace quiravel
