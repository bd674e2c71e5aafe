#include "algo/onco/SiteCounts.h"

#include <algorithm>

namespace quiravel {

namespace {

const char kBases[] = "ACGT";

struct ContextTables {
    std::vector<std::string> all, canonical, allKeys, canonicalKeys;
    std::vector<std::string> canonicalOf; // by context index
    // allAltKeys index by (context, alt base, orientation); -1 impossible.
    int keyIndex[64][4][2];

    ContextTables() {
        for (int i = 0; i < 64; ++i) {
            std::string c{kBases[i >> 4], kBases[(i >> 2) & 3], kBases[i & 3]};
            all.push_back(c);
        }
        for (const std::string& c : all) {
            const std::string rc = reverseComplementBases(c);
            canonicalOf.push_back(std::min(c, rc));
            if (c <= rc) canonical.push_back(c);
        }
        for (int i = 0; i < 64; ++i)
            for (int b = 0; b < 4; ++b) {
                keyIndex[i][b][0] = keyIndex[i][b][1] = -1;
                if (b == ((i >> 2) & 3)) continue;
                for (int o = 0; o < 2; ++o) {
                    keyIndex[i][b][o] = static_cast<int>(allKeys.size());
                    allKeys.push_back(all[i] + "_" + kBases[b] + (o == 0 ? "_F1R2" : "_F2R1"));
                }
            }
        for (const std::string& c : canonical)
            for (int b = 0; b < 4; ++b) {
                if (kBases[b] == c[1]) continue;
                canonicalKeys.push_back(c + "_" + kBases[b] + "_F1R2");
                canonicalKeys.push_back(c + "_" + kBases[b] + "_F2R1");
            }
    }
};

const ContextTables& tables() {
    static const ContextTables t;
    return t;
}

} // namespace

std::string reverseComplementBases(const std::string& s) {
    std::string r(s.rbegin(), s.rend());
    for (char& c : r) c = complementBase(c);
    return r;
}

const std::vector<std::string>& allContexts() {
    return tables().all;
}
const std::vector<std::string>& canonicalContexts() {
    return tables().canonical;
}
const std::vector<std::string>& allAltKeys() {
    return tables().allKeys;
}
const std::vector<std::string>& canonicalAltKeys() {
    return tables().canonicalKeys;
}

int contextIndex(const char* c) {
    int idx = 0;
    for (int i = 0; i < 3; ++i) {
        const int b = kAcgtCodesUpper[static_cast<uint8_t>(c[i])];
        if (b > 3) return -1;
        idx = idx * 4 + b;
    }
    return idx;
}

const std::string& canonicalContextOf(const std::string& context) {
    static const std::string none;
    const int i = contextIndex(context);
    return i < 0 ? none : tables().canonicalOf[static_cast<size_t>(i)];
}

int altKeyIndex(int contextIdx, int altBase, bool f1r2) {
    if (contextIdx < 0 || contextIdx >= 64 || altBase < 0 || altBase > 3) return -1;
    return tables().keyIndex[contextIdx][altBase][f1r2 ? 0 : 1];
}

void SiteCounts::reset() {
    context.clear();
    for (int b = 0; b < 4; ++b) base_counts[b] = f1r2_counts[b] = 0;
    ref_count = alt_count = ref_f1r2 = alt_f1r2 = depth = indel_count = median_map_qual = 0;
    map_quals.clear();
    alt_base = 'N';
}

void SiteCounts::finalize() {
    if (context.find('N') != std::string::npos) return;
    if (context.size() < 2) return;
    const int r = orientationBaseIndex(context[1]);
    if (r > 3) return;
    ref_count = base_counts[r];
    ref_f1r2 = f1r2_counts[r];
    int32_t best = 0;
    for (int b = 0; b < 4; ++b) {
        if (b == r || base_counts[b] <= best) continue;
        best = base_counts[b];
        alt_count = best;
        alt_base = kBases[b];
        alt_f1r2 = f1r2_counts[b];
    }
    depth = base_counts[0] + base_counts[1] + base_counts[2] + base_counts[3];
    if (map_quals.empty()) {
        median_map_qual = 0;
    } else {
        std::sort(map_quals.begin(), map_quals.end());
        const size_t n = map_quals.size();
        median_map_qual = n % 2 ? map_quals[n / 2] : (map_quals[n / 2 - 1] + map_quals[n / 2]) / 2;
        map_quals.clear();
    }
}

void SiteCounts::canonicalize() {
    const std::string& c = canonicalContextOf(context);
    if (c.empty() || c == context) return;
    context = c;
    alt_base = complementBase(alt_base);
    alt_f1r2 = alt_count - alt_f1r2;
    ref_f1r2 = ref_count - ref_f1r2;
}

bool SiteCounts::isUsable(int32_t minMedianMapQual, float maxIndelRatio) const {
    return depth >= 1 && static_cast<float>(depth) * maxIndelRatio >= static_cast<float>(indel_count) &&
           median_map_qual >= minMedianMapQual;
}

} // namespace quiravel
