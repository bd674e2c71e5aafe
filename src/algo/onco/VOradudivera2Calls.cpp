// The somatic calls of one scored region: per site the alleles and their
// read (and fragment) likelihoods, the tumor, normal and normal-artifact log
// odds, the allele choice, and the records with their allele fractions,
// population frequencies, panel flag, phasing keys and event count.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/BuggyPhaser.h"
#include "algo/annotator/MedianRawData.h"
#include "algo/annotator/StandardAnnotators.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/SomaticLikelihoodModel.h"
#include "algo/onco/VOradudivera2Engine.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "base/Exception.h"
#include "base/LogMath.h"
#include "base/StringUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

namespace {

constexpr double kLog10Two = 0.3010299956639812;
constexpr double kLn10 = 2.302585092994046;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool isPrimary(const Read* r) {
    return (r->flag & (0x100 | 0x400 | 0x800)) == 0;
}

// The rows of `m` (R x C) picked by `take`, reduced to `cols`.
template <typename Pick>
size_t gatherRows(const std::vector<double>& m, size_t R, size_t C, const std::vector<size_t>& cols,
                  Pick take, std::vector<double>& out) {
    out.clear();
    size_t n = 0;
    for (size_t j = 0; j < R; ++j) {
        const double* row = &m[j * C];
        if (std::isnan(row[0]) || !take(j)) continue;
        for (size_t c : cols) out.push_back(row[c]);
        ++n;
    }
    return n;
}

// The Dirichlet posterior allele fractions of the rows (log10, reference
// first): per alternate its share of all pseudocounts; NaN when none.
void alleleFractions(size_t n, size_t A1, const std::vector<double>& log10Rows, std::vector<double>& af) {
    af.assign(A1 - 1, kNaN);
    std::vector<double> lin(log10Rows.size()), post;
    for (size_t i = 0; i < lin.size(); ++i) lin[i] = std::pow(10.0, log10Rows[i]);
    SomaticLikelihoodModel::getAlleleFractionsPosterior(n, A1, lin, std::vector<double>(A1, 1.0), post);
    double sum = 0;
    for (double v : post) sum += v;
    if (!(sum > 0)) return;
    for (size_t k = 1; k < A1; ++k) af[k - 1] = post[k] / sum;
}

std::string allelesText(const Allele& a) {
    return std::string(a.bases, (size_t)a.length);
}

// ---- annotations ----------------------------------------------------------

// The site as the caller's annotators see it: the generic context plus which
// allele each read supports and where the site lies in it.
class SomaticAnnotationContext : public AnnotationContext {
public:
    ~SomaticAnnotationContext() override = default;
    int32_t normalIndex = -1;
    int32_t tumorIndex = -1;
    const std::vector<int32_t>* bestAllele = nullptr;  // per read; -1: not informative
    const std::vector<int32_t>* alleleReads = nullptr; // per allele column
    const std::vector<int32_t>* siteOffset = nullptr;  // per read; negative in a deletion; kNoOffset
    const std::vector<double>* rows = nullptr;         // per read, REF and every ALT (log10)
    size_t nAllele = 0;
};

constexpr int32_t kNoOffset = -9999;

int readSample(const Read* r) {
    return r && r->rg ? r->rg->sampleIndex : -1;
}

// The allele a row supports with its margin: the best of REF and the written
// ALTs, REF when an ALT beats it by 0.2 or less; -1 for an absent row.
int bestAlleleOf(const double* row, const std::vector<Allele>& alts, double& margin) {
    if (std::isnan(row[0])) return -1;
    int best = 0;
    double bv = row[0], sv = -INFINITY;
    for (size_t k = 0; k < alts.size(); ++k) {
        if (alts[k].length <= 0) continue;
        const double v = row[k + 1];
        if (v > bv) {
            sv = bv;
            bv = v;
            best = (int)k + 1;
        } else if (v > sv) {
            sv = v;
        }
    }
    if (best > 0 && bv - row[0] <= 0.2) {
        margin = row[0] - bv;
        return 0;
    }
    margin = bv - sv;
    return best;
}

// REF then the written ALTs: their columns.
std::vector<size_t> writtenColumnsOf(const std::vector<Allele>& alts) {
    std::vector<size_t> cols{0};
    for (size_t k = 0; k < alts.size(); ++k)
        if (alts[k].length > 0) cols.push_back(k + 1);
    return cols;
}

const SomaticAnnotationContext* somaticContext(const AnnotationContext& ctx) {
    return dynamic_cast<const SomaticAnnotationContext*>(&ctx);
}

const AnnotationDesc kCoverageDesc[] = {
    {kInfoAnnotation, "DP", "1", "Integer", "\"Approximate read depth; some reads may have been filtered\""},
    {kFormatAnnotation, "DP", "1", "Integer",
     "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDesc kAlleleDepthDesc[] = {
    {kFormatAnnotation, "AD", "R", "Integer",
     "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDesc kOxoGDesc[] = {{kFormatAnnotation, "F1R2", "R", "Integer",
                                     "\"Count of reads in F1R2 pair orientation supporting each allele\""},
                                    {kFormatAnnotation, "F2R1", "R", "Integer",
                                     "\"Count of reads in F2R1 pair orientation supporting each allele\""},
                                    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDesc kMedianDesc[] = {
    {kInfoAnnotation, "MBQ", "R", "Integer", "\"median base quality\""},
    {kInfoAnnotation, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {kInfoAnnotation, "MFRL", "R", "Integer", "\"median fragment length\""},
    {kInfoAnnotation, "MMQ", "R", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDesc kStrandBiasDesc[] = {
    {kInfoAnnotation, "AS_SB_TABLE", "1", "String",
     "\"Allele-specific forward/reverse read counts for strand bias tests. Includes the reference and "
     "alleles "
     "separated by |.\""},
    {kFormatAnnotation, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias.\""},
    {0, nullptr, nullptr, nullptr, nullptr}};

// Per output sample: the reads of that sample.
template <typename Fn>
void forSampleReads(const AnnotationContext& ctx, size_t s, Fn fn) {
    const int want = (*ctx.outputToSample)[s];
    for (size_t j = 0; j < ctx.clips->size(); ++j)
        if (readSample((*ctx.clips)[j].read) == want) fn(j);
}

class CoverageAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, const AnnotationContext& c) override {
        const SomaticAnnotationContext* ctx = somaticContext(c);
        if (!ctx) return;
        int dp = 0;
        for (size_t j = 0; j < ctx->clips->size(); ++j)
            if (!std::isnan((*ctx->rows)[j * ctx->nAllele])) ++dp;
        setInfo(vc, "DP", "%d", dp);
        for (size_t s = 0; s < ctx->sampleNames->size(); ++s) {
            int n = 0;
            forSampleReads(*ctx, s, [&](size_t j) { n += (*ctx->bestAllele)[j] >= 0 ? 1 : 0; });
            setFormat(vc, (*ctx->sampleNames)[s], "DP", "%d", n);
        }
    }
};

class AlleleDepthAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, const AnnotationContext& c) override {
        const SomaticAnnotationContext* ctx = somaticContext(c);
        if (!ctx) return;
        const std::vector<size_t> cols = writtenColumnsOf(ctx->alts);
        for (size_t s = 0; s < ctx->sampleNames->size(); ++s) {
            std::vector<int> n(ctx->nAllele, 0);
            forSampleReads(*ctx, s, [&](size_t j) {
                const int a = (*ctx->bestAllele)[j];
                if (a >= 0) ++n[(size_t)a];
            });
            for (size_t col : cols) setFormat(vc, (*ctx->sampleNames)[s], "AD", "%d", n[col]);
        }
    }
};

class OxoGReadCountsAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, const AnnotationContext& c) override {
        const SomaticAnnotationContext* ctx = somaticContext(c);
        if (!ctx) return;
        const std::vector<size_t> cols = writtenColumnsOf(ctx->alts);
        for (size_t s = 0; s < ctx->sampleNames->size(); ++s) {
            std::vector<int> f1r2(ctx->nAllele, 0), f2r1(ctx->nAllele, 0);
            forSampleReads(*ctx, s, [&](size_t j) {
                const int a = (*ctx->bestAllele)[j];
                const int32_t off = (*ctx->siteOffset)[j];
                if (a < 0 || off < 0) return;
                const ReadClip& clip = (*ctx->clips)[j];
                if (clip.getQual(off) < 20) return;
                const uint16_t f = clip.read->flag;
                if (((f & 0x10) != 0) != ((f & 0x40) != 0))
                    ++f1r2[(size_t)a];
                else
                    ++f2r1[(size_t)a];
            });
            for (size_t col : cols) setFormat(vc, (*ctx->sampleNames)[s], "F1R2", "%d", f1r2[col]);
            for (size_t col : cols) setFormat(vc, (*ctx->sampleNames)[s], "F2R1", "%d", f2r1[col]);
        }
    }
};

class MedianMetricsAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static std::unique_ptr<RawData> createRawData(const std::string& key) {
        return MedianRawData::create(key);
    }
    void annotate(VariantContext& vc, const AnnotationContext& c) override {
        const SomaticAnnotationContext* ctx = somaticContext(c);
        if (!ctx) return;
        const size_t A1 = ctx->nAllele;
        std::vector<std::vector<int>> frl(A1), mq(A1), bq(A1), pos(A1);
        for (size_t j = 0; j < ctx->clips->size(); ++j) {
            const int a = (*ctx->bestAllele)[j];
            if (a < 0) continue;
            const Read* r = (*ctx->clips)[j].read;
            const int32_t off = (*ctx->siteOffset)[j];
            frl[(size_t)a].push_back(std::abs(r->isize));
            mq[(size_t)a].push_back(r->mapq);
            if (off >= 0 && off < r->len) bq[(size_t)a].push_back(r->getQuals()[off]);
            if (a > 0 && off != kNoOffset) {
                const int o = std::abs(off);
                int h1 = 0, h2 = 0;
                r->getHardClips(h1, h2);
                pos[(size_t)a].push_back(std::min(h1 + o, r->len + h2 - o - 1));
            }
        }
        const std::vector<size_t> cols = writtenColumnsOf(ctx->alts);
        for (size_t col : cols) setInfo(vc, "MBQ", "%d", integerMedian(bq[col], 0));
        for (size_t col : cols)
            if (col > 0) setInfo(vc, "MPOS", "%d", integerMedian(pos[col], missingPos_));
        for (size_t col : cols) setInfo(vc, "MFRL", "%d", integerMedian(frl[col], 0));
        for (size_t col : cols) setInfo(vc, "MMQ", "%d", integerMedian(mq[col], missingMq_));
    }

private:
    int32_t missingMq_ = 60;
    int32_t missingPos_ = 50;
};

class StrandBiasAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, const AnnotationContext& c) override {
        const SomaticAnnotationContext* ctx = somaticContext(c);
        if (!ctx) return;
        const size_t A1 = ctx->nAllele;
        const std::vector<size_t> cols = writtenColumnsOf(ctx->alts);
        std::vector<int> total(2 * A1, 0);
        for (size_t s = 0; s < ctx->sampleNames->size(); ++s) {
            std::vector<int> t(2 * A1, 0);
            forSampleReads(*ctx, s, [&](size_t j) {
                const Read* r = (*ctx->clips)[j].read;
                if (r->mapq < 1 || r->mapq > 254) return;
                double margin = 0;
                const int a = bestAlleleOf(&(*ctx->rows)[j * A1], ctx->alts, margin);
                if (a < 0 || !(margin > 0.2)) return;
                ++t[2 * (size_t)a + ((r->flag & 0x10) ? 1 : 0)];
            });
            int af = 0, ar = 0;
            for (size_t col : cols)
                if (col > 0) {
                    af += t[2 * col];
                    ar += t[2 * col + 1];
                }
            const std::string& name = (*ctx->sampleNames)[s];
            for (int v : {t[0], t[1], af, ar}) setFormat(vc, name, "SB", "%d", v);
            if (t[0] + t[1] + af + ar > 2)
                for (size_t col : cols) {
                    total[2 * col] += t[2 * col];
                    total[2 * col + 1] += t[2 * col + 1];
                }
        }
        std::string text;
        for (size_t col : cols) {
            if (!text.empty()) text += '|';
            text += std::to_string(total[2 * col]) + "," + std::to_string(total[2 * col + 1]);
        }
        setInfo(vc, "AS_SB_TABLE", "%s", text.c_str());
    }
};

const AnnotationDesc kStrandArtifactDesc[] = {
    {kFormatAnnotation, "SA_POST_PROB", "3", "Float",
     "\"posterior probabilities of the presence of strand artifact\""},
    {kFormatAnnotation, "SA_MAP_AF", "3", "Float", "\"MAP estimates of allele fraction given z\""},
    {0, nullptr, nullptr, nullptr, nullptr}};

