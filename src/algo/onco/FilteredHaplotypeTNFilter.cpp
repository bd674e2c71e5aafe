// The haplotype filter of TNfilter: a phased variant near another variant
// of the same haplotype (FORMAT PGT and PID) that the other filters judged
// an error takes the largest such probability within a distance. It learns
// the phased records' probabilities in each learning pass and predicts
// with those of the last finished pass.
#include "algo/VariantGetter.h"
#include "algo/onco/TNFilter.h"

#include <algorithm>
#include <cstdint>

namespace quiravel {

namespace {

using Probs = std::vector<double>;
using Ref = std::vector<unsigned char>;
// Haplotype key -> (position, probability), ordered by position, equal
// positions in the order added.
using PhasedProbs = std::map<std::string, std::multimap<uint32_t, double>>;

class FilteredHaplotypeTNFilter : public BasicTNFilter {
public:
    FilteredHaplotypeTNFilter(const FilterOptions& o, const FilterContext& c, const std::string& name)
        : BasicTNFilter(name, FirstAllele, Artifact, "Variant near filtered variant on same haplotype."),
          tumor_sample(c.tumor_sample),
          max_haplotype_distance(intFilterOption(o, "max_haplotype_distance", 100, 0)) {}
    TNFilter* clone() const override { return new FilteredHaplotypeTNFilter(*this); }
    bool learns() const override { return true; }
    bool merges() const override { return true; }

    std::string haplotypeKey(const VariantGetter& r) const {
        const ValueList& pgt = r.record().getFormat(tumor_sample, "PGT");
        const ValueList& pid = r.record().getFormat(tumor_sample, "PID");
        if (pgt.empty() || pid.empty()) return std::string();
        return pgt[0] + pid[0];
    }

    void learn(const VariantGetter& r, const Probs&, const std::vector<Probs>&,
               const ProbMap& probs) override {
        const std::string k = haplotypeKey(r);
        if (k.empty()) return;
        double m = 0;
        for (const auto& f : probs) {
            if (f.first->errorCategory() == WeakEvidence || f.first->name() == name_) continue;
            for (double v : f.second) m = std::max(m, v);
        }
        learning_probs[k].emplace(static_cast<uint32_t>(r.record().pos), m);
    }
    void merge(const TNFilter& copy) override {
        for (const auto& h : static_cast<const FilteredHaplotypeTNFilter&>(copy).learning_probs) {
            auto& mine = learning_probs[h.first];
            for (const auto& e : h.second) mine.emplace(e.first, e.second);
        }
    }
    void finishLearning() override {
        phased_probs.swap(learning_probs);
        learning_probs.clear();
    }
    Probs predict(const VariantGetter& r, const Ref&, Locus) const override {
        const std::string k = haplotypeKey(r);
        if (k.empty()) return {};
        auto it = phased_probs.find(k);
        if (it == phased_probs.end()) return {};
        const int64_t pos = static_cast<uint32_t>(r.record().pos);
        const int64_t lo = std::max<int64_t>(0, pos - max_haplotype_distance);
        const int64_t hi = std::min<int64_t>(UINT32_MAX, pos + max_haplotype_distance);
        double best = -1;
        const auto end = it->second.upper_bound(static_cast<uint32_t>(hi));
        for (auto e = it->second.lower_bound(static_cast<uint32_t>(lo)); e != end; ++e)
            if (e->second > best) best = e->second;
        if (!(best > 0)) return {};
        return Probs(r.record().alts.size(), best);
    }

    std::string tumor_sample;
    int32_t max_haplotype_distance;
    PhasedProbs phased_probs, learning_probs;
};

const OptionSpec kHaplotype[] = {{"max_haplotype_distance", 1, 0,
                                  "Maximum distance within a haplotype to determine \nartifact probablity "
                                  "(default: 100)"},
                                 {}};
const TemplateTNFilterBuilder<FilteredHaplotypeTNFilter> haplotypeBuilder("Haplotype Filter", kHaplotype,
                                                                          kNoFileOptions);

} // namespace

void addHaplotypeFilter(std::map<std::string, const TNFilterBuilder*>& r) {
    r.emplace("haplotype", &haplotypeBuilder);
}

} // namespace quiravel
