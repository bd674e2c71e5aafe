// NovoCaller: a caller on the novo engine, on the somatic frame
// (VOradudivera2): what Palvorn and VOradudivera both keep beside the
// frame's settings (the detector's settings, the dbSNP, COSMIC and area-info
// files, the power table) and the steps they share around the run: init,
// the shard merge with its area-info rows, and the rules of the caller's own
// annotators. Each caller keeps its own options, defaults, engine and call.
//
// Threading: construction, init and finish on the main thread, merge on
// the merger thread; engines only read the caller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/onco/AreaInfoFile.h"
#include "algo/onco/NovoParam.h"
#include "algo/onco/PowerCalculator.h"
#include "algo/onco/VOradudivera2.h"

namespace quiravel {

class NovoAnnotationRules;

class NovoCaller : public VOradudivera2 {
public:
    NovoCaller(const AlgoContext& ctx, const char* name) : VOradudivera2(ctx, name) {}
    ~NovoCaller() override;

    // In help mode nothing; with --merge the base's merge of the parts;
    // else the area-info file, the frame's init and the COSMIC caches.
    void init() override;
    // A shard's result (a NovoResult) into the outputs, its area rows last.
    void merge(const Shard& shard, Algo::Result* result) override;

    // The rules of this caller's own annotators: they answer this caller
    // and no other on the engine.
    virtual const NovoAnnotationRules& annotationRules() const = 0;

    NovoParam novo;
    std::string dbsnpText, area_info;
    std::vector<std::string> cosmic;
    std::vector<std::unique_ptr<VCFCache>> cosmics;
    PowerCalculator power;

protected:
    AreaInfoFile areaInfo_;
};

} // namespace quiravel