// The tumor's alternate reads against a strand-specific artifact, for the
// reported alternate with the largest TLOD.
class StrandArtifactAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, const AnnotationContext& c) override {
        const SomaticAnnotationContext* ctx = somaticContext(c);
        if (!ctx || !ctx->clips || ctx->tumorIndex < 0) return;
        const int out = (size_t)ctx->tumorIndex < ctx->sampleToOutput->size()
                            ? (*ctx->sampleToOutput)[(size_t)ctx->tumorIndex]
                            : -1;
        if (out < 0) return;
        int rank = 0;
        auto it = vc.info.find("TLOD");
        if (it != vc.info.end()) {
            double best = -1;
            for (size_t i = 0; i < it->second.size(); ++i) {
                const double t = strtod(it->second[i].c_str(), nullptr);
                if (t > best) {
                    best = t;
                    rank = (int)i;
                }
            }
        }
        // The chosen alternate's column: its rank among the written ones.
        const std::vector<size_t> cols = writtenColumnsOf(ctx->alts);
        const size_t chosen = (size_t)rank + 1 < cols.size() ? cols[(size_t)rank + 1] : 1;
        const size_t A1 = ctx->nAllele;
        int nF = 0, nR = 0, aF = 0, aR = 0;
        forSampleReads(*ctx, (size_t)out, [&](size_t j) {
            const Read* r = (*ctx->clips)[j].read;
            const double* p = &(*ctx->rows)[j * A1];
            if (std::isnan(p[0]) || r->mapq < 1 || r->mapq > 254) return;
            size_t b = 0, second = SIZE_MAX;
            for (size_t col : cols) {
                if (col == 0) continue;
                if (p[col] > p[b] + 0.0001) {
                    second = b;
                    b = col;
                } else if (second == SIZE_MAX) {
                    second = col;
                } else if (p[col] > p[second] + 0.0001) {
                    second = col;
                }
            }
            if (second == SIZE_MAX || !(p[b] - p[second] > 0.2)) return;
            const bool rev = (r->flag & 0x10) != 0;
            ++(rev ? nR : nF);
            if (b == chosen) ++(rev ? aR : aF);
        });
        double post[3], map[3];
        const std::string& name = (*ctx->sampleNames)[(size_t)out];
        if (strandArtifact(nF, nR, aF, aR, post, map))
            for (double x : post) setFormat(vc, name, "SA_POST_PROB", "%.3f", x);
        for (double x : map) {
            if (std::isnan(x))
                setFormat(vc, name, "SA_MAP_AF", "%s", ".");
            else
                setFormat(vc, name, "SA_MAP_AF", "%.3f", x);
        }
    }
};

AlgoSpecificAnnotatorBuilder<CoverageAnnotator, VOradudivera2> coverageBuilder(kCoverageDesc);
AlgoSpecificAnnotatorBuilder<AlleleDepthAnnotator, VOradudivera2> alleleDepthBuilder(kAlleleDepthDesc);
AlgoSpecificAnnotatorBuilder<StrandArtifactAnnotator, VOradudivera2>
    strandArtifactBuilder(kStrandArtifactDesc);
AlgoSpecificAnnotatorBuilder<OxoGReadCountsAnnotator, VOradudivera2> oxoGBuilder(kOxoGDesc);
AlgoSpecificAnnotatorBuilder<MedianMetricsAnnotator, VOradudivera2> medianBuilder(kMedianDesc);
AlgoSpecificAnnotatorBuilder<StrandBiasAnnotator, VOradudivera2> strandBiasBuilder(kStrandBiasDesc);

} // namespace

namespace {

// The Gauss-Legendre rules of one thread, filled as sizes are asked for.
class GaussLegendre {
public:
    static constexpr int kMaxPoints = 100;
    static GaussLegendre& self() {
        thread_local GaussLegendre cache;
        return cache;
    }
    const std::vector<double>& abscissae(int n) { return entry(n).first; }
    const std::vector<double>& weights(int n) { return entry(n).second; }

private:
    std::pair<std::vector<double>, std::vector<double>>& entry(int n) {
        if (n < 1 || n > kMaxPoints)
            throw RuntimeError(err_msg("Gauss-Legendre rule of %d points (1 to %d)", n, kMaxPoints));
        auto& e = rules_[(size_t)n - 1];
        if ((int)e.first.size() != n) compute(n, e.first, e.second);
        return e;
    }
    static void compute(int n, std::vector<double>& x, std::vector<double>& w) {
        x.assign((size_t)n, 0.0);
        w.assign((size_t)n, 0.0);
        for (int i = 0; i < (n + 1) / 2; ++i) {
            double z = std::cos(3.141592653589793 * (i + 0.75) / (n + 0.5)), z1 = z, d = 0;
            for (int iter = 0; iter < 100; ++iter) {
                double p0 = 1, p1 = 0;
                for (int k = 1; k <= n; ++k) {
                    const double p2 = p1;
                    p1 = p0;
                    p0 = ((2.0 * k - 1) * z * p1 - (k - 1.0) * p2) / k;
                }
                d = n * (z * p0 - p1) / (z * z - 1);
                z1 = z - p0 / d;
                const bool done = std::fabs(z1 - z) <= 2.220446049250313e-16;
                z = z1;
                if (done) break;
            }
            x[(size_t)i] = -z1;
            x[(size_t)(n - 1 - i)] = z1;
            w[(size_t)i] = w[(size_t)(n - 1 - i)] = 2 / ((1 - z1 * z1) * d * d);
        }
    }
    std::pair<std::vector<double>, std::vector<double>> rules_[kMaxPoints];
};

// log10 Bin(k; n, q) with its limits at q = 0 and 1.
double log10Bin(int k, int n, double q) {
    if (q <= 0) return k == 0 ? 0.0 : -INFINITY;
    if (q >= 1) return k == n ? 0.0 : -INFINITY;
    return log10BinomialProb(n, k, std::log10(q));
}

} // namespace

const std::vector<double>& gaussLegendreAbscissae(int n) {
    return GaussLegendre::self().abscissae(n);
}
const std::vector<double>& gaussLegendreWeights(int n) {
    return GaussLegendre::self().weights(n);
}

bool strandArtifact(int nF, int nR, int aF, int aR, double post[3], double mapAf[3]) {
    const int n = nF + nR;
    const int M = std::min(n / 2 + 1, 100), K = std::min((n + 5) / 2 + 1, 100);
    const std::vector<double>& x = gaussLegendreAbscissae(M);
    const std::vector<double>& w = gaussLegendreWeights(M);
    const std::vector<double>& y = gaussLegendreAbscissae(K);
    const std::vector<double>& v = gaussLegendreWeights(K);
    const double log10B16 = (std::lgamma(1.0) + std::lgamma(6.0) - std::lgamma(7.0)) * 0.4342944819032518;
    std::vector<double> e((size_t)K), Q((size_t)K);
    for (int j = 0; j < K; ++j) {
        e[(size_t)j] = (1 + y[(size_t)j]) / 2;
        Q[(size_t)j] = 5 * std::log10(1 - e[(size_t)j]) - log10B16;
    }
    double X = 0, Y = 0, Z = 0;
    for (int i = 0; i < M; ++i) {
        const double f = (1 + x[(size_t)i]) / 2;
        const double bF = log10Bin(aF, nF, f), bR = log10Bin(aR, nR, f);
        Z += 0.5 * w[(size_t)i] * std::pow(10.0, bF + bR);
        for (int j = 0; j < K; ++j) {
            const double g = f + (1 - f) * e[(size_t)j];
            const double c = 0.25 * w[(size_t)i] * v[(size_t)j];
            X += c * std::pow(10.0, log10Bin(aF, nF, g) + bR + Q[(size_t)j]);
            Y += c * std::pow(10.0, bF + log10Bin(aR, nR, g) + Q[(size_t)j]);
        }
    }
    X *= 0.025;
    Y *= 0.025;
    Z *= 0.95;
    const double S = X + Y + Z;
    const bool ok = S > 0;
    if (ok) {
        post[0] = X / S;
        post[1] = Y / S;
        post[2] = Z / S;
    }
    double bestF = -1, bestR = -1;
    mapAf[0] = mapAf[1] = 0;
    for (int k = 0; k <= 1000; ++k) {
        const double f = k / 1000.0;
        const double bF = log10Bin(aF, nF, f), bR = log10Bin(aR, nR, f);
        double F = 0, R = 0;
        for (int j = 0; j < K; ++j) {
            const double g = f + (1 - f) * e[(size_t)j];
            F += 0.5 * v[(size_t)j] * std::pow(10.0, log10Bin(aF, nF, g) + bR + Q[(size_t)j]);
            R += 0.5 * v[(size_t)j] * std::pow(10.0, bF + log10Bin(aR, nR, g) + Q[(size_t)j]);
        }
        if (F > bestF) {
            bestF = F;
            mapAf[0] = f;
        }
        if (R > bestR) {
            bestR = R;
            mapAf[1] = f;
        }
    }
    mapAf[2] = n > 0 ? (double)(aF + aR) / n : kNaN;
    return ok;
}

