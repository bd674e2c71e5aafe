#include "algo/phaser/PhaseBlockMerge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/LogMath.h"

namespace quiravel {

namespace {

std::vector<std::string> sortedNames(const PhaseBlock& pb) {
    std::vector<std::string> names;
    names.reserve(pb.reads.size());
    for (const auto& r : pb.reads) names.push_back(r.first);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void fixPhaseBlockExt(PhaseBlock& pb0, PhaseBlock& pb1) {
    if (strcmp(pb0.chr, pb1.chr) != 0) return;
    QV_CHECK(pb0.e <= pb1.s);
    QV_CHECK(!pb0.variants.empty() && !pb1.variants.empty());
    pb0.ext_e = std::min(pb0.ext_e, pb1.s);
    pb1.ext_s = std::max(pb1.ext_s, pb0.ext_e);
    pb0.trimToExt();
    pb1.trimToExt();
    QV_CHECK(pb0.variants.back().pos < pb1.variants.front().pos);
}

void phaseLinkSupport(const PhaseBlock& pb0, const PhaseBlock& pb1, double& same, double& flip) {
    same = flip = 0;
    for (const std::string& name : sortedNames(pb0)) {
        const auto other = pb1.reads.find(name);
        if (other == pb1.reads.end()) continue;
        const std::vector<double>& u = pb0.reads.at(name).weights;
        const std::vector<double>& v = other->second.weights;
        same += log10Add(u[0] + v[0], u[1] + v[1]);
        flip += log10Add(u[0] + v[1], u[1] + v[0]);
    }
}

bool mergePhaseBlocks(PhaseBlock& pb0, PhaseBlock& pb1, double callConf, int debugLevel) {
    if (debugLevel > 1) {
        fprintf(stderr, "pb0 : ");
        debugoutPhaseBlock(pb0, debugLevel);
        fprintf(stderr, "pb1 : ");
        debugoutPhaseBlock(pb1, debugLevel);
    }
    if (strcmp(pb0.chr, pb1.chr) != 0) return false;
    fixPhaseBlockExt(pb0, pb1);
    if (pb1.s >= pb0.re) return false;

    QV_CHECK((pb0.haps.size() == 2) && (pb1.haps.size() == 2));
    double same = 0, flip = 0;
    phaseLinkSupport(pb0, pb1, same, flip);
    if (debugLevel > 1) fprintf(stderr, "conf : %f %f\n", same, flip);
    if (callConf > 10 * std::fabs(same - flip)) return false;
    const bool crossed = flip > same;

    PhaseBlock combinedPhaseBlock;
    PhaseBlock& j = combinedPhaseBlock;
    j.chr = pb0.chr;
    j.s = pb0.s;
    j.rs = pb0.rs;
    j.ext_s = pb0.ext_s;
    j.e = pb1.e;
    j.re = pb1.re;
    j.ext_e = pb1.ext_e;
    j.variants = pb0.variants;
    j.variants.insert(j.variants.end(), pb1.variants.begin(), pb1.variants.end());
    j.variant_tags = pb0.variant_tags;
    j.variant_tags.insert(j.variant_tags.end(), pb1.variant_tags.begin(), pb1.variant_tags.end());
    j.haps = pb0.haps;
    const std::vector<int>& next0 = pb1.haps[crossed ? 1 : 0];
    const std::vector<int>& next1 = pb1.haps[crossed ? 0 : 1];
    j.haps[0].insert(j.haps[0].end(), next0.begin(), next0.end());
    j.haps[1].insert(j.haps[1].end(), next1.begin(), next1.end());
    QV_CHECK(combinedPhaseBlock.variants.size() == combinedPhaseBlock.haps[0].size());
    QV_CHECK(combinedPhaseBlock.variants.size() == combinedPhaseBlock.haps[1].size());

    auto enter = [&](const std::string& name) {
        const auto a = pb0.reads.find(name);
        const auto b = pb1.reads.find(name);
        PhaseReadInfo info;
        const PhaseReadInfo& span = b != pb1.reads.end() ? b->second : a->second;
        info.start = span.start;
        info.end = span.end;
        info.weights.assign(2, 0.0);
        if (a != pb0.reads.end()) {
            info.weights[0] += a->second.weights[0];
            info.weights[1] += a->second.weights[1];
        }
        if (b != pb1.reads.end()) {
            info.weights[0] += b->second.weights[crossed ? 1 : 0];
            info.weights[1] += b->second.weights[crossed ? 0 : 1];
        }
        // Only reads that may still link the block to a later one.
        if (info.end > j.e) j.reads[name] = info;
    };
    for (const auto& r : pb0.reads) enter(r.first);
    for (const auto& r : pb1.reads)
        if (!pb0.reads.count(r.first)) enter(r.first);
    if (debugLevel > 1) {
        fprintf(stderr, "CombinedPb : ");
        debugoutPhaseBlock(j, debugLevel);
    }
    pb0 = std::move(combinedPhaseBlock);
    return true;
}

void debugoutPhaseBlock(const PhaseBlock& pb, int level) {
    for (size_t i = 0; i + 1 < pb.variants.size(); ++i) QV_CHECK(pb.variants[i].pos < pb.variants[i + 1].pos);
    QV_CHECK(pb.variant_tags.size() == pb.variants.size());
    fprintf(stderr, "PhaseBlock %s:%d-%d(%d) ext(%d-%d), V%d H%d R%d\n", pb.chr, static_cast<int>(pb.s),
            static_cast<int>(pb.e), static_cast<int>(pb.re), static_cast<int>(pb.ext_s),
            static_cast<int>(pb.ext_e), static_cast<int>(pb.variants.size()),
            static_cast<int>(pb.haps.size()), static_cast<int>(pb.reads.size()));
    if (level < 2) return;
    for (size_t i = 0; i < pb.variants.size(); ++i) {
        fprintf(stderr, "%d%s%s", static_cast<int>(pb.variants[i].pos),
                (pb.variant_tags[i] & 0x08) ? "P" : "", (pb.variant_tags[i] & 0x10) ? "B" : "");
        for (const std::vector<int>& h : pb.haps) fprintf(stderr, "/%d", h[i]);
        fprintf(stderr, "\t");
    }
    fprintf(stderr, "\n");
    if (level == 2) return;
    for (const std::string& name : sortedNames(pb)) {
        const PhaseReadInfo& r = pb.reads.at(name);
        fprintf(stderr, "%s\t%d-%d\t", name.c_str(), static_cast<int>(r.start), static_cast<int>(r.end));
        for (double w : r.weights) fprintf(stderr, "%f ", w);
        fprintf(stderr, "\n");
    }
}

} // namespace quiravel
