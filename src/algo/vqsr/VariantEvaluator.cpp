/*
 * Compares evaluation VCF tracks with comparison VCF tracks position by position and writes the
 * tallies as a text report of GATKReport tables. The constructor turns the options into numbered
 * tracks and opens their caches; init builds the stratifiers and evaluators and sizes one flat
 * array of slots, indexed by stratum and then evaluator. Each engine copies the caches, classifies
 * the records of its window, pairs them by position and lets evaluate update its own slots. merge
 * folds those slots into the totals, and finish prints them. The slot layout g * e + j is shared
 * by evaluate, merge and report, so a change to it has to be made in all three.
 */
#include "algo/vqsr/VariantEvaluator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/MetricFile.h"
#include "algo/OptionParser.h"
#include "algo/vqsr/VariantEvaluatorCounting.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] --eval eval.vcf report.txt\n\n";

// Where each option's value goes, and how its file is checked against the
// reference's contigs.
enum class Target { Eval, Comp, Dbsnp, Known, Name };
// None skips the check; Tolerant and Strict both run checkVcfContigs and differ only in its last
// argument.
enum class ContigCheck { None, Tolerant, Strict };

struct OptionTarget {
    const char* option;
    Target target;
    // The track name when no --name is pending (Eval, Comp), or always (Dbsnp).
    const char* trackName;
    // None for known, whose value may be a track name and not a file.
    ContigCheck check;
};

// Each name has to match a row of optionTable(): takeOption looks the option up here and refuses
// one it does not find as unknown.
const OptionTarget kTargets[] = {
    {"dbsnp", Target::Dbsnp, "dbsnp", ContigCheck::Tolerant},
    {"known", Target::Known, nullptr, ContigCheck::None},
    {"comp", Target::Comp, "comp", ContigCheck::Strict},
    {"eval", Target::Eval, "eval", ContigCheck::Strict},
    {"name", Target::Name, nullptr, ContigCheck::None},
};

const OptionTarget* targetOf(const char* option) {
    for (const OptionTarget& t : kTargets)
        if (strcmp(t.option, option) == 0) return &t;
    return nullptr;
}

TemplateAlgoBuilder<VariantEvaluator> variantEvaluatorBuilder("VariantEvaluator", kHiddenAlgoLabel);

