#include "algo/onco/TNsnvWriters.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/StringUtils.h"

namespace quiravel {

namespace {

const char* const kColumns[51] = {"contig",
                                  "position",
                                  "context",
                                  "ref_allele",
                                  "alt_allele",
                                  "tumor_name",
                                  "normal_name",
                                  "score",
                                  "dbsnp_site",
                                  "covered",
                                  "power",
                                  "tumor_power",
                                  "normal_power",
                                  "normal_power_nsp",
                                  "normal_power_wsp",
                                  "total_reads",
                                  "map_Q0_reads",
                                  "init_t_lod",
                                  "t_lod_fstar",
                                  "t_lod_fstar_forward",
                                  "t_lod_fstar_reverse",
                                  "tumor_f",
                                  "contaminant_fraction",
                                  "contaminant_lod",
                                  "t_q20_count",
                                  "t_ref_count",
                                  "t_alt_count",
                                  "t_ref_sum",
                                  "t_alt_sum",
                                  "t_ref_max_mapq",
                                  "t_alt_max_mapq",
                                  "t_ins_count",
                                  "t_del_count",
                                  "normal_best_gt",
                                  "init_n_lod",
                                  "normal_f",
                                  "n_q20_count",
                                  "n_ref_count",
                                  "n_alt_count",
                                  "n_ref_sum",
                                  "n_alt_sum",
                                  "power_to_detect_positive_strand_artifact",
                                  "power_to_detect_negative_strand_artifact",
                                  "strand_bias_counts",
                                  "tumor_alt_fpir_median",
                                  "tumor_alt_fpir_mad",
                                  "tumor_alt_rpir_median",
                                  "tumor_alt_rpir_mad",
                                  "observed_in_normals_count",
                                  "failure_reasons",
                                  "judgement"};

unsigned long ul(int64_t v) {
    return static_cast<unsigned long>(v);
}

} // namespace

std::string callStatsHeader(const std::string& algoName) {
    std::string out = "##quiravel " + algoName + "\n";
    for (int i = 0; i < 51; ++i) {
        if (i) out += '\t';
        out += kColumns[i];
    }
    out += '\n';
    return out;
}

std::string failureReasons(uint32_t bits, const char* sep) {
    std::string out;
    for (int i = 0; i < 12; ++i) {
        if (!(bits & (1u << i))) continue;
        if (!out.empty()) out += sep;
        out += TNsnvAlleleCall::kReasons[i];
    }
    return out;
}

std::string sequenceContext(const std::vector<char>& window, int64_t windowStart, int64_t locus) {
    std::string out;
    for (int64_t d : {-3, -2, -1, 0, 1, 2, 3}) {
        if (d == 0) {
            out += 'x';
            continue;
        }
        const int64_t p = locus + d;
        if (p < 0)
            out += '-';
        else if (p < windowStart || p - windowStart >= static_cast<int64_t>(window.size()))
            out += 'N';
        else
            out += window[static_cast<size_t>(p - windowStart)];
    }
    return out;
}

int observedInNormalsCount(const char* info) {
    if (!info) return 0;
    const char* ac = strstr(info, "AC=");
    if (!ac) return 0;
    const char* p = ac + 3;
    char* end = nullptr;
    long count = strtol(p, &end, 10);
    const char* semi = strchr(p, ';');
    if (!semi) return static_cast<int>(count);
    p = end;
    while (p && p < semi && *p == ',') {
        count += strtol(p + 1, &end, 10);
        p = end;
    }
    return static_cast<int>(count);
}

std::string callStatsRow(const CallStatsNames& names, const std::string& context, int observedInNormals,
                         const TNsnvLocusCall& call, const TNsnvAlleleCall& a) {
    const TNsnvLocusStat& s = call.stat;
    const bool db = s.siteFlags & TNsnvLocusStat::kDbsnp, cosmic = s.siteFlags & TNsnvLocusStat::kCosmic;
    const char* site = db && cosmic ? "DBSNP+COSMIC" : cosmic ? "COSMIC" : db ? "DBSNP" : "NOVEL";
    std::string out;
    appendf(out, "%s\t%d\t%s\t%c\t%c\t%s\t%s\t%d\t%s\t%s\t", names.contig.c_str(),
            static_cast<int>(s.pos) + 1, context.c_str(), s.ref, a.altAllele, names.tumor.c_str(),
            names.normal.empty() ? "none" : names.normal.c_str(), 0, site,
            (s.siteFlags & TNsnvLocusStat::kCovered) ? "COVERED" : "UNCOVERED");
    appendf(out, "%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%lu\t%lu\t", call.power, call.tumorPower, call.normalPower,
            call.normalPowerNsp, call.normalPowerWsp, static_cast<unsigned long>(call.totalReads),
            static_cast<unsigned long>(call.mapq0Reads));
    appendf(out, "%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t", a.initTLod, a.tLodFstar, a.tLodForward,
            a.tLodReverse, a.tumorF, names.contaminationFrac, a.contaminantLod);
    appendf(out, "%lu\t%lu\t%lu\t%lu\t%lu\t%d\t%d\t%d\t%d\t", ul(s.tumorQ20), ul(a.tRefCount),
            ul(a.tAltCount), ul(a.tRefSum), ul(a.tAltSum), a.tRefMaxMapq, a.tAltMaxMapq, s.nearInsertions,
            s.nearDeletions);
    const uint8_t* gt = kGenotypeAlleles[a.normalBestGt];
    appendf(out, "%c%c\t%.6f\t%.6f\t%lu\t%lu\t%lu\t%lu\t%lu\t", kBaseLetters[gt[0]], kBaseLetters[gt[1]],
            a.initNLod, a.normalF, ul(s.normalQ20), ul(a.nRefCount), ul(a.nAltCount), ul(a.nRefSum),
            ul(a.nAltSum));
    appendf(out, "%.6f\t%.6f\t(%lu,%lu,%lu,%lu)\t", a.powerPositiveArtifact, a.powerNegativeArtifact,
            ul(a.strandCounts[0]), ul(a.strandCounts[1]), ul(a.strandCounts[2]), ul(a.strandCounts[3]));
    if (a.fpirMedian < 0)
        out += "n/a\tn/a\t";
    else
        appendf(out, "%.6f\t%.6f\t", a.fpirMedian, a.fpirMad);
    if (a.rpirMedian < 0)
        out += "n/a\tn/a\t";
    else
        appendf(out, "%.6f\t%.6f\t", a.rpirMedian, a.rpirMad);
    appendf(out, "%d\t", observedInNormals);
    out += failureReasons(a.failures, ",");
    out += a.failures ? "\tREJECT\n" : "\tKEEP\n";
    return out;
}

void TNsnvTrackWriter::write(FILE* const streams[5], uint32_t locus, const char coverage, const char q20,
                             double power, uint64_t tumorDepth, uint64_t normalDepth) {
    const int32_t L = static_cast<int32_t>(locus);
    bool block = false;
    if (noLocus_) {
        noLocus_ = false;
        first_ = L;
    } else {
        block = L != next_ || verbose_;
    }
    char values[5][48];
    snprintf(values[0], sizeof values[0], "%c\n", coverage);
    snprintf(values[1], sizeof values[1], "%c\n", q20);
    snprintf(values[2], sizeof values[2], "%.6f\n", power);
    snprintf(values[3], sizeof values[3], "%lu\n", static_cast<unsigned long>(tumorDepth));
    snprintf(values[4], sizeof values[4], "%lu\n", static_cast<unsigned long>(normalDepth));
    for (int i = 0; i < 5; ++i) {
        if (!streams[i]) continue;
        if (block) fprintf(streams[i], "fixedStep chrom=%s start=%d step=1\n", contig_.c_str(), L + 1);
        fputs(values[i], streams[i]);
    }
    next_ = L + 1;
}

} // namespace quiravel
