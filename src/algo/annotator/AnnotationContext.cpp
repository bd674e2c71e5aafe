/*
 * Turns the reads at a site into allele support and copies the site's own columns into a record.
 * Because unwritten ALTs keep their place in the context, writtenColumns first maps the compact
 * written alleles to the full allele list. readEvidence judges one read through that map, using
 * the likelihood matrix if there is one and otherwise the base that readBaseOffset locates;
 * alleleDepths adds up the results per output sample.
 */
#include "algo/annotator/AnnotationContext.h"

#include <cstring>

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// The margin by which a read's best allele must beat the runner-up.
constexpr double kSupportMargin = 0.2;

} // namespace

// For a read at 100 with CIGAR 5M2D5M, target 103 gives 3 and target 107 gives 5. Target 105 lies
// in the deletion, so the result is -1 with *offset set to 5; otherwise *offset is left untouched.
int readBaseOffset(const Read& read, Locus target, bool* inDeletion, int* offset) {
    if (inDeletion) *inDeletion = false;
    Locus rpos = read.pos;
    int qpos = 0;
    for (int i = 0; i < read.cigar_ops; ++i) {
        const uint32_t op = bam_cigar_op(read.cigar[i]);
        const int len = (int)bam_cigar_len(read.cigar[i]);
        const int type = bam_cigar_type(op);
        // Bit 2 of the type means the operation consumes reference, bit 1 that it consumes query.
        // Insertions and soft clips therefore never contain the target and only advance qpos.
        if ((type & 2) && target >= rpos && target < rpos + (Locus)len) {
            if (type & 1) return qpos + (int)(target - rpos);
            if (inDeletion) *inDeletion = true;
            if (offset) *offset = qpos;
            return -1;
        }
        if (type & 1) qpos += len;
        if (type & 2) rpos += (Locus)len;
    }
    return -1;
}

int getVariantType(const Allele& ref, const std::vector<Allele>& alts) {
    int type = 0;
    for (const Allele& a : alts) {
        if (a.length <= 0 || !a.bases) continue;
        if (a.length == ref.length && memcmp(a.bases, ref.bases, (size_t)a.length) == 0) continue;
        // Tested before the lengths, since a symbolic ALT usually differs in length from REF and
        // would otherwise count as an indel.
        if (a.bases[0] == '.' || a.bases[a.length - 1] == '.')
            type |= kVariantSymbolic;
        else if (a.length != ref.length)
            type |= kVariantIndel;
        else
            type |= a.length == 1 ? kVariantSNP : kVariantMNP;
    }
    return type;
}

AnnotationContext::~AnnotationContext() = default;

void AnnotationContext::fillVariantContext(VariantContext& vc) const {
    vc.chrom = contig ? contig : "";
    vc.pos = pos;
    vc.end = (uint32_t)(pos + ref.length);
    vc.ref = ref;
    vc.alts.clear();
    for (const Allele& a : alts)
        if (a.length > 0) vc.alts.push_back(a);
    vc.qual = qual;
    if (varType & kVariantSymbolic) {
        // Cleared first so that filling the same record again leaves a single BND value.
        vc.info["SVTYPE"].clear();
        vc.addInfo("SVTYPE", "%s", "BND");
    }
}

// ALT lengths 1, 0, 2 give columns 0, 1, 3, so written allele 2 is the third ALT.
void AnnotationContext::writtenColumns(std::vector<int>& columns) const {
    columns.assign(1, 0);
    for (size_t k = 0; k < alts.size(); ++k)
        if (alts[k].length > 0) columns.push_back((int)k + 1);
}

bool AnnotationContext::readEvidence(size_t r, const std::vector<int>& columns, ReadEvidence& ev) const {
    ev = ReadEvidence();
    if (!reads || !sampleToOutput || r >= reads->size()) return false;
    const Read* read = (*reads)[r];
    if (!read) return false;
    if (read->rg && read->rg->sampleIndex >= 0 && read->rg->sampleIndex < (int)sampleToOutput->size())
        ev.sample = (*sampleToOutput)[(size_t)read->rg->sampleIndex];
    if (readAllele) {
        if (r >= readAllele->size()) return true;
        const std::vector<double>& row = (*readAllele)[r];
        if (row.empty() || std::isnan(row[0])) return true;
        ev.usable = true;
        int best = -1;
        double bestLL = -INFINITY, second = -INFINITY;
        for (size_t k = 0; k < columns.size(); ++k) {
            if ((size_t)columns[k] >= row.size()) continue;
            const double ll = row[(size_t)columns[k]];
            // Column 0 is already known to be a number, so a NaN in a later cell fails both
            // comparisons and cannot become best or runner-up.
            if (best < 0 || ll > bestLL) {
                second = bestLL;
                bestLL = ll;
                best = (int)k;
            } else if (ll > second) {
                second = ll;
            }
        }
        // Values -1.0 and -1.1 differ by too little and leave the allele at -1. With a single
        // candidate the runner-up stays at minus infinity, so a finite value wins.
        if (best >= 0 && bestLL - second > kSupportMargin) ev.allele = best;
        return true;
    }
    if (pos < 0 || read->pos > (Locus)pos || read->end <= (Locus)pos || ref.length <= 0) return true;
    // Set before the base lookup, so a read with a deletion here still counts towards depth while
    // supporting no allele.
    ev.usable = true;
    const int q = readBaseOffset(*read, (Locus)pos);
    const char* bases = read->getBases();
    if (q < 0 || !bases || q >= read->len) return true;
    const char b = bases[q];
    if (b == ref.bases[0]) {
        ev.allele = 0;
        return true;
    }
    for (size_t k = 1; k < columns.size(); ++k) {
        const Allele& a = alts[(size_t)columns[k] - 1];
        if (a.length == 1 && a.bases[0] == b) {
            ev.allele = (int)k;
            break;
        }
    }
    return true;
}

bool AnnotationContext::alleleDepths(std::vector<std::vector<int>>& ad) const {
    ad.clear();
    if (!reads || !sampleNames || !sampleToOutput) return false;
    std::vector<int> columns;
    writtenColumns(columns);
    ad.assign(sampleNames->size(), std::vector<int>(columns.size(), 0));
    ReadEvidence ev;
    for (size_t r = 0; r < reads->size(); ++r) {
        if (!readEvidence(r, columns, ev)) continue;
        if (ev.sample < 0 || ev.sample >= (int)ad.size() || ev.allele < 0) continue;
        ++ad[(size_t)ev.sample][(size_t)ev.allele];
    }
    return true;
}

} // namespace quiravel
