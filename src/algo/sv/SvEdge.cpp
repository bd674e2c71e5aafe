/*
 * Orders, prints and parses breakend pairs and the per-read signatures built on them, and frames
 * signature files so that a cut or changed file is noticed. writeSignatureText puts out a head
 * line, an optional run tag, the records and an end line with their count and digest.
 * readSignatures passes each raw line to StageFileFrame::take, parses those that come back as
 * records, and asks check() for a verdict once the file is read. The frame keeps running state, so
 * lines must reach it once each, in file order, and before parsing cuts them up.
 */
#include "algo/sv/SvEdge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include "base/Exception.h"
#include "base/FieldNumbers.h"
#include "base/NumberText.h"
#include "base/StringUtils.h"

namespace quiravel {

namespace {

// "+" sorts before "-": true (plus) ranks 0.
int strandRank(bool strand) {
    return strand ? 0 : 1;
}

} // namespace

// Writes three tab-separated fields with no tab or line feed at the end, such as chr2, 500 and -,
// so callers can join them. tid must be a valid index into contigs.
void SvBreakend::print(std::string& out, const std::vector<Contig>& contigs) const {
    appendf(out, "%s\t%d\t%c", contigs[static_cast<size_t>(tid)].name, static_cast<int32_t>(pos),
            strand ? '+' : '-');
}

bool SvEdge::operator<(const SvEdge& o) const {
    // Compares field by field, and contigs by index rather than by name. Length and kind decide
    // only between equal breakend pairs, R (false) before S (true).
    return std::make_tuple(bnds[0].tid, bnds[0].pos, strandRank(bnds[0].strand), bnds[1].tid, bnds[1].pos,
                           strandRank(bnds[1].strand), svlen, kind) <
           std::make_tuple(o.bnds[0].tid, o.bnds[0].pos, strandRank(o.bnds[0].strand), o.bnds[1].tid,
                           o.bnds[1].pos, strandRank(o.bnds[1].strand), o.svlen, o.kind);
}

// Puts the breakend that sorts first into bnds[0], by the same contig, position and strand order
// as operator<. A pair on contigs 1 and 0 is swapped whatever the positions; two equal breakends
// stay. svlen and kind are not touched.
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

// Produces the eight columns that parse reads back: three per breakend, then the length and the
// kind.
void SvEdge::print(std::string& out, const std::vector<Contig>& contigs) const {
    bnds[0].print(out, contigs);
    out += '\t';
    bnds[1].print(out, contigs);
    appendf(out, "\t%d\t%c", svlen, kind ? 'S' : 'R');
}

// Accepts the text only if strtoll uses all of it: -12 passes, while 12x, an empty text and a
// number beyond 64 bits fail. The result is left unchanged on failure.
bool parseInt64Field(const char* text, int64_t& out) {
    if (!text || !*text) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

namespace {

// f points at the first of three consecutive fields: contig, position and strand. which and line
// serve the messages only.
bool parseBreakend(char* const* f, const ContigNameMap& names, SvBreakend& b, int which, int line) {
    const auto it = names.find(f[0]);
    if (it == names.end()) {
        fprintf(stderr,
                which == 0 ? "Failed to parse tid0 %s for candidate %d\n"
                           : "Failed to parse tid1 %s for candidate %d\n",
                f[0], line);
        return false;
    }
    uint64_t pos;
    // The limit is the largest value the 32-bit position can hold, so the cast below loses
    // nothing.
    if (parseDataUnsigned(f[1], 4294967295u, pos) != 0) {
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
    // Extra columns are tolerated; parseLine, in contrast, wants an exact number.
    if (fields.size() < 8) {
        fprintf(stderr, "parse candidate %d failed due to column size %d\n", line,
                static_cast<int>(fields.size()));
        return false;
    }
    if (!parseBreakend(&fields[0], names, out.bnds[0], 0, line)) return false;
    if (!parseBreakend(&fields[3], names, out.bnds[1], 1, line)) return false;
    int64_t len;
    // Checked as 64 bits first, so that a length outside the 32-bit range is refused instead of
    // wrapped by the cast.
    if (!parseInt64Field(fields[6], len) || len < INT32_MIN || len > INT32_MAX) {
        fprintf(stderr, "Failed to parse svlen %s for candidate %d\n", fields[6], line);
        return false;
    }
    out.svlen = static_cast<int32_t>(len);
    out.kind = strcmp(fields[7], "S") == 0;
    return true;
}

bool SvEdgeSignature::operator<(const SvEdgeSignature& o) const {
    // Two edges of which neither sorts before the other are equal in all their fields; the read
    // name then decides, which gives a signature file one definite order.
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
    // The index found by name is used on contigs directly, so both tables must come from the same
    // contig list.
    const Contig& c = contigs[static_cast<size_t>(it->second)];
    uint64_t pos;
    if (parseDataUnsigned(f[1], static_cast<uint64_t>(c.end), pos) != 0) {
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

// Cuts the line up in place, so its text is spoiled afterwards. On false, fault says why, and the
// breakends of the result may already be overwritten; length, kind and read name are stored only
// once all checks have passed.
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
    // The string functions below stop at the first NUL, so anything after one inside the line
    // would be dropped without notice.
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
    // Comparing the first breakend is enough: normalize swaps only when the two differ, so a swap
    // always shows in bnds[0]. Positions 900 and 300 on one contig would be swapped, and the line
    // is refused.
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

namespace {

// The format's version: a later change of the record lines or of the frame
// takes the next number, so that a build does not read a file it would read
// wrongly.
const char kHeadStart[] = "#LongReadSV ";
const char kVersion[] = " v1";
// SHA-256 has 32 bytes, each written as two hex digits.
const size_t kDigestDigits = 64;

bool startsWith(const char* text, size_t len, const char* prefix) {
    // The length is tested first, so memcmp does not read past a short line; the text need not end
    // in NUL.
    const size_t n = strlen(prefix);
    return len >= n && memcmp(text, prefix, n) == 0;
}

// Upper-case digits are refused because check() compares digests as text. An empty text passes, so
// the caller tests the length itself.
bool isLowerHex(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

// For the kind "signatures" the head line reads "#LongReadSV signatures v1". The kind also names
// the records in the messages.
StageFileFrame::StageFileFrame(const char* kind)
    : kind_(kind), head_(std::string(kHeadStart) + kind + kVersion + "\n") {}

// Counts a record and feeds its bytes, line feed included, to the digest. Writer and reader both
// go through here, so they hash the same bytes; head line, run tag and end line stay out.
void StageFileFrame::add(const char* line, size_t len) {
    digest_.add(line, len);
    ++records_;
}

// Call it after the last add, as it states the count and digest reached so far.
std::string StageFileFrame::endLine() {
    std::string line = kEndStart;
    appendf(line, "records=%lld sha256=%s\n", static_cast<long long>(records_),
            digest_.hex(kDigestDigits).c_str());
    return line;
}

// Sorts a raw line into frame, record or fault. lineNo counts from 0, and the first line settles
// for the whole file whether it is framed.
StageFileFrame::Line StageFileFrame::take(const char* line, size_t len, int lineNo, std::string& fault) {
    fault.clear();
    if (lineNo == 0) {
        if (len == head_.size() && memcmp(line, head_.data(), len) == 0) {
            framed_ = true;
            return Line::kFrame;
        }
        if (startsWith(line, len, kHeadStart)) {
            std::string first(line, len);
            if (!first.empty() && first.back() == '\n') first.pop_back();
            appendf(fault,
                    "the first line \"%s\" names another format than \"%s\": another kind of stage file, "
                    "or one written by a later build",
                    first.c_str(), head_.substr(0, head_.size() - 1).c_str());
            return Line::kFault;
        }
        // Any other first line means a file without a frame: its lines are all passed on as
        // records, neither counted nor hashed, and check() then has nothing to object to.
        return Line::kRecord;
    }
    if (!framed_) return Line::kRecord;
    // The run tag is optional and recognised only on the second line; a second line that is no tag
    // goes on as an ordinary one.
    if (lineNo == 1) {
        const std::string tag = runtag::fromLine(std::string(line, len));
        if (!tag.empty()) {
            runTag_ = tag;
            return Line::kFrame;
        }
    }
    if (ended_) {
        fault = "a line after the end line";
        return Line::kFault;
    }
    // An end line cut before its line feed is taken as a record here. parseLine then refuses it
    // for the missing line feed, so the cut does not pass unnoticed.
    if (len == 0 || line[len - 1] != '\n' || !startsWith(line, len, kEndStart)) {
        add(line, len);
        return Line::kRecord;
    }
    // "#end records=N sha256=HEX\n", nothing else.
    const std::string text(line + strlen(kEndStart), len - strlen(kEndStart) - 1);
    const size_t blank = text.find(' ');
    // Without a blank, find gives npos and the count takes the whole text while the digest stays
    // empty, which fails below. A second blank ends up in the digest and fails its length or hex
    // test.
    const std::string count = text.substr(0, blank);
    const std::string sum = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    // The count is base-10 digits only: "060" is 60, a sign is refused.
    uint64_t n = 0;
    const bool named = count.compare(0, 8, "records=") == 0;
    // Evaluated only when the text starts with the eight characters of "records=", so the pointer
    // moved by 8 stays inside the string.
    const bool counted = named && parseDataUnsigned(count.c_str() + 8, INT64_MAX, n) == 0;
    if (!counted || sum.compare(0, 7, "sha256=") != 0 || sum.size() != 7 + kDigestDigits ||
        !isLowerHex(sum.substr(7))) {
        fault = "the end line does not read as \"#end records=N sha256=HEX\" (N the number of " + kind_ +
                ", HEX 64 hex digits)";
        if (named && !counted) fault += ": \"" + count.substr(8) + "\" is not a count in base-10 digits";
        return Line::kFault;
    }
    ended_ = true;
    endRecords_ = static_cast<int64_t>(n);
    endDigest_ = sum.substr(7);
    return Line::kFrame;
}

// Call after the last line; an empty result means nothing is wrong. The count is compared before
// the digest because it tells more: 10 announced and 9 read points to a lost line, while equal
// counts with another digest point to changed content.
std::string StageFileFrame::check() {
    std::string what;
    if (!framed_) return what;
    if (!ended_) {
        appendf(what,
                "the file ends after %lld lines of %s without its end line: it was cut, or not written whole",
                static_cast<long long>(records_), kind_.c_str());
    } else if (endRecords_ != records_) {
        appendf(what, "the end line counts %lld %s and the file holds %lld: a line was dropped or repeated",
                static_cast<long long>(endRecords_), kind_.c_str(), static_cast<long long>(records_));
    } else if (digest_.hex(kDigestDigits) != endDigest_) {
        appendf(what,
                "the lines of %s do not match the digest of the end line: a line was changed, or one "
                "dropped and another repeated",
                kind_.c_str());
    }
    return what;
}

void warnUnframed(const std::string& algoName, const std::string& path) {
    fprintf(stderr,
            "Warning: %s: %s has no first line naming its format: it was written by an earlier build and is "
            "read without the check that it is whole.\n",
            algoName.c_str(), path.c_str());
}

// Writes the signatures in the order given. readSignatures refuses a file out of order or with
// breakends not in normal form, so the caller must have sorted and normalized them. An empty list
// still yields a head line and an end line with records=0.
void writeSignatureText(const std::deque<SvEdgeSignature>& sigs, const std::vector<Contig>& contigs,
                        const std::function<void(const std::string&)>& put, const std::string& runTag) {
    StageFileFrame frame("signatures");
    put(frame.headLine());
    if (!runTag.empty()) put(runtag::line("#", runTag));
    std::string line;
    for (const SvEdgeSignature& s : sigs) {
        line.clear();
        s.print(line, contigs);
        // Added before the line is hashed, because the reader hashes each line with its line feed.
        line += '\n';
        frame.add(line);
        put(line);
    }
    put(frame.endLine());
}

void readSignatures(const std::string& path, const ContigNameMap& names, const std::vector<Contig>& contigs,
                    std::deque<SvEdgeSignature>& out, const std::string& algoName, std::string* runTag) {
    out.clear();
    if (runTag) runTag->clear();
    // Cleared so that the error reported after the loop is not left over from earlier work.
    errno = 0;
    // Closes the file on every way out, including the exceptions thrown below.
    std::unique_ptr<FILE, int (*)(FILE*)> fp(fopen(path.c_str(), "r"), fclose);
    if (!fp) throw InvalidArgument(algoName + ": can't open signature align file " + path);
    struct LineBuffer {
        char* text = nullptr;
        size_t cap = 0;
        // getline allocates and enlarges this buffer; the destructor frees it also when a line is
        // refused.
        ~LineBuffer() { free(text); }
    } buf;
    // Empties the result before throwing, so a caller that catches the error holds no partial
    // list. Line numbers in the message count from 1.
    auto refuse = [&](int lineNo, const std::string& what) {
        out.clear();
        throw RuntimeError(path + " line " + std::to_string(lineNo + 1) + ": " + what);
    };
    std::string fault;
    StageFileFrame frame("signatures");
    SvEdgeSignature s;
    ssize_t n;
    for (int lineNo = 0; (n = getline(&buf.text, &buf.cap, fp.get())) > 0; ++lineNo) {
        // take has to see the line before parseLine does, which overwrites tabs and line feed with
        // NUL bytes and would change the digest.
        const StageFileFrame::Line kind = frame.take(buf.text, static_cast<size_t>(n), lineNo, fault);
        if (kind == StageFileFrame::Line::kFault) refuse(lineNo, fault);
        if (kind == StageFileFrame::Line::kFrame) continue;
        if (!SvEdgeSignature::parseLine(buf.text, static_cast<int>(n), names, contigs, s, lineNo, fault))
            refuse(lineNo, fault);
        // Clustering takes runs of neighbouring signatures: a line out of
        // place (a damaged number, say) would change the runs.
        if (!out.empty() && s < out.back())
            refuse(lineNo, "the signature sorts before the one on the line above, so the file is not in "
                           "signature order");
        out.push_back(s);
    }
    // getline returns -1 at the end of the file and on a read error alike, so the two are told
    // apart here, before the frame could report a failed read as a cut file.
    if (ferror(fp.get())) {
        const int err = errno ? errno : EIO;
        out.clear();
        throw RuntimeError(err_msg("%s: Failed to read signature file %s: %s\n", algoName.c_str(),
                                   path.c_str(), strerror(err)));
    }
    const std::string whole = frame.check();
    if (!whole.empty()) {
        out.clear();
        throw RuntimeError(path + ": " + whole);
    }
    if (!frame.framed()) warnUnframed(algoName, path);
    // Stays empty when the file has no run tag line.
    if (runTag) *runTag = frame.runTag();
}

// Writes NUL over each delimiter and returns pointers into the text, which must stay alive as long
// as they are used. There is always at least one field, and empty ones are kept: "a,,b" gives a,
// an empty field and b, and "x;" gives x and an empty field.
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
