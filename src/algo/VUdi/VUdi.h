// VUdi: the evidence collector of somatic structural-variant calling.
//
// Each shard's tumor and normal reads are scanned for two kinds of evidence,
// written as VCF-shaped lines that two sorters collect into coordinate-sorted,
// bgzip-compressed, indexed files:
//   - the breakpoint file (".data.vcf.gz"): clusters of tumor reads
//     soft-clipped at one reference position with one clipped sequence,
//     checked against the reads that carry no clip;
//   - the mate file (".mat.vcf.gz"): reads whose mate is unmapped, on the
//     same strand or at an abnormal distance, placed at the mate's position.
// The detection stage reads both files afterwards.
//
// Two ways in: the driver's constructor (a hidden algorithm, options on the
// command line; the evidence files are outputs of the run), and the
// parameter constructor of the tumor/normal caller, which fills a VUdi::Param
// itself and keeps the evidence files as scratch files of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"

namespace quiravel {

class AlgoOptionTable;
class OutputFile;

class Read;
class VcfSorter;
class thread_coop;

class VUdi : public Algo {
public:
    class Engine;
    class Result;

    // The parameter block of the whole structural-variant family, copied by
    // value into the algorithm and handed unchanged to the detection stage.
    struct Param {
        int32_t max_locus_gap = 0;
        int32_t min_read_support = 3;
        int32_t max_seq_padding = 150;
        int32_t min_mut_len = 10;
        int32_t init_min_read_support = 1;
        int32_t gaptolinit = 20;
        int32_t SVIntrusionThres = 10;
        int32_t MinSVSize = 150;
        int32_t MaxSVSize = 1000000;
        int32_t MinMutLen = 40;
        int32_t MinReadSupport = 8;
        int32_t InitMinMutLen = 70;
        int32_t InitMinReadSupport = 5;
        int32_t minMatchLen = 40;
        int32_t minReadPairSupport = 10;
        int32_t isize_margin = 500;
        int32_t min_maq_sv = 6;
        int32_t syn_mode = 0;
        int32_t min_isize = -500;
        int32_t max_isize = 1000;
        int32_t pairend_mode = 1;
        int32_t sv_min_read_support = -1000;
        bool min_maq_sv_set = false;
        bool MaxSVSize_set = false;
        bool MinSVSize_set = false;
        bool SVIntrusionThres_set = false;
        uint32_t flag_mask = kDefaultFlagMask;
        uint32_t fixed_flag_mask = kFixedFlagMask;
        std::string read_flag_mask;
        std::string sv_type;
    };
    using OncoSVAlgoParam = Param;

    // Unmapped, QC-fail, duplicate and the malformed-record bits; only the
    // duplicate bit and bits outside this set can be changed by
    // read_flag_mask.
    static constexpr uint32_t kDefaultFlagMask = 0x360604;
    static constexpr uint32_t kFixedFlagMask = 0x360204;

    // One soft-clipped end of one tumor read, or a breakpoint candidate (a
    // cluster of such ends). The sequences are views into reads' bases.
    struct SoftClipStruct {
        uint32_t bp = 0; // 0-based position right of the clip/anchor junction
        const char* clip = nullptr;
        uint32_t clipLen = 0;
        const char* anchor = nullptr;
        uint32_t anchorLen = 0;
        int32_t side = 0; // 0: clip left of bp (read start), 1: right of it
        uint32_t count = 1;
        uint32_t mapq_sum = 0;
        uint32_t intrusion = 0;
        uint32_t kth_clip_len = 0;
        std::map<uint32_t, uint32_t> partial_matches;
        int32_t state = 0; // 0 free, 1 clustered or checked, 2 excluded
    };

    // Reference bases around a scan window; 'N' outside the contig, outside
    // the fetched range or without a reference.
    struct RefContext {
        int64_t start = 0;
        std::string bases;
        char at(int64_t x) const {
            const int64_t i = x - start;
            return i >= 0 && i < static_cast<int64_t>(bases.size()) ? bases[static_cast<size_t>(i)] : 'N';
        }
    };

    // One line of the breakpoint file before it is written.
    struct BreakpointRecord {
        uint32_t pos = 0; // 0-based
        uint32_t count = 0;
        int32_t side = 0;
        std::string ref, alt;
        uint32_t mapq_sum = 0;
        uint32_t depth = 0;
    };

    // The driver's constructor: argv[0] is the name, then options and one
    // output name.
    VUdi(const AlgoContext& ctx, int argc, char** argv);
    // The tumor/normal caller's constructor. names: normal sample, tumor
    // sample, output name, breakpoint-file path, mate-file path (the paths
    // may be empty: scratch files are made in init).
    VUdi(const AlgoContext& ctx, const char* name, const Param& param, const std::string names[5]);
    ~VUdi() override;