// Alleles are compared by length and bytes, since an ALT allele may end at a comma inside its
// column and not at a NUL. The length test comes first, so memcmp never reads past the shorter
// allele.
bool sameAllele(const char* a, int32_t na, const char* b, int32_t nb) {
    return na == nb && memcmp(a, b, static_cast<size_t>(na)) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Records

VariantEvaluator::TrackRecord VariantEvaluator::TrackRecord::classify(const VCFCache::Event* event,
                                                                      int32_t track) {
    // Sums up one record: type is the union of the kinds of all its ALT alleles, while alt and
    // altLen describe the first one only. REF A with ALT G,AT gives nAlt 2, alt G and type kSnp |
    // kIndel. The allele pointers can lead into the event's own text, so the result must not
    // outlive the cached event.
    TrackRecord r;
    r.record = event;
    r.track = track;
    const char* ref = event->column(VCFCache::Event::REF);
    // REF's length is the distance between the two column starts less the one byte that ends REF:
    // starts 10 and 13 give a length of 2. When that yields 0, strlen decides.
    const uint32_t span = event->col[VCFCache::Event::ALT] - event->col[VCFCache::Event::REF];
    int32_t refLen = span > 0 ? static_cast<int32_t>(span - 1) : 0;
    if (refLen == 0) refLen = static_cast<int32_t>(strlen(ref));
    // Needs at least one character between the brackets, so a bare <> is not symbolic.
    auto symbolic = [](const char* s, int32_t n) { return n > 2 && s[0] == '<' && s[n - 1] == '>'; };
    // A symbolic REF is held as a code of length 1, so a symbolic ALT, at least 3 characters long,
    // takes the unequal length branch below.
    if (symbolic(ref, refLen)) {
        r.ref = symbolicAlleleCode(ref, refLen);
        r.refLen = 1;
    } else {
        r.ref = ref;
        r.refLen = refLen;
    }
    const char* p = event->column(VCFCache::Event::ALT);
    for (bool first = true;; first = false) {
        const char* c = strchr(p, ',');
        const int32_t n = static_cast<int32_t>(c ? c - p : static_cast<long>(strlen(p)));
        const bool sym = symbolic(p, n);
        if (first) {
            if (sym) {
                r.alt = symbolicAlleleCode(p, n);
                r.altLen = 1;
            } else {
                r.alt = p;
                r.altLen = n;
            }
        }
        // A lone dot means no ALT allele: it adds nothing to nAlt or type, though alt still points
        // at it.
        if (!(n == 1 && p[0] == '.')) {
            ++r.nAlt;
            if (n >= 1) {
                // Equal lengths with different bytes are a substitution: A to G is kSnp, AC to GT
                // is kMnp. A symbolic ALT can happen to be as long as REF, hence the test for it
                // here too; it cannot have length 2, so the order of the tests does no harm. An
                // ALT equal to REF counts in nAlt but sets no type bit.
                if (n == r.refLen) {
                    if (memcmp(p, r.ref, static_cast<size_t>(n)) != 0)
                        r.type |= n == 1 ? kSnp : n == 2 ? kMnp : sym ? kSymbolic : kMnp;
                } else {
                    r.type |= sym ? kSymbolic : kIndel;
                }
            }
        }
        if (!c) break;
        p = c + 1;
    }
    return r;
}

// ---------------------------------------------------------------------------
// VariantEvaluator

VariantEvaluator::VariantEvaluator(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "VariantEvaluator") {
    modeMask = modeBit(RunMode::Traversal);
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    const std::map<std::string, std::string>& evalMap = evalByName_;
    const std::map<std::string, std::string>& compMap = compByName_;
    const std::vector<std::string>& known = known_;
    outputPath = requireOutput(*this, argc, argv);
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (evalMap.empty()) throw InvalidArgument(name + ": no evaluation track");
    // Without a comparison track nothing would be evaluated at all.
    if (compMap.empty()) throw InvalidArgument(name + ": no comparison track (--comp or --dbsnp)");

    // The maps iterate in name order, so a track's number follows its name and not its place on
    // the command line: dbsnp is 0 and hapmap is 1 whichever was given first. That number indexes
    // names, files and caches alike, and is what knownTracks and TrackRecord::track hold.
    for (const auto& kv : compMap) {
        compNames.push_back(kv.first);
        compFiles.push_back(kv.second);
    }
    for (const auto& kv : evalMap) {
        evalNames.push_back(kv.first);
        evalFiles.push_back(kv.second);
    }
    // A --known value names comparison tracks by name or by file; without
    // one, dbSNP is what is known.
    for (const std::string& v : known) {
        bool matched = false;
        // The search goes on after a match, because one file may serve several tracks under
        // different names, and each of them then counts as known.
        for (size_t j = 0; j < compNames.size(); ++j) {
            if (compNames[j] == v || compFiles[j] == v) {
                knownTracks.insert(static_cast<int>(j));
                matched = true;
            }
        }
        if (!matched) throw InvalidArgument(name + ": --known " + v + " names no comparison track");
    }
    // Without a track called dbsnp the set simply stays empty.
    if (known.empty()) {
        for (size_t j = 0; j < compNames.size(); ++j)
            if (compNames[j] == "dbsnp") knownTracks.insert(static_cast<int>(j));
    }

    // These caches serve as templates: the engines copy them, and setContig, advance and fetch are
    // called on the copies only.
    for (const std::string& f : evalFiles) evalCaches.push_back(std::make_unique<VCFCache>(f.c_str()));
    for (const std::string& f : compFiles) compCaches.push_back(std::make_unique<VCFCache>(f.c_str()));
    for (const std::vector<std::string>* files : {&evalFiles, &compFiles})
        for (const std::string& f : *files)
            for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(f + suffix);
}

const AlgoOptionTable& VariantEvaluator::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"dbsnp", 1, 'd', "dbSNP file"}, ValueKind::ReadPath, 0, 0, takeOption, kVcfIndexSuffixes},
            // The name of a track, or a file.
            {{"known", 1, 'k', "Known variants file"},
             ValueKind::ReadPathIfExists,
             0,
             0,
             takeOption,
             kVcfIndexSuffixes},
            AlgoOptionRow{
                {"comp", 1, 0, "Comparison file"}, ValueKind::ReadPath, 0, 0, takeOption, kVcfIndexSuffixes}
                .listOfFiles(),
            AlgoOptionRow{{"eval", 1, 0, "Evaluation file (required)"},
                          ValueKind::ReadPath,
                          0,
                          0,
                          takeOption,
                          kVcfIndexSuffixes}
                .listOfFiles(),
            {{"name", 1, 0, "Track name for the next comp or eval file"},
             ValueKind::PlainText,
             0,
             0,
             takeOption},
        },
        NumberRule(optionValueMessages("%s: unknown option")));
    return table;
}

