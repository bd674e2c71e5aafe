#include "algo/onco/ClusteringTNFilters.h"

#include "algo/VariantGetter.h"
#include "algo/onco/RecordValues.h"
#include "algo/onco/SomaticClustering.h"
#include "algo/onco/TNFilter.h"
#include "base/Exception.h"
#include "base/FieldNumbers.h"
#include "base/LogMath.h"
#include "base/Logger.h"
#include "base/RunTag.h"
#include "readdata/io/TextTableFile.h"
#include "readdata/vcf/VCFHeader.h"

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/special_functions/beta.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace quiravel {

namespace {

constexpr double kLog10E = 0.4342944819032518;
constexpr double kLn10 = 2.302585092994046;
constexpr double kInf = std::numeric_limits<double>::infinity();

using Probs = std::vector<double>;
using Ref = std::vector<unsigned char>;

size_t argMax(const std::vector<double>& v) {
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] > v[best]) best = i;
    return best;
}

void checkCount(const VariantGetter& r, const char* key, size_t count, size_t expected) {
    if (count != expected) throwInconsistentFields(r.record(), key);
}

Logger& logger() {
    static Logger l("TNfilter");
    return l;
}

// ---- contamination -------------------------------------------------------------

class ContaminationTNFilter : public BasicTNFilter {
public:
    ContaminationTNFilter(const FilterOptions& o, const FilterContext& c, const std::string& name)
        : BasicTNFilter(name, PerAllele, NonSomatic, "contamination"), tumor_sample(c.tumor_sample),
          clustering(c.clustering) {
        auto it = o.find("contamination");
        contamination = default_contamination;
        if (it != o.end()) {
            const std::map<std::string, double> table = readContaminationTable(it->second);
            const auto row = table.find(tumor_sample);
            if (row != table.end())
                contamination = row->second;
            else
                logger().warn("ContaminationTNFilter: contamination file %s has no row for the tumor sample "
                              "%s: the contamination filter judges nothing",
                              it->second.c_str(), tumor_sample.c_str());
        }
        log10_contamination = std::log10(contamination);
        log10_half_contamination = std::log10(0.5 * contamination);
    }
    TNFilter* clone() const override { return new ContaminationTNFilter(*this); }
    bool merges() const override { return true; }
    void merge(const TNFilter& copy) override {
        clustering->merge_priors(*static_cast<const ContaminationTNFilter&>(copy).clustering);
    }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        if (contamination < 1e-10) return {};
        const VariantContext& vc = r.record();
        const size_t m = vc.alts.size();
        const std::vector<double> popaf = infoDoubles(r, "POPAF", std::vector<double>(m, kInf));
        checkCount(r, "POPAF", popaf.size(), m);
        const std::vector<int32_t> ad = formatInts(r, tumor_sample, "AD");
        if (ad.empty()) return Probs(m, 0.0);
        checkCount(r, "AD", ad.size(), m + 1);
        int32_t n = 0;
        for (int32_t v : ad) n += v;
        Probs out;
        for (size_t i = 0; i < m; ++i) {
            const double t = std::pow(10.0, -popaf[i]);
            // No population frequency: no contaminant carries the allele.
            if (!(t > 0)) {
                out.push_back(0.0);
                continue;
            }
            const int32_t k = ad[i + 1];
            const double s = clustering->log_likelihood(k, n);
            const double g = std::pow(10.0, log10BinomialProb(n, k, log10_half_contamination));
            const double h = std::pow(10.0, log10BinomialProb(n, k, log10_contamination));
            const double l = log10BinomialProb(n, k, log10_contamination - popaf[i]) / kLog10E;
            const double u = std::log(2 * t * (1 - t) * g + t * t * h);
            const double x = s - std::max(u, l);
            const double L = clustering->log_variant_prior(vc.alts[i].length - vc.ref.length);
            out.push_back(SomaticClustering::posterior_error_prob(x, L));
        }
        return out;
    }

    std::string tumor_sample;
    double contamination = 0, log10_contamination = 0, log10_half_contamination = 0;
    ClusteringRef clustering;
    double default_contamination = 0.0;
};

// ---- germline ----------------------------------------------------------------------