void normalLogOdds(size_t n, size_t A1, const std::vector<double>& rows, std::vector<double>& out) {
    out.assign(A1 > 0 ? A1 - 1 : 0, 0.0);
    double s0 = 0;
    std::vector<double> sk(out.size(), 0.0);
    for (size_t j = 0; j < n; ++j) {
        const double* row = &rows[j * A1];
        s0 += row[0];
        for (size_t k = 1; k < A1; ++k) sk[k - 1] += log10Add(row[k], row[0]) - kLog10Two;
    }
    for (size_t k = 0; k < out.size(); ++k) out[k] = s0 - sk[k];
}

int sharedSuffixTrim(int M, const std::vector<Allele>& alts) {
    int T = M - 1;
    for (const Allele& a : alts) {
        if (a.length <= 0) continue;
        if (a.length == 1 && a.bases[0] == kSymbolicNonRef) continue;
        T = std::min(T, (int)a.tag);
    }
    return std::max(T, 0);
}

bool sameGermlineAllele(const std::string& refA, const std::string& altA, const std::string& refB,
                        const std::string& altB) {
    if (refA.size() == refB.size()) return refA == refB && altA == altB;
    const bool aShort = refA.size() < refB.size();
    const std::string& r1 = aShort ? refA : refB;
    const std::string& a1 = aShort ? altA : altB;
    const std::string& r2 = aShort ? refB : refA;
    const std::string& a2 = aShort ? altB : altA;
    if ((int64_t)a2.size() - (int64_t)a1.size() != (int64_t)r2.size() - (int64_t)r1.size()) return false;
    if (r2.compare(0, r1.size(), r1) != 0 || a2.size() < a1.size() || a2.compare(0, a1.size(), a1) != 0)
        return false;
    return r2.compare(r1.size(), std::string::npos, a2, a1.size(), std::string::npos) == 0;
}

void contaminationDownsample(const std::vector<double>& rows, size_t nAllele, std::vector<int32_t>& status,
                             int32_t mask, const std::vector<char>& inSample, double frac, int mode,
                             const std::vector<std::pair<std::string, int>>& names,
                             const std::vector<ReadClip>* clips, const char* sampleName) {
    const size_t R = status.size();
    if (nAllele < 2 || rows.size() != R * nAllele)
        throw RuntimeError(err_msg("contamination downsampling: %zu likelihoods for %zu reads of %zu alleles",
                                   rows.size(), R, nAllele));
    auto selected = [&](size_t j) { return (status[j] & mask) == mask && inSample[j]; };
    std::vector<int> best(R, -1);
    std::vector<int32_t> counts(nAllele, 0);
    int32_t total = 0;
    for (size_t j = 0; j < R; ++j) {
        if (!selected(j)) continue;
        const double* p = &rows[j * nAllele];
        size_t b = 0, second = SIZE_MAX;
        for (size_t k = 1; k < nAllele; ++k) {
            if (p[k] > p[b] + 0.0001) {
                second = b;
                b = k;
            } else if (second == SIZE_MAX) {
                second = k;
            } else if (p[k] > p[second] + 0.0001) {
                second = k;
            }
        }
        if (second != SIZE_MAX && p[b] - p[second] > 0.2) {
            best[j] = (int)b;
            ++counts[b];
            ++total;
        }
    }
    const int32_t quota = (int32_t)(total * frac);
    const bool debug = clips && sampleName && clips->size() == R;
    if (debug) {
        fprintf(stderr, "contaminationDownsampling for sample %s with frac %f nAllele=%d\n", sampleName, frac,
                (int)nAllele);
        for (const auto& a : names) {
            fprintf(stderr, "reads for allele %s%s", a.first.c_str(), a.second == 0 ? "*\n" : "\n");
            for (size_t j = 0; j < R; ++j) {
                if (best[j] != a.second) continue;
                const ReadClip& c = (*clips)[j];
                fprintf(stderr, "R%zu %s\t%u\t%d\t%s\n", j, c.read->name, c.sloc + 1, c.eoff - c.soff,
                        c.read->getCigarString().c_str());
            }
        }
        fprintf(stderr, "totalValidRead %d numReadsToRemove %d\n", total, quota);
    }
    std::vector<int32_t> target(counts);
    auto residual = [](std::vector<int32_t> v, int32_t t) {
        std::sort(v.begin(), v.end(), [](int32_t a, int32_t b) { return a > b; });
        const int32_t second = v.size() > 1 ? v[1] : 0;
        return t - std::max(v[0], 2 * second);
    };
    if (quota > 0) {
        int32_t bestResidual = residual(counts, total);
        for (const auto& a : names)
            for (const auto& b : names) {
                std::vector<int32_t> cand(counts);
                const size_t ia = (size_t)a.second, ib = (size_t)b.second;
                if (ia >= nAllele || ib >= nAllele) continue;
                if (ia == ib) {
                    cand[ia] = std::max(counts[ia] - quota, 0);
                } else {
                    const int32_t h = quota / 2;
                    cand[ia] = std::max(counts[ia] - h, 0);
                    cand[ib] = std::max(counts[ib] - h, 0);
                }
                int32_t t = 0;
                for (int32_t c : cand) t += c;
                const int32_t r = residual(cand, t);
                if (r < bestResidual) {
                    bestResidual = r;
                    target = cand;
                }
            }
    }
    if (debug && quota > 0) {
        fputs("Allele:", stderr);
        for (const auto& a : names) fprintf(stderr, "\t%s%s", a.first.c_str(), a.second == 0 ? "*" : "");
        fputs("\ncounts:", stderr);
        for (const auto& a : names) fprintf(stderr, "\t%d", counts[(size_t)a.second]);
        fputs("\ntarget:", stderr);
        for (const auto& a : names) fprintf(stderr, "\t%d", target[(size_t)a.second]);
        fputc('\n', stderr);
    }
    std::vector<int32_t> toRemove(nAllele);
    for (size_t a = 0; a < nAllele; ++a) toRemove[a] = counts[a] - target[a];
    if (mode == 0) {
        std::vector<int32_t> removed(nAllele, 0);
        for (size_t j = 0; j < R; ++j) {
            if (!selected(j)) continue;
            const int a = best[j];
            if (a < 0 || removed[(size_t)a] >= toRemove[(size_t)a]) {
                status[j] |= CLIP_PASS_DOWNSAMPLE;
                continue;
            }
            ++removed[(size_t)a];
        }
        return;
    }
    // The generator works modulo 2^32 as signed 32-bit values; the
    // remainders truncate toward zero.
    auto wrap = [](uint32_t u) { return (int32_t)u; };
    std::vector<int32_t> remaining(counts), state(nAllele);
    for (size_t a = 0; a < nAllele; ++a)
        state[a] = wrap((uint32_t)counts[a] * 32719u + (uint32_t)toRemove[a]);
    for (size_t j = 0; j < R; ++j) {
        if (!selected(j)) continue;
        const int a = best[j];
        if (a < 0) {
            status[j] |= CLIP_PASS_DOWNSAMPLE;
            continue;
        }
        const size_t k = (size_t)a;
        const int32_t q = remaining[k]--;
        if (toRemove[k] <= 0) {
            status[j] |= CLIP_PASS_DOWNSAMPLE;
            continue;
        }
        state[k] = wrap((uint32_t)state[k] * 32719u + 32722u) % 32749 % q;
        if (state[k] < toRemove[k])
            --toRemove[k];
        else
            status[j] |= CLIP_PASS_DOWNSAMPLE;
    }
}

