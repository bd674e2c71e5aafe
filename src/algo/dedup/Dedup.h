// Dedup, the second pass of duplicate marking:
//
//     driver -i input.bam [driver_options] --algo Dedup --score_info score.txt[.gz] [algo_options] output.bam
//
// Reads the score file of LocusCollector window by window, so that every
// shard knows the far ends of pairs whose mates lie elsewhere, and writes
// the input reads with the duplicate bit 0x400 set exactly on the reads
// this run judges duplicates (or without them under --rmdup), or, with
// --fun fixmate, with corrected mate flags and insert sizes; --fun
// score_info runs a LocusCollector with the forwarded options instead.
// With --output_dup_read_name the output receives the names of the
// duplicates (text, or a ".db" name set) instead of reads; --dup_read_name
// marks (or, under --rmdup, removes) the reads named in such lists. Per library it
// counts what it saw and marked, prints the counts at the end and writes
// them to --metrics (the full form, or the raw counters in sharded runs,
// which a run with --merge and no inputs joins).
//
// The output goes through an inner ReadWriter (one part per shard, merged
// in shard order), so it appears under its name only when complete.
//
// Threads: engines are private to their Walkers; merge() runs on the merger
// thread alone and owns the run totals; construction, init and finish run
// on the main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/ReadWriterAlgo.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/LocusCollector.h"
#include "algo/dedup/MateInfoByVcf.h"
#include "algo/dedup/UmiContext.h"
#include "readdata/filter/StringMdbSet.h"
#include "readdata/genome/Interval.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class Dedup : public Algo {
public:
    class Engine;
    class Result;

    Dedup(const AlgoContext& ctx, int argc, char** argv);
    static const AlgoOptionTable& optionTable();
    ~Dedup() override;

    void init() override;
    // The writer's checks of its output (its CRAM write options).
    void checkOutputNames() const override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void destroyEngine(Algo::Engine* engine) override;
    // With --fun score_info the inner collector has no use for them.
    bool ignoreNoCoor() const override { return collector != nullptr; }

    std::unique_ptr<ReadWriterAlgo> writer;
    std::unique_ptr<LocusCollector> collector; // --fun score_info: does all the work
    std::string commandLine;
    DedupParams params;
    int32_t readbehind = 0;
    int32_t readahead = 0;
    uint32_t exclusionMask = 0x20B04;
    int32_t function = 1;
    bool rmdup = false;
    int32_t fixmate = 0;
    bool fixisize = false;
    int32_t optical_dup_pix_dist = 100;
    bool optical_dup_histogram = false;
    bool mergeMode = false;
    std::vector<DupCounters> totals;
    std::vector<Histogram> histograms;
    std::string metricsPath;
    std::vector<std::string> scoreFiles;
    std::vector<std::unique_ptr<VCFCache>> caches;
    LibraryTable libraries;
    std::string nameOutputPath;             // --output_dup_read_name: the output
    std::vector<std::string> nameFiles;     // --dup_read_name lists (function 3)
    std::unique_ptr<OutputFile> nameFile;   // the name output, published at finish
    std::unique_ptr<IOHandle> nameOut;      // a text name output
    std::unique_ptr<StringMdbSet> nameSet;  // a ".db" name output
    std::unique_ptr<ReadFilter> nameFilter; // function 3: drops the listed names
    std::unique_ptr<UmiContext> umi;        // a score file naming a UMI tag
    std::mutex umiMutex;                    // guards umi->stats while engines are released
    int32_t debug = 0;

    // Read by the option table: the words handed to the inner writer and to
    // the inner score collector (after the name), the first UMI option
    // given (in byte order), and the read-name switches.
    std::vector<std::string> writerArgs_, collectorArgs_;
    std::string umiOption_;
    bool byNameOutput_ = false, byNameInput_ = false;

private:
    // Refuses a metrics path that cannot be written, or that is `output`
    // (the reads' output) or an index name of it (InvalidArgument).
    void checkMetricsPath(const std::string& output) const;
    // Reads the score file's UMI settings and builds the UMI context when
    // they name a UMI tag.
    void setUpUmi(const AlgoContext& ctx);
    // The merge of metrics parts (--merge, no inputs): each part read once
    // (a pipe is spooled), whole, and not a copy of another; then their
    // counters added into totals.
    void mergeParts(const AlgoContext& ctx, const std::vector<std::string>& parts);
    // Refuses two parts with the same counters of the same shard, or of no
    // recorded shard when they examined many reads; warns of a small pair
    // without shards. `files` are read, `parts` named.
    void refuseCopiedParts(const std::vector<std::string>& parts,
                           const std::vector<std::string>& files) const;
    // Refuses two parts whose "#SHARD" lines share a stretch of the genome
    // (parts of overlapping shards), which would count its reads twice. A
    // line that is no stretch (the --shard words an earlier release
    // recorded, such as a whole contig's name) is compared as recorded.
    // Parts that record no shard, or hold no count, are not compared.
    void refuseOverlappingShards(const std::vector<std::string>& parts,
                                 const std::vector<std::string>& files) const;
    // The stretches of the genome this run walked, as the driver cut them,
    // adjacent shards joined: what the "#SHARD" lines of a part record.
    std::vector<std::string> shardsWalked() const;

    std::vector<Interval> walked_; // merged shards, in order; merger thread
};

class Dedup::Result : public Algo::Result {
public:
    std::unique_ptr<Algo::Result> part;
    std::string namePart; // the shard's duplicate names; empty without any
    std::vector<DupCounters> counters;
    std::vector<Histogram> histograms;
};

class Dedup::Engine : public Algo::Engine {
public:
    struct FileCloser {
        void operator()(FILE* f) const { fclose(f); }
    };

    Engine(const AlgoContext& ctx, Dedup& algo);
    ~Engine() override;
    void init() override;
    void exec(Locus start, Locus end) override;
    void exec_no_coor() override;
    Algo::Result* result() override;

private:
    void markAndWrite(const DedupWindow& w);
    void fixMatesAndWrite(const DedupWindow& w);
    void writeByName(const DedupWindow& w);
    // True when a read-name list names the read.
    bool listed(Read* r);
    // Applies the fix map's mate fields of `r` to its record `c`, counting
    // the corrections in r's library.
    void fixFields(const Read& r, bam1_core_t& c);
    // Produces the record of `r` with the fix map's fields applied and the
    // duplicate bit as judged, and writes it.
    void writeRead(const Read& r, bool duplicate);
    void writeRecord(bam1_t* b);
    // Writes the records the last UMI window left, in the full record order.
    void writePending();

    Dedup& dd;
    std::unique_ptr<ReadWriterAlgo::Engine> writerEngine;
    DedupTotals totals;
    std::vector<Read*> reads;
    std::unordered_set<const Read*> dups;
    FixMap fix;
    MateInfoByVcf mates;
    std::vector<std::unique_ptr<VCFCache>> caches;
    BamRecordPtr record;
    std::unique_ptr<ReadFilter> nameFilter;
    std::string namePart;
    std::unique_ptr<FILE, FileCloser> namePartFile;

public:
    std::unique_ptr<UmiContext> umi; // the engine's copy of the algorithm's
    UmiOutputQueue umiOut;           // one window's UMI records
    UmiOutputQueue umiPending;       // the last window's, not yet written
};

} // namespace quiravel