class GermlineTNFilter : public BasicTNFilter {
public:
    GermlineTNFilter(const FilterOptions& o, const FilterContext& c, const std::string& name)
        : BasicTNFilter(name, FirstAllele, NonSomatic,
                        "Evidence indicates this site is germline, not somatic"),
          tumor_sample(c.tumor_sample), clustering(c.clustering) {
        auto it = o.find("tumor_segments");
        if (it != o.end()) segments = readTumorSegments(it->second, tumor_sample);
    }
    TNFilter* clone() const override { return new GermlineTNFilter(*this); }
    bool annotates() const override { return true; }
    void addHeaderLines(VCFHeader& h) const override {
        BasicTNFilter::addHeaderLines(h);
        h.addInfo("GERMQ", "1", "Integer",
                  "\"Phred-scaled quality that alt alleles are not germline variants\"");
    }
    void annotate(VariantContext& out, const Probs& p, double) const override {
        if (out.getInfo("TLOD").empty() || out.getInfo("POPAF").empty()) return;
        out.addInfo("GERMQ", "%d", phredQuality(p.empty() ? 0.0 : p[0]));
    }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const VariantContext& vc = r.record();
        const size_t m = vc.alts.size();
        const std::vector<double> tlod = infoDoubles(r, "TLOD");
        if (tlod.empty()) return {};
        checkCount(r, "TLOD", tlod.size(), m);
        const size_t c = argMax(tlod);
        const std::vector<double> popaf = infoDoubles(r, "POPAF");
        if (popaf.empty()) return {};
        checkCount(r, "POPAF", popaf.size(), m);
        const double a = std::pow(10.0, -popaf[c]);
        if (a < 1e-10) return {};
        if (a > 0.9999999999) return Probs(m, 1.0);
        const std::vector<double> nlodList = infoDoubles(r, "NLOD");
        if (!nlodList.empty()) checkCount(r, "NLOD", nlodList.size(), m);
        const double nlod = nlodList.empty() ? 0.0 : nlodList[c] * kLn10;
        const std::vector<int32_t> ad = formatInts(r, tumor_sample, "AD");
        if (ad.empty()) return {};
        checkCount(r, "AD", ad.size(), m + 1);
        int32_t n = 0;
        for (int32_t v : ad) n += v;
        if (n == 0) return {};
        const int32_t k = ad[c + 1];
        const std::vector<double> af = formatDoubles(r, tumor_sample, "AF");
        if (af.empty()) return {};
        checkCount(r, "AF", af.size(), m);
        const double t = af[c];
        double maf = default_maf;
        for (const TumorSegment& s : segments) {
            if (s.contig == vc.chrom && (int64_t)vc.pos < s.end && (int64_t)s.start < (int64_t)vc.end) {
                maf = s.minor_allele_fraction;
                break;
            }
        }
        double het[2] = {log10BinomialProb(n, k, std::log10(maf)),
                         log10BinomialProb(n, k, std::log10(1 - maf))};
        const double h = log10SumLog10(het, het + 2) / kLog10E - std::log(2.0);
        const double s = clustering->log_likelihood(k, n);
        const double homAlt = t < min_hom_alt_af ? -kInf : 0.0;
        const double L = clustering->log_variant_prior(vc.alts[c].length - vc.ref.length);
        const double pi = std::exp(L);
        const double gHet = std::log(2.0) + std::log(a) + std::log(1 - a) + (h - s) - nlod + std::log(1 - pi);
        const double gHom = homAlt + 2 * std::log(a) - nlod + std::log(1 - pi);
        const double som = 2 * std::log(1 - a) + L;
        double g[2] = {gHet * kLog10E, gHom * kLog10E};
        double pair[2] = {log10SumLog10(g, g + 2), som * kLog10E};
        normalizeFromLog10(pair, pair + 2, false, false);
        return Probs(m, pair[0]);
    }

    std::string tumor_sample;
    double min_hom_alt_af = 0.9;
    ClusteringRef clustering;
    std::vector<TumorSegment> segments;
    double default_maf = 0.5;
};

// ---- normal artifact -------------------------------------------------------------------

