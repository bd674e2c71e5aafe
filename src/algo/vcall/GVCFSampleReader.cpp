/*
 * Turns one sample column of a VCF record into numbers indexed by the site's merged alleles.
 * mapAlleles runs first and fills the site's map from merged to input allele; read then splits the
 * column once and finds its fields through the precomputed layout. GT comes first because its
 * length sets the ploidy by which PL, GQ and ML are indexed. PL may repoint the spanning deletion
 * in the map, and AD and SAC use the map after that, so the order of these steps matters.
 */
#include "algo/vcall/GVCFSampleReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/vcall/GenotypeIndex.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

// A key taken from a record matches a name when it equals the name or a
// leading part of it.
bool keyMatches(const char* key, int len, const char* name) {
    // The key points into the FORMAT text and is not NUL-terminated, so its length bounds both
    // tests.
    return (size_t)len <= strlen(name) && strncmp(key, name, (size_t)len) == 0;
}

// The common integer token, an optional '-' and at most nine digits: true
// with its value and the first byte after the digits; false for anything
// else, which strtol then reads.
inline bool quickInt(const char* p, int32_t& value, const char*& after) {
    const char* q = p;
    const bool neg = *q == '-';
    if (neg) ++q;
    int32_t v = 0;
    int digits = 0;
    // A character below '0' wraps to a large unsigned value, so one comparison tests both ends of
    // the digit range, and a NUL ends the loop too.
    while ((unsigned)(*q - '0') < 10u) {
        // A tenth digit may not fit: strtol reads such a number.
        if (digits == 9) return false;
        v = v * 10 + (*q - '0');
        ++q;
        ++digits;
    }
    // A lone '-' or a '.' ends here; strtol in gvcfParseInt then gives 0 for it.
    if (digits == 0) return false;
    value = neg ? -v : v;
    after = q;
    return true;
}

} // namespace

// ---- parsers ---------------------------------------------------------------

int32_t gvcfParseInt(const char* p) {
    int32_t v;
    const char* after;
    return quickInt(p, v, after) ? v : (int32_t)strtol(p, nullptr, 10);
}

int64_t gvcfChoose(int64_t n, int64_t k) {
    if (k < 0 || n < k) return 0;
    int64_t r = 1;
    for (int64_t i = 1; i <= k; ++i) {
        // After step i, r is C(n - k + i, i), so the division leaves no remainder: C(5, 2) goes 1
        // * 4 / 1 = 4, then 4 * 5 / 2 = 10.
        r = r * (n - k + i) / i;
        // No step shrinks r, so a value returned here is a lower bound of the true count, enough
        // to exceed any limit below 2^40.
        if (r > (int64_t(1) << 40)) return r;
    }
    return r;
}

void gvcfParseGenotype(const char* text, int32_t len, std::vector<int32_t>& out) {
    out.clear();
    // A lone '.' leaves the list empty, but "./." gives two zeros, as each '.' parses as 0. The
    // size still tells the ploidy, and read looks at the first byte before it uses the values.
    if (len <= 0 || (len == 1 && text[0] == '.')) return;
    const char* end = text + len;
    for (const char* p = text; p <= end;) {
        const char* q = p;
        while (q < end && *q != '/' && *q != '|') ++q;
        out.push_back(gvcfParseInt(p));
        p = q + 1;
    }
}

void gvcfParseIntList(const char* text, int32_t len, std::vector<int32_t>& out) {
    out.clear();
    if (len <= 0 || (len == 1 && text[0] == '.')) return;
    const char* end = text + len;
    for (const char* p = text; p <= end;) {
        int32_t v;
        const char* q;
        // A plain number ending the token needs no separate comma search.
        if (quickInt(p, v, q) && (q == end || (q < end && *q == ','))) {
            out.push_back(v);
            p = q + 1;
            continue;
        }
        // Reached by a '.', a number of ten digits or one followed by other text. The comma is
        // searched for because gvcfParseInt does not tell where it stopped.
        q = (const char*)memchr(p, ',', (size_t)(end - p));
        if (!q) q = end;
        out.push_back(gvcfParseInt(p));
        p = q + 1;
    }
}

