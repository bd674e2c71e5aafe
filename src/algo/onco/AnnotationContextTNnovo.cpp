// Palvorn's record annotators. Every one counts the reads the caller marked
// for the record (status bit `mask`) whose reference likelihood is a number,
// per output sample; a read's allele is the one its likelihood row clearly
// prefers. Reads of samples other than the normal count for the base-quality
// sums, the orientation counts and the rank sums only with a mapping quality
// from 1 to 254.
#include "algo/onco/AnnotationContextTNnovo.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/onco/MedianAndMad.h"
#include "algo/onco/NovoCaller.h"
#include "algo/onco/VOradudivera2Engine.h"
#include "base/RankSum.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

AnnotationContextTNnovo::~AnnotationContextTNnovo() = default;

int novoClearAllele(const double* row, size_t m) {
    int best = 0, second = -1;
    novoBestTwo(row, m, best, second);
    // A row of one column leaves `second` at -1 and so supports nothing. Because the test is
    // negated, a NaN gap also ends in -1. A row {-1.0, -1.5} has a gap of 0.5 and gives column 0;
    // {-1.0, -1.1} has a gap of 0.1 and gives -1.
    if (second < 0 || !(row[best] - row[second] > 0.2)) return -1;
    return best;
}

// The hash wraps modulo 2^32 and is written out six bits at a time, lowest bits first. The name
// "A" hashes to 65, so the first two digits are both 1 and the tag is "BBAAA". A null or empty
// name leaves the hash at 0 and gives "AAAAA".
std::string novoReadNameTag(const char* name) {
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t h = 0;
    // Going through signed char extends the sign of bytes above 127 in the same way whether plain
    // char is signed or not, so a name's tag does not depend on the platform.
    for (const char* c = name; c && *c; ++c) h = h * 131u + (uint32_t)(int32_t)(signed char)*c;
    std::string tag(5, 'A');
    for (int i = 0; i < 5; ++i) tag[(size_t)i] = kB64[(h >> (6 * i)) & 63u];
    return tag;
}

// The repeat unit comes from the longer allele, and both alleles are then measured in whole units,
// run on into the flank. With ref "A", alt "ACA" and flank "CACAT" the unit is "CA", refRpa is (0
// + 4) / 2 = 2 and altRpa is (2 + 4) / 2 = 3. The output arguments may already be changed when the
// result is false, so use them only after true.
bool novoTandemRepeat(const std::string& ref, const std::string& alt, const char* flank, int64_t flankLen,
                      std::string& unit, int32_t& refRpa, int32_t& altRpa) {
    const int64_t Lr = (int64_t)ref.size(), La = (int64_t)alt.size();
    if (La == 0 || La == Lr || Lr == 0) return false;
    const std::string& S = La > Lr ? alt : ref;
    const int64_t n = (int64_t)S.size() - 1;
    int64_t u = n;
    // Looks for the shortest period of the bases behind the anchor, trying only lengths that
    // divide n so that whole units fill the allele. For "CACA" length 1 fails and length 2 holds,
    // giving "CA". If no shorter length fits, u stays n and the whole text is one unit.
    for (int64_t c = 1; c <= n / 2; ++c) {
        if (n % c != 0) continue;
        bool periodic = true;
        for (int64_t i = 0; i + c < n && periodic; ++i)
            periodic = S[(size_t)(1 + i)] == S[(size_t)(1 + c + i)];
        if (periodic) {
            u = c;
            break;
        }
    }
    if (u <= 0) return false;
    unit = S.substr(1, (size_t)u);
    // Counts how many of the first `len` bases behind the anchor follow the unit, cycling through
    // it and stopping at the first mismatch.
    auto matches = [&](const std::string& t, int64_t len) {
        int64_t i = 0;
        while (i < len && t[(size_t)(1 + i)] == unit[(size_t)(i % u)]) ++i;
        return i;
    };
    const int64_t r = Lr - 1;
    // When the alternate is the longer allele, the unit was taken from it, so the reference's own
    // bases must be shown to follow that unit too; otherwise the site is no repeat of it.
    if (matches(ref, r) != r) return false;
    // The flank starts right behind the anchor and so contains the reference allele's own bases
    // again. Taking `base` units off both counts removes that second copy: for ref "ACACA", alt
    // "ACA" and flank "CACAT", base is 2, refRpa is (4 + 4) / 2 - 2 = 2 and altRpa is (2 + 4) / 2
    // - 2 = 1.
    const int64_t base = r / u;
    const int64_t a = La - 1, m = matches(alt, a);
    // Continues the unit into the flank from the point in the unit where the allele ended. Flank
    // bases are upper-cased first, so lower-case reference sequence still matches.
    auto walk = [&](int64_t phase) {
        int64_t i = 0;
        while (i < flankLen && std::toupper((unsigned char)flank[i]) == unit[(size_t)((phase + i) % u)]) ++i;
        return i;
    };
    // The flank is read only when it holds at least one base, so a null pointer may be passed with
    // a length below 1.
    auto tail = [&](int64_t len) { return flankLen >= 1 ? walk(len % u) : flankLen; };
    refRpa = (int32_t)((r + tail(r)) / u - base);
    // An alternate that leaves the repeat before its last base cannot run on into the flank, so
    // only its leading matching bases are counted.
    altRpa = (int32_t)(m == a ? (a + tail(a)) / u - base : m / u - base);
    return refRpa != 0 && altRpa != 0;
}

