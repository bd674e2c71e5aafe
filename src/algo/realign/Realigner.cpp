/*
 * Realigns reads around indels and writes them, with their mates' fields brought into line,
 * through the read writer it builds on. The constructor reads options and inputs; init then resets
 * an engine for a shard, exec handles successive windows, result packs the output, and merge sums
 * the counts. Within exec, reads and reference are fetched with wide margins, findTargets picks
 * targets, IndelRealigner proposes moves, and reads whose final start lies in the window are
 * sorted and written. Moves stay in done_ by target and are looked up by read name, so a read and
 * its mate may fall in different windows.
 */
#include "algo/realign/Realigner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/KnownSites.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/Interval.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/AlignmentTags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

// The cast is unchecked. It holds because the table with these setters is read only from the
// Realigner constructor, which passes itself.
Realigner& realignerOf(Algo& a) {
    return static_cast<Realigner&>(a);
}

// Numbers are read strictly in base 10.
const NumberRule kRealignerNumbers(optionValueMessages("%s: unknown option"));

// The realigner's own options, then the writer's.
std::vector<AlgoOptionRow> realignerRows() {
    std::vector<AlgoOptionRow> rows = {
        AlgoOptionRow{
            {"known_sites", 1, 'k', "Known indels VCF, indexed; adds targets and consensuses (repeatable)"},
            ValueKind::ReadPath,
            0,
            0,
            [](Algo& a, const OptionValue& v) { realignerOf(a).options.knownSites.push_back(v.text); },
            kVcfIndexSuffixes}
            .listOfFiles(),
        {{"interval_list", 1, 0, "Realign only these targets (BED, interval list or VCF)"},
         ValueKind::ReadPath,
         0,
         0,
         [](Algo& a, const OptionValue& v) { realignerOf(a).options.intervalList = v.text; }},
        {{"max_isize", 1, 0, "Pairs farther apart are not moved (default: 3000)"},
         ValueKind::Int,
         0,
         100000000,
         [](Algo& a, const OptionValue& v) {
             // The row's limit of 100000000 fits in an int, so the narrowing loses nothing.
             realignerOf(a).options.maxIsize = static_cast<int>(v.integer);
         }},
    };
    const std::vector<AlgoOptionRow>& writer = ReadWriterAlgo::writerOptionTable().rows();
    rows.insert(rows.end(), writer.begin(), writer.end());
    return rows;
}

// Built at the first call and then shared, so the writer's table is asked for its rows only when a
// Realigner is constructed.
const AlgoOptionTable& realignerOptions() {
    static const AlgoOptionTable table(realignerRows(), kRealignerNumbers);
    return table;
}

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [-k known_indels.vcf.gz] [algo_options] output.bam\n\n";

TemplateAlgoBuilder<Realigner> realignerBuilder("Realigner", "");

// Reads spanning more reference are never moved.
constexpr Locus kMaxSpan = 1000;
// Longer targets are skipped.
constexpr Locus kMaxTarget = 500;
// Room for the consensus window around the reads of a target: the reach of
// the placements and the longest deletion.
constexpr Locus kWindowRoom = 2 * kMaxTarget + 100;
// The least stretch written at once (except at a shard's end).
constexpr Locus kWriteBatch = 50000;

// Subtraction that stops at 0, for margins that would reach before the contig's start: minus(100,
// 300) is 0, minus(300, 100) is 200.
Locus minus(Locus a, Locus b) {
    return a > b ? a - b : 0;
}

// Both reads of a pair carry one name, so a byte made from flag bits 0x40 and 0x80 tells them
// apart: 2 for the first read, 3 for the second, 1 for a read with neither bit.
std::string readKey(const Read& r) {
    std::string k = r.name;
    k += static_cast<char>(1 + ((r.flag >> 6) & 3));
    return k;
}

// Gives the key readKey would give the mate, without having the mate at hand: a first read gets
// byte 3 and a second read byte 2. The two functions must change together, or mates of moved reads
// are no longer found.
std::string mateKey(const Read& r) {
    std::string k = r.name;
    const int bits = (r.flag >> 6) & 3; // 1: first, 2: second
    k += static_cast<char>(1 + (bits == 1 ? 2 : bits == 2 ? 1 : bits));
    return k;
}

