/*
 * Checks the options in the constructor, then rewrites the reads window by window in the engines.
 * Each exec call loads the reference and the reads around its window, splitStep turns the reads
 * into records and keeps those overlapping the output window, and writeStep converts, sorts and
 * writes them. fetchReference has to succeed first, because splitStep and refreshTags both use
 * ref_ with refStart_ and refEnd_. Step counts take another path: an engine gathers them, result()
 * hands them over, merge() adds them up and finish() reports them.
 */
#include "algo/readrewrite/RNASplitReadsAtJunction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/MetricFile.h"
#include "algo/OptionParser.h"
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

TemplateAlgoBuilder<RNASplitReadsAtJunction> rnaSplitBuilder(kRNASplitReadsAtJunctionName, "");

// The cast is unchecked: it holds because splitterTable() is read only by the constructor, which
// passes *this.
RNASplitReadsAtJunction& splitterOf(Algo& a) {
    return static_cast<RNASplitReadsAtJunction&>(a);
}

const NumberRule kSplitterNumbers(optionValueMessages("%s: invalid option %c", IntSyntax::Strict,
                                                      UnknownLetter::Returned));

// "from:to": two base-10 integers and nothing else.
bool parseMapqPair(const char* text, long& from, long& to) {
    // Cuts at the first colon, so "255:60" gives 255 and 60, while in "255:60:1" the second part
    // still holds a colon and fails the digit test.
    const char* colon = strchr(text, ':');
    if (!colon) return false;
    auto number = [](const char* b, const char* e, long& out) {
        if (b == e) return false;
        const char* p = b;
        if (*p == '-' || *p == '+') ++p;
        // A lone sign is refused, and at most nine digits keep the value within a 32-bit long, so
        // strtol cannot overflow.
        if (p == e || e - p > 9) return false;
        for (const char* q = p; q < e; ++q)
            if (*q < '0' || *q > '9') return false;
        out = strtol(b, nullptr, 10);
        return true;
    };
    return number(text, colon, from) && number(colon + 1, text + strlen(text), to);
}

void setReassign(Algo& a, const OptionValue& v) {
    long from = 0, to = 0;
    if (!parseMapqPair(v.text, from, to))
        throw InvalidArgument(a.name + ": invalid reassign_mapq value, \"from:to\" expected");
    // A sign parses, so "-1:60" gets this far and is refused here. A negative reassignFrom is thus
    // left to mean that no remapping was asked for.
    if (from < 0 || from > 255 || to < 0 || to > 255)
        throw InvalidArgument(a.name + ": invalid mapq values, [0,255] expected");
    splitterOf(a).reassignFrom = static_cast<int32_t>(from);
    splitterOf(a).reassignTo = static_cast<int32_t>(to);
}

// Borrows a row of the writer's own table, so the option is defined in one place. A name missing
// there is a programming error, hence logic_error and not InvalidArgument.
const AlgoOptionRow& writerRow(const char* name) {
    const AlgoOptionRow* row = ReadWriterAlgo::writerOptionTable().find(name);
    if (!row) throw std::logic_error(std::string("no writer option ") + name);
    return *row;
}

