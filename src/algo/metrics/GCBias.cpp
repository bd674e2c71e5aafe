#include "algo/metrics/GCBias.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// Base letters compared without case: a plain ASCII rule, cheaper per base
// than the locale's toupper and the same on sequence letters.
inline char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s --summary gc_summary.txt gc_metrics.txt\n\n";

TemplateAlgoBuilder<GCBias> gcBiasBuilder("GCBias", "");

const char* labelOf(const std::string& level) {
    if (level == "ALL_READS") return "All Reads";
    if (level == "LIBRARY") return "Library";
    if (level == "SAMPLE") return "Sample";
    return "Read Group";
}

// The SAMPLE, LIBRARY and READ_GROUP cells of an entry.
void groupCells(const AccumulationEntry& e, const char*& sample, const char*& library, const char*& group) {
    sample = e.level == "SAMPLE" ? e.value.c_str() : "";
    library = e.level == "LIBRARY" ? e.value.c_str() : "";
    group = e.level == "READ_GROUP" ? e.value.c_str() : "";
}

double ratio(double a, double b) {
    return b != 0 ? a / b : 0.0;
}

} // namespace

// ---------------------------------------------------------------------------
// Entries

std::string AccumulationEntry::valueOf(const std::string& level, const ReadGroup* rg) {
    const char* v = nullptr;
    if (level == "SAMPLE")
        v = rg->sample;
    else if (level == "LIBRARY")
        v = rg->library;
    else
        v = rg->platformUnit ? rg->platformUnit : (rg->id.empty() ? nullptr : rg->id.c_str());
    return v && *v ? std::string(v) : std::string("unknown");
}

bool AccumulationEntry::matches(const Read& read) const {
    if (level == "ALL_READS") return true;
    // The merged header refuses records without a read group.
    if (!read.rg) contractFailed("read.rg != nullptr", __FILE__, __LINE__, __func__);
    return valueOf(level, read.rg) == value;
}

// ---------------------------------------------------------------------------
// Counts and metric

bool GCBiasCounts::finalize() {
    double sw = 0, sr = 0;
    for (int g = 0; g <= 100; ++g) {
        sw += static_cast<double>(windowsByGc[g]);
        sr += static_cast<double>(readsByGc[g]);
    }
    if (sr == 0) return false;
    // Reads without any counted window give 0 rather than a division by 0.
    const double m = ratio(sr, sw);
    bins.assign(101, GCBiasBin());
    atDropout = gcDropout = 0;
    for (int g = 0; g <= 100; ++g) {
        GCBiasBin& b = bins[static_cast<size_t>(g)];
        const double w = static_cast<double>(windowsByGc[g]), r = static_cast<double>(readsByGc[g]);
        b.gc = g;
        b.windows = windowsByGc[g];
        b.readStarts = readsByGc[g];
        if (errorsByGc[g] >= 1) {
            const double rate = static_cast<double>(errorsByGc[g]) / static_cast<double>(basesByGc[g]);
            b.meanBaseQuality = static_cast<int32_t>(std::round(-10.0 * std::log10(std::max(rate, 1e-20))));
        }
        if (w > 0 && m > 0) {
            b.normalizedCoverage = r / w / m;
            b.errorBarWidth = std::sqrt(r) / w / m;
        }
        const double x = (ratio(w, sw) - r / sr) * 100;
        if (x > 0 && g <= 50) atDropout += x;
        if (x > 0 && g >= 50) gcDropout += x;
    }
    static const int kRanges[5][2] = {{0, 19}, {20, 39}, {40, 59}, {60, 79}, {80, 100}};
    for (int k = 0; k < 5; ++k) {
        double reads = 0, windows = 0;
        for (int g = kRanges[k][0]; g <= kRanges[k][1]; ++g) {
            if (windowsByGc[g] != 0) reads += static_cast<double>(readsByGc[g]);
            windows += static_cast<double>(windowsByGc[g]);
        }
        gcNc[static_cast<size_t>(k)] = ratio(reads, windows * m);
    }
    return true;
}

GCBiasMetric::GCBiasMetric(const GCBiasConfig* c)
    : config(c), counts(c->entries->size()), hasData(c->entries->size(), 0) {}

void GCBiasMetric::handleRead(const Read&, const char*, int64_t) {
    throw RuntimeError("Not support handleRead in GCBiasMetric");
}

