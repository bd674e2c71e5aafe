// The settings of the haplotype-based germline caller, shared by the
// algorithm (which fills them from its options), every engine (which keeps
// a copy) and every assembly task (which reads its engine's copy through a
// pointer), and the few plain records that travel between those pieces:
// the assembly statistics and the region's allele map.
//
// A HaplotyperParam is read-only once the algorithm's constructor returns.
// AssemblyStats of an engine are written by its assembly tasks under the
// process-wide statistics mutex (HaplotyperDebug::statsMutex).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/KmerEstimateParams.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

struct HaplotyperParam {
    int32_t prune_factor = 2;
    int32_t min_base_qual = 10;
    int32_t min_map_qual = 20;
    int32_t max_alt_alleles = 0;
    int32_t ploidy = 2;
    int32_t phasing = -1;
    int32_t phmm_chunk_size = 1000;
    int32_t pcr_indel_model = 3;
    std::string phmm_param;
    uint32_t calc_flag_mask = 0x10000;
    int32_t clip_flags = 2;
    uint32_t read_flag_mask = 0x360704;
    uint32_t read_flag_mask_fixed = 0x360204;
    int32_t assemble_qlen = -1;
    int32_t refconf_margin = 20;
    std::vector<int32_t> kmer_sizes{10, 25};
    double kmer_missing_rate = 1e-9;
    int32_t assemble_mode = 1;
    int32_t resample_depth = 10000;
    int32_t resample_read_len = 100;
    int32_t max_region_size = 300;
    int32_t region_extension = 100;
    bool output_assemble_metric = false;
    bool clean_nocall_base = false;
    bool coalign_hap = false;
    int32_t expect_dcov_MK = 1000;
    int32_t asm_min_base_qual = 10;
    // Settings only the second caller's options change; each default leaves
    // the first caller's behaviour as it is.
    std::string pcr_indel_model_file; // a PCR indel model file in place of the level
    int32_t trim_str_errors = 0;      // > 0: clip errors after homopolymer runs
    int32_t trim_large_insert = 0;    // > 0: cut long insertions and soft clips
    double active_thresh = 0.0;       // > 0: the activity profile's threshold
    int32_t prune_min_depth = 0;      // regions shallower than this prune with 1
    // Caller switches: behaviour that has no neutral value of a setting.
    bool widen_deletions = false;          // trimming widens the kept region around deletions
    bool long_indel_warning = false;       // debug regions warn of assembled indels over 100 bases
    bool phase_every_mode = false;         // phasing outside gVCF output too
    bool call_given_without_reads = false; // given sites are genotyped in regions without usable reads
    // The caller's soft-clip threshold differs from the assembler's own.
    FeatureGraphParam featureGraph = [] {
        FeatureGraphParam p;
        p.fg_extend_softclip_thresh = -10;
        return p;
    }();
    KmerEstimateParams kmerEstimate;
    // Adaptive pruning of the read-threading graph (the somatic caller's
    // prune factor 0); off for the germline caller.
    bool adaptive_pruning = false;
    double prune_init_err = 0.001;
    double prune_min_lod = 1.0;
    double prune_min_seed_lod = 4.0;
    int32_t prune_max_variants = 100;
    // Cycles of the k-mer graph are looked for after pruning, not before.
    bool cycle_check_after_pruning = false;
    // The shortest dangling branch the read-threading assembler joins back
    // to the reference.
    int32_t min_dangling_length = 4;

    int32_t smallestKmer() const {
        int32_t k = kmer_sizes.empty() ? 0 : kmer_sizes.front();
        for (int32_t s : kmer_sizes) k = s < k ? s : k;
        return k;
    }
};

// The four debug histograms of the assembly: haplotypes per assembly,
// share of read sequences no haplotype contains, haplotypes per called
// region, share of reads the pair-HMM model rejected.
struct AssemblyStats {
    std::vector<int64_t> hist_org_hcnt = std::vector<int64_t>(129, 0);
    std::vector<int64_t> hist_unmatched_read_ratio = std::vector<int64_t>(101, 0);
    std::vector<int64_t> hist_hcnt = std::vector<int64_t>(129, 0);
    std::vector<int64_t> hist_poor_read_ratio = std::vector<int64_t>(101, 0);

    void add(const AssemblyStats& o);
    // The histograms in their text form, each followed by the sum of its bins.
    void print(FILE* out) const;
};

// One allele of a region's allele map: the haplotype whose event made it
// (negative for a given allele), the reference allele, and the alternate
// allele whose third word is its kind flag (kIndelFlag, kLeadBreakendFlag,
// kTrailBreakendFlag; 0 for a substitution) until the site's allele texts
// are built, then the extension length.
struct VarRecord {
    int32_t index = -1;
    Allele ref;
    Allele alt;
};
constexpr int32_t kIndelFlag = static_cast<int32_t>(0x80000000u);
// Unaligned sequence joined before the first aligned base of a haplotype
// (ALT ".TTAG"), or after its last aligned base (ALT "GTTA.").
constexpr int32_t kLeadBreakendFlag = 0x40000000;
constexpr int32_t kTrailBreakendFlag = 0x20000000;
constexpr int32_t kKindFlags = kIndelFlag | kLeadBreakendFlag | kTrailBreakendFlag;

// Position (0-based) -> the alleles starting there.
using VarMap = std::map<uint32_t, std::vector<VarRecord>>;

} // namespace quiravel
