#include "algo/sv/SVCandidate.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/Exception.h"
#include "base/NumberText.h"
#include "base/StringUtils.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

int32_t SVCandidate::svType(int32_t maxSvSize, int32_t& size) const {
    if (!kind) return SV_SIG_BLOCK;
    if (bnds[0].tid != bnds[1].tid || bnds[0].strand == bnds[1].strand) {
        size = maxSvSize;
        return SV_SIG_BND;
    }
    const int32_t span = static_cast<int32_t>(bnds[1].pos - bnds[0].pos);
    if (span < svlen) {
        size = svlen - span;
        return SV_SIG_INS;
    }
    if (span < maxSvSize) {
        size = span - svlen;
        return SV_SIG_DEL;
    }
    size = maxSvSize;
    return SV_SIG_BND;
}

void SVCandidate::merge(const SVCandidate& o) {
    const double w = static_cast<double>(cnt) / (static_cast<double>(cnt) + static_cast<double>(o.cnt));
    for (int i = 0; i < 2; ++i) {
        bnd_pos_lo[i] = std::min(bnd_pos_lo[i], o.bnd_pos_lo[i]);
        bnd_pos_hi[i] = std::max(bnd_pos_hi[i], o.bnd_pos_hi[i]);
    }
    for (const auto& e : o.rname_svlen) rname_svlen.insert(e);
    cnt += o.cnt;
    for (int i = 0; i < 2; ++i) {
        const double p = static_cast<double>(bnds[i].pos) * w + static_cast<double>(o.bnds[i].pos) * (1 - w);
        bnds[i].pos = static_cast<uint32_t>(static_cast<int64_t>(p));
    }
    svlen = static_cast<int32_t>(static_cast<double>(svlen) * w + static_cast<double>(o.svlen) * (1 - w));
}

void SVCandidate::print(std::string& out, const std::vector<Contig>& contigs) const {
    SvEdge::print(out, contigs);
    appendf(out, "\t%d", cnt);
    for (int i = 0; i < 2; ++i)
        appendf(out, "\t%d,%d", static_cast<int32_t>(bnd_pos_lo[i]), static_cast<int32_t>(bnd_pos_hi[i]));
    appendf(out, "\t%d", static_cast<int32_t>(mid_dp));
    for (int i = 0; i < 2; ++i)
        appendf(out, "\t%d,%d", static_cast<int32_t>(bnd_dp[i]), static_cast<int32_t>(bnd_dp_flank[i]));
    appendf(out, "\t%f,%f,%f", var_pos0, var_pos1, var_svlen);
    appendf(out, "\t%d\t", static_cast<int32_t>(filter));
    if (rname_svlen.empty()) {
        out += '.';
        return;
    }
    bool first = true;
    for (const auto& e : rname_svlen) {
        appendf(out, first ? "%s:%d:%d:%d:%d" : ",%s:%d:%d:%d:%d", e.first.c_str(),
                static_cast<int32_t>(e.second.pos0), static_cast<int32_t>(e.second.pos1), e.second.svlen,
                e.second.len);
        first = false;
    }
}

namespace {

[[noreturn]] void malformed(int lineNo, const std::string& why) {
    std::string text;
    appendf(text, "line %d: %s", lineNo + 1, why.c_str());
    throw RuntimeError(text);
}

// Base-10 digits, with a sign only where a negative value can be.
int64_t number(const char* text, int64_t lo, int64_t hi, int lineNo, const char* what) {
    int64_t v;
    if ((lo >= 0 && (*text == '+' || *text == '-')) || !parseInt64Field(text, v) || v < lo || v > hi)
        malformed(lineNo, std::string("invalid ") + what + " \"" + text + "\"");
    return v;
}

// A finite decimal number ("0x" is refused).
double real(const char* text, int lineNo, const char* what) {
    double v = 0;
    if (parseDataReal(text, -DBL_MAX, DBL_MAX, v) != 0)
        malformed(lineNo, std::string("invalid ") + what + " \"" + text + "\"");
    return v;
}

// The name of the contig that a line SVCandidate::parse skipped names and
// `names` lacks: the first of its two breakends' contigs that is unknown.
// The parse has cut the line into its fields at each tab.
std::string unknownContigOf(const char* fields, const ContigNameMap& names) {
    const char* f = fields;
    if (!names.count(f)) return f;
    for (int i = 0; i < 3; ++i) f += strlen(f) + 1;
    return f;
}

} // namespace

