/*
 * Builds the elements of a tumor or normal pileup and derives the per-read facts their flags
 * depend on. A read is first judged noisy or not and its indel neighbourhood marked; the element
 * makers turn such results into flag bits beside quality and error probability. Mate resolution
 * then works on a whole pileup, setting or clearing the kept bit instead of removing elements.
 * Elements point at their reads without owning them, so the reads must outlive the pileup.
 */
#include "algo/onco/TNsnvPileup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "readdata/bam/BamRecord.h"

namespace quiravel {

namespace {

// A deletion element stores base 0, so comparing raw bases could confuse it with a real base; this
// code keeps the two apart.
constexpr uint8_t kDeletionCode = 255;

uint8_t observation(const TNsnvPileupElement& e) {
    return (e.flags & TNsnvPileupElement::kBase) ? e.base : kDeletionCode;
}

uint32_t strandBits(const Read& read) {
    return (read.flag & BAM_FLAG_REVERSE) ? TNsnvPileupElement::kReverse : TNsnvPileupElement::kForward;
}

// True when the record carries XT of character type with value M.
bool hasXtM(const Read& read) {
    // Only BAM-backed reads are searched for tags; any other kind counts as not having the tag.
    const auto* bam = dynamic_cast<const BAMRead*>(&read);
    if (!bam) return false;
    const uint8_t* p = bam_rec_aux(&bam->bam);
    const uint8_t* end = p + bam->bam.aux_len;
    while (p < end) {
        const int size = bam_tag_entry_size(p, end);
        // A malformed entry has no usable size to step over, so the walk ends here.
        if (size < 0) return false;
        if (p[0] == 'X' && p[1] == 'T' && p[2] == 'A') return size >= 4 && p[3] == 'M';
        p += size;
    }
    return false;
}

} // namespace

TNsnvPileupElement TNsnvPileupElement::makeBase(const Read& read, bool tumor, uint8_t base, uint8_t qual,
                                                int32_t minBaseQual, bool noisy, bool nearDeletion,
                                                bool nearInsertion) {
    TNsnvPileupElement e;
    e.flags = (tumor ? kTumor : 0) | strandBits(read) | (read.mapq != 0 ? kMapqNonZero : 0) |
              (noisy ? 0 : kNotNoisy) | (qual >= minBaseQual ? kMinBaseQual : 0) | kBase |
              (nearDeletion ? kNearDeletion : 0) | (nearInsertion ? kNearInsertion : 0);
    // Phred scale: quality 20 gives an error probability of 0.01.
    e.errorProb = std::pow(10.0, -qual / 10.0);
    e.read = &read;
    e.base = base;
    e.qual = qual;
    return e;
}

TNsnvPileupElement TNsnvPileupElement::makeDeletion(const Read& read, bool tumor, bool noisy) {
    TNsnvPileupElement e;
    // Neither kBase nor kMinBaseQual is set, so a view that requires either bit leaves deletions
    // out. The fixed error probability of 0.000001 corresponds to the quality of 60.
    e.flags = strandBits(read) | (read.mapq != 0 ? kMapqNonZero : 0) | (noisy ? 0 : kNotNoisy) |
              (tumor ? kTumor : 0);
    e.errorProb = 0.000001;
    e.read = &read;
    e.base = 0;
    e.qual = 60;
    return e;
}

bool pileupQualityBefore(const TNsnvPileupElement& a, const TNsnvPileupElement& b) {
    if (a.qual != b.qual) return a.qual > b.qual;
    if (a.base != b.base) return a.base < b.base;
    return a.read->mapq > b.read->mapq;
}

// Leaves at most one kept element per read name, in a single pass where the map holds the index of
// the current survivor. When mates agree, the higher quality wins and a tie keeps the earlier one.
// When they disagree, both are dropped, unless preferNonRef is set: with reference A, an A of
// quality 40 followed by a T of quality 10 keeps the T. Deletions count as non-reference.
void resolveOverlappingMates(TNsnvPileup& pileup, uint8_t ref, bool preferNonRef) {
    std::unordered_map<std::string, size_t> seen;
    for (auto& e : pileup) e.flags |= TNsnvPileupElement::kKept;
    for (size_t i = 0; i < pileup.size(); ++i) {
        TNsnvPileupElement& cur = pileup[i];
        auto it = seen.find(cur.read->name);
        if (it == seen.end()) {
            seen.emplace(cur.read->name, i);
            continue;
        }
        TNsnvPileupElement& prev = pileup[it->second];
        const uint8_t a = observation(cur), b = observation(prev);
        if (a == b) {
            if (cur.qual > prev.qual) {
                prev.flags &= ~TNsnvPileupElement::kKept;
                it->second = i;
            } else {
                cur.flags &= ~TNsnvPileupElement::kKept;
            }
        } else if (!preferNonRef) {
            cur.flags &= ~TNsnvPileupElement::kKept;
            prev.flags &= ~TNsnvPileupElement::kKept;
            // Forgetting the name means a further element with it would start afresh and stay
            // kept.
            seen.erase(it);
        } else if (a == ref) {
            cur.flags &= ~TNsnvPileupElement::kKept;
        } else {
            // The current element is non-reference here, so it replaces the earlier one even if
            // that was non-reference too; quality plays no part.
            prev.flags &= ~TNsnvPileupElement::kKept;
            it->second = i;
        }
    }
}

// Marks read offsets within five of an indel's start, 1 for insertion and 2 for deletion. For
// 50M2D50M, offsets 45 to 55 get 2. Where neighbourhoods overlap, the first event in the CIGAR
// keeps its mark.
void readIndelNeighbourhood(const Read& read, std::vector<uint8_t>& marks) {
    marks.assign(static_cast<size_t>(std::max(read.len, 0)), 0);
    int64_t f = 0;
    for (int i = 0; i < read.cigar_ops; ++i) {
        const uint32_t code = bam_cigar_op(read.cigar[i]);
        const uint32_t l = bam_cigar_len(read.cigar[i]);
        if (code == BAM_CIGAR_I || code == BAM_CIGAR_D) {
            const uint8_t mark = code == BAM_CIGAR_I ? 1 : 2;
            const int64_t lo = std::max<int64_t>(f - 5, 0);
            const int64_t hi = std::min<int64_t>(f + 5, static_cast<int64_t>(marks.size()) - 1);
            for (int64_t j = lo; j <= hi; ++j)
                if (marks[static_cast<size_t>(j)] == 0) marks[static_cast<size_t>(j)] = mark;
        }
        // Only operations that consume read bases advance the offset; a deletion leaves it in
        // place.
        if (code == BAM_CIGAR_M || code == BAM_CIGAR_I || code == BAM_CIGAR_S || code == BAM_CIGAR_EQ ||
            code == BAM_CIGAR_X)
            f += l;
    }
}

void readDeletionPositions(const Read& read, std::vector<uint32_t>& positions) {
    positions.clear();
    CigarIterator it;
    it.init(read, 0, read.end, CigarIterator::kDeletion);
    // The clip has to be applied to the iterator before the first next call, so that the loop
    // walks the adjusted range.
    adapterClip(read, it);
    while (it.next(read))
        for (uint32_t p = it.rstart; p < it.rend; ++p) positions.push_back(p);
}

// Tests run from cheap to costly: empty read or XT tag, soft-clipped share, then summed quality of
// mismatching bases. The clip limit is inclusive, so 30S70M is noisy at 0.3, while the mismatch
// limit is exclusive: mismatches of 40 and 60 pass at 100.
bool isNoisyRead(const Read& read, const std::vector<char>& ref, uint32_t refStart, float maxClipFrac,
                 int32_t maxMismatchQual) {
    if (read.len == 0 || hasXtM(read)) return true;
    uint64_t total = 0, clipped = 0;
    for (int i = 0; i < read.cigar_ops; ++i) {
        const uint32_t l = bam_cigar_len(read.cigar[i]);
        // The denominator sums all CIGAR lengths, deletions included, so it can exceed the read
        // length.
        total += l;
        if (bam_cigar_op(read.cigar[i]) == BAM_CIGAR_S) clipped += l;
    }
    if (total > 0 && static_cast<float>(clipped) / static_cast<float>(total) >= maxClipFrac) return true;
    const char* bases = read.getBases();
    const uint8_t* quals = read.getQuals();
    const uint32_t refEnd = refStart + static_cast<uint32_t>(ref.size());
    int64_t sum = 0;
    CigarIterator it;
    // Limiting the walk to the span of ref keeps p - refStart a valid index; mismatches outside
    // that span add nothing to the sum.
    it.init(read, refStart, refEnd, CigarIterator::kMatch);
    while (it.next(read)) {
        for (uint32_t p = it.rstart; p < it.rend; ++p) {
            const uint32_t q = it.qstart + (p - it.rstart);
            if (bases[q] != ref[p - refStart]) sum += quals[q];
        }
    }
    return sum > maxMismatchQual;
}

void dumpPileup(FILE* out, const TNsnvPileup& pileup, uint32_t mask) {
    std::vector<std::string> lines;
    char buf[64];
    for (const auto& e : pileup) {
        if (!e.inView(mask)) continue;
        snprintf(buf, sizeof buf, " %c %d %c\n", "ACGT"[e.base & 3], e.qual,
                 (e.read->flag & BAM_FLAG_REVERSE) ? 'N' : 'P');
        lines.push_back(std::string(e.read->name) + buf);
    }
    // Sorting the text makes the dump independent of pileup order, so dumps taken before and after
    // a quality sort can be compared.
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) fputs(l.c_str(), out);
    fprintf(out, "Total cnt = %lu\n", static_cast<unsigned long>(lines.size()));
}

} // namespace quiravel
