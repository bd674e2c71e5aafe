/*
 * Rewrites clipped read records in parallel shards and writes them in sorted order. The algorithm
 * object checks the options and inputs once, then makes engines that process a shard in intervals.
 * For an interval, the engine fetches reads from a range wider than the one it writes, loads the
 * reference under the clipped ones, polishes pooled record copies, sorts them and writes those
 * whose new start belongs to the interval. The reference window and the count of unpolished
 * records live in the engine between intervals, and init() must reset them before a new shard. The
 * counts travel through result() and merge() to the total that finish() reports.
 */
#include "algo/readrewrite/PolishSoftClipAlgo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/umi/SoftClipPolish.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/bam/BamRecordText.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/AlignmentTags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<PolishSoftClipAlgo> polishBuilder(kPolishSoftClipName, kHiddenAlgoLabel);

const NumberRule kPolishNumbers(optionValueMessages("PolishSoftClipAlgo: unknown option", IntSyntax::Strict));

// Looks up a row of the base writer's option table, so that this algorithm shares the writer's own
// definition of the option. A name the table lacks is a programming error, not a user error, hence
// logic_error.
const AlgoOptionRow& writerRow(const char* name) {
    const AlgoOptionRow* row = ReadWriterAlgo::writerOptionTable().find(name);
    if (!row) throw std::logic_error(std::string("no writer option ") + name);
    return *row;
}

