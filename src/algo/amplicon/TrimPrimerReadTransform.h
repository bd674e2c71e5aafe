// TrimPrimerReadTransform: primer trimming of amplicon reads as a read
// filter (created by name, not listed in the help topic).
//
//     --read_filter TrimPrimerReadTransform,amplicon_table=FILE[,clip=low_bq|soft|hard]
//                   [,metrics=FILE][,trim_base_qual=Q][,align_tol=N][,match_mode=0|1]
//                   [,trim_mode=0|1][,discard_unmatched=0|1][,advanced_match=N]
//                   [,calc_stat=0|1][,amplicon_tag=XY]
//
// A thin shell around its TrimPrimer, which holds the settings, the table
// and the counts (TrimPrimer.h states who owns what). The filter made from
// the options must outlive its clones: they report their counts to it.
#pragma once

#include <memory>
#include <string>

#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class TrimPrimer;

class TrimPrimerReadTransform : public ReadFilter {
public:
    explicit TrimPrimerReadTransform(const std::string& name);
    ~TrimPrimerReadTransform() override;

    Read* filter(Read* read) override;
    bool setParams(const char* params) override;
    // Loads the amplicon table against the reference.
    bool prepare(const ReadFileHeader& header, FAHandle* ref, thread_coop* coop) override;
    ReadFilter* clone(FAHandle* ref) const override;
    void setCountRange(int64_t start, int64_t end) override;
    // Clones hand their counts on; the filter made from the options reports
    // and writes the metrics file.
    void finish() override;

    static void printHelp(const char* name);

    TrimPrimer& primer() { return *primer_; }

private:
    std::unique_ptr<TrimPrimer> primer_;
};

} // namespace quiravel
