#include "algo/metrics/ReadMetricsAlgo.h"

#include <cstdio>
#include <list>

#include "base/Exception.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadPairs.h"

namespace quiravel {

// ---------------------------------------------------------------------------
// ReadMetricsAlgo

ReadMetricsAlgo::ReadMetricsAlgo(const AlgoContext& ctx, const char* name) : Algo(ctx, name) {
    modeMask = modeBit(RunMode::Traversal);
}

ReadMetricsAlgo::~ReadMetricsAlgo() {}

const NumberRule ReadMetricsAlgo::kMetricNumbers(optionValueMessages("%s: unknown option"));
const NumberRule ReadMetricsAlgo::kMetricNumbersInvalidLetter(optionValueMessages("%s: invalid option %c",
                                                                                  IntSyntax::Decimal,
                                                                                  UnknownLetter::Returned));

const AlgoOptionTable& ReadMetricsAlgo::noOptions() {
    static const AlgoOptionTable table({}, kMetricNumbers);
    return table;
}

bool ReadMetricsAlgo::parseOptions(int argc, char** argv, const AlgoOptionTable& options, const char* usage,
                                   std::string& header) {
    // Taken before option parsing, which reorders argv.
    header = MetricFile::headerLine(ctx->commandLine, argc, argv);
    return options.read(*this, argc, argv, usage);
}

void ReadMetricsAlgo::setUp(int argc, char** argv, const std::string& header) {
    checkArguments(argc, argv);
    openOutput(header);
}

void ReadMetricsAlgo::checkArguments(int argc, char** argv) {
    const char* out = requireOutput(*this, argc, argv);
    if (!ctx->reference && ctx->reads) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (!ctx->reference) throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
    if (!ctx->reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    outputPath = out;
}

void ReadMetricsAlgo::openOutput(const std::string& header) {
    output.reset(new MetricFile(outputPath));
    output->write(header + "\n");
}

bool ReadMetricsAlgo::boolOption(const char* option, const char* value) const {
    const std::string v = value ? value : "";
    if (v == "true") return true;
    if (v == "false") return false;
    throw InvalidArgument(name + ": set true or false for argument " + option);
}

void ReadMetricsAlgo::addFactory(std::unique_ptr<ReadMetricsFactory> factory) {
    metrics.push_back(factory->create());
    factories.push_back(std::move(factory));
}

Algo::Engine* ReadMetricsAlgo::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

void ReadMetricsAlgo::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw RuntimeError(name + ": unexpected shard result");
    owned.release();
    mergeResult(std::unique_ptr<Result>(r));
}

void ReadMetricsAlgo::mergeResult(std::unique_ptr<Result> result) {
    for (size_t i = 0; i < metrics.size() && i < result->metrics.size(); ++i)
        if (result->metrics[i]) metrics[i]->merge(*result->metrics[i]);
}

void ReadMetricsAlgo::finish() {
    if (!output) return;
    std::string text;
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> tables;
    for (const auto& m : metrics) {
        m->finalize();
        const size_t n = static_cast<size_t>(m->numTypes());
        titles.clear();
        m->getTitles(titles);
        if (titles.size() != n) throw RuntimeError("titles.size() != nType");
        tables.clear();
        m->getTextOutputs(tables);
        if (tables.size() != n) throw RuntimeError("lines.size() != nType");
        for (size_t t = 0; t < n; ++t) MetricFile::appendTable(text, titles[t], tables[t]);
    }
    output->write(text);
    output->closeUnpublished(name);
    output->publish(name);
    for (MetricFile* f : companions) f->publish(name);
    output.reset();
    metrics.clear();
    factories.clear();
}

// ---------------------------------------------------------------------------
// ReadMetricsAlgo::Engine

ReadMetricsAlgo::Engine::Engine(const AlgoContext& ctx, ReadMetricsAlgo& algo)
    : MetricEngine(ctx, algo), factories(&algo.factories), rm(algo) {}

void ReadMetricsAlgo::Engine::init() {
    if (ctx->mode == RunMode::Help) return;
    Algo::Engine::init();
    metrics.clear();
    wantsMates_ = false;
    for (const auto& f : *factories) {
        metrics.push_back(f->create());
        if (metrics.back()->readsMate()) wantsMates_ = true;
    }
}

void ReadMetricsAlgo::Engine::pairMates(const std::vector<Read*>& reads) {
    std::list<Read*> copy(reads.begin(), reads.end());
    std::list<Read*> pairs;
    extractOverlappingMatePairs(copy, pairs);
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        Read* a = *it;
        if (++it == pairs.end()) break;
        Read* b = *it;
        mates[a] = b;
        mates[b] = a;
    }
}

void ReadMetricsAlgo::Engine::exec(Locus a, Locus b) {
    start = b;
    const Locus from = countingStart(a);
    fetched_.clear();
    ctx->reads->getReads(a, b, rm.readFlagMask, fetched_);
    // Pairing sees every fetched read, so a counted read's mate may be one
    // that another window counts.
    if (wantsMates_) pairMates(fetched_);
    counted_.clear();
    Locus refEnd = 0;
    for (Read* r : fetched_) {
        if (r->pos < from) continue;
        counted_.push_back(r);
        if (r->end > refEnd) refEnd = r->end;
    }
    processReads(counted_, from, b, refEnd);
    mates.clear();
}

void ReadMetricsAlgo::Engine::exec_no_coor() {
    fetched_.clear();
    ctx->reads->getAllReads(rm.readFlagMask, fetched_);
    fetchReference_ = false;
    try {
        processReads(fetched_, 0, 1, 1);
    } catch (...) {
        fetchReference_ = true;
        throw;
    }
    fetchReference_ = true;
}

void ReadMetricsAlgo::Engine::processReads(const std::vector<Read*>& reads, Locus refStart, Locus,
                                           Locus refEnd) {
    if (reads.empty() || refEnd <= refStart) return;
    ref_.assign(static_cast<size_t>(refEnd - refStart), '\0');
    if (fetchReference_ && ctx->reference && ctx->shard.contig) {
        // A read error would otherwise count every aligned base as a
        // mismatch against NUL bytes.
        if (ctx->reference->fetch(ctx->shard.contig, refStart, refEnd, &ref_[0]) < 0)
            throw RuntimeError(std::string("cannot fetch ref in contig ") + ctx->shard.contig);
    }
    const char* ref = ref_.data();
    for (const Read* r : reads) {
        const Read* mate = nullptr;
        if (wantsMates_) {
            const auto m = mates.find(r);
            if (m != mates.end()) mate = m->second;
        }
        for (const auto& metric : metrics) metric->handleRead(*r, mate, ref, refStart);
    }
}

Algo::Result* ReadMetricsAlgo::Engine::result() {
    std::unique_ptr<Result> res(new Result);
    res->metrics = std::move(metrics);
    metrics.clear();
    return res.release();
}

} // namespace quiravel
