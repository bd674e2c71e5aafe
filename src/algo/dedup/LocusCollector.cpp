#include "algo/dedup/LocusCollector.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/OptionParser.h"
#include "algo/dedup/DedupOptions.h"
#include "algo/dedup/UmiContext.h"
#include "algo/umi/LocusAlleleCount.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/io/TempFiles.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
                      "         --algo %s --fun score_info [algo_options] score.txt[.gz]\n\n";

TemplateAlgoBuilder<LocusCollector> builder("LocusCollector", "");

Locus minus(Locus a, int32_t b) {
    return a > (Locus)b ? a - (Locus)b : 0;
}

class EmptyResult : public Algo::Result {};

// Accepted and passed over: the options a duplicate marker hands on that
// the collector has no use for.
void ignoreOption(Algo&, const OptionValue&) {}

void keepUmiOption(Algo& a, const OptionValue& v) {
    static_cast<LocusCollector&>(a).umiOptions[v.name] = v.text;
}

} // namespace

std::string scoreLine(const Read& r, const char* mateContig, int32_t ordinal) {
    char head[128];
    const int n = snprintf(head, sizeof head, "\t%u\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%d;", (unsigned)r.mpos + 1,
                           fivePrimePos(r, true), (int)r.end, baseQualityScore(r), (int)r.getFlag(), ordinal);
    std::string line(mateContig);
    line.append(head, (size_t)n);
    line += r.name;
    line += '\n';
    return line;
}