void GCBiasMetric::merge(const ReadMetrics& other) {
    const auto& o = dynamic_cast<const GCBiasMetric&>(other);
    for (size_t e = 0; e < counts.size() && e < o.counts.size(); ++e) {
        GCBiasCounts& a = counts[e];
        const GCBiasCounts& b = o.counts[e];
        for (int g = 0; g <= 100; ++g) {
            a.windowsByGc[g] += b.windowsByGc[g];
            a.readsByGc[g] += b.readsByGc[g];
            a.basesByGc[g] += b.basesByGc[g];
            a.errorsByGc[g] += b.errorsByGc[g];
        }
        a.totalClusters += b.totalClusters;
        a.alignedReads += b.alignedReads;
    }
}

void GCBiasMetric::reset() {
    counts.assign(counts.size(), GCBiasCounts());
    hasData.assign(hasData.size(), 0);
}

void GCBiasMetric::finalize() {
    for (size_t e = 0; e < counts.size(); ++e)
        if (counts[e].bins.empty() && counts[e].finalize()) hasData[e] = 1;
}

void GCBiasMetric::getTitles(std::vector<std::string>& titles) const {
    titles.assign(1, "ACCUMULATION_LEVEL\tREADS_USED\tGC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\t"
                     "NORMALIZED_COVERAGE\tERROR_BAR_WIDTH\tSAMPLE\tLIBRARY\tREAD_GROUP");
}

void GCBiasMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    tables.assign(1, {});
    char buf[2048];
    for (size_t e = 0; e < counts.size(); ++e) {
        if (!hasData[e]) continue;
        const AccumulationEntry& entry = (*config->entries)[e];
        const char *sample, *library, *group;
        groupCells(entry, sample, library, group);
        for (const GCBiasBin& b : counts[e].bins) {
            snprintf(buf, sizeof buf, "%s\t%s\t%d\t%ld\t%ld\t%d\t%lf\t%lf\t%s\t%s\t%s", labelOf(entry.level),
                     entry.uniqueOnly ? "UNIQUE" : "ALL", b.gc, static_cast<long>(b.windows),
                     static_cast<long>(b.readStarts), b.meanBaseQuality, b.normalizedCoverage,
                     b.errorBarWidth, sample, library, group);
            tables[0].push_back(buf);
        }
    }
}

void GCBiasMetric::getSummaryTitles(std::string& title) const {
    title =
        "ACCUMULATION_LEVEL\tREADS_USED\tWINDOW_SIZE\tTOTAL_CLUSTERS\tALIGNED_READS\tAT_DROPOUT\tGC_DROPOUT\t"
        "GC_NC_0_19\tGC_NC_20_39\tGC_NC_40_59\tGC_NC_60_79\tGC_NC_80_100\tSAMPLE\tLIBRARY\tREAD_GROUP";
}

void GCBiasMetric::getSummaryTextOutputs(std::vector<std::string>& rows) const {
    rows.clear();
    char buf[2048];
    for (size_t e = 0; e < counts.size(); ++e) {
        if (!hasData[e]) continue;
        const AccumulationEntry& entry = (*config->entries)[e];
        const GCBiasCounts& c = counts[e];
        const char *sample, *library, *group;
        groupCells(entry, sample, library, group);
        snprintf(buf, sizeof buf, "%s\t%s\t%d\t%ld\t%ld\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%s\t%s\t%s",
                 labelOf(entry.level), entry.uniqueOnly ? "UNIQUE" : "ALL", config->windowSize,
                 static_cast<long>(c.totalClusters), static_cast<long>(c.alignedReads), c.atDropout,
                 c.gcDropout, c.gcNc[0], c.gcNc[1], c.gcNc[2], c.gcNc[3], c.gcNc[4], sample, library, group);
        rows.push_back(buf);
    }
}

