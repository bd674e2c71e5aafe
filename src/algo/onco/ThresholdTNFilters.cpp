// The ten TNfilter filters that judge a record only from values the
// somatic caller already wrote into it; none learns and none annotates.
// Each value is 1.0 (the allele fails) or 0.0.
#include "algo/onco/TNFilter.h"

#include "algo/VariantGetter.h"
#include "algo/onco/RecordValues.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace quiravel {

namespace {

using Probs = std::vector<double>;
using Ref = std::vector<unsigned char>;

// A per-allele list must hold one value per ALT allele (plus one for REF
// when the key starts with REF's value).
void checkCount(const VariantGetter& r, const char* key, size_t count, size_t expected) {
    if (count != expected) throwInconsistentFields(r.record(), key);
}

Probs same(size_t n, bool fails) {
    return Probs(n, fails ? 1.0 : 0.0);
}

class BaseQualityTNFilter : public BasicTNFilter {
public:
    BaseQualityTNFilter(const FilterOptions& o, const FilterContext&, const std::string& name)
        : BasicTNFilter(name, PerAllele, Artifact, "alt median base quality"),
          min_median_base_qual(doubleFilterOption(o, "min_median_base_qual", 20, 255)) {}
    TNFilter* clone() const override { return new BaseQualityTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const std::vector<double> mbq = infoDoubles(r, "MBQ");
        if (mbq.size() <= 1) return {};
        checkCount(r, "MBQ", mbq.size(), r.record().alts.size() + 1);
        Probs out;
        for (size_t i = 1; i < mbq.size(); ++i) out.push_back(mbq[i] < min_median_base_qual ? 1.0 : 0.0);
        return out;
    }
    double min_median_base_qual;
};

class FragmentLengthTNFilter : public BasicTNFilter {
public:
    FragmentLengthTNFilter(const FilterOptions& o, const FilterContext&, const std::string& name)
        : BasicTNFilter(name, FirstAllele, Artifact, "abs(ref - alt) median fragment length"),
          max_mfrl_diff(intFilterOption(o, "max_mfrl_diff", 10000, 0)) {}
    TNFilter* clone() const override { return new FragmentLengthTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const std::vector<double> mfrl = infoDoubles(r, "MFRL");
        if (mfrl.empty()) return {};
        if (mfrl.size() < 2) throwInconsistentFields(r.record(), "MFRL");
        return same(r.record().alts.size(), std::fabs(mfrl[1] - mfrl[0]) > max_mfrl_diff);
    }
    int32_t max_mfrl_diff;
};

class MappingQualityTNFilter : public BasicTNFilter {
public:
    MappingQualityTNFilter(const FilterOptions& o, const FilterContext&, const std::string& name)
        : BasicTNFilter(name, PerAllele, Artifact, "ref - alt median mapping quality"),
          min_median_map_qual(doubleFilterOption(o, "min_median_map_qual", 30, 255)),
          long_indel_length(intFilterOption(o, "long_indel_length", 5, 0)) {}
    TNFilter* clone() const override { return new MappingQualityTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const VariantContext& vc = r.record();
        const std::vector<double> mmq = infoDoubles(r, "MMQ");
        if (mmq.size() <= 1) return {};
        checkCount(r, "MMQ", mmq.size(), vc.alts.size() + 1);
        Probs out;
        for (size_t i = 1; i < mmq.size(); ++i) {
            const Allele& a = vc.alts[i - 1];
            if (isSymbolicAllele(a.bases, a.length)) {
                out.push_back(0.0);
                continue;
            }
            const int d = a.length - vc.ref.length;
            const double q = d >= long_indel_length ? mmq[0] : mmq[i];
            out.push_back(q < min_median_map_qual ? 1.0 : 0.0);
        }
        return out;
    }
    double min_median_map_qual;
    int32_t long_indel_length;
};

class AlleleFractionTNFilter : public BasicTNFilter {
public:
    AlleleFractionTNFilter(const FilterOptions& o, const FilterContext& c, const std::string& name)
        : BasicTNFilter(name, PerAllele, Artifact, "Allele fraction is below specified threshold"),
          tumor_sample(c.tumor_sample), min_tumor_af(doubleFilterOption(o, "min_tumor_af", 0, 1)) {}
    TNFilter* clone() const override { return new AlleleFractionTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const std::vector<double> af = formatDoubles(r, tumor_sample, "AF");
        if (af.empty()) return {};
        checkCount(r, "AF", af.size(), r.record().alts.size());
        Probs out;
        for (double v : af) out.push_back(v < min_tumor_af ? 1.0 : 0.0);
        return out;
    }
    std::string tumor_sample;
    double min_tumor_af;
};

class ReadPositionTNFilter : public BasicTNFilter {
public:
    ReadPositionTNFilter(const FilterOptions& o, const FilterContext&, const std::string& name)
        : BasicTNFilter(name, PerAllele, Artifact, "median distance of alt variants from end of reads"),
          min_median_pos(intFilterOption(o, "min_median_pos", 1, 0)) {}
    TNFilter* clone() const override { return new ReadPositionTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const std::vector<double> mpos = infoDoubles(r, "MPOS");
        if (mpos.empty()) return {};
        checkCount(r, "MPOS", mpos.size(), r.record().alts.size());
        Probs out;
        for (double v : mpos) out.push_back(-1 < v && v < min_median_pos ? 1.0 : 0.0);
        return out;
    }
    int32_t min_median_pos;
};

class MultiAllelicFilter : public BasicTNFilter {
public:
    MultiAllelicFilter(const FilterOptions& o, const FilterContext&, const std::string& name)
        : BasicTNFilter(name, FirstAllele, Artifact,
                        "Site filtered because too many alt alleles pass tumor LOD"),
          max_alt_count(intFilterOption(o, "max_alt_count", 1, 1)) {}
    TNFilter* clone() const override { return new MultiAllelicFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const std::vector<double> tlod = infoDoubles(r, "TLOD");
        if (tlod.empty()) return {};
        checkCount(r, "TLOD", tlod.size(), r.record().alts.size());
        int passing = 0;
        for (double v : tlod)
            if (v > tlod_threshold) ++passing;
        return same(tlod.size(), passing > max_alt_count);
    }
    int32_t max_alt_count;
    double tlod_threshold = 2.171472409516259; // 5 / ln 10
};

class ClusteredEventsTNFilter : public BasicTNFilter {
public:
    ClusteredEventsTNFilter(const FilterOptions& o, const FilterContext&, const std::string& name)
        : BasicTNFilter(name, FirstAllele, Artifact, "Clustered events observed in the tumor"),
          max_event_count(intFilterOption(o, "max_event_count", 2, 1)) {}
    TNFilter* clone() const override { return new ClusteredEventsTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const std::vector<int32_t> ecnt = infoInts(r, "ECNT");
        if (ecnt.empty()) return {};
        return same(r.record().alts.size(), ecnt[0] > max_event_count);
    }
    int32_t max_event_count;
};

class DuplicateReadTNFilter : public BasicTNFilter {
public:
    DuplicateReadTNFilter(const FilterOptions& o, const FilterContext&, const std::string& name)
        : BasicTNFilter(name, PerAllele, Artifact,
                        "evidence for alt allele is overrepresented by apparent duplicates"),
          unique_alt_reads(intFilterOption(o, "unique_alt_reads", 0, 0)) {}
    TNFilter* clone() const override { return new DuplicateReadTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const std::vector<int32_t> counts = infoInts(r, "AS_UNIQ_ALT_READ_COUNT");
        if (counts.empty()) return {};
        checkCount(r, "AS_UNIQ_ALT_READ_COUNT", counts.size(), r.record().alts.size());
        Probs out;
        for (int32_t v : counts) out.push_back(v < unique_alt_reads ? 1.0 : 0.0);
        return out;
    }
    int32_t unique_alt_reads;
};

class PanelofNormalTNFilter : public BasicTNFilter {
public:
    PanelofNormalTNFilter(const FilterOptions&, const FilterContext&, const std::string& name)
        : BasicTNFilter(name, FirstAllele, Artifact, "Blacklisted site in panel of normals") {}
    TNFilter* clone() const override { return new PanelofNormalTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const VariantContext& vc = r.record();
        if (!vc.info.count("PON")) return {};
        return same(vc.alts.size(), true);
    }
};

class NRatioTNFilter : public BasicTNFilter {
public:
    NRatioTNFilter(const FilterOptions& o, const FilterContext& c, const std::string& name)
        : BasicTNFilter(name, FirstAllele, Artifact, "Ratio of N to alt exceeds specified ratio"),
          tumor_sample(c.tumor_sample), normal_sample(c.normal_sample),
          max_n_ratio(doubleFilterOption(o, "max_n_ratio", 2, 1)) {}
    TNFilter* clone() const override { return new NRatioTNFilter(*this); }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        if (max_n_ratio >= 1) return {};
        const std::vector<int32_t> ncount = infoInts(r, "NCount");
        if (ncount.empty() || ncount[0] == 0) return {};
        const std::vector<double> tumor = formatDoubles(r, tumor_sample, "AD");
        // Without the depths there is nothing to compare the N count with.
        if (tumor.empty()) return {};
        int64_t sum = 0;
        for (double v : tumor) sum = static_cast<int64_t>(sum + v);
        int64_t D = static_cast<int64_t>(sum - tumor[0]);
        if (!normal_sample.empty()) {
            const std::vector<double> normal = formatDoubles(r, normal_sample, "AD");
            if (normal.empty()) return {};
            D = static_cast<int64_t>(D - normal[0]);
        }
        if (D == 0) return {};
        return same(r.record().alts.size(),
                    static_cast<double>(ncount[0]) / static_cast<double>(D) >= max_n_ratio);
    }
    std::string tumor_sample, normal_sample;
    double max_n_ratio;
};

