#include "algo/metrics/CoverageMetrics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/MetricFile.h"
#include "algo/OptionParser.h"
#include "base/AcgtCode.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/NumberFormat.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/Interval.h"
#include "readdata/genome/RefSeqTable.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadPairs.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] depth\n\n";

const char* const kPartitionWords[5] = {"sample", "readgroup", "library", "platform", "center"};
const char* const kKeyAbbreviations[5] = {"", "rg", "lb", "pl", "cn"};

// Bin indexes are 16-bit, and the lookup holds one entry per depth below the
// high bound.
constexpr int32_t kMaxBins = 32767;
constexpr int32_t kMaxHistogramHigh = 1000000;

TemplateAlgoBuilder<CoverageMetrics> coverageMetricsBuilder("CoverageMetrics", "");

// The upper bound of the bin that holds the fraction f of the loci.
std::string granularQuantile(const DepthHistogram& h, double f) {
    if (!h.bins) return "1";
    const double want = static_cast<double>(h.loci) * f;
    size_t idx = 1;
    if (want > 0) {
        idx = h.counts.size();
        int64_t sum = 0;
        for (size_t i = 0; i < h.counts.size(); ++i) {
            sum += h.counts[i];
            if (static_cast<double>(sum) >= want) {
                idx = i + 1;
                break;
            }
        }
    }
    char buf[32];
    if (idx >= h.counts.size())
        snprintf(buf, sizeof buf, ">%d", h.bins->high);
    else
        snprintf(buf, sizeof buf, "%d", h.bins->boundary(idx));
    return buf;
}

double percentAbove(const DepthHistogram& h, int32_t threshold) {
    if (h.loci == 0 || !h.bins) return 1e-12;
    const size_t b = static_cast<size_t>(h.bins->bin(threshold));
    int64_t sum = 0;
    for (size_t i = b; i < h.counts.size(); ++i) sum += h.counts[i];
    return 100.0 * static_cast<double>(sum) / static_cast<double>(h.loci) + 1e-12;
}

// The lower bound of the bin that holds the median.
int32_t intervalMedian(const DepthHistogram& h, const DepthBins& bins) {
    const double want = static_cast<double>(h.loci) * 0.5;
    size_t j = 0;
    if (want > 0) {
        j = h.counts.size();
        int64_t sum = 0;
        for (size_t i = 0; i < h.counts.size(); ++i) {
            sum += h.counts[i];
            if (static_cast<double>(sum) >= want) {
                j = i;
                break;
            }
        }
    }
    return bins.boundary(j);
}

std::vector<int64_t> suffixSums(const DepthHistogram& h) {
    std::vector<int64_t> s(h.counts.size(), 0);
    int64_t sum = 0;
    for (size_t i = h.counts.size(); i-- > 0;) {
        sum += h.counts[i];
        s[i] = sum;
    }
    return s;
}

// A mean that is 0 where there is nothing to divide by.
double ratio(int64_t total, int64_t count) {
    return count > 0 ? static_cast<double>(total) / static_cast<double>(count) : 0.0;
}

// Base letter -> counter (0 A, 1 C, 2 G, 3 T, 4 N, 5 D).
struct BaseCodes {
    uint8_t code[256];
    BaseCodes() {
        memset(code, 4, sizeof code);
        const char* letters = "ACGTND";
        for (int i = 0; i < 6; ++i) {
            code[static_cast<uint8_t>(letters[i])] = static_cast<uint8_t>(i);
            code[static_cast<uint8_t>(letters[i] | 0x20)] = static_cast<uint8_t>(i);
        }
    }
};
const BaseCodes kBaseCodes;

} // namespace

// ---------------------------------------------------------------------------
// Depth bins and tallies

void DepthBins::build() {
    boundaries.clear();
    lookup.clear();
    if (scale == 0) {
        double step = static_cast<double>(high - low) / binCount;
        if (step < 1) {
            binCount = high - low;
            step = 1;
        }
        for (int32_t i = 0; i <= binCount; ++i)
            boundaries.push_back(low + static_cast<int32_t>(std::nearbyint(i * step)));
        if (low > 0) boundaries.insert(boundaries.begin(), 0);
    } else {
        boundaries.push_back(0);
        if (low == 0) low = 1;
        boundaries.push_back(low);
        const double step = std::log10(static_cast<double>(high - low)) / binCount;
        for (int32_t j = 1; j < binCount; ++j) {
            double e = std::pow(10.0, (j - 1) * step);
            // An empty span (high just above a low of 0) gives no usable step.
            if (!std::isfinite(e)) e = 0;
            int64_t v = low + static_cast<int64_t>(std::trunc(e));
            if (v < static_cast<int64_t>(boundaries.back()) + 1) v = boundaries.back() + 1;
            boundaries.push_back(static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)));
        }
        boundaries.push_back(high);
    }
    const size_t n = boundaries.size();
    for (size_t j = 1; j < n; ++j)
        for (int64_t d = boundaries[j - 1]; d < boundaries[j]; ++d)
            lookup.push_back(static_cast<int16_t>(j - 1));
    lookup.push_back(static_cast<int16_t>(n - 1));
}

void DepthHistogram::prepare(const DepthBins* b) {
    if (!counts.empty()) return;
    bins = b;
    counts.assign(b->boundaries.size(), 0);
}

void DepthHistogram::add(const DepthHistogram& o) {
    if (counts.empty()) {
        counts = o.counts;
        loci = o.loci;
        bins = o.bins;
        return;
    }
    if (counts.size() < o.counts.size()) counts.resize(o.counts.size(), 0);
    for (size_t i = 0; i < o.counts.size(); ++i) counts[i] += o.counts[i];
    loci += o.loci;
}

void CoverageTally::add(const CoverageTally& o) {
    loci += o.loci;
    totalDepth += o.totalDepth;
    for (const auto& type : o.keyStats) {
        auto& mine = keyStats[type.first];
        for (const auto& key : type.second) mine[key.first].add(key.second);
    }
    for (const auto& type : o.rankHistograms) {
        auto& mine = rankHistograms[type.first];
        if (mine.size() < type.second.size()) mine.resize(type.second.size());
        for (size_t j = 0; j < type.second.size(); ++j) mine[j].add(type.second[j]);
    }
}