// Each CIGAR word holds the operation in its low 4 bits and the length above them. 50M2D48M gives
// 50 + 2 + 48 = 100; insertions and clips add nothing.
Locus refLength(const std::vector<uint32_t>& cigar) {
    Locus n = 0;
    for (uint32_t c : cigar)
        if (bam_cigar_consumes_ref(c & 0xf)) n += c >> 4;
    return n;
}

// Swaps the CIGAR inside the packed record, where it lies between the name and the sequence. Going
// from one operation to three shifts the rest by 8 bytes. On -1 the CIGAR is still the old one.
// Position, end, bin and tags are left for the caller to update.
int replaceCigar(bam1_t* b, const std::vector<uint32_t>& cigar) {
    const int oldBytes = 4 * b->core.cigar_ops, newBytes = 4 * static_cast<int>(cigar.size());
    const int diff = newBytes - oldBytes;
    if (diff > 0 && bam_record_reserve(b, b->data_len + diff) < 0) return -1;
    // Taken after the reserve, which may have moved the data buffer.
    uint8_t* c = b->data + b->core.name_len;
    // The tail (sequence, qualities, tags) moves first, while data_len still has its old value;
    // source and destination can overlap, hence memmove. Copying the CIGAR in first could
    // overwrite the start of the sequence.
    memmove(c + newBytes, c + oldBytes, static_cast<size_t>(b->data_len - b->core.name_len - oldBytes));
    memcpy(c, cigar.data(), static_cast<size_t>(newBytes));
    b->data_len += diff;
    b->core.cigar_ops = static_cast<uint16_t>(cigar.size());
    return 0;
}

// Known indels of one VCF record: alleles that extend or shorten the
// reference allele at its end.
void knownIndels(const VCFCache::Event& e, std::vector<RealignIndel>& out) {
    // The column text runs on to the rest of the line, so it is cut at the next tab.
    const char* refText = e.column(VCFCache::Event::REF);
    const std::string ref(refText, strcspn(refText, "\t"));
    const char* altText = e.column(VCFCache::Event::ALT);
    const std::string alts(altText, strcspn(altText, "\t"));
    size_t at = 0;
    while (at <= alts.size()) {
        const size_t comma = alts.find(',', at);
        const std::string alt = alts.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Symbolic alleles such as <DEL>, the * allele and empty pieces fail this test and give no
        // indel.
        const bool plain = alt.find_first_not_of("ACGTacgt") == std::string::npos && !alt.empty();
        if (plain && alt.size() < ref.size() && ref.compare(0, alt.size(), alt) == 0) {
            RealignIndel d;
            // The indel is placed just after the bases both alleles share. REF ACG with ALT A
            // shares one base: pos is e.pos + 1 and deleted is 2.
            d.pos = static_cast<Locus>(e.pos) + static_cast<Locus>(alt.size());
            d.deleted = static_cast<int32_t>(ref.size() - alt.size());
            out.push_back(d);
        } else if (plain && alt.size() > ref.size() && alt.compare(0, ref.size(), ref) == 0) {
            RealignIndel d;
            // Likewise for an insertion: REF A with ALT ATT gives e.pos + 1 and inserted TT.
            d.pos = static_cast<Locus>(e.pos) + static_cast<Locus>(ref.size());
            d.inserted = alt.substr(ref.size());
            out.push_back(d);
        }
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
}

} // namespace

