// Palvorn::Engine: construction and the shard's life cycle of the two
// detectors side by side.
#include "algo/onco/PalvornEngine.h"

#include <algorithm>
#include <cmath>

namespace quiravel {

Palvorn::Engine::Engine(const AlgoContext& c, Palvorn& algo)
    : NovoEngine(c, algo, algo.novo, algo.cosmics, algo.area_info),
      snvIndelDisabled_(algo.snv_indel_disabled) {
    if (algo.svStage) sv_.reset(algo.svStage->createEngine(c));
}

Palvorn::Engine::~Engine() = default;

void Palvorn::Engine::init() {
    NovoEngine::init();
    // The base engine keeps its read window in start and end, which are about to widen to cover
    // both detectors, so its own values are saved here.
    snvStart_ = start;
    snvEnd_ = end;
    if (!sv_) return;
    sv_->init();
    start = std::min(start, sv_->start);
    end = std::max(end, sv_->end);
}

void Palvorn::Engine::exec(Locus a, Locus b) {
    if (snvIndelDisabled_) {
        snvStart_ = b;
    } else {
        // After the previous window these hold the union of both detectors' needs; the
        // small-variant engine must resume from its own window.
        start = snvStart_;
        end = snvEnd_;
        NovoEngine::exec(a, b);
        snvStart_ = start;
        snvEnd_ = end;
    }
    if (sv_) {
        sv_->exec(a, b);
        start = std::min(snvStart_, sv_->start);
        end = std::max(snvEnd_, sv_->end);
    }
}

Algo::Result* Palvorn::Engine::result() {
    start = snvStart_;
    end = snvEnd_;
    // Owned until release, so the result is freed if the SV side throws.
    std::unique_ptr<NovoResult> r(static_cast<NovoResult*>(NovoEngine::result()));
    if (sv_) r->svPart.reset(sv_->result());
    return r.release();
}

void selectSupportedHaplotypes(size_t R, size_t H, const std::vector<double>& L, std::vector<int>& selection,
                               int minSupport) {
    selection.assign(H, 0);
    if (H < 1) return;
    std::vector<std::vector<size_t>> hapsOf(R), readsOf(H);
    std::vector<int> support(H, 0), unique(H, 0);
    for (size_t r = 0; r < R; ++r) {
        const double* row = &L[r * H];
        // A skipped read enters neither list, so it supports no haplotype.
        if (std::isnan(row[0])) continue;
        size_t best = 0;
        for (size_t h = 1; h < H; ++h)
            if (row[h] > row[best]) best = h;
        // Needs the final best, hence a second pass: a row of -2, -2 and -5 supports the first two
        // haplotypes and is unique to neither.
        for (size_t h = 0; h < H; ++h)
            if (row[h] > row[best] - 1e-6) {
                hapsOf[r].push_back(h);
                readsOf[h].push_back(r);
                ++support[h];
            }
        if (hapsOf[r].size() == 1) ++unique[best];
    }
    std::vector<char> covered(R, 0);
    // Selecting a haplotype uses up its reads: each newly covered read stops counting for the
    // unselected haplotypes that share it.
    auto take = [&](size_t h) {
        selection[h] = 1;
        for (size_t r : readsOf[h]) {
            if (covered[r]) continue;
            covered[r] = 1;
            for (size_t h2 : hapsOf[r])
                if (!selection[h2]) --support[h2];
        }
    };
    for (size_t h = 0; h < H; ++h)
        if (unique[h] >= minSupport) take(h);
    // Ties go to the lowest index. With minSupport 2 and three reads shared equally by two
    // haplotypes, the first is taken, the second's support drops from 3 to 0, and the loop ends.
    for (;;) {
        int best = -1;
        for (size_t h = 0; h < H; ++h)
            if (!selection[h] && (best < 0 || support[h] > support[(size_t)best])) best = (int)h;
        if (best < 0 || support[(size_t)best] < minSupport) break;
        take((size_t)best);
    }
}

} // namespace quiravel