void gvcfSplitFormatFields(const char* text, int32_t len, std::vector<int32_t>& out) {
    out.clear();
    if (len <= 0 || (len == 1 && text[0] == '.')) return;
    // The end of the text closes the last token as a ':' would: "GT:DP" gives 0, 2, 3, 2. Two
    // adjacent colons give a token of length 0, which keeps later fields at their positions.
    int32_t at = 0;
    for (int32_t i = 0; i <= len; ++i)
        if (i == len || text[i] == ':') {
            out.push_back(at);
            out.push_back(i - at);
            at = i + 1;
        }
}

void gvcfSubsetLikelihoods(const std::vector<int32_t>& m, int nInputAlleles, int ploidy,
                           const std::vector<int32_t>& pl, std::vector<double>& out) {
    const size_t n = m.size();
    if (ploidy == 2) {
        // VCF order puts genotype lo/hi at lo + hi * (hi + 1) / 2. The map need not ascend, hence
        // the min and max: with m = {0, 2, 1}, merged 1/2 has lo = 1 and hi = 2 and reads entry 4.
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j <= i; ++j) {
                const int lo = std::min(m[i], m[j]), hi = std::max(m[i], m[j]);
                out.push_back(-0.1 * pl[(size_t)(lo + hi * (hi + 1) / 2)]);
            }
        return;
    }
    GenotypeIndex merged(n, ploidy);
    GenotypeIndex input((size_t)nInputAlleles, ploidy);
    do {
        // Several merged alleles may read the same input allele, such as <NON_REF>, so their
        // copies are added up before the index is worked out.
        std::fill(input.counts.begin(), input.counts.end(), 0);
        for (size_t i = 0; i < n; ++i)
            if (merged.counts[i]) input.counts[(size_t)m[i]] += merged.counts[i];
        input.recalc();
        out.push_back(-0.1 * pl[(size_t)input.index]);
    } while (merged.next());
}

void gvcfCheckGenotypeCount(const std::string& algoName, int64_t maxGenotypes, int alleles, int ploidy,
                            const char* contig, uint32_t pos, const std::string& sampleName) {
    // This counts unordered genotypes: 3 alleles at ploidy 2 give C(4, 2) = 6. The message prints
    // pos + 1 because positions are held from 0.
    if (gvcfChoose(alleles - 1 + ploidy, ploidy) > maxGenotypes)
        throw RuntimeError(err_msg("%s: too many genotypes (%d alleles, ploidy %d) at %s:%u for sample %s\n",
                                   algoName.c_str(), alleles, ploidy, contig, pos + 1, sampleName.c_str()));
}

void gvcfFormatLayout(const char* fmt, const std::set<std::string>& dropped, GVCFFormatLayout& l) {
    const size_t fl = strlen(fmt);
    l.text.assign(fmt, fl);
    // The order must stay that of GVCFSampleReader::Key, since j is stored as the kind and indexes
    // at[].
    static const char* const kKeys[] = {"PL", "AD", "MIN_DP", "DP", "GT", "SAC", "GQ", "ML"};
    gvcfSplitFormatFields(fmt, (int32_t)fl, l.fields);
    l.nKeys = (int)l.fields.size() / 2;
    std::fill(l.at, l.at + 8, -1);
    // kind has room for 64 fields; read limits its pass-through loop to the same number.
    for (int f = 0; f < l.nKeys && f < 64; ++f) {
        const char* k = fmt + l.fields[(size_t)f * 2];
        const int kl = l.fields[(size_t)f * 2 + 1];
        l.kind[f] = -1;
        for (int j = 0; j < 8; ++j)
            if (keyMatches(k, kl, kKeys[j])) {
                l.kind[f] = j;
                if (l.at[j] < 0) l.at[j] = f;
                break;
            }
        // The dropped names are looked up just for fields that matched no known key, so a known
        // key named there is still read.
        if (l.kind[f] < 0 && dropped.count(std::string(k, (size_t)kl))) l.kind[f] = -2;
    }
}

// ---- GVCFSampleReader ------------------------------------------------------

