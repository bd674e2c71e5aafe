#include "algo/vcall/ReadRealigner.h"

#include <cmath>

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

} // namespace

void realignReadChunk(const std::vector<const Haplotype*>& haps, const std::vector<double>& lik,
                      const Haplotype* ref, std::vector<ReadClip>& clips, unsigned first, unsigned last,
                      int debugLevel) {
    static Timer* const timer = Timer::get("realign");
    ScopedTimer st(timer);
    const size_t H = haps.size();
    if (H == 0 || !ref) return;
    SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::CLIP_OVERHANG);
    SMITHWATERMAN::SWPairwiseAlignmentResult res;
    Cigar swCigar, cigar1, cigar2;
    for (unsigned j = first; j < last && j < clips.size(); ++j) {
        const double* row = &lik[(size_t)j * H];
        if (std::isnan(row[0])) continue;
        int best = -1;
        double bestValue = -INFINITY;
        for (size_t h = 0; h < H; ++h)
            if (row[h] > bestValue) {
                bestValue = row[h];
                best = (int)h;
            }
        if (best < 0) continue;
        ReadClip& clip = clips[j];
        const int len = clip.eoff - clip.soff;
        if (len <= 0) continue;
        const char* bases = clip.read->getBases() + clip.soff;
        const Haplotype& hap = *haps[(size_t)best];
        swCigar.clear();
        res.reset(&swCigar);
        sw.align(res, hap.bases, (int)hap.len, bases, len, CigarUtils::swParameters);
        if (res.alignment_offset < 0) continue;
        cigar1.clear();
        const int D = CigarUtils::projectCigar(swCigar, hap.cigar, cigar1, res.alignment_offset);
        const int N = hap.loc.start + D;
        cigar2.clear();
        CigarUtils::leftAlignCigarSequentially(cigar1, ref->bases, (int)ref->len, bases, len,
                                               N - ref->loc.start, 0, cigar2, false);
        if (debugLevel & 16) {
            checkLength(swCigar, len, "swCigar.getReadLength() == len");
            checkLength(cigar1, len, "cigar1.getReadLength() == len");
            checkLength(cigar2, len, "cigar2.getReadLength() == len");
        }
        // The clip now refers to the new read, which its vector's owner deletes.
        clip.read = new RealignedRead(clip, N, cigar2, best, true);
    }
}

} // namespace quiravel