bool SVCandidate::parse(const ContigNameMap& names, const std::vector<Contig>& contigs, char* line, int len,
                        SVCandidate& out, int lineNo) {
    if (len <= 0 || line[len - 1] != '\n') {
        fprintf(stderr, "Incomplete line (without EOL) for line %d %s\n", lineNo, line);
        malformed(lineNo, "incomplete line (without end of line)");
    }
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    std::vector<char*> f = splitInPlace(line, '\t');
    if (f.size() < 17) {
        fprintf(stderr, "parse candidate %d failed due to column size %d\n", lineNo,
                static_cast<int>(f.size()));
        malformed(lineNo, std::to_string(f.size()) + " columns, 17 expected");
    }
    if (!SvEdge::parse(f, names, out, lineNo)) {
        // An unknown contig skips the line; anything else is malformed.
        if (names.count(f[0]) && names.count(f[3])) malformed(lineNo, "invalid position or length");
        return false;
    }
    for (int i = 0; i < 2; ++i)
        if (out.bnds[i].pos > contigs[static_cast<size_t>(out.bnds[i].tid)].end)
            malformed(lineNo, "position " + std::to_string(out.bnds[i].pos) + " beyond the end of " +
                                  contigs[static_cast<size_t>(out.bnds[i].tid)].name);
    out.cnt = static_cast<int32_t>(number(f[8], 0, INT32_MAX, lineNo, "count"));
    for (int i = 0; i < 2; ++i) {
        std::vector<char*> p = splitInPlace(f[9 + i], ',');
        if (p.size() != 2) {
            fprintf(stderr, "parse candidate %d failed due to bnd_pos_tokens %d length %d\n", lineNo, i,
                    static_cast<int>(p.size()));
            malformed(lineNo, "breakend " + std::to_string(i) + " bounds need two numbers");
        }
        out.bnd_pos_lo[i] = static_cast<uint32_t>(number(p[0], 0, 4294967295LL, lineNo, "bound"));
        out.bnd_pos_hi[i] = static_cast<uint32_t>(number(p[1], 0, 4294967295LL, lineNo, "bound"));
    }
    out.mid_dp = static_cast<uint64_t>(number(f[11], 0, INT64_MAX, lineNo, "depth"));
    for (int i = 0; i < 2; ++i) {
        std::vector<char*> p = splitInPlace(f[12 + i], ',');
        if (p.size() != 2) {
            fprintf(stderr, "parse candidate %d failed due to bnd_dp_tokens %d length %d\n", lineNo, i,
                    static_cast<int>(p.size()));
            malformed(lineNo, "breakend " + std::to_string(i) + " depths need two numbers");
        }
        out.bnd_dp[i] = static_cast<uint64_t>(number(p[0], 0, INT64_MAX, lineNo, "depth"));
        out.bnd_dp_flank[i] = static_cast<uint64_t>(number(p[1], 0, INT64_MAX, lineNo, "depth"));
    }
    {
        std::vector<char*> p = splitInPlace(f[14], ',');
        if (p.size() != 3) {
            fprintf(stderr, "parse candidate %d failed due to var_tokens length %d\n", lineNo,
                    static_cast<int>(p.size()));
            malformed(lineNo, "spreads need three numbers");
        }
        out.var_pos0 = real(p[0], lineNo, "spread");
        out.var_pos1 = real(p[1], lineNo, "spread");
        out.var_svlen = real(p[2], lineNo, "spread");
    }
    out.filter = static_cast<uint32_t>(number(f[15], 0, 4294967295LL, lineNo, "filter"));
    out.rname_svlen.clear();
    if (strcmp(f[16], ".") != 0) {
        for (char* entry : splitInPlace(f[16], ',')) {
            std::vector<char*> p = splitInPlace(entry, ':');
            if (p.size() != 5) malformed(lineNo, "a read entry needs five parts");
            SvReadInfo info;
            info.pos0 = static_cast<uint32_t>(number(p[1], 0, 4294967295LL, lineNo, "read position"));
            info.pos1 = static_cast<uint32_t>(number(p[2], 0, 4294967295LL, lineNo, "read position"));
            info.svlen = static_cast<int32_t>(number(p[3], INT32_MIN, INT32_MAX, lineNo, "read length"));
            info.len = static_cast<int32_t>(number(p[4], INT32_MIN, INT32_MAX, lineNo, "read length"));
            out.rname_svlen[p[0]] = info;
        }
    }
    return true;
}

