#include "algo/metrics/AlignmentStat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

constexpr int kKmer = 16;

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] aln_metrics.txt\n\n";

TemplateAlgoBuilder<AlignmentStat> alignmentStatBuilder("AlignmentStat", "");

char complement(char c) {
    switch (c) {
        case 'A': return 'T';
        case 'C': return 'G';
        case 'G': return 'C';
        case 'T': return 'A';
        default: return 'N';
    }
}

bool isNoCall(char b) {
    return b == 'N' || b == 'n' || b == '.';
}

bool sameBase(char b, char r) {
    if (b == r) return true;
    if (b > 'Z') b = static_cast<char>(b - 32);
    if (r > 'Z') r = static_cast<char>(r - 32);
    return b == r;
}

// The record's aux tag, or null for a read without a record.
const uint8_t* findTag(const Read& read, const char tag[2]) {
    const auto* br = dynamic_cast<const BAMRead*>(&read);
    return br ? bam_tag_find(&br->bam, tag) : nullptr;
}

int32_t cycleOf(const Read& read, int k) {
    return (read.flag & 0x10) ? read.len - k : k + 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Configuration and builders

std::vector<std::string> AlignmentSummaryConfig::adapterKmersOf(const std::vector<std::string>& adapters) {
    std::set<std::string> kmers;
    for (const std::string& a : adapters) {
        if (a.size() < static_cast<size_t>(kKmer)) continue;
        for (size_t p = 0; p + kKmer <= a.size(); ++p) {
            std::string w = a.substr(p, kKmer);
            int ns = 0;
            for (char c : w) ns += c == 'N';
            if (ns >= 2) continue;
            std::string rc(w.rbegin(), w.rend());
            for (char& c : rc) c = complement(c);
            kmers.insert(std::move(w));
            kmers.insert(std::move(rc));
        }
    }
    return std::vector<std::string>(kmers.begin(), kmers.end());
}

AlignmentSummaryMetricBuilder::AlignmentSummaryMetricBuilder(const std::vector<std::string>& adapters) {
    config_.adapterKmers = AlignmentSummaryConfig::adapterKmersOf(adapters);
}

std::unique_ptr<ReadMetrics> MultiCategroyAlignmentSummaryMetricBuilder::create() const {
    return std::unique_ptr<ReadMetrics>(
        new MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>(builder_));
}

// ---------------------------------------------------------------------------
// AlignmentSummaryMetric

bool AlignmentSummaryMetric::isAdapter(const char* bases) const {
    for (const std::string& k : config_->adapterKmers) {
        int diff = 0;
        for (int i = 0; i < kKmer && diff < 2; ++i) diff += bases[i] != k[static_cast<size_t>(i)];
        if (diff <= 1) return true;
    }
    return false;
}

void AlignmentSummaryMetric::scanNoCalls(const Read& read) {
    if (read.len <= 0) return;
    const char* b = read.getBases();
    for (int k = 0; k < read.len; ++k)
        if (isNoCall(b[k])) addBadCycle(cycleOf(read, k));
}

void AlignmentSummaryMetric::judgeChimera(const Read& read) {
    const bool hasSA = findTag(read, "SA") != nullptr;
    if ((read.flag & 0x1) && !(read.flag & 0x8)) {
        ++readsAlignedInPairs;
        const uint8_t* mq = findTag(read, "MQ");
        if (mq && !(read.mapq > 19 && bam_tag_int(mq) > 19)) return;
        ++chimeraCandidates;
        const char* c = read.getContigName();
        const char* mc = read.getMateContigName();
        const bool reverse = (read.flag & 0x10) != 0;
        bool fr;
        if (reverse)
            fr = static_cast<int64_t>(read.end) > static_cast<int64_t>(read.mpos);
        else
            fr = static_cast<uint32_t>(read.pos) + static_cast<uint32_t>(read.isize) >
                 static_cast<uint32_t>(read.pos);
        const bool chimeric = std::llabs(static_cast<long long>(read.isize)) > config_->maxInsertSize ||
                              strcmp(c ? c : "", mc ? mc : "") != 0 || reverse == ((read.flag & 0x20) != 0) ||
                              hasSA || !fr;
        if (chimeric) ++chimeras;
    } else if (read.mapq > 19) {
        ++chimeraCandidates;
        if (hasSA) ++chimeras;
    }
}

void AlignmentSummaryMetric::handleRead(const Read& read, const char* ref, int64_t refStart) {
    if (read.flag & (0x100 | 0x800)) return;
    ++totalReads;
    totalBases += read.len;
    if (read.flag & 0x200) {
        scanNoCalls(read);
        return;
    }
    ++pfReads;
    if (const uint8_t* xn = findTag(read, "XN"))
        if (bam_tag_int(xn) == 1) ++pfNoiseReads;
    if (read.flag & 0x4) {
        if (read.len > 15 && isAdapter(read.getBases())) ++adapterReads;
        scanNoCalls(read);
        return;
    }
    ++pfReadsAligned;
    const bool reverse = (read.flag & 0x10) != 0;
    if (!reverse) ++forwardReads;
    judgeChimera(read);

    const bool hq = read.mapq > 19;
    if (hq) ++pfHqAlignedReads;
    int64_t readHqMismatches = 0;
    if (read.len > 0 && read.tid >= 0) {
        const char* bases = read.getBases();
        const uint8_t* quals = read.getQuals();
        // Absent qualities (0xFF) are no Q20 bases.
        const bool haveQuals = quals && quals[0] != 0xFF;
        CigarIterator it;
        it.init(read, read.pos, read.end, CigarIterator::kMatch);
        while (it.next(read)) {
            if (it.qstart >= static_cast<uint32_t>(read.len)) break;
            const uint32_t n = std::min(it.rend - it.rstart, static_cast<uint32_t>(read.len) - it.qstart);
            const char* bp = bases + it.qstart;
            const char* rp = ref + (static_cast<int64_t>(it.rstart) - refStart);
            pfAlignedBases += n;
            if (hq) {
                pfHqAlignedBases += n;
                if (haveQuals) {
                    const uint8_t* qp = quals + it.qstart;
                    uint32_t q20 = 0;
                    for (uint32_t i = 0; i < n; ++i) q20 += qp[i] > 19;
                    pfHqAlignedQ20Bases += q20;
                }
            }
            // Most aligned bases equal the reference letter for letter and
            // are called: they only count as unconverted, which is done in
            // bulk; the rest take the full rules one by one.
            int64_t converted = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const char b = bp[i];
                const char r = rp[i];
                if (b == r && !isNoCall(b)) continue;
                const int k = static_cast<int>(it.qstart + i);
                if (sameBase(b, r)) {
                    if (isNoCall(b)) addBadCycle(cycleOf(read, k));
                } else if (!reverse && (r == 'C' || r == 'c') && (b == 'T' || b == 't')) {
                    // A conversion, not an error: left out of the rates.
                    ++converted;
                } else {
                    ++mismatches;
                    if (hq) ++readHqMismatches;
                    addBadCycle(cycleOf(read, k));
                }
            }
            unconvertedBases += n - converted;
            if (hq) hqUnconvertedBases += n - converted;
        }
        CigarIterator indels;
        indels.init(read, read.pos, read.end, CigarIterator::kInsertion | CigarIterator::kDeletion);
        while (indels.next(read)) ++indelEvents;
    }
    ++hqMismatches[readHqMismatches];
}