// Stores one option's value as the table is read. The cast holds because this table is read only
// with a VariantEvaluator as owner. The contig check runs before anything is stored, so an
// incompatible file stops the run while the options are still being read.
void VariantEvaluator::takeOption(Algo& owner, const OptionValue& v) {
    VariantEvaluator& e = static_cast<VariantEvaluator&>(owner);
    const OptionTarget* t = targetOf(v.name);
    if (!t) throw InvalidArgument(e.name + ": unknown option");
    const std::string value = v.text;
    if (t->check != ContigCheck::None &&
        !checkVcfContigs(e.ctx->reference, value.c_str(), t->check == ContigCheck::Strict))
        throw InvalidArgument(e.name + ": Contigs in vcf " + value + " are not compatible with reference");
    const std::string& pending = e.pendingName_;
    switch (t->target) {
        case Target::Name: e.pendingName_ = value; break;
        case Target::Eval: e.evalByName_[pending.empty() ? t->trackName : pending] = value; break;
        case Target::Comp: e.compByName_[pending.empty() ? t->trackName : pending] = value; break;
        // Filed under its fixed name whatever --name said, because the default choice of known
        // tracks looks for exactly that name.
        case Target::Dbsnp: e.compByName_[t->trackName] = value; break;
        case Target::Known: e.known_.push_back(value); break;
    }
}

VariantEvaluator::~VariantEvaluator() = default;

void VariantEvaluator::init() {
    if (ctx->mode == RunMode::Help) return;
    // A sharded run would write a partial report that nothing merges.
    Algo::init();
    // The evaluators receive the address of processedLoci, which merge keeps adding to, so they
    // have to be printed after the last merge to see the full count.
    stratifiers = vareval::makeStratifiers(compNames, evalNames, knownTracks);
    evaluators = vareval::makeEvaluators(&processedLoci);
    stateNames.clear();
    int strata = 1;
    for (const auto& s : stratifiers) {
        stateNames.push_back(s->states());
        strata *= static_cast<int>(s->states().size());
    }
    // One slot for each evaluator in each combination of states: 2 evaluators with stratifiers of
    // 2, 3 and 4 states need 2 * 24 = 48 slots.
    nSlots = static_cast<int>(evaluators.size()) * strata;
    total.clear();
    total.resize(static_cast<size_t>(nSlots));
    // Created now, so that an unwritable place fails before any record is read.
    reportFile =
        std::make_unique<MetricFile>(outputPath, name + ": failed to open output file " + outputPath + ": ");
}

