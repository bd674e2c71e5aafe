// UltimaReadFilter: prepares reads of flow-based sequencing for the rest of
// the system. Such reads carry a homopolymer-length error value per base in
// tp (signed 8-bit array) and may carry a second quality text in t0; the
// filter turns them into the insertion (BI) and deletion (BD) quality texts,
// derives the base qualities from them (or sets them flat), and can keep the
// incoming qualities in OQ. With use_oq=true it instead restores the
// qualities from OQ and removes OQ, BI and BD.
//
// Ownership: a read is changed in place and returned; a read that is not a
// BAMRead passes unchanged. Clones share nothing.
#pragma once

#include <string>

#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class UltimaReadFilter : public ReadFilter {
public:
    static constexpr int kKeepOQ = 0x1;     // keep_oq=true
    static constexpr int kUseOQ = 0x2;      // use_oq=true
    static constexpr int kRemoveBIBD = 0x4; // remove_bi_bd (use_oq mode)
    static constexpr int kRemoveOQ = 0x8;   // remove_oq (use_oq mode)

    explicit UltimaReadFilter(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override;
    bool setParams(const char* params) override;
    int extraBytes(const ReadGroup* rg, bam1_t* record) override;
    ReadFilter* clone(FAHandle* ref) const override;

    static void printHelp(const char* name);

    // A positive value replaces every base quality; 0 keeps them; -1 (the
    // default) takes the lower of BI and BD at each base.
    int flatBaseQual = -1;
    int flatInsQual = 40; // starting BI quality
    int flatDelQual = 40; // starting BD quality
    int flags = 0;

private:
    UltimaReadFilter(const UltimaReadFilter&) = default;
};

} // namespace quiravel