void meanAndSd(const std::vector<int32_t>& values, double& mean, double& sd) {
    if (values.empty()) return;
    double sum = 0;
    for (int32_t v : values) sum += v;
    mean = sum / static_cast<double>(values.size());
    if (values.size() < 2) return;
    double ss = 0;
    for (int32_t v : values) ss += (v - mean) * (v - mean);
    sd = std::sqrt(ss / static_cast<double>(values.size() - 1));
}

void writeCandidates(const std::string& path, const std::deque<SVCandidate>& cands,
                     const std::vector<Contig>& contigs) {
    OutputFile file(path);
    FILE* fp = fopen(file.workingPath().c_str(), "w");
    if (!fp) throw RuntimeError(err_msg("Failed to open %s: %s\n", path.c_str(), strerror(errno)));
    StageFileFrame frame("candidates");
    bool ok = fputs(frame.headLine().c_str(), fp) >= 0;
    std::string line;
    for (const SVCandidate& c : cands) {
        line.clear();
        c.print(line, contigs);
        line += '\n';
        frame.add(line);
        ok = ok && fwrite(line.data(), 1, line.size(), fp) == line.size();
    }
    ok = ok && fputs(frame.endLine().c_str(), fp) >= 0;
    ok = (fclose(fp) == 0) && ok;
    if (!ok) throw RuntimeError(err_msg("Failed to write to %s: %s\n", path.c_str(), strerror(errno)));
    file.publish();
}

void readCandidates(const std::string& path, const ContigNameMap& names, const std::vector<Contig>& contigs,
                    std::deque<SVCandidate>& out, const std::string& algoName) {
    out.clear();
    RunInputs::add(path);
    FILE* fp = fopen(path.c_str(), "r");
    if (!fp) throw RuntimeError(algoName + ": Failed to open candidate file");
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    int lineNo = 0;
    SVCandidate c;
    StageFileFrame frame("candidates");
    std::string fault;
    try {
        for (; (n = getline(&buf, &cap, fp)) > 0; ++lineNo) {
            const StageFileFrame::Line kind = frame.take(buf, static_cast<size_t>(n), lineNo, fault);
            if (kind == StageFileFrame::Line::kFault) malformed(lineNo, fault);
            if (kind == StageFileFrame::Line::kFrame) continue;
            if (SVCandidate::parse(names, contigs, buf, static_cast<int>(n), c, lineNo))
                out.push_back(c);
            else if (!frame.framed())
                // Put in the reference's order below, which has no place
                // for it.
                malformed(lineNo,
                          "the contig " + unknownContigOf(buf, names) + " is not a contig of the reference");
        }
    } catch (const RuntimeError& e) {
        free(buf);
        fclose(fp);
        out.clear();
        throw RuntimeError(err_msg("%s: candidate file %s, %s", algoName.c_str(), path.c_str(), e.what()));
    }
    // A read that failed (a directory, a device error) is no end of the file.
    const int err = ferror(fp) ? (errno ? errno : EIO) : 0;
    free(buf);
    fclose(fp);
    if (err) {
        out.clear();
        throw RuntimeError(err_msg("%s: Failed to read candidate file %s: %s\n", algoName.c_str(),
                                   path.c_str(), strerror(err)));
    }
    // Checked before any candidate is used: a cut file would call, or
    // label, the candidates it still holds as if they were all.
    const std::string whole = frame.check();
    if (!whole.empty()) {
        out.clear();
        throw RuntimeError(
            err_msg("%s: candidate file %s: %s", algoName.c_str(), path.c_str(), whole.c_str()));
    }
    if (!frame.framed()) {
        warnUnframed(algoName, path);
        // Written by an earlier build or by hand: its lines may be in any
        // order, and calling and labelling take them in the order stage 1
        // writes, the reference's contigs and positions. A framed file was
        // written in that order, which its digest keeps.
        std::stable_sort(out.begin(), out.end(), [](const SVCandidate& a, const SVCandidate& b) {
            return static_cast<const SvEdge&>(a) < static_cast<const SvEdge&>(b);
        });
    }
}

} // namespace quiravel
