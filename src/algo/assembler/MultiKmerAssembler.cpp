#include "algo/assembler/MultiKmerAssembler.h"

#include <cstdio>

#include "algo/assembler/detail/SWCheck.h"
#include "base/Timer.h"

namespace quiravel {

void MultiKmerAssembler::estimateParameter(int avgReadLen) {
    estimateKmerParameters(estimateParams, minDp, avgReadLen, maxPruneFactor, minKmerSize, pruneFactor);
}

bool MultiKmerAssembler::estimateParameterIfDeep(int avgReadLen) {
    static Timer* t = Timer::get("\"estimateParameter\"");
    ScopedTimer st(t);
    if (minDp < estimateParams.minDepth) return false;
    estimateParameter(avgReadLen);
    return true;
}

void MultiKmerAssembler::normalizeHapCigar(const Haplotype& ref, Haplotype& hap) {
    Cigar out;
    auto emit = [&](int n, CigarOperator op) {
        if (n > 0) out.add(n, op);
    };
    int refPos = hap.loc.start - ref.loc.start, hapPos = 0;
    int refStart = -1, hapStart = -1; // the open difference block, if refStart >= 0
    int32_t start = hap.loc.start;
    const int refLen = static_cast<int>(ref.length());
    // A block closes at the first matching base after it.
    auto closeBlock = [&]() {
        if (hapStart == 0) {
            start = ref.loc.start + refPos;
            emit(hapPos, S);
        } else {
            const int dr = refPos - refStart, dh = hapPos - hapStart;
            if (dr == dh) {
                emit(dr, M);
            } else if (dr < dh) {
                emit(dr, M);
                emit(dh - dr, I);
            } else {
                emit(dh, M);
                emit(dr - dh, D);
            }
        }
        refStart = hapStart = -1;
    };
    auto openBlock = [&]() {
        if (refStart < 0) {
            refStart = refPos;
            hapStart = hapPos;
        }
    };
    for (uint32_t e : hap.cigar) {
        const int n = static_cast<int>(Cigar::getLength(e));
        switch (Cigar::getOp(e)) {
            case M:
            case EQ:
            case X: {
                int match = 0;
                for (int j = 0; j < n; ++j, ++refPos, ++hapPos) {
                    const bool same = refPos >= 0 && refPos < refLen &&
                                      static_cast<size_t>(hapPos) < hap.len &&
                                      hap.bases[hapPos] == ref.bases[refPos];
                    if (same) {
                        if (refStart >= 0) {
                            closeBlock();
                            match = 1;
                        } else {
                            ++match;
                        }
                    } else if (refStart < 0) {
                        emit(match, M);
                        match = 0;
                        openBlock();
                    }
                }
                if (match > 0) {
                    SW_CHECK(refStart == -1, "MultiKmerAssembler::normalizeHapCigar");
                    emit(match, M);
                }
                break;
            }
            case I:
            case S:
                openBlock();
                hapPos += n;
                break;
            case D:
                openBlock();
                refPos += n;
                break;
            default:
                fprintf(stderr, "invalid orgCigar op %d in haplotype\n", static_cast<int>(Cigar::getOp(e)));
                SW_CHECK(false, "MultiKmerAssembler::normalizeHapCigar");
        }
    }
    if (refStart >= 0) emit(hapPos - hapStart, S);
    hap.loc.start = start;
    hap.loc.end = start + out.getReferenceLength();
    hap.cigar = out;
}

} // namespace quiravel