Realigner::Realigner(const AlgoContext& ctx, int argc, char** argv)
    : ReadWriterAlgo(ctx, argc > 0 ? argv[0] : "Realigner") {
    // Taken before option parsing, which reorders argv.
    setCommandLine(argc, argv);
    // A false return ends construction here, with output, knownSites and listTargets still empty.
    if (!realignerOptions().read(*this, argc, argv, kUsage)) return;
    output = requireOutput(*this, argc, argv);
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    checkOutputDirectory();
    // Refused here, before the run starts, rather than when the output is
    // opened: a bad command line ends with status 1.
    if (!RunInputs::inputAt(output).empty())
        throw InvalidArgument(name + ": output file " + output + " is also an input");
    modeMask |= modeBit(RunMode::ShardedTraversal);
    knownSites = openKnownSites(name, options.knownSites);
    if (!options.intervalList.empty()) {
        RunInputs::add(options.intervalList);
        IntervalList list;
        if (!list.load(options.intervalList.c_str()))
            throw InvalidArgument(name + ": cannot load interval list " + options.intervalList);
        IntervalMap map;
        list.getIntervals(map);
        // findTargets uses these intervals directly as spans, and exec searches them by start and
        // walks back over them, so they must be sorted and must not overlap.
        mergeIntervals(map);
        for (const auto& contig : map)
            for (const Interval& iv : contig.second) listTargets[contig.first].emplace_back(iv.start, iv.end);
    }
}

Realigner::~Realigner() = default;

Algo::Engine* Realigner::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// Adds one shard's counts to the totals that finish prints. They are read before the base class is
// given the result, so nothing here depends on the result afterwards.
void Realigner::merge(const Shard& shard, Algo::Result* result) {
    if (auto* r = dynamic_cast<Result*>(result)) {
        moved += r->moved;
        heldBack += r->heldBack;
    }
    ReadWriterAlgo::merge(shard, result);
}

void Realigner::finish() {
    fprintf(stderr, "%s: %lld reads moved, %lld held back\n", name.c_str(), static_cast<long long>(moved),
            static_cast<long long>(heldBack));
    ReadWriterAlgo::finish();
}

// ---------------------------------------------------------------------------
// Realigner::Engine

Realigner::Engine::Engine(const AlgoContext& ctx, Realigner& algo)
    : ReadWriterAlgo::Engine(ctx, algo), ra_(algo) {
    // Every engine walks caches of its own, built from the algorithm's, because setContig and
    // advance tie a cache to one place in the file.
    for (const auto& k : algo.knownSites) known_.emplace_back(new VCFCache(*k));
}

Realigner::Engine::~Engine() = default;

namespace {

// How far an engine looks around the window it writes: mates within
// max_isize of reads that may move by kMaxShift, the reads of the targets
// those overlap, and the indels that make up such targets.
Locus needPad(const Realigner& ra) {
    return static_cast<Locus>(ra.options.maxIsize) + IndelRealigner::kMaxShift;
}
// With the constants above this is 500 + 2 * 1000 = 2500 bases on each side.
Locus fetchPad() {
    return kMaxTarget + 2 * kMaxSpan;
}

} // namespace

void Realigner::Engine::init() {
    ReadWriterAlgo::Engine::init();
    // Set after the base class's init, so that these bounds stand. The right margin is the one
    // exec uses for fetch1 when its window ends at the shard's end.
    start = minus(ctx->shard.start, needPad(ra_) + fetchPad());
    end = ctx->shard.end + needPad(ra_) + kMaxSpan + fetchPad();
    firstWindow_ = true;
    written_ = ctx->shard.start;
    // The keys are positions without a contig, so results of an earlier shard must not survive
    // into this one.
    done_.clear();
    moved_ = heldBack_ = 0;
    for (auto& k : known_) k->setContig(ctx->shard.contig);
}

// Moves the written part's path and index data into this class's Result, because merge finds the
// counts by a cast to that type. The base result is freed on return; the caller owns the new one.
Algo::Result* Realigner::Engine::result() {
    std::unique_ptr<Algo::Result> base(ReadWriterAlgo::Engine::result());
    auto* part = static_cast<ReadWriterAlgo::Result*>(base.get());
    std::unique_ptr<Result> r(new Result);
    r->path = part->path;
    r->indexData = std::move(part->indexData);
    r->moved = moved_;
    r->heldBack = heldBack_;
    return r.release();
}