class NormalTNFilter : public BasicTNFilter {
public:
    NormalTNFilter(const FilterOptions& o, const FilterContext& c, const std::string& name)
        : BasicTNFilter(name, FirstAllele, Artifact, "artifact_in_normal"), tumor_sample(c.tumor_sample),
          normal_sample(c.normal_sample), normal_p_value(doubleFilterOption(o, "normal_p_value", 0.001, 1)),
          clustering(c.clustering) {}
    TNFilter* clone() const override { return new NormalTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        if (normal_sample.empty()) return {};
        const VariantContext& vc = r.record();
        const size_t m = vc.alts.size();
        const std::vector<double> tlod = infoDoubles(r, "TLOD");
        const std::vector<double> nalod = infoDoubles(r, "NALOD");
        // Without the normal's log odds there is no opinion to give.
        if (tlod.empty() || nalod.empty()) return {};
        checkCount(r, "TLOD", tlod.size(), m);
        checkCount(r, "NALOD", nalod.size(), m);
        const size_t b = argMax(tlod);
        const std::vector<int32_t> tad = formatInts(r, tumor_sample, "AD");
        const std::vector<int32_t> nad = formatInts(r, normal_sample, "AD");
        if (tad.empty() || nad.empty()) return {};
        checkCount(r, "AD", tad.size(), m + 1);
        checkCount(r, "AD", nad.size(), m + 1);
        const int32_t t_alt = tad[b + 1], n_alt = nad[b + 1];
        double ts = 0, ns = 0;
        for (int32_t v : tad) ts += v;
        for (int32_t v : nad) ns += v;
        const int32_t t_depth = static_cast<int32_t>(ts), n_depth = static_cast<int32_t>(ns);
        if (normal_af_factor * t_alt / t_depth > static_cast<double>(n_alt) / n_depth) return Probs(m, 0.0);
        const double P =
            SomaticClustering::posterior_error_prob(nalod[b] * kLn10, clustering->log_real_prior());
        const std::vector<int32_t> mbq = infoInts(r, "MBQ");
        const int q = mbq.empty() ? static_cast<int>(default_base_qual) : std::min(127, std::max(0, mbq[0]));
        const double e = qualToErrorProb[q];
        double pValue = 1;
        if (n_alt != 0) {
            boost::math::binomial_distribution<double> dist(n_depth, e);
            pValue = boost::math::cdf(boost::math::complement(dist, n_alt - 1));
        }
        return Probs(m, pValue < normal_p_value ? 1.0 : P);
    }

    std::string tumor_sample, normal_sample;
    double normal_p_value;
    double normal_af_factor = 0.1;
    double default_base_qual = 30;
    ClusteringRef clustering;
};

// ---- polymerase slippage ---------------------------------------------------------------

class PolymeraseSlippageTNFilter : public BasicTNFilter {
public:
    PolymeraseSlippageTNFilter(const FilterOptions& o, const FilterContext& c, const std::string& name)
        : BasicTNFilter(name, FirstAllele, Artifact, "Likely polymerase slippage in a short tandem repeat"),
          tumor_sample(c.tumor_sample), slippage_rate(doubleFilterOption(o, "slippage_rate", 0.1, 1)),
          min_slippage_length(intFilterOption(o, "min_slippage_length", 8, 0)), clustering(c.clustering) {}
    TNFilter* clone() const override { return new PolymeraseSlippageTNFilter(*this); }
    bool annotates() const override { return true; }
    void addHeaderLines(VCFHeader& h) const override {
        BasicTNFilter::addHeaderLines(h);
        h.addInfo("STRQ", "1", "Integer",
                  "\"Phred-scaled quality that alt alleles in STRs are not polymerase slippage errors\"");
    }
    void annotate(VariantContext& out, const Probs& p, double) const override {
        if (out.getInfo("RPA").empty()) return;
        out.addInfo("STRQ", "%d", phredQuality(p.empty() ? 0.0 : p[0]));
    }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const VariantContext& vc = r.record();
        const size_t n = vc.alts.size();
        const std::vector<int32_t> rpa = infoInts(r, "RPA");
        const std::string ru = infoText(r, "RU");
        if (rpa.empty() || ru.empty()) return {};
        // Nothing to judge without an ALT allele.
        if (n == 0) return {};
        if (rpa.size() == 1 || static_cast<int64_t>(rpa[0]) * (int64_t)ru.size() < min_slippage_length ||
            std::llabs(static_cast<long long>(rpa[0]) - rpa[1]) != 1)
            return Probs(n, 0.0);
        const std::vector<int32_t> ad = formatInts(r, tumor_sample, "AD");
        if (ad.size() < 2) return Probs(n, 0.0);
        double sum = 0;
        for (int32_t v : ad) sum += v;
        const int32_t depth = static_cast<int32_t>(sum);
        const int32_t alt = depth - ad[0];
        const double L = clustering->log_likelihood(alt, depth);
        const double F =
            boost::math::ibeta(static_cast<double>(ad[1]) + 1, static_cast<double>(ad[0]) + 1, slippage_rate);
        const double lnF = std::log(F);
        if (lnF == -kInf) return Probs(n, 0.0);
        const double J = clustering->log_variant_prior(vc.alts[0].length - vc.ref.length);
        return Probs(n, SomaticClustering::posterior_error_prob(L - lnF, J));
    }

    std::string tumor_sample;
    double slippage_rate;
    int32_t min_slippage_length;
    ClusteringRef clustering;
};