double novoFoxog(char refBase, int altF1R2, int altF2R1) {
    const int total = altF1R2 + altF2R1;
    if (total == 0) return NAN;
    // 'A' and 'C' differ only in bit 1, so clearing it maps both to 'A'. For those reference bases
    // the F2R1 share is returned, for the others the F1R2 share: with 3 F1R2 and 1 F2R1 reads, 'C'
    // gives 0.25 and 'G' gives 0.75.
    const bool aOrC = (std::toupper((unsigned char)refBase) & ~2) == 'A';
    return (double)(aOrC ? altF2R1 : altF1R2) / total;
}

namespace {

// The cast to a reference throws std::bad_cast for any other kind of context, so these annotators
// run only on records of the novo callers.
const AnnotationContextTNnovo& novoContext(const AnnotationContext& c) {
    return dynamic_cast<const AnnotationContextTNnovo&>(c);
}

// One counted read of a sample: its index and the column it clearly
// supports (-1: none).
struct CountedRead {
    size_t index;
    int allele;
};

// The counted reads of output sample s, in read order; `mqRule` applies
// the mapping-quality rule to reads of other samples than the normal.
std::vector<CountedRead> countedReads(const AnnotationContextTNnovo& c, size_t s, bool mqRule) {
    // `clips`, `readAllele` and `status` are parallel: entry j of each belongs to the same read.
    // Every likelihood row needs at least its reference column, because that column is tested for
    // NaN. Reads without a read group belong to no sample and are skipped.
    std::vector<CountedRead> out;
    const int want = (*c.outputToSample)[s];
    const std::vector<std::vector<double>>& L = *c.readAllele;
    for (size_t j = 0; j < c.clips->size(); ++j) {
        const Read* r = (*c.clips)[j].read;
        if (!r || !r->rg || r->rg->sampleIndex != want) continue;
        if (std::isnan(L[j][0]) || !((*c.status)[j] & c.mask)) continue;
        if (mqRule && want != c.normalIndex && (r->mapq < 1 || r->mapq > 254)) continue;
        out.push_back({j, novoClearAllele(L[j].data(), L[j].size())});
    }
    return out;
}

// 0: the read supports the reference, 1: the annotated allele, -1: neither.
int side(const AnnotationContextTNnovo& c, int allele) {
    // Column 0 is the reference and alternates start at column 1, hence the shift by one. With
    // annotatedAllele 1, column 2 gives 1, while column 1, another alternate, gives -1 just like
    // an unclear read.
    if (allele == 0) return 0;
    return allele == c.annotatedAllele + 1 ? 1 : -1;
}

const std::string& sampleName(const AnnotationContext& c, size_t s) {
    return (*c.sampleNames)[s];
}

// Calls fn(s, normal) for each output sample in order, or not at all when one of the tested tables
// is missing; the record then gets no values and the context's result fields keep what they had.
// `outputToSample` must be set along with `sampleNames` and have an entry for each name.
template <typename Fn>
void forEachSample(const AnnotationContextTNnovo& c, Fn fn) {
    if (!c.clips || !c.readAllele || !c.status || !c.sampleNames) return;
    for (size_t s = 0; s < c.sampleNames->size(); ++s) fn(s, (*c.outputToSample)[s] == c.normalIndex);
}

// Each table row gives the field kind, key, VCF number, type and quoted description. The row with
// a null key ends the table; loops such as the one in PositionInReadAnnotator::initHeader stop on
// it, so it must stay last.
const AnnotationDesc kDepthDesc[] = {
    {kFormatAnnotation, "AD", "R", "Integer",
     "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {kFormatAnnotation, "ReadHash", "A", "String", "\"Unique IDs of reads supporting the alleles\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
// The first-generation caller writes no ReadHash.
const AnnotationDesc kDepthFirstGenDesc[] = {
    {kFormatAnnotation, "AD", "R", "Integer",
     "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDesc kPositionDesc[] = {
    {kInfoAnnotation, "MEDIAN_LEFT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the left end of the tumor read and the variant\""},
    {kInfoAnnotation, "MEDIAN_RIGHT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the variant and the right end of the tumor read\""},
    {kInfoAnnotation, "MAD_LEFT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the left end of the tumor read "
     "and the variant\""},
    {kInfoAnnotation, "MAD_RIGHT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the variant and the right end "
     "of the tumor read\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDesc kQssDesc[] = {
    {kFormatAnnotation, "QSS", "R", "Integer", "\"Sum of base quality scores for each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDesc kOxoGDesc[] = {
    {kFormatAnnotation, "ALT_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the alternate allele\""},
    {kFormatAnnotation, "ALT_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the alternate allele\""},
    {kFormatAnnotation, "FOXOG", "1", "Float", "\"Fraction of alt reads indicating OxoG error\""},
    {kFormatAnnotation, "REF_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the reference allele\""},
    {kFormatAnnotation, "REF_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the reference allele\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDesc kRankSumDesc[] = {
    {kFormatAnnotation, "BaseQRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities per sample\""},
    {kFormatAnnotation, "ClippingRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases per sample\""},
    {kFormatAnnotation, "MQRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities per sample\""},
    {kFormatAnnotation, "ReadPosRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias per sample\""},
    {kFormatAnnotation, "ReadPosEndDistPS", "1", "Float",
     "\"Mean distance from either end of read per sample\""},
    {kFormatAnnotation, "NBQPS", "1", "Float",
     "\"Mean Neighboring Base Quality, includes 5bp on both sides per sample\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
// "R" promises one RPA value per allele with the reference first, which is the order in which
// TandemRepeatAnnotator writes its two counts. STR is a flag and carries no value.
const AnnotationDesc kRepeatDesc[] = {
    {kInfoAnnotation, "RPA", "R", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {kInfoAnnotation, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {kInfoAnnotation, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr}};

// AD: reference and annotated-allele readers (at a triallelic site, and
// always for the first-generation caller, the pairwise comparison of those
// two columns); ReadHash when enabled.
class DepthPerAlleleAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override {
        const AnnotationContextTNnovo& c = novoContext(ctx);
        const bool hash = formatKeys.count("ReadHash") != 0;
        // Column of the annotated allele in a likelihood row, whose column 0 is the reference.
        const size_t k = (size_t)c.annotatedAllele + 1;
        forEachSample(c, [&](size_t s, bool normal) {
            int n[2] = {0, 0}, hashed = 0;
            std::string tags;
            for (const CountedRead& cr : countedReads(c, s, false)) {
                const std::vector<double>& row = (*c.readAllele)[cr.index];
                int sd = side(c, cr.allele);
                // The first-generation caller always compares the two.
                if (c.triallelic || c.rules->pairwiseDepth)
                    sd = row[0] - row[k] > 0.2 ? 0 : (row[k] - row[0] > 0.2 ? 1 : -1);
                if (sd >= 0) ++n[sd];
                std::string tag;
                // `hashed` counts the reads without status bit 256 whichever allele they support,
                // while tags are added only for alternate readers. Three such reads, one of them
                // an alternate reader named "A", give "3|BBAAA".
                if (hash && !((*c.status)[cr.index] & 256)) {
                    ++hashed;
                    if (sd == 1) tag = novoReadNameTag((*c.clips)[cr.index].read->name);
                    if (sd == 1) tags += "|" + tag;
                }
                if (sd == 1 && c.rules->dump())
                    fprintf(stderr, "AD alt for %s : R%d %s %s\n", sampleName(c, s).c_str(), (int)cr.index,
                            (*c.clips)[cr.index].read->name, tag.c_str());
            }
            setFormat(vc, sampleName(c, s), "AD", "%d,%d", n[0], n[1]);
            if (hash) setFormat(vc, sampleName(c, s), "ReadHash", "%d%s", hashed, tags.c_str());
            // Handed back through a mutable field of the const context. It is written only when
            // the normal is among the output samples; otherwise the field keeps its earlier value.
            if (normal) c.normalAdAlt = n[1];
        });
    }
};

// QSS: base quality of the first base aligned at or after the position.
class BaseQualSumPerAlleleAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override {
        const AnnotationContextTNnovo& c = novoContext(ctx);
        const Locus p = (Locus)c.pos;
        forEachSample(c, [&](size_t s, bool normal) {
            int sum[2] = {0, 0};
            for (const CountedRead& cr : countedReads(c, s, true)) {
                const int sd = side(c, cr.allele);
                const Read* r = (*c.clips)[cr.index].read;
                // `end` is one past the last aligned base, so a read ending at p has no base at or
                // after the position.
                if (sd < 0 || r->end <= p) continue;
                int soff = 0, eoff = 0;
                // Only a read that starts before p needs its alignment walked to find the query
                // offset; one without an aligned base from p on is left out of the sum.
                if (r->pos < p && !r->getAlignment(p, r->end, soff, eoff)) continue;
                if (r->pos >= p) soff = 0;
                if (soff < 0 || soff >= r->len) continue;
                sum[sd] += r->getQuals()[soff];
                if (sd == 1 && c.rules->dump())
                    fprintf(stderr, "QSS alt : %s %d\n", r->name, (int)r->getQuals()[soff]);
            }
            setFormat(vc, sampleName(c, s), "QSS", "%d,%d", sum[0], sum[1]);
            if (normal) c.normalAltQss = sum[1];
        });
    }
};

// Pair-orientation counts of paired readers and FOXOG.
class OxoGReadCountsAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override {
        const AnnotationContextTNnovo& c = novoContext(ctx);
        forEachSample(c, [&](size_t s, bool) {
            int n[2][2] = {{0, 0}, {0, 0}}; // [alt?][F2R1?]
            for (const CountedRead& cr : countedReads(c, s, true)) {
                const int sd = side(c, cr.allele);
                const uint16_t f = (*c.clips)[cr.index].read->flag;
                // Flag 0x1 marks a paired read. Pair orientation means nothing for a single read,
                // so those are not counted.
                if (sd < 0 || !(f & 0x1)) continue;
                // 0x10 is the reverse strand and 0x40 the first read of the pair. A forward first
                // read (flag 65) or a reverse second read is F1R2; a reverse first read (flag 81)
                // or a forward second read is F2R1. Both mates of a normal inward-facing pair thus
                // fall into the same class.
                const bool f1r2 = ((f & 0x10) != 0) != ((f & 0x40) != 0);
                ++n[sd][f1r2 ? 0 : 1];
            }
            const std::string& name = sampleName(c, s);
            setFormat(vc, name, "ALT_F1R2", "%d", n[1][0]);
            setFormat(vc, name, "ALT_F2R1", "%d", n[1][1]);
            setFormat(vc, name, "REF_F1R2", "%d", n[0][0]);
            setFormat(vc, name, "REF_F2R1", "%d", n[0][1]);
            // FOXOG is defined only for a one-base change. For other records, and for samples
            // without alternate reads, the value is NaN and is written as ".".
            const bool single = vc.ref.length == 1 && !vc.alts.empty() && vc.alts[0].length == 1;
            const double fox = single ? novoFoxog(vc.ref.bases[0], n[1][0], n[1][1]) : NAN;
            if (std::isnan(fox))
                setFormat(vc, name, "FOXOG", "%s", ".");
            else
                setFormat(vc, name, "FOXOG", "%.3f", fox);
        });
    }
};

// The query offset of reference position p in the read, within the
// reference window [ws, we): a matched base's own offset, or for a deletion
// the offset before it; -1 when no segment holds p.
int siteOffsetIn(const Read& r, Locus p, Locus ws, Locus we) {
    Locus ref = r.pos;
    int query = 0;
    for (int i = 0; i < r.cigar_ops; ++i) {
        // BAM packs the operation into the low four bits and the length above them: 0, 7 and 8 are
        // matches, 1 an insertion, 2 a deletion, 3 a reference skip and 4 a soft clip.
        const uint32_t op = r.cigar[i] & 0xf, len = r.cigar[i] >> 4;
        const bool match = op == 0 || op == 7 || op == 8, del = op == 2;
        if ((match || del) && p >= std::max(ref, ws) && p < std::min<Locus>(ref + len, we))
            return match ? query + (int)(p - ref) : query - 1;
        // Only matches, insertions and soft clips use up read bases, and only matches, deletions
        // and skips use up reference. Hard clips and padding move neither cursor. The cursors must
        // move after the test above, which needs the segment's start.
        if (match || op == 1 || op == 4) query += (int)len;
        if (match || del || op == 3) ref += len;
    }
    return -1;
}

// Per-sample rank sums of alternate against reference readers.
class RankSumPerSampleAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override {
        const AnnotationContextTNnovo& c = novoContext(ctx);
        const Locus p = (Locus)c.pos;
        static const char* const kKeys[4] = {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS",
                                             "ReadPosRankSumPS"};
        forEachSample(c, [&](size_t s, bool normal) {
            // Per test, value -> (alternate, reference) occurrences.
            std::map<int, std::pair<int, int>> values[4];
            int total[2] = {0, 0};
            double endSum = 0, nbqSum = 0;
            int endCount = 0, nbqCount = 0;
            auto add = [&](int test, int v, int sd) {
                std::pair<int, int>& e = values[test][v];
                ++(sd == 1 ? e.first : e.second);
            };
            for (const CountedRead& cr : countedReads(c, s, !normal)) {
                const int sd = side(c, cr.allele);
                if (sd < 0) continue;
                const ReadClip& clip = (*c.clips)[cr.index];
                const Read& r = *clip.read;
                const int len = r.len;
                Locus ws = r.pos, we = r.end;
                const uint16_t f = r.flag;
                // For a mapped pair on opposite strands with a small insert size, the window is
                // cut so that bases read past the fragment's end do not count. A forward read at
                // 100 to 250 with insert size 80 gets the window 100 to 180, so a site at 190
                // yields no offset. A reverse read that starts before its mate is cut at the
                // mate's start instead.
                if ((f & 0x1) && !(f & 0xc) && ((f & 0x10) != 0) != ((f & 0x20) != 0) && r.isize != 0 &&
                    r.isize < 101) {
                    if (!(f & 0x10)) {
                        if ((int64_t)ws <= (int64_t)r.mpos + r.isize)
                            we = std::min<Locus>(we, ws + (Locus)std::abs(r.isize));
                    } else if ((int64_t)r.mpos + 1 < (int64_t)we && (int64_t)ws < (int64_t)r.mpos) {
                        ws = (Locus)r.mpos;
                    }
                }
                const int q = siteOffsetIn(r, p, ws, we);
                // A read without a usable offset at the site adds nothing to the quality,
                // mapping-quality and position tests, but still enters the clipping test below.
                if (q >= 0 && q < len) {
                    const uint8_t* quals = r.getQuals();
                    // Distance to the nearer read end, counted from 0. In a read of 150 bases,
                    // offset 140 gives 150 - 1 - 140 = 9, and offsets 74 and 75 both give 74.
                    const int e = q < len / 2 ? q : len - 1 - q;
                    add(0, quals[q], sd);
                    add(2, r.mapq, sd);
                    add(3, e, sd);
                    endSum += e;
                    ++endCount;
                    if (sd == 1)
                        for (int i = std::max(0, q - 5); i <= std::min(len - 1, q + 5); ++i) {
                            nbqSum += quals[i];
                            ++nbqCount;
                        }
                }
                // The number of read bases outside the clip's range [soff, eoff).
                add(1, len - (clip.eoff - clip.soff), sd);
                ++total[sd];
            }
            const std::string& name = sampleName(c, s);
            RankSumSettings settings;
            settings.correction = -1;
            for (int t = 0; t < 4; ++t) {
                std::vector<std::pair<int, int>> groups;
                int m = 0, n = 0;
                // The map yields values in rising order, so each group is one set of tied values
                // and the groups are already sorted for ranking. The first count of a pair is the
                // alternate's, matching m; the second is the reference's, matching n.
                for (const auto& kv : values[t]) {
                    groups.push_back(kv.second);
                    m += kv.second.first;
                    n += kv.second.second;
                }
                const double z = rankSumTest(settings, m, n, groups);
                // A test that gives NaN writes nothing, so its key is missing for this sample
                // instead of holding a placeholder.
                if (!std::isnan(z)) setFormat(vc, name, kKeys[t], "%.3f", z);
            }
            // This mean covers reference and alternate readers alike, unlike NBQPS, which uses
            // alternate readers only.
            if (endCount) setFormat(vc, name, "ReadPosEndDistPS", "%.3f", endSum / endCount);
            if (nbqCount) setFormat(vc, name, "NBQPS", "%.3f", nbqSum / nbqCount);
        });
    }
};

// RU, STR and RPA of a length-changing allele in a tandem repeat.
class TandemRepeatAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override {
        const AnnotationContextTNnovo& c = novoContext(ctx);
        const Locus p = (Locus)c.pos;
        if (!c.refBases || p + 1 < c.refStart) return;
        // Number of reference bases in the window behind the anchor at `pos`. With a window of 100
        // to 200 and pos 109, the flank starts at index 10 and holds 90 bases.
        const int64_t f = (int64_t)c.refEnd - (int64_t)(p + 1);
        const char* flank = f >= 1 ? c.refBases + (p + 1 - c.refStart) : nullptr;
        std::string unit;
        int32_t refRpa = 0, altRpa = 0;
        // Without a repeat the function returns before touching the record or the context, so
        // ruLength, ru and the two counts keep their earlier values.
        if (!novoTandemRepeat(c.siteRef, c.paddedAlt, flank, f, unit, refRpa, altRpa)) return;
        setInfo(vc, "RU", "%s", unit.c_str());
        if (infoKeys.count("STR")) vc.setInfoFlag("STR", true);
        // The reference count must go in before the alternate's, because the header declares one
        // value per allele with the reference first.
        setInfo(vc, "RPA", "%d", refRpa);
        setInfo(vc, "RPA", "%d", altRpa);
        c.ruLength = (int32_t)unit.size();
        c.ru = unit;
        c.refRpa = refRpa;
        c.altRpa = altRpa;
    }
};

// Where the variant sits in the tumor's alternate reads: the query offset
// of the read's first base aligned in the record's reference span, from
// either read end; their medians and MADs.
class PositionInReadAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    // The four values are written together, so any one key declares all.
    void initHeader(VCFHeader& h) override {
        for (const AnnotationDesc* row = fields; row && row->id; ++row) infoKeys.insert(row->id);
        Annotator::initHeader(h);
    }
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override {
        const AnnotationContextTNnovo& c = novoContext(ctx);
        if (!c.clips || !c.readAllele || !c.status || !c.sampleNames) return;
        // The span covers at least the base at `pos`, even if the record's end does not lie beyond
        // it.
        const Locus p = (Locus)c.pos, end = std::max<Locus>(vc.end, p + 1);
        std::vector<uint64_t> lists[2];
        const bool dump = c.rules->dump();
        for (size_t s = 0; s < c.sampleNames->size(); ++s) {
            if ((*c.outputToSample)[s] != c.tumorIndex) continue;
            for (const CountedRead& cr : countedReads(c, s, true)) {
                // Any clearly supported alternate counts here, not just the annotated one, in
                // contrast to the annotators that use side().
                if (cr.allele < 1) continue;
                const Read* r = (*c.clips)[cr.index].read;
                int soff = 0, eoff = 0;
                if (!r->getAlignment(p, end, soff, eoff)) continue;
                // Both offsets count from 0: in a read of 100 bases, offset 30 lies 30 bases from
                // the left end and 69 from the right.
                const int offsets[2] = {soff, r->len - 1 - soff};
                for (int side = 0; side < 2; ++side) {
                    if (offsets[side] < 0) continue;
                    lists[side].push_back((uint64_t)offsets[side]);
                    if (dump)
                        fprintf(stderr, "%s add read %s value %d\n", side ? "RIGHT_PIR" : "LEFT_PIR", r->name,
                                offsets[side]);
                }
            }
        }
        // Cleared first so that a side without reads reports -1 instead of a value from an earlier
        // record.
        c.medianLeftOffset = c.medianRightOffset = c.madLeftOffset = c.madRightOffset = -1;
        static const char* const kKeys[2][2] = {{"MEDIAN_LEFT_OFFSET", "MAD_LEFT_OFFSET"},
                                                {"MEDIAN_RIGHT_OFFSET", "MAD_RIGHT_OFFSET"}};
        double* const results[2][2] = {{&c.medianLeftOffset, &c.madLeftOffset},
                                       {&c.medianRightOffset, &c.madRightOffset}};
        for (int side = 0; side < 2; ++side) {
            if (lists[side].empty()) continue;
            calcMedianAndMad(lists[side], *results[side][0], *results[side][1]);
            // Written whatever keys are enabled: the filter reads them back.
            vc.addInfo(kKeys[side][0], "%.2f", *results[side][0]);
            vc.addInfo(kKeys[side][1], "%.2f", *results[side][1]);
        }
    }
};

// Each caller's builders answer only the caller whose annotation rules they
// belong to. The callers derive from the frame caller, whose own builders of
// the same keys (AD) also answer them; these rank one above them, so that
// each caller gets its own whatever the order in which the units registered.
template <class X>
class NovoAnnotatorBuilder : public TemplateAnnotatorBuilder<X> {
public:
    using Rules = const NovoAnnotationRules& (*)();
    NovoAnnotatorBuilder(const AnnotationDesc* table, Rules rules)
        : TemplateAnnotatorBuilder<X>(table), rules_(rules) {}
    // Rules are compared by address. That works because each rules function returns its one static
    // object and the class cannot be copied. An algorithm that is no NovoCaller, or one with the
    // other rules, gets 0.
    int priority(const Algo* algo) const override {
        const auto* caller = dynamic_cast<const NovoCaller*>(algo);
        return caller && &caller->annotationRules() == &rules_() ? kAlgoSpecificAnnotatorPriority + 1 : 0;
    }

private:
    // Kept as a function and called in priority(), so constructing the global builders does not
    // need the rules object to exist yet.
    Rules rules_;
};

// Palvorn's set. A new annotator needs a builder here and an entry in createPalvornAnnotator,
// whose list is separate.
NovoAnnotatorBuilder<PositionInReadAnnotator> positionBuilder(kPositionDesc, palvornAnnotationRules);
NovoAnnotatorBuilder<OxoGReadCountsAnnotator> oxoGBuilder(kOxoGDesc, palvornAnnotationRules);
NovoAnnotatorBuilder<RankSumPerSampleAnnotator> rankSumBuilder(kRankSumDesc, palvornAnnotationRules);
NovoAnnotatorBuilder<BaseQualSumPerAlleleAnnotator> qssBuilder(kQssDesc, palvornAnnotationRules);
NovoAnnotatorBuilder<DepthPerAlleleAnnotator> depthBuilder(kDepthDesc, palvornAnnotationRules);
NovoAnnotatorBuilder<TandemRepeatAnnotator> repeatBuilder(kRepeatDesc, palvornAnnotationRules);

NovoAnnotatorBuilder<PositionInReadAnnotator> firstGenPositionBuilder(kPositionDesc, firstGenAnnotationRules);
NovoAnnotatorBuilder<OxoGReadCountsAnnotator> firstGenOxoGBuilder(kOxoGDesc, firstGenAnnotationRules);
NovoAnnotatorBuilder<RankSumPerSampleAnnotator> firstGenRankSumBuilder(kRankSumDesc, firstGenAnnotationRules);
NovoAnnotatorBuilder<BaseQualSumPerAlleleAnnotator> firstGenQssBuilder(kQssDesc, firstGenAnnotationRules);
// Same annotator class as Palvorn's, but its table has no ReadHash row.
NovoAnnotatorBuilder<DepthPerAlleleAnnotator> firstGenDepthBuilder(kDepthFirstGenDesc,
                                                                   firstGenAnnotationRules);
NovoAnnotatorBuilder<TandemRepeatAnnotator> firstGenRepeatBuilder(kRepeatDesc, firstGenAnnotationRules);

std::unique_ptr<Annotator> createPalvornAnnotator(const std::string& key) {
    return createAnnotatorOf(
        {&positionBuilder, &oxoGBuilder, &rankSumBuilder, &qssBuilder, &depthBuilder, &repeatBuilder}, key);
}

// Searches only the first-generation builders, so it must list every builder of that set.
std::unique_ptr<Annotator> createFirstGenAnnotator(const std::string& key) {
    return createAnnotatorOf({&firstGenPositionBuilder, &firstGenOxoGBuilder, &firstGenRankSumBuilder,
                              &firstGenQssBuilder, &firstGenDepthBuilder, &firstGenRepeatBuilder},
                             key);
}

} // namespace

// The static is built once, on first use, and is the same object for all callers; the priority
// test and the shared dump switch both depend on that. False limits the pairwise depth comparison
// to triallelic sites.
const NovoAnnotationRules& palvornAnnotationRules() {
    static const NovoAnnotationRules rules(false, createPalvornAnnotator);
    return rules;
}

// True makes AD compare the reference and the annotated allele at every site. Being a separate
// object, it has its own dump switch.
const NovoAnnotationRules& firstGenAnnotationRules() {
    static const NovoAnnotationRules rules(true, createFirstGenAnnotator);
    return rules;
}

} // namespace quiravel