// Asked when targets are collected, when reads are gathered for a target and again when they are
// written. It depends only on the read and max_isize, so every window and engine gives one read
// the same answer.
bool Realigner::Engine::eligible(const Read& r) const {
    if (r.flag & (0x4 | 0x100 | 0x200 | 0x400 | 0x800)) return false;
    if (r.mapq == 0 || r.len <= 0 || r.end - r.pos > kMaxSpan || r.end <= r.pos) return false;
    const uint8_t* q = r.getQuals();
    // A first quality of 0xff is how BAM marks absent qualities.
    if (!q || q[0] == 0xff) return false;
    if (r.flag & 0x1) {
        if ((r.flag & 0x8) || r.mtid != r.tid) return false;
        // Taken in signed 64 bits, since the mate may lie on either side. With the default of
        // 3000, starts at 10000 and 13000 pass, while 10000 and 13001 do not.
        const int64_t d = static_cast<int64_t>(r.mpos) - static_cast<int64_t>(r.pos);
        if (d > ra_.options.maxIsize || -d > ra_.options.maxIsize) return false;
    }
    if (const auto* b = dynamic_cast<const BAMRead*>(&r))
        if (bam_tag_find(&b->bam, "SA")) return false;
    return true;
}

// Fills spans with all indel spans or listed intervals, and targets with those short enough that
// also overlap [from, to). The overlong ones stay in spans because exec counts them when it
// decides whether a read may move. Relies on refStart_ and refEnd_ being set for the current
// window.
void Realigner::Engine::findTargets(Locus from, Locus to, const std::vector<Read*>& reads,
                                    std::vector<std::pair<Locus, Locus>>& targets,
                                    std::vector<std::pair<Locus, Locus>>& spans,
                                    std::vector<RealignIndel>& known) {
    targets.clear();
    spans.clear();
    known.clear();
    for (auto& k : known_) {
        std::vector<const VCFCache::Event*> events;
        k->advance(refStart_, refEnd_);
        k->fetch(refStart_, refEnd_, events);
        for (const VCFCache::Event* e : events) knownIndels(*e, known);
    }
    // Several files, or several records, may give the same indel; sorting first lets unique drop
    // the repeats.
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    const auto listed = ra_.listTargets.find(ctx->shard.contig);
    // With an interval list, the indels of reads and known sites make no targets, though known is
    // still returned for the consensuses. A contig the list does not name gets none at all.
    if (!ra_.options.intervalList.empty()) {
        if (listed != ra_.listTargets.end()) spans = listed->second;
    } else {
        std::vector<RealignIndel> indels;
        for (const Read* r : reads)
            if (eligible(*r)) IndelRealigner::readIndels(*r, indels);
        indels.insert(indels.end(), known.begin(), known.end());
        for (const RealignIndel& d : indels) spans.emplace_back(d.spanStart(), d.spanEnd());
        // Sorting by start lets one pass merge the spans, and spans that merely touch join too:
        // (100,103), (103,110) and (112,115) become (100,110) and (112,115).
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<Locus, Locus>> merged;
        for (const auto& s : spans) {
            if (!merged.empty() && s.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, s.second);
            else
                merged.push_back(s);
        }
        spans.swap(merged);
    }
    // Both ranges are half-open, so a span ending exactly at from, or starting at to, is left out.
    for (const auto& s : spans)
        if (s.second - s.first <= kMaxTarget && s.second > from && s.first < to) targets.push_back(s);
}