const AlgoOptionTable& polishTable() {
    static const AlgoOptionTable table(
        {
            {{"padding", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&PolishSoftClipAlgo::padding>},
            {{"min_sc_len", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&PolishSoftClipAlgo::minSoftClip>},
            {{"check_only", 0, 0, "Check S-M boundary only"},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { static_cast<PolishSoftClipAlgo&>(a).checkOnly = 1; }},
            writerRow("bam_compression"),
            writerRow("output_format"),
            writerRow("cram_write_options"),
        },
        kPolishNumbers);
    return table;
}

// How far a reference fetch reaches at least.
constexpr int64_t kRefAhead = 1 << 16;

int64_t clampLow(int64_t x) {
    return x < 0 ? 0 : x;
}
// Clamps a 64-bit coordinate into the Locus range. Callers subtract or add margins in int64_t
// first, so a shard starting at 100 with a span of 600 gives -500 and then 0 instead of wrapping.
Locus asLocus(int64_t x) {
    return x < 0 ? 0 : x > static_cast<int64_t>(kLocusMax) ? kLocusMax : static_cast<Locus>(x);
}

// Exclusive reference end, taken from the record's stored end when that is set and from the CIGAR
// otherwise. The result is at least pos + 1, so a record covering no reference base still counts
// as overlapping its own position in the write test.
int32_t recordEnd(const bam1_t* b) {
    const int32_t e = b->end > 0 ? b->end : bam_ref_end(&b->core, bam_rec_cigar(b));
    return std::max(e, b->core.pos + 1);
}

} // namespace

// ---------------------------------------------------------------------------

PolishSoftClipAlgo::PolishSoftClipAlgo(const AlgoContext& ctx, int argc, char** argv)
    : ReadWriterAlgo(ctx, argc > 0 ? argv[0] : kPolishSoftClipName) {
    setCommandLine(argc, argv);
    // When read() returns false, construction stops here with no output name, input checks or run
    // mode set.
    if (!polishTable().read(*this, argc, argv, kReadWriterUsage)) return;
    // This algorithm's texts name it PolishSoftClipAlgo, whatever name it runs under.
    output = requireOutput(*this, argc, argv, "PolishSoftClipAlgo: missing output file");
    if (!ctx.reference) {
        if (ctx.reads) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
    }
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    // Check-only runs move nothing and so may keep a padding of zero; polishing needs a positive
    // one, because it is both the largest move accepted and the margin of the windows.
    if (!checkOnly && padding <= 0) padding = 300;
    span = 2 * padding;
    checkReadOutputName(name, output);
    checkOutputDirectory();
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

void PolishSoftClipAlgo::merge(const Shard& shard, Algo::Result* result) {
    // The cast gives null for a result of another type, which then adds nothing to the count but
    // is still merged by the base class.
    if (auto* r = dynamic_cast<Result*>(result)) keptUnpolished += r->keptUnpolished;
    ReadWriterAlgo::merge(shard, result);
}

void PolishSoftClipAlgo::finish() {
    ReadWriterAlgo::finish();
    if (keptUnpolished > 0)
        fprintf(stderr,
                "%s: %lld records would move farther than the padding (%d) and were written unpolished\n",
                name.c_str(), static_cast<long long>(keptUnpolished), padding);
}

Algo::Engine* PolishSoftClipAlgo::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// ---------------------------------------------------------------------------
// Engine

PolishSoftClipAlgo::Engine::Engine(const AlgoContext& ctx, PolishSoftClipAlgo& algo)
    : ReadWriterAlgo::Engine(ctx, algo), ps_(algo) {}

void PolishSoftClipAlgo::Engine::init() {
    if (ctx->mode == RunMode::Help) return;
    ReadWriterAlgo::Engine::init();
    // The margin in front is twice the padding: an interval's write range starts up to one padding
    // before the interval, and a record may move into that range from one padding further back.
    start = asLocus(static_cast<int64_t>(ctx->shard.start) - ps_.span);
    end = asLocus(static_cast<int64_t>(ctx->shard.end) + ps_.padding);
    keptUnpolished_ = 0;
    // The shard may be on another contig.
    ref_.clear();
    refStart_ = refEnd_ = 0;
}

Algo::Result* PolishSoftClipAlgo::Engine::result() {
    // The base class returns its own result type, which has no room for the count. Path and index
    // data are moved into the derived result that merge() looks for, and the base object is freed
    // on return. Zeroing the engine's count keeps it from being reported twice.
    std::unique_ptr<Algo::Result> base(ReadWriterAlgo::Engine::result());
    auto* part = static_cast<ReadWriterAlgo::Result*>(base.get());
    std::unique_ptr<Result> r(new Result);
    r->path = part->path;
    r->indexData = std::move(part->indexData);
    r->keptUnpolished = keptUnpolished_;
    keptUnpolished_ = 0;
    return r.release();
}

void PolishSoftClipAlgo::Engine::exec_no_coor() {
    // Check-only mode writes no records, so reads without a coordinate are skipped as well.
    if (ps_.checkOnly) return;
    ReadWriterAlgo::Engine::exec_no_coor();
}

void PolishSoftClipAlgo::Engine::fetchRef(int64_t low, int64_t high) {
    static Timer* fetchRefTimer = Timer::get("fetch_ref");
    ScopedTimer t(fetchRefTimer);
    const int64_t from = clampLow(low - 10), need = high + 10;
    // Windows move forward: a window that already holds the range serves it,
    // and a new one reaches ahead, so that the next intervals need no fetch.
    if (from >= refStart_ && need <= refEnd_ && refEnd_ > refStart_) return;
    // For clips spanning 1000 to 1500, from is 990 and need is 1510, but the fetch runs to 990 +
    // 65536 = 66526. Later intervals are served from memory while their range stays below that.
    const int64_t to = std::max(need, from + kRefAhead);
    ref_.resize(static_cast<size_t>(to - from));
    const int n = ctx->reference->fetch(ctx->shard.contig, asLocus(from), asLocus(to), &ref_[0]);
    // A contig of the reads that the reference cannot give would leave every
    // clip of the window unpolished without a word.
    if (n < 0)
        throw RuntimeError(err_msg("%s: cannot fetch the reference of %s:%lld-%lld", ps_.name.c_str(),
                                   ctx->shard.contig, static_cast<long long>(from),
                                   static_cast<long long>(to)));
    // fetch() may return fewer bases than asked for, as at the end of a contig. Trimming the
    // buffer keeps refEnd_ equal to the end of the bases really held, which the range tests depend
    // on.
    ref_.resize(static_cast<size_t>(n));
    refStart_ = from;
    refEnd_ = from + n;
}

void PolishSoftClipAlgo::Engine::exec(Locus a, Locus b) {
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* polishTimer = Timer::get("polish_sc");
    const bool last = b == ctx->shard.end;
    // Reads from b - span onward are needed again if the next interval begins at b, since its own
    // fetch starts there.
    start = asLocus(static_cast<int64_t>(b) - ps_.span);
    const Locus from = asLocus(static_cast<int64_t>(a) - ps_.span);
    // Reads starting past b matter just for the shard's last interval, which writes right up to b.
    // Earlier intervals stop writing one padding short of b instead.
    const Locus to = last ? asLocus(static_cast<int64_t>(b) + ps_.padding) : b;
    fetched_.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(from, to, 0, fetched_);
    }
    int64_t low = -1, high = -1;
    for (const Read* r : fetched_) {
        int lead, trail;
        r->getSoftClips(lead, trail);
        if (lead == 0 && trail == 0) continue;
        // The range covers the clipped bases as if they were aligned: a read at 1000-1090 with 10
        // leading and 5 trailing clipped bases needs 990-1095.
        const int64_t lo = clampLow(static_cast<int64_t>(r->pos) - lead);
        const int64_t hi = static_cast<int64_t>(r->end) + trail;
        if (low < 0 || lo < low) low = lo;
        if (hi > high) high = hi;
    }
    if (high > low && low >= 0) fetchRef(low, high);
    {
        ScopedTimer t(polishTimer);
        const Locus ws = std::max(ctx->shard.start, asLocus(static_cast<int64_t>(a) - ps_.padding));
        // Write ranges of adjoining intervals meet without gap or overlap. With padding 300 and a
        // shard 10000-12000 split at 11000, the first interval writes [10000, 10700) and the
        // second [10700, 12000). The first cannot write up to 11000, because a read starting after
        // 11000, which it has not fetched, could still move back below it.
        const Locus we = last ? b : asLocus(static_cast<int64_t>(b) - ps_.padding);
        polishAndWrite(ws, we, fetched_);
    }
    fetched_.clear();
}

bool PolishSoftClipAlgo::Engine::polish(bam1_t* b, const Read& read, bool& tooFar) {
    // A record without bases (SEQ "*") or whose CIGAR disagrees with them
    // has no boundary to judge.
    if (b->core.seq_len == 0 || bam_cigar2qlen(&b->core, bam_rec_cigar(b)) != b->core.seq_len) return false;
    // Polishing changes the record in place, so the old start has to be saved first.
    const int32_t before = b->core.pos;
    if (!polish_soft_clip(b, ref_.data(), refStart_, refEnd_, ps_.minSoftClip)) return false;
    const int64_t moved = static_cast<int64_t>(b->core.pos) - before;
    // A move of exactly the padding is accepted, which matches the margin polishAndWrite() adds on
    // both sides of its write range.
    if (moved > ps_.padding || -moved > ps_.padding) {
        tooFar = true;
        // No shard may look far enough to write it at its new place.
        if (read.toBam(b) < 0) throw RuntimeError(ps_.name + ": out of memory");
        return false;
    }
    // NM and MD, where the record has them, follow the new alignment.
    const bool nm = bam_tag_find(b, "NM") != nullptr, md = bam_tag_find(b, "MD") != nullptr;
    // Zero marks the stored end as unknown. The old value belongs to the alignment before
    // polishing, and recordEnd() would prefer it to the new CIGAR.
    b->end = 0;
    const int64_t e = bam_ref_end(&b->core, bam_rec_cigar(b));
    // Computing the tags reads reference bases under the whole alignment, so it must lie inside
    // the window held in ref_.
    if ((nm || md) && b->core.pos >= refStart_ && e <= refEnd_) {
        const int len = b->core.seq_len;
        std::vector<char> bases(static_cast<size_t>(len));
        bam_unpack_bases(len, bam_rec_seq(b), bases.data(), false);
        std::vector<uint32_t> cigar(b->core.cigar_ops);
        if (!cigar.empty()) memcpy(cigar.data(), bam_rec_cigar(b), 4 * cigar.size());
        const AlignmentTags t =
            computeAlignmentTags(cigar.data(), static_cast<int>(cigar.size()), bases.data(),
                                 static_cast<Locus>(b->core.pos), ref_.data(), static_cast<Locus>(refStart_));
        // OR-ing the return codes keeps the sign bit, so a failure of either update still shows as
        // a negative rc.
        int rc = 0;
        if (nm) {
            const int32_t v = t.nm;
            rc |= bam_tag_update(b, "NM", 'i', 4, reinterpret_cast<const uint8_t*>(&v));
        }
        if (md)
            rc |= bam_tag_update(b, "MD", 'Z', static_cast<int>(t.md.size()) + 1,
                                 reinterpret_cast<const uint8_t*>(t.md.c_str()));
        if (rc < 0) throw RuntimeError(ps_.name + ": out of memory");
    }
    return true;
}

void PolishSoftClipAlgo::Engine::polishAndWrite(Locus ws, Locus we, const std::vector<Read*>& reads) {
    static Timer* writeTimer = Timer::get("write");
    const Locus lower = lowerBound(ws);
    kept_.clear();
    size_t n = 0;
    // A record moves by at most the padding (farther ones stay in place), so
    // only those starting within the padding of the write range can be
    // written here; the others are not converted at all.
    const int64_t pad = std::max<int32_t>(ps_.padding, 0);
    // With padding 300 and a write range of [10700, 12000), reads starting from 10400 up to 12299
    // are converted.
    const int64_t from = static_cast<int64_t>(lower) - pad, to = static_cast<int64_t>(we) + pad;
    for (const Read* r : reads) {
        if (static_cast<int64_t>(r->pos) < from || static_cast<int64_t>(r->pos) >= to) continue;
        // The pool grows to the largest number of records kept at once and is reused by later
        // calls. kept_ points at the records themselves, so growth of the vector does not disturb
        // those pointers.
        if (pool_.size() <= n) {
            pool_.emplace_back(bam_record_alloc());
            if (!pool_.back()) throw RuntimeError(ps_.name + ": out of memory");
        }
        bam1_t* b = pool_[n].get();
        if (r->toBam(b) < 0) throw RuntimeError(ps_.name + ": out of memory");
        if (ps_.checkOnly) {
            report_soft_clip_boundary(b, ref_.data(), refStart_, refEnd_);
            continue;
        }
        bool tooFar = false;
        // Reads flagged as duplicates are written with their alignment unchanged.
        if (!(b->core.flag & BAM_FLAG_DUP)) polish(b, *r, tooFar);
        kept_.push_back(Kept{b, tooFar});
        // Advances just for kept records; a check-only run therefore reuses the first pooled
        // record throughout.
        ++n;
    }
    // Polishing shifts starts, so fetch order no longer holds. The stable sort leaves records that
    // compare equal in the order they were fetched.
    std::stable_sort(kept_.begin(), kept_.end(), [](const Kept& x, const Kept& y) {
        return bam_record_cmp_full(x.record, y.record, 2, nullptr, nullptr, false, 0) < 0;
    });
    ScopedTimer t(writeTimer);
    for (const Kept& k : kept_) {
        bam1_t* b = k.record;
        const Locus pos = static_cast<Locus>(b->core.pos);
        // The tests use the position after polishing, so a record fetched by two intervals is left
        // to the one whose range holds its new start.
        if (pos < lower || pos >= we || static_cast<Locus>(recordEnd(b)) <= ws) continue;
        // Counting after the range test keeps a record that several intervals have examined from
        // being counted by those that do not write it.
        if (k.tooFar) ++keptUnpolished_;
        if (write(b) < 0)
            throw RuntimeError(err_msg("%s: Failed to write to %s: %s\n", ps_.name.c_str(),
                                       partWriter->getPath().c_str(), partWriter->getErrorMessage().c_str()));
    }
    kept_.clear();
}

} // namespace quiravel