void GVCFSampleReader::mapAlleles(Site& site) {
    const std::vector<Allele>& alts = *site.alts;
    const int n = site.nMerged;
    const int nAlt = (int)alts.size();
    // Stays 0 when the record has no <NON_REF>; merged alleles it does not carry then read its REF
    // values.
    int nonRef = 0;
    for (int u = 0; u < nAlt; ++u)
        if (alts[(size_t)u].tag == 0 && alts[(size_t)u].length == 1 &&
            alts[(size_t)u].bases[0] == kSymbolicNonRef) {
            nonRef = u + 1;
            break;
        }
    // All entries start at <NON_REF>, and the loop below overwrites those the record carries. With
    // n = 2 and ALT tags {2, 0}, the second being <NON_REF>, the map is {0, 2, 2} and then {0, 2,
    // 1}.
    site.amap.assign((size_t)n + 1, nonRef);
    site.amap[0] = 0;
    site.starCount = 0;
    for (int u = 0; u < nAlt; ++u) {
        const int code = alts[(size_t)u].tag;
        if (code >= 1) site.amap[(size_t)code] = u + 1;
        // The spanning deletion is the last merged allele, n. Later `*` ALTs are counted but not
        // mapped; read chooses among them once it has the PL.
        if (code == -1 && site.starCount++ == 0) site.amap[(size_t)n] = u + 1;
    }
}

void GVCFSampleReader::readMl(const Site& site, const char* v, int len, int p, const std::string& sname,
                              GVCFSampleValues& sv, double& qual) {
    const VCFCache::Event* e = site.record;
    const std::vector<Allele>& alts = *site.alts;
    const int n = site.nMerged;
    const int nAlt = (int)alts.size();
    std::vector<double> ml;
    for (const char *q = v, *qe = v + len; q <= qe;) {
        const char* comma = (const char*)memchr(q, ',', (size_t)(qe - q));
        if (!comma) comma = qe;
        ml.push_back(strtod(q, nullptr));
        q = comma + 1;
    }
    // Passing this check means at least one value is there, so ml[0] below exists.
    if ((int64_t)ml.size() != gvcfChoose(nAlt + p, p))
        throw RuntimeError(err_msg("Inconsistent ML length at %s:%u for sample %s\n", e->chrom(),
                                   (unsigned)e->pos + 1, sname.c_str()));
    double p0 = ml[0], best = -1.0;
    int bestAt = 0;
    GenotypeIndex g((size_t)nAlt + 1, p);
    int idx = 0;
    do {
        bool dropped = false;
        for (int u = 1; u <= nAlt; ++u)
            if (g.counts[(size_t)u] && alts[(size_t)u - 1].tag == -2) dropped = true;
        // A genotype with an ALT that does not apply is not a candidate, and its probability goes
        // to REF. At ploidy 2 with ML 0.5, 0.2, 0.3 and the one ALT dropped, p0 ends at 1.0.
        if (dropped && idx > 0)
            p0 += ml[(size_t)idx];
        else if (ml[(size_t)idx] > best) {
            best = ml[(size_t)idx];
            bestAt = idx;
        }
        ++idx;
    } while (g.next());
    // The floor of 0.0001 limits one sample's share to 40: p0 = 0.001 gives 30, p0 = 0 gives 40.
    qual += -10.0 * std::log10(std::max(p0, 0.0001));
    // When REF wins, GQ has to count the probability that was folded into p0 as well.
    if (bestAt == 0) best = p0;
    // 1 - best is the chance that the call is wrong: best = 0.99 gives 20. The floor also covers
    // probabilities that sum to slightly more than 1.
    sv.gq = (int32_t)std::lround(-10.0 * std::log10(std::max(1.0 - best, 0.0001)));
    if (sv.genotype.empty()) {
        sv.genotype.assign((size_t)n + 1, 0);
        GenotypeIndex bg((size_t)nAlt + 1, p);
        for (int i = 0; i < bestAt; ++i) bg.next();
        for (int u = 0; u <= nAlt; ++u) {
            const int code = u == 0 ? 0 : alts[(size_t)u - 1].tag;
            sv.genotype[(size_t)(code >= 1 ? code : code == -1 ? n : 0)] += bg.counts[(size_t)u];
        }
    }
}

