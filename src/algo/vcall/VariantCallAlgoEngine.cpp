// VariantCallAlgo::Engine: a called site made into one annotated record of
// the shard's temporary VCF, and the gVCF reference blocks of the shard.
#include "algo/vcall/VariantCallAlgo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/vcall/MultiAllelicACModel.h"
#include "algo/vcall/MultinomialACModel.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "base/thread_coop.h"

namespace quiravel {

namespace {

// A QUAL beyond this prints as a number VCF readers accept.
constexpr double kMaxQual = 1e6;

int suffixLength(const std::string& path) {
    return endsWith(path, ".vcf.gz") ? 7 : endsWith(path, ".gz") ? 3 : endsWith(path, ".vcf") ? 4 : 0;
}

} // namespace

VariantCallAlgo::Engine::Engine(const AlgoContext& ctx, VariantCallAlgo& algo)
    : Algo::Engine(ctx, algo), vca(algo) {
    std::lock_guard<std::mutex> lock(algo.cloneMutex_);
    if (algo.writer) writer_ = algo.writer->clone();
    if (algo.dbsnp) dbsnp = std::make_unique<VCFCache>(*algo.dbsnp);
    if (algo.given) given = std::make_unique<VCFCache>(*algo.given);
    annotators = algo.createAnnotators();
}

VariantCallAlgo::Engine::~Engine() = default;

void VariantCallAlgo::Engine::init() {
    Algo::Engine::init();
    const Shard& s = ctx->shard;
    result_ = std::make_unique<Result>();
    result_->first.clearAt(s.start);
    result_->last.clearAt(s.end);
    if (writer_) {
        result_->path = tempfileIn(vca.partDir_, vca.partBase_, suffixLength(vca.partBase_));
        writer_->open(result_->path.c_str());
        if (ctx->coop && ctx->coop->numThreads() >= 2) writer_->setCoop(ctx->coop);
        writer_->beginContig(s.contig);
    }
    if (dbsnp) dbsnp->setContig(s.contig);
    if (given) given->setContig(s.contig);
    pending_.clearAt(s.start);
    wroteAny_ = haveFirst_ = false;
    lastWrittenStart = lastWrittenEnd = (int32_t)s.start;
    firstWrittenPos = firstWrittenPosCopy = -1;
    refAtLastEnd[0] = '.';
    vc.clear();
}

void VariantCallAlgo::Engine::flushBlock() {
    const uint32_t at = pending_.end;
    finishBlock(pending_);
    pending_.clearAt(at);
}

void VariantCallAlgo::Engine::finishBlock(GQBlock& blk) {
    if (blk.empty()) return;
    if (!wroteAny_ && !haveFirst_ && result_) {
        // The shard's head block may continue the previous shard's last
        // one: the merger joins them.
        std::swap(result_->first, blk);
        haveFirst_ = true;
        blk.clearAt(result_->first.end);
        return;
    }
    blk.refBases.push_back('\0'); // the record's REF reads one base
    const std::string contig = ctx->shard.contig ? ctx->shard.contig : "";
    if (writesBlocksDirectly()) {
        if (writer_ && writer_->output()) {
            IOHandle* h = writer_->output();
            VariantContext::writeGQBlock(h, blk, contig, vca.sampleNames.at(0), vca.header.samples);
            noteWritten(h, (int32_t)blk.start, blk.end);
        }
    } else {
        blockRecord_.setGQBlock(blk, contig, vca.sampleNames.at(0));
        writeVariant(blockRecord_);
    }
    wroteAny_ = true;
    blk.refBases.pop_back();
}

void VariantCallAlgo::Engine::addRefBlock(Locus start, Locus end, const char* bases, const int* depth,
                                          const double* likelihoods, int ploidy) {
    const size_t n = (size_t)ploidy + 1;
    for (Locus p = start; p < end; ++p) {
        const double* l = likelihoods + (size_t)(p - start) * n;
        const double best = *std::max_element(l, l + n);
        blockPL_.assign(n, 0);
        if (std::isfinite(best))
            for (size_t j = 0; j < n; ++j) {
                const double v = std::round(-10.0 * (l[j] - best));
                blockPL_[j] = v > (double)INT_MAX ? INT_MAX : (int)v;
            }
        int gq = 0;
        if (blockPL_[0] == 0 && n > 1)
            gq = std::min(99, *std::min_element(blockPL_.begin() + 1, blockPL_.end()));
        int lo = 0, hi = 100;
        for (int b : vca.gq_bands) {
            if (b <= gq) {
                lo = b;
            } else {
                hi = b;
                break;
            }
        }
        if (pending_.empty() || pending_.lowGQ != lo || pending_.end != p || pending_.minPL.size() != n) {
            finishBlock(pending_);
            pending_.clearAt(p);
            pending_.lowGQ = lo;
            pending_.highGQ = hi;
            pending_.minPL = blockPL_;
        }
        pending_.end = p + 1;
        pending_.GQs.push_back(gq);
        pending_.DPs.push_back(depth[p - start]);
        pending_.refBases.push_back(bases[p - start]);
        for (size_t j = 0; j < n; ++j) pending_.minPL[j] = std::min(pending_.minPL[j], blockPL_[j]);
    }
}

void VariantCallAlgo::Engine::fetchDbsnp(Locus a, Locus b) {
    dbsnpEvents.clear();
    if (!dbsnp) return;
    dbsnp->advance(a, b);
    dbsnp->fetch(a, b, dbsnpEvents);
}

// `why` is the handle's own text: a compressed handle's error() holds its
// error bits, not an errno, so it never goes through strerror.
void VariantCallAlgo::Engine::failWrite(const std::string& why) {
    fprintf(stderr, "%s: %s\n", result_ ? result_->path.c_str() : "", why.c_str());
    throw RuntimeError(err_msg("%s: failed to write to temp file", vca.name.c_str()));
}

void VariantCallAlgo::Engine::writeVariant(VariantContext& rec) {
    if (!writer_ || !writer_->output()) return;
    IOHandle* h = writer_->output();
    rec.write(h, vca.header.samples);
    noteWritten(h, rec.pos, rec.end);
}

void VariantCallAlgo::Engine::noteWritten(IOHandle* h, int32_t pos, uint32_t end) {
    if (h->error()) failWrite(h->strerror());
    writer_->cache.add((uint32_t)pos, end);
    if (firstWrittenPos < 0) firstWrittenPos = firstWrittenPosCopy = pos;
    lastWrittenStart = pos;
    lastWrittenEnd = (int32_t)end;
    const Locus e = (Locus)lastWrittenEnd;
    refAtLastEnd[0] =
        (e >= refStart && e < refEnd && e - refStart < refBases.size()) ? refBases[e - refStart] : '.';
}

Algo::Result* VariantCallAlgo::Engine::result() {
    std::unique_ptr<Result> r = std::move(result_);
    if (!r) r = std::make_unique<Result>();
    // The block still open may go on in the next shard: the merger decides.
    if (pending_.empty()) pending_.clearAt(ctx->shard.end);
    std::swap(r->last, pending_);
    pending_.clearAt(ctx->shard.end);
    if (writer_ && writer_->output()) {
        IOHandle* h = writer_->output();
        // A compressed shard file takes most of its writes only when its
        // blocks are flushed and closed; their failures are write failures
        // of the temporary file too.
        std::string why;
        if (h->flush() < 0 || h->error()) why = h->error() ? h->strerror() : ::strerror(EIO);
        if (why.empty()) {
            try {
                writer_->finishContig(r.get());
                writer_->close();
            } catch (const Exception&) {
                why = ::strerror(errno ? errno : EIO);
            }
        }
        if (!why.empty()) {
            result_ = std::move(r);
            failWrite(why);
        }
    }
    return r.release();
}

int VariantCallAlgo::Engine::calcAlleleCounts(const Allele&, std::vector<Allele>& alts,
                                              const std::vector<GenotypeLikelihoods>& gls, double& qual,
                                              int emitMode, double callConf, double emitConf,
                                              int genotypeModel, bool snpPrior) {
    int numChr = 0;
    bool allDiploid = true, any = false;
    for (const GenotypeLikelihoods& g : gls) {
        if (g.log10Likelihoods.empty()) continue;
        any = true;
        numChr += g.ploidy;
        allDiploid = allDiploid && g.ploidy == 2;
    }
    if (!any || alts.empty()) return 0;
    const std::vector<double>* priors = snpPrior ? &vca.snpPriors : &vca.indelPriors;
    if ((int)priors->size() < numChr + 1) {
        // A site with more chromosomes than the shared priors cover (the
        // heterozygosity passed its check when init built those). The
        // shared log10 tables are not grown here, on a worker thread: past
        // their end they compute.
        VariantCallAlgo::coalescentPriors(snpPrior ? vca.snp_heterozygosity : vca.indel_heterozygosity,
                                          numChr, priors_);
        priors = &priors_;
    }
    const int n = (int)alts.size();
    if (genotypeModel == 1) {
        // Pseudo-counts: one for REF, the selected heterozygosity for each ALT.
        weights_.assign((size_t)n + 1, snpPrior ? vca.snp_heterozygosity : vca.indel_heterozygosity);
        weights_[0] = 1.0;
        MultinomialACModel::compute(n, gls, weights_, alleleCounts);
    } else if (allDiploid)
        MultiAllelicDiploidACModel::compute(n, gls, *priors, alleleCounts);
    else
        MultiAllelicACModel::compute(n, gls, *priors, alleleCounts);
    qual = -10.0 * alleleCounts.log10PosteriorOfZero;
    if (qual == 0) qual = 0.0; // no negative zero
    int passing = 0;
    const bool keepAll = emitMode == kEmitGVCF || given != nullptr;
    for (size_t a = 0; a < alts.size() && a < alleleCounts.log10PosteriorOfAlleleZero.size(); ++a) {
        // Decided from the scores only: an ALT passed in again with length 0
        // by an earlier call is judged the same way.
        const bool pass = -10.0 * alleleCounts.log10PosteriorOfAlleleZero[a] > emitConf;
        if (pass)
            ++passing;
        else if (!keepAll)
            alts[a].length = 0;
    }
    if (qual < callConf && qual < emitConf && emitMode != kEmitAll) return 0;
    if (passing > 0) return passing;
    return emitMode == kEmitConfident || emitMode == kEmitAll ? -1 : 0;
}

void VariantCallAlgo::Engine::emitVariant(int32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                                          const std::vector<GenotypeLikelihoods>& gls,
                                          const std::vector<Read*>* reads, double qual,
                                          const std::vector<ReadClip>* clips,
                                          const std::vector<std::vector<double>>* readAllele) {
    AnnotationContext& a = actx_;
    a.contig = ctx->shard.contig;
    a.pos = pos;
    a.ref = ref;
    a.alts = alts;
    a.qual = qual;
    a.varType = getVariantType(ref, alts);
    a.likelihoods = gls;
    a.alleleCounts = &alleleCounts;
    a.reads = reads;
    a.clips = clips;
    a.readAllele = readAllele;
    a.refStart = refStart;
    a.refEnd = refEnd;
    a.refBases = refBases.empty() ? nullptr : refBases.data();
    a.sampleNames = &vca.sampleNames;
    a.outputToSample = &vca.outputToSample;
    a.sampleToOutput = &vca.sampleToOutput;
    a.dbsnp = &dbsnpEvents;
    outputVariant(a);
}

namespace {

// The shortest form of a REF/ALT pair: the common suffix, then the common
// prefix, cut while both keep one base; the start moves with the prefix.
struct Trimmed {
    int32_t pos;
    std::string ref, alt;
};

Trimmed trimPair(int32_t pos, std::string ref, std::string alt) {
    while (ref.size() > 1 && alt.size() > 1 && ref.back() == alt.back()) {
        ref.pop_back();
        alt.pop_back();
    }
    size_t k = 0;
    while (ref.size() - k > 1 && alt.size() - k > 1 && ref[k] == alt[k]) ++k;
    return Trimmed{pos + (int32_t)k, ref.substr(k), alt.substr(k)};
}

} // namespace

void VariantCallAlgo::Engine::addDbsnpId(const AnnotationContext& actx) {
    using C = VCFCache::Event::Column;
    const std::string ref(actx.ref.bases, (size_t)std::max(0, actx.ref.length));
    std::string ids;
    for (const VCFCache::Event* e : *actx.dbsnp) {
        if (e->pos != actx.pos) continue;
        const char* id = e->column(C::ID);
        if (!*id || strcmp(id, ".") == 0) continue;
        const std::string eref = e->column(C::REF);
        bool match = false;
        for (const char* p = e->column(C::ALT); *p && !match;) {
            const char* comma = strchr(p, ',');
            const std::string ealt = comma ? std::string(p, comma) : std::string(p);
            p = comma ? comma + 1 : p + strlen(p);
            const Trimmed t = trimPair(e->pos, eref, ealt);
            for (const Allele& a : actx.alts) {
                if (a.length <= 0) continue;
                const Trimmed u = trimPair(actx.pos, ref, std::string(a.bases, (size_t)a.length));
                if (u.pos == t.pos && u.ref == t.ref && u.alt == t.alt) {
                    match = true;
                    break;
                }
            }
        }
        if (!match) continue;
        if (!ids.empty()) ids += ';';
        ids += id;
    }
    if (ids.empty()) return;
    if (vc.id.empty()) vc.id = ids;
    vc.setInfoFlag("DB", true);
}

void VariantCallAlgo::Engine::outputVariant(AnnotationContext& actx) {
    if (!pending_.empty() && pending_.start < (uint32_t)actx.pos) flushBlock();
    actx.fillVariantContext(vc);
    if (std::isinf(vc.qual)) vc.qual = vc.qual > 0 ? kMaxQual : 0.0;
    written_.assign(1, 0);
    for (size_t k = 0; k < actx.alts.size(); ++k)
        if (actx.alts[k].length > 0) written_.push_back((int)k + 1);
    // In gVCF mode no genotype names <NON_REF>.
    int nonRef = -1;
    if (vca.emit_mode == kEmitGVCF)
        for (size_t k = 1; k < written_.size(); ++k) {
            const Allele& a = actx.alts[(size_t)written_[k] - 1];
            if (a.length == 1 && a.bases[0] == kSymbolicNonRef) nonRef = (int)k;
        }
    const std::vector<std::string>& names = vca.sampleNames;
    actx.genotypes.assign(names.size(), std::vector<int>());
    // Values the caller added before stay.
    auto has = [&](const std::string& sample, const char* key) {
        auto s = vc.format.find(sample);
        return s != vc.format.end() && s->second.count(key) != 0;
    };
    for (size_t s = 0; s < names.size(); ++s) {
        const std::string& sn = names[s];
        int gq = 0;
        const bool called =
            s < actx.likelihoods.size() &&
            VariantCallAlgo::genotypeFields(actx.likelihoods[s], written_, pl_, gt_, gq, nonRef);
        if (called) {
            std::vector<int>& counts = actx.genotypes[s];
            counts.assign(actx.alts.size() + 1, 0);
            std::string text;
            for (size_t i = 0; i < gt_.size(); ++i) {
                if (i) text += '/';
                text += std::to_string(gt_[i]);
                ++counts[(size_t)written_[(size_t)gt_[i]]];
            }
            if (!has(sn, "GT")) vc.addFormat(sn, "GT", "%s", text.c_str());
            if (!has(sn, "GQ")) vc.addFormat(sn, "GQ", gq);
            if (!has(sn, "PL"))
                for (int v : pl_) vc.addFormat(sn, "PL", v);
        } else if (!has(sn, "GT")) {
            const int ploidy = s < actx.likelihoods.size() && actx.likelihoods[s].ploidy > 0
                                   ? actx.likelihoods[s].ploidy
                                   : 2;
            std::string text;
            for (int i = 0; i < ploidy; ++i) text += i ? "/." : ".";
            vc.addFormat(sn, "GT", "%s", text.c_str());
        }
    }
    if (actx.alleleDepths(ad_)) {
        for (size_t s = 0; s < names.size() && s < ad_.size(); ++s) {
            const std::string& sn = names[s];
            if (!has(sn, "AD"))
                for (int v : ad_[s]) vc.addFormat(sn, "AD", v);
            if (!has(sn, "DP")) {
                int dp = 0;
                for (int v : ad_[s]) dp += v;
                vc.addFormat(sn, "DP", dp);
            }
        }
    }
    if (vca.dbsnp && actx.dbsnp) addDbsnpId(actx);
    for (const auto& a : vca.extraAnnotators) a->annotate(vc, actx);
    {
        static Timer* timer = Timer::get("annotate");
        ScopedTimer t(timer);
        for (const auto& a : annotators) a->annotate(vc, actx);
    }
    if (!std::isnan(vc.qual) && vc.qual < vca.call_conf) vc.filters.insert("LowQual");
    writeVariant(vc);
    wroteAny_ = true;
    vc.clear();
}

} // namespace quiravel
