/*
 * Parses tab-separated transcript rows into a table indexed by gene and by contig, then answers
 * which transcripts or genes have an exon overlapping a region. A load validates each row in full
 * before linking it, so the indexes hold only coding transcripts with consistent exon lists. The
 * table's transcript list owns the objects, while both indexes and the query results hold plain
 * pointers into the table. Gene positions and totals are rebuilt at the end of a successful load,
 * and both queries share one overlap walk.
 */
#include "readdata/genome/RefSeqTable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readdata/io/IOHandle.h"
#include "readdata/io/LineReader.h"

namespace quiravel {

namespace {

// The highest field read is fields[15], so a row needs at least 16; further columns are ignored.
constexpr size_t kColumns = 16;

// A whole base-10 number within [lo, hi]: an empty or partly numeric field
// must not slip through as 0 and move an exon.
bool parseNumber(const char* text, long lo, long hi, long& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale ERANGE would reject a good
    // number.
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
    value = v;
    return true;
}

bool parseSigned(const char* text, int32_t& out) {
    long v;
    if (!parseNumber(text, INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parseUnsigned(const char* text, uint32_t& out) {
    long v;
    if (!parseNumber(text, 0, UINT32_MAX, v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The position in kNames is the stored code, which hasCodingRegion compares with the RefSeqCdsStat
// values, so the order here must match them.
bool parseCdsStat(const char* text, uint32_t& out) {
    static const char* const kNames[] = {"none", "unk", "incmpl", "cmpl"};
    for (uint32_t i = 0; i < 4; ++i) {
        if (!strcmp(text, kNames[i])) {
            out = i;
            return true;
        }
    }
    return false;
}

bool hasCodingRegion(const RefSeqTranscript& t) {
    return t.cdsStartStat != RefSeqCdsStat::None && t.cdsStartStat != RefSeqCdsStat::Unknown &&
           (t.cdsEndStat == RefSeqCdsStat::Incomplete || t.cdsEndStat == RefSeqCdsStat::Complete) &&
           t.cdsStart != t.cdsEnd;
}

} // namespace

// Returns the number of values, or -1 when an item is not a number. A trailing comma yields an
// extra 0: "10,20," gives {10, 20, 0} and returns 3, and the caller trims it. An entirely empty
// text or an empty item in the middle ("1,,2") is refused.
int parseIntList(const char* text, std::vector<int>& out) {
    out.clear();
    const char* piece = text;
    for (;;) {
        const char* comma = strchr(piece, ',');
        const std::string item = comma ? std::string(piece, comma) : std::string(piece);
        long v = 0;
        const bool finalEmpty = !comma && item.empty() && piece != text;
        if (!finalEmpty && !parseNumber(item.c_str(), INT32_MIN, INT32_MAX, v)) return -1;
        out.push_back(static_cast<int>(v));
        if (!comma) break;
        piece = comma + 1;
    }
    return static_cast<int>(out.size());
}

// Returns false at the first bad row; rows linked before it stay in the table, but genes and the
// totals are not refreshed.
bool loadRefSeqFile(RefSeqTable& table, const char* path) {
    std::unique_ptr<IOHandle> h = IOHandle::open(path, "r");
    if (!h) {
        fprintf(stderr, "Failed to open RefSeq file %s, %s\n", path, strerror(errno));
        return false;
    }
    LineReader lr(h.get());
    std::vector<char*> fields;
    std::string lineText;
    while (lr.next()) {
        char* line = lr.line();
        size_t len = lr.length();
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        if (line[0] == '#') continue;
        // Splitting overwrites the tabs with terminators, so the messages below need this intact
        // copy of the line.
        lineText.assign(line, len);

        fields.clear();
        fields.push_back(line);
        for (char* p = line; *p; ++p) {
            if (*p == '\t') {
                *p = '\0';
                // Adjacent tabs produce an empty field rather than being skipped, which keeps the
                // column positions fixed.
                fields.push_back(p + 1);
            }
        }
        // A blank line has one field and therefore fails the load too.
        if (fields.size() < kColumns) {
            fprintf(stderr, "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n",
                    path);
            return false;
        }

        auto t = std::make_unique<RefSeqTranscript>();
        t->strand = strcmp(fields[3], "+") == 0 ? -1 : 1;
        t->name = fields[1];
        // Numeric columns, 1-based as users count them in messages.
        int badColumn = 0;
        if (!parseSigned(fields[0], t->bin))
            badColumn = 1;
        else if (!parseSigned(fields[4], t->txStart))
            badColumn = 5;
        else if (!parseSigned(fields[5], t->txEnd))
            badColumn = 6;
        else if (!parseUnsigned(fields[6], t->cdsStart))
            badColumn = 7;
        else if (!parseUnsigned(fields[7], t->cdsEnd))
            badColumn = 8;
        else if (!parseSigned(fields[8], t->exonCount))
            badColumn = 9;
        else if (parseIntList(fields[9], t->exonStarts) < 0)
            badColumn = 10;
        else if (parseIntList(fields[10], t->exonEnds) < 0)
            badColumn = 11;
        else if (!parseUnsigned(fields[11], t->score))
            badColumn = 12;
        else if (parseIntList(fields[15], t->exonFrames) < 0)
            badColumn = 16;
        if (badColumn) {
            fprintf(stderr, "Invalid number in column %d at line \"%s\" in RefSeq file %s\n", badColumn,
                    lineText.c_str(), path);
            return false;
        }
        if (!parseCdsStat(fields[13], t->cdsStartStat) || !parseCdsStat(fields[14], t->cdsEndStat)) {
            fprintf(stderr, "Unknown cds stat descr at line \"%s\" in RefSeq file %s\n", lineText.c_str(),
                    path);
            return false;
        }
        // The final comma of a browser list leaves one value too many.
        const size_t count = t->exonCount < 0 ? 0 : static_cast<size_t>(t->exonCount);
        for (std::vector<int>* list : {&t->exonStarts, &t->exonEnds, &t->exonFrames})
            if (list->size() > count) list->resize(count);
        // forEachTranscript indexes the exon lists up to exonCount without checking sizes, so no
        // transcript may pass with a shorter list. With exonCount 2, "10,20," was parsed as three
        // values and cut to two above, and is accepted.
        if (t->exonCount < 0 || t->exonStarts.size() != count || t->exonEnds.size() != count ||
            t->exonFrames.size() != count) {
            fprintf(stderr,
                    "Exon starts or ends or frames count does not match exonCount at line \"%s\" in RefSeq "
                    "file %s\n",
                    lineText.c_str(), path);
            return false;
        }
        // Skipped only after validation, so a malformed non-coding row still fails the load. The
        // transcript is freed here, having entered no index.
        if (!hasCodingRegion(*t)) continue;

        auto gene = table.byGene.find(fields[12]);
        if (gene == table.byGene.end()) {
            gene = table.byGene.emplace(fields[12], RefSeqGene()).first;
            gene->second.name = fields[12];
            // The size already includes the new gene, so the first gets 0, the second 1: dense
            // positions in order of first appearance.
            gene->second.index = static_cast<int32_t>(table.byGene.size() - 1);
        }
        // Points at the gene's own index, so the address also identifies the gene; entries of
        // byGene must not move while transcripts refer to them.
        t->geneIndex = &gene->second.index;
        gene->second.transcripts.push_back(t.get());
        auto contig = table.byContig.find(std::string_view(fields[2]));
        if (contig == table.byContig.end())
            contig = table.byContig.emplace(fields[2], std::vector<RefSeqTranscript*>()).first;
        t->contig = contig->first.c_str();
        contig->second.push_back(t.get());
        // Ownership moves last because t is used above; the object itself stays put, so the
        // pointers already stored remain valid.
        table.transcripts_.push_back(std::move(t));
    }
    if (lr.failed()) {
        // The message needs the handle, which is therefore released only after this check.
        fprintf(stderr, "Failed to read RefSeq file %s, %s\n", path, h->strerror());
        return false;
    }
    h.reset();

    table.genes.assign(table.byGene.size(), nullptr);
    for (auto& entry : table.byGene) table.genes[entry.second.index] = &entry.second;
    // Counted afresh from byContig, so the totals cover all transcripts in the table, including
    // those of earlier loads.
    table.transcriptCount = 0;
    table.exonTotal = 0;
    for (const auto& entry : table.byContig) {
        for (const RefSeqTranscript* t : entry.second) {
            ++table.transcriptCount;
            table.exonTotal += t->exonCount;
        }
    }
    return true;
}

// Calls fn at most once per transcript, in load order, when an exon overlaps the half-open range
// [start, end). An unknown contig gives no calls.
template <class Fn>
void RefSeqTable::forEachTranscript(std::string_view contig, int32_t start, int32_t end, Fn&& fn) const {
    const auto it = byContig.find(contig);
    if (it == byContig.end()) return;
    for (const RefSeqTranscript* t : it->second) {
        // Cheap rejection by the transcript's whole extent before its exons are scanned.
        if (!(start < t->txEnd && t->txStart < end)) continue;
        for (int32_t i = 0; i < t->exonCount; ++i) {
            // Touching is not overlapping: an exon 100-200 misses a query 200-210 but meets
            // 199-210. A query lying wholly within an intron matches nothing.
            if (start < t->exonEnds[i] && t->exonStarts[i] < end) {
                fn(t);
                break;
            }
        }
    }
}

bool RefSeqTable::findTranscripts(std::string_view contig, int32_t start, int32_t end,
                                  std::vector<const RefSeqTranscript*>& out) const {
    out.clear();
    forEachTranscript(contig, start, end, [&](const RefSeqTranscript* t) { out.push_back(t); });
    return !out.empty();
}

// With countMultiple a gene appears once for each matching transcript, otherwise once in all. The
// results point at gene indexes inside the table, so they must not outlive it.
bool RefSeqTable::findGenes(std::string_view contig, int32_t start, int32_t end,
                            std::vector<const int32_t*>& out, bool countMultiple) const {
    out.clear();
    forEachTranscript(contig, start, end, [&](const RefSeqTranscript* t) {
        if (!countMultiple)
            for (const int32_t* g : out)
                if (g == t->geneIndex) return;
        // The return above leaves only the callback, so the walk goes on with the next transcript.
        out.push_back(t->geneIndex);
    });
    return !out.empty();
}

} // namespace quiravel
