/*
 * Opens the area-info file and COSMIC caches for a traversal run, then passes each shard's result
 * to the frame's merge and appends its area-info rows.
 */
#include "algo/onco/NovoCaller.h"

#include "readdata/vcf/VCFCache.h"

namespace quiravel {

NovoCaller::~NovoCaller() = default;

void NovoCaller::init() {
    if (ctx->mode == RunMode::Help) return;
    if (ctx->mode == RunMode::NonTraversal) {
        VariantCallAlgo::init();
        return;
    }
    areaInfo_.open(name, area_info);
    VOradudivera2::init();
    for (const std::string& path : cosmic) cosmics.push_back(std::make_unique<VCFCache>(path.c_str()));
}

void NovoCaller::merge(const Shard& shard, Algo::Result* result) {
    std::unique_ptr<NovoResult> r(static_cast<NovoResult*>(result));
    // Copied first, since release() empties r.
    const std::string areaPath = r->areaPath;
    VOradudivera2::merge(shard, r.release());
    areaInfo_.append(areaPath);
}

} // namespace quiravel
