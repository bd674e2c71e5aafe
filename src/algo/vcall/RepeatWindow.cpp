/*
 * Collects the bases, reads and repeat sites that one interval is measured against. The known-site
 * files are opened once by open, and each Clones object then copies the opened caches for its own
 * use. widen stretches the engine's range at the start of a shard, load fills the window for an
 * interval, and release lets go of what lies behind it. The three must agree on their reach, a
 * unit plus the flank to the left and maxUnit x maxCount plus the flank to the right, or load
 * would ask for reads outside the range kept.
 */
#include "algo/vcall/RepeatWindow.h"

#include <algorithm>

#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace quiravel {

// These are defined here because destroying the unique_ptr members needs the complete VCFCache
// type, which the header only declares.
RepeatKnownSites::RepeatKnownSites() = default;
RepeatKnownSites::~RepeatKnownSites() = default;
RepeatKnownSites::Clones::~Clones() = default;

void RepeatKnownSites::open(const AlgoContext& ctx, const std::string& owner,
                            const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!checkVcfContigs(ctx.reference, path.c_str(), true))
            throw InvalidArgument(owner + ": contigs in vcf " + path +
                                  " are not compatible with the reference");
        for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(path + suffix);
        files_.emplace_back(new VCFCache(path.c_str()));
    }
}

RepeatKnownSites::Clones::Clones(const RepeatKnownSites& from) {
    for (const auto& f : from.files_) owned_.emplace_back(new VCFCache(*f));
    // list_ holds plain pointers to the caches in owned_, in the same order, and is valid only as
    // long as this object lives.
    for (const auto& c : owned_) list_.push_back(c.get());
}

void RepeatKnownSites::Clones::setContig(const char* contig) {
    for (VCFCache* c : list_) c->setContig(contig);
}

void RepeatWindow::widen(Algo::Engine& engine, const RepeatWindowSettings& s) {
    const int64_t U = s.maxUnit;
    // The sums are done in 64 bits and clamped before the cast, so a shard near 0 or near
    // kLocusMax cannot wrap.
    engine.start =
        static_cast<Locus>(std::max<int64_t>(0, static_cast<int64_t>(engine.start) - U - kRepeatFlank));
    engine.end = static_cast<Locus>(
        std::min<int64_t>(static_cast<int64_t>(engine.end) + U * s.maxCount + kRepeatFlank, kLocusMax));
}

void RepeatWindow::release(Algo::Engine& engine, Locus b, const RepeatWindowSettings& s) {
    const int64_t keep = std::max<int64_t>(0, static_cast<int64_t>(b) - s.maxUnit - kRepeatFlank);
    // The start only moves forward; near the contig's beginning keep stays at 0 and nothing is
    // released.
    if (keep > static_cast<int64_t>(engine.start)) engine.start = static_cast<Locus>(keep);
}

bool RepeatWindow::load(const AlgoContext& ctx, const std::string& owner, Locus a, Locus b,
                        const RepeatWindowSettings& s, const std::vector<VCFCache*>& known) {
    static Timer* fetchRefTimer = Timer::get("fetch_ref");
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* repeatTimer = Timer::get("repeat");
    // Cleared before the first return, so a false result does not leave the previous interval's
    // reads or sites behind.
    reads.clear();
    sites.clear();
    if (!ctx.reads || !ctx.reference) return false;
    const int64_t U = s.maxUnit;
    // The scan sees [a - U, b + U x maxC); the flanks reads are checked on
    // reach kRepeatFlank further each way.
    const int64_t scanStart = a >= U ? a - U : 0;
    const int64_t scanEnd = std::min<int64_t>(static_cast<int64_t>(b) + U * s.maxCount, kLocusMax);
    // For a 1000, b 1100, U 2 and maxCount 100 the scan covers 998 to 1300, and the window adds
    // the flank on both sides.
    refStart = std::max<int64_t>(0, scanStart - kRepeatFlank);
    {
        ScopedTimer t(fetchRefTimer);
        const int64_t to = std::min<int64_t>(scanEnd + kRepeatFlank, kLocusMax);
        ref.resize(static_cast<size_t>(to - refStart));
        const int n = ctx.reference->fetch(ctx.shard.contig, static_cast<Locus>(refStart),
                                           static_cast<Locus>(to), &ref[0]);
        // A window the reference cannot give would leave its repeats out
        // without a word.
        if (n < 0)
            throw RuntimeError(owner + ": cannot fetch the reference of " + ctx.shard.contig + ":" +
                               std::to_string(refStart) + "-" + std::to_string(to));
        if (n == 0) return false;
        // The reference may give fewer bases than asked; from here on the window's end is taken
        // from ref.size().
        ref.resize(static_cast<size_t>(n));
    }
    {
        ScopedTimer t(fetchTimer);
        const int64_t refEnd = refStart + static_cast<int64_t>(ref.size());
        ctx.reads->getReads(static_cast<Locus>(refStart), static_cast<Locus>(refEnd), s.readFlagMask, reads);
    }
    if (reads.empty()) return false;
    ScopedTimer t(repeatTimer);
    const size_t from = static_cast<size_t>(scanStart - refStart);
    // The scan is cut to the bases received, and a window that ends before scanStart gives 0
    // rather than a negative length.
    const size_t len = static_cast<size_t>(std::max<int64_t>(
        0, std::min<int64_t>(scanEnd, refStart + static_cast<int64_t>(ref.size())) - scanStart));
    // substr throws when its start lies past the end, hence the test on from.
    sites = scanRepeats(from < ref.size() ? ref.substr(from, len) : std::string(), scanStart, a, b, s.maxUnit,
                        s.minCount);
    maskKnownSites(sites, known, a, b);
    return true;
}

} // namespace quiravel
