#include "readdata/reads/AlignmentTags.h"

#include <cctype>
#include <vector>

namespace quiravel {

AlignmentTags computeAlignmentTags(const uint32_t* cigar, int nops, const char* bases, Locus pos,
                                   const char* ref, Locus refStart) {
    AlignmentTags t;
    int run = 0, q = 0;
    Locus p = pos;
    for (int k = 0; k < nops; ++k) {
        // A record's operations follow its name and need not be aligned.
        const uint32_t word = bam_cigar_word(cigar, k);
        const uint32_t op = bam_cigar_op(word);
        const int l = static_cast<int>(bam_cigar_len(word));
        if (op == BAM_CIGAR_M || op == BAM_CIGAR_EQ || op == BAM_CIGAR_X) {
            for (int j = 0; j < l; ++j) {
                const char r = static_cast<char>(toupper(static_cast<unsigned char>(ref[p + j - refStart])));
                const char b = static_cast<char>(toupper(static_cast<unsigned char>(bases[q + j])));
                if (r == b && r != 'N') {
                    ++run;
                } else {
                    t.md += std::to_string(run);
                    t.md += r;
                    run = 0;
                    ++t.nm;
                }
            }
            q += l;
            p += l;
        } else if (op == BAM_CIGAR_I) {
            q += l;
            t.nm += l;
        } else if (op == BAM_CIGAR_D) {
            t.md += std::to_string(run);
            t.md += '^';
            for (int j = 0; j < l; ++j)
                t.md += static_cast<char>(toupper(static_cast<unsigned char>(ref[p + j - refStart])));
            run = 0;
            p += l;
            t.nm += l;
        } else if (op == BAM_CIGAR_S) {
            q += l;
        } else if (op == BAM_CIGAR_N) {
            p += l;
        }
    }
    t.md += std::to_string(run);
    return t;
}

int refreshAlignmentTags(bam1_t* b, const char* ref, Locus refStart) {
    const int len = b->core.seq_len;
    std::vector<char> bases(static_cast<size_t>(len));
    bam_unpack_bases(len, bam_rec_seq(b), bases.data(), false);
    const AlignmentTags t =
        computeAlignmentTags(bam_rec_cigar(b), b->core.cigar_ops, bases.data(), b->core.pos, ref, refStart);
    const int32_t nm = t.nm;
    if (bam_tag_update(b, "NM", 'i', 4, reinterpret_cast<const uint8_t*>(&nm)) < 0) return -1;
    if (bam_tag_update(b, "MD", 'Z', static_cast<int>(t.md.size()) + 1,
                       reinterpret_cast<const uint8_t*>(t.md.c_str())) < 0)
        return -1;
    return 0;
}

} // namespace quiravel
