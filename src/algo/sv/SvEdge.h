// The head shared by SV signatures and SV candidates: two breakends, a length
// and a kind, with their one order and their tab-separated text form.
//
// A breakend's strand true ("+") means the read's aligned piece lies on the
// lower-coordinate side of pos (the piece ends there); false ("-") means it
// lies on the higher side (the piece starts there). Kind true ("S") is a link
// between two aligned pieces; false ("R") is one aligned block.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/RunTag.h"
#include "readdata/io/Locus.h"

namespace quiravel {

struct SvBreakend {
    int32_t tid = 0;
    uint32_t pos = 0;
    bool strand = false;

    // "%s\t%d\t%c": contig name, position, "+" or "-".
    void print(std::string& out, const std::vector<Contig>& contigs) const;
};

// Contig name to contig index, as the reference lists them.
using ContigNameMap = std::map<std::string, int>;

struct SvEdge {
    SvBreakend bnds[2];
    int32_t svlen = 0;
    bool kind = false;

    // Breakend 0's tid, pos, strand ("+" first), breakend 1's, svlen, kind
    // ("R" first).
    bool operator<(const SvEdge& o) const;
    // Puts breakend 0 first: the lower contig, then the lower position, then
    // "+" before "-"; a swap moves whole breakends.
    void normalize();
    // The eight head columns.
    void print(std::string& out, const std::vector<Contig>& contigs) const;
    // Fills the head from fields 1 to 8. An unknown contig name is reported on
    // standard error and gives false, as do fewer than eight fields.
    static bool parse(const std::vector<char*>& fields, const ContigNameMap& names, SvEdge& out, int line);
};

struct SvEdgeSignature : SvEdge {
    std::string rname;

    // The head order, then the read name byte-wise.
    bool operator<(const SvEdgeSignature& o) const;
    // The head columns, a tab and the read name (no line end).
    void print(std::string& out, const std::vector<Contig>& contigs) const;
    // One signature-file line, its line end included, of a file written
    // against `contigs` (numbered from 0 in the format's own messages).
    // False when the line is no signature of them: `fault` then says what is
    // wrong with it, followed on a line of its own by the format's message
    // where it has one.
    static bool parseLine(char* line, int len, const ContigNameMap& names, const std::vector<Contig>& contigs,
                          SvEdgeSignature& out, int lineNo, std::string& fault);
};

// The frame of a file that one LongReadSV stage writes for the next (the
// signature file, the candidates file): a first line naming the format and
// its version, the record lines, and an end line holding the number of
// record lines and a SHA-256 of them. Record lines alone cannot say where a
// file ends: one cut after a whole line, or with a line dropped or
// repeated, would read as a file of other records. Equal record lines are
// no fault (a read whose records repeat gives equal signatures); the count
// and the digest tell a repeated line from them. Files written before the
// frame have neither line and are read without the check, after a warning.
// A file written with other files of its run (the signature file beside
// its ".cov") carries the run's tag on the line after the first
// (runtag::line), outside the records and their digest.
class StageFileFrame {
public:
    // What a line of a file being read is to its reader.
    enum class Line { kRecord, kFrame, kFault };

    // `kind` names the records in the first line and in messages:
    // "signatures" or "candidates".
    explicit StageFileFrame(const char* kind);

    // "#LongReadSV KIND v1" and a line feed.
    const std::string& headLine() const { return head_; }
    // How an end line starts: "#end records=N sha256=HEX" and a line feed.
    static constexpr const char* kEndStart = "#end ";

    // Writing: every record line as written, its line feed included; then
    // the end line over them (once).
    void add(const char* line, size_t len);
    void add(const std::string& line) { add(line.data(), line.size()); }
    std::string endLine();

    // Reading, every line in file order from line 0, its line feed
    // included: the head and the end line are kFrame, the others kRecord
    // (counted). kFault, with `fault` saying why, for a first line that
    // names another format, a line after the end line, or an end line that
    // does not read. A line without its line feed is left to the record
    // parser, which names that fault in its format's words.
    Line take(const char* line, size_t len, int lineNo, std::string& fault);
    // After the last line of a framed file: empty when the end line holds
    // the count and digest of the record lines, else what is wrong.
    std::string check();
    // Whether line 0 was the head line; false for a file written before the
    // frame (or an empty one).
    bool framed() const { return framed_; }
    // The run tag of line 1 of a framed file; empty without one.
    const std::string& runTag() const { return runTag_; }

private:
    std::string kind_, head_;
    ContentDigest digest_;
    int64_t records_ = 0;
    bool framed_ = false, ended_ = false;
    int64_t endRecords_ = 0;
    std::string endDigest_;
    std::string runTag_;
};

// The warning, once such a file is read, that a stage file without the
// frame was taken without the check that it is whole.
void warnUnframed(const std::string& algoName, const std::string& path);

// The signature file's text of `sigs`, handed to `put` piece by piece: the
// head line, the run tag's line when `runTag` is not empty, a line per
// signature, the end line.
void writeSignatureText(const std::deque<SvEdgeSignature>& sigs, const std::vector<Contig>& contigs,
                        const std::function<void(const std::string&)>& put, const std::string& runTag = "");

// Replaces `out` by the signatures of the signature file at `path`, written
// against `contigs`. The file is taken whole or not at all: a line that is
// no signature (cut, without its line feed, another number of columns, a
// field that does not read) or that breaks the signature order is a
// RuntimeError, "PATH line N: what", then the format's message where it has
// one; a signature left out would change every cluster around it. So is a
// framed file whose end line is missing or does not match its lines,
// "PATH: what". A file that cannot be opened is an InvalidArgument that
// `algoName` starts. The file's run tag (empty without one) goes to
// `runTag` when given.
void readSignatures(const std::string& path, const ContigNameMap& names, const std::vector<Contig>& contigs,
                    std::deque<SvEdgeSignature>& out, const std::string& algoName,
                    std::string* runTag = nullptr);

// Splits a writable text at every `delim`, each overwritten with a NUL:
// n delimiters give n + 1 fields, empty ones included.
std::vector<char*> splitInPlace(char* text, char delim);

// Strict base-10 reading of a whole field; false when the text is not one
// number in range.
bool parseInt64Field(const char* text, int64_t& out);

} // namespace quiravel
