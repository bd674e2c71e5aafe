// The orientation filter of TNfilter: applies the orientation-bias model
// that OrientationBias learned (its prior table) to each substitution, and
// writes the Phred-scaled artifact probability as INFO ROQ.
#include "algo/VariantGetter.h"
#include "algo/onco/OrientationBiasModel.h"
#include "algo/onco/RecordValues.h"
#include "algo/onco/TNFilter.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFHeader.h"

#include <memory>

namespace quiravel {

namespace {

using Probs = std::vector<double>;
using Ref = std::vector<unsigned char>;

class ReadOrientationTNFilter : public BasicTNFilter {
public:
    ReadOrientationTNFilter(const FilterOptions& o, const FilterContext& c, const std::string& name)
        : BasicTNFilter(name, FirstAllele, Artifact,
                        "Orientation bias detected by the orientation bias mixture model"),
          tumor_sample(c.tumor_sample) {
        auto it = o.find("orientation_priors");
        if (it == o.end()) return;
        RunInputs::add(it->second);
        auto m = std::make_shared<OrientationBiasModel>();
        m->readPriorTable(it->second, tumor_sample);
        m->initStates();
        model = m;
    }
    // Clones share the one read-only model.
    TNFilter* clone() const override { return new ReadOrientationTNFilter(*this); }
    bool annotates() const override { return true; }
    void addHeaderLines(VCFHeader& h) const override {
        BasicTNFilter::addHeaderLines(h);
        h.addInfo("ROQ", "1", "Float",
                  "\"Phred-scaled qualities that alt allele are not due to read orientation artifact\"");
    }
    void annotate(VariantContext& out, const Probs& p, double) const override {
        if (!model) return;
        out.addInfo("ROQ", "%d", phredQuality(p.empty() ? 0.0 : p[0]));
    }
    Probs predict(const VariantGetter& r, const Ref& ref, Locus refStart) const override {
        if (!model) return {};
        const VariantContext& vc = r.record();
        if (vc.alts.empty()) return {};
        for (const Allele& a : vc.alts)
            if (isSymbolicAllele(a.bases, a.length) || a.length != vc.ref.length) return {};
        if (vc.alts[0].length == 0) return {};
        if (vc.alts.size() == 1 &&
            std::string(vc.alts[0].bases, vc.alts[0].length) == std::string(vc.ref.bases, vc.ref.length))
            return {};
        const std::vector<double> tlod = infoDoubles(r, "TLOD");
        if (tlod.empty()) return {};
        const std::vector<int32_t> f1r2 = formatInts(r, tumor_sample, "F1R2");
        const std::vector<int32_t> f2r1 = formatInts(r, tumor_sample, "F2R1");
        if (f1r2.empty() || f2r1.empty()) return {};
        if (tlod.size() != vc.alts.size()) throwInconsistentFields(vc, "TLOD");
        if (f1r2.size() != vc.alts.size() + 1) throwInconsistentFields(vc, "F1R2");
        if (f2r1.size() != vc.alts.size() + 1) throwInconsistentFields(vc, "F2R1");
        size_t c = 0;
        for (size_t i = 1; i < tlod.size(); ++i)
            if (tlod[i] > tlod[c]) c = i;
        const Allele& A = vc.alts[c];
        const int32_t f1 = f1r2[c + 1], f2 = f2r1[c + 1];
        const int32_t alt = f1 + f2, depth = f1r2[0] + f2r1[0] + f1 + f2;
        double best = 0;
        for (int32_t i = 0; i < A.length; ++i) {
            const uint32_t p = static_cast<uint32_t>(vc.pos) + static_cast<uint32_t>(i);
            if (!(refStart < p && p < refStart + ref.size() - 1)) continue;
            const size_t at = p - refStart;
            const std::string context{static_cast<char>(ref[at - 1]), static_cast<char>(ref[at]),
                                      static_cast<char>(ref[at + 1])};
            if (context.find('N') != std::string::npos) continue;
            if (!model->log_priors.count(context)) return {};
            const char b = A.bases[i];
            const auto post = model->stateLogLikelihoods(context, b, alt, f1, depth, true);
            const int s1 = OrientationBiasModel::f1r2State(b), s2 = OrientationBiasModel::f2r1State(b);
            if (s1 == OrientationBiasModel::kNoState || s2 == OrientationBiasModel::kNoState) continue;
            const double q = std::max(post[static_cast<size_t>(s1)], post[static_cast<size_t>(s2)]);
            if (q > best) best = q;
        }
        return Probs(vc.alts.size(), best);
    }

    std::string tumor_sample;
    std::shared_ptr<const OrientationBiasModel> model;
};

const OptionSpec kOrientation[] = {
    {"orientation_priors", 1, 0, "Orientation bias prior table from OrientationBias"}, {}};
const char* const kOrientationFiles[] = {"orientation_priors", nullptr};
const TemplateTNFilterBuilder<ReadOrientationTNFilter> orientationBuilder("Orientation Bias Filter",
                                                                          kOrientation, kOrientationFiles);

} // namespace

void addOrientationFilter(std::map<std::string, const TNFilterBuilder*>& r) {
    r.emplace("orientation", &orientationBuilder);
}

} // namespace quiravel