Algo::Engine* VariantEvaluator::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// Updates every evaluator once for each combination of states the site belongs to. A site may be
// in several states of one stratifier, so with 2 states set in one and 3 in another it is counted
// in 6 strata. The index stays within the slots only if stratify leaves one flag for each entry of
// states().
void VariantEvaluator::evaluate(const Site& site, std::vector<Slot>& slots,
                                std::vector<std::vector<bool>>& scratch) const {
    const size_t k = stratifiers.size();
    scratch.resize(k);
    constexpr size_t kMaxStratifiers = 8;
    if (k > kMaxStratifiers) return;
    int digit[kMaxStratifiers];
    int radix[kMaxStratifiers];
    for (size_t i = 0; i < k; ++i) {
        stratifiers[i]->stratify(site, scratch[i]);
        radix[i] = static_cast<int>(scratch[i].size());
        digit[i] = -1;
        for (int s = 0; s < radix[i]; ++s) {
            if (scratch[i][static_cast<size_t>(s)]) {
                digit[i] = s;
                break;
            }
        }
        // A site with no state in some stratifier belongs to no stratum. Returning here also
        // guarantees a set flag in each stratifier, which the unbounded search for the first one
        // further down relies on.
        if (digit[i] < 0) return;
    }
    const size_t e = evaluators.size();
    for (;;) {
        // Mixed radix number of the stratum, first stratifier most significant: radices 2, 3, 4
        // with digits 1, 2, 3 give ((1 * 3) + 2) * 4 + 3 = 23, the last of 24.
        size_t g = 0;
        for (size_t i = 0; i < k; ++i) g = g * static_cast<size_t>(radix[i]) + static_cast<size_t>(digit[i]);
        for (size_t j = 0; j < e; ++j) evaluators[j]->update(slots[g * e + j], site);
        // The odometer: the last stratifier turns fastest.
        size_t i = k;
        // Finds the rightmost digit that can move on to another set state and puts the digits to
        // its right back to their first set state. When none can move, i reaches 0 and all
        // combinations are done.
        for (; i > 0; --i) {
            const size_t d = i - 1;
            int next = digit[d] + 1;
            while (next < radix[d] && !scratch[d][static_cast<size_t>(next)]) ++next;
            if (next < radix[d]) {
                digit[d] = next;
                for (size_t r = d + 1; r < k; ++r) {
                    int first = 0;
                    while (!scratch[r][static_cast<size_t>(first)]) ++first;
                    digit[r] = first;
                }
                break;
            }
        }
        if (i == 0) return;
    }
}

void VariantEvaluator::merge(const Shard&, Algo::Result* result) {
    // Ownership is taken before the checks, so the result is freed even when the shard is refused.
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r || r->slots.size() != total.size()) throw RuntimeError(name + ": unexpected shard result");
    processedLoci += r->processedLoci;
    const size_t e = evaluators.size();
    // An empty slot is a stratum the shard never touched. The first filled one is moved in whole
    // and later ones are combined by the evaluator that i % e recovers from the slot layout.
    for (size_t i = 0; i < total.size(); ++i) {
        Slot& theirs = r->slots[i];
        if (!theirs) continue;
        if (!total[i])
            total[i] = std::move(theirs);
        else
            evaluators[i % e]->merge(total[i], theirs);
        theirs.reset();
    }
}

// Builds the whole report in memory, one table per evaluator. Strata whose slot is still empty get
// no row.
std::string VariantEvaluator::report() const {
    std::string out;
    char buf[256];
    snprintf(buf, sizeof buf, "#:GATKReport.v1.1:%zu\n", evaluators.size());
    out += buf;
    const size_t e = evaluators.size();
    const size_t strata = e ? total.size() / e : 0;
    // The state of each stratifier for flat stratum index g.
    auto stateOf = [this](size_t g, size_t k) {
        // Undoes the index built in evaluate: dividing by the state counts of the later
        // stratifiers leaves digit k lowest. With 2, 3 and 4 states, g = 23 and k = 1 give 23 / 4
        // = 5 and 5 % 3 = 2.
        for (size_t i = stratifiers.size(); i-- > k + 1;) g /= stateNames[i].size();
        return g % stateNames[k].size();
    };
    for (size_t j = 0; j < e; ++j) {
        const Evaluator& ev = *evaluators[j];
        // The table's first line states the number of rows, so they are counted ahead of the
        // printing loop, which must skip the same strata.
        int rows = 0;
        for (size_t g = 0; g < strata; ++g)
            if (total[g * e + j]) rows += ev.rowsPerStratum();
        const std::vector<Column>& cols = ev.columns();
        snprintf(buf, sizeof buf,
                 "#:GATKTable:%d:%d:", static_cast<int>(1 + stratifiers.size() + cols.size()), rows);
        out += buf;
        // One text column for the table name and one for each stratifier, ahead of the evaluator's
        // own columns.
        for (size_t i = 0; i < 1 + stratifiers.size(); ++i) out += "%s:";
        for (const Column& c : cols) {
            out += c.format;
            out += ':';
        }
        out += ";\n";
        out += "#:GATKTable:";
        out += ev.name();
        out += ':';
        out += ev.description();
        out += '\n';
        out += ev.name();
        for (const auto& s : stratifiers) {
            out += '\t';
            out += s->name();
        }
        for (const Column& c : cols) {
            out += '\t';
            out += c.name;
        }
        out += '\n';
        for (size_t g = 0; g < strata; ++g) {
            const Slot& slot = total[g * e + j];
            if (!slot) continue;
            for (int row = 0; row < ev.rowsPerStratum(); ++row) {
                out += ev.name();
                for (size_t k = 0; k < stratifiers.size(); ++k) {
                    out += '\t';
                    out += stateNames[k][stateOf(g, k)];
                }
                // print has to begin with its own tab, as none is written after the last state.
                ev.print(out, *slot, row);
                out += '\n';
            }
        }
        out += '\n';
    }
    return out;
}