const OptionSpec kBaseQual[] = {{"min_median_base_qual", 1, 0, "Minimum median base quality (default: 20)"},
                                {}};
const OptionSpec kFragment[] = {
    {"max_mfrl_diff", 1, 0, "Maximum median fragment length difference (default: 10000)"}, {}};
const OptionSpec kMapQual[] = {
    {"min_median_map_qual", 1, 0, "Minimum median mapping quality (default: 30)"},
    {"long_indel_length", 1, 0,
     "Indels longer than this value will use reference \nmapping quality (default: 5)"},
    {}};
const OptionSpec kAlleleFrac[] = {{"min_tumor_af", 1, 0, "Minimum tumor allele fraction (default: 0)"}, {}};
const OptionSpec kPosition[] = {
    {"min_median_pos", 1, 0, "Minimum median distance to the end of the read (default: 1)"}, {}};
const OptionSpec kMultiAllelic[] = {
    {"max_alt_count", 1, 0, "Maximum number of ALT alleles at a given site (default: 1)"}, {}};
const OptionSpec kClustered[] = {
    {"max_event_count", 1, 0, "Maximum number of events in active region (default: 2)"}, {}};
const OptionSpec kDuplicate[] = {
    {"unique_alt_reads", 1, 0, "Minimum number of unique alt reads (default: 0)"}, {}};
