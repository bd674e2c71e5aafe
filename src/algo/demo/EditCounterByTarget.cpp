#include "algo/demo/EditCounterByTarget.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/MetricFile.h"
#include "algo/SampleChoice.h"
#include "algo/demo/EditCounterNumbers.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<EditCounterByTarget> editByTargetBuilder(kEditCounterByTargetName, "");

EditCounterByTarget& counterOf(Algo& a) {
    return static_cast<EditCounterByTarget&>(a);
}

void addSamples(Algo& a, const OptionValue& v) {
    std::string list = v.text;
    size_t from = 0;
    while (from <= list.size()) {
        const size_t comma = list.find(',', from);
        const std::string name =
            list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!name.empty()) counterOf(a).sampleNames.push_back(name);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
}

const AlgoOptionTable& counterTable() {
    static const AlgoOptionTable table(
        [] {
            std::vector<AlgoOptionRow> rows = editCounterReadRows<EditCounterByTarget>();
            rows.push_back({{"sample", 1, 0, "List of samples (default: empty to include all)"},
                            ValueKind::PlainText,
                            0,
                            0,
                            addSamples});
            rows.push_back({{"target_list", 1, 0, "List of edit target regions (required)"},
                            ValueKind::ReadPath,
                            0,
                            0,
                            storeValue<&EditCounterByTarget::targetListPath>});
            return rows;
        }(),
        editCounterNumbers());
    return table;
}

constexpr const char* kUsage =
    "  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] output\n\n";

// Clip options: soft-clipped bases of a pair in the expected orientation
// count, cut at the fragment end; reads are not shifted into their clips.
constexpr int kClipOptions = kClipFragmentEnd | kClipNoShiftIntoClip;

} // namespace

EditCounterByTarget::EditCounterByTarget(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : kEditCounterByTargetName) {
    if (!readEditCounterOptions(*this, counterTable(), argc, argv, kUsage)) return;
    if (!ctx.reference) {
        if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
        throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    }
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    loadTargets();
    selectSamples();
    // The table is made with the algorithm: a place it cannot be written ends
    // the run before any read is taken, and it appears only when complete.
    out_.reset(new MetricFile(output, name + ": Failed to open output file " + output + ", "));
}

EditCounterByTarget::~EditCounterByTarget() = default;

void EditCounterByTarget::loadTargets() {
    if (targetListPath.empty()) throw InvalidArgument(name + ": no target list specified");
    IntervalList list;
    if (!list.load(targetListPath.c_str()))
        throw RuntimeError(name + ": failed to open target list file " + targetListPath);
    if (!list.exportRecords(targets))
        throw RuntimeError(name + ": invalid target list file " + targetListPath);
    if (ctx->intervals) {
        IntervalMap driver;
        ctx->intervals->getIntervals(driver);
        for (auto& c : targets) {
            const auto found = driver.find(c.first);
            if (found == driver.end()) continue;
            std::vector<IntervalList::Target> cut;
            for (const IntervalList::Target& t : c.second)
                for (const Interval& iv : found->second) {
                    const Locus s = std::max(t.start, iv.start), e = std::min(t.end, iv.end);
                    if (s >= e) continue;
                    IntervalList::Target piece = t;
                    piece.start = s;
                    piece.end = e;
                    cut.push_back(piece);
                }
            // Pieces of one target follow the driver's intervals; the
            // windows want them by start.
            std::stable_sort(cut.begin(), cut.end(),
                             [](const IntervalList::Target& x, const IntervalList::Target& y) {
                                 return x.start < y.start;
                             });
            c.second.swap(cut);
        }
    }
    for (auto& c : targets) {
        std::stable_sort(
            c.second.begin(), c.second.end(),
            [](const IntervalList::Target& x, const IntervalList::Target& y) { return x.start < y.start; });
        Locus m = 0;
        for (const IntervalList::Target& t : c.second) m = std::max(m, t.end - t.start);
        longest[c.first] = m;
    }
}

void EditCounterByTarget::selectSamples() {
    if (sampleNames.empty()) return;
    const ReadFileHeader& header = *ctx->reads->getHeader();
    samples.assign(header.samples.size(), false);
    bool bad = false, listed = false;
    for (const std::string& s : sampleNames) {
        size_t i = 0;
        while (i < header.samples.size() && s != header.samples[i]) ++i;
        if (i == header.samples.size()) {
            if (!listed) fputs(inputSampleChoiceLine(name, &header).c_str(), stderr);
            listed = true;
            fprintf(stderr, "%s: sample name %s is not in input\n", name.c_str(), s.c_str());
            bad = true;
        } else if (samples[i]) {
            fprintf(stderr, "%s: sample name %s is already specified\n", name.c_str(), s.c_str());
            bad = true;
        } else {
            samples[i] = true;
        }
    }
    if (bad) throw InvalidArgument(name + ": invalid sample list");
}

void EditCounterByTarget::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw RuntimeError(name + ": unexpected shard result");
    for (const auto& e : r->counts) {
        auto& c = counts[e.first];
        c.first += e.second.first;
        c.second += e.second.second;
    }
}

