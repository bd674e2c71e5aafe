// ModelApplyEngine: the one way a VCF is rewritten with model scores shard
// by shard, shared by the algorithms that rescore a VCF (TNModelApply,
// DNAModelApply). Each engine reads its shard's records from its own clone
// of the indexed input, hands them to the algorithm's rewrite(), which
// writes the records that start in the shard to a part file, and hands the
// part over; the algorithm appends the parts in shard order (append()).
//
// The algorithms differ only in what rewrite() does with a window and in
// how far the window reads past the shard on each side (`margin`): the
// genotype model's features look at neighbouring records, the somatic model
// scores every record alone.
//
// Threading: one engine per worker; the input cache and the writer it is
// built from are cloned and not used afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/VcfPartFiles.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

class ModelApplyEngine : public Algo::Engine {
public:
    // A shard's part file; an algorithm that reports more derives from it.
    class Result : public Algo::Result, public VCFWriter::Result {
    public:
        std::string partPath;
    };

    ModelApplyEngine(const AlgoContext& ctx, Algo& algo, const VCFCache& input, VCFWriter& writer,
                     const VcfPartDir& partDir, const std::string& outputPath, Locus margin);
    // A part file not handed over goes with its writer.
    ~ModelApplyEngine() override;

    void init() override;
    void exec(Locus s, Locus e) override;
    Algo::Result* result() override;

    // Appends a shard's part to `out`, removes the part file and takes the
    // result.
    static void append(VCFWriter& out, Algo::Result* result);

protected:
    // Writes to `out` the rewritten records of the shard's window [s, e);
    // `records` holds the input's records from margin bases before s to
    // margin bases past e, in input order.
    virtual void rewrite(Locus s, Locus e, const std::vector<const VCFCache::Event*>& records,
                         VCFWriter& out) = 0;
    // A new, empty result of the algorithm's kind; result() adds the part.
    virtual std::unique_ptr<Result> newResult() { return std::make_unique<Result>(); }

private:
    const VcfPartDir& partDir_;
    const std::string& outputPath_;
    const Locus margin_;
    std::unique_ptr<VCFCache> cache_;
    std::unique_ptr<VCFWriter> writer_;
    VcfPartFile part_;
    std::vector<const VCFCache::Event*> records_;
};

} // namespace quiravel