void AlignmentSummaryMetric::merge(const ReadMetrics& other) {
    const auto& o = dynamic_cast<const AlignmentSummaryMetric&>(other);
    adapterReads += o.adapterReads;
    forwardReads += o.forwardReads;
    chimeraCandidates += o.chimeraCandidates;
    chimeras += o.chimeras;
    totalBases += o.totalBases;
    indelEvents += o.indelEvents;
    mismatches += o.mismatches;
    unconvertedBases += o.unconvertedBases;
    hqUnconvertedBases += o.hqUnconvertedBases;
    if (o.badCycles.size() > badCycles.size()) badCycles.resize(o.badCycles.size(), 0);
    for (size_t c = 0; c < o.badCycles.size(); ++c) badCycles[c] += o.badCycles[c];
    for (const auto& e : o.hqMismatches) hqMismatches[e.first] += e.second;
    totalReads += o.totalReads;
    pfReads += o.pfReads;
    pfNoiseReads += o.pfNoiseReads;
    pfReadsAligned += o.pfReadsAligned;
    pfAlignedBases += o.pfAlignedBases;
    pfHqAlignedReads += o.pfHqAlignedReads;
    pfHqAlignedBases += o.pfHqAlignedBases;
    pfHqAlignedQ20Bases += o.pfHqAlignedQ20Bases;
    readsAlignedInPairs += o.readsAlignedInPairs;
}

void AlignmentSummaryMetric::reset() {
    adapterReads = forwardReads = chimeraCandidates = chimeras = totalBases = 0;
    indelEvents = mismatches = unconvertedBases = hqUnconvertedBases = 0;
    badCycles.clear();
    hqMismatches.clear();
    totalReads = pfReads = pfNoiseReads = pfReadsAligned = pfAlignedBases = 0;
    pfHqAlignedReads = pfHqAlignedBases = pfHqAlignedQ20Bases = readsAlignedInPairs = 0;
    pctPfReads = pctPfReadsAligned = pfHqMedianMismatches = pfMismatchRate = 0;
    pfHqErrorRate = pfIndelRate = meanReadLength = pctReadsAlignedInPairs = 0;
    strandBalance = pctChimeras = pctAdapter = 0;
    badCycleCount = 0;
}

