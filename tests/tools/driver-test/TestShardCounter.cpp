#include "tools/driver-test/TestShardCounter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<TestShardCounter> builder("TestShardCounter", kHiddenAlgoLabel);

} // namespace

TestShardCounter::TestShardCounter(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    // Without shards (--passthru, or neither inputs nor a reference) the
    // output is opened and closed empty.
    modeMask |= modeBit(RunMode::ShardedTraversal) | modeBit(RunMode::NonTraversal);
    OptionParser parser;
    static const NumberRule numbers{readDecimalOption, readDoubleOption, [](const Algo& a, int) {
                                        throw InvalidArgument(err_msg("%s: unknown option", a.name.c_str()));
                                    }};
    static const AlgoOptionTable table(
        {
            {{"fail_shard", 1, 0, "Throw when starting this shard number (default: none)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 static_cast<TestShardCounter&>(a).failShard = atoi(v.text);
             }},
            {{"fail_merge", 1, 0, "Throw when merging this shard number (default: none)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 static_cast<TestShardCounter&>(a).failMerge = atoi(v.text);
             }},
            {{"fail_init", 0, 0, "Throw from init"},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { static_cast<TestShardCounter&>(a).failInit = true; }},
            {{"ignore_no_coor", 0, 0, "Take no unmapped reads"},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { static_cast<TestShardCounter&>(a).ignoreNoCoor_ = true; }},
        },
        numbers);
    table.addTo(parser);
    if (ctx.mode == RunMode::Help) {
        modeMask |= modeBit(RunMode::Help);
        fprintf(stderr, "Usage for %s: driver -i in.bam --algo %s [options] out.txt\n", name.c_str(),
                name.c_str());
        parser.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    table.parse(*this, parser, argc, argv);
    if (optind != argc - 1) throw InvalidArgument(err_msg("%s: one output file expected", name.c_str()));
    output = argv[optind];
}

TestShardCounter::~TestShardCounter() {
    if (out_) fclose(out_);
}

void TestShardCounter::init() {
    Algo::init();
    if (failInit) throw RuntimeError(err_msg("%s: failing in init as asked", name.c_str()));
    // What the run's temporary directory looks like while the run works.
    if (!ctx->tempDir.empty()) {
        struct stat st;
        char mode[16] = "missing";
        if (stat(ctx->tempDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        tempDirState_ = ctx->tempDir + " " + mode;
    }
    out_ = fopen(output.c_str(), "w");
    if (!out_)
        throw RuntimeError(
            err_msg("%s: Failed to open file %s: %s", name.c_str(), output.c_str(), strerror(errno)));
}

void TestShardCounter::finish() {
    if (out_ && fclose(out_) != 0) {
        out_ = nullptr;
        throw RuntimeError(err_msg("%s: Failed to write to %s", name.c_str(), output.c_str()));
    }
    out_ = nullptr;
}

void TestShardCounter::merge(const Shard& shard, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (shard.seq == failMerge)
        throw RuntimeError(err_msg("%s: failing to merge shard %d as asked", name.c_str(), shard.seq));
    fprintf(out_, "%s\t%u\t%u\t%llu\n", shard.contig, shard.start, shard.end,
            static_cast<unsigned long long>(r->count));
    total_ += r->count;
}

Algo::Engine* TestShardCounter::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

void TestShardCounter::getMetadata(std::map<std::string, std::vector<std::string>>& metadata) {
    metadata["counted reads"].push_back(std::to_string(total_));
    if (!tempDirState_.empty()) metadata["test temp dir"].push_back(tempDirState_);
}

TestShardCounter::Engine::Engine(const AlgoContext& ctx, TestShardCounter& algo)
    : Algo::Engine(ctx, algo), counter_(algo) {}

void TestShardCounter::Engine::init() {
    Algo::Engine::init();
    count_ = 0;
    if (ctx->shard.seq == counter_.failShard)
        throw RuntimeError(
            err_msg("%s: failing on shard %d as asked", counter_.name.c_str(), ctx->shard.seq));
}

void TestShardCounter::Engine::exec(Locus a, Locus b) {
    if (ctx->reads) {
        reads_.clear();
        ctx->reads->getReads(a, b, 0, reads_);
        // Each read is counted in the window holding its start.
        for (const Read* r : reads_)
            if (r->pos >= a && r->pos < b) ++count_;
    }
    // Reads that start before b are counted; the cache may drop them.
    start = b;
}

void TestShardCounter::Engine::exec_no_coor() {
    reads_.clear();
    count_ += static_cast<uint64_t>(ctx->reads->getAllReads(0, reads_));
}

Algo::Result* TestShardCounter::Engine::result() {
    Result* r = new Result;
    r->count = count_;
    return r;
}

} // namespace quiravel