    // Pileup files: prefixes (normal, then tumor) given before init make the
    // run write prefix_CONTIG.bpu for every contig: one 32-bit
    // little-endian read depth per position, each sample's reads (after the
    // read-flag mask) counted where they cover the scan windows.
    void setPileupPrefixes(const std::vector<std::string>& prefixes) { pileup_prefixes = prefixes; }
    // The owner's private scratch folder, given before init: the scratch
    // evidence files, the sorters' runs and the engines' shard files go
    // there. Without one, the algorithm's own (Algo::scratchFolder).
    void setScratchDir(const std::string& dir) { scratchDir_ = dir; }
    const std::string& scratchDir() { return scratchDir_.empty() ? scratchFolder(output) : scratchDir_; }

    void init() override;
    // Between init and finish: the run tag both evidence files carry in
    // their headers, as the meta line "runTag=".
    void setRunTag(const std::string& tag);
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void getMetadata(std::map<std::string, std::vector<std::string>>& metadata) override;

    // Read-flag mask, reference and inputs, sample indexes.
    void checkOptions();

    // ---- the evidence scan, usable on its own ----------------------------
    // The accepted clips of one tumor read (0, 1 or 2); `rejected` is set when
    // a clip was seen but not accepted.
    static std::vector<SoftClipStruct> getSoftClips(const Read& read, Locus winStart, Locus winEnd,
                                                    const RefContext& ref, bool synMode, bool& rejected);
    // Weighs one candidate against the reads without accepted clips.
    static void checkSupport(const std::vector<const Read*>& reads, SoftClipStruct& cand,
                             const uint32_t ext[4], int32_t minMutLen, int32_t tumorIndex, bool synMode);
    // The class of pair evidence of a read (0 abnormal distance, 1 same
    // strand, 2 mate unmapped), or -1 when it is no pair evidence.
    static int pairClass(const Read& read, const Param& p);
    // The breakpoint records of one scan window from its reads.
    struct ScanInput {
        const char* contig = nullptr;
        Locus winStart = 0, winEnd = 0, fetchStart = 0, fetchEnd = 0;
        const Param* param = nullptr;
        int32_t tumorIndex = -1;
        const RefContext* ref = nullptr;
        // Reference bases of [a, b) for the N-run check; null: none.
        std::function<std::string(int64_t, int64_t)>* fetchRef = nullptr;
        // Above 100 candidates the support checks are tasks here (null:
        // inline).
        thread_coop* coop = nullptr;
    };
    static std::vector<BreakpointRecord> scanBreakpoints(const ScanInput& in,
                                                         const std::vector<Read*>& reads);
    static std::string breakpointLine(const char* contig, const BreakpointRecord& r);
    static std::string mateLine(const Read& read, int cls, bool tumor);
    // ----------------------------------------------------------------------

    Param params;
    std::string tumor_sample, normal_sample;
    int32_t tumor_index = -1, normal_index = -1;
    std::string output;
    std::string mate_tmp_output, data_tmp_output;
    std::unique_ptr<VcfSorter> data_sorter, mate_sorter;
    std::vector<std::string> pileup_prefixes;

private:
    // True for the driver's constructor: the evidence files are outputs.
    bool publish_ = false;
    std::string scratchDir_;
    std::vector<std::string> written_;
    // The pileup files by prefix index and contig name, written in merge and
    // published in finish.
    std::map<std::string, std::unique_ptr<OutputFile>> pileups_[2];
    void writePileup(int sample, const std::string& contig, Locus start, const std::vector<uint32_t>& depth);

    static const AlgoOptionTable& optionTable();
};

class VUdi::Result : public Algo::Result {
public:
    // Removes whichever scratch file is still there: a result dropped by a
    // failed run leaves nothing behind.
    ~Result() override;
    std::string data_tmp_path, mate_tmp_path;
    // Read depth of the shard per sample (normal, tumor) from depthStart.
    std::string contig;
    Locus depthStart = 0;
    std::vector<uint32_t> depth[2];
};

class VUdi::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, VUdi& owner);
    ~Engine() override;
    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

    VUdi* owner;
    std::string data_tmp_path, mate_tmp_path;
    FILE* data_file = nullptr;
    FILE* mate_file = nullptr;
    Locus win_start = 0, win_end = 0, fetch_start = 0, fetch_end = 0;

private:
    void scanReads(const std::vector<Read*>& reads);
    void closeFiles(bool check);
    Locus rangeEnd_ = 0; // the read range end set at the shard's start
    std::vector<uint32_t> depth_[2];
    void countDepth(const std::vector<Read*>& reads);
};

} // namespace quiravel
