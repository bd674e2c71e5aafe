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
#include <map>
#include <string>
#include <vector>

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

// Replaces `out` by the signatures of the signature file at `path`, written
// against `contigs`. The file is taken whole or not at all: a line that is
// no signature (cut, without its line feed, another number of columns, a
// field that does not read) or that breaks the signature order is a
// RuntimeError, "PATH line N: what", then the format's message where it has
// one; a signature left out would change every cluster around it. A file
// that cannot be opened is an InvalidArgument that `algoName` starts.
void readSignatures(const std::string& path, const ContigNameMap& names, const std::vector<Contig>& contigs,
                    std::deque<SvEdgeSignature>& out, const std::string& algoName);

// Splits a writable text at every `delim`, each overwritten with a NUL:
// n delimiters give n + 1 fields, empty ones included.
std::vector<char*> splitInPlace(char* text, char delim);

// Strict base-10 reading of a whole field; false when the text is not one
// number in range.
bool parseInt64Field(const char* text, int64_t& out);

} // namespace quiravel
