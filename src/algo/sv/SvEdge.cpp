#include "algo/sv/SvEdge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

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

bool SvEdgeSignature::parseLine(char* line, int len, const ContigNameMap& names, SvEdgeSignature& out,
                                int lineNo) {
    if (len <= 0 || line[len - 1] != '\n') {
        fprintf(stderr, "Incomplete line (without EOL) for line %d %s\n", lineNo, line);
        return false;
    }
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    const std::vector<char*> fields = splitInPlace(line, '\t');
    if (fields.size() < 9) {
        fprintf(stderr, "parse candidate %d failed due to column size %d\n", lineNo,
                static_cast<int>(fields.size()));
        return false;
    }
    if (!SvEdge::parse(fields, names, out, lineNo)) return false;
    out.rname = fields[8];
    return true;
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
