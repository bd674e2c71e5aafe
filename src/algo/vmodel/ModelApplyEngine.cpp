#include "algo/vmodel/ModelApplyEngine.h"

#include "base/Timer.h"

namespace quiravel {

ModelApplyEngine::ModelApplyEngine(const AlgoContext& ctx, Algo& algo, const VCFCache& input,
                                   VCFWriter& writer, const VcfPartDir& partDir,
                                   const std::string& outputPath, Locus margin)
    : Algo::Engine(ctx, algo), partDir_(partDir), outputPath_(outputPath), margin_(margin),
      cache_(std::make_unique<VCFCache>(input)), writer_(writer.clone()) {}

ModelApplyEngine::~ModelApplyEngine() {
    // The writer closes before its part file goes (part_, after this body).
    writer_.reset();
}

void ModelApplyEngine::init() {
    Algo::Engine::init();
    cache_->setContig(ctx->shard.contig);
    part_.open(*this, partDir_, outputPath_, *writer_);
}

void ModelApplyEngine::exec(Locus s, Locus e) {
    start = e; // no reads are needed
    {
        static Timer* t = Timer::get("fetch");
        ScopedTimer st(t);
        const Locus lo = s < margin_ ? 0 : s - margin_;
        cache_->advance(lo, e + margin_);
        records_.clear();
        cache_->fetch(lo, e + margin_, records_);
    }
    rewrite(s, e, records_, *writer_);
}

Algo::Result* ModelApplyEngine::result() {
    std::unique_ptr<Result> r = newResult();
    r->partPath = part_.handOver(*writer_, r.get());
    return r.release();
}

void ModelApplyEngine::append(VCFWriter& out, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    VcfPartDir::append(out, r.get(), r->partPath);
}

} // namespace quiravel
