#include "algo/sv/SvEdge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include "base/Exception.h"
#include "base/FieldNumbers.h"
#include "base/StringUtils.h"

namespace quiravel {

namespace {

// "+" sorts before "-": true (plus) ranks 0.
int strandRank(bool strand) {
    return strand ? 0 : 1;
}

} // namespace

void SvBreakend::print(std::string& out, const std::vector<Contig>& contigs) const {
    appendf(out, "%s\t%d\t%c", contigs[static_cast<size_t>(tid)].name, static_cast<int32_t>(pos),
            strand ? '+' : '-');
}

bool SvEdge::operator<(const SvEdge& o) const {
    return std::make_tuple(bnds[0].tid, bnds[0].pos, strandRank(bnds[0].strand), bnds[1].tid, bnds[1].pos,
                           strandRank(bnds[1].strand), svlen, kind) <
           std::make_tuple(o.bnds[0].tid, o.bnds[0].pos, strandRank(o.bnds[0].strand), o.bnds[1].tid,
                           o.bnds[1].pos, strandRank(o.bnds[1].strand), o.svlen, o.kind);
}

void SvEdge::normalize() {
    const SvBreakend& a = bnds[0];
    const SvBreakend& b = bnds[1];
    bool swap;
    if (a.tid != b.tid)
        swap = b.tid < a.tid;
    else if (a.pos != b.pos)
        swap = b.pos < a.pos;
    else
        swap = b.strand && !a.strand;
    if (swap) std::swap(bnds[0], bnds[1]);
}

void SvEdge::print(std::string& out, const std::vector<Contig>& contigs) const {
    bnds[0].print(out, contigs);
    out += '\t';
    bnds[1].print(out, contigs);
    appendf(out, "\t%d\t%c", svlen, kind ? 'S' : 'R');
}

bool parseInt64Field(const char* text, int64_t& out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

namespace {

bool parseBreakend(char* const* f, const ContigNameMap& names, SvBreakend& b, int which, int line) {
    const auto it = names.find(f[0]);
    if (it == names.end()) {
        fprintf(stderr,
                which == 0 ? "Failed to parse tid0 %s for candidate %d\n"
                           : "Failed to parse tid1 %s for candidate %d\n",
                f[0], line);
        return false;
    }
    int64_t pos;
    if (!parseInt64Field(f[1], pos) || pos < 0 || pos > 4294967295LL) {
        fprintf(stderr, "Failed to parse pos%d %s for candidate %d\n", which, f[1], line);
        return false;
    }
    b.tid = it->second;
    b.pos = static_cast<uint32_t>(pos);
    b.strand = strcmp(f[2], "+") == 0;
    return true;
}

} // namespace

bool SvEdge::parse(const std::vector<char*>& fields, const ContigNameMap& names, SvEdge& out, int line) {
    if (fields.size() < 8) {
        fprintf(stderr, "parse candidate %d failed due to column size %d\n", line,
                static_cast<int>(fields.size()));
        return false;
    }
    if (!parseBreakend(&fields[0], names, out.bnds[0], 0, line)) return false;
    if (!parseBreakend(&fields[3], names, out.bnds[1], 1, line)) return false;
    int64_t len;
    if (!parseInt64Field(fields[6], len) || len < INT32_MIN || len > INT32_MAX) {
        fprintf(stderr, "Failed to parse svlen %s for candidate %d\n", fields[6], line);
        return false;
    }
    out.svlen = static_cast<int32_t>(len);
    out.kind = strcmp(fields[7], "S") == 0;
    return true;
}

bool SvEdgeSignature::operator<(const SvEdgeSignature& o) const {
    if (static_cast<const SvEdge&>(*this) < o) return true;
    if (static_cast<const SvEdge&>(o) < *this) return false;
    return rname < o.rname;
}

void SvEdgeSignature::print(std::string& out, const std::vector<Contig>& contigs) const {
    SvEdge::print(out, contigs);
    out += '\t';
    out += rname;
}

namespace {

// A read name as a record holds it: printable characters, no blank.
bool isReadName(const char* text) {
    if (!*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '!' || *p > '~') return false;
    return true;
}

// Breakend `which` from its three fields, as stage 0 writes them for a read
// aligned to one of `contigs`; false with `fault` set otherwise.
bool readBreakend(char* const* f, const ContigNameMap& names, const std::vector<Contig>& contigs, int which,
                  int lineNo, SvBreakend& b, std::string& fault) {
    const auto it = names.find(f[0]);
    if (it == names.end()) {
        appendf(fault, "the contig %s of breakend %d is not one of the reference\n", f[0], which);
        appendf(fault,
                which == 0 ? "Failed to parse tid0 %s for candidate %d"
                           : "Failed to parse tid1 %s for candidate %d",
                f[0], lineNo);
        return false;
    }
    const Contig& c = contigs[static_cast<size_t>(it->second)];
    int64_t pos;
    if (!readIntegerField(f[1], strlen(f[1]), 0, c.end, pos)) {
        appendf(fault, "the position %s of breakend %d is not a whole number in [0, %lld], the length of %s",
                f[1], which, static_cast<long long>(c.end), c.name);
        return false;
    }
    if (strcmp(f[2], "+") != 0 && strcmp(f[2], "-") != 0) {
        appendf(fault, "the strand %s of breakend %d is not + or -", f[2], which);
        return false;
    }
    b.tid = it->second;
    b.pos = static_cast<uint32_t>(pos);
    b.strand = f[2][0] == '+';
    return true;
}

} // namespace

bool SvEdgeSignature::parseLine(char* line, int len, const ContigNameMap& names,
                                const std::vector<Contig>& contigs, SvEdgeSignature& out, int lineNo,
                                std::string& fault) {
    fault.clear();
    if (len <= 0 || line[len - 1] != '\n') {
        fault = "the file ends inside this line (no line feed after it)\n";
        appendf(fault, "Incomplete line (without EOL) for line %d %s", lineNo, len > 0 ? line : "");
        return false;
    }
    line[--len] = '\0';
    if (memchr(line, '\0', static_cast<size_t>(len))) {
        fault = "a NUL byte inside the line";
        return false;
    }
    const std::vector<char*> f = splitInPlace(line, '\t');
    if (f.size() != 9) {
        appendf(fault, "%d fields where a signature has 9\n", static_cast<int>(f.size()));
        appendf(fault, "parse candidate %d failed due to column size %d", lineNo, static_cast<int>(f.size()));
        return false;
    }
    for (int i = 0; i < 2; ++i)
        if (!readBreakend(&f[static_cast<size_t>(3 * i)], names, contigs, i, lineNo, out.bnds[i], fault))
            return false;
    // Every signature is written in normal form; one that is not has a
    // damaged breakend.
    SvEdge normal = out;
    normal.normalize();
    const SvBreakend &a = normal.bnds[0], &b = out.bnds[0];
    if (a.tid != b.tid || a.pos != b.pos || a.strand != b.strand) {
        fault =
            "the breakends are not in their order (the lower contig, then the lower position, then + first)";
        return false;
    }
    int64_t len64;
    if (!readIntegerField(f[6], strlen(f[6]), INT32_MIN, INT32_MAX, len64)) {
        appendf(fault, "the length %s is not a whole number of 32 bits", f[6]);
        return false;
    }
    if (strcmp(f[7], "S") != 0 && strcmp(f[7], "R") != 0) {
        appendf(fault, "the kind %s is not S or R", f[7]);
        return false;
    }
    if (!isReadName(f[8])) {
        fault = "the read name is empty or holds a blank or a character that is not printable";
        return false;
    }
    out.svlen = static_cast<int32_t>(len64);
    out.kind = f[7][0] == 'S';
    out.rname = f[8];
    return true;
}

void readSignatures(const std::string& path, const ContigNameMap& names, const std::vector<Contig>& contigs,
                    std::deque<SvEdgeSignature>& out, const std::string& algoName) {
    out.clear();
    errno = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> fp(fopen(path.c_str(), "r"), fclose);
    if (!fp) throw InvalidArgument(algoName + ": can't open signature align file " + path);
    struct LineBuffer {
        char* text = nullptr;
        size_t cap = 0;
        ~LineBuffer() { free(text); }
    } buf;
    auto refuse = [&](int lineNo, const std::string& what) {
        out.clear();
        throw RuntimeError(path + " line " + std::to_string(lineNo + 1) + ": " + what);
    };
    std::string fault;
    SvEdgeSignature s;
    ssize_t n;
    for (int lineNo = 0; (n = getline(&buf.text, &buf.cap, fp.get())) > 0; ++lineNo) {
        if (!SvEdgeSignature::parseLine(buf.text, static_cast<int>(n), names, contigs, s, lineNo, fault))
            refuse(lineNo, fault);
        // Clustering takes runs of neighbouring signatures: a line out of
        // place (a damaged number, say) would change the runs.
        if (!out.empty() && s < out.back())
            refuse(lineNo, "the signature sorts before the one on the line above, so the file is not in "
                           "signature order");
        out.push_back(s);
    }
    if (ferror(fp.get())) {
        const int err = errno ? errno : EIO;
        out.clear();
        throw RuntimeError(err_msg("%s: Failed to read signature file %s: %s\n", algoName.c_str(),
                                   path.c_str(), strerror(err)));
    }
}

std::vector<char*> splitInPlace(char* text, char delim) {
    std::vector<char*> fields;
    fields.push_back(text);
    for (char* p = text; *p; ++p) {
        if (*p == delim) {
            *p = '\0';
            fields.push_back(p + 1);
        }
    }
    return fields;
}

} // namespace quiravel