const AlgoOptionTable& LocusCollector::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"fun", 1, 0, "Function (default: score_info)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 LocusCollector& self = static_cast<LocusCollector&>(a);
                 if (strcmp(v.text, "score_info") == 0)
                     self.function = 0;
                 else if (strcmp(v.text, "fixmate") == 0)
                     self.function = 1;
                 else
                     throw InvalidArgument(a.name + ": unknown function " + v.text);
             }},
            {{"readahead", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&LocusCollector::readahead>},
            {{"readbehind", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&LocusCollector::readbehind>},
            {{"pair_start_dist_thr", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&LocusCollector::pair_start_dist_thr>},
            {{"score_info_reduce", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&LocusCollector::score_info_reduce>},
            {{"fixmate", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { static_cast<LocusCollector&>(a).fixmate |= 1; }},
            {{"block_size", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, ignoreOption},
            {{"consensus", 0, 0, "consensus-dedup mode"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&LocusCollector::consensusOption_>},
            {{"umi_tag", 1, 0, "umi tag name (default: \"\")"}, ValueKind::PlainText, 0, 0, keepUmiOption},
            {{"umi_ecc_dist", 1, 0, "umi error correction edit distance; needs --umi_tag (default: 1)"},
             ValueKind::Int,
             0,
             kAnyIntMax,
             keepUmiOption},
            {{"umi_min_reads", 1, 0, nullptr}, ValueKind::Int, 1, kAnyIntMax, keepUmiOption},
            {{"umi_group_size_tag", 1, 0, nullptr}, ValueKind::PlainText, 0, 0, keepUmiOption},
            {{"umi_min_base_qual", 1, 0, nullptr}, ValueKind::Int, 0, 255, keepUmiOption},
            {{"umi_polish_sc", 1, 0, nullptr}, ValueKind::Int, 0, kAnyIntMax, keepUmiOption},
            {{"umi_err_model_mode", 1, 0, nullptr},
             ValueKind::Int,
             1,
             3,
             [](Algo& a, const OptionValue& v) {
                 static_cast<LocusCollector&>(a).umiErrModelMode_ = (int32_t)v.integer;
             }},
            {{"debug", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 static_cast<LocusCollector&>(a).debug_ = (int32_t)v.integer;
             }},
        },
        kDedupNumbers);
    return table;
}

LocusCollector::LocusCollector(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "LocusCollector") {
    if (!parseDedupOptions(*this, ctx, argc, argv, optionTable(), kUsage)) return;
    const bool consensus = consensusOption_;
    if (function == 1) fixmate |= 2;
    readFlagMask = fixmate ? 0x20900 : 0x20B04;
    const char* out = requireOutput(*this, argc, argv);
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    output = out;
    libraries.assign(*ctx.reads->getHeader());
    if (!umiOptions.empty() && !umiOptions.count("umi_tag"))
        throw InvalidArgument(name + ": any --umi_xxx option needs to be accompanied by --umi_tag");
    // Checked here, where the user can mend them, rather than when Dedup
    // reads them back from the score file.
    UmiOptions::parse(name, "", umiOptions);
    if (consensus) {
        if (ctx.mode == RunMode::ShardedTraversal)
            throw InvalidArgument(name + ": consensus mode is not supported in sharded mode yet");
        umi = std::make_unique<UmiContext>(ctx.reads->getHeader());
        umi->algoName = name;
        umi->dumpDir = TempFiles::directoryOf(output);
        auto tag = umiOptions.find("umi_tag");
        umi->params.umi_tag = tag == umiOptions.end() ? "" : tag->second;
        umi->eccDistance = 0;
        if (umiErrModelMode_ > 0) umi->params.model.err_model_mode = umiErrModelMode_;
        umi->debug = debug_;
        umi->alleleCounts = std::make_unique<UMI_MODEL::LocusAlleleCount>();
        umi->init();
    }
    if (score_info_reduce < 0) score_info_reduce = umi ? 0 : 1;
    if (readahead <= 0) readahead = 600;
    if (readbehind <= 0) readbehind = 2 * readahead;
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

int64_t LocusCollector::spillBytes = 33554432;

LocusCollector::~LocusCollector() = default;

void LocusCollector::init() {
    Algo::init();
    // The table is written only when the run ends: an input's name is
    // refused now, with the run's other refused names.
    RunInputs::checkOutput(output);
    scratch_.create(ctx->tempDir, output);
}

Algo::Engine* LocusCollector::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void LocusCollector::destroyEngine(Algo::Engine* e) {
    std::unique_ptr<Engine> engine(static_cast<Engine*>(e));
    if (!engine) return;
    engine->lines->close();
    std::lock_guard<std::mutex> lock(mutex_);
    if (umi && engine->umi && engine->umi->alleleCounts)
        umi->alleleCounts->addByPosition(*engine->umi->alleleCounts);
    for (const auto& f : engine->lines->runs())
        for (const auto& r : f.second) runs_[f.first].push_back(r);
    // The run files go with the collector that made them, after the merge.
    collectors_.push_back(std::move(engine->lines));
}

void LocusCollector::merge(const Shard&, Algo::Result* result) {
    delete result;
}

void LocusCollector::checkOutputNames() const {
    if (const int e = OutputFile::cannotCreate(output))
        throw InvalidArgument(
            err_msg("%s: Failed to open output file %s: %s", name.c_str(), output.c_str(), strerror(e)));
}

void LocusCollector::finish() {
    VCFHeader header;
    if (!umiOptions.empty()) {
        std::string v;
        for (const auto& kv : umiOptions) v += kv.first + "=" + kv.second + ",";
        v.pop_back();
        header.add("umi_options", v.c_str());
    }
    if (umi) {
        static Timer* train = Timer::get("umi_model_train");
        ScopedTimer st(train);
        umi->trainModels(header);
        umi.reset();
    }
    static Timer* timer = Timer::get("LocusCollector::merge");
    ScopedTimer st(timer);
    const int threads = ctx->coop ? ctx->coop->numThreads() : 0;
    mergeVcfFiles(name, &ctx->reads->getHeader()->contigs, runs_, output.c_str(), &header, threads,
                  ctx->coop);
    collectors_.clear();
    scratch_.remove();
}

LocusCollector::Engine::Engine(const AlgoContext& c, LocusCollector& algo)
    : Algo::Engine(c, algo),
      lines(std::make_unique<VcfLineRecordHelper>(algo.name, algo.output, algo.scratch_.path(), spillBytes)),
      lc(algo) {
    if (algo.umi) umi = algo.umi->makeEngineCopy();
}

void LocusCollector::Engine::init() {
    Algo::Engine::init();
    // Training looks kTrainingSpan bases past each collecting range, which
    // lags readahead bases behind its step: the reads are kept and fetched
    // that much further than the score lines need.
    if (umi) {
        const int64_t span = UmiContext::kTrainingSpan;
        extraBehind_ = (int32_t)std::max<int64_t>(0, span + lc.readahead - lc.readbehind);
        extraAhead_ = (int32_t)std::max<int64_t>(0, span - lc.readahead);
    }
    start = minus(ctx->shard.start, lc.readbehind + extraBehind_);
    end = ctx->shard.end + (Locus)lc.readahead + (Locus)extraAhead_;
}

void LocusCollector::Engine::exec(Locus a, Locus b) {
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* calcTimer = Timer::get("calc");
    start = minus(b, lc.readbehind + extraBehind_);
    const bool last = b == ctx->shard.end;
    reads_.clear();
    training_.clear();
    const Locus from = std::max(ctx->shard.start, minus(a, lc.readahead));
    const Locus to = last ? b : minus(b, lc.readahead);
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(minus(a, lc.readbehind), last ? b + (Locus)lc.readahead : b, 0, reads_);
        if (umi)
            ctx->reads->getReads(minus(from, (int32_t)UmiContext::kTrainingSpan),
                                 to + (Locus)UmiContext::kTrainingSpan, lc.readFlagMask, training_);
    }
    ScopedTimer t(calcTimer);
    if (!reads_.empty()) collectScoreInfo(from, to, reads_);
    if (umi && !training_.empty()) {
        const std::vector<const Read*> kept(training_.begin(), training_.end());
        umi->collectWindow(from, to, kept, lc.libraries, ctx->coop);
    }
}

Algo::Result* LocusCollector::Engine::result() {
    return new EmptyResult();
}

void LocusCollector::Engine::collectScoreInfo(Locus from, Locus to, const std::vector<Read*>& reads) {
    struct Rec {
        const Read* read;
        int32_t five, mateContig, orientation, ordinal;
    };
    std::vector<Rec> recs;
    recs.reserve(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read* r = reads[i];
        recs.push_back(Rec{r, fivePrimePos(*r, true), r->mtid,
                           ((r->flag & 0x10) ? 1 : 0) | ((r->flag & 0x20) ? 2 : 0), (int32_t)i + 1});
    }
    auto key = [](const Rec& x) { return std::make_tuple(x.five, x.orientation, x.mateContig); };
    std::sort(recs.begin(), recs.end(), [&](const Rec& x, const Rec& y) {
        return std::make_tuple(x.five, x.orientation, x.mateContig, x.ordinal) <
               std::make_tuple(y.five, y.orientation, y.mateContig, y.ordinal);
    });
    const std::vector<Contig>& contigs = ctx->reads->getHeader()->contigs;
    for (size_t i = 0; i < recs.size(); ++i) {
        const Read& r = *recs[i].read;
        if ((r.getFlag() & lc.readFlagMask) || !(r.flag & 0x1)) continue;
        const bool far = (r.tid >= 0 && r.mtid >= 0 && r.tid != r.mtid) ||
                         std::llabs((int64_t)r.pos - (int64_t)r.mpos) >= lc.pair_start_dist_thr;
        if (!far || r.pos < from || r.pos >= to) continue;
        // A mate without a contig has no place in the score file.
        if (r.mtid < 0 || (size_t)r.mtid >= contigs.size() || r.mpos < 0) continue;
        if (!lc.fixmate && lc.score_info_reduce != 0) {
            const bool shared = (i > 0 && key(recs[i - 1]) == key(recs[i])) ||
                                (i + 1 < recs.size() && key(recs[i + 1]) == key(recs[i]));
            if (!shared) continue;
        }
        const std::string line = scoreLine(r, contigs[(size_t)r.mtid].name, recs[i].ordinal);
        lines->add(r.mtid, r.mpos + 1, line.data(), (int)line.size());
    }
}

} // namespace quiravel