// ---------------------------------------------------------------------------
// CoverageMetrics

namespace {} // namespace

const AlgoOptionTable& CoverageMetrics::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"min_map_qual", 1, 0, "Minimum mapping quality (default: -1)"},
             ValueKind::Int,
             -1,
             kNoIntUpperBound,
             storeValue<&CoverageMetrics::minMapQual>},
            {{"max_map_qual", 1, 0, "Maximum mapping quality (default: 2147483647)"},
             ValueKind::Int,
             -1,
             kNoIntUpperBound,
             storeValue<&CoverageMetrics::maxMapQual>},
            {{"min_base_qual", 1, 0, "Minimum base quality (default: -1)"},
             ValueKind::Int,
             -1,
             kNoIntUpperBound,
             storeValue<&CoverageMetrics::minBaseQual>},
            {{"max_base_qual", 1, 0, "Maximum base quality (default: 127)"},
             ValueKind::Int,
             -1,
             kNoIntUpperBound,
             storeValue<&CoverageMetrics::maxBaseQual>},
            {{"count_type", 1, 0, "Count type for overlapping reads (default: 0)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             storeValue<&CoverageMetrics::countType>},
            {{"gene_list", 1, 0, "Gene list file"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 std::unique_ptr<RefSeqTable> table(new RefSeqTable);
                 if (!loadRefSeqFile(*table, v.text))
                     throw InvalidArgument(a.name + ": failed to load " + v.text);
                 static_cast<CoverageMetrics&>(a).genes_ = std::move(table);
             }},
            {{"overlapping_transcript_count_multiple", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CoverageMetrics::overlappingTranscriptCountMultiple>},
            {{"print_base_counts", 0, 0, "Print base counts to per-locus output"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CoverageMetrics::printBaseCounts>},
            {{"omit_base_output", 0, 0, "Skip output at each base"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CoverageMetrics::omitBaseOutput>},
            {{"omit_locus_stat", 0, 0, "Skip statistics per locus"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CoverageMetrics::omitLocusStat>},
            {{"omit_interval_stat", 0, 0, "Skip statistics per interval"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CoverageMetrics::omitIntervalStat>},
            {{"omit_sample_stat", 0, 0, "Skip statistics per sample"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CoverageMetrics::omitSampleStat>},
            {{"include_ref_N", 0, 0, "Include sites with reference set to N"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CoverageMetrics::includeRefN>},
            {{"ignore_del_sites", 0, 0, "Ignore sites in deletions"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CoverageMetrics::ignoreDelSites>},
            {{"include_del", 0, 0, "Include deletions. Also add deletion counts"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CoverageMetrics::includeDel>},
            {{"partition", 1, 0,
              "Partition: readgroup or comma separated combination of\nsample, platform, library, center "
              "(default: "
              "sample)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 const int rc = parsePartition(v.text, static_cast<CoverageMetrics&>(a).partitionOption_);
                 if (rc == -1) throw InvalidArgument(a.name + ": unknown partition " + v.text);
                 if (rc == -2)
                     throw InvalidArgument(a.name + ": unsupported partition " + v.text +
                                           ", readgroup cannot combine with the others");
             }},
            {{"cov_thresh", 1, 0, "Percent coverage threshold in statistics"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) {
                 static_cast<CoverageMetrics&>(a).covThresholds.push_back((int32_t)v.integer);
             }},
            {{"histogram_low", 1, 0, "Histogram lowest depth (default: 1)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) {
                 static_cast<CoverageMetrics&>(a).bins.low = (int32_t)v.integer;
             }},
            // The high bound and the bin count are checked once the low bound is known.
            {{"histogram_high", 1, 0, "Histogram highest depth (default: 500)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 static_cast<CoverageMetrics&>(a).histogramHigh_.emplace(v.text);
             }},
            {{"histogram_bin_count", 1, 0, "Histogram bin count for depth (default: 499)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 static_cast<CoverageMetrics&>(a).histogramBin_.emplace(v.text);
             }},
            {{"histogram_scale", 1, 0, "Histogram bin value scale: log or linear (default: log)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 DepthBins& bins = static_cast<CoverageMetrics&>(a).bins;
                 if (strcmp(v.text, "linear") == 0)
                     bins.scale = 0;
                 else if (strcmp(v.text, "log") == 0)
                     bins.scale = 1;
                 else
                     throw InvalidArgument(a.name + ": unknown histogram_scale " + v.text);
             }},
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 int32_t& mask = static_cast<CoverageMetrics&>(a).readFlagMask;
                 mask = parseReadFlagMask(mask, v.text, 0x320204);
             }},
        },
        NumberRule(optionValueMessages("%s: unknown option")));
    return table;
}

CoverageMetrics::CoverageMetrics(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "CoverageMetrics") {
    modeMask = modeBit(RunMode::Traversal);
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    partitionTypes = std::move(partitionOption_);
    const bool binGiven = histogramBin_.has_value();

    // The high bound sizes the lookup table and must lie above the low one;
    // the bin indexes are 16-bit.
    if (histogramHigh_)
        bins.high = histogramHigh_->inRange(name, "histogram_high", bins.low + 1L, kMaxHistogramHigh);
    else if (bins.high <= bins.low)
        throw InvalidArgument(err_msg("%s: %s value %s is %s.\n", name.c_str(), "histogram_high", "500",
                                      rangeText(bins.low + 1, kMaxHistogramHigh).c_str()));
    if (binGiven) bins.binCount = histogramBin_->inRange(name, "histogram_bin_count", 1, kMaxBins);
    {
        // The linear rule may raise the count beyond what 16-bit indexes hold.
        DepthBins trial = bins;
        if (trial.scale == 0 && static_cast<double>(trial.high - trial.low) / trial.binCount < 1 &&
            trial.high - trial.low + 2 > kMaxBins)
            throw InvalidArgument(err_msg("%s: %s value %s is %s.\n", name.c_str(), "histogram_bin_count",
                                          binGiven ? histogramBin_->text().c_str() : "499",
                                          rangeText(1, kMaxBins).c_str()));
    }
    bins.build();
    if (static_cast<int64_t>(bins.boundaries.size()) > kMaxBins)
        throw InvalidArgument(err_msg("%s: %s value %s is %s.\n", name.c_str(), "histogram_bin_count",
                                      binGiven ? histogramBin_->text().c_str() : "499",
                                      rangeText(1, kMaxBins).c_str()));

    outputPath = requireOutput(*this, argc, argv);
    if (!ctx.reference && !ctx.reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    if (covThresholds.empty()) covThresholds.push_back(15);
    if (partitionTypes.empty()) partitionTypes.insert(1);

    // Value indexes in order of first appearance over the read groups.
    const ReadFileHeader& header = *ctx.reads->getHeader();
    const size_t groups = header.readGroups.size();
    readGroupPartitions.resize(groups);
    for (size_t g = 0; g < groups; ++g) {
        const ReadGroup& rg = header.readGroups[g];
        const char* texts[5] = {rg.sample, rg.id.c_str(), rg.library, rg.platform, rg.center};
        for (int bit = 0; bit < 5; ++bit) {
            if (!texts[bit]) continue;
            auto ins = valueIndex[bit].emplace(texts[bit], static_cast<int32_t>(valueIndex[bit].size()));
            if (ins.second) partitionValueNames[bit].push_back(texts[bit]);
            readGroupPartitions[g].value[bit] = ins.first->second;
        }
    }
    for (int32_t type : partitionTypes) {
        std::map<PartitionKey, int32_t> keys;
        for (size_t g = 0; g < groups; ++g) keys.emplace(PartitionKey{&readGroupPartitions[g], type}, 0);
        std::vector<PartitionKey> ordered;
        for (auto& k : keys) {
            k.second = static_cast<int32_t>(ordered.size());
            ordered.push_back(k.first);
        }
        std::vector<int32_t> ofGroup(groups);
        for (size_t g = 0; g < groups; ++g) ofGroup[g] = keys.at(PartitionKey{&readGroupPartitions[g], type});
        typeKeys.push_back(std::move(ordered));
        keyOfReadGroup.push_back(std::move(ofGroup));
    }

    if (genes_) {
        geneCoverages_.resize(genes_->genes.size() + 1);
        geneCoverages_[0].name = "UNKNOWN";
        for (size_t k = 0; k < genes_->genes.size(); ++k) geneCoverages_[k + 1].name = genes_->genes[k]->name;
        // Every gene lists every key, covered or not.
        for (GeneCoverage& gc : geneCoverages_) {
            size_t t = 0;
            for (int32_t type : partitionTypes) {
                auto& m = gc.tally.keyStats[type];
                for (const PartitionKey& k : typeKeys[t]) m[k];
                ++t;
            }
        }
    }

    output_.reset(new MetricFile(outputPath, name + ": cannot open file " + outputPath + ", "));
    // The tables beside the output are written when the run ends: a name
    // among them that cannot take a file is refused now.
    std::vector<const char*> words;
    if (!omitSampleStat) words.insert(words.end(), {"summary", "statistics"});
    if (!omitLocusStat)
        words.insert(words.end(), {"cumulative_coverage_counts", "cumulative_coverage_proportions"});
    if (!omitIntervalStat) words.insert(words.end(), {"interval_summary", "interval_statistics"});
    if (genes_) words.push_back("gene_summary");
    for (int32_t type : partitionTypes)
        for (const char* word : words) RunInputs::checkOutputAhead(outputFileName(type, word));
    if (!omitBaseOutput) {
        std::string h = "Locus\tTotal_Depth";
        for (int32_t type : partitionTypes) h += "\t" + partitionName(type) + "_Average_Depth";
        for (size_t t = 0; t < typeKeys.size(); ++t)
            for (const PartitionKey& k : typeKeys[t]) {
                h += "\t" + keyName(k) + "_Depth";
                if (printBaseCounts) h += "\t" + keyName(k) + "_base_counts";
            }
        output_->write(h + "\n");
    }
}

CoverageMetrics::~CoverageMetrics() = default;

std::string CoverageMetrics::partitionName(int32_t mask) {
    std::string s;
    for (int bit = 0; bit < 5; ++bit) {
        if (!(mask & (1 << bit))) continue;
        if (!s.empty()) s += "_";
        s += kPartitionWords[bit];
    }
    return s;
}

std::string CoverageMetrics::keyName(const PartitionKey& key) const {
    auto text = [&](int bit) -> std::string {
        const int32_t i = key.rg->value[bit];
        return i < 0 ? std::string("null") : partitionValueNames[bit][static_cast<size_t>(i)];
    };
    std::string s = text(0);
    for (int bit = 1; bit < 5; ++bit)
        if (key.mask & (1 << bit)) s += std::string("_") + kKeyAbbreviations[bit] + "_" + text(bit);
    return s;
}

std::string CoverageMetrics::outputFileName(int32_t type, const char* word) const {
    return outputPath + "." + partitionName(type) + "_" + word;
}

int CoverageMetrics::parsePartition(const std::string& value, std::set<int32_t>& types) {
    std::vector<std::string> pieces;
    size_t from = 0;
    while (from < value.size()) {
        const size_t comma = value.find(',', from);
        if (comma == std::string::npos) {
            pieces.push_back(value.substr(from));
            break;
        }
        pieces.push_back(value.substr(from, comma - from));
        from = comma + 1;
    }
    int32_t mask = 0;
    for (const std::string& p : pieces) {
        int bit = 0;
        while (bit < 5 && p != kPartitionWords[bit]) ++bit;
        if (bit == 5) return -1;
        mask |= 1 << bit;
    }
    if ((mask & 2) && (mask & ~2)) return -2;
    types.insert(mask);
    return 0;
}

Algo::Engine* CoverageMetrics::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

void CoverageMetrics::merge(const Shard& shard, Algo::Result* result) {
    static Timer* mergeTimer = Timer::get("CoverageMetrics::merge");
    ScopedTimer timer(mergeTimer);
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw RuntimeError(name + ": unexpected shard result");
    if (!r->path.empty()) {
        FILE* in = fopen(r->path.c_str(), "r");
        if (!in) throw InvalidArgument(name + ": cannot open file " + r->path + ", " + strerror(errno));
        // Large blocks, since the shard files together are as big as the
        // table, but no larger than the file: growing the kept buffer zeroes
        // the new part, which must not cost a block per small shard.
        constexpr size_t kBlock = 1 << 20;
        struct stat st;
        const size_t size = fstat(fileno(in), &st) == 0 ? static_cast<size_t>(st.st_size) : kBlock;
        const size_t want = std::max<size_t>(1, std::min(kBlock, size));
        std::string& block = mergeBlock_;
        block.resize(want);
        size_t n;
        while ((n = fread(&block[0], 1, want, in)) > 0) {
            block.resize(n); // shrinking: no allocation
            output_->write(block);
            block.resize(want);
        }
        const bool bad = ferror(in) != 0;
        fclose(in);
        if (bad) throw RuntimeError(err_msg("Failed to read %s: %s\n", r->path.c_str(), strerror(EIO)));
        unlink(r->path.c_str());
        ExitCleanup::watchFile(r->path, false);
        r->path.clear();
    }
    CurrentInterval iv;
    if (shard.entry) {
        iv.contig = shard.entry->name ? shard.entry->name : "";
        iv.start = shard.entry->start;
        iv.end = shard.entry->end;
    } else {
        iv.contig = shard.contig ? shard.contig : "";
        iv.start = shard.start;
        iv.end = shard.end;
    }
    if (!current_) current_.reset(new CurrentInterval(iv));
    if (current_->contig == iv.contig && current_->start == iv.start && current_->end == iv.end) {
        intervalTally_.add(r->tally);
        return;
    }
    runTally_.add(intervalTally_);
    flushInterval(*current_, intervalTally_);
    intervalTally_ = std::move(r->tally);
    *current_ = iv;
}

std::unique_ptr<MetricFile> CoverageMetrics::openTable(int32_t type, const char* word) const {
    const std::string path = outputFileName(type, word);
    return std::unique_ptr<MetricFile>(new MetricFile(path, name + ": cannot open file " + path + ", "));
}

std::string CoverageMetrics::keyCells(const DepthStats& s, double mean) const {
    std::string out;
    appendf(out, "\t%ld\t%.2f\t%s\t%s\t%s", static_cast<long>(s.total), mean,
            granularQuantile(s, 0.25).c_str(), granularQuantile(s, 0.5).c_str(),
            granularQuantile(s, 0.75).c_str());
    for (int32_t t : covThresholds) appendf(out, "\t%.1f", percentAbove(s, t));
    return out;
}

void CoverageMetrics::flushInterval(const CurrentInterval& interval, CoverageTally& tally) {
    for (const auto& type : tally.keyStats) {
        if (tally.loci == 0 || type.second.empty()) continue;
        auto& ranks = intervalRankHistograms_[type.first];
        std::vector<int32_t> medians;
        for (const auto& key : type.second) medians.push_back(intervalMedian(key.second, bins));
        std::sort(medians.begin(), medians.end(), std::greater<int32_t>());
        if (ranks.size() < medians.size()) ranks.resize(medians.size());
        for (size_t j = 0; j < medians.size(); ++j) {
            ranks[j].prepare(&bins);
            ++ranks[j].counts[static_cast<size_t>(bins.bin(medians[j]))];
            ++ranks[j].loci;
        }
        if (omitIntervalStat) continue;
        std::unique_ptr<MetricFile>& file = intervalSummaryFiles_[type.first];
        std::string text;
        if (!file) {
            file = openTable(type.first, "interval_summary");
            text = "Target\ttotal_coverage\taverage_coverage";
            for (const auto& key : type.second) {
                const std::string k = keyName(key.first);
                text += "\t" + k + "_total_cvg\t" + k + "_mean_cvg\t" + k + "_granular_Q1\t" + k +
                        "_granular_median\t" + k + "_granular_Q3";
                for (int32_t t : covThresholds) appendf(text, "\t%s_%%_above_%d", k.c_str(), t);
            }
            text += "\n";
        }
        appendf(text, "%s:%u-%u\t%ld\t%.2f", interval.contig.c_str(), interval.start + 1, interval.end,
                static_cast<long>(tally.totalDepth), ratio(tally.totalDepth, tally.loci) + 1e-12);
        for (const auto& key : type.second) {
            const double mean = key.second.total == 0 ? 0.0 : ratio(key.second.total, tally.loci) + 1e-12;
            text += keyCells(key.second, mean);
        }
        text += "\n";
        file->write(text);
    }
    if (!genes_) return;
    std::vector<const int32_t*> found;
    if (genes_->findGenes(interval.contig, static_cast<int32_t>(interval.start),
                          static_cast<int32_t>(interval.end), found, overlappingTranscriptCountMultiple)) {
        for (const int32_t* g : found) geneCoverages_[static_cast<size_t>(*g) + 1].tally.add(tally);
    } else {
        geneCoverages_[0].tally.add(tally);
    }
}

void CoverageMetrics::finish() {
    if (!output_) return;
    if (current_) {
        runTally_.add(intervalTally_);
        flushInterval(*current_, intervalTally_);
        current_.reset();
    }
    std::vector<std::unique_ptr<MetricFile>> files;
    if (!omitSampleStat) {
        writeSampleSummary(files);
        writeSampleStatistics(files);
    }
    if (!omitLocusStat) writeCumulativeCoverage(files);
    for (auto& f : intervalSummaryFiles_) files.push_back(std::move(f.second));
    intervalSummaryFiles_.clear();
    if (!omitIntervalStat) writeIntervalStatistics(files);
    if (genes_) writeGeneSummary(files);
    files.push_back(std::move(output_));
    // Every table appears together, once all are complete.
    for (auto& f : files) f->closeUnpublished(name);
    for (auto& f : files) f->publish(name);
}

void CoverageMetrics::writeSampleSummary(std::vector<std::unique_ptr<MetricFile>>& files) {
    for (const auto& type : runTally_.keyStats) {
        std::unique_ptr<MetricFile> file = openTable(type.first, "summary");
        std::string text = "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3";
        for (int32_t t : covThresholds) appendf(text, "\t%%_bases_above_%d", t);
        text += "\n";
        for (const auto& key : type.second) {
            const double mean = key.second.total == 0 ? 0.0 : ratio(key.second.total, runTally_.loci) + 1e-12;
            text += keyName(key.first) + keyCells(key.second, mean) + "\n";
        }
        appendf(text, "%s\t%ld\t%.2f\tN/A\tN/A\tN/A\n", "Total", static_cast<long>(runTally_.totalDepth),
                ratio(runTally_.totalDepth, runTally_.loci) + 1e-12);
        file->write(text);
        files.push_back(std::move(file));
    }
}

void CoverageMetrics::writeSampleStatistics(std::vector<std::unique_ptr<MetricFile>>& files) {
    for (const auto& type : runTally_.keyStats) {
        if (type.second.empty()) continue;
        std::unique_ptr<MetricFile> file = openTable(type.first, "statistics");
        const size_t m = type.second.begin()->second.counts.size();
        std::string text = "Source_of_reads";
        for (size_t i = 1; i < m; ++i)
            appendf(text, "\tfrom_%d_to_%d)", bins.boundary(i - 1), bins.boundary(i));
        if (m > 0) appendf(text, "\tfrom_%d_to_inf", bins.boundary(m - 1));
        text += "\n";
        for (const auto& key : type.second) {
            text += "sample_" + keyName(key.first);
            for (int64_t v : key.second.counts) appendf(text, "\t%ld", static_cast<long>(v));
            text += "\n";
        }
        file->write(text);
        files.push_back(std::move(file));
    }
}

void CoverageMetrics::writeCumulativeCoverage(std::vector<std::unique_ptr<MetricFile>>& files) {
    for (const auto& type : runTally_.rankHistograms) {
        if (type.second.empty()) continue;
        std::unique_ptr<MetricFile> file = openTable(type.first, "cumulative_coverage_counts");
        std::string text;
        for (size_t i = 0; i < type.second[0].counts.size(); ++i) appendf(text, "\tgte_%d", bins.boundary(i));
        text += "\n";
        for (size_t j = 1; j <= type.second.size(); ++j) {
            appendf(text, "NSamples_%lu", static_cast<unsigned long>(j));
            for (int64_t v : suffixSums(type.second[j - 1])) appendf(text, "\t%ld", static_cast<long>(v));
            text += "\n";
        }
        file->write(text);
        files.push_back(std::move(file));
    }
    for (const auto& type : runTally_.keyStats) {
        if (type.second.empty()) continue;
        std::unique_ptr<MetricFile> file = openTable(type.first, "cumulative_coverage_proportions");
        std::string text;
        for (size_t i = 0; i < type.second.begin()->second.counts.size(); ++i)
            appendf(text, "\tgte_%d", bins.boundary(i));
        text += "\n";
        for (const auto& key : type.second) {
            text += keyName(key.first);
            const std::vector<int64_t> s = suffixSums(key.second);
            for (int64_t v : s) appendf(text, "\t%.2f", s[0] > 0 ? static_cast<double>(v) / s[0] : 0.0);
            text += "\n";
        }
        file->write(text);
        files.push_back(std::move(file));
    }
}

void CoverageMetrics::writeIntervalStatistics(std::vector<std::unique_ptr<MetricFile>>& files) {
    for (const auto& type : intervalRankHistograms_) {
        if (type.second.empty()) continue;
        std::unique_ptr<MetricFile> file = openTable(type.first, "interval_statistics");
        std::string text;
        for (size_t i = 0; i < type.second[0].counts.size(); ++i)
            appendf(text, "\tdepth>=%d", bins.boundary(i));
        text += "\n";
        for (size_t j = 1; j <= type.second.size(); ++j) {
            appendf(text, "At_least_%lu_samples", static_cast<unsigned long>(j));
            for (int64_t v : suffixSums(type.second[j - 1])) appendf(text, "\t%ld", static_cast<long>(v));
            text += "\n";
        }
        file->write(text);
        files.push_back(std::move(file));
    }
}

void CoverageMetrics::writeGeneSummary(std::vector<std::unique_ptr<MetricFile>>& files) {
    std::map<int32_t, std::pair<std::unique_ptr<MetricFile>, std::string>> out;
    for (const GeneCoverage& gene : geneCoverages_) {
        const CoverageTally& g = gene.tally;
        for (const auto& type : g.keyStats) {
            auto& slot = out[type.first];
            std::string& text = slot.second;
            if (!slot.first) {
                slot.first = openTable(type.first, "gene_summary");
                text = "Gene\ttotal_coverage\taverage_coverage";
                for (const auto& key : type.second) {
                    const std::string k = keyName(key.first);
                    text += "\t" + k + "_total_cvg\t" + k + "_mean_cvg\t" + k + "_granular_Q1\t" + k +
                            "_granular_median\t" + k + "_granular_Q3";
                    for (int32_t t : covThresholds) appendf(text, "\t%s_%%_above_%d", k.c_str(), t);
                }
                text += "\n";
            }
            appendf(text, "%s\t%ld\t%.2f", gene.name.c_str(), static_cast<long>(g.totalDepth),
                    g.totalDepth == 0 ? 0.0 : ratio(g.totalDepth, g.loci) + 1e-12);
            for (const auto& key : type.second) {
                const double mean =
                    key.second.total == 0 ? 1e-12 : ratio(key.second.total, key.second.loci) + 1e-12;
                text += keyCells(key.second, mean);
            }
            text += "\n";
        }
    }
    for (auto& f : out) {
        f.second.first->write(f.second.second);
        files.push_back(std::move(f.second.first));
    }
}

// ---------------------------------------------------------------------------
// CoverageMetrics::Result

CoverageMetrics::Result::~Result() {
    // A shard file that was never merged belongs to a run that failed.
    if (!path.empty()) {
        unlink(path.c_str());
        ExitCleanup::watchFile(path, false);
    }
}

// ---------------------------------------------------------------------------
// CoverageMetrics::Engine

struct CoverageMetrics::Engine::Segment {
    uint32_t rstart = 0, rend = 0, qstart = 0, cls = 0;
};

CoverageMetrics::Engine::Engine(const AlgoContext& ctx, CoverageMetrics& algo)
    : Algo::Engine(ctx, algo), cm_(algo) {}

CoverageMetrics::Engine::~Engine() {
    if (temp_) {
        fclose(temp_);
        temp_ = nullptr;
    }
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        ExitCleanup::watchFile(tempPath_, false);
    }
}

void CoverageMetrics::Engine::init() {
    Algo::Engine::init();
    loci_ = totalDepth_ = 0;
    const size_t types = cm_.typeKeys.size();
    stats_.assign(types, {});
    ranks_.assign(types, {});
    keyCounts_.assign(types, {});
    for (size_t t = 0; t < types; ++t) {
        stats_[t].assign(cm_.typeKeys[t].size(), DepthStats());
        keyCounts_[t].assign(cm_.typeKeys[t].size(), BaseCounts());
    }
    if (cm_.omitBaseOutput) return;
    tempPath_ = tempfile(cm_.outputPath, 0);
    ExitCleanup::watchFile(tempPath_, true);
    temp_ = fopen(tempPath_.c_str(), "w");
    if (!temp_) throw RuntimeError(cm_.name + ": Cannot open file " + tempPath_ + ", " + strerror(errno));
    // rows_ is the buffer: it reaches the file in blocks of its own size.
    setvbuf(temp_, nullptr, _IONBF, 0);
    if (rows_.empty()) rows_.resize(1 << 18);
    rowsUsed_ = 0;
}

void CoverageMetrics::Engine::flushRows() {
    // A failed write sets the stream's error, which closeTemp reports.
    if (rowsUsed_ > 0 && temp_) fwrite(rows_.data(), 1, rowsUsed_, temp_);
    rowsUsed_ = 0;
}

void CoverageMetrics::Engine::setPosition(Locus p) {
    positionLength_ = static_cast<size_t>(formatInt(position_, static_cast<int>(p + 1)) - position_);
}

void CoverageMetrics::Engine::nextPosition() {
    size_t i = positionLength_;
    while (i > 0 && position_[i - 1] == '9') position_[--i] = '0';
    if (i > 0) {
        ++position_[i - 1];
        return;
    }
    // 9...9 + 1: one more digit; position_ has room for any int.
    memmove(position_ + 1, position_, positionLength_);
    position_[0] = '1';
    ++positionLength_;
}

void CoverageMetrics::Engine::writeRow(const char* contig, size_t contigLength, int64_t depth) {
    char* o = rows_.data() + rowsUsed_;
    memcpy(o, contig, contigLength);
    o += contigLength;
    *o++ = ':';
    memcpy(o, position_, positionLength_);
    o += positionLength_;
    *o++ = '\t';
    o = formatInt(o, depth);
    const size_t types = keyCounts_.size();
    for (size_t t = 0; t < types; ++t) {
        *o++ = '\t';
        const int64_t keys = static_cast<int64_t>(keyCounts_[t].size());
        if (keys > 0 && depth % keys == 0) {
            // A whole quotient prints as its digits and ".00".
            o = formatInt(o, depth / keys);
            memcpy(o, ".00", 3);
            o += 3;
        } else {
            o = formatFixed(o, keys == 0 ? 0.0 : static_cast<double>(depth) / keys, 2);
        }
    }
    for (size_t t = 0; t < types; ++t)
        for (const BaseCounts& k : keyCounts_[t]) {
            *o++ = '\t';
            o = formatInt(o, k.c[0]);
            if (!cm_.printBaseCounts) continue;
            static const char kLabels[5][4] = {"\tA:", " C:", " G:", " T:", " N:"};
            for (int b = 0; b < 5; ++b) {
                memcpy(o, kLabels[b], 3);
                o = formatInt(o + 3, k.c[b + 1]);
            }
            *o++ = ' ';
            if (cm_.includeDel) {
                memcpy(o, "D:", 2);
                o = formatInt(o + 2, k.c[6]);
            }
        }
    *o++ = '\n';
    rowsUsed_ = static_cast<size_t>(o - rows_.data());
}

void CoverageMetrics::Engine::closeTemp() {
    if (!temp_) return;
    const bool bad = ferror(temp_) != 0;
    const int err = errno;
    const int rc = fclose(temp_);
    temp_ = nullptr;
    if (bad || rc != 0)
        throw RuntimeError(
            err_msg("Failed to close file %s: %s\n", tempPath_.c_str(), strerror(bad ? err : errno)));
}

Algo::Result* CoverageMetrics::Engine::result() {
    flushRows();
    closeTemp();
    std::unique_ptr<Result> r(new Result);
    r->path = std::move(tempPath_);
    tempPath_.clear();
    r->tally.loci = loci_;
    r->tally.totalDepth = totalDepth_;
    if (loci_ > 0) {
        size_t t = 0;
        for (int32_t type : cm_.partitionTypes) {
            auto& m = r->tally.keyStats[type];
            for (size_t k = 0; k < stats_[t].size(); ++k) m[cm_.typeKeys[t][k]] = std::move(stats_[t][k]);
            if (!cm_.omitLocusStat) r->tally.rankHistograms[type] = std::move(ranks_[t]);
            ++t;
        }
    }
    loci_ = totalDepth_ = 0;
    stats_.clear();
    ranks_.clear();
    return r.release();
}

bool CoverageMetrics::Engine::mapqPasses(const Read& r) const {
    return cm_.minMapQual <= r.mapq && r.mapq <= cm_.maxMapQual;
}

bool CoverageMetrics::Engine::baseqPasses(uint8_t q) const {
    return cm_.minBaseQual <= q && q <= cm_.maxBaseQual;
}

// The part of [start, end) the read counts in: its own span, less what a
// short insert makes run past its mate.
void CoverageMetrics::Engine::window(const Read& r, Locus start, Locus end, Locus& ws, Locus& we) const {
    ws = std::max(start, r.pos);
    we = std::min(end, r.end);
    if (r.isize != 0 && r.isize <= 100 && (r.flag & 0xd) == 0x1 &&
        ((r.flag & 0x10) != 0) != ((r.flag & 0x20) != 0)) {
        if ((r.flag & 0x10) && static_cast<int64_t>(r.end) > static_cast<int64_t>(r.mpos) + 1)
            ws = std::max<Locus>(ws, static_cast<Locus>(std::max(r.mpos, 0)));
        else if (!(r.flag & 0x10) && static_cast<int64_t>(r.pos) <= static_cast<int64_t>(r.mpos) + r.isize)
            we = std::min<Locus>(we, r.pos + static_cast<Locus>(std::abs(static_cast<int64_t>(r.isize))));
    }
}

void CoverageMetrics::Engine::countSegment(const Read& r, const Segment& s, Locus start, Locus from,
                                           Locus to) {
    if (!mapqPasses(r) || from >= to) return;
    // The header merge refuses reads without a read group, so every read has
    // a counts array.
    if (!r.rg) contractFailed("read without a read group", __FILE__, __LINE__, __func__);
    std::vector<BaseCounts>& counts = counts_[static_cast<size_t>(r.rg->index)];
    if (s.cls == CigarIterator::kDeletion) {
        if (cm_.ignoreDelSites) return;
        const bool includeDel = cm_.includeDel;
        for (Locus p = from; p < to; ++p) {
            BaseCounts& b = counts[p - start];
            ++b.c[6];
            // The depth is summed from the letters and D once per locus;
            // a deletion outside the depth takes itself back out.
            if (!includeDel) --b.c[0];
        }
        return;
    }
    // The bounds are copied to locals: the counter stores could otherwise
    // alias them and force a reload per base.
    const int32_t minQ = cm_.minBaseQual, maxQ = cm_.maxBaseQual;
    const char* bases = r.getBases() + s.qstart + (from - s.rstart);
    const uint8_t* quals = r.getQuals() + s.qstart + (from - s.rstart);
    BaseCounts* out = counts.data() + (from - start);
    const size_t n = to - from;
    for (size_t j = 0; j < n; ++j) {
        const int32_t q = quals[j];
        if (q < minQ || q > maxQ) continue;
        int32_t* c = out[j].c;
        ++c[1 + kBaseCodes.code[static_cast<uint8_t>(bases[j])]];
    }
}

void CoverageMetrics::Engine::countAgreeingOverlap(const Read& a, const Read& b, const Segment& sa,
                                                   const Segment& sb, Locus start, Locus from, Locus to) {
    const bool useA = mapqPasses(a), useB = mapqPasses(b);
    if (!useA && !useB) return;
    const char* ba = a.getBases();
    const char* bb = b.getBases();
    const uint8_t* qa = a.getQuals();
    const uint8_t* qb = b.getQuals();
    for (Locus p = from; p < to; ++p) {
        const uint32_t ia = sa.qstart + (p - sa.rstart), ib = sb.qstart + (p - sb.rstart);
        if (ba[ia] != bb[ib]) continue;
        const Read* who = nullptr;
        if (useA && baseqPasses(qa[ia]))
            who = &a;
        else if (useB && baseqPasses(qb[ib]))
            who = &b;
        if (!who) continue;
        BaseCounts& c = counts_[static_cast<size_t>(who->rg->index)][p - start];
        ++c.c[1 + kBaseCodes.code[static_cast<uint8_t>(ba[ia])]];
    }
}

template <class Reads>
void CoverageMetrics::Engine::countReads(const Reads& reads, Locus start, Locus end) {
    for (const Read* r : reads) {
        if (!mapqPasses(*r)) continue;
        Locus ws, we;
        window(*r, start, end, ws, we);
        if (ws >= we) continue;
        CigarIterator it;
        it.init(*r, ws, we, CigarIterator::kMatch | CigarIterator::kDeletion);
        while (it.next(*r)) {
            if (it.rstart >= it.rend) continue;
            const Segment s{it.rstart, it.rend, it.qstart, it.cls};
            countSegment(*r, s, start, s.rstart, s.rend);
        }
    }
}

void CoverageMetrics::Engine::countMatePairs(const std::list<Read*>& pairs, Locus start, Locus end) {
    struct Walk {
        const Read* read = nullptr;
        CigarIterator it;
        Segment seg;
        bool live = false;
        void advance() {
            live = false;
            while (it.next(*read)) {
                if (it.rstart >= it.rend) continue;
                seg = Segment{it.rstart, it.rend, it.qstart, it.cls};
                live = true;
                return;
            }
        }
    };
    for (auto p = pairs.begin(); p != pairs.end();) {
        const Read* first = *p++;
        if (p == pairs.end()) break;
        const Read* second = *p++;
        Walk w[2];
        const Read* rs[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            w[i].read = rs[i];
            Locus ws, we;
            window(*rs[i], start, end, ws, we);
            if (ws >= we) continue;
            w[i].it.init(*rs[i], ws, we, CigarIterator::kMatch | CigarIterator::kDeletion);
            w[i].advance();
        }
        Walk& A = w[0];
        Walk& B = w[1];
        auto whole = [&](Walk& x) {
            countSegment(*x.read, x.seg, start, x.seg.rstart, x.seg.rend);
            x.advance();
        };
        while (A.live || B.live) {
            if (!B.live) {
                whole(A);
                continue;
            }
            if (!A.live) {
                whole(B);
                continue;
            }
            if (A.seg.cls == CigarIterator::kDeletion) {
                whole(A);
                continue;
            }
            if (B.seg.cls == CigarIterator::kDeletion) {
                whole(B);
                continue;
            }
            if (A.seg.rend <= B.seg.rstart) {
                whole(A);
                continue;
            }
            if (B.seg.rend <= A.seg.rstart) {
                whole(B);
                continue;
            }
            const Locus from = std::max(A.seg.rstart, B.seg.rstart), to = std::min(A.seg.rend, B.seg.rend);
            countSegment(*A.read, A.seg, start, A.seg.rstart, from);
            countSegment(*B.read, B.seg, start, B.seg.rstart, from);
            if (to > from) {
                if (cm_.countType == 1 || first->pos == second->pos)
                    countSegment(*A.read, A.seg, start, from, to);
                else
                    countAgreeingOverlap(*A.read, *B.read, A.seg, B.seg, start, from, to);
            }
            for (Walk* x : {&A, &B}) {
                const uint32_t shift = to - x->seg.rstart;
                x->seg.rstart = to;
                x->seg.qstart += shift;
                if (x->seg.rend == to) x->advance();
            }
        }
    }
}

void CoverageMetrics::Engine::exec(Locus a, Locus b) {
    static Timer* fetchRefTimer = Timer::get("fetch_ref");
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* overlapTimer = Timer::get("find_overlaps");
    static Timer* docTimer = Timer::get("doc");
    start = b;
    if (b <= a) return;
    const char* contig = ctx->shard.contig;
    const size_t groups = cm_.readGroupPartitions.size();
    counts_.resize(groups);
    for (auto& c : counts_) c.assign(b - a, BaseCounts());

    const Locus fetchStart = a > 200 ? a - 200 : 0;
    int got;
    {
        ScopedTimer t(fetchRefTimer);
        ref_.assign(static_cast<size_t>(b + 200 - fetchStart), '\0');
        got = ctx->reference->fetch(contig, fetchStart, b + 200, &ref_[0]);
    }
    // A read error would pass for a range without reference.
    if (got < 0) throw RuntimeError(std::string("cannot fetch ref in contig ") + contig);
    if (got < 1) return;
    const Locus endp = std::min<Locus>(b, fetchStart + static_cast<Locus>(got));
    if (endp <= a) return;

    const uint32_t mask = static_cast<uint32_t>(cm_.readFlagMask);
    if (cm_.countType == 0) {
        readBuffer_.clear();
        {
            ScopedTimer t(fetchTimer);
            ctx->reads->getReads(a, endp, mask, readBuffer_);
        }
        ScopedTimer t(docTimer);
        countReads(readBuffer_, a, endp);
    } else {
        // Mate pairs are spliced out of a list.
        std::list<Read*> reads, pairs;
        {
            ScopedTimer t(fetchTimer);
            ctx->reads->getReads(a, endp, mask, reads);
        }
        {
            ScopedTimer t(overlapTimer);
            extractOverlappingMatePairs(reads, pairs);
        }
        ScopedTimer t(docTimer);
        countReads(reads, a, endp);
        countMatePairs(pairs, a, endp);
    }

    const size_t types = cm_.typeKeys.size();
    const DepthBins& bins = cm_.bins;
    const size_t contigLength = strlen(contig);
    size_t rowLimit = 0;
    if (temp_) {
        // The longest row this range can write: every number at its widest.
        size_t longest = contigLength + 2 * kMaxIntChars + 3 + types * (1 + kMaxFixedChars);
        const size_t perKey =
            1 + kMaxIntChars + (cm_.printBaseCounts ? 5 * (3 + kMaxIntChars) + 3 + kMaxIntChars : 0);
        for (size_t t = 0; t < types; ++t) longest += keyCounts_[t].size() * perKey;
        if (rows_.size() < 4 * longest) {
            flushRows();
            rows_.resize(4 * longest);
        }
        rowLimit = rows_.size() - longest;
    }
    // Every key gets its bins before the first locus, so the loop below only
    // counts.
    for (size_t t = 0; t < types; ++t) {
        for (DepthStats& st : stats_[t]) st.prepare(&bins);
        if (cm_.omitLocusStat) continue;
        std::vector<DepthHistogram>& rk = ranks_[t];
        if (rk.empty()) {
            rk.resize(stats_[t].size());
            for (DepthHistogram& h : rk) h.prepare(&bins);
        }
    }
    const bool oneGroup = groups == 1;
    setPosition(a);
    for (Locus p = a; p < endp; ++p) {
        const size_t i = p - a;
        if (p > a) nextPosition();
        if (!cm_.includeRefN && !isAcgt(ref_[p - fetchStart])) continue;
        // The depth counters hold only their corrections until here (see
        // counts_); sums are linear, so each key's depth is completed after
        // its read groups are added up.
        int64_t depth = 0;
        for (size_t g = 0; g < groups; ++g) {
            const int32_t* c = counts_[g][i].c;
            depth += c[0] + c[1] + c[2] + c[3] + c[4] + c[5] + c[6];
        }
        ++loci_;
        totalDepth_ += depth;
        for (size_t t = 0; t < types; ++t) {
            std::vector<BaseCounts>& kc = keyCounts_[t];
            if (oneGroup && kc.size() == 1) {
                kc[0] = counts_[0][i];
            } else {
                std::fill(kc.begin(), kc.end(), BaseCounts());
                const std::vector<int32_t>& of = cm_.keyOfReadGroup[t];
                for (size_t g = 0; g < groups; ++g) {
                    BaseCounts& dst = kc[static_cast<size_t>(of[g])];
                    const BaseCounts& src = counts_[g][i];
                    for (int k = 0; k < 7; ++k) dst.c[k] += src.c[k];
                }
            }
            for (BaseCounts& k : kc) k.c[0] += k.c[1] + k.c[2] + k.c[3] + k.c[4] + k.c[5] + k.c[6];
        }
        if (temp_) {
            if (rowsUsed_ > rowLimit) flushRows();
            writeRow(contig, contigLength, depth);
        }
        for (size_t t = 0; t < types; ++t) {
            std::vector<DepthStats>& st = stats_[t];
            const std::vector<BaseCounts>& kc = keyCounts_[t];
            const size_t keys = st.size();
            for (size_t k = 0; k < keys; ++k) {
                const int32_t d = kc[k].c[0];
                ++st[k].counts[static_cast<size_t>(bins.bin(d))];
                ++st[k].loci;
                st[k].total += d;
            }
            if (cm_.omitLocusStat) continue;
            std::vector<DepthHistogram>& rk = ranks_[t];
            if (keys == 1) {
                ++rk[0].counts[static_cast<size_t>(bins.bin(kc[0].c[0]))];
                ++rk[0].loci;
                continue;
            }
            sorted_.clear();
            for (size_t k = 0; k < keys; ++k) sorted_.push_back(kc[k].c[0]);
            std::sort(sorted_.begin(), sorted_.end(), std::greater<int64_t>());
            for (size_t j = 0; j < keys; ++j) {
                ++rk[j].counts[static_cast<size_t>(bins.bin(sorted_[j]))];
                ++rk[j].loci;
            }
        }
    }
}

} // namespace quiravel
