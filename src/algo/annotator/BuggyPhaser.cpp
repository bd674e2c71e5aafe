#include "algo/annotator/BuggyPhaser.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "algo/Algo.h"

namespace quiravel {

namespace {

// The REF text as the record prints it, so that a PID names the bases a
// reader of the file sees.
std::string printedRef(const Allele& ref) {
    std::string s;
    for (int32_t i = 0; i < ref.length; ++i) {
        const char c = (char)toupper((unsigned char)ref.bases[i]);
        s += (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : 'N';
    }
    return s;
}

} // namespace

BuggyPhaser::BuggyPhaser(int numHaplotypes, int refHaplotype, std::vector<VariantContext>& records, int mode)
    : numHaplotypes_(numHaplotypes < 0 ? 0 : numHaplotypes), refHaplotype_(refHaplotype), records_(records) {
    if (mode != kModeGroups) contractFailed("mode == BuggyPhaser::kModeGroups", __FILE__, __LINE__, __func__);
    anchor_ = numHaplotypes_;
    for (int h = 0; h < numHaplotypes_; ++h)
        if (h != refHaplotype_) {
            anchor_ = h;
            break;
        }
}

void BuggyPhaser::add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& carriers) {
    size_t k = 0;
    while (k < alts.size() && alts[k].length <= 0) ++k;
    // Nothing to phase, or no record to label: a record number of 0 would
    // point before the list.
    if (k == alts.size() || k + 1 >= carriers.size() || records_.empty()) return;
    std::vector<bool> carries((size_t)numHaplotypes_, false);
    for (int h : carriers[k + 1])
        if (h >= 0 && h < numHaplotypes_) carries[(size_t)h] = true;
    const bool anchorCarries = anchor_ < numHaplotypes_ && carries[(size_t)anchor_];
    std::vector<bool> pattern((size_t)numHaplotypes_, false);
    for (int h = 0; h < numHaplotypes_; ++h) pattern[(size_t)h] = carries[(size_t)h] != anchorCarries;
    if (refHaplotype_ >= 0 && refHaplotype_ < numHaplotypes_) pattern[(size_t)refHaplotype_] = false;
    patterns_.push_back(std::move(pattern));
    const int32_t id = (int32_t)records_.size();
    siteIds_.push_back(anchorCarries ? id : -id);
}

void BuggyPhaser::phase(const std::string& sample) {
    // Pattern order: bit strings from haplotype 0 upward, a clear bit first.
    std::map<std::vector<bool>, std::vector<int32_t>> groups;
    const std::vector<bool> none((size_t)numHaplotypes_, false);
    for (size_t i = 0; i < patterns_.size(); ++i) {
        // A record the caller took out of the list since can carry nothing.
        if ((size_t)std::abs(siteIds_[i]) > records_.size() || patterns_[i] == none) continue;
        groups[patterns_[i]].push_back(siteIds_[i]);
    }
    char num[16];
    for (const auto& g : groups) {
        const std::vector<int32_t>& ids = g.second;
        if (ids.size() < 2) continue;
        const VariantContext& first = records_[(size_t)std::abs(ids.front()) - 1];
        snprintf(num, sizeof num, "%u_", (unsigned)(first.pos + 1));
        std::string pid = num + printedRef(first.ref) + "_";
        if (!first.alts.empty()) pid += alleleString(first.alts.front());
        for (int32_t v : ids) {
            VariantContext& rec = records_[(size_t)std::abs(v) - 1];
            rec.addFormat(sample, "PID", "%s", pid.c_str());
            rec.addFormat(sample, "PGT", "%s", (v < 0) == (ids.front() < 0) ? "0|1" : "1|0");
            if (writePS_) rec.addFormat(sample, "PS", first.pos + 1);
        }
        phase_span += records_[(size_t)std::abs(ids.back()) - 1].pos - first.pos;
        ++phased_sets;
    }
}

} // namespace quiravel
