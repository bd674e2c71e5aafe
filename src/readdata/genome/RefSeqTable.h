// Gene annotation from a RefSeq gene table (the refGene layout of the genome
// browsers: one transcript per line, 16 tab-separated columns), for
// accumulating coverage per gene.
//
// Columns: bin, transcript name, contig, strand, txStart, txEnd, cdsStart,
// cdsEnd, exonCount, exonStarts, exonEnds, score, gene name, cdsStartStat,
// cdsEndStat, exonFrames; the lists are comma-separated and the browser
// tables end them with a comma. Coordinates are 0-based and half-open. Lines
// starting with '#' are comments; columns after the 16th are ignored.
//
// Only transcripts with a usable coding region are kept: cdsStartStat other
// than "none" and "unk", cdsEndStat "incmpl" or "cmpl", and a non-empty
// coding range. Genes are numbered densely from 0 in order of the first kept
// transcript of each.
//
// A table is loaded once on one thread and only read afterwards, so any
// number of threads may query it at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quiravel {

// Codes of the coding-status names "none", "unk", "incmpl" and "cmpl".
namespace RefSeqCdsStat {
enum : uint32_t { None = 0, Unknown = 1, Incomplete = 2, Complete = 3 };
}

struct RefSeqTranscript {
    int32_t bin = 0;
    int32_t strand = 0; // -1 for "+", +1 for anything else
    int32_t txStart = 0;
    int32_t txEnd = 0;
    uint32_t cdsStart = 0;
    uint32_t cdsEnd = 0;
    int32_t exonCount = 0;
    std::vector<int> exonStarts; // exactly exonCount values each
    std::vector<int> exonEnds;
    std::vector<int> exonFrames;
    uint32_t score = 0;
    uint32_t cdsStartStat = 0; // RefSeqCdsStat codes
    uint32_t cdsEndStat = 0;
    std::string name;
    const char* contig = nullptr;       // the table's own copy of the contig name
    const int32_t* geneIndex = nullptr; // the index of the transcript's gene
};

struct RefSeqGene {
    std::string name;
    int32_t index = 0;
    std::vector<RefSeqTranscript*> transcripts; // in file order
};

class RefSeqTable {
public:
    RefSeqTable() = default;
    RefSeqTable(const RefSeqTable&) = delete;
    RefSeqTable& operator=(const RefSeqTable&) = delete;

    // The transcripts of `contig` that overlap [start, end) with their span
    // and with at least one exon, in file order; `out` is cleared first.
    // Returns whether any was found (false for an unknown contig).
    bool findTranscripts(std::string_view contig, int32_t start, int32_t end,
                         std::vector<const RefSeqTranscript*>& out) const;
    // The genes of those transcripts, as pointers to their indexes: each gene
    // once in order of first appearance, or with countMultiple once per
    // transcript. `out` is cleared first; returns whether it is not empty.
    bool findGenes(std::string_view contig, int32_t start, int32_t end, std::vector<const int32_t*>& out,
                   bool countMultiple) const;

    // The kept transcripts of each contig, in file order.
    std::map<std::string, std::vector<RefSeqTranscript*>, std::less<>> byContig;
    std::map<std::string, RefSeqGene> byGene;
    std::vector<RefSeqGene*> genes; // by gene index
    int32_t transcriptCount = 0;
    int32_t exonTotal = 0;

private:
    friend bool loadRefSeqFile(RefSeqTable& table, const char* path);

    // Calls fn for each transcript that findTranscripts reports, in order.
    template <class Fn>
    void forEachTranscript(std::string_view contig, int32_t start, int32_t end, Fn&& fn) const;

    std::vector<std::unique_ptr<RefSeqTranscript>> transcripts_;
};

// Loads a RefSeq gene table into an empty table. On failure prints one line
// to standard error (naming the file, and quoting the line at fault) and
// returns false; the transcripts kept before the failing line stay in the
// table, which the caller then abandons. The file is closed either way.
bool loadRefSeqFile(RefSeqTable& table, const char* path);

// Reads a comma-separated list of base-10 integers into `out` (cleared
// first). The empty piece after a final comma reads as a last 0, the way the
// browser tables end their lists. Returns the number of values, or -1 when a
// piece is not a whole 32-bit integer.
int parseIntList(const char* text, std::vector<int>& out);

} // namespace quiravel