const AlgoOptionTable& splitterTable() {
    // Built at the first call, not at load time, so the writer's table is asked for only once an
    // algorithm is constructed.
    static const AlgoOptionTable table(
        {
            writerRow("bam_compression"),
            writerRow("output_format"),
            writerRow("cram_write_options"),
            {{"readahead", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&RNASplitReadsAtJunction::readahead>},
            {{"readbehind", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&RNASplitReadsAtJunction::readbehind>},
            {{"splices_hist", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&RNASplitReadsAtJunction::splicesHistPath>},
            {{"reads_hist", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&RNASplitReadsAtJunction::readsHistPath>},
            {{"reassign_mapq", 1, 0, "Set mapq mapping as mapq_from:mapq_to"},
             ValueKind::PlainText,
             0,
             0,
             setReassign},
            {{"ignore_overhang", 0, 0, "Do not fix overhanging sections of the reads"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&RNASplitReadsAtJunction::ignoreOverhang>},
            {{"overhang_max_bases", 1, 0, "Maximum bases in overhang, no clip if > (default: 40)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&RNASplitReadsAtJunction::overhangMaxBases>},
            {{"overhang_max_mismatches", 1, 0, "Maximum mismatches in overhang, clip if > (default: 1)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&RNASplitReadsAtJunction::overhangMaxMismatches>},
        },
        kSplitterNumbers);
    return table;
}

constexpr const char* kUsage = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                               "         --algo %s --reassign_mapq 255:60 [algo_options] \\\n"
                               "         output.bam\n\n";

// Stops at 0 instead of going below the contig's start: 100 less 300 gives 0.
Locus minusClamped(Locus x, int64_t d) {
    return static_cast<int64_t>(x) >= d ? static_cast<Locus>(x - d) : 0;
}
// Adds in 64 bits, so a sum past kLocusMax is noticed and capped instead of wrapping.
Locus plusClamped(Locus x, int64_t d) {
    const int64_t v = static_cast<int64_t>(x) + d;
    return v > static_cast<int64_t>(kLocusMax) ? kLocusMax : static_cast<Locus>(v);
}
int32_t asPosition(int64_t x) {
    return static_cast<int32_t>(std::min<int64_t>(x, std::numeric_limits<int32_t>::max()));
}

} // namespace

// ---------------------------------------------------------------------------

RNASplitReadsAtJunction::RNASplitReadsAtJunction(const AlgoContext& ctx, int argc, char** argv)
    : ReadWriterAlgo(ctx, argc > 0 ? argv[0] : kRNASplitReadsAtJunctionName) {
    // Taken before option parsing, which reorders argv.
    setCommandLine(argc, argv);
    // A false return ends construction at once: none of the checks below run and no histogram file
    // is opened.
    if (!splitterTable().read(*this, argc, argv, kUsage)) return;

    // A step reaches 2 x readahead behind its window's start: the cache must
    // still hold those reads.
    if (readahead < 0 || readbehind < 0 ||
        static_cast<int64_t>(readbehind) < 2 * static_cast<int64_t>(readahead))
        throw InvalidArgument(name + ": readbehind must be at least twice readahead");

    output = requireOutput(*this, argc, argv);
    modeMask |= modeBit(RunMode::ShardedTraversal) | modeBit(RunMode::NonTraversal);
    if (!ctx.reference) {
        if (ctx.reads) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
    }
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    checkReadOutputName(name, output);
    checkOutputDirectory();
    // The histogram files are made with the algorithm: a place they cannot
    // be written ends the run before anything is read or written.
    if (!readsHistPath.empty())
        readsHist_.reset(new MetricFile(readsHistPath, name + ": cannot open file " + readsHistPath + ", "));
    if (!splicesHistPath.empty())
        splicesHist_.reset(
            new MetricFile(splicesHistPath, name + ": cannot open file " + splicesHistPath + ", "));
}

RNASplitReadsAtJunction::~RNASplitReadsAtJunction() = default;

void RNASplitReadsAtJunction::init() {
    ReadWriterAlgo::init();
}

// Keys are step sizes and values are numbers of steps, so shards combine by adding: 3 steps of 12
// records and 5 more make 8 under key 12. A result of another type adds no counts but still
// reaches the base merge.
void RNASplitReadsAtJunction::merge(const Shard& shard, Algo::Result* result) {
    if (auto* r = dynamic_cast<Result*>(result)) {
        for (const auto& e : r->readsPerStep) readsPerStep[e.first] += e.second;
        for (const auto& e : r->splicesPerStep) splicesPerStep[e.first] += e.second;
    }
    ReadWriterAlgo::merge(shard, result);
}

std::string RNASplitReadsAtJunction::histogramText(const StepCounts& counts) {
    std::string text;
    if (counts.empty()) return text;
    const int64_t m = counts.rbegin()->first;
    int64_t width = 1;
    // scale is m / 20 rounded to the nearest integer; its first digit stays 1 or 2, or goes up to
    // 5 or 10. For m = 600, scale is 30, the 3 becomes 5 and the width is 50, which makes 13 bins.
    // For m = 137, scale 7 becomes width 10, which makes 14.
    const int64_t scale = (m + 10) / 20;
    if (scale > 0) {
        const std::string digits = std::to_string(scale);
        const int d = digits[0] - '0';
        width = d <= 2 ? d : d <= 5 ? 5 : 10;
        for (size_t i = 1; i < digits.size(); ++i) width *= 10;
    }
    // The extra bin is needed for m itself: with m = 100 and width 5 there are 21 bins, the last
    // starting at 100.
    std::vector<int64_t> bins(static_cast<size_t>(m / width + 1), 0);
    for (const auto& e : counts)
        if (e.first >= 0) bins[static_cast<size_t>(e.first / width)] += e.second;
    char line[64];
    for (size_t i = 0; i < bins.size(); ++i) {
        snprintf(line, sizeof line, "%zu %lld\n", i * static_cast<size_t>(width),
                 static_cast<long long>(bins[i]));
        text += line;
    }
    return text;
}

void RNASplitReadsAtJunction::finish() {
    // The read output is ended first, so a histogram that fails to write does so after the reads
    // are done.
    ReadWriterAlgo::finish();
    fprintf(stderr, "max reads per step %d\n", readsPerStep.empty() ? 0 : readsPerStep.rbegin()->first);
    fprintf(stderr, "max splices per step %d\n", splicesPerStep.empty() ? 0 : splicesPerStep.rbegin()->first);
    if (readsHist_) {
        readsHist_->write(histogramText(readsPerStep));
        readsHist_->close(name);
    }
    if (splicesHist_) {
        splicesHist_->write(histogramText(splicesPerStep));
        splicesHist_->close(name);
    }
}

Algo::Engine* RNASplitReadsAtJunction::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// ---------------------------------------------------------------------------
// Engine

RNASplitReadsAtJunction::Engine::Engine(const AlgoContext& ctx, RNASplitReadsAtJunction& algo)
    : ReadWriterAlgo::Engine(ctx, algo), rs_(algo) {}

RNASplitReadsAtJunction::Engine::~Engine() = default;

void RNASplitReadsAtJunction::Engine::init() {
    ReadWriterAlgo::Engine::init();
    // Set after the base init so that these wider limits stand. The shard's last step asks for
    // reads up to readahead past the shard's end, which is where end lies.
    start = minusClamped(ctx->shard.start, rs_.readbehind);
    end = plusClamped(ctx->shard.end, rs_.readahead);
    readsPerStep_.clear();
    splicesPerStep_.clear();
}

Algo::Result* RNASplitReadsAtJunction::Engine::result() {
    // Path and index move from the base result into the wider Result, and the base object is freed
    // on return. Swapping leaves the engine's counts empty; the caller owns what is returned.
    std::unique_ptr<Algo::Result> base(ReadWriterAlgo::Engine::result());
    auto* part = static_cast<ReadWriterAlgo::Result*>(base.get());
    std::unique_ptr<Result> r(new Result);
    r->path = part->path;
    r->indexData = std::move(part->indexData);
    r->readsPerStep.swap(readsPerStep_);
    r->splicesPerStep.swap(splicesPerStep_);
    return r.release();
}

bool RNASplitReadsAtJunction::Engine::fetchReference(Locus from, Locus to) {
    ref_.resize(to > from ? to - from : 0);
    const int n = to > from ? ctx->reference->fetch(ctx->shard.contig, from, to, &ref_[0]) : 0;
    // A contig of the reads that the reference cannot give would silently
    // lose every read of the step.
    if (n < 0)
        throw RuntimeError(err_msg("%s: cannot fetch the reference of %s:%u-%u", rs_.name.c_str(),
                                   ctx->shard.contig, from, to));
    if (n < 1) return false;
    // Near the contig's end fewer bases than asked for may come back. Taking the size and refEnd_
    // from n keeps the bounds equal to what ref_ holds, which refreshTags relies on.
    ref_.resize(static_cast<size_t>(n));
    refStart_ = asPosition(from);
    refEnd_ = asPosition(static_cast<int64_t>(from) + n);
    return true;
}

void RNASplitReadsAtJunction::Engine::exec(Locus a, Locus b) {
    static Timer* fetchRefTimer = Timer::get("fetch_ref");
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* calcTimer = Timer::get("calc");
    const int64_t A = rs_.readahead;
    // With the defaults, window [1000, 1500) sets start to 900, and a next window from 1500 reads
    // from 1500 - 2 x 300 = 900. This comes before the early return below, so start moves on even
    // when a step has no reference.
    start = minusClamped(b, rs_.readbehind);
    const bool last = b == ctx->shard.end;
    // With readahead 300, window [1000, 1500) well inside a shard gives S = 700 and E = 1200,
    // reads from 400 to 1500 and reference from 100 to 1800. The next window [1500, 2000) has S =
    // 1200, so output windows meet without overlapping.
    const Locus S = std::max(ctx->shard.start, minusClamped(a, A));
    const Locus E = last ? b : minusClamped(b, A);
    const Locus readFrom = minusClamped(S, A), readTo = plusClamped(E, A);
    {
        ScopedTimer t(fetchRefTimer);
        if (!fetchReference(minusClamped(readFrom, A), plusClamped(readTo, A))) return;
    }
    fetched_.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(readFrom, readTo, 0, fetched_);
    }
    {
        ScopedTimer t(calcTimer);
        out_.clear();
        splitStep(S, E, fetched_, out_);
    }
    writeStep(lowerBound(S), S, E);
    // Frees the reads made for this step; pool_ keeps its BAM records for later steps.
    out_.clear();
}

void RNASplitReadsAtJunction::Engine::splitStep(Locus S, Locus E, const std::vector<Read*>& reads,
                                                std::vector<Out>& out) {
    static Timer* splitTimer = Timer::get("splitReads");
    ScopedTimer t(splitTimer);
    const int64_t A = rs_.readahead;
    // Reset even when overhangs are ignored, since scratch() is used either way.
    fixer_.reset(rs_.overhangMaxBases, rs_.overhangMaxMismatches, ref_.data(), refStart_, refEnd_);
    plain_.clear();
    const int32_t lo = asPosition(minusClamped(S, A)), hi = asPosition(static_cast<int64_t>(E) + A);
    OverhangFixer* fixer = rs_.ignoreOverhang ? nullptr : &fixer_;
    for (const Read* r : reads) splitRead(*r, lo, hi, fixer, plain_, fixer_.scratch());
    std::deque<SplitRecord>& records = fixer ? fixer_.records() : plain_;
    // Without a fixer the step is counted under key 0 in both maps, so the printed maxima are then
    // 0.
    ++readsPerStep_[fixer ? static_cast<int32_t>(records.size()) : 0];
    ++splicesPerStep_[fixer ? static_cast<int32_t>(fixer_.spliceCount()) : 0];
    for (SplitRecord& rec : records) {
        // Runs only after the loop above has split all reads, because a splice from a later read
        // can bear on an earlier record. A record left without a read is dropped.
        rec.apply(fixer_.scratch());
        if (!rec.read) continue;
        const Locus s = rec.read->pos;
        // A read without reference span counts as one base long, so the overlap test can still
        // accept it.
        const Locus e = rec.read->end > s ? rec.read->end : s + 1;
        // Moving own keeps a rebuilt read alive when records is cleared; only ownership changes
        // hands, so the pointer to it stays valid.
        if (S < e && s < E) out.push_back(Out{rec.read, std::move(rec.own)});
    }
    records.clear();
}

void RNASplitReadsAtJunction::Engine::refreshTags(bam1_t* b, const Read& read) {
    // Both pointers serve only as flags for the tags the input carried. Updating one tag may move
    // the record's data, so they must not be followed after that.
    uint8_t* nmTag = bam_tag_find(b, "NM");
    uint8_t* mdTag = bam_tag_find(b, "MD");
    if (!nmTag && !mdTag) return;
    // Without bases (SEQ "*") there is nothing to compare.
    if ((read.flag & BAM_FLAG_UNMAPPED) || read.len == 0) return;
    const int32_t p = static_cast<int32_t>(read.pos), e = static_cast<int32_t>(read.end);
    const char* ref = ref_.data();
    int32_t from = refStart_;
    // The tags need the whole span: a piece over [100, 900) with ref_ starting at 300 takes all
    // its bases from sideRef_, and from becomes 100.
    if (p < refStart_ || e > refEnd_) {
        // A long piece reaching past the step's reference.
        sideRef_.resize(static_cast<size_t>(e > p ? e - p : 0));
        const int n = e > p ? ctx->reference->fetch(ctx->shard.contig, static_cast<Locus>(p),
                                                    static_cast<Locus>(e), &sideRef_[0])
                            : 0;
        if (n < 0)
            throw RuntimeError(err_msg("%s: cannot fetch the reference of %s:%d-%d", rs_.name.c_str(),
                                       ctx->shard.contig, p, e));
        // Past the contig's end the reads are malformed; their tags stay.
        if (n < e - p) return;
        ref = sideRef_.data();
        from = p;
    }
    const AlignmentTags t = computeAlignmentTags(read.cigar, read.cigar_ops, read.getBases(), read.pos, ref,
                                                 static_cast<Locus>(from));
    // OR-ing keeps the sign bit of a negative return, so one test covers both updates.
    int rc = 0;
    if (nmTag) {
        const int32_t nm = t.nm;
        rc |= bam_tag_update(b, "NM", 'i', 4, reinterpret_cast<const uint8_t*>(&nm));
    }
    if (mdTag)
        rc |= bam_tag_update(b, "MD", 'Z', static_cast<int>(t.md.size()) + 1,
                             reinterpret_cast<const uint8_t*>(t.md.c_str()));
    if (rc < 0)
        throw RuntimeError(err_msg("%s: Failed to write to %s: %s\n", rs_.name.c_str(), rs_.output.c_str(),
                                   "out of memory"));
}

void RNASplitReadsAtJunction::Engine::writeStep(Locus T, Locus S, Locus E) {
    static Timer* writeTimer = Timer::get("write");
    ScopedTimer t(writeTimer);
    // Counts the pool records in use. Entries past n may still hold records of an earlier step, so
    // order_ is sized by n and not by the pool.
    size_t n = 0;
    for (const Out& o : out_) {
        const Read& r = *o.read;
        if (r.pos < T || static_cast<int32_t>(r.pos) < static_cast<int32_t>(T) || r.pos >= E || r.end < S)
            continue;
        if (pool_.size() <= n) {
            pool_.emplace_back(bam_record_alloc());
            if (!pool_.back()) throw RuntimeError(rs_.name + ": out of memory");
        }
        bam1_t* b = pool_[n].get();
        if (r.toBam(b) < 0)
            throw RuntimeError(err_msg("%s: Failed to write to %s: %s\n", rs_.name.c_str(),
                                       rs_.output.c_str(), "out of memory"));
        // Has to follow toBam, which fills the record. Reads the step did not rebuild keep their
        // tags.
        if (o.own) refreshTags(b, r);
        if (rs_.reassignFrom >= 0 && b->core.qual == rs_.reassignFrom)
            b->core.qual = static_cast<uint8_t>(rs_.reassignTo);
        ++n;
    }
    order_.resize(n);
    // Indexes are sorted, so the records stay in place in pool_; the stable sort leaves records
    // that compare equal in arrival order.
    for (size_t i = 0; i < n; ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [this](size_t x, size_t y) {
        return bam_record_cmp_full(pool_[x].get(), pool_[y].get(), 4, nullptr, nullptr, false, 0) < 0;
    });
    for (size_t i : order_)
        if (write(pool_[i].get()) < 0)
            throw RuntimeError(err_msg("%s: Failed to write to %s: %s\n", rs_.name.c_str(),
                                       partWriter->getPath().c_str(), partWriter->getErrorMessage().c_str()));
}

} // namespace quiravel
