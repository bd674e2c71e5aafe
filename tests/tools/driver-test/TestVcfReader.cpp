#include "tools/driver-test/TestVcfReader.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<TestVcfReader> builder("TestVcfReader", kHiddenAlgoLabel);

} // namespace

TestVcfReader::TestVcfReader(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    OptionParser parser;
    static const NumberRule numbers{readDecimalOption, readDoubleOption, [](const Algo& a, int) {
                                        throw InvalidArgument(err_msg("%s: unknown option", a.name.c_str()));
                                    }};
    static const AlgoOptionTable table(
        {
            {{"vcf", 1, 'v', "An input VCF file, read by region through its index (repeatable)"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&TestVcfReader::inputs>},
        },
        numbers);
    table.addTo(parser);
    if (ctx.mode == RunMode::Help) {
        modeMask |= modeBit(RunMode::Help);
        fprintf(stderr, "Usage for %s: driver -r ref.fa --algo %s -v in.vcf.gz out.txt\n", name.c_str(),
                name.c_str());
        parser.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    table.parse(*this, parser, argc, argv);
    if (inputs.empty()) throw InvalidArgument(err_msg("%s: no input given with -v", name.c_str()));
    if (optind != argc - 1) throw InvalidArgument(err_msg("%s: one output file expected", name.c_str()));
    output = argv[optind];
}

TestVcfReader::~TestVcfReader() {
    if (out_) fclose(out_);
}

void TestVcfReader::init() {
    Algo::init();
    std::vector<Contig> refContigs;
    std::map<std::string, int> refIndex;
    if (ctx->reference) ctx->reference->getContigs(refContigs, refIndex);
    for (const std::string& in : inputs) {
        caches_.push_back(std::make_unique<VCFCache>(in.c_str()));
        if (ctx->reference && !caches_.back()->checkContigs(refContigs, refIndex, false))
            throw RuntimeError(
                err_msg("%s: the contigs of %s do not match the reference", name.c_str(), in.c_str()));
    }
    out_ = fopen(output.c_str(), "w");
    if (!out_)
        throw RuntimeError(
            err_msg("%s: Failed to open file %s: %s", name.c_str(), output.c_str(), strerror(errno)));
}

void TestVcfReader::finish() {
    FILE* f = out_;
    out_ = nullptr;
    if (f && fclose(f) != 0)
        throw RuntimeError(err_msg("%s: Failed to write to %s", name.c_str(), output.c_str()));
}

void TestVcfReader::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    for (const std::string& text : r->lines) fwrite(text.data(), 1, text.size(), out_);
}

Algo::Engine* TestVcfReader::createEngine(const AlgoContext& ctx) {
    std::vector<std::unique_ptr<VCFCache>> clones;
    {
        std::lock_guard<std::mutex> lock(cloneMutex_);
        for (const auto& c : caches_) clones.push_back(std::make_unique<VCFCache>(*c));
    }
    return new Engine(ctx, *this, std::move(clones));
}

int64_t TestVcfReader::Result::size() const {
    int64_t n = 1024;
    for (const std::string& l : lines) n += (int64_t)l.size();
    return n;
}

TestVcfReader::Engine::Engine(const AlgoContext& ctx, TestVcfReader& algo,
                              std::vector<std::unique_ptr<VCFCache>> clones)
    : Algo::Engine(ctx, algo), clones_(std::move(clones)), lines_(clones_.size()) {}

void TestVcfReader::Engine::init() {
    Algo::Engine::init();
    for (size_t i = 0; i < clones_.size(); ++i) {
        clones_[i]->setContig(ctx->shard.contig);
        lines_[i].clear();
    }
}

void TestVcfReader::Engine::exec(Locus a, Locus b) {
    for (size_t i = 0; i < clones_.size(); ++i) {
        clones_[i]->advance(a, b);
        events_.clear();
        clones_[i]->fetch(a, b, events_);
        for (const VCFCache::Event* e : events_) {
            if ((Locus)e->pos < a) continue; // written with the window holding its start
            size_t at = lines_[i].size();
            lines_[i].append(e->line, e->col[8] - 1);
            for (size_t k = at; k < lines_[i].size(); ++k)
                if (lines_[i][k] == '\0') lines_[i][k] = '\t';
            lines_[i] += '\n';
        }
    }
}

Algo::Result* TestVcfReader::Engine::result() {
    Result* r = new Result;
    r->lines.swap(lines_);
    lines_.resize(clones_.size());
    return r;
}

} // namespace quiravel