void annotateSomaticSite(const std::vector<Annotator*>& list, const SomaticSiteFrame& f, uint32_t pos,
                         const Allele& ref, const std::vector<Allele>& alts,
                         const std::vector<ReadClip>& clips, const std::vector<double>& rows,
                         VariantContext& vc) {
    if (list.empty()) return;
    const size_t R = clips.size(), A1 = alts.size() + 1;
    std::vector<int32_t> best(R, -1), offsets(R, kNoOffset), counts(A1, 0);
    std::vector<Read*> reads(R);
    std::vector<std::vector<double>> readAllele(R);
    for (size_t j = 0; j < R; ++j) {
        const double* row = &rows[j * A1];
        Read* r = clips[j].read;
        reads[j] = r;
        readAllele[j].assign(row, row + A1);
        // Mapping qualities 0 and 255 say nothing about the read's place.
        if (std::isnan(row[0]) || r->mapq < 1 || r->mapq > 254) continue;
        double margin = 0;
        const int a = bestAlleleOf(row, alts, margin);
        if (a < 0 || !(margin > 0.2)) continue;
        best[j] = a;
        ++counts[(size_t)a];
        bool inDeletion = false;
        int after = 0;
        const int o = readBaseOffset(*r, pos, &inDeletion, &after);
        if (o >= 0)
            offsets[j] = o;
        else if (inDeletion)
            offsets[j] = -after;
    }
    SomaticAnnotationContext ctx;
    ctx.contig = f.contig;
    ctx.pos = (int32_t)pos;
    ctx.ref = ref;
    ctx.alts = alts;
    ctx.varType = getVariantType(ref, alts);
    ctx.likelihoods.resize(2);
    ctx.genotypes.resize(2);
    ctx.reads = &reads;
    ctx.clips = &clips;
    ctx.readAllele = &readAllele;
    ctx.refStart = f.refStart;
    ctx.refEnd = f.refEnd;
    ctx.refBases = f.refBases;
    ctx.sampleNames = f.sampleNames;
    ctx.outputToSample = f.outputToSample;
    ctx.sampleToOutput = f.sampleToOutput;
    ctx.normalIndex = f.normalIndex;
    ctx.tumorIndex = f.tumorIndex;
    ctx.bestAllele = &best;
    ctx.alleleReads = &counts;
    ctx.siteOffset = &offsets;
    ctx.rows = &rows;
    ctx.nAllele = A1;
    for (Annotator* a : list) a->annotate(vc, ctx);
}

std::unique_ptr<Annotator> createAnnotatorOf(std::initializer_list<AnnotatorBuilder*> builders,
                                             const std::string& key) {
    for (AnnotatorBuilder* b : builders) {
        bool has = false;
        for (const AnnotationDesc* d = b->fields; d->id; ++d) has = has || key == d->id;
        if (!has) continue;
        std::unique_ptr<Annotator> a = b->create(0);
        for (const AnnotationDesc* d = b->fields; d->id; ++d)
            (d->kind == kInfoAnnotation ? a->infoKeys : a->formatKeys).insert(d->id);
        return a;
    }
    return nullptr;
}

std::unique_ptr<Annotator> createSomaticAnnotator(const std::string& key) {
    return createAnnotatorOf({&coverageBuilder, &alleleDepthBuilder, &strandArtifactBuilder, &oxoGBuilder,
                              &medianBuilder, &strandBiasBuilder},
                             key);
}

void VOradudivera2::Engine::annotateSite(uint32_t pos, const Allele& ref, const std::vector<ReadClip>& clips,
                                         VariantContext& vc, const std::vector<Allele>& alts,
                                         const std::vector<double>& rows) {
    if (annotators.empty()) return;
    std::vector<Annotator*> list;
    for (auto& a : annotators) list.push_back(a.get());
    SomaticSiteFrame f;
    f.contig = ctx->shard.contig;
    f.refStart = refStart;
    f.refEnd = refEnd;
    f.refBases = refBases.data();
    f.sampleNames = &vca.sampleNames;
    f.outputToSample = &vca.outputToSample;
    f.sampleToOutput = &vca.sampleToOutput;
    f.normalIndex = algo_.normalIndex;
    f.tumorIndex = algo_.tumorIndex;
    annotateSomaticSite(list, f, pos, ref, alts, clips, rows, vc);
}

// One region's genotyping as its steps share it: the scored reads, their
// spans, samples and status words (reset above bit 1 at every site), the
// fragment rows of mates scored as one, and the records of the region's
// sites in position order with their phaser; then per site its scratch
// rows and log odds.
struct SomaticRegion {
    const std::vector<ReadClip>* clips = nullptr;
    const std::vector<int32_t>* statusIn = nullptr;
    size_t R = 0, H = 0;
    int level = 0;
    bool tumorOnly = false;
    std::vector<int32_t> status;
    std::vector<int64_t> spanStart, spanEnd;
    std::vector<char> tumor;
    std::vector<double> F;
    std::vector<int64_t> fragStart, fragEnd;
    std::vector<VariantContext> records;
    std::unique_ptr<BuggyPhaser> phaser;
    std::string normalName;
    std::vector<double> readMatrix, fragMatrix, rows, tlod, nlod, nalod, af;
};

namespace {

// The alternates of the site at P (reference span M from refAtP) that a
// given record describes: the same length change, its alleles the leading
// bytes of the alternate's (on the site's reference).
std::vector<char> givenAlternates(const VarMap& given, uint32_t P, int M, const char* refAtP,
                                  const std::vector<Allele>& alts) {
    std::vector<char> isGiven(alts.size(), 0);
    auto git = given.find(P);
    if (git == given.end()) return isGiven;
    for (const VarRecord& g : git->second) {
        if (g.alt.length <= 0 || g.ref.length > M || !g.ref.bases || !g.alt.bases) continue;
        for (size_t k = 0; k < alts.size(); ++k) {
            const Allele& a = alts[k];
            if (g.ref.length - g.alt.length != M - a.length || g.alt.length > a.length) continue;
            if (memcmp(g.ref.bases, refAtP, (size_t)g.ref.length) == 0 &&
                memcmp(g.alt.bases, a.bases, (size_t)g.alt.length) == 0)
                isGiven[k] = 1;
        }
    }
    return isGiven;
}

} // namespace

