// Morvelan: the second germline caller by local assembly
// (`--algo Morvelan`).
//
//   driver -r ref.fa -i in.bam --algo Morvelan [options] out.vcf[.gz]
//   driver --algo Morvelan --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// It runs the Haplotyper's frame whole (engine, assembly tasks, region
// calling; Haplotyper.h) with its own option table and defaults: the
// multi-k-mer assembler with base-quality threshold 6, no adaptor trimming,
// phasing in every emit mode, given sites genotyped even without usable
// reads, deletions widening the trimmed region. What it adds lives in the
// shared parameter block, off by default there:
//
// - `--var_type` with `bnd`: an assembled haplotype whose end does not
//   align keeps it as a soft clip, which becomes a single breakend ALT
//   (".TTAG" before the first aligned base, "GTTA." after the last one)
//   with INFO SVTYPE=BND and BNDHAP (the haplotype's aligned bases and its
//   CIGAR); chimeric reads then take part in genotyping unless
//   `--filter_chimeric_reads` says otherwise;
// - `--trim_str_errors` and `--trim_large_insert` clean the read clips
//   (ReadClipCleaning.h);
// - `--pcr_indel_model` may name a PCR indel model file;
// - `--prune_min_depth`, `--active_thresh`, `--min_base_qual_asm`.
//
// Threading: as the Haplotyper.
#pragma once

#include <string>

#include "algo/vcall/Haplotyper.h"

namespace quiravel {

class Morvelan : public Haplotyper {
public:
    Morvelan(const AlgoContext& ctx, int argc, char** argv);
    static const AlgoOptionTable& optionTable();
    ~Morvelan() override;

    // A --var_type value as a bit set (1 snp, 2 indel, 8 bnd); -1 with the
    // offending word in `bad` when a word is unknown.
    static int parseVarTypes(const char* text, std::string& bad);

    std::string applyPath;   // --apply
    int filterChimeric = -1; // --filter_chimeric_reads; below 0: unless breakends are called

protected:
    void checkCallerOptions(bool merge) override;
    void prepareCaller() override;
};

} // namespace quiravel