// ---- weak evidence ---------------------------------------------------------------------

class TumorEvidenceTNFilter : public BasicTNFilter {
public:
    TumorEvidenceTNFilter(const FilterOptions&, const FilterContext& c, const std::string& name)
        : BasicTNFilter(name, PerAllele, WeakEvidence, "Mutation does not meet likelihood threshold"),
          tumor_sample(c.tumor_sample), clustering(c.clustering) {}
    TNFilter* clone() const override { return new TumorEvidenceTNFilter(*this); }
    bool merges() const override { return true; }
    void merge(const TNFilter& copy) override {
        clustering->merge_priors(*static_cast<const TumorEvidenceTNFilter&>(copy).clustering);
    }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const VariantContext& vc = r.record();
        const std::vector<double> tlod = infoDoubles(r, "TLOD");
        if (tlod.empty()) return {};
        const std::vector<int32_t> ad = formatInts(r, tumor_sample, "AD");
        // Without the tumor's depths the log odds cannot be rescored.
        if (ad.empty()) return {};
        checkCount(r, "TLOD", tlod.size(), vc.alts.size());
        checkCount(r, "AD", ad.size(), tlod.size() + 1);
        int32_t depth = 0;
        for (int32_t v : ad) depth += v;
        Probs out;
        for (size_t i = 0; i < tlod.size(); ++i) {
            SomaticClustering::Datum d;
            d.tlod = tlod[i] / kLog10E;
            d.alt_count = ad[i + 1];
            d.depth = depth;
            d.indel_length = vc.alts[i].length - vc.ref.length;
            out.push_back(clustering->error_prob(d));
        }
        return out;
    }

    std::string tumor_sample;
    ClusteringRef clustering;
};

const OptionSpec kContamination[] = {
    {"contamination", 1, 0, "Path to the contamination table from ContaminationModel"}, {}};
const OptionSpec kGermline[] = {{"tumor_segments", 1, 0, "Tumor segmentation table from ContaminationModel"},
                                {}};
const char* const kContaminationFiles[] = {"contamination", nullptr};
const char* const kGermlineFiles[] = {"tumor_segments", nullptr};
const OptionSpec kNormal[] = {
    {"normal_p_value", 1, 0, "P-value threshold for normal artifact (default: 0.001)"}, {}};
const OptionSpec kSlippage[] = {
    {"min_slippage_length", 1, 0, "Minimum length in STR likely to have polymerase \nslippage (Default: 8)"},
    {"slippage_rate", 1, 0, "Slippage rate in likely area (Default: 0.1)"},
    {}};
const OptionSpec kNoOptions[] = {{}};

const TemplateTNFilterBuilder<ContaminationTNFilter>
    contaminationBuilder("Contamination Filter", kContamination, kContaminationFiles);
const TemplateTNFilterBuilder<GermlineTNFilter> germlineBuilder("Germline Risk Artifact Filter", kGermline,
                                                                kGermlineFiles);
const TemplateTNFilterBuilder<NormalTNFilter> normalBuilder("Normal Artifact Filter", kNormal,
                                                            kNoFileOptions);
const TemplateTNFilterBuilder<PolymeraseSlippageTNFilter> slippageBuilder("Polymerase Slippage Filter",
                                                                          kSlippage, kNoFileOptions);
const TemplateTNFilterBuilder<TumorEvidenceTNFilter> weakEvidenceBuilder("Tumor Evidence Filter", kNoOptions,
                                                                         kNoFileOptions);

} // namespace

void addModelFilters(std::map<std::string, const TNFilterBuilder*>& r) {
    r.emplace("contamination", &contaminationBuilder);
    r.emplace("weak_evidence", &weakEvidenceBuilder);
    r.emplace("slippage", &slippageBuilder);
    r.emplace("normal_artifact", &normalBuilder);
    r.emplace("germline", &germlineBuilder);
}

