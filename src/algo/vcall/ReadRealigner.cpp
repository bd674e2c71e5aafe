/*
 * Gives each read clip in a chunk a new read placed along its best haplotype. A clip's row of
 * likelihoods picks the haplotype, and the clip's bases are placed on it by exact search or,
 * failing that, by Smith-Waterman. The resulting CIGAR is projected onto the reference through the
 * haplotype's own CIGAR and may then be left-aligned and given hard clips. Clips that are
 * rejected, empty or cannot be placed keep the read they had.
 */
#include "algo/vcall/ReadRealigner.h"

#include <cmath>
#include <cstring>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/SmithWaterman.h"
#include "algo/vcall/HapBamWriter.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

void checkLength(const Cigar& c, int len, const char* what) {
    if (c.getReadLength() != len) {
        fprintf(stderr, "realignReadChunk: assertion \"%s\" failed\n", what);
        abort();
    }
}

// Higher is simpler. A reference haplotype with a one-element CIGAR scores 1, another haplotype
// with one element 0, and one with three elements -2.
int simplicity(const Haplotype& h) {
    return (h.isRef ? 1 : 0) + (h.cigar.empty() ? 0 : 1 - (int)h.cigar.size());
}

// Counts CIGAR elements, not bases: a deletion of 20 bases is one.
int indelElements(const Cigar& c) {
    int n = 0;
    for (uint32_t w : c)
        if (Cigar::getOp(w) == I || Cigar::getOp(w) == D) ++n;
    return n;
}

} // namespace

// Gives the offset only when the read occurs exactly once in the haplotype. A read with anything
// but upper-case A, C, G or T returns -1 and so goes to the aligner.
int exactPlacement(const char* hap, int hapLen, const char* read, int len) {
    if (len <= 0 || len > hapLen) return -1;
    for (int i = 0; i < len; ++i)
        if (read[i] != 'A' && read[i] != 'C' && read[i] != 'G' && read[i] != 'T') return -1;
    const void* hit = memmem(hap, (size_t)hapLen, read, (size_t)len);
    if (!hit) return -1;
    const int at = (int)(static_cast<const char*>(hit) - hap);
    // Searching from the next base also finds overlapping copies: ACAC occurs in ACACAC at 0 and
    // at 2, so the placement is ambiguous.
    if (memmem(hap + at + 1, (size_t)(hapLen - at - 1), read, (size_t)len)) return -1;
    return at;
}

int bestHaplotype(const std::vector<const Haplotype*>& haps, const double* row, const RealignRule& rule) {
    const size_t H = haps.size();
    if (!rule.preferSimple) {
        int best = -1;
        double bestValue = -INFINITY;
        // The strict comparison gives a tie to the lowest index, and a row with nothing above
        // minus infinity returns -1.
        for (size_t h = 0; h < H; ++h)
            if (row[h] > bestValue) {
                bestValue = row[h];
                best = (int)h;
            }
        return best;
    }
    int best = -1, second = -1;
    for (size_t h = 0; h < H; ++h) {
        // A later haplotype must win by more than 0.0001, so differences of rounding size do not
        // change the order.
        if (best < 0 || row[h] > row[best] + 0.0001) {
            second = best;
            best = (int)h;
        } else if (second < 0 || row[h] > row[second] + 0.0001) {
            second = (int)h;
        }
    }
    // With no close runner-up the best one stands, however complex it is.
    if (best < 0 || second < 0 || !(row[second] > row[best] - 0.2)) return best;
    const double top = row[best];
    int choice = best;
    // Candidates are measured against the top value, not the current choice, so the choice cannot
    // drift more than 0.2 down. If a three-element haplotype has -10.0 and the one-element
    // reference -10.1, the reference is chosen.
    for (size_t j = 0; j < H; ++j)
        if ((int)j != choice && row[j] >= top - 0.2 &&
            simplicity(*haps[j]) > simplicity(*haps[(size_t)choice]))
            choice = (int)j;
    return choice;
}