void GVCFSampleReader::read(Site& site, const GVCFFormatLayout& layout, const char* col, const char* colEnd,
                            const std::string& sname, GVCFSampleValues& sv, GenotypeLikelihoods& gl,
                            double& qual) {
    const VCFCache::Event* e = site.record;
    const std::vector<Allele>& alts = *site.alts;
    std::vector<int32_t>& amap = site.amap;
    const int n = site.nMerged;
    const int nAlt = (int)alts.size();
    const int starCount = site.starCount;
    const char* fmt = e->column(VCFCache::Event::FORMAT);
    const std::vector<int32_t>& fields = layout.fields;
    const int nKeys = layout.nKeys;
    const int* kind = layout.kind;
    const int* at = layout.at;
    const int fieldsSeen = std::min(nKeys, 64);
    // vals_ keeps the field offsets for the whole call while scratch_ is refilled by one list
    // field after another, so the two cannot be one buffer.
    std::vector<int32_t>& vals = vals_;
    gvcfSplitFormatFields(col, (int32_t)(colEnd - col), vals);
    // A column may have fewer fields than FORMAT, and value reports the rest as absent; extra
    // fields would have no key.
    if ((int)vals.size() / 2 > nKeys)
        throw RuntimeError(err_msg("FORMAT column corrupted at %s:%u for sample %s\n", e->chrom(),
                                   (unsigned)e->pos + 1, sname.c_str()));
    auto value = [&](int j, const char*& v, int& len) -> bool {
        const int f = at[j];
        if (f < 0 || (size_t)f * 2 >= vals.size()) return false;
        v = col + vals[(size_t)f * 2];
        len = vals[(size_t)f * 2 + 1];
        return true;
    };
    auto isDot = [](const char* v, int len) { return len == 0 || (len == 1 && v[0] == '.'); };
    const char* v = nullptr;
    int len = 0;
    // GT: a sample without it takes no part in the calling and is written
    // with its ploidy from the input header's first record.
    int p = 0;
    if (value(kGT, v, len)) {
        gvcfParseGenotype(v, len, scratch2_);
        p = scratch2_.empty() ? 1 : (int)scratch2_.size();
        // A GT that begins with '.' still sets the ploidy but leaves sv.genotype empty, which lets
        // readMl fill it.
        if (len > 0 && v[0] != '.') {
            sv.genotype.assign((size_t)n + 1, 0);
            for (int32_t a : scratch2_) {
                if (a < 0 || a > nAlt)
                    throw RuntimeError(err_msg("Inconsistent GT at %s:%u for sample %s\n", e->chrom(),
                                               (unsigned)e->pos + 1, sname.c_str()));
                const int code = a == 0 ? 0 : alts[(size_t)a - 1].tag;
                ++sv.genotype[(size_t)(code >= 1 ? code : code == -1 ? n : 0)];
            }
        }
        gl.ploidy = p;
    }
    // Checked before the likelihoods are subset, because their number is that of the merged
    // genotypes, not of the record's own.
    if (p > 0)
        gvcfCheckGenotypeCount(*site.algoName, site.maxGenotypes, n + 1, p, e->chrom(), (uint32_t)e->pos,
                               sname);
    bool haveGl = false;
    if (p > 0 && value(kPL, v, len)) {
        gvcfParseIntList(v, len, scratch_);
        if (!scratch_.empty()) {
            if ((int64_t)scratch_.size() != gvcfChoose(nAlt + p, p))
                throw RuntimeError(err_msg("Inconsistent PL length at %s:%u for sample %s\n", e->chrom(),
                                           (unsigned)e->pos + 1, sname.c_str()));
            if (starCount > 1) {
                // The homozygous genotype of input allele a is the last one that uses alleles up
                // to a, at C(a + p, p) - 1: allele 2 at ploidy 2 is entry 5. The lowest PL among
                // the `*` alleles wins, and a tie keeps the earlier one.
                int bestPl = INT32_MAX;
                for (int u = 0; u < nAlt; ++u) {
                    if (alts[(size_t)u].tag != -1) continue;
                    const int pv = scratch_[(size_t)(gvcfChoose(u + 1 + p, p) - 1)];
                    if (pv < bestPl) {
                        bestPl = pv;
                        amap[(size_t)n] = u + 1;
                    }
                }
            }
            gvcfSubsetLikelihoods(amap, nAlt + 1, p, scratch_, gl.log10Likelihoods);
            // Entry 0 is the homozygous REF genotype, so its PL tells how strongly the sample
            // speaks against REF.
            qual += scratch_[0];
            haveGl = true;
        }
    }
    if (!haveGl && p == 2 && value(kGQ, v, len) && !isDot(v, len)) {
        // Pseudo-likelihoods from GQ over every genotype of the record: 0 for
        // REF/REF, q for one non-REF copy, 10q for more.
        // A damaged GQ is held where ten times it still fits.
        const int q =
            (int)std::max(-(long)INT32_MAX / 10, std::min((long)INT32_MAX / 10, strtol(v, nullptr, 10)));
        // One ALT and a GQ of 20 give {0, 20, 200}. Nothing is added to qual here, and the -2
        // below lets GTFixer erase the PL made from these values.
        scratch_.clear();
        for (int hi = 0; hi <= nAlt; ++hi)
            for (int lo = 0; lo <= hi; ++lo) scratch_.push_back(hi == 0 ? 0 : lo == 0 ? q : 10 * q);
        gvcfSubsetLikelihoods(amap, nAlt + 1, 2, scratch_, gl.log10Likelihoods);
        sv.gq = -2;
    }
    if (p > 0 && value(kML, v, len) && !isDot(v, len)) readMl(site, v, len, p, sname, sv, qual);
    if (value(kDP, v, len) && !isDot(v, len)) sv.dp = gvcfParseInt(v);
    // Read after DP so that MIN_DP wins when both are present.
    if (value(kMinDP, v, len) && !isDot(v, len)) sv.dp = gvcfParseInt(v);
    if (value(kAD, v, len)) {
        gvcfParseIntList(v, len, scratch_);
        if (!scratch_.empty()) {
            if ((int)scratch_.size() != nAlt + 1)
                throw RuntimeError(err_msg("Inconsistent AD length at %s:%u for sample %s\n", e->chrom(),
                                           (unsigned)e->pos + 1, sname.c_str()));
            sv.ad.resize((size_t)n + 1);
            for (int k = 0; k <= n; ++k) sv.ad[(size_t)k] = scratch_[(size_t)amap[(size_t)k]];
        }
    }
    if (value(kSAC, v, len)) {
        gvcfParseIntList(v, len, scratch_);
        if (!scratch_.empty()) {
            if ((int)scratch_.size() != 2 * (nAlt + 1))
                throw RuntimeError(err_msg("Inconsistent SAC length at %s:%u for sample %s\n", e->chrom(),
                                           (unsigned)e->pos + 1, sname.c_str()));
            sv.sac.resize(2 * ((size_t)n + 1));
            for (int k = 0; k <= n; ++k) {
                // SAC holds two values per allele side by side, so input allele a occupies entries
                // 2a and 2a + 1.
                sv.sac[2 * (size_t)k] = scratch_[2 * (size_t)amap[(size_t)k]];
                sv.sac[2 * (size_t)k + 1] = scratch_[2 * (size_t)amap[(size_t)k] + 1];
            }
        }
    }
    for (int f = 0; f < fieldsSeen && (size_t)f * 2 < vals.size(); ++f) {
        // Kind 2 is kMinDP: MIN_DP sets the depth and is passed through as text too.
        if (kind[f] != -1 && kind[f] != 2) continue;
        const int vl = vals[(size_t)f * 2 + 1];
        const char* vp = col + vals[(size_t)f * 2];
        if (isDot(vp, vl)) continue;
        // No text is copied: the offsets count from the start of the event's line, so that line
        // must outlive sv.extra.
        sv.extra.push_back(GVCFExtraField{vl, (int32_t)(vp - e->line), fields[(size_t)f * 2 + 1],
                                          (int32_t)(fmt + fields[(size_t)f * 2] - e->line), e->line});
    }
}

} // namespace quiravel