// Called with successive windows of the walk. Many calls only return early; written_ remembers
// where the next batch must begin. One that goes on writes [w0, w1), which starts where the batch
// before ended, so no read is skipped or written twice between batches.
void Realigner::Engine::exec(Locus a, Locus b) {
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* realignTimer = Timer::get("realign");
    static Timer* writeTimer = Timer::get("write");
    // The window written trails the window walked by everything it needs to
    // look ahead, since the read cache holds reads only up to the walk (and
    // the shard's look-ahead); the shard's last window writes up to its end.
    const Locus lag = needPad(ra_) + kMaxSpan + fetchPad();
    if (firstWindow_) {
        written_ = lowerBound(a);
        firstWindow_ = false;
    }
    const Locus w0 = written_;
    // The max keeps w1 from falling behind w0 while the walk is still within lag of the start. A
    // batch goes out once b reaches w0 + lag + 50000, or the shard's end.
    const Locus w1 = b == ctx->shard.end ? b : std::max(w0, minus(b, lag));
    // Windows are written in batches: each batch looks around itself by the
    // same margins, which a batch much longer than the margins amortises.
    if (b != ctx->shard.end && w1 < w0 + kWriteBatch) return;
    // Moved forward only now: a call that returned above leaves it alone, and its stretch joins
    // the next batch.
    written_ = w1;
    // need0 to need1 is where targets matter, for reads written here and for their mates; fetch0
    // to fetch1 is wider, so that those targets see the reads around them.
    const Locus need0 = minus(w0, needPad(ra_)), need1 = w1 + needPad(ra_) + kMaxSpan;
    const Locus fetch0 = minus(need0, fetchPad()), fetch1 = need1 + fetchPad();
    // The next window begins at w1, so this is the fetch0 it will compute. A higher start would
    // leave out reads that window still asks for.
    start = minus(w1, needPad(ra_) + fetchPad());
    fetched_.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(fetch0, fetch1, ra_.readFlagMask, fetched_);
    }
    if (fetched_.empty()) return;

    // The reference of every read fetched, with room for the consensus
    // windows, so that no window is cut short except by the contig.
    Locus lo = fetch0, hi = fetch1;
    for (const Read* r : fetched_) {
        if (r->flag & 0x4) continue;
        lo = std::min(lo, r->pos);
        hi = std::max(hi, r->end);
    }
    // The room is 2 * 500 + 100 = 1100 bases on each side, cut at the contig's start.
    refStart_ = minus(lo, kWindowRoom);
    refEnd_ = hi + kWindowRoom;
    ref_.assign(static_cast<size_t>(refEnd_ - refStart_), 'N');
    const int got = ctx->reference->fetch(ctx->shard.contig, refStart_, refEnd_, &ref_[0]);
    if (got < 0) throw RuntimeError(std::string("cannot fetch ref in contig ") + ctx->shard.contig);
    // Near the contig's end fewer bases come back than were asked for. Both the end and the string
    // shrink to what was got, so ref_[i] stays the base at refStart_ + i.
    refEnd_ = refStart_ + static_cast<Locus>(got);
    ref_.resize(static_cast<size_t>(got));

    std::vector<std::pair<Locus, Locus>> targets, spans;
    std::vector<RealignIndel> known;
    std::vector<std::pair<Locus, Locus>> realigned;
    {
        ScopedTimer t(realignTimer);
        findTargets(need0, need1, fetched_, targets, spans, known);
        // Targets behind this window are not needed again.
        for (auto it = done_.begin(); it != done_.end();)
            it = it->first.second < minus(need0, kMaxSpan) ? done_.erase(it) : std::next(it);
        std::vector<const Read*> reads;
        std::vector<bool> movable;
        std::vector<RealignIndel> knownHere;
        for (const auto& tg : targets) {
            // Already realigned for an earlier batch of this shard; reusing that result gives a
            // read and a mate written later the same moves.
            if (done_.count(tg)) continue;
            reads.clear();
            movable.clear();
            for (const Read* r : fetched_) {
                // Relies on the fetched reads being in order of start.
                if (r->pos >= tg.second) break;
                if (r->end <= tg.first || !eligible(*r)) continue;
                // Spans overlapping the read: more than this one holds it back.
                const auto first =
                    std::lower_bound(spans.begin(), spans.end(), std::make_pair(r->end, Locus(0)),
                                     [](const std::pair<Locus, Locus>& x, const std::pair<Locus, Locus>& y) {
                                         return x.first < y.first;
                                     });
                // Counts the spans under the read by walking back from the first one that starts
                // at or after its end. A read over [1000, 1100) with spans (990,1005) and
                // (1050,1053) counts 2 and is not movable.
                int overlapping = 0;
                for (auto it = first; it != spans.begin();) {
                    --it;
                    if (it->second > r->pos) ++overlapping;
                    // Spans do not overlap each other, so those before this one end by its start,
                    // which is already more than 1500 bases left of the read.
                    if (it->first + kMaxSpan + kMaxTarget < r->pos) break;
                }
                // The two lists run in parallel, and the indexes in the outcome point into them.
                reads.push_back(r);
                movable.push_back(overlapping <= 1);
            }
            knownHere.clear();
            // Both edges count, since an insertion may sit exactly at the target's end.
            for (const RealignIndel& d : known)
                if (d.pos >= tg.first && d.pos <= tg.second) knownHere.push_back(d);
            const IndelRealigner::Outcome o = IndelRealigner::realign(
                tg.first, tg.second, reads, movable, knownHere, ref_.data(), refStart_, refEnd_);
            // Stored even when nothing moved, so the target is not tried again. Reads are kept by
            // key rather than pointer, since fetched_ is refilled for the next window while done_
            // lives on.
            TargetResult& res = done_[tg];
            res.realigned = o.realigned;
            for (size_t i = 0; i < o.moved.size(); ++i)
                res.moves.emplace_back(readKey(*reads[static_cast<size_t>(o.moved[i])]), o.moves[i]);
            for (int i : o.heldBack) res.heldBack.push_back(readKey(*reads[static_cast<size_t>(i)]));
        }
        // Rebuilt for each batch from the targets still in done_. A read is movable only when it
        // overlaps a single span, so two targets do not compete for its move.
        moves_.clear();
        held_.clear();
        for (const auto& d : done_) {
            if (d.second.realigned) realigned.push_back(d.first);
            for (const auto& m : d.second.moves) moves_[m.first] = m.second;
            for (const auto& h : d.second.heldBack) ++held_[h];
        }
    }

    ScopedTimer t(writeTimer);
    struct Pending {
        // The start the read will be written with, which differs from read->pos when self is set.
        Locus pos;
        Read* read;
        // Points into moves_, which must not change until the batch is written.
        const RealignMove* self;
    };
    std::vector<Pending> pending;
    for (Read* r : fetched_) {
        // No move is longer than kMaxShift, so a read starting this far right cannot land before
        // w1; nor can those after it, as starts ascend.
        if (r->pos >= w1 + IndelRealigner::kMaxShift) break;
        if (r->pos + IndelRealigner::kMaxShift < w0) continue;
        const RealignMove* self = nullptr;
        // 0x904 is unmapped, secondary and supplementary. Such records share name and read number
        // with the primary one and would otherwise pick up its move.
        if (!(r->flag & 0x904) && !moves_.empty()) {
            const auto it = moves_.find(readKey(*r));
            if (it != moves_.end() && eligible(*r)) self = &it->second;
        }
        const Locus pos = self ? self->pos : r->pos;
        // The final start decides which window writes a read. With a boundary at 1000, a read
        // moved from 998 to 1001 is left out by the window ending there and written by the one
        // starting there.
        if (pos < w0 || pos >= w1) continue;
        pending.push_back({pos, r, self});
    }
    // Moves can upset the fetched order, so it is restored here; reads with equal starts keep the
    // order they came in.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& x, const Pending& y) { return x.pos < y.pos; });
    for (const Pending& p : pending) {
        // A null means the read is not to be written. Flags and keys below are taken from the read
        // as fetched, while w is what gets written.
        Read* w = ra_.filterRead(p.read);
        if (!w) continue;
        const Read& r = *p.read;
        const RealignMove* mate = nullptr;
        // Secondary and supplementary records are not excluded here, so they too get the new mate
        // fields.
        if ((r.flag & 0x1) && !(r.flag & 0x8) && !moves_.empty()) {
            const auto it = moves_.find(mateKey(r));
            if (it != moves_.end()) mate = &it->second;
        }
        if (p.self) {
            ++moved_;
        } else if (!(r.flag & 0x904)) {
            // An unmoved read counts as held back if a target reported it, or if it is not
            // eligible but overlaps a target that was realigned.
            bool held = eligible(r) ? held_.count(readKey(r)) != 0 : false;
            if (!held && !eligible(r) && !realigned.empty()) {
                for (const auto& tg : realigned)
                    if (tg.first < r.end && tg.second > r.pos) held = true;
            }
            if (held) ++heldBack_;
        }
        if (!p.self && !mate)
            writeRead(w);
        else
            writeMoved(*w, p.self, mate);
    }
}