int countMismatchesWithInsDel(const Read& read, const char* ref, int64_t refStart, int64_t refLen, bool) {
    if (read.len <= 0) return 0;
    const int64_t stop = std::min<int64_t>(read.end, refStart + refLen);
    if (stop <= static_cast<int64_t>(read.pos)) return 0;
    const char* bases = read.getBases();
    int errors = 0;
    CigarIterator it;
    it.init(read, read.pos, static_cast<Locus>(stop),
            CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion);
    while (it.next(read)) {
        if (it.cls == CigarIterator::kInsertion) {
            errors += static_cast<int>(it.qend - it.qstart);
        } else if (it.cls == CigarIterator::kDeletion) {
            errors += static_cast<int>(it.rend - it.rstart);
        } else {
            uint32_t k = it.qstart;
            for (uint32_t p = it.rstart; p < it.rend && k < static_cast<uint32_t>(read.len); ++p, ++k) {
                const char b = bases[k];
                const char r = ref[static_cast<int64_t>(p) - refStart];
                if (b != r && asciiUpper(b) != asciiUpper(r)) ++errors;
            }
        }
    }
    return errors;
}

// ---------------------------------------------------------------------------
// GCBias

const AlgoOptionTable& GCBias::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"summary", 1, 0, "GCBias summary metrics file"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&GCBias::summaryPath>},
            {{"accum_level", 1, 0,
              "accumulation levels, possible values\n{ALL_READS, SAMPLE, LIBRARY, READ_GROUP}"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 std::set<std::string>& levels = static_cast<GCBias&>(a).config.accumLevels;
                 const std::string text = v.text;
                 levels.clear();
                 size_t from = 0;
                 for (;;) {
                     const size_t comma = text.find(',', from);
                     levels.insert(
                         text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
                     if (comma == std::string::npos) break;
                     from = comma + 1;
                 }
             }},
            {{"also_ignore_duplicates", 0, 0, "output metrics when only unique reads are used"},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { static_cast<GCBias&>(a).config.alsoIgnoreDuplicates = true; }},
        },
        kMetricNumbersInvalidLetter);
    return table;
}

GCBias::GCBias(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argc > 0 ? argv[0] : "GCBias") {
    std::string header;
    if (!parseOptions(argc, argv, optionTable(), kUsage, header)) return;
    checkArguments(argc, argv);
    if (summaryPath.empty()) throw InvalidArgument(name + ": missing option --summary");
    openOutput(header);
    summaryFile.reset(new MetricFile(summaryPath));
    summaryFile->write(header + "\n");

    auto add = [&](const std::string& level, const std::string& value) {
        entries.push_back({level, false, value});
        if (config.alsoIgnoreDuplicates) entries.push_back({level, true, value});
    };
    add("ALL_READS", "All Reads");
    const ReadFileHeader& inputs = *ctx.reads->getHeader();
    for (const char* level : {"SAMPLE", "LIBRARY", "READ_GROUP"}) {
        if (!config.accumLevels.count(level)) continue;
        std::set<std::string> seen;
        for (const ReadGroup& rg : inputs.readGroups) {
            const std::string v = AccumulationEntry::valueOf(level, &rg);
            if (seen.insert(v).second) add(level, v);
        }
    }
    config.entries = &entries;
    addFactory(std::unique_ptr<ReadMetricsFactory>(new GCBiasMetricMetricBuilder(config)));
}

void GCBias::finish() {
    if (!output || metrics.empty()) return;
    auto& metric = dynamic_cast<GCBiasMetric&>(*metrics[0]);
    metric.finalize();
    std::string title, text;
    metric.getSummaryTitles(title);
    std::vector<std::string> rows;
    metric.getSummaryTextOutputs(rows);
    MetricFile::appendTable(text, title, rows);
    summaryFile->write(text);
    summaryFile->closeUnpublished(name);
    companions.push_back(summaryFile.get());
    ReadMetricsAlgo::finish();
}

Algo::Engine* GCBias::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// ---------------------------------------------------------------------------
// GCBias::Engine

GCBias::Engine::Engine(const AlgoContext& ctx, GCBias& algo)
    : ReadMetricsAlgo::Engine(ctx, algo), gc_(algo) {}

void GCBias::Engine::init() {
    ReadMetricsAlgo::Engine::init();
    gcTable_.clear();
    gcTableStart_ = 0;
    nextPos_ = -1;
    nCount_ = gcCount_ = 0;
    firstBase_ = 0;
    firstCall_ = true;
}

