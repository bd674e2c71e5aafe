#include "algo/sv/SvRecord.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

const char* const kTypeNames[] = {"INS", "DEL", "INV", "BND", "DUP", "LINK", "DEL"};

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...) {
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out.append(buf, std::min<size_t>(n, sizeof buf - 1));
}

} // namespace

int32_t SvRecord::decideType(const SVCalledCandidate& c, const LongReadSvParam& param, int64_t& m) {
    int32_t type = SV_REC_BND;
    m = 0;
    if (c.bnds[0].tid != c.bnds[1].tid || c.bnds[0].strand == c.bnds[1].strand || c.consensuses.empty())
        return type;
    const int64_t span = c.span();
    for (const std::string& alt : c.consensuses) {
        const int64_t len = static_cast<int64_t>(alt.size());
        if (span < param.min_long_del_len && span < param.max_long_del_len) {
            if (len > span && len - span > m) {
                type = SV_REC_INS;
                m = len - span;
            } else if (len <= span && span - len > m) {
                type = SV_REC_DEL;
                m = span - len;
            }
        } else if (span >= param.min_long_del_len && span < param.max_long_del_len) {
            if (len > span) {
                if (len - span > m) {
                    type = SV_REC_INS;
                    m = len - span;
                }
            } else {
                // A shorter allele in the long-deletion band decides the
                // type whatever came before: the long-deletion path calls
                // one ALT per window.
                type = SV_REC_LONG_DEL;
                m = span - len;
            }
        } else if (len > span && len - span > m) {
            type = SV_REC_INS;
            m = len - span;
        }
    }
    return type;
}

bool SvRecord::genotype(const std::vector<int32_t>& depths, double minAf, int32_t minDp,
                        std::vector<double>& af, int& g0, int& g1) {
    af.clear();
    // A record without depths has nothing to be judged by.
    if (depths.empty()) return false;
    int64_t sum = 0;
    for (int32_t d : depths) sum += d;
    if (sum == 0) sum = 1;
    double maxAf = 0;
    std::vector<std::pair<int, double>> qualifying;
    for (size_t i = 0; i < depths.size(); ++i) {
        const double f = static_cast<double>(depths[i]) / static_cast<double>(sum);
        if (i >= 1) {
            af.push_back(f);
            maxAf = std::max(maxAf, f);
        }
        if (f >= minAf) qualifying.emplace_back(static_cast<int>(i), f);
    }
    if (minAf > maxAf || sum < minDp || qualifying.empty()) return false;
    if (qualifying.size() == 1) {
        g0 = g1 = qualifying[0].first;
        return true;
    }
    // The two best-supported alleles (equal fractions in allele order).
    std::stable_sort(
        qualifying.begin(), qualifying.end(),
        [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.second > b.second; });
    g0 = std::min(qualifying[0].first, qualifying[1].first);
    g1 = std::max(qualifying[0].first, qualifying[1].first);
    return true;
}

bool SvRecord::phase(const SVCalledCandidate& c, int g0, int g1, int& first, int& second) {
    auto hapOf = [&](int allele) -> int {
        if (allele < 0 || static_cast<size_t>(allele) >= c.allele_haps.size()) return -1;
        const std::vector<int32_t>& haps = c.allele_haps[allele];
        if (c.hap_count == 2) return haps.empty() ? -1 : haps.back();
        // With three haplotypes haplotype 0 is the reference's own.
        for (auto it = haps.rbegin(); it != haps.rend(); ++it)
            if (*it >= 1) return *it - 1;
        return -1;
    };
    if (c.hap_count != 2 && c.hap_count != 3) return false;
    const int a = hapOf(g0), b = hapOf(g1);
    if (a < 0 || b < 0) return false;
    if (a == 0) {
        first = g0;
        second = g1;
    } else {
        first = g1;
        second = g0;
    }
    return true;
}