// Writes a read that moved, whose mate moved, or both; the one that did not move is passed as
// null. All edits go to the reused record_, and r keeps its old values for the template length.
void Realigner::Engine::writeMoved(const Read& r, const RealignMove* self, const RealignMove* mate) {
    bam1_t* b = record_.get();
    auto fail = [&](const char* why) {
        throw RuntimeError(
            err_msg("%s: Failed to write to %s: %s\n", rw.name.c_str(), rw.output.c_str(), why));
    };
    if (r.toBam(b) < 0) fail("out of memory");
    const Locus oldFive = (r.flag & 0x10) ? r.end - 1 : r.pos;
    if (self) {
        // CIGAR and position must both be in place before the tags are refreshed, since those are
        // worked out against the reference from the new alignment.
        if (replaceCigar(b, self->cigar) < 0) fail("out of memory");
        b->core.pos = static_cast<int32_t>(self->pos);
        if (refreshAlignmentTags(b, ref_.data(), refStart_) < 0) fail("out of memory");
    }
    // The bin depends on the end, and the end on the CIGAR and position, so both are computed
    // after the move.
    const int32_t end = bam_ref_end(&b->core, bam_rec_cigar(b));
    b->end = end;
    b->core.bin =
        static_cast<uint16_t>(bam_reg2bin(static_cast<uint32_t>(b->core.pos), static_cast<uint32_t>(end)));
    if (mate) {
        b->core.mpos = static_cast<int32_t>(mate->pos);
        const std::string mc = cigarToString(static_cast<int>(mate->cigar.size()), mate->cigar.data());
        // The length is one more than the text because a Z tag is stored with its terminating NUL.
        if (bam_tag_update(b, "MC", 'Z', static_cast<int>(mc.size()) + 1,
                           reinterpret_cast<const uint8_t*>(mc.c_str())) < 0)
            fail("out of memory");
    }
    // The template length from the 5' ends, as the pair's reads now lie.
    if ((r.flag & 0x1) && !(r.flag & 0xC) && r.mtid == r.tid) {
        // The 5' end is the start of a forward read and the last base of a reverse one. A forward
        // read at 1000 with a reverse mate covering [1200, 1300) has ends 1000 and 1299, so d is
        // 299 and the length 300; the mate gets -300.
        const int64_t own5 = (r.flag & 0x10) ? static_cast<int64_t>(end) - 1 : b->core.pos;
        int64_t mate5;
        const bool mateReverse = (r.flag & 0x20) != 0;
        const uint8_t* mc = bam_tag_find(b, "MC");
        if (mate) {
            mate5 = mateReverse ? static_cast<int64_t>(mate->pos + refLength(mate->cigar)) - 1 : mate->pos;
        } else if (mc && *mc == 'Z' && mateReverse) {
            // An unmoved reverse mate's last base comes from its MC tag, counting only operations
            // that use reference: 5S95M2D gives 97.
            const std::string text = bam_tag_string(mc);
            Locus len = 0, num = 0;
            for (char ch : text) {
                if (ch >= '0' && ch <= '9') {
                    num = num * 10 + static_cast<Locus>(ch - '0');
                } else {
                    if (ch == 'M' || ch == 'D' || ch == 'N' || ch == '=' || ch == 'X') len += num;
                    num = 0;
                }
            }
            mate5 = static_cast<int64_t>(r.mpos) + len - 1;
        } else if (!mateReverse) {
            mate5 = r.mpos;
        } else {
            // Without an MC tag the mate's end is worked back from the old template length and
            // this read's old 5' end: 300 with an end at 1000 gives 1299.
            const int64_t t = r.isize;
            mate5 = oldFive + (t > 0 ? t - 1 : t < 0 ? t + 1 : 0);
        }
        const int64_t d = mate5 - own5;
        // The length counts both end bases, hence the extra one away from zero; equal ends give 0.
        b->core.isize = static_cast<int32_t>(d > 0 ? d + 1 : d < 0 ? d - 1 : 0);
    }
    if (write(b) < 0) fail(partWriter->getErrorMessage().c_str());
}

} // namespace quiravel