std::map<std::string, double> readContaminationTable(const std::string& path) {
    TextTableFile f(path);
    if (!f.isOpen())
        throw InvalidArgument("ContaminationTNFilter: cannot open contamination file " + path + ", " +
                              strerror(errno));
    const std::string empty = "ContaminationTNFilter: Empty input contamination file " + path;
    std::map<std::string, double> out;
    std::string line;
    // The first line is the column header; one joined with a row would hide
    // the row.
    if (!f.next(line)) throw RuntimeError(empty);
    // The run tag of a table written with its segments goes before the
    // column line (TNfilter checks it against the segments').
    if (!runtag::fromLine(line).empty() && !f.next(line)) throw RuntimeError(empty);
    if (line != "sample\tcontamination\terror")
        f.fail("the column line is not sample, contamination, error (tab-separated)");
    bool rows = false;
    while (f.next(line)) {
        rows = true;
        const std::vector<std::string> fields = TextTableFile::fields(line, '\t');
        if (fields.size() != 3)
            f.fail(std::to_string(fields.size()) +
                   " fields where a row has 3 (sample, contamination, error)");
        if (fields[0].empty()) f.fail("a row without its sample name");
        double v = 0, error = 0;
        if (!readRealField(fields[1], v) || !(v >= 0 && v <= 1))
            f.fail("the contamination " + fields[1] + " is not a fraction in [0, 1]",
                   "ContaminationTNFilter: invalid contamination fraction " + fields[1] +
                       " in contamination file " + path);
        if (!readRealField(fields[2], error) || error < 0)
            f.fail("the error " + fields[2] + " is not a number of 0 or more");
        out.emplace(fields[0], v);
    }
    // A header alone is what a cut file leaves.
    if (!rows) f.fail("a header and no row", empty);
    f.close();
    return out;
}

std::vector<TumorSegment> readTumorSegments(const std::string& path, const std::string& tumorSample) {
    TextTableFile f(path);
    if (!f.isOpen())
        throw InvalidArgument("GermlineTNFilter: cannot open segmentation table file " + path + ", " +
                              strerror(errno));
    std::vector<TumorSegment> out;
    bool sawComment = false;
    std::string line;
    while (f.next(line)) {
        if (!line.empty() && line[0] == '#') {
            sawComment = true;
            // A damaged metadata line would turn the sample check off.
            if (line.compare(0, 11, "#<METADATA>") == 0 && line.compare(11, 7, "SAMPLE=") != 0)
                f.fail("a metadata line that is not #<METADATA>SAMPLE=<name>");
            const size_t at = line.find("SAMPLE=");
            if (at != std::string::npos && line.substr(at + 7) != tumorSample)
                f.fail("the table is of " + line.substr(at + 7) + ", not of " + tumorSample,
                       "GermlineTNFilter: sample name in segmentation table file " + path +
                           " does not match tumor sample name.");
            continue;
        }
        if (line.compare(0, 7, "contig\t") == 0) {
            // A column line joined with a row would hide the row.
            if (line != "contig\tstart\tend\tminor_allele_fraction")
                f.fail("the column line is not contig, start, end, minor_allele_fraction (tab-separated)");
            continue;
        }
        const std::vector<std::string> fields = TextTableFile::fields(line, '\t');
        if (fields.size() != 4)
            f.fail(std::to_string(fields.size()) +
                       " fields where a segment has 4 (contig, start, end, minor_allele_fraction)",
                   "GermlineTNFilter: Incomplete line in segmentation table file " + path);
        if (fields[0].empty()) f.fail("a segment without its contig");
        int64_t first = 0, last = 0;
        if (!readIntegerField(fields[1], 1, INT32_MAX, first) ||
            !readIntegerField(fields[2], 1, INT32_MAX, last) || last < first)
            f.fail("invalid segment bounds " + fields[1] + "-" + fields[2]);
        double maf = 0;
        if (!readRealField(fields[3], maf) || !(maf >= 0 && maf <= 1))
            f.fail("the minor allele fraction " + fields[3] + " is not a fraction in [0, 1]");
        TumorSegment s;
        s.contig = fields[0];
        s.start = static_cast<int32_t>(first) - 1;
        s.end = static_cast<int32_t>(last);
        s.minor_allele_fraction = maf;
        out.push_back(std::move(s));
    }
    if (!sawComment) f.failWithoutSampleLine("GermlineTNFilter: Empty segmentation table file " + path);
    f.close();
    return out;
}

} // namespace quiravel