void VariantEvaluator::finish() {
    // No report file means init did not get as far as creating it, as in help mode, or finish has
    // already run.
    if (!reportFile) return;
    reportFile->write(report());
    reportFile->close(name);
    reportFile.reset();
    evalCaches.clear();
    compCaches.clear();
}

// ---------------------------------------------------------------------------
// VariantEvaluator::Engine

VariantEvaluator::Engine::Engine(const AlgoContext& ctx, VariantEvaluator& algo)
    : Algo::Engine(ctx, algo), algo_(algo) {
    for (const auto& c : algo.evalCaches) evalCaches_.push_back(std::make_unique<VCFCache>(*c));
    for (const auto& c : algo.compCaches) compCaches_.push_back(std::make_unique<VCFCache>(*c));
}

VariantEvaluator::Engine::~Engine() = default;

// Gives the engine fresh slots and a zero count; result() moves the slots away, so this must run
// again before the next exec.
void VariantEvaluator::Engine::init() {
    Algo::Engine::init();
    for (auto& c : evalCaches_) c->setContig(ctx->shard.contig);
    for (auto& c : compCaches_) c->setContig(ctx->shard.contig);
    processedLoci_ = 0;
    slots_.clear();
    slots_.resize(static_cast<size_t>(algo_.nSlots));
}

// The caller gets ownership through the raw pointer, and merge takes it up again. The clear leaves
// the moved-from vector in a known, empty state.
Algo::Result* VariantEvaluator::Engine::result() {
    auto r = std::make_unique<Result>();
    r->processedLoci = processedLoci_;
    r->slots = std::move(slots_);
    slots_.clear();
    return r.release();
}

// Handles the half-open window [a, b). Sites hold pointers to cached events, so they are evaluated
// before this call returns and the next one advances the caches.
void VariantEvaluator::Engine::exec(Locus a, Locus b) {
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* evalTimer = Timer::get("eval");
    start = b; // no reads are needed
    processedLoci_ += b - a;
    sites_.clear();
    vareval::beginWindow();
    {
        ScopedTimer t(fetchTimer);
        // Each record is taken by the window holding its position, and only there.
        auto take = [&](VCFCache& cache, int32_t track, bool eval) {
            cache.advance(a, b);
            events_.clear();
            cache.fetch(a, b, events_);
            for (const VCFCache::Event* e : events_) {
                if (e->pos < 0 || static_cast<Locus>(e->pos) < a || static_cast<Locus>(e->pos) >= b) continue;
                // Only one half of the site is filled at this stage, which is what posOf depends
                // on; the pairing fills the other half.
                Site s;
                (eval ? s.eval : s.comp) = TrackRecord::classify(e, track);
                sites_.push_back(s);
            }
        };
        // Evaluation tracks are taken before comparison tracks, and the stable sort keeps that
        // order within a position. pairAndEvaluate needs it to split a bucket at its first
        // comparison record.
        for (size_t i = 0; i < evalCaches_.size(); ++i) take(*evalCaches_[i], static_cast<int32_t>(i), true);
        for (size_t j = 0; j < compCaches_.size(); ++j) take(*compCaches_[j], static_cast<int32_t>(j), false);
    }
    ScopedTimer t(evalTimer);
    auto posOf = [](const Site& s) { return (s.eval.record ? s.eval.record : s.comp.record)->pos; };
    std::stable_sort(sites_.begin(), sites_.end(),
                     [&posOf](const Site& x, const Site& y) { return posOf(x) < posOf(y); });
    for (size_t i = 0; i < sites_.size();) {
        size_t j = i + 1;
        while (j < sites_.size() && posOf(sites_[j]) == posOf(sites_[i])) ++j;
        pairAndEvaluate(&sites_[i], j - i);
        i = j;
    }
}

