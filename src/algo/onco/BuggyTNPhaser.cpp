#include "algo/onco/BuggyTNPhaser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

namespace quiravel {

TNPhaser::~TNPhaser() = default;

BuggyTNPhaser::BuggyTNPhaser(int numHaplotypes, std::vector<VariantContext>& records,
                             const std::vector<int>& support)
    : n_(std::max(0, numHaplotypes)), records_(records), support_(support) {}

void BuggyTNPhaser::add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& carriers,
                        bool germlineRisk, size_t record) {
    const size_t called =
        (size_t)std::count_if(alts.begin(), alts.end(), [](const Allele& a) { return a.length > 0; });
    if (germlineRisk && called != 1) return;
    auto supported = [&](int h) { return (size_t)h < support_.size() && support_[(size_t)h] != 0; };
    int anchor = n_;
    for (int j = 0; j < n_; ++j)
        if (j != excluded_haplotype && supported(j)) {
            anchor = j;
            break;
        }
    size_t k = 0;
    while (k < alts.size() && alts[k].length <= 0) ++k;
    if (k == alts.size() || k + 1 >= carriers.size() || record >= records_.size()) return;
    std::vector<bool> carries((size_t)n_, false);
    for (int h : carriers[k + 1])
        if (h >= 0 && h < n_) carries[(size_t)h] = true;
    const bool anchorCarries = anchor < n_ && carries[(size_t)anchor];
    std::vector<bool> pattern((size_t)n_, false);
    for (int h = 0; h < n_; ++h) pattern[(size_t)h] = supported(h) && carries[(size_t)h] != anchorCarries;
    patterns_.push_back(std::move(pattern));
    const int32_t id = (int32_t)record + 1;
    siteIds_.push_back(anchorCarries ? id : -id);
    germline_.push_back(germlineRisk);
}

void BuggyTNPhaser::phase(const std::string& sample) {
    using Pattern = std::vector<bool>;
    const Pattern none((size_t)n_, false);
    std::map<Pattern, std::vector<int32_t>> germline, somatic;
    for (size_t i = 0; i < patterns_.size(); ++i)
        if (patterns_[i] != none) (germline_[i] ? germline : somatic)[patterns_[i]].push_back(siteIds_[i]);
    std::map<Pattern, std::vector<int32_t>> result = germline;
    auto within = [](const Pattern& a, const Pattern& b) {
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] && !b[i]) return false;
        return true;
    };
    std::vector<std::tuple<size_t, const Pattern*, const Pattern*>> pairs; // distance, G, S
    for (const auto& s : somatic)
        for (const auto& g : germline)
            if (within(g.first, s.first) || within(s.first, g.first)) {
                size_t d = 0;
                for (size_t i = 0; i < g.first.size(); ++i) d += g.first[i] != s.first[i];
                pairs.emplace_back(d, &g.first, &s.first);
            }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    std::map<const Pattern*, bool> used;
    for (const auto& p : pairs) {
        const Pattern *g = std::get<1>(p), *s = std::get<2>(p);
        if (used[g] || used[s]) continue;
        std::vector<int32_t>& ids = result[*g];
        ids.insert(ids.end(), somatic[*s].begin(), somatic[*s].end());
        used[g] = used[s] = true;
    }
    for (const auto& s : somatic)
        if (!used[&s.first] && !result.count(s.first)) result[s.first] = s.second;
    char num[16];
    for (const auto& g : result) {
        const std::vector<int32_t>& ids = g.second;
        if (ids.size() < 2) continue;
        const VariantContext& first = records_[(size_t)std::abs(ids.front()) - 1];
        snprintf(num, sizeof num, "%u_", (unsigned)(first.pos + 1));
        std::string pid = num + std::string(first.ref.bases, (size_t)std::max(0, first.ref.length)) + "_";
        if (!first.alts.empty()) pid += alleleString(first.alts.front());
        for (int32_t v : ids) {
            VariantContext& rec = records_[(size_t)std::abs(v) - 1];
            rec.addFormat(sample, "PID", "%s", pid.c_str());
            rec.addFormat(sample, "PGT", "%s", (v < 0) == (ids.front() < 0) ? "0|1" : "1|0");
        }
        phase_span += records_[(size_t)std::abs(ids.back()) - 1].pos - first.pos;
    }
}

} // namespace quiravel