void VOradudivera2::Engine::genotypeRegion(const Interval& region, const Interval& trimmed,
                                           const std::vector<ReadClip>& clips,
                                           const std::vector<int32_t>& statusIn, const std::vector<double>& L,
                                           const std::vector<const Haplotype*>& haps, VarMap& haplotypeEvents,
                                           const VarMap& given) {
    (void)region;
    const size_t R = clips.size(), H = haps.size();
    if (R == 0 || H == 0) return;
    const Shard& sh = ctx->shard;
    SomaticRegion r;
    r.clips = &clips;
    r.statusIn = &statusIn;
    r.R = R;
    r.H = H;
    r.level = HaplotyperDebug::levelFor(trimmed.name, trimmed.start, trimmed.end, true);
    r.tumorOnly = algo_.tumorOnly();
    r.status = statusIn;
    r.normalName = algo_.normal_sample.empty() ? "NORMAL" : algo_.normal_sample;
    int refIndex = -1;
    for (size_t h = 0; h < H; ++h)
        if (haps[h]->isRef) {
            refIndex = (int)h;
            break;
        }
    clipSpans(clips, r.spanStart, r.spanEnd, r.tumor);
    // The traces of one region stay together.
    std::unique_lock<std::mutex> debugLock;
    if (r.level & 0x100) debugLock = std::unique_lock<std::mutex>(HaplotyperDebug::printMutex());
    if (r.level & 0x100) {
        int t = 0, o = 0;
        for (size_t j = 0; j < R; ++j)
            if ((r.status[j] & 3) == 3) ++(r.tumor[j] ? t : o);
        fprintf(stderr, "Total tumor reads: %d, normal reads: %d\n", t, o);
    }
    if (!independent_mates) fragmentRows(r, L);

    // A site is genotyped over the whole trimmed region (phasing and the
    // event count see all of them) but written only by the shard that holds
    // its position.
    const Locus from = trimmed.start, to = trimmed.end;
    // The given alleles join the haplotypes' at their positions; one that no
    // haplotype carries has no supporter and scores -infinity.
    VarMap givenMerged;
    VarMap& events = given.empty() ? haplotypeEvents : givenMerged;
    if (!given.empty()) {
        givenMerged = haplotypeEvents;
        for (auto it = given.lower_bound(from); it != given.end() && it->first < to; ++it)
            for (const VarRecord& g : it->second)
                if (g.alt.length > 0) givenMerged[it->first].push_back(g);
    }
    std::vector<char> text(SiteGenotyper::regionTextSize(events, from, to, false) + 1, '\0');
    size_t used = 0;
    if (phasing) {
        r.phaser = std::make_unique<BuggyPhaser>((int)H, refIndex, r.records, BuggyPhaser::kModeGroups);
        r.phaser->setWritePS(true);
    }
    r.records.reserve(events.size());
    std::vector<Allele> alts;
    for (auto it = events.lower_bound(from); it != events.end() && it->first < to; ++it) {
        const uint32_t P = it->first;
        if (P < refStart || P >= refEnd) continue;
        const char* refAtP = &refBases[P - refStart];
        bool allSnp = true;
        const int M = sites_.buildSite(it->second, refAtP, (int)H, false, text, used, alts, allSnp, true);
        if (M <= 0 || P + (Locus)M > refEnd || alts.empty()) continue;
        callSomaticSite(r, P, M, alts, givenAlternates(given, P, M, refAtP, alts), L);
    }
    if (r.records.empty()) return;
    if (r.phaser) {
        r.phaser->phase(algo_.tumor_sample);
        if (!r.tumorOnly) r.phaser->phase(r.normalName);
        r.phaser.reset();
    }
    const int ecnt = (int)r.records.size();
    for (VariantContext& v : r.records) {
        if ((Locus)v.pos < sh.start || (Locus)v.pos >= sh.end) continue;
        v.addInfo("ECNT", ecnt);
        writeVariant(v);
    }
}

void VOradudivera2::Engine::clipSpans(const std::vector<ReadClip>& clips, std::vector<int64_t>& start,
                                      std::vector<int64_t>& end, std::vector<char>& tumor) const {
    const size_t R = clips.size();
    start.resize(R);
    end.resize(R);
    tumor.resize(R);
    for (size_t j = 0; j < R; ++j) {
        const ReadClip& c = clips[j];
        start[j] = c.readSpanStart();
        end[j] = c.readSpanEnd();
        tumor[j] = isTumor(c.read) ? 1 : 0;
    }
}

void VOradudivera2::Engine::fragmentRows(SomaticRegion& r, const std::vector<double>& L) {
    // Mates as one fragment: the group's rows summed into its first read's
    // row, over the padded span of its reads.
    const std::vector<ReadClip>& clips = *r.clips;
    const size_t R = r.R, H = r.H;
    r.F.assign(R * H, kNaN);
    r.fragStart.assign(R, std::numeric_limits<int64_t>::max() / 4);
    r.fragEnd.assign(R, std::numeric_limits<int64_t>::min() / 4);
    std::unordered_map<std::string, std::vector<size_t>> groups;
    std::vector<std::string> order;
    for (size_t j = 0; j < R; ++j) {
        if (std::isnan(L[j * H])) continue;
        auto& g = groups[clips[j].read->name];
        if (g.empty()) order.push_back(clips[j].read->name);
        g.push_back(j);
    }
    for (const std::string& name : order) {
        const std::vector<size_t>& g = groups[name];
        std::vector<size_t> sum, spans;
        if (g.size() <= 2) {
            sum = spans = g;
        } else {
            int primaries = 0;
            for (size_t j : g) {
                sum.push_back(j);
                if (isPrimary(clips[j].read)) {
                    spans.push_back(j);
                    if (++primaries == 2) break;
                }
            }
            if (primaries < 2) {
                sum = g;
                if (spans.empty()) spans.push_back(g[0]);
                spans.resize(1);
            }
        }
        const size_t first = g[0];
        double* row = &r.F[first * H];
        for (size_t h = 0; h < H; ++h) {
            double v = 0;
            for (size_t j : sum) v += L[j * H + h];
            row[h] = v;
        }
        // The reference window of the fragment, 2 bases wider on each side;
        // stored narrowed by those 2 so that the allele matrix's own 2-base
        // reach gives back the fragment's plain window.
        int64_t s = std::numeric_limits<int64_t>::max(), e = std::numeric_limits<int64_t>::min();
        for (size_t j : spans) {
            s = std::min(s, r.spanStart[j] - 2);
            e = std::max(e, r.spanEnd[j] + 2);
        }
        r.fragStart[first] = s + 2;
        r.fragEnd[first] = e - 2;
    }
}