bool SvRecord::format(const SVCalledCandidate& c, const LongReadSvParam& param,
                      const std::vector<Contig>& contigs, const RefFetch& fetch, std::string& line,
                      uint32_t& indexPos) {
    line.clear();
    if (!c.kind || c.consensuses.empty()) return false;
    int64_t m = 0;
    const int32_t type = decideType(c, param, m);
    if (type != SV_REC_BND && m < param.min_sv_size) return false;
    std::vector<double> af;
    int g0 = 0, g1 = 0;
    if (!genotype(c.allele_depths, param.min_af, param.min_dp, af, g0, g1)) return false;
    const int32_t tid = c.bnds[0].tid;
    if (tid < 0 || static_cast<size_t>(tid) >= contigs.size() || c.bnds[1].tid < 0 ||
        static_cast<size_t>(c.bnds[1].tid) >= contigs.size())
        throw RuntimeError(err_msg("LongReadSV: called record on an unknown contig index %d", tid));
    const uint32_t pos0 = c.bnds[0].pos, pos1 = c.bnds[1].pos;
    const bool asBnds = (type == SV_REC_INS && pos0 >= pos1) || type == SV_REC_BND;

    std::string ref, alts;
    std::vector<int64_t> svlen;
    uint32_t pos1Based, end;
    if (!asBnds) {
        ref = fetch(tid, pos0, pos1);
        if (ref.size() != pos1 - pos0)
            throw RuntimeError(err_msg("LongReadSV: reference bases of %s:%u-%u could not be read",
                                       contigs[tid].name, pos0 + 1, pos1));
        for (size_t i = 0; i < c.consensuses.size(); ++i) {
            if (i) alts += ',';
            alts += c.consensuses[i];
            svlen.push_back(static_cast<int64_t>(c.consensuses[i].size()) - static_cast<int64_t>(ref.size()));
        }
        pos1Based = pos0 + 1;
        end = pos1;
    } else {
        // POS is the REF base: the last aligned base for a "+" breakend, the
        // first for a "-" one; the mate is 1-based by the same rule.
        const bool plus = c.bnds[0].strand;
        if (plus && pos0 == 0)
            throw RuntimeError(
                err_msg("LongReadSV: no reference base before %s:1 for a breakend", contigs[tid].name));
        const uint32_t refPos = plus ? pos0 - 1 : pos0;
        ref = fetch(tid, refPos, refPos + 1);
        if (ref.size() != 1)
            throw RuntimeError(err_msg("LongReadSV: reference bases of %s:%u-%u could not be read",
                                       contigs[tid].name, refPos + 1, refPos + 1));
        const char bracket = c.bnds[1].strand ? ']' : '[';
        std::string mate;
        mate += bracket;
        mate += contigs[c.bnds[1].tid].name;
        appendf(mate, ":%" PRIu64, static_cast<uint64_t>(pos1) + (c.bnds[1].strand ? 0 : 1));
        mate += bracket;
        for (size_t i = 0; i < c.consensuses.size(); ++i) {
            if (i) alts += ',';
            if (plus)
                alts += ref + c.consensuses[i] + mate;
            else
                alts += mate + c.consensuses[i] + ref;
            svlen.push_back(static_cast<int64_t>(c.consensuses[i].size()) - 1);
        }
        pos1Based = refPos + 1;
        end = pos1Based;
    }
    indexPos = pos1Based - 1;

    line = contigs[tid].name;
    appendf(line, "\t%u\t.\t", pos1Based);
    line += ref;
    line += '\t';
    line += alts;
    line += "\t60\t.\tSVTYPE=";
    line += kTypeNames[type];
    line += ";SVLEN=";
    for (size_t i = 0; i < svlen.size(); ++i) appendf(line, i ? ",%" PRId64 : "%" PRId64, svlen[i]);
    line += ";AF=";
    for (size_t i = 0; i < af.size(); ++i) appendf(line, i ? ",%.3f" : "%.3f", af[i]);
    appendf(line, ";END=%u", end);
    if (param.debug) appendf(line, ";CID=%d;RID=%d", c.cid, c.rid);
    int first = 0, second = 0;
    const bool phased = phase(c, g0, g1, first, second);
    line += phased ? "\tGT:AD:PID:PGT\t" : "\tGT:AD\t";
    appendf(line, "%d/%d:", g0, g1);
    for (size_t i = 0; i < c.allele_depths.size(); ++i) appendf(line, i ? ",%d" : "%d", c.allele_depths[i]);
    if (phased) {
        line += ':';
        line += c.phase_id;
        appendf(line, ":%d|%d", first, second);
    }
    line += '\n';
    return true;
}

void SvRecord::addHeaderLines(VCFHeader& header, const std::vector<Contig>& contigs,
                              const std::string& sample, bool debug) {
    header.setContigs(contigs, nullptr);
    header.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
    header.addInfo("SVLEN", "A", "Integer", "\"Difference in length between REF and ALT alleles\"");
    header.addInfo("AF", "A", "Float", "\"Allele Frequency\"");
    header.addInfo("END", "1", "Integer", "\"End position on CHROM\"");
    if (debug) {
        header.addInfo("CID", "1", "Integer", "\"Cluster of the call: shard index x 10000 + cluster index\"");
        header.addInfo("RID", "1", "Integer", "\"Index of the call within its cluster\"");
    }
    header.addSample(sample.empty() ? "SAMPLE" : sample.c_str());
    header.addStandardFormat("GT");
    header.addStandardFormat("AD");
    header.addFormat(
        "PID", "1", "String",
        "\"Physical phasing ID information, where each unique ID within a given sample (but not across "
        "samples) connects records within a phasing group\"");
    header.addFormat(
        "PGT", "1", "String",
        "\"Physical phasing haplotype information, describing how the alternate alleles are phased in "
        "relation to one another\"");
}

} // namespace quiravel