int GCBias::Engine::windowGc(int64_t i, const char* ref, int64_t refLen) {
    const int64_t w = 100;
    const int64_t at = i - gcTableStart_;
    auto add = [&](char b, int32_t d) {
        if (b == 'C' || b == 'G')
            gcCount_ += d;
        else if (b == 'N')
            nCount_ += d;
    };
    if (nextPos_ != i) {
        nCount_ = gcCount_ = 0;
        for (int64_t k = 0; k < w && at + k < refLen; ++k) add(ref[at + k], 1);
    } else {
        add(ref[at + w - 1], 1);
        add(firstBase_, -1);
    }
    firstBase_ = ref[at];
    nextPos_ = i + 1;
    if (nCount_ > 4) return -1;
    return std::min<int32_t>(100, gcCount_ * 100 / static_cast<int32_t>(w));
}

void GCBias::Engine::processReads(const std::vector<Read*>& reads, Locus s, Locus e, Locus r) {
    static Timer* handleTimer = Timer::get("gc_handle");
    const int64_t w = 100;
    const int64_t d = std::max<int64_t>(r, e);
    const int64_t o = s >= w ? static_cast<int64_t>(s) - w : 0;
    ref_.assign(static_cast<size_t>(d + w - o), '\0');
    int64_t len = static_cast<int64_t>(ref_.size());
    if (fetchReference_ && ctx->reference && ctx->shard.contig) {
        const int got = ctx->reference->fetch(ctx->shard.contig, static_cast<Locus>(o),
                                              static_cast<Locus>(d + w), &ref_[0]);
        if (got < 0) throw RuntimeError(std::string("cannot fetch ref in contig ") + ctx->shard.contig);
        len = std::min<int64_t>(len, got);
    }
    const char* ref = ref_.data();

    // The GC table, carried on from the previous call of the shard. Positions
    // without a computed window hold -1, so reads there count in no bin.
    const int64_t prevEnd = gcTableStart_ + static_cast<int64_t>(gcTable_.size());
    int64_t resume;
    if (firstCall_ || o > prevEnd) {
        firstCall_ = false;
        gcTable_.assign(static_cast<size_t>(d - o), -1);
        resume = o;
        nextPos_ = -1;
    } else {
        scratch_.assign(static_cast<size_t>(std::max(prevEnd, d) - o), -1);
        for (int64_t i = o; i < prevEnd; ++i)
            scratch_[static_cast<size_t>(i - o)] = gcTable_[static_cast<size_t>(i - gcTableStart_)];
        gcTable_.swap(scratch_);
        resume = prevEnd;
    }
    gcTableStart_ = o;
    GCBiasMetric& metric = static_cast<GCBiasMetric&>(*metrics[0]);
    const std::vector<AccumulationEntry>& entries = gc_.entries;
    for (int64_t i = resume; i < d && i + w < o + len; ++i) {
        const int g = windowGc(i, ref, len);
        gcTable_[static_cast<size_t>(i - o)] = g;
        if (g >= 0 && i >= static_cast<int64_t>(ctx->shard.start) &&
            i < static_cast<int64_t>(ctx->shard.end) && i != 0)
            for (GCBiasCounts& c : metric.counts) ++c.windowsByGc[g];
    }

    ScopedTimer timer(handleTimer);
    const int64_t tableEnd = gcTableStart_ + static_cast<int64_t>(gcTable_.size());
    for (const Read* read : reads) {
        int errors = -1; // computed once per read
        for (size_t k = 0; k < entries.size(); ++k) {
            const AccumulationEntry& entry = entries[k];
            if (!entry.matches(*read)) continue;
            if (entry.uniqueOnly && (read->flag & 0x400)) continue;
            if (read->len <= 0) continue;
            GCBiasCounts& c = metric.counts[k];
            if ((read->flag & 0x41) != 0x1) ++c.totalClusters;
            if (read->flag & 0x4) continue;
            const int64_t pos = (read->flag & 0x10) ? static_cast<int64_t>(read->end) - w
                                                    : static_cast<int64_t>(read->pos) + 1;
            ++c.alignedReads;
            if (pos < 1 || pos < gcTableStart_ || pos >= tableEnd) continue;
            const int g = gcTable_[static_cast<size_t>(pos - gcTableStart_)];
            if (g < 0) continue;
            if (errors < 0) errors = countMismatchesWithInsDel(*read, ref, gcTableStart_, len, false);
            ++c.readsByGc[g];
            c.basesByGc[g] += read->len;
            c.errorsByGc[g] += errors;
        }
    }
}

} // namespace quiravel
