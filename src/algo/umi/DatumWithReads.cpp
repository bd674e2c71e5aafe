/*
 * Holds one family: init takes the reads and clears everything derived, then prepare votes the
 * alignment and consensus and, if masking is enabled, marks repeats from them.
 */
#include "algo/umi/DatumWithReads.h"

#include <cassert>
#include <cstdint>

#include "algo/umi/RepeatCategory.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace UMI_MODEL {

void UMIErrorModel::DatumWithReads::init(const UMIModelParam& p, const std::vector<const Read*>& family) {
    assert(!family.empty());
    param = &p;
    reads = family;
    const uint16_t flag = family.empty() ? 0 : family[0]->flag;
    read_flag = (flag & BAM_FLAG_READ1) ? 1 : (flag & BAM_FLAG_READ2) ? 2 : 0;
    start = end = 0;
    clips.clear();
    rawCigar.clear();
    consensus_cigar.clear();
    consensus_insertions.clear();
    repeat_mask.clear();
    consensus_length = 0;
}

void UMIErrorModel::DatumWithReads::prepare() {
    // The zero length set by init is what lets prepare run again on a reused datum; a consensus of
    // length 0 is voted anew on each call.
    if (consensus_length > 0 || reads.empty()) return;
    FamilyColumns cols;
    vote_family_alignment(reads, INT64_MIN, INT64_MAX, clips, cols, start, end, consensus_cigar);
    // Swapping hands over the contents of the local cols without copying.
    rawCigar.swap(cols.rawCigar);
    consensus_insertions.swap(cols.selected);
    consensus_length = cigar_query_length(consensus_cigar);
    repeat_mask.clear();
    if (param && param->max_rep_unit_len > 0)
        mark_reads_common_repeating(reads, clips, start, end, consensus_length, rawCigar, consensus_cigar,
                                    repeat_mask, param->rep_len_thresh, param->max_rep_unit_len);
}

} // namespace UMI_MODEL
} // namespace quiravel