const OptionSpec kNoOptions[] = {{}};
const OptionSpec kNRatio[] = {{"max_n_ratio", 1, 0, "Maximum ratio of N-bases to Alt (default: 1)"}, {}};

const TemplateTNFilterBuilder<BaseQualityTNFilter> baseQual("Median Base Quality Filter", kBaseQual,
                                                            kNoFileOptions);
const TemplateTNFilterBuilder<FragmentLengthTNFilter> fragment("Median Fragment Length Difference Filter",
                                                               kFragment, kNoFileOptions);
const TemplateTNFilterBuilder<MappingQualityTNFilter> mapQual("Median Mapping Quality Filter", kMapQual,
                                                              kNoFileOptions);
const TemplateTNFilterBuilder<AlleleFractionTNFilter> alleleFrac("Low Allele Fraction Filter", kAlleleFrac,
                                                                 kNoFileOptions);
const TemplateTNFilterBuilder<ReadPositionTNFilter> position("Median Read Position Filter", kPosition,
                                                             kNoFileOptions);
const TemplateTNFilterBuilder<MultiAllelicFilter> multiAllelic("Multi-Allelic Filter", kMultiAllelic,
                                                               kNoFileOptions);
const TemplateTNFilterBuilder<ClusteredEventsTNFilter> clustered("Clustered Events Filter", kClustered,
                                                                 kNoFileOptions);
const TemplateTNFilterBuilder<DuplicateReadTNFilter> duplicate("Duplicate Read Filter", kDuplicate,
                                                               kNoFileOptions);
const TemplateTNFilterBuilder<PanelofNormalTNFilter> panel("Panel of Normal Filter", kNoOptions,
                                                           kNoFileOptions);
const TemplateTNFilterBuilder<NRatioTNFilter> nRatio("N-base Ratio Filter", kNRatio, kNoFileOptions);

} // namespace

void addThresholdFilters(std::map<std::string, const TNFilterBuilder*>& r) {
    r.emplace("base_qual", &baseQual);
    r.emplace("fragment", &fragment);
    r.emplace("map_qual", &mapQual);
    r.emplace("low_allele_frac", &alleleFrac);
    r.emplace("position", &position);
    r.emplace("multiallelic", &multiAllelic);
    r.emplace("clustered_events", &clustered);
    r.emplace("duplicate", &duplicate);
    r.emplace("panel_of_normals", &panel);
    r.emplace("n_ratio", &nRatio);
}

} // namespace quiravel