void realignReadChunk(const std::vector<const Haplotype*>& haps, const std::vector<double>& lik,
                      const Haplotype* ref, std::vector<ReadClip>& clips, unsigned first, unsigned last,
                      int debugLevel, const RealignRule& rule) {
    static Timer* const timer = Timer::get("realign");
    ScopedTimer st(timer);
    const size_t H = haps.size();
    if (H == 0 || !ref) return;
    SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::CLIP_OVERHANG);
    SMITHWATERMAN::SWPairwiseAlignmentResult res;
    Cigar swCigar, cigar1, cigar2;
    for (unsigned j = first; j < last && j < clips.size(); ++j) {
        // Rows lie one after another, H values per clip, in the order of clips.
        const double* row = &lik[(size_t)j * H];
        // HaploModel::adjustLikelihoods puts NaN here for a read that no haplotype explains.
        if (std::isnan(row[0])) continue;
        const int best = bestHaplotype(haps, row, rule);
        if (best < 0) continue;
        ReadClip& clip = clips[j];
        const int len = clip.eoff - clip.soff;
        if (len <= 0) continue;
        const char* bases = clip.read->getBases() + clip.soff;
        const Haplotype& hap = *haps[(size_t)best];
        swCigar.clear();
        res.reset(&swCigar);
        // A unique exact match becomes a single M element and spares the alignment.
        const int exact = exactPlacement(hap.bases, (int)hap.len, bases, len);
        if (exact >= 0) {
            res.alignment_offset = exact;
            swCigar.add(len, M);
        } else {
            sw.align(res, hap.bases, (int)hap.len, bases, len, CigarUtils::swParameters);
        }
        if (res.alignment_offset < 0) continue;
        cigar1.clear();
        // This local hides the CIGAR operator of the same name, which is why the code below writes
        // CigarOperator::D.
        const int D = CigarUtils::projectCigar(swCigar, hap.cigar, cigar1, res.alignment_offset);
        const int N = hap.loc.start + D;
        cigar2.clear();
        // Without the rule each CIGAR is left-aligned. With it, only one that has exactly one
        // indel element is, and the others are taken over unchanged.
        if (!rule.leftAlignSingleIndel)
            CigarUtils::leftAlignCigarSequentially(cigar1, ref->bases, (int)ref->len, bases, len,
                                                   N - ref->loc.start, 0, cigar2, false);
        else if (indelElements(cigar1) == 1)
            CigarUtils::leftAlignCigarSequentially(cigar1, ref->bases, (int)ref->len, bases, len,
                                                   N - ref->loc.start, 0, cigar2, true);
        else
            cigar2 = cigar1;
        if (debugLevel & 16) {
            checkLength(swCigar, len, "swCigar.getReadLength() == len");
            checkLength(cigar1, len, "cigar1.getReadLength() == len");
            checkLength(cigar2, len, "cigar2.getReadLength() == len");
        }
        int start = N;
        if (rule.hardClipEnds) {
            // The read keeps its clip's bases; the rest is named by hard
            // clips so that the record still describes the whole read.
            Cigar clipped;
            const int readLen = clip.read->len;
            if (clip.soff > 0) clipped.add(clip.soff, CigarOperator::H);
            bool lead = true;
            for (uint32_t w : cigar2) {
                // A deletion before the first base covers no read base, so it is dropped and the
                // start moves past it: 3D50M at 1000 becomes 50M at 1003.
                if (lead && Cigar::getOp(w) == CigarOperator::D) {
                    start += (int)Cigar::getLength(w);
                    continue;
                }
                lead = false;
                clipped.add((int)Cigar::getLength(w), Cigar::getOp(w));
            }
            // For a read of 100 bases with a clip from 5 to 95, the result has 5H at each end.
            if (clip.eoff < readLen) clipped.add(readLen - clip.eoff, CigarOperator::H);
            cigar2 = clipped;
        }
        // The clip now refers to the new read, which its vector's owner deletes.
        clip.read = new RealignedRead(clip, start, cigar2, best, rule.trimEndInsertions);
    }
}

} // namespace quiravel