void AlignmentSummaryMetric::finalize() {
    if (totalReads == 0) return;
    const double total = static_cast<double>(totalReads);
    pctPfReads = pfReads / total;
    if (pfReads > 0) pctAdapter = static_cast<double>(adapterReads) / pfReads;
    meanReadLength = totalBases / total;
    badCycleCount = 0;
    for (const int64_t n : badCycles)
        if (n / total >= 0.8) ++badCycleCount;
    if (pfReads > 0) pctPfReadsAligned = static_cast<double>(pfReadsAligned) / pfReads;
    if (pfReadsAligned > 0) {
        pctReadsAlignedInPairs = static_cast<double>(readsAlignedInPairs) / pfReadsAligned;
        strandBalance = static_cast<double>(forwardReads) / pfReadsAligned;
    }
    if (chimeraCandidates > 0) pctChimeras = static_cast<double>(chimeras) / chimeraCandidates;
    if (unconvertedBases > 0) pfMismatchRate = static_cast<double>(mismatches) / unconvertedBases;
    int64_t n = 0, weighted = 0;
    for (const auto& e : hqMismatches) {
        n += e.second;
        weighted += e.first * e.second;
    }
    pfHqMedianMismatches = 0;
    if (n > 0) {
        const int64_t lowAt = (n + 1) / 2, highAt = n / 2 + 1;
        int64_t running = 0, low = -1, high = -1;
        for (const auto& e : hqMismatches) {
            running += e.second;
            if (low < 0 && running >= lowAt) low = e.first;
            if (high < 0 && running >= highAt) high = e.first;
        }
        pfHqMedianMismatches = (low + high) * 0.5;
    }
    if (hqUnconvertedBases > 0) pfHqErrorRate = static_cast<double>(weighted) / hqUnconvertedBases;
    if (pfAlignedBases > 0) pfIndelRate = static_cast<double>(indelEvents) / pfAlignedBases;
}

void AlignmentSummaryMetric::getTitles(std::vector<std::string>& titles) const {
    titles.assign(1, std::string("TOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\t"
                                 "PCT_PF_READS_ALIGNED\tPF_ALIGNED_BASES\t"
                                 "PF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\t"
                                 "PF_HQ_MEDIAN_MISMATCHES\tPF_MISMATCH_RATE\t"
                                 "PF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\tREADS_ALIGNED_IN_PAIRS\t"
                                 "PCT_READS_ALIGNED_IN_PAIRS\t"
                                 "BAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\tPCT_ADAPTER"));
}

void AlignmentSummaryMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    char buf[1024];
    std::string row;
    snprintf(buf, sizeof buf, "%ld\t%ld\t%lf\t%ld\t%ld\t%lf\t%ld\t", static_cast<long>(totalReads),
             static_cast<long>(pfReads), pctPfReads, static_cast<long>(pfNoiseReads),
             static_cast<long>(pfReadsAligned), pctPfReadsAligned, static_cast<long>(pfAlignedBases));
    row += buf;
    snprintf(buf, sizeof buf, "%ld\t%ld\t%ld\t%lf\t%lf\t", static_cast<long>(pfHqAlignedReads),
             static_cast<long>(pfHqAlignedBases), static_cast<long>(pfHqAlignedQ20Bases),
             pfHqMedianMismatches, pfMismatchRate);
    row += buf;
    snprintf(buf, sizeof buf, "%lf\t%lf\t%lf\t%ld\t%lf\t", pfHqErrorRate, pfIndelRate, meanReadLength,
             static_cast<long>(readsAlignedInPairs), pctReadsAlignedInPairs);
    row += buf;
    snprintf(buf, sizeof buf, "%ld\t%lf\t%lf\t%lf", static_cast<long>(badCycleCount), strandBalance,
             pctChimeras, pctAdapter);
    row += buf;
    tables.assign(1, std::vector<std::string>(1, row));
}

// ---------------------------------------------------------------------------
// AlignmentStat

const std::vector<std::string>& AlignmentStat::defaultAdapters() {
    static const std::vector<std::string> adapters = {
        "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
        "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG",
        "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
        "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
        "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
        "AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG",
    };
    return adapters;
}

const AlgoOptionTable& AlignmentStat::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"adapter_seq", 1, 0, "Comma separated list of adapters\n(default: 6 illumina adapters)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // The last --adapter_seq counts; a trailing empty item adds nothing.
                 std::vector<std::string>& adapters = static_cast<AlignmentStat&>(a).adapters;
                 adapters.clear();
                 const std::string text = v.text;
                 size_t from = 0;
                 while (from < text.size()) {
                     const size_t comma = text.find(',', from);
                     if (comma == std::string::npos) {
                         adapters.push_back(text.substr(from));
                         break;
                     }
                     adapters.push_back(text.substr(from, comma - from));
                     from = comma + 1;
                 }
             }},
        },
        kMetricNumbersInvalidLetter);
    return table;
}

AlignmentStat::AlignmentStat(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argc > 0 ? argv[0] : "AlignmentStat") {
    std::string header;
    adapters = defaultAdapters();
    if (!parseOptions(argc, argv, optionTable(), kUsage, header)) return;
    setUp(argc, argv, header);
    addFactory(std::unique_ptr<ReadMetricsFactory>(new MultiCategroyAlignmentSummaryMetricBuilder(adapters)));
}

} // namespace quiravel
