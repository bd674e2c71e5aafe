// PhasedReadFilter: the read phaser in the read-filter chain.
//
//     --read_filter PhasedReadFilter,phased_vcf=FILE[,phase_select=SEL][,dbg=1]
//
// SEL is phase numbers joined by '+' (keep the reads of those phases; 0 is
// "not assigned"), or "tag" / "tag:XY" (keep every read and tag the assigned
// ones with PS and HP, or XY). Tag mode is the default.
//
// The filter owns its VCF reader and its phaser. The filter made from the
// options opens the reader; every clone reads through a reader clone of its
// own with a phaser of its own, so the prepared filter must outlive its
// clones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/filter/FilterParamTable.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class ReadPhaser;
class VCFCache;

class PhasedReadFilter : public ReadFilter {
public:
    explicit PhasedReadFilter(const std::string& name);
    ~PhasedReadFilter() override;

    Read* filter(Read* read) override;
    // Opening the VCF throws the reader's RuntimeError when it cannot be read.
    bool setParams(const char* params) override;
    // Checks the VCF's contigs against the inputs', then makes the phaser.
    bool prepare(const ReadFileHeader& header, FAHandle* ref, thread_coop* coop) override;
    ReadFilter* clone(FAHandle* ref) const override;

    static void printHelp(const char* name);

    // Makes the phaser over the reader.
    void init();

    uint32_t phaseMask = 0;
    std::string phaseTag = "HP";
    bool dbg = false;

private:
    PhasedReadFilter(const PhasedReadFilter& other);
    // phase_select: phases N[+M...] into the mask, or tag[:TAG].
    ParamResult readPhaseSelect(const std::string& filterName, const std::string& value);

    std::unique_ptr<VCFCache> vcfcache_;
    std::unique_ptr<ReadPhaser> phaser_;
};

} // namespace quiravel
