// The alternative-path aligner and the prefix-trimming aligner.
#include <cstring>
#include <vector>

#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/detail/SWFullMatrix.h"
#include "base/Check.h"

namespace quiravel {
namespace SMITHWATERMAN {

void SWPairwiseAlignmentWithAlterPath::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen,
                                             const char* alt, int altLen, const Parameters& param) {
    const int ref_len = refLen, alt_len = altLen;
    QV_CHECK(ref_len > 0);
    QV_CHECK(alt_len > 0);
    // No caller aligns locally here, and the walk below is not the local one.
    QV_CHECK(strategy != LOCAL_ALIGNMENT);
    // The buffers belong to the thread and only grow, so after a large pair they are longer than
    // needed. H and T share one vector, with T starting cells entries in, hence 2 * cells.
    thread_local std::vector<int32_t> matrices;
    thread_local std::vector<uint8_t> ties;
    size_t cells = static_cast<size_t>(refLen + 1) * (altLen + 1);
    if (matrices.size() < 2 * cells) matrices.resize(2 * cells);
    if (ties.size() < cells) ties.resize(cells);
    int32_t* H = matrices.data();
    int32_t* T = H + cells;
    detail::fullMatrixFill(ref, refLen, alt, altLen, H, T, ties.data(), param, strategy);
    result.reserved_flag = 0;
    detail::fullMatrixResult(H, T, ties.data(), refLen, altLen, strategy, result);
}

namespace {

// Puts p M in front of the cigar; true when its first gap could move one
// base to the left. An empty prefix answers false.
bool prependMatches(Cigar& cigar, int p, const char* ref, int refLen, const char* alt, int altLen) {
    // The gap is read before M goes in front of it. With ref CAG, alt CAAG, p = 2 and a leading
    // 1I, ref[1] and alt[2] are both A, so the insertion could sit one base earlier.
    bool check = false;
    if (p > 0 && !cigar.empty()) {
        CigarOperator op = Cigar::getOp(cigar.front());
        int l = static_cast<int>(Cigar::getLength(cigar.front()));
        if (op == I && p - 1 + l < altLen)
            check = ref[p - 1] == alt[p - 1 + l];
        else if (op == D && p - 1 + l < refLen)
            check = alt[p - 1] == ref[p - 1 + l];
    }
    if (p > 0) {
        // The length sits above the low four bits, so adding p << 4 lengthens a leading M and
        // keeps its operator.
        if (!cigar.empty() && Cigar::getOp(cigar.front()) == M)
            cigar.front() += static_cast<uint32_t>(p) << 4;
        else
            cigar.insert(cigar.begin(), Cigar::make(static_cast<uint32_t>(p), M));
    }
    return check;
}

// Appends k M; true when the last gap could move one base to the left past
// the junction. k = 0 appends nothing and answers false, and so does a
// check that would read before either sequence.
bool appendMatches(Cigar& cigar, int k, const char* ref, int refLen, const char* alt, int altLen) {
    if (k <= 0) return false;
    bool check = false;
    // The last element is read before cigar.add puts M behind it.
    if (!cigar.empty()) {
        CigarOperator op = Cigar::getOp(cigar.back());
        int l = static_cast<int>(Cigar::getLength(cigar.back()));
        int r = refLen - k - 1, a = altLen - k - l - 1;
        if (op == I && r >= 0 && a >= 0)
            check = ref[r] == alt[a];
        else if (op == D && altLen - k - 1 >= 0 && refLen - k - l - 1 >= 0)
            check = alt[altLen - k - 1] == ref[refLen - k - l - 1];
    }
    cigar.add(k, M);
    return check;
}

} // namespace

void SWPairwiseAlignmentPrefix::alignMiddle(SWPairwiseAlignmentResult& result, const char* ref, int refLen,
                                            const char* alt, int altLen, const Parameters& param,
                                            OVERHANG_STRATEGY s) {
    if (alter_path_flags[0] || alter_path_flags[1] || alter_path_flags[2])
        SWPairwiseAlignmentWithAlterPath(s).align(result, ref, refLen, alt, altLen, param);
    else
        SWEngine::create()->align(result, ref, refLen, alt, altLen, param, s);
}

// Trims equal bases from the start, and for some strategies from the end, aligns what is left and
// puts the trimmed bases back as M. If nothing can be trimmed, the whole pair is aligned. It
// returns 0 on every path; the outcome is in result.
int SWPairwiseAlignmentPrefix::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen,
                                     const char* alt, int altLen, const Parameters& param) {
    // Trimming compares letters and credits w_match for each trimmed base, which scores from a
    // matrix could contradict.
    QV_CHECK(!param.w_matrix);
    Cigar& cigar = *result.cigar;
    bool prefix = false, suffix = false;
    if (strategy == LEADING_GAP_OVERHANG) {
        prefix = true;
    } else if (strategy == GAP_OVERHANG) {
        prefix = suffix = true;
    } else {
        prefix = suffix = refLen >= 10 && memcmp(ref, "NNNNNNNNNN", 10) == 0;
    }
    auto whole = [&]() {
        SWEngine::create()->align(result, ref, refLen, alt, altLen, param, strategy);
        return 0;
    };
    if (!prefix) return whole();

    const int shorter = refLen < altLen ? refLen : altLen;
    int i = 0;
    while (i < shorter && ref[i] == alt[i]) ++i;
    // Tested before i == refLen, so equal sequences end here as one M and the next branch has at
    // least one base to insert.
    if (i == altLen) {
        cigar.add(altLen, M);
        result.alignment_offset = 0;
        return 0;
    }
    if (i == refLen) {
        cigar.add(altLen - i, I);
        result.junction_flag = prependMatches(cigar, i, ref, refLen, alt, altLen);
        result.alignment_offset = 0;
        return 0;
    }
    int p;
    // The prefix gives up as many bases as the lengths differ, leaving them to the middle
    // alignment: lengths 12 and 10 with i = 5 give e = 2 and p = 3. When e uses up the prefix,
    // nothing is left to trim.
    if (keep_length_difference) {
        int e = refLen > altLen ? refLen - altLen : altLen - refLen;
        if (e >= i) return whole();
        p = i - e;
    } else {
        if (i == 0) return whole();
        p = i;
    }
    int k = 0;
    if (suffix)
        while (k < shorter && ref[refLen - 1 - k] == alt[altLen - 1 - k]) ++k;
    if (suffix && k > 0) {
        // In a repeat the prefix and suffix can claim the same bases, so the prefix is cut back.
        // For ref CAAAG and alt CAAG, k = 3 and shorter = 4 give pp = 1, mR = 1, mA = 0 and the
        // cigar 1M1D3M.
        int pp = p < shorter - k ? p : shorter - k;
        int mR = refLen - k - pp, mA = altLen - k - pp;
        if (mR == 0) {
            if (mA > 0) cigar.add(mA, I);
        } else if (mA == 0) {
            cigar.add(mR, D);
        } else {
            alignMiddle(result, ref + pp, mR, alt + pp, mA, param, GAP_OVERHANG);
            result.score += (k + pp) * param.w_match;
        }
        // Both results are stored before the || because each call also edits the cigar;
        // short-circuiting would drop the suffix M.
        bool pc = prependMatches(cigar, pp, ref, refLen, alt, altLen);
        bool sc = appendMatches(cigar, k, ref, refLen, alt, altLen);
        result.junction_flag = pc || sc;
        result.alignment_offset = 0;
    } else {
        // Here p is below both lengths, so neither remainder is empty.
        alignMiddle(result, ref + p, refLen - p, alt + p, altLen - p, param, LEADING_GAP_OVERHANG);
        result.junction_flag = prependMatches(cigar, p, ref, refLen, alt, altLen);
        result.score += p * param.w_match;
        result.alignment_offset = 0;
    }
    // The trimmed cigar is emptied first so that the whole alignment starts from a clean result
    // holding the same cigar object.
    if (realign_on_flags && (result.band_flag || result.tie_flag || result.junction_flag)) {
        cigar.clear();
        result.reset(result.cigar);
        return whole();
    }
    return 0;
}

} // namespace SMITHWATERMAN
} // namespace quiravel
