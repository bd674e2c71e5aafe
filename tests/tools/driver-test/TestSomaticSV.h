// TestSomaticSV: a test aid, built only into the test build of the driver
// (driver-test) and hidden from its "Available algos" list. It does what the
// tumor/normal caller will do for structural variants: it builds VUdi from a
// parameter block, runs VUdi's engines as its own, and at the end calls
// DetectSomaticSV on the two evidence files.
//
//   driver-test -r ref.fa -i tn.bam --algo TestSomaticSV --tumor_sample T
//       [--normal_sample N] [--sv_type DEL,DUP] [--syn_mode] [--pairend_mode 0|1]
//       [--sv_map_cmd CMD] [--sv_pileup NORMAL_PREFIX,TUMOR_PREFIX] [--sv_debug] out.vcf.gz
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/VUdi/VUdi.h"

namespace quiravel {

class TestSomaticSV : public Algo {
public:
    class Engine;

    TestSomaticSV(const AlgoContext& ctx, int argc, char** argv);
    ~TestSomaticSV() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::unique_ptr<VUdi> evidence;
    VUdi::Param param;
    std::string tumor_sample, normal_sample, output, sv_map_cmd;
    std::vector<std::string> sv_pileup;
    bool sv_debug = false;
};

} // namespace quiravel