// Works on the records of one position, evaluation records in [0, nE) and comparison records in
// [nE, n). Each pair of an evaluation and a comparison track is treated on its own, so a record is
// evaluated once for every track on the other side.
void VariantEvaluator::Engine::pairAndEvaluate(Site* bucket, size_t n) {
    const size_t nE = static_cast<size_t>(
        std::find_if(bucket, bucket + n, [](const Site& s) { return s.comp.record != nullptr; }) - bucket);
    const int32_t evalTracks = static_cast<int32_t>(evalCaches_.size());
    const int32_t compTracks = static_cast<int32_t>(compCaches_.size());
    for (int32_t i = 0; i < evalTracks; ++i) {
        for (int32_t j = 0; j < compTracks; ++j) {
            // Clears the partners left by the previous pair of tracks. The track number is still
            // set, so a comparison record evaluated alone tells which evaluation track it was held
            // against.
            for (size_t q = nE; q < n; ++q) {
                if (bucket[q].comp.track != j) continue;
                bucket[q].eval = TrackRecord();
                bucket[q].eval.track = i;
            }
            for (size_t s = 0; s < nE; ++s) {
                Site& site = bucket[s];
                if (site.eval.track != i) continue;
                site.comp = TrackRecord();
                site.comp.track = j;
                // Best match so far: 0 none, 1 compatible, 2 same REF and same first ALT.
                int best = 0;
                for (size_t q = nE; q < n; ++q) {
                    Site& p = bucket[q];
                    if (p.comp.track != j) continue;
                    int level;
                    // A record without a variant type is compatible with anything. Otherwise the
                    // types must be equal, so an indel never pairs with a SNP at the same
                    // position.
                    if (site.eval.type == 0 || p.comp.type == 0) {
                        level = 1;
                    } else if (site.eval.type != p.comp.type) {
                        continue;
                    } else {
                        level = sameAllele(site.eval.alt, site.eval.altLen, p.comp.alt, p.comp.altLen) &&
                                        sameAllele(site.eval.ref, site.eval.refLen, p.comp.ref, p.comp.refLen)
                                    ? 2
                                    : 1;
                    }
                    // The first compatible record is a provisional partner and gives way only to
                    // the first exact one. For A to G against A to T and then A to G, the partner
                    // is A to T at level 1, then A to G at level 2.
                    if (level == 2 && best < 2)
                        site.comp = p.comp;
                    else if (!site.comp.record)
                        site.comp = p.comp;
                    if (level > best) best = level;
                    // Set for every compatible record, even one not chosen as partner, so that the
                    // last loop does not evaluate it as unmatched.
                    p.eval = site.eval;
                }
            }
            // Evaluation records go in with or without a partner; comparison records follow only
            // when nothing was compatible with them, so a matched pair is not counted twice.
            for (size_t s = 0; s < nE; ++s)
                if (bucket[s].eval.track == i) algo_.evaluate(bucket[s], slots_, scratch_);
            for (size_t q = nE; q < n; ++q)
                if (bucket[q].comp.track == j && !bucket[q].eval.record)
                    algo_.evaluate(bucket[q], slots_, scratch_);
        }
    }
}

} // namespace quiravel
