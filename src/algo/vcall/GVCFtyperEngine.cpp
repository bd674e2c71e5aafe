/*
 * Turns the input records at one genome position into one joint call, and drives that work over a
 * shard window by window. ShardEngine::run tables the records per position and input, then passes
 * them to callSite, which codes breakends, codes the other alleles, prunes, reads the samples,
 * calls and writes. The steps talk through engine members: merged_alleles is the joint ALT list,
 * an input allele's tag names its entry there, and allele_maps gives the way back. deletion_spans
 * carries called deletions from one site to later ones, so positions must be called in ascending
 * order.
 */
#include "algo/vcall/GVCFtyperEngine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/MedianRawData.h"
#include "algo/assembler/Cigar.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/Interval.h"

namespace quiravel {

namespace {

using Col = VCFCache::Event::Column;

// Symbolic alleles are held as a single code byte below 32, not as their text, so this test works
// only on alleles that went through InputSite::set or came from a constant such as kNonRefAllele.
bool isNonRef(const Allele& a) {
    return a.length == 1 && a.bases[0] == kSymbolicNonRef;
}
// Compares the address of the bases, not their text: an allele counts as a star only if it was
// copied from kSpanningDeletionAllele, as InputSite::set does for "*" and "<*:DEL>".
bool isStar(const Allele& a) {
    return a.bases == kSpanningDeletionAllele.bases;
}
// The cast keeps bytes of 128 and above from turning negative where char is signed and so passing
// as codes.
bool isSymbolic(const Allele& a) {
    return a.length == 1 && (unsigned char)a.bases[0] < 32;
}
// A single breakend such as "A." or ".A" has a dot at one end. The length test keeps a lone "."
// out.
bool isBreakend(const Allele& a) {
    return !isSymbolic(a) && !isStar(a) && a.length > 1 &&
           (a.bases[0] == '.' || a.bases[a.length - 1] == '.');
}

// A key taken from a record matches a name when it equals the name or a
// leading part of it.
bool keyMatches(const char* key, int len, const char* name) {
    return (size_t)len <= strlen(name) && strncmp(key, name, (size_t)len) == 0;
}

// Timers, looked up once.
Timer* timer(const char* name) {
    return Timer::get(name);
}

// The value of INFO key `name` in the record, or null.
const char* infoValue(const VCFCache::Event* e, const char* name, int& len) {
    // Scans item by item and accepts a key only when it is spelt in full and followed by '='. In
    // "DP=10;BNDHAP=x" the name BNDHAP gives a pointer to "x" with len 1. The pointer leads into
    // the record's own text, where the value is not terminated, so callers must stop at len; len
    // is left untouched when null is returned.
    const char* p = e->column(Col::INFO);
    const size_t n = strlen(name);
    while (*p) {
        const char* semi = strchr(p, ';');
        const char* itemEnd = semi ? semi : p + strlen(p);
        if ((size_t)(itemEnd - p) > n && strncmp(p, name, n) == 0 && p[n] == '=') {
            len = (int)(itemEnd - p - (int)n - 1);
            return p + n + 1;
        }
        if (!semi) break;
        p = semi + 1;
    }
    return nullptr;
}

const std::string kDpKey = "DP", kAdKey = "AD", kSacKey = "SAC";

// Appends v as "%d" prints it.
void appendInt(ValueList& values, int32_t v) {
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room. to_chars writes no terminator, hence the explicit length.
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    values.emplace_back(buf, (size_t)(r.ptr - buf));
}

} // namespace

// Cuts the CIGAR down to the read bases [qs, qe) and returns how many reference bases lie before
// the part that is kept. For 10M5D10M with qs 12 and qe 20, the first two operations add 10 and 5
// to the offset, the last adds 2 more and keeps 8, so the result is 8M with offset 17.
int32_t gvcfClipCigar(Cigar& cigar, int32_t qs, int32_t qe) {
    Cigar out;
    int32_t c = 0, refOffset = 0;
    for (uint32_t e : cigar) {
        if (c >= qe) break;
        const CigarOperator op = Cigar::getOp(e);
        const int32_t l = (int32_t)Cigar::getLength(e);
        const bool q = Cigar::consumesRead(op), r = Cigar::consumesReference(op);
        const int32_t rangeEnd = q ? c + l : c;
        // An operation that uses no read bases has rangeEnd equal to c. A deletion lying exactly
        // at qs is therefore skipped into refOffset, and one at qe is cut off by the break above,
        // so the clipped CIGAR neither starts nor ends with a deletion at those borders.
        if (rangeEnd > qs) {
            if (out.empty() && r && qs > c) refOffset += qs - c;
            const int32_t keep = q ? std::min(c + l, qe) - std::max(c, qs) : l;
            if (keep > 0) out.add(keep, op);
        } else if (r) {
            refOffset += l;
        }
        if (q) c += l;
    }
    cigar.swap(out);
    return refOffset;
}

// Tries to fold breakend a into the registered breakend b. Both haplotype texts have the form
// sequence|CIGAR. On success a takes over b's bases, hb may be shortened to the part both share,
// and ha is emptied; on failure nothing is changed. The caller must pass the shorter allele as a,
// or the contract check fails.
bool gvcfMergeBndHap(Allele& a, const Allele& b, std::string& ha, std::string& hb, int32_t minMatch) {
    if (a.length > b.length) contractFailed("a.len <= b.len", __FILE__, __LINE__, __func__);
    const int la = a.length, lb = b.length;
    // With the dot on the right, a's bases must be a prefix of b's, as "AC." is of "ACG."; with
    // the dot on the left they must be a suffix, as ".CG" is of ".ACG".
    const bool right =
        a.bases[la - 1] == '.' && b.bases[lb - 1] == '.' && memcmp(a.bases, b.bases, (size_t)(la - 1)) == 0;
    const bool left = !right && a.bases[0] == '.' && b.bases[0] == '.' &&
                      memcmp(a.bases + 1, b.bases + lb - (la - 1), (size_t)(la - 1)) == 0;
    if (!right && !left) return false;
    // A text without '|' cannot be merged, which also covers an empty haplotype.
    const size_t pa = ha.find('|'), pb = hb.find('|');
    if (pa == std::string::npos || pb == std::string::npos) return false;
    int32_t overlap = 0;
    size_t j = pb;
    bool whole = false;
    // The sequences are compared from the end that touches the breakend allele: backwards from the
    // '|' for a trailing dot, forwards from the first base for a leading one.
    if (right) {
        size_t i = pa;
        bool differ = false;
        while (i > 0 && j > 0) {
            --i;
            --j;
            if (ha[i] != hb[j]) {
                differ = true;
                break;
            }
        }
        overlap = (int32_t)(pb - j);
        whole = !differ && j == 0;
    } else {
        size_t i = 0;
        while (i < pa && (size_t)overlap < pb && ha[i] == hb[(size_t)overlap]) {
            ++i;
            ++overlap;
        }
        whole = (size_t)overlap == pb;
    }
    if (overlap < minMatch) return false;
    // When hb's sequence matched over its full length it already is the shared part and stays as
    // it is. Otherwise its sequence and its CIGAR have to be cut together, or the two halves of
    // the text would describe different bases.
    if (!whole) {
        Cigar cig(hb.substr(pb + 1));
        std::string seq;
        if (right) {
            // The CIGAR range also takes in the allele's bases beyond its first: a two-character
            // allele such as "A." adds lb - 2 = 0 and the range ends at pb, while "ACG." adds 2.
            gvcfClipCigar(cig, (int32_t)j, (int32_t)pb + lb - 2);
            seq = hb.substr(j, pb - j);
        } else {
            gvcfClipCigar(cig, 0, overlap + lb - 2);
            seq = hb.substr(0, (size_t)overlap);
        }
        hb = seq + "|" + cig.toString();
    }
    const int32_t code = a.tag;
    a.bases = b.bases;
    a.length = b.length;
    a.tag = code;
    ha.clear();
    return true;
}

// ---- InputSite -------------------------------------------------------------

void gvcfRecordsIntoShard(std::vector<std::unique_ptr<VCFCache>>& caches, const Shard& sh,
                          std::vector<const VCFCache::Event*>& events, std::vector<Locus>& starts) {
    // Collects the start positions of records that begin before the shard and whose REF crosses
    // its first position. The result may hold a position several times, once per input, and is
    // unsorted; rebuildSpans sorts it and drops the repeats.
    for (auto& c : caches) {
        events.clear();
        c->advance(sh.start, sh.start + 1);
        c->fetch(sh.start, sh.start + 1, events);
        for (const VCFCache::Event* e : events) {
            const Locus p = (Locus)e->pos;
            // The reach is measured by the REF text, not by the record's end. For a shard starting
            // at 100, a record at 98 with a REF of 5 bases reaches 103 and is taken, while one
            // with a REF of 2 ends at 100 and is skipped.
            if (p >= sh.start || p + strlen(e->column(Col::REF)) <= sh.start) continue;
            bool inside = !sh.entry;
            if (sh.entry)
                for (int32_t k = 0; k <= sh.workIndex && !inside; ++k) {
                    // Steps back through the work list from the shard's own entry. workIndex
                    // bounds the walk at the front of the list, and an entry of another contig
                    // ends it early.
                    const Interval& iv = *(sh.entry - k);
                    if (!iv.name || strcmp(iv.name, sh.contig) != 0) break;
                    inside = p >= iv.start && p < iv.end;
                }
            if (inside) starts.push_back(p);
        }
    }
}

// Makes e the input's current record and splits its ALT column. The alleles point into the
// record's text, so they are valid only as long as the record is. With null the site has no record
// and no alleles, but ref and ref_len keep their old values, so record must be tested first.
void GVCFtyper::Engine::InputSite::set(const VCFCache::Event* e) {
    // A record that covers many positions is parsed once; later calls only reset the tags left by
    // the previous site. Records are told apart by address alone, so a caller that fetches anew
    // must first call set(nullptr), or a different record at the same address would keep the old
    // alleles.
    if (e && e == record) {
        for (Allele& a : alts) a.tag = 0;
        return;
    }
    alts.clear();
    record = e;
    if (!e) return;
    ref = e->column(Col::REF);
    ref_len = (int32_t)strlen(ref);
    const char* alt = e->column(Col::ALT);
    if (strcmp(alt, ".") == 0) return;
    for (const char* p = alt;;) {
        const char* comma = strchr(p, ',');
        const int len = comma ? (int)(comma - p) : (int)strlen(p);
        Allele a;
        if ((len == 1 && p[0] == '*') || (len == 7 && strncmp(p, "<*:DEL>", 7) == 0)) {
            a = kSpanningDeletionAllele;
        } else if (len > 2 && p[0] == '<' && p[len - 1] == '>') {
            const char* code = symbolicAlleleCode(p, len);
            // An allele left as its text, such as "<X>", is longer than one byte and so fails
            // isSymbolic. codeAlleles recognises it by the leading '<' and gives it tag -2.
            if (*code) {
                a.bases = code;
                a.length = 1;
            } else {
                // A symbolic allele without a code never matches another.
                a.bases = p;
                a.length = len;
            }
        } else {
            a.bases = p;
            a.length = len;
        }
        a.tag = 0;
        alts.push_back(a);
        if (!comma) break;
        p = comma + 1;
    }
}

// ---- Engine ----------------------------------------------------------------

GVCFtyper::Engine::Engine(const AlgoContext& ctx, GVCFtyper& algo)
    : VariantCallAlgo::Engine(ctx, algo), param(algo.param), sample_maps(algo.sample_maps),
      ploidies(algo.ploidies), gvcf(algo) {
    // Two index spaces run through the engine: allele_maps and input_sites go by input number,
    // sample_gls and sample_values by joint sample number. sample_maps leads from a column of an
    // input to the joint sample.
    const size_t nInputs = algo.vcf_caches.size();
    allele_maps.resize(nInputs);
    sample_gls.resize(algo.sampleNames.size());
    sample_values.resize(algo.sampleNames.size());
    input_sites.resize(nInputs);
    bndWarned_.assign(nInputs, 0);
    // priv holds the address of the member vector itself, so vc sees the values of whichever site
    // was read last.
    vc.priv = &sample_values;
}

GVCFtyper::Engine::~Engine() = default;

// Loads the window's reference bases with 10 extra before and 110 after, and pulls end in when the
// contig stops short. For 1000 to 1200 it asks for 990 to 1310; on a contig of 1150 bases it gets
// 160 and sets end to 1150. It returns false when no position of the window is left. Pointers into
// refBases from an earlier window are invalid after this call.
bool GVCFtyper::Engine::fetchRef(const char* contig, Locus start, Locus& end) {
    static Timer* t = timer("fetch_ref");
    ScopedTimer st(t);
    const Locus rs = start < 10 ? 0 : start - 10;
    Locus re = end + 110;
    refBases.resize(re - rs);
    const int n = ctx->reference->fetch(contig, rs, re, refBases.data());
    if (n < 0)
        throw RuntimeError(err_msg("%s: failed to read the reference at %s:%u-%u", gvcf.name.c_str(), contig,
                                   (unsigned)start + 1, (unsigned)end));
    if (rs + (Locus)n != re) {
        refBases.resize((size_t)n);
        re = rs + (Locus)n;
        // A contig that ends inside the padding alone leaves end as it was: with 1250 bases in
        // that example re becomes 1250 and end stays 1200.
        end = std::min(end, re);
    }
    refStart = rs;
    refEnd = re;
    return !refBases.empty() && start < end;
}

void GVCFtyper::Engine::checkGenotypeCount(int alleles, int ploidy, const char* contig, uint32_t pos,
                                           int sample) const {
    gvcfCheckGenotypeCount(gvcf.name, kMaxGenotypes, alleles, ploidy, contig, pos,
                           gvcf.sampleNames[(size_t)sample]);
}

// Adds up, per merged allele, how strongly the samples of one record support it. Each sample's
// best genotype that beats homozygous reference adds its PL minus the reference PL to the alleles
// it holds. With PL 50,0,60 the heterozygote adds -50 to the ALT, so lower scores mean more
// support and 0 means none. The tags must already be set by codeAlleles.
void GVCFtyper::Engine::scoreAlleles(const InputSite& site, const std::vector<int32_t>& smap,
                                     std::vector<int32_t>& scores) {
    const VCFCache::Event* e = site.record;
    const int n = (int)merged_alleles.size();
    const int nAlt = (int)site.alts.size();
    gvcfSplitFormatFields(e->column(Col::FORMAT), (int32_t)strlen(e->column(Col::FORMAT)), fields_);
    const char* fmt = e->column(Col::FORMAT);
    int gtAt = -1, plAt = -1;
    for (size_t f = 0; f < fields_.size(); f += 2) {
        const char* k = fmt + fields_[f];
        const int kl = fields_[f + 1];
        if (gtAt < 0 && keyMatches(k, kl, "GT"))
            gtAt = (int)(f / 2);
        else if (plAt < 0 && keyMatches(k, kl, "PL"))
            plAt = (int)(f / 2);
    }
    // Without PL there is no evidence to weigh, so the record leaves the scores as they are.
    if (plAt < 0) return;
    std::vector<char>& present = present_;
    present.assign((size_t)n + 1, 0);
    int starSource = -1, starCount = 0;
    for (int u = 0; u < nAlt; ++u) {
        // Tags of 1 and above name a merged allele this record states itself. Alleles tagged -1
        // compete for the one star entry and are only counted here; starSource is an ALT number,
        // counted from 1.
        const int code = site.alts[(size_t)u].tag;
        if (code >= 1) present[(size_t)code] = 1;
        if (code == -1) {
            if (starSource < 0) starSource = u + 1;
            ++starCount;
        }
    }
    // The record's <NON_REF> likelihoods stand for an allele it does not list, so they are
    // credited to the first merged allele it lacks. If it lacks none, absent stays 0 and genotypes
    // holding <NON_REF> are left out below.
    int absent = 0;
    for (int k = 1; k <= n; ++k)
        if (!present[(size_t)k]) {
            absent = k;
            break;
        }
    const char* col = e->column(Col::SAMPLES);
    std::vector<int32_t>& vals = vals_;
    for (size_t c = 0; c < smap.size() && *col; ++c) {
        const char* tab = strchr(col, '\t');
        const char* colEnd = tab ? tab : col + strlen(col);
        if (smap[c] >= 0) {
            gvcfSplitFormatFields(col, (int32_t)(colEnd - col), vals);
            // The ploidy is read from GT. A sample without a GT field keeps 0 and is skipped,
            // since its PL values could not be matched to genotypes.
            int p = 0;
            if (gtAt >= 0 && (size_t)gtAt * 2 < vals.size()) {
                gvcfParseGenotype(col + vals[(size_t)gtAt * 2], vals[(size_t)gtAt * 2 + 1], scratch2_);
                p = scratch2_.empty() ? 1 : (int)scratch2_.size();
            }
            if (p > 0 && (size_t)plAt * 2 < vals.size()) {
                gvcfParseIntList(col + vals[(size_t)plAt * 2], vals[(size_t)plAt * 2 + 1], scratch_);
                if (!scratch_.empty()) {
                    // The list must have one value per genotype: with 2 ALTs and ploidy 2 that is
                    // C(4,2) = 6. The check also guards the indexing below, which runs over all
                    // genotypes without testing bounds.
                    if ((int64_t)scratch_.size() != gvcfChoose(nAlt + p, p))
                        throw RuntimeError(err_msg("Inconsistent PL length at %s:%u for sample %s\n",
                                                   e->chrom(), (unsigned)e->pos + 1,
                                                   gvcf.sampleNames[(size_t)smap[c]].c_str()));
                    int star = starSource;
                    if (starCount > 1) {
                        int bestPl = INT32_MAX;
                        for (int u = 0; u < nAlt; ++u) {
                            if (site.alts[(size_t)u].tag != -1) continue;
                            // This is the PL of the genotype made of ALT u + 1 alone: for ploidy
                            // 2, the first ALT gives C(3,2) - 1 = 2, the place of 1/1, and the
                            // second C(4,2) - 1 = 5, the place of 2/2. The deletion with the
                            // lowest such PL becomes this sample's star; on a tie the first one
                            // stays.
                            const int v = scratch_[(size_t)(gvcfChoose(u + 1 + p, p) - 1)];
                            if (v < bestPl) {
                                bestPl = v;
                                star = u + 1;
                            }
                        }
                    }
                    auto mapAllele = [&](int u) -> int {
                        const int code = site.alts[(size_t)u - 1].tag;
                        if (code >= 1) return code;
                        if (code == 0) return absent;
                        // The star allele is the last merged entry, hence n. Deletions of the
                        // record that were not chosen map to 0 and earn no score.
                        if (code == -1) return u == star ? n : 0;
                        return 0;
                    };
                    // Starting from the homozygous reference PL means that only a genotype
                    // strictly better than it can be chosen; a sample that fits the reference best
                    // adds nothing.
                    int best = scratch_[0];
                    int bestAt = -1;
                    GenotypeIndex g((size_t)nAlt + 1, p);
                    int idx = 0;
                    // The enumeration runs in the order of the PL values, so idx and g move
                    // together. counts holds the number of copies of an allele in the genotype.
                    do {
                        bool ok = true, any = false;
                        for (int u = 1; u <= nAlt && ok; ++u) {
                            if (!g.counts[(size_t)u]) continue;
                            const int k = mapAllele(u);
                            if (site.alts[(size_t)u - 1].tag == 0 && absent == 0) ok = false;
                            if (k > 0) any = true;
                        }
                        if (ok && any && scratch_[(size_t)idx] < best) {
                            best = scratch_[(size_t)idx];
                            bestAt = idx;
                        }
                        ++idx;
                    } while (g.next());
                    if (bestAt >= 0) {
                        // The enumerator only steps forward, so the best genotype is reached again
                        // by replaying it from the start. An ALT is credited once, whatever its
                        // number of copies.
                        GenotypeIndex bg((size_t)nAlt + 1, p);
                        for (int i = 0; i < bestAt; ++i) bg.next();
                        for (int u = 1; u <= nAlt; ++u) {
                            if (!bg.counts[(size_t)u]) continue;
                            const int k = mapAllele(u);
                            if (k > 0) scores[(size_t)k] += best - scratch_[0];
                        }
                    }
                }
            }
        }
        if (!tab) break;
        col = tab + 1;
    }
}

const GVCFtyper::Engine::FormatLayout& GVCFtyper::Engine::formatLayout(const char* fmt) {
    // A run meets few distinct FORMAT texts, each at every site of every
    // input: their key layout is worked out once and looked up by text.
    const size_t fl = strlen(fmt);
    for (const FormatLayout& l : layouts_)
        if (l.text.size() == fl && memcmp(l.text.data(), fmt, fl) == 0) return l;
    // The cache is emptied rather than grown past 64 layouts. The reference returned is therefore
    // good only until the next call, which may clear the list.
    if (layouts_.size() >= 64) layouts_.clear();
    layouts_.emplace_back();
    gvcfFormatLayout(fmt, gvcf.droppedFormat, layouts_.back());
    return layouts_.back();
}

// Reads one input's sample columns into sample_gls and sample_values, re-indexed to the merged
// alleles, and returns the quality the reader summed up over them. Columns whose sample_maps entry
// is negative are passed over. The record must have its final tags, so pruning has to come first.
double GVCFtyper::Engine::genotypeSite(const InputSite& site, const std::vector<int32_t>& smap,
                                       std::vector<int32_t>& amap) {
    const VCFCache::Event* e = site.record;
    GVCFSampleReader::Site& in = readerSite_;
    in.record = e;
    in.nMerged = (int)merged_alleles.size();
    in.alts = &site.alts;
    in.algoName = &gvcf.name;
    in.maxGenotypes = kMaxGenotypes;
    // Allele map: merged allele -> input allele number.
    in.amap.swap(amap);
    GVCFSampleReader::mapAlleles(in);
    const FormatLayout& layout = formatLayout(e->column(Col::FORMAT));
    double qual = 0;
    const char* col = e->column(Col::SAMPLES);
    for (size_t c = 0; c < smap.size() && *col; ++c) {
        const char* tab = strchr(col, '\t');
        const char* colEnd = tab ? tab : col + strlen(col);
        const int s = smap[c];
        if (s >= 0)
            sampleReader_.read(in, layout, col, colEnd, gvcf.sampleNames[(size_t)s], sample_values[(size_t)s],
                               sample_gls[(size_t)s], qual);
        if (!tab) break;
        col = tab + 1;
    }
    // The map's storage was lent to the reader's site by swapping, which avoids a copy. It must be
    // handed back, because accumulateInfo later uses it to re-index this input's INFO values.
    amap.swap(in.amap);
    return qual;
}

// Runs the allele-count model, then applies what is known of earlier deletions. It returns the
// number of ALTs still called, and a called allele that is withdrawn gets length 0 rather than
// being removed, so that allele numbers stay stable. A negative result tells callSite to go on
// with a site that is not variant.
int GVCFtyper::Engine::callAlleles(const char* contig, uint32_t pos, const Allele& ref, double& qual,
                                   bool subst) {
    int r = calcAlleleCounts(ref, merged_alleles, sample_gls, qual, vca.emit_mode, vca.call_conf,
                             vca.emit_conf, vca.genotype_model, subst);
    if (r <= 0) return r;
    bool covered = false;
    for (auto it = deletion_spans.begin(); it != deletion_spans.end();) {
        // Spans that end at or before pos are thrown away for good, which is why sites must be
        // called in ascending order. The search stops at the first span that covers pos, so
        // expired ones behind it may stay until a later site.
        if (it->end <= pos) {
            it = deletion_spans.erase(it);
            continue;
        }
        // Both comparisons are strict: a span from 100 to 105 covers 101 to 104, and its own start
        // does not count as covered. This loop runs before the site's own deletions are added.
        if (it->start < pos && pos < it->end) {
            covered = true;
            break;
        }
        ++it;
    }
    for (Allele& a : merged_alleles) {
        if (a.length == 0) continue;
        if (isStar(a)) {
            // A star is called only below a deletion that was itself called at an earlier site;
            // the inputs' say-so is not enough.
            if (!covered) {
                a.length = 0;
                --r;
            }
        } else if (!isSymbolic(a) && !isBreakend(a) && a.length < ref.length) {
            // Bases shared at the end are not deleted, so they are taken off the span, with one
            // base of the allele kept as anchor. REF ACGTT with ALT ATT shares 2, and the span
            // ends at pos + 3: it covers the deleted C and G only.
            int s = 0;
            while (s < a.length - 1 && a.bases[a.length - 1 - s] == ref.bases[ref.length - 1 - s]) ++s;
            deletion_spans.push_back(DeletionSpan{contig, pos, pos + (uint32_t)(ref.length - s)});
        }
    }
    // Only reached with 0 when the star was the sole called allele and has just been withdrawn. In
    // the two modes named here the site may still be written as non-variant; in the others 0 makes
    // callSite drop it.
    if (r == 0) return vca.emit_mode == kEmitConfident || vca.emit_mode == kEmitAll ? -1 : 0;
    return r;
}

// Feeds one record's INFO items to the collectors in info_raw, which writeSite later formats and
// resets. A record that started before this position gives only its DP, while one that starts here
// gives all its valued items except END, DB and BNDHAP.
void GVCFtyper::Engine::accumulateInfo(const InputSite& site, const std::vector<int32_t>& amap, int32_t dpSum,
                                       bool spanning) {
    const VCFCache::Event* e = site.record;
    auto rawFor = [&](const std::string& key) -> Annotator::RawData* {
        auto it = info_raw.find(key);
        // Collectors are made when a key is first met and then kept across sites. A key without a
        // builder is combined as a median. A null collector is stored as well, so such a key is
        // not looked up in the registry again.
        if (it == info_raw.end()) {
            AnnotatorBuilder* b = findAnnotatorBuilder(infoAnnotatorRegistry(), key, &gvcf);
            std::unique_ptr<Annotator::RawData> raw = b ? b->createRawData(key) : MedianRawData::create(key);
            it = info_raw.emplace(key, std::move(raw)).first;
        }
        return it->second.get();
    };
    bool ownDepth = false;
    for (const char* p = e->column(Col::INFO); *p;) {
        const char* semi = strchr(p, ';');
        const char* itemEnd = semi ? semi : p + strlen(p);
        const char* eq = (const char*)memchr(p, '=', (size_t)(itemEnd - p));
        const int kl = eq ? (int)(eq - p) : (int)(itemEnd - p);
        const bool isDp = keyMatches(p, kl, "DP");
        bool take =
            spanning ? isDp
                     : !(keyMatches(p, kl, "END") || keyMatches(p, kl, "DB") || keyMatches(p, kl, "BNDHAP"));
        if (take && eq && eq + 1 < itemEnd && strcmp(p, ".") != 0) {
            Annotator::RawData* raw = rawFor(std::string(p, (size_t)kl));
            if (raw) {
                raw->accumulate(amap, eq + 1, (int)(itemEnd - eq - 1));
                if (isDp) ownDepth = true;
            }
        }
        if (!semi) break;
        p = semi + 1;
    }
    // An input whose INFO has no usable DP still counts towards the site depth, through the sum of
    // its samples' DP.
    if (!ownDepth) {
        Annotator::RawData* raw = rawFor("DP");
        if (raw) {
            const std::string t = std::to_string(dpSum);
            raw->accumulate(amap, t.c_str(), (int)t.size());
        }
    }
}

// Registers the breakends that start at pos at the front of merged_alleles. It must run on empty
// lists and before codeAlleles: bnd_haps[k] belongs to merged_alleles[k] only because nothing but
// breakends has been added so far.
void GVCFtyper::Engine::codeBreakends(uint32_t pos, std::vector<InputSite>& sites) {
    const size_t nInputs = sites.size();
    // Breakend alleles, longest first (among equals the one met last):
    // merged with a registered one that describes the same event, else
    // registered with their BNDHAP text; one without that text does not
    // apply at the site.
    std::vector<Bnd>& bnds = bnds_;
    bnds.clear();
    for (size_t g = 0; g < nInputs; ++g) {
        InputSite& st = sites[g];
        if (!st.record || (uint32_t)st.record->pos != pos) continue;
        for (size_t u = 0; u < st.alts.size(); ++u)
            if (isBreakend(st.alts[u])) bnds.push_back(Bnd{g, u, 0});
    }
    // Collection order: ALT number first, then input, as the provisional
    // codes nInputs x alt + input order them.
    std::sort(bnds.begin(), bnds.end(),
              [](const Bnd& x, const Bnd& y) { return x.alt != y.alt ? x.alt < y.alt : x.input < y.input; });
    // The collection order is kept as a number because the next sort reverses it among alleles of
    // equal length.
    for (size_t i = 0; i < bnds.size(); ++i) bnds[i].order = i;
    // Longest first is also what gvcfMergeBndHap needs: any registered allele is then at least as
    // long as the one being tried against it.
    std::stable_sort(bnds.begin(), bnds.end(), [&](const Bnd& x, const Bnd& y) {
        const int lx = sites[x.input].alts[x.alt].length, ly = sites[y.input].alts[y.alt].length;
        return lx != ly ? lx > ly : x.order > y.order;
    });
    for (const Bnd& bd : bnds) {
        InputSite& st = sites[bd.input];
        Allele& a = st.alts[bd.alt];
        int len = 0;
        const char* hv = infoValue(st.record, "BNDHAP", len);
        std::string hap;
        if (hv) {
            const char* p = hv;
            const char* end = hv + len;
            // BNDHAP holds one value per ALT, and empty ones count: in "x,,y" the third ALT gets
            // "y" and the second an empty text. If there are too few values p ends past end, and
            // hap stays empty.
            for (size_t k = 0; k < bd.alt && p <= end; ++k) {
                const char* c = (const char*)memchr(p, ',', (size_t)(end - p));
                p = c ? c + 1 : end + 1;
            }
            if (p <= end) {
                const char* c = (const char*)memchr(p, ',', (size_t)(end - p));
                hap.assign(p, c ? c : end);
            }
        }
        bool merged = false;
        for (size_t k = 0; k < merged_alleles.size() && !merged; ++k) {
            if (gvcfMergeBndHap(a, merged_alleles[k], hap, bnd_haps[k], param.bnd_min_match)) {
                a.tag = (int32_t)k + 1;
                merged = true;
            }
        }
        if (merged) continue;
        if (hap.empty()) {
            // Tag -2 means the allele has no place at this site. The warning is given once per
            // input and engine, not per record.
            a.tag = -2;
            if (!bndWarned_[bd.input]) {
                bndWarned_[bd.input] = 1;
                fprintf(stderr, "Warning: %s: breakend allele without BNDHAP value in %s\n",
                        gvcf.name.c_str(), gvcf.vcf_files[bd.input].c_str());
            }
            continue;
        }
        merged_alleles.push_back(a);
        bnd_haps.push_back(hap);
        a.tag = (int32_t)merged_alleles.size();
    }
}

// Builds the merged REF and ALT list and tags the inputs' alleles. A tag of 1 or more is a merged
// allele's number, 0 is <NON_REF>, -1 a deletion that counts as star, and -2 an allele that does
// not apply here. Breakends keep the tag from codeBreakends. The result says whether some allele
// has the length of the REF, as a substitution does.
bool GVCFtyper::Engine::codeAlleles(uint32_t pos, std::vector<InputSite>& sites, Allele& mref) {
    const size_t nBnd = merged_alleles.size();
    // The merged REF: from a record of the longest REF, the last such with
    // another ALT, else the first of that length.
    int maxRefLen = 0;
    for (const InputSite& st : sites)
        if (st.record && (uint32_t)st.record->pos == pos) maxRefLen = std::max(maxRefLen, st.ref_len);
    // If no record starts here, the REF is the single reference base at pos, which must lie inside
    // the bases loaded by fetchRef.
    mref = Allele();
    mref.bases = refBases.data() + (pos - refStart);
    mref.length = 1;
    bool fromOther = false, fromAny = false;
    size_t starEvidence = 0, bytes = 0;
    for (const InputSite& st : sites) {
        if (!st.record) continue;
        if ((uint32_t)st.record->pos == pos) {
            bool other = false;
            for (const Allele& a : st.alts) {
                if (isStar(a)) ++starEvidence;
                if (isNonRef(a) || isStar(a)) continue;
                other = true;
                // An allele from a shorter REF has to be lengthened, and this sums up the room
                // needed for that. The buffer is sized once before any allele points into it;
                // growing it later would leave those pointers dangling.
                if (st.ref_len < maxRefLen) bytes += (size_t)(a.length + maxRefLen - st.ref_len);
            }
            if (st.ref_len == maxRefLen && ((other) || (!fromOther && !fromAny))) {
                mref.bases = st.ref;
                mref.length = st.ref_len;
                fromAny = true;
                fromOther = fromOther || other;
            }
        } else {
            for (const Allele& a : st.alts)
                if (!isNonRef(a) && !isStar(a) && !isSymbolic(a) && a.length < st.ref_len) ++starEvidence;
        }
    }
    allele_bytes.resize(bytes);
    size_t used = 0;
    bool subst = false;
    for (InputSite& st : sites) {
        if (!st.record) continue;
        const bool starts = (uint32_t)st.record->pos == pos;
        for (Allele& a : st.alts) {
            if (isNonRef(a)) {
                a.tag = 0;
                continue;
            }
            if (!starts) {
                // A record that started earlier matters here only for its deletions, which are the
                // ALTs shorter than its REF. Its other alleles belong to its own start position.
                a.tag = !isStar(a) && !isSymbolic(a) && a.length < st.ref_len ? -1 : -2;
                continue;
            }
            if (isStar(a)) {
                a.tag = -1;
                continue;
            }
            if (isBreakend(a)) continue; // coded above
            if (isSymbolic(a) || (a.length > 1 && a.bases[0] == '<')) {
                a.tag = -2;
                continue;
            }
            Allele x = a;
            // Alleles compare only when they stand against the same REF, so the missing tail of
            // the longest REF is appended. With REF A, ALT G and a longest REF of ACT, the allele
            // becomes GCT, which equals the ALT GCT of a record that has REF ACT.
            if (st.ref_len < maxRefLen) {
                char* out = allele_bytes.data() + used;
                memcpy(out, a.bases, (size_t)a.length);
                memcpy(out + a.length, mref.bases + st.ref_len, (size_t)(maxRefLen - st.ref_len));
                x.bases = out;
                x.length = a.length + maxRefLen - st.ref_len;
                used += (size_t)x.length;
            }
            // The search starts behind the breakends, whose identity rests on their haplotypes and
            // not on their bases alone.
            size_t k = nBnd;
            for (; k < merged_alleles.size(); ++k)
                if (merged_alleles[k].length == x.length &&
                    memcmp(merged_alleles[k].bases, x.bases, (size_t)x.length) == 0)
                    break;
            if (k == merged_alleles.size()) {
                x.tag = 0;
                merged_alleles.push_back(x);
                if (!subst) subst = x.length == maxRefLen;
            }
            a.tag = (int32_t)k + 1;
        }
    }
    // The star must stay the last entry: scoreAlleles and pruneAlleles find it by the number n.
    if (starEvidence) {
        merged_alleles.push_back(kSpanningDeletionAllele);
        if (!subst) subst = maxRefLen == 1;
    }
    return subst;
}

// Cuts the merged list to max_alt_alleles, keeping the lowest scores. Survivors keep their
// relative order, so breakends remain in front and the star last. Tags are renumbered, and an
// allele that loses its entry gets -2.
void GVCFtyper::Engine::pruneAlleles(std::vector<InputSite>& sites) {
    const size_t nInputs = sites.size();
    // Pruning by the samples' evidence.
    const int m = param.max_alt_alleles;
    if (m > 0 && (int)merged_alleles.size() > m) {
        const int n = (int)merged_alleles.size();
        scores_.assign((size_t)n + 1, 0);
        for (size_t g = 0; g < nInputs; ++g)
            if (sites[g].record) scoreAlleles(sites[g], sample_maps[g], scores_);
        std::vector<int32_t> sel(scores_.begin() + 1, scores_.end());
        // theta is the score in place m, and ties at theta fill the places left, in list order.
        // With m = 2 and scores -50, -30, -30, 0, theta is -30, one score is below it and t is 1,
        // so the first two alleles stay.
        std::nth_element(sel.begin(), sel.begin() + (m - 1), sel.end());
        const int theta = sel[(size_t)m - 1];
        int below = 0;
        for (int k = 1; k <= n; ++k) below += scores_[(size_t)k] < theta;
        int t = m - below;
        std::vector<int32_t> renum((size_t)n + 1, -2);
        std::vector<Allele> kept;
        std::vector<std::string> keptHaps;
        for (int k = 1; k <= n; ++k) {
            const bool keep = scores_[(size_t)k] < theta || (scores_[(size_t)k] == theta && t-- > 0);
            if (!keep) continue;
            kept.push_back(merged_alleles[(size_t)k - 1]);
            // The haplotypes have to be thinned in step with the breakends, or the shared index
            // would break.
            if ((size_t)k - 1 < bnd_haps.size()) keptHaps.push_back(bnd_haps[(size_t)k - 1]);
            renum[(size_t)k] = (int32_t)kept.size();
        }
        // The last entry need not be a star, but then no allele carries -1 and the test below
        // changes nothing.
        const bool starDropped = renum[(size_t)n] == -2;
        for (InputSite& st : sites)
            for (Allele& a : st.alts) {
                if (a.tag >= 1)
                    a.tag = renum[(size_t)a.tag];
                else if (a.tag == -1 && starDropped)
                    a.tag = -2;
            }
        merged_alleles.swap(kept);
        bnd_haps.swap(keptHaps);
    }
}

// Calls one position from the inputs' current records. With write false it stops after the call
// and produces no record; rebuildSpans uses this to refill deletion_spans. The steps depend on one
// another: tags must be final before genotypeSite, and genotypeSite must fill the likelihoods
// before callAlleles.
void GVCFtyper::Engine::callSite(const char* contig, uint32_t pos, std::vector<InputSite>& sites,
                                 bool write) {
    const size_t nInputs = sites.size();
    merged_alleles.clear();
    bnd_haps.clear();
    codeBreakends(pos, sites);
    Allele mref;
    const bool subst = codeAlleles(pos, sites, mref);
    bool placeholder = false;
    if (merged_alleles.empty()) {
        // Outside variant mode a site without any ALT still goes through the models, with
        // <NON_REF> standing in as the one alternative.
        if (vca.emit_mode == kEmitVariant) return;
        merged_alleles.push_back(kNonRefAllele);
        placeholder = true;
    }
    pruneAlleles(sites);
    const int n = (int)merged_alleles.size();
    // Genotyping.
    for (size_t s = 0; s < sample_gls.size(); ++s) {
        // All samples are reset, not just those with a record here, since a sample without data
        // would otherwise show the previous site's values. For dp, -1 means that there is no
        // value.
        sample_gls[s].sampleIndex = (int32_t)s;
        sample_gls[s].ploidy = ploidies[s];
        sample_gls[s].log10Likelihoods.clear();
        SampleValues& v = sample_values[s];
        v.dp = -1;
        v.gq = -1;
        v.genotype.clear();
        v.ad.clear();
        v.sac.clear();
        v.extra.clear();
    }
    double qual = 0;
    for (size_t g = 0; g < nInputs; ++g)
        if (sites[g].record) qual += genotypeSite(sites[g], sample_maps[g], allele_maps[g]);
    int r;
    if (!param.ml_inputs) {
        r = callAlleles(contig, pos, mref, qual, subst);
    } else {
        // With ml_inputs the samples' own genotypes decide in place of the allele-count model: an
        // allele stays if at least one sample carries a copy. deletion_spans is neither read nor
        // filled on this path.
        std::vector<int> ac((size_t)n + 1, 0);
        for (const SampleValues& v : sample_values)
            for (size_t k = 0; k < v.genotype.size() && k < ac.size(); ++k) ac[k] += v.genotype[k];
        r = 0;
        for (int k = 1; k <= n; ++k) {
            if (ac[(size_t)k] == 0)
                merged_alleles[(size_t)k - 1].length = 0;
            else
                ++r;
        }
    }
    if (!write) return;
    const bool all = vca.emit_mode == kEmitAll;
    // With real alleles, a positive r makes a variant site, 0 normally ends it, and a negative r
    // goes on to be written as non-variant.
    bool variant = false;
    if (!placeholder) {
        if (r > 0)
            variant = true;
        else if (r == 0 && !(param.ml_inputs && all))
            return;
    } else if (r > 0) {
        merged_alleles[0].length = 0;
        qual = -10.0 * std::log10(1.0 - std::pow(10.0, -qual / 10.0));
        if (!all) return;
    } else if (r == 0) {
        if (!(param.ml_inputs && all)) return;
    } else if (!param.ml_inputs) {
        // Likelihoods that are all close to 0 on the log scale tell genotypes apart no better than
        // no data, so they are cleared: 0, 0, 0 sums to 0 and goes, while 0, -3, -30 sums to -33
        // and stays. If no sample keeps any, the site is written only in kEmitAll mode and without
        // a numeric quality.
        bool anyLeft = false;
        for (GenotypeLikelihoods& gl : sample_gls) {
            if (gl.log10Likelihoods.empty()) continue;
            double sum = 0;
            for (double x : gl.log10Likelihoods) sum += x;
            if (sum > -0.09)
                gl.log10Likelihoods.clear();
            else
                anyLeft = true;
        }
        if (!anyLeft) {
            if (!all) return;
            qual = NAN;
        }
    }
    writeSite(pos, sites, mref, variant, all, qual);
}

// k counts merged alleles from 0. bnd_haps is only as long as the number of breakends, so the
// range test alone rejects the alleles behind them.
bool GVCFtyper::Engine::hasBndHap(size_t k) const {
    return k < bnd_haps.size() && !bnd_haps[k].empty();
}

// Moves the values read by genotypeSite into vc, input by input, and feeds the inputs' INFO to the
// collectors. It runs after the call, when length 0 marks the alleles that will not be written.
void GVCFtyper::Engine::addInputValues(uint32_t pos, const std::vector<InputSite>& sites) {
    const int n = (int)merged_alleles.size();
    const std::vector<std::string>& names = gvcf.sampleNames;
    for (size_t g = 0; g < sites.size(); ++g) {
        const InputSite& st = sites[g];
        if (!st.record) continue;
        int32_t dpSum = 0;
        for (int32_t s : sample_maps[g]) {
            if (s < 0) continue;
            SampleValues& v = sample_values[(size_t)s];
            // Looking a sample up in vc.format below creates its entry, so a sample with nothing
            // to show is left out beforehand.
            if (v.dp < 0 && v.ad.empty() && v.sac.empty() && v.extra.empty()) continue;
            // The sample's values are appended straight to its FORMAT map,
            // found once, as the texts addFormat would print.
            VariantContext::SampleValues& out = vc.format[names[(size_t)s]];
            if (v.dp >= 0) {
                appendInt(out[kDpKey], v.dp);
                // A sample with a depth but no AD, such as one from a reference block, has its
                // whole depth put on the REF: DP 30 with 2 ALTs becomes 30,0,0.
                if (v.ad.empty()) {
                    v.ad.assign((size_t)n + 1, 0);
                    v.ad[0] = v.dp;
                }
                dpSum += v.dp;
            }
            ValueList* ad = v.ad.empty() ? nullptr : &out[kAdKey];
            ValueList* sac = v.sac.empty() ? nullptr : &out[kSacKey];
            // Entry 0 is the REF and k the merged allele k - 1. Withdrawn alleles are skipped here
            // so that the lists keep one AD value and two SAC values per allele written.
            for (int k = 0; k <= n; ++k) {
                if (k > 0 && merged_alleles[(size_t)k - 1].length == 0) continue;
                if (ad) appendInt(*ad, v.ad[(size_t)k]);
                if (sac) {
                    appendInt(*sac, v.sac[2 * (size_t)k]);
                    appendInt(*sac, v.sac[2 * (size_t)k + 1]);
                }
            }
            for (const ExtraField& f : v.extra) {
                // "%.*s" stops at a NUL within the length.
                const char* text = f.line + f.value_offset;
                out[std::string(f.line + f.key_offset, (size_t)f.key_len)].emplace_back(
                    text, strnlen(text, (size_t)f.value_len));
            }
        }
        accumulateInfo(st, allele_maps[g], dpSum, (uint32_t)st.record->pos != pos);
    }
}

// Writes the called site. The trim length is worked out first but applied last, and a site may
// still be given up in between.
void GVCFtyper::Engine::writeSite(uint32_t pos, const std::vector<InputSite>& sites, Allele& mref,
                                  bool variant, bool all, double qual) {
    // Trim and the real-allele rule.
    int trim = mref.length - 1, real = 0;
    // Finds how many trailing bases the REF and all plain alleles share, leaving at least one base
    // in each. REF ACT with ALT GCT gives 2 and is written as A and G; an additional ALT A lowers
    // it to 0. Stars, symbolic alleles and breakends have no such tail and do not limit the trim.
    for (size_t k = 0; k < merged_alleles.size(); ++k) {
        const Allele& a = merged_alleles[k];
        if (a.length == 0 || isStar(a)) continue;
        ++real;
        if (isSymbolic(a) || hasBndHap(k)) continue;
        trim = std::min(trim, a.length - 1);
        int eq = 0;
        while (eq < trim && a.bases[a.length - 1 - eq] == mref.bases[mref.length - 1 - eq]) ++eq;
        trim = eq;
    }
    // A variant site whose only allele is the star is not written. Leaving here, before
    // addInputValues, keeps info_raw and vc free of this site's values.
    if (variant && real == 0) return;
    addInputValues(pos, sites);
    std::string key, value;
    for (auto& kv : info_raw) {
        if (!kv.second) continue;
        // The collectors live on across sites, so they are reset even when they had nothing to
        // print.
        if (kv.second->format(key, value)) vc.addInfo(key, "%s", value.c_str());
        kv.second->reset();
    }
    // A variant with no depth at all is dropped. vc has to be cleared by hand here, as the sample
    // and INFO values have already been added to it.
    if (variant && !all && !param.ml_inputs) {
        long sum = 0;
        bool have = false;
        for (const std::string& d : vc.getInfo("DP")) {
            have = true;
            sum += strtol(d.c_str(), nullptr, 10);
        }
        if (!have || sum == 0) {
            vc.clear();
            return;
        }
    }
    bool anyHap = false;
    for (size_t k = 0; k < merged_alleles.size(); ++k)
        anyHap = anyHap || (merged_alleles[k].length && hasBndHap(k));
    // Once one remaining allele has a haplotype, BNDHAP gets a value for all of them, empty where
    // there is none. This keeps the values in step with the ALTs, as codeBreakends expects when it
    // reads such a record.
    if (anyHap)
        for (size_t k = 0; k < merged_alleles.size(); ++k)
            if (merged_alleles[k].length) vc.addInfo("BNDHAP", "%s", hasBndHap(k) ? bnd_haps[k].c_str() : "");
    // Only lengths change, since the shared bases are at the end. The exceptions in the loop match
    // those made when the trim was computed.
    mref.length -= trim;
    for (size_t k = 0; k < merged_alleles.size(); ++k) {
        Allele& a = merged_alleles[k];
        if (a.length == 0 || isStar(a) || isSymbolic(a) || hasBndHap(k)) continue;
        a.length -= trim;
        a.tag = 0;
    }
    emitVariant((int32_t)pos, mref, merged_alleles, sample_gls, nullptr, qual);
}

// ---- ShardEngine -----------------------------------------------------------

GVCFtyper::ShardEngine::ShardEngine(const AlgoContext& ctx, GVCFtyper& algo) : Engine(ctx, algo) {
    // The clones keep the order of the inputs, because the index into caches_ also serves for
    // sample_maps, allele_maps and input_sites.
    for (const auto& c : algo.vcf_caches) caches_.push_back(std::make_unique<VCFCache>(*c));
}

GVCFtyper::ShardEngine::~ShardEngine() = default;

// Prepares for a new shard, which may be on another contig. Remembered spans and record pointers
// from the previous shard would be wrong here, and clearing primed_ makes the first exec rebuild
// the spans.
void GVCFtyper::ShardEngine::init() {
    VariantCallAlgo::Engine::init();
    for (auto& c : caches_) c->setContig(ctx->shard.contig);
    deletion_spans.clear();
    for (InputSite& st : input_sites) st.set(nullptr);
    primed_ = false;
}

// Restores the deletions that reach into the shard by calling their start positions again without
// writing. Without this a star at the shard's first positions would be withdrawn, and the result
// would depend on where the shard borders lie.
void GVCFtyper::ShardEngine::rebuildSpans() {
    const Shard& sh = ctx->shard;
    const char* contig = sh.contig;
    if (sh.start == 0) return;
    // Positions before the shard where a record starts whose REF reaches
    // into it; only those a whole run genotypes (inside the work list).
    std::vector<Locus> starts;
    gvcfRecordsIntoShard(caches_, sh, events_, starts);
    if (starts.empty()) return;
    // callAlleles needs ascending positions, and a position shared by several inputs must be
    // called once, or its deletions would be registered twice.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    // The caches go back to the first such position; reading forward from
    // there is a seek, and the shard's windows then move forward again.
    std::vector<std::unique_ptr<VCFCache>>& look = caches_;
    std::vector<InputSite> sites(look.size());
    for (Locus p : starts) {
        Locus e = p + 1;
        if (!fetchRef(contig, p, e)) continue;
        for (size_t g = 0; g < look.size(); ++g) {
            events_.clear();
            look[g]->advance(p, p + 1);
            look[g]->fetch(p, p + 1, events_);
            const VCFCache::Event* pick = nullptr;
            for (const VCFCache::Event* ev : events_) {
                // Follows the same choice as run: a record that starts at p wins, otherwise the
                // first one that covers p.
                if ((Locus)ev->pos > p || (Locus)ev->end <= p) continue;
                if ((Locus)ev->pos == p) {
                    pick = ev;
                    break;
                }
                if (!pick) pick = ev;
            }
            // The fetch above may have put a new record at an old address, so the site is emptied
            // first to force a fresh parse.
            sites[g].set(nullptr);
            sites[g].set(pick);
        }
        callSite(contig, (uint32_t)p, sites, false);
    }
}

void GVCFtyper::ShardEngine::exec(Locus start, Locus end) {
    // The parameter hides the member of the same name, hence this->. The member is moved to the
    // end of the window.
    this->start = end;
    // The spans have to be in place before the first site of the shard is called, and the step
    // back in the caches has to happen before the windows start to move forward.
    if (!primed_) {
        primed_ = true;
        rebuildSpans();
    }
    run(start, end, true);
}

// Lays the window's records out by position and input, then calls the positions from left to
// right. fetchRef may shorten end at the contig's end, so the width is taken only afterwards.
void GVCFtyper::ShardEngine::run(Locus start, Locus end, bool write) {
    const char* contig = ctx->shard.contig;
    if (!fetchRef(contig, start, end)) return;
    {
        static Timer* t = timer("fetch_db");
        ScopedTimer st(t);
        fetchDbsnp(start, end);
    }
    const size_t nInputs = caches_.size();
    const size_t w = end - start;
    // The table only grows, and its slots are cleared rather than freed, so their memory serves
    // the next window. An empty slot means that no input has a record at that position.
    if (table_.size() < w) table_.resize(w);
    for (size_t i = 0; i < w; ++i) table_[i].clear();
    starts_.assign(w, 0);
    {
        static Timer* t = timer("fetch_vc");
        ScopedTimer st(t);
        for (size_t g = 0; g < nInputs; ++g) {
            events_.clear();
            caches_[g]->advance(start, end);
            caches_[g]->fetch(start, end, events_);
            for (const VCFCache::Event* e : events_) {
                // A record may begin before the window or end after it, so only the overlap is
                // entered. starts_ marks just the true start positions inside the window.
                const Locus a = std::max((Locus)e->pos, start);
                const Locus b = std::min((Locus)e->end, end);
                if ((Locus)e->pos >= start && (Locus)e->pos < b) starts_[(Locus)e->pos - start] = 1;
                for (Locus p = a; p < b; ++p) {
                    std::vector<const VCFCache::Event*>& slot = table_[p - start];
                    if (slot.empty()) slot.assign(nInputs, nullptr);
                    const VCFCache::Event*& cur = slot[g];
                    // A record starting at p replaces one that merely covers it; otherwise the
                    // first one met stays. With a block over 100 to 200 and a variant at 150 to
                    // 152, position 150 takes the variant and 151 stays with the block.
                    if (!cur || ((Locus)cur->pos != p && (Locus)e->pos == p)) cur = e;
                }
            }
        }
    }
    static Timer* callTimer = timer("call");
    ScopedTimer st(callTimer);
    // The records of the last window may be gone and their addresses in use again, so the
    // remembered ones are dropped before set compares pointers.
    for (InputSite& s : input_sites) {
        if (s.record)
            s.set(nullptr);
        else
            for (Allele& a : s.alts) a.tag = 0;
    }
    const bool variantMode = vca.emit_mode == kEmitVariant;
    for (Locus p = start; p < end; ++p) {
        const std::vector<const VCFCache::Event*>& slot = table_[p - start];
        // A filled slot holds at least one record; one input's record
        // starting here always takes its slot.
        if (slot.empty() || (variantMode && !starts_[p - start])) continue;
        for (size_t g = 0; g < nInputs; ++g) input_sites[g].set(slot[g]);
        callSite(contig, (uint32_t)p, input_sites, write);
    }
}

Algo::Result* GVCFtyper::ShardEngine::result() {
    // Each shard writes only its own positions; the next shard rebuilds
    // the deletions that reach into it.
    deletion_spans.clear();
    // Drops the pointers into the caches' records, so that nothing from this shard is taken for a
    // current record later.
    for (InputSite& s : input_sites) s.set(nullptr);
    return VariantCallAlgo::Engine::result();
}

} // namespace quiravel
