#include "algo/metrics/HsMetricAlgo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/metrics/HsMetric.h"
#include "algo/metrics/HsMetricBuilder.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/IntervalList.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s --targets_list targets --baits_list baits \\\n"
                      "         hs_metrics.txt\n\n";

TemplateAlgoBuilder<HsMetricAlgo> hsMetricBuilder("HsMetricAlgo", "");

// A shard result that counts the depth vectors of its metrics against the
// scheduler's memory limit.
class HsResult : public ReadMetricsAlgo::Result {
public:
    int64_t size() const override {
        int64_t bytes = 1024;
        for (const auto& m : metrics)
            if (const auto* t = dynamic_cast<const TargetMetric*>(m.get())) bytes += t->depthBytes();
        return bytes;
    }
};

class HsEngine : public ReadMetricsAlgo::Engine {
public:
    HsEngine(const AlgoContext& ctx, ReadMetricsAlgo& algo) : ReadMetricsAlgo::Engine(ctx, algo) {}
    Algo::Result* result() override {
        std::unique_ptr<HsResult> res(new HsResult);
        res->metrics = std::move(metrics);
        metrics.clear();
        return res.release();
    }
};

// Loads, merges and exports one list; the messages name the list's path.
std::unique_ptr<IntervalList> loadList(const std::string& owner, const std::string& path, HsIntervalMap& out,
                                       int64_t& loaded) {
    std::unique_ptr<IntervalList> list(new IntervalList);
    if (!list->load(path.c_str())) throw InvalidArgument(owner + ": cannot open interval list file " + path);
    loaded = static_cast<int64_t>(list->total());
    list->merge();
    if (!list->exportRecords(out)) throw InvalidArgument(owner + ": invalid interval list file " + path);
    return list;
}

int64_t territory(const HsIntervalMap& map) {
    int64_t sum = 0;
    for (const auto& c : map)
        for (const auto& t : c.second) sum += static_cast<int64_t>(t.end) - t.start;
    return sum;
}

} // namespace

HsMetricAlgo::~HsMetricAlgo() {}

std::string HsMetricAlgo::baitSetName(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

const AlgoOptionTable& HsMetricAlgo::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"targets_list", 1, 0, "Targets location interval list file"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&HsMetricAlgo::targetsPath>},
            {{"baits_list", 1, 0, "Baits location interval list file"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&HsMetricAlgo::baitsPath>},
            {{"clip_overlapping_reads", 1, 0, "Clip overlapping reads (default: true)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 if (parseBool(v.text, static_cast<HsMetricAlgo&>(a).options.clipOverlappingReads) != 0)
                     throw InvalidArgument(
                         "HsMetricAlgo: clip_overlapping_reads possible values: {true, false} ");
             }},
            {{"min_map_qual", 1, 0, "Minimum read mapping quality (default: 20)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) {
                 static_cast<HsMetricAlgo&>(a).options.minMapQual = (int)v.integer;
             }},
            {{"min_base_qual", 1, 0, "Minimum base quality (default: 20)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) {
                 static_cast<HsMetricAlgo&>(a).options.minBaseQual = (int)v.integer;
             }},
            {{"coverage_cap", 1, 0, "Maximum coverage limit for histogram"},
             ValueKind::Int,
             0,
             32767,
             [](Algo& a, const OptionValue& v) {
                 static_cast<HsMetricAlgo&>(a).options.coverageCap = static_cast<int16_t>(v.integer);
             }},
        },
        kMetricNumbersInvalidLetter);
    return table;
}

HsMetricAlgo::HsMetricAlgo(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argc > 0 ? argv[0] : "HsMetricAlgo") {
    std::string header;
    if (!parseOptions(argc, argv, optionTable(), kUsage, header)) return;
    checkArguments(argc, argv);
    if (targetsPath.empty() && baitsPath.empty())
        throw InvalidArgument(name + ": missing options --targets_list and --baits_list");
    if (targetsPath.empty()) targetsPath = baitsPath;
    if (baitsPath.empty()) baitsPath = targetsPath;
    openOutput(header);

    HsIntervalMap targets, baits;
    int64_t targetCount = 0, baitCount = 0;
    targets_ = loadList(name, targetsPath, targets, targetCount);
    baits_ = loadList(name, baitsPath, baits, baitCount);

    std::vector<Contig> contigs;
    std::map<std::string, int> contigIndex;
    ctx.reference->getContigs(contigs, contigIndex);
    if (targets_->checkContigs(contigs) < 1)
        throw RuntimeError(name + ": the contigs in target list don't match the reference");
    if (baits_->checkContigs(contigs) < 1)
        throw RuntimeError(name + ": the contigs in baits list don't match the reference");

    HsBaitSet bs;
    bs.name = baitSetName(baitsPath);
    for (const Contig& c : contigs) bs.genomeSize += static_cast<int64_t>(c.end) - c.start;
    bs.targetTerritory = territory(targets);
    bs.baitTerritory = territory(baits);

    // GC of every target over its part inside the contig, read in pieces so
    // that a target as long as a chromosome needs no buffer of its size.
    std::string buf;
    for (const auto& c : targets) {
        std::vector<double>& gc = bs.targetGc[c.first];
        gc.assign(c.second.size(), 0.5);
        const FAHandle::IndexEntry* entry = ctx.reference->getEntry(c.first.c_str());
        const int64_t length = entry ? entry->length : 0;
        for (size_t i = 0; i < c.second.size(); ++i) {
            const int64_t s = std::max<int64_t>(0, c.second[i].start);
            const int64_t e = std::min<int64_t>(length, c.second[i].end);
            if (s >= e) continue;
            int64_t g = 0;
            constexpr int64_t kPiece = 1 << 20;
            for (int64_t a = s; a < e; a += kPiece) {
                const int64_t b = std::min(e, a + kPiece);
                buf.resize(static_cast<size_t>(b - a));
                const int n = ctx.reference->fetch(c.first.c_str(), static_cast<Locus>(a),
                                                   static_cast<Locus>(b), &buf[0]);
                if (n < 0) throw RuntimeError(std::string("cannot fetch ref in contig ") + c.first);
                for (int k = 0; k < n; ++k) {
                    const char x = buf[static_cast<size_t>(k)];
                    if (x == 'C' || x == 'G' || x == 'c' || x == 'g') ++g;
                }
            }
            gc[i] = static_cast<double>(g) / static_cast<double>(e - s);
        }
    }

    addFactory(std::unique_ptr<ReadMetricsFactory>(new HsMetricBuilder(
        options, std::move(bs), std::move(targets), std::move(baits), targetCount, baitCount)));
}

Algo::Engine* HsMetricAlgo::createEngine(const AlgoContext& ctx) {
    return new HsEngine(ctx, *this);
}

} // namespace quiravel