void VOradudivera2::Engine::callSomaticSite(SomaticRegion& r, uint32_t P, int M, std::vector<Allele>& alts,
                                            const std::vector<char>& isGiven, const std::vector<double>& L) {
    const size_t A = alts.size();
    const char* refAtP = &refBases[P - refStart];
    const std::vector<double>& matrix = siteReadRows(r, P, M, A + 1, L);
    if (r.level & 0x100) traceSiteRows(r, P, M, alts, matrix);
    downsampleSomaticSite(r, P, M, alts);
    siteLogOdds(r, matrix, alts);

    // The choice: in tumor/normal mode the normal must look like the
    // reference for some allele the tumor supports.
    if (!r.tumorOnly && !call_germline_sites) {
        bool any = false;
        for (size_t k = 0; k < A; ++k)
            if (alts[k].length > 0 &&
                (isGiven[k] || (r.nlod[k] >= (double)min_normal_lod && r.tlod[k] >= min_tumor_lod)))
                any = true;
        if (!any) return;
    }
    std::vector<size_t> kept;
    for (size_t k = 0; k < A; ++k)
        if (alts[k].length > 0 && (isGiven[k] || r.tlod[k] >= min_tumor_lod))
            kept.push_back(k);
        else
            alts[k].length = 0;
    if (kept.empty()) return;

    const int T = sharedSuffixTrim(M, alts);
    for (Allele& a : alts)
        if (a.length > 0 && !(a.length == 1 && a.bases[0] == kSymbolicNonRef)) {
            a.length -= T;
            a.tag = 0;
        }
    r.records.emplace_back();
    VariantContext& v = r.records.back();
    v.clear();
    v.chrom = ctx->shard.contig;
    v.pos = (int32_t)P;
    v.end = P + (uint32_t)(M - T);
    v.ref = Allele{refAtP, M - T, 0};
    v.qual = kNaN;
    for (size_t k : kept) v.alts.push_back(alts[k]);
    for (size_t k : kept) v.addInfo("TLOD", "%.3g", r.tlod[k]);
    if (!r.tumorOnly) {
        for (size_t k : kept) v.addInfo("NLOD", "%.3g", r.nlod[k]);
        // 0.0 - x: a zero prints as 0, never -0.
        for (size_t k : kept) v.addInfo("NALOD", "%.3g", 0.0 - r.nalod[k]);
    }
    std::string gt = "0";
    for (size_t i = 1; i <= kept.size(); ++i) gt += "/" + std::to_string(i);
    v.addFormat(algo_.tumor_sample, "GT", "%s", gt.c_str());
    if (!r.tumorOnly) v.addFormat(r.normalName, "GT", "%s", "0/0");
    addSampleFractions(r, matrix, kept, A + 1, v);
    // Panels of normals: a record starting at the site.
    if (inPanelOfNormals(P)) v.setInfoFlag("PON", true);
    addPopulationFrequencies(r, P, M, T, alts, kept, v);

    // The annotations count the reads that overlap the site and survived
    // the contamination downsampling.
    for (size_t j = 0; j < r.R; ++j) {
        if ((r.status[j] & (CLIP_PASS_OVERLAP | CLIP_PASS_DOWNSAMPLE)) ==
            (CLIP_PASS_OVERLAP | CLIP_PASS_DOWNSAMPLE))
            r.status[j] |= CLIP_PASS_ANNOTATE;
        else
            r.readMatrix[j * (A + 1)] = kNaN;
    }
    annotateSite(P, v.ref, *r.clips, v, alts, r.readMatrix);
    if (r.phaser) r.phaser->add(alts, sites_.hapLists);
}

const std::vector<double>& VOradudivera2::Engine::siteReadRows(SomaticRegion& r, uint32_t P, int M, size_t A1,
                                                               const std::vector<double>& L) {
    // Read rows: the reads reaching within 2 bases of the site.
    sites_.readAlleleMatrix(L, r.R, r.H, P, M, r.spanStart, r.spanEnd);
    r.readMatrix = sites_.matrix;
    for (size_t j = 0; j < r.R; ++j) {
        r.status[j] &= 3;
        double* row = &r.readMatrix[j * A1];
        if (std::isnan(row[0])) {
            // Away, or left out of the pair-HMM (which counts only for
            // reads scored alone).
            const bool away = r.spanStart[j] >= (int64_t)P + M + 2 || (int64_t)P >= r.spanEnd[j] + 2;
            if (!away && independent_mates) r.status[j] |= CLIP_PASS_OVERLAP;
            continue;
        }
        r.status[j] |= CLIP_PASS_OVERLAP;
        if (independent_mates && (r.status[j] & 7) != 7) row[0] = kNaN;
    }
    if (independent_mates) return r.readMatrix;
    sites_.readAlleleMatrix(r.F, r.R, r.H, P, M, r.fragStart, r.fragEnd);
    r.fragMatrix.swap(sites_.matrix);
    return r.fragMatrix;
}

void VOradudivera2::Engine::traceSiteRows(const SomaticRegion& r, uint32_t P, int M,
                                          const std::vector<Allele>& alts,
                                          const std::vector<double>& matrix) {
    const size_t A1 = alts.size() + 1;
    fprintf(stderr, "Events at loc %u\n[%.*s*", P + 1, M, &refBases[P - refStart]);
    for (const Allele& a : alts) fprintf(stderr, ", %s", allelesText(a).c_str());
    fputs("]\n", stderr);
    for (const std::vector<int>& list : sites_.hapLists) {
        for (size_t i = 0; i < list.size(); ++i) fprintf(stderr, i ? " %d" : "%d", list[i]);
        fputc('\n', stderr);
    }
    fputs("org read likelihoods per allele\n", stderr);
    int printed[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        int rank = 0;
        for (size_t j = 0; j < r.R; ++j) {
            if (!((*r.statusIn)[j] & CLIP_PASS_BASE_FILTER) || (r.tumor[j] != 0) != (pass == 0)) continue;
            const int number = rank++;
            const double* row = &matrix[j * A1];
            if (std::isnan(row[0])) continue;
            const ReadClip& c = (*r.clips)[j];
            fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", number, c.read->name, c.sloc + 1, c.eoff - c.soff,
                    c.read->getCigarString().c_str(), pass == 0 ? 'T' : 'N');
            for (size_t k = 0; k < A1; ++k) fprintf(stderr, "\t%.2f", row[k] * kLn10);
            fputc('\n', stderr);
            ++printed[pass];
        }
    }
    fprintf(stderr, "Tumor reads: %d, normal reads: %d\n", printed[0], printed[1]);
}

