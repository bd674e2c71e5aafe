// NovoRows: the option rows that both callers on the novo engine (Palvorn
// and VOradudivera) give alike, with the same name, kind, range, target and
// help: declared once, and placed by each caller's table where it lists
// them, with a modifier of its own where the caller applies it in another
// turn. A row whose range, help or setter differs between the callers stays
// in that caller's own table.
#pragma once

#include "algo/AlgoOptionTable.h"

namespace quiravel {

struct NovoRows {
    AlgoOptionRow normalSample, tumorSample, dbsnp, cosmic, pon;
    AlgoOptionRow kmerSizes, assembleMode, resampleDepth, resampleReadLen;
    AlgoOptionRow fgMinBaseQual, fgMinDepth, fgMinIndelSupport, fgMinIndelRatio, fgMinSnpSupport,
        fgMinSnpRatio, fgMinScaffoldSupport;
    AlgoOptionRow tumorContaminationFrac, normalContaminationFrac;
    AlgoOptionRow areaInfo, readFlagMask, bamOutput, trimSoftClip;

    // Built on first use, when a caller's table is built.
    static const NovoRows& get();
};

} // namespace quiravel