void EditCounterByTarget::finish() {
    std::string text;
    char line[64];
    for (const auto& e : counts) {
        snprintf(line, sizeof line, "\t%llu\t%llu\n", static_cast<unsigned long long>(e.second.first),
                 static_cast<unsigned long long>(e.second.second));
        text += e.first;
        text += line;
    }
    out_->write(text);
    out_->close(name);
}

Algo::Engine* EditCounterByTarget::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// ---------------------------------------------------------------------------
// Engine

EditCounterByTarget::Engine::Engine(const AlgoContext& ctx, EditCounterByTarget& algo)
    : Algo::Engine(ctx, algo), ec_(algo) {}

size_t EditCounterByTarget::Engine::firstAfter(const std::vector<IntervalList::Target>& list, Locus a) const {
    const auto m = ec_.longest.find(ctx->shard.contig);
    const Locus from = m == ec_.longest.end() || a < m->second ? 0 : a - m->second;
    return static_cast<size_t>(
        std::lower_bound(list.begin(), list.end(), from,
                         [](const IntervalList::Target& t, Locus x) { return t.start < x; }) -
        list.begin());
}

void EditCounterByTarget::Engine::init() {
    Algo::Engine::init();
    start = end = ctx->shard.end;
    const auto found = ec_.targets.find(ctx->shard.contig);
    list_ = found == ec_.targets.end() ? nullptr : &found->second;
    if (!list_) return;
    // Every target that reaches into the shard and has not ended before it,
    // also one that starts in an earlier shard: it is counted here, where
    // its end lies, and needs its reads from its start.
    for (size_t i = firstAfter(*list_, ctx->shard.start); i < list_->size(); ++i) {
        const IntervalList::Target& t = (*list_)[i];
        if (t.start >= ctx->shard.end) break;
        if (t.end <= ctx->shard.start) continue;
        start = std::min(start, t.start);
        end = std::max(end, t.end == kLocusMax ? ctx->contig->end : t.end);
    }
}

void EditCounterByTarget::Engine::exec(Locus a, Locus b) {
    start = end;
    if (!list_) return;
    for (size_t i = firstAfter(*list_, a); i < list_->size(); ++i) {
        const IntervalList::Target& t = (*list_)[i];
        // A target reaching past its contig ends with it.
        const Locus te = std::min(t.end, ctx->contig->end);
        if (te <= a) continue;
        if (te > b)
            start = std::min(start, t.start);
        else
            countTarget(t);
        if (t.start >= b) break;
    }
}

void EditCounterByTarget::Engine::countTarget(const IntervalList::Target& t) {
    static Timer* fetchRefTimer = Timer::get("fetch_ref");
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* countTimer = Timer::get("count");
    const Locus s = t.start;
    const Locus e = std::min(t.end, ctx->contig->end);
    if (e <= s) return;
    int n;
    {
        ScopedTimer tm(fetchRefTimer);
        ref_.resize(e - s);
        n = ctx->reference->fetch(ctx->shard.contig, s, e, &ref_[0]);
    }
    // A contig of the reads that the reference cannot give would leave its
    // targets out of the table without a word.
    if (n < 0)
        throw RuntimeError(
            err_msg("%s: cannot fetch the reference of %s:%u-%u", ec_.name.c_str(), ctx->shard.contig, s, e));
    if (n == 0) return;
    reads_.clear();
    {
        ScopedTimer tm(fetchTimer);
        ctx->reads->getReads(s, s + static_cast<Locus>(n), ec_.readFlagMask, reads_);
    }
    for (auto it = reads_.begin(); it != reads_.end();) {
        const Read* r = *it;
        const int32_t sample = r->rg ? r->rg->sampleIndex : -1;
        const bool unselected =
            !ec_.samples.empty() && (sample < 0 || static_cast<size_t>(sample) >= ec_.samples.size() ||
                                     !ec_.samples[static_cast<size_t>(sample)]);
        if (unselected || r->mapq < ec_.minMapQual)
            it = reads_.erase(it);
        else
            ++it;
    }
    ScopedTimer tm(countTimer);
    getReadClips(s, s + static_cast<Locus>(n), static_cast<uint8_t>(ec_.minBaseQual), reads_, clips_,
                 kClipOptions);
    std::set<std::string> all, edited;
    for (const ReadClip& c : clips_) {
        const Read& r = *c.read;
        all.insert(r.name);
        bool edit = static_cast<int64_t>(c.eoff) - c.soff != static_cast<int64_t>(c.eloc) - c.sloc;
        if (!edit) {
            const char* bases = r.getBases();
            for (int32_t q = c.soff; q < c.eoff && bases; ++q) {
                const Locus p = c.sloc + static_cast<Locus>(q - c.soff);
                if (p < s || p >= s + static_cast<Locus>(n)) continue;
                if (r.quals[q] >= ec_.minBaseQual && bases[q] != ref_[p - s]) {
                    edit = true;
                    break;
                }
            }
        }
        if (edit) edited.insert(r.name);
    }
    if (all.empty()) return;
    auto& c = counts_[t.name];
    c.first += all.size();
    c.second += edited.size();
}

Algo::Result* EditCounterByTarget::Engine::result() {
    std::unique_ptr<Result> r(new Result);
    r->counts.swap(counts_);
    return r.release();
}

} // namespace quiravel