void VOradudivera2::Engine::downsampleSomaticSite(SomaticRegion& r, uint32_t P, int M,
                                                  const std::vector<Allele>& alts) {
    // Contamination: per sample its fraction of informative reads is left
    // out of the annotations (not of the scores).
    const size_t R = r.R, A = alts.size();
    std::vector<std::pair<std::string, int>> names;
    names.emplace_back(std::string(&refBases[P - refStart], (size_t)M), 0);
    for (size_t k = 0; k < A; ++k) names.emplace_back(allelesText(alts[k]), (int)k + 1);
    std::sort(names.begin() + 1, names.end());
    std::vector<char> inSample(R);
    for (int pass = 0; pass < 2; ++pass) {
        const bool t = pass == 1;
        const double frac = t ? tumor_contamination_frac : normal_contamination_frac;
        for (size_t j = 0; j < R; ++j) inSample[j] = (r.tumor[j] != 0) == t;
        if (frac > 0) {
            const std::string& name = t ? algo_.tumor_sample : algo_.normal_sample;
            contaminationDownsample(r.readMatrix, A + 1, r.status, 7, inSample, frac,
                                    contamination_downsample_mode, names,
                                    (r.level & 0x100) ? r.clips : nullptr, name.c_str());
        } else {
            for (size_t j = 0; j < R; ++j)
                if (inSample[j] && (r.status[j] & 7) == 7) r.status[j] |= CLIP_PASS_DOWNSAMPLE;
        }
    }
    if (!(r.level & 0x100)) return;
    fputs("read filtered by contamination downsample\n", stderr);
    for (size_t j = 0; j < R; ++j) {
        if ((r.status[j] & 7) != 7 || (r.status[j] & CLIP_PASS_DOWNSAMPLE)) continue;
        const ReadClip& c = (*r.clips)[j];
        fprintf(stderr, "R%zu %s\t%u\t%d\t%s\t%c\n", j, c.read->name, c.sloc + 1, c.eoff - c.soff,
                c.read->getCigarString().c_str(), r.tumor[j] ? 'T' : 'N');
    }
}

void VOradudivera2::Engine::siteLogOdds(SomaticRegion& r, const std::vector<double>& matrix,
                                        const std::vector<Allele>& alts) {
    const size_t A = alts.size(), A1 = A + 1;
    std::vector<size_t> allCols(A1);
    for (size_t c = 0; c < A1; ++c) allCols[c] = c;
    const size_t nT = gatherRows(
        matrix, r.R, A1, allCols, [&](size_t j) { return r.tumor[j] != 0; }, r.rows);
    r.tlod.assign(A, 0.0);
    if (nT > 0) SomaticLikelihoodModel::alleleLogOdds(nT, A1, r.rows, r.tlod);
    const size_t nN = gatherRows(
        matrix, r.R, A1, allCols, [&](size_t j) { return r.tumor[j] == 0; }, r.rows);
    r.nlod.assign(A, 0.0);
    r.nalod.assign(A, 0.0);
    if (!r.tumorOnly) {
        normalLogOdds(nN, A1, r.rows, r.nlod);
        if (nN > 0) SomaticLikelihoodModel::alleleLogOdds(nN, A1, r.rows, r.nalod);
    }
    if (!(r.level & 0x100)) return;
    const char* names[3] = {
        "Calculated tumor LOD :", "Calculated normal LOD :", "Calculated normal artifact LOD :"};
    const std::vector<double>* vals[3] = {&r.tlod, &r.nlod, &r.nalod};
    for (int i = 0; i < 3; ++i) {
        fputs(names[i], stderr);
        for (size_t k = 0; k < A; ++k)
            if (alts[k].length > 0) fprintf(stderr, "\t%.2f", (*vals[i])[k] * kLn10);
        fputc('\n', stderr);
    }
}

void VOradudivera2::Engine::addSampleFractions(SomaticRegion& r, const std::vector<double>& matrix,
                                               const std::vector<size_t>& kept, size_t A1,
                                               VariantContext& v) {
    std::vector<size_t> cols{0};
    for (size_t k : kept) cols.push_back(k + 1);
    const size_t C = cols.size();
    for (int pass = 0; pass < (r.tumorOnly ? 1 : 2); ++pass) {
        const size_t n = gatherRows(
            matrix, r.R, A1, cols, [&](size_t j) { return (r.tumor[j] != 0) == (pass == 0); }, r.rows);
        alleleFractions(n, C, r.rows, r.af);
        const std::string& sample = pass == 0 ? algo_.tumor_sample : r.normalName;
        for (double x : r.af) {
            if (std::isnan(x))
                v.addFormat(sample, "AF", "%s", ".");
            else
                v.addFormat(sample, "AF", "%.3g", x);
        }
    }
}

bool VOradudivera2::Engine::inPanelOfNormals(uint32_t P) {
    for (auto& pon : ponsCall_) {
        std::vector<const VCFCache::Event*> found;
        pon->advance(P, P + 1);
        pon->fetch(P, P + 1, found);
        for (const VCFCache::Event* e : found)
            if (e->pos == (int32_t)P) return true;
    }
    return false;
}

void VOradudivera2::Engine::addPopulationFrequencies(const SomaticRegion& r, uint32_t P, int M, int T,
                                                     const std::vector<Allele>& alts,
                                                     const std::vector<size_t>& kept, VariantContext& v) {
    // Population frequencies of the kept alleles.
    std::vector<double> freq(alts.size(), r.tumorOnly ? default_af_tumor_only : default_af_tumor_normal);
    if (germlineCall_) {
        std::vector<const VCFCache::Event*> found;
        germlineCall_->advance(P, P + 1);
        germlineCall_->fetch(P, P + 1, found);
        // Texts as written at the site, before the suffix trim.
        const std::string fullRef(&refBases[P - refStart], (size_t)(M - T));
        for (const VCFCache::Event* e : found) {
            if (e->pos > (int32_t)P || e->end <= (int32_t)P) continue;
            const char* afText = nullptr;
            int afLen = 0;
            for (VCFCache::FieldIterator fi(*e, -1); !fi.done(); fi.next())
                if (fi.keyLength == 2 && strncmp(fi.key, "AF", 2) == 0 && fi.value) {
                    afText = fi.value;
                    afLen = fi.valueLength;
                    break;
                }
            if (!afText) continue;
            const std::string ref(e->column(VCFCache::Event::REF));
            const std::vector<std::string> altsG = splitByChar(e->column(VCFCache::Event::ALT), ',');
            const std::vector<std::string> afsG = splitByChar(std::string(afText, (size_t)afLen), ',');
            if (altsG.size() != afsG.size())
                throw RuntimeError(err_msg("%s: for variant at %s@%d in germline vcf %s, the size of AF "
                                           "doesn't match that of ALT\n",
                                           algo_.name.c_str(), ctx->shard.contig, e->pos + 1,
                                           algo_.germline_vcf.c_str()));
            for (size_t g = 0; g < altsG.size(); ++g) {
                char* endp = nullptr;
                const double x = strtod(afsG[g].c_str(), &endp);
                // Not a number in (0, 1]: the default stays.
                if (endp == afsG[g].c_str() || !(x > 0 && x <= 1)) continue;
                for (size_t k : kept)
                    if (sameGermlineAllele(ref, altsG[g], fullRef, allelesText(alts[k]))) freq[k] = x;
            }
        }
    }
    for (size_t k : kept) v.addInfo("POPAF", "%.3g", 0.0 - std::log10(freq[k]));
}

} // namespace quiravel
