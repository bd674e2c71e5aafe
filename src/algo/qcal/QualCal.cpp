/*
 * Counts wrong qualities of aligned reads into a table, or sums or plots tables made earlier. The
 * constructor settles which of the three runs; merging and plotting load their tables there, and
 * finish() has only to write. When counting, QualCal::init() lists the read groups first. An
 * engine then fills counts of its own: init() makes them, exec() adds the reads of a window
 * through countRead(), and result() hands them over for merge() to add to totals. Bins are added
 * by position, so engines and totals must share the same settings.
 */
#include "algo/qcal/QualCal.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/CopiedInputs.h"
#include "algo/KnownSites.h"
#include "algo/MergeParts.h"
#include "algo/MetricFile.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/io/sameFile.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

// The cast is unchecked. It holds because the option table is read only by the QualCal
// constructor, which passes itself, and options is already constructed when the constructor body
// runs.
QualCal::Options& optionsOf(Algo& a) {
    return static_cast<QualCal&>(a).options;
}

// Sizes are read strictly in base 10.
const NumberRule kQualCalNumbers(optionValueMessages("%s: unknown option"));

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// A row pairs an option with the kind of its value, the limits of a number and the setter that
// stores it; a new option needs a row here and a field in Options.
const AlgoOptionTable& qualCalOptions() {
    static const AlgoOptionTable table(
        {
            AlgoOptionRow{{"known_sites", 1, 'k',
                           "Known sites VCF, indexed; positions inside its records are not counted\n"
                           "(repeatable)"},
                          ValueKind::ReadPath,
                          0,
                          0,
                          [](Algo& a, const OptionValue& v) { optionsOf(a).knownSites.push_back(v.text); },
                          kVcfIndexSuffixes}
                .listOfFiles(),
            {{"indel", 0, 0, "Also count insertion and deletion events (I, D)"},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { optionsOf(a).indel = true; }},
            // Keys index dense tables of 4^k entries, as the table reader allows.
            {{"mismatches_context_size", 1, 0, "Context size of base events (default: 2)"},
             ValueKind::Int,
             1,
             8,
             [](Algo& a, const OptionValue& v) {
                 // The upper limit of 8 gives 4^8 = 65536 keys for one event and quality; the
                 // default of 2 gives 16.
                 optionsOf(a).args.mismatchesContextSize = static_cast<int>(v.integer);
             }},
            {{"indels_context_size", 1, 0, "Context size of insertion and deletion events (default: 3)"},
             ValueKind::Int,
             1,
             8,
             [](Algo& a, const OptionValue& v) {
                 // One size serves both indel events, which is why countRead() builds a single
                 // contextI_ for insertions and deletions.
                 optionsOf(a).args.indelsContextSize = static_cast<int>(v.integer);
             }},
            {{"low_quality_tail", 1, 0,
              "Read-end bases of this quality or lower read as N in contexts (default: 2)"},
             ValueKind::Int,
             0,
             255,
             [](Algo& a, const OptionValue& v) {
                 // The comparison in countRead() is inclusive and touches contexts only. With a
                 // value of 20, an end base of quality 15 gets no context bin but is still counted
                 // by quality and by cycle.
                 optionsOf(a).args.lowQualityTail = static_cast<int>(v.integer);
             }},
            {{"maximum_cycle_value", 1, 0, "Largest cycle; a longer read is an error (default: 500)"},
             ValueKind::Int,
             1,
             100000,
             [](Algo& a, const OptionValue& v) {
                 // The value also fixes where a cycle is stored, at cycle plus maximum: with 500,
                 // cycle -500 is slot 0 and cycle 500 is slot 1000. Tables made with different
                 // maxima therefore cannot be added slot by slot.
                 optionsOf(a).args.maximumCycleValue = static_cast<int>(v.integer);
             }},
            {{"merge", 0, 0, "Merge tables: the output, then the tables; no inputs"},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { optionsOf(a).merge = true; }},
            {{"plot", 0, 0, "Write the CSV of --before [and --after] tables; no inputs"},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { optionsOf(a).plot = true; }},
            {{"before", 1, 0, "Plot mode: the table of the original qualities"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) { optionsOf(a).before = v.text; }},
            {{"after", 1, 0, "Plot mode: the table made under --qual_cal of the --before table"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) { optionsOf(a).after = v.text; }},
        },
        kQualCalNumbers);
    // The setters capture nothing and receive the Algo as an argument, so this one table can serve
    // any number of QualCal objects.
    return table;
}

const char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s [-k known_sites.vcf.gz] [algo_options] recal_table.txt\n"
    "  driver --algo QualCal --merge recal_table.txt part_table.txt ...\n"
    "  driver --algo QualCal --plot --before recal_table.txt [--after recal_table_after.txt] plot.csv\n\n";

// No other code here refers to this object; constructing it during static initialization is what
// registers the algorithm.
TemplateAlgoBuilder<QualCal> qualCalBuilder("QualCal", "");

// Reads that are never counted: unmapped, secondary, QC-failed, duplicate.
constexpr uint32_t kSkippedFlags = 0x4 | 0x100 | 0x200 | 0x400;
// The filter's default min_qual: lower qualities are never recalibrated.
constexpr int kMinQual = 6;
// The insertion and deletion quality of a read without BI or BD.
constexpr int kDefaultIndelQual = 45;

// Tells whether two tables may be added bin by bin. The position of a bin has a meaning only under
// its settings: key 1 is the context AC at size 2 but AAC at size 3, and slot 501 is cycle 1 under
// a maximum of 500 but cycle -499 under 1000.
bool sameArguments(const QualCalArguments& a, const QualCalArguments& b) {
    return a.context == b.context && a.cycle == b.cycle &&
           a.mismatchesContextSize == b.mismatchesContextSize && a.indelsContextSize == b.indelsContextSize &&
           a.lowQualityTail == b.lowQualityTail && a.maximumCycleValue == b.maximumCycleValue;
}

} // namespace

QualCal::QualCal(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc > 0 ? argv[0] : "QualCal") {
    // Set before the options are read; no option turns either covariate off.
    options.args.context = options.args.cycle = true;
    // When read() returns false, output_ stays null, and that makes finish() do nothing.
    if (!qualCalOptions().read(*this, argc, argv, kUsage)) return;
    // optind is the index of the first word that is not an option, so this counts the output and
    // all that follows it: "sum.txt a.txt b.txt" gives 3. Merging needs at least 2, the other
    // modes accept no more than 1.
    const int words = argc - optind;
    outputPath_ =
        requireOutput(*this, argc, argv, kMissingOutput, MessageText::Plain, AfterOutput::TakenByCaller);
    if (options.merge && options.plot) throw InvalidArgument(name + ": --merge and --plot are exclusive");

    if (options.merge || options.plot) {
        if (ctx.reads) throw InvalidArgument(name + ": --merge and --plot take no input reads");
        // Assigned, not or-ed as in the counting branch below, so these modes run without a
        // traversal whatever the mask held before.
        modeMask = modeBit(RunMode::NonTraversal);
        std::vector<std::string> tables;
        if (options.merge) {
            if (words < 2) throw InvalidArgument(name + ": --merge needs the output, then the tables");
            for (int i = optind + 1; i < argc; ++i) tables.push_back(argv[i]);
        } else {
            if (words > 1) throw InvalidArgument(name + ": extra argument after output");
            if (options.before.empty()) throw InvalidArgument(name + ": --plot needs --before");
            tables.push_back(options.before);
            if (!options.after.empty()) tables.push_back(options.after);
        }
        // The comparison with the output has to come before output_ is created, or a table could
        // be opened for writing while it is still to be read.
        for (const std::string& t : tables) {
            RunInputs::add(t);
            if (sameExistingFile(t, outputPath_))
                throw InvalidArgument(name + ": output file " + outputPath_ + " is also an input");
        }
        if (options.merge) {
            // Each table's counts are added once: a table named twice would
            // count every observation twice.
            MergeParts::refuseUnreadable(name, tables);
            // This catches repeats in the list as given; the same counts under another name are
            // looked for later, in refuseCopiedTables(), once the tables are loaded.
            MergeParts::refuseRepeats(name, "--merge", "table", tables, "its counts would be added twice");
            // A table given as a pipe can be read once: its copy serves the
            // checks and the sum alike.
            const MergeParts::SpooledParts spooled(name, ctx.tempDir, outputPath_, tables, "counts");
            loadMergeInputs(tables, spooled.paths());
        } else {
            // The order matters: plotText() labels the first table BEFORE and the second AFTER by
            // position alone.
            for (const std::string& t : tables) plotTables_.push_back(QualCalCounts::load(t));
        }
        // Created last, after each table has loaded and passed its checks, so a table that is
        // refused ends the run before the output is touched.
        output_.reset(
            new MetricFile(outputPath_, name + ": failed to create output file " + outputPath_ + ": "));
        return;
    }

    if (words > 1) throw InvalidArgument(name + ": extra argument after output");
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    modeMask |= modeBit(RunMode::ShardedTraversal);
    // Opened once here; each engine later builds its own cache from these objects.
    knownSites = openKnownSites(name, options.knownSites);
    // Takes the same arguments that Engine::init() uses, which merge() relies on when it adds the
    // shard counts by position.
    totals.reset(new QualCalCounts(options.args));
    output_.reset(new MetricFile(outputPath_, name + ": failed to create output file " + outputPath_ + ": "));
}

QualCal::~QualCal() = default;

// Loads all tables before adding any, since the check for copies needs them together, then leaves
// their sum in totals. The two lists run in parallel: files[k] is opened, tables[k] is the name
// shown in messages.
void QualCal::loadMergeInputs(const std::vector<std::string>& tables, const std::vector<std::string>& files) {
    std::vector<std::unique_ptr<QualCalCounts>> loaded;
    for (size_t k = 0; k < tables.size(); ++k) {
        loaded.push_back(QualCalCounts::load(files[k]));
        // Comparing with the first table is enough, as equality carries over to the rest. For k =
        // 0 the table is compared with itself and passes.
        if (!sameArguments(loaded.front()->arguments(), loaded.back()->arguments()))
            throw InvalidArgument(name + ": tables " + tables.front() + " and " + tables[k] +
                                  " were made with different settings (Arguments rows)");
    }
    refuseCopiedTables(tables, files, loaded);
    // The settings of the sum come from the tables, so size options given on the command line have
    // no effect on a merge.
    QualCalArguments args = loaded.front()->arguments();
    totals.reset(new QualCalCounts(args));
    for (const auto& l : loaded) totals->add(*l);
}

// Gives each table that has observations a digest of its rows, then looks for equal digests. A
// pair with many observations ends the run; a pair with few is collected and only warned of.
void QualCal::refuseCopiedTables(const std::vector<std::string>& tables,
                                 const std::vector<std::string>& files,
                                 const std::vector<std::unique_ptr<QualCalCounts>>& loaded) const {
    // A table records no shard of its own, so equal rows tell a copy. A
    // table without observations adds nothing, however often it is given.
    std::vector<std::string> keys(tables.size());
    std::vector<int64_t> observations(tables.size(), 0);
    for (size_t k = 0; k < tables.size(); ++k) {
        QualCalCounts& c = *loaded[k];
        // Base events alone are summed. Insertions and deletions count the same aligned bases
        // again, so adding them would inflate the number compared with the threshold below.
        for (size_t g = 0; g < c.ids().size(); ++g)
            for (const QualCalBin& b : c.group((int)g).quality[qcal::kEventBase])
                observations[k] += b.observations;
        if (observations[k] > 0)
            keys[k] = CopiedInputs::digestOfLines(
                files[k], [](const std::string& line, size_t) { return !line.empty() && line[0] != '#'; });
    }
    // The tables of small shards may be equal without being copies: below
    // this many observations an equal pair is only warned of.
    constexpr int64_t kFewObservations = 10000;
    std::vector<std::pair<size_t, size_t>> few;
    // Searched in place of keys, because entries are cleared as pairs are found.
    std::vector<std::string> rest = keys;
    size_t i = 0, j = 0;
    while (CopiedInputs::findPair(rest, i, j)) {
        // The pair has equal rows and so equal totals, which is why looking at j alone is enough.
        // A total of 10000 is refused, 9999 only noted.
        if (observations[j] >= kFewObservations)
            CopiedInputs::refuse(name, "--merge", "table", tables, i, j,
                                 " (the same counts, " + std::to_string(observations[j]) + " observations)",
                                 "their counts would be added twice");
        few.emplace_back(i, j);
        // Without this the search would return the same pair again and the loop would not end.
        // Table i keeps its digest, so a third copy can still be matched with it.
        rest[j].clear();
    }
    // Printed only after the search is over, so a run that ends with a refusal does not first warn
    // about small pairs.
    for (const auto& p : few)
        fprintf(stderr,
                "Warning: %s: %s of --merge hold the same counts, %" PRId64
                " observations each; both are added, as the tables of shards with few reads may be equal, "
                "but a table given again under another name is counted twice\n",
                name.c_str(), CopiedInputs::pairText("table", tables, p.first, p.second).c_str(),
                observations[p.second]);
}

// Records the read groups in header order. It must run before any Engine::init(), which copies
// that order into its counts. Merge and plot runs have no reads and leave the list empty.
void QualCal::init() {
    Algo::init();
    if (!ctx->reads || options.merge || options.plot) return;
    const ReadFileHeader& h = *ctx->reads->getHeader();
    groupIds.clear();
    for (const ReadGroup& rg : h.readGroups) {
        groupIds.push_back(rg.id);
        // A group without a platform is treated as one with an empty name, so the lookup below
        // needs no null case.
        std::string pl = rg.platform ? rg.platform : "";
        // The lookup is made in capitals, so "illumina" and "ILLUMINA" are the same. The cast to
        // unsigned char matters because toupper() is undefined for negative values.
        for (char& ch : pl) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        if (qcal::kPlatformCodes.find(pl) == qcal::kPlatformCodes.end())
            fprintf(stderr,
                    "Warning: %s: read group %s has no known platform (PL); it is counted, but --qual_cal "
                    "will not recalibrate it\n",
                    name.c_str(), rg.id.c_str());
    }
}

Algo::Engine* QualCal::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// Adds the counts of one shard to totals. Ownership is taken before the type check, so the result
// is freed even when the check throws. No lock is taken here, so calls must not overlap.
void QualCal::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw RuntimeError(name + ": unexpected shard result");
    totals->add(*r->counts);
}

// Builds the whole CSV in memory. Rows follow the order of the tables, then read group ID, then
// the key order of plotBins(): kind, value, event.
std::string QualCal::plotText() const {
    static const char* const kKinds[3] = {"QualityScore", "Context", "Cycle"};
    static const char* const kTables[2] = {"BEFORE", "AFTER"};
    std::string out = "ReadGroup,CovariateName,CovariateValue,EventType,Observations,Errors,ReportedQuality,"
                      "EmpiricalQuality,Recalibration\n";
    char buf[160];
    for (size_t t = 0; t < plotTables_.size(); ++t) {
        QualCalCounts& c = *plotTables_[t];
        std::vector<std::string> ids = c.ids();
        std::sort(ids.begin(), ids.end());
        for (const std::string& id : ids) {
            for (const auto& row : c.plotBins(c.groupIndex(id))) {
                // The kind selects the name in kKinds and how the value is read: a context key for
                // 1, a plain number for a quality (0) or a cycle (2).
                const int kind = std::get<0>(row.first), value = std::get<1>(row.first),
                          event = std::get<2>(row.first);
                const QualCalCounts::PlotBin& b = row.second;
                const std::string v =
                    kind == 1 ? QualCalCounts::contextText(value, event == qcal::kEventBase
                                                                      ? c.arguments().mismatchesContextSize
                                                                      : c.arguments().indelsContextSize)
                              : std::to_string(value);
                // One error and two observations are added, so a bin without errors still has a
                // finite quality: 0 errors in 98 observations give 1/100, which is 20. This is a
                // plain estimate and takes no account of the reported quality, unlike the one in
                // the recalibration table.
                const double empirical =
                    -10.0 * std::log10((static_cast<double>(b.errorHundredths) / 100.0 + 1) /
                                       (static_cast<double>(b.observations) + 2));
                // The buffer holds only numbers and fixed words. The read group ID and the
                // covariate value have no fixed length and are appended as strings.
                snprintf(buf, sizeof buf, ",%c,%" PRId64 ",%s,%.4f,%.4f,%s\n", qcal::kEventLetters[event],
                         b.observations, qualCalErrorsText(b.errorHundredths).c_str(),
                         qualCalReportedQuality(b.expectedErrors, b.observations), empirical, kTables[t]);
                out += id + "," + kKinds[kind] + "," + v + buf;
            }
        }
    }
    return out;
}

// Writes the result of whichever mode ran. totals is null in plot mode, so the choice must follow
// options.plot. Resetting output_ at the end makes a second call do nothing.
void QualCal::finish() {
    if (!output_) return;
    output_->write(options.plot ? plotText() : totals->tableText());
    output_->close(name);
    output_.reset();
}

// ---------------------------------------------------------------------------
// QualCal::Engine

QualCal::Engine::Engine(const AlgoContext& ctx, QualCal& algo) : MetricEngine(ctx, algo), qc_(algo) {
    // An engine needs caches of its own because exec() moves them along the contig, and engines
    // may stand at different places.
    for (const auto& k : algo.knownSites) known_.emplace_back(new VCFCache(*k));
}

QualCal::Engine::~Engine() = default;

// Prepares for one shard with fresh counts and the known-site caches set to its contig. result()
// takes the counts away, so this must run again before another exec().
void QualCal::Engine::init() {
    Algo::Engine::init();
    // countRead() picks a group by the index stored in the read, not by ID. Registering the IDs in
    // header order, before any read is seen, makes the two agree.
    counts_.reset(new QualCalCounts(qc_.options.args));
    // Index i of the counts is read group i of the merged header.
    for (const std::string& id : qc_.groupIds) counts_->groupIndex(id);
    for (auto& k : known_) k->setContig(ctx->shard.contig);
}

// Moves the counts out instead of copying them; the caller owns the returned object, and counts_
// is null from here on.
Algo::Result* QualCal::Engine::result() {
    std::unique_ptr<Result> r(new Result);
    r->counts = std::move(counts_);
    return r.release();
}

// Counts the reads that belong to the window from a up to b. It selects them first, then fetches
// reference and known sites once for the whole span they cover, then counts them one by one.
void QualCal::Engine::exec(Locus a, Locus b) {
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* fetchRefTimer = Timer::get("fetch_ref");
    // Set ahead of the early return below, so a window without countable reads advances it too.
    start = b;
    const Locus from = countingStart(a);
    reads_.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(a, b, kSkippedFlags, reads_);
    }
    counted_.clear();
    // Starting with the ends swapped lets the first counted read set both. The span may reach past
    // b, since a read that starts in the window can end beyond it.
    Locus lo = b, hi = a;
    for (const Read* r : reads_) {
        // The bounds on the start position keep a read that overlaps two windows from being
        // counted in both. The last two tests drop reads that have no bases or cover no reference;
        // the latter would add nothing to the span fetched below.
        if (r->pos < from || r->pos >= b || (r->flag & kSkippedFlags) || r->mapq == 0 || !r->rg ||
            r->len <= 0 || r->end <= r->pos)
            continue;
        counted_.push_back(r);
        lo = std::min(lo, r->pos);
        hi = std::max(hi, r->end);
    }
    if (counted_.empty()) return;
    {
        ScopedTimer t(fetchRefTimer);
        // Filled with N first, so positions that the fetch leaves unwritten compare as unknown and
        // are skipped by countRead().
        ref_.assign(static_cast<size_t>(hi - lo), 'N');
        const int got = ctx->reference->fetch(ctx->shard.contig, lo, hi, &ref_[0]);
        if (got < 0) throw RuntimeError(std::string("cannot fetch ref in contig ") + ctx->shard.contig);
    }
    // One byte per reference position, offset by lo, so the test for a base is a single lookup
    // however many records overlap.
    knownMask_.assign(static_cast<size_t>(hi - lo), 0);
    for (auto& k : known_) {
        std::vector<const VCFCache::Event*> events;
        k->advance(lo, hi);
        k->fetch(lo, hi, events);
        for (const VCFCache::Event* e : events) {
            // Records are clipped to the span, as they may begin before it or end after it. Taking
            // at least pos + 1 as the end makes a record of no length cover one base: with lo =
            // 100, pos = 105 and end = 105, only index 5 is marked.
            const Locus s = std::max<Locus>(static_cast<Locus>(e->pos), lo);
            const Locus t = std::min<Locus>(static_cast<Locus>(std::max(e->end, e->pos + 1)), hi);
            for (Locus p = s; p < t; ++p) knownMask_[static_cast<size_t>(p - lo)] = 1;
        }
    }
    for (const Read* r : counted_) countRead(*r, ref_.data(), lo, hi);
}

// Adds one read to the counts in three passes: context keys per base, then, with indel events on,
// the bases that precede an indel, then the aligned bases with their reference. The reference text
// and knownMask_ must both begin at refStart and reach to refEnd.
void QualCal::Engine::countRead(const Read& read, const char* ref, Locus refStart, Locus refEnd) {
    const QualCalArguments& args = qc_.options.args;
    const int len = read.len;
    // Checked before anything is counted: a longer read would yield cycles outside the slots of
    // the cycle bins.
    if (len > args.maximumCycleValue)
        throw RuntimeError(err_msg("%s: read %s has %d bases, more than --maximum_cycle_value %d\n",
                                   qc_.name.c_str(), read.name, len, args.maximumCycleValue));
    const uint8_t* quals = read.getQuals();
    // BAM marks missing qualities by filling them with 0xff, so the first one tells.
    if (quals[0] == 0xff) return; // no qualities stored
    const char* bases = read.getBases();
    const bool reverse = (read.flag & 0x10) != 0;
    const bool second = (read.flag & 0x1) && (read.flag & 0x80);
    const bool indel = qc_.options.indel;
    QualCalCounts::Group& g = counts_->group(read.rg->index);

    // Context keys exactly as the recalibration builds them: low-quality
    // read ends count as N, bases walked in sequencing order.
    int tailLo = 0, tailHi = len;
    while (tailLo < len && quals[tailLo] <= args.lowQualityTail) ++tailLo;
    while (tailHi > tailLo && quals[tailHi - 1] <= args.lowQualityTail) --tailHi;
    const int kM = args.mismatchesContextSize, kI = args.indelsContextSize;
    // Two bits per base: size 2 gives mask 15, size 8 gives 65535.
    const int maskM = (1 << (2 * kM)) - 1, maskI = (1 << (2 * kI)) - 1;
    contextM_.resize(static_cast<size_t>(len));
    contextI_.resize(static_cast<size_t>(len));
    {
        // valid counts the usable bases in a row. The keys are not cleared at a break, as the old
        // bits have been shifted out by the time valid reaches the context size again.
        int keyM = 0, keyI = 0, valid = 0;
        for (int step = 0; step < len; ++step) {
            const int i = reverse ? len - 1 - step : step;
            const char base = bases[i];
            // Code 4 stands for a base that cannot be part of a context: one in a trimmed end, a
            // '*', or one the lookup does not know.
            const int code =
                i >= tailLo && i < tailHi && base != '*' ? qcal::kBaseIndex[static_cast<uint8_t>(base)] : 4;
            if (code > 3) {
                valid = 0;
            } else {
                // A reverse read is stored complemented, so 3 - code turns a base back into the
                // one that was sequenced: A (0) becomes T (3).
                const int c = reverse ? 3 - code : code;
                keyM = ((keyM << 2) | c) & maskM;
                keyI = ((keyI << 2) | c) & maskI;
                ++valid;
            }
            // The context ends with the base itself. At size 2, C followed by G gives 1 * 4 + 2 =
            // 6 for the G, while the first base of a read has too few before it and gets -1.
            contextM_[static_cast<size_t>(i)] = valid >= kM ? keyM : -1;
            contextI_[static_cast<size_t>(i)] = valid >= kI ? keyI : -1;
        }
    }

    // The base after which, in sequencing order, an indel starts.
    if (indel) {
        // Cleared for every read, since the buffer is reused and keeps the marks of the one
        // before.
        indelError_.assign(static_cast<size_t>(len), 0);
        int q = 0;
        for (int k = 0; k < read.cigar_ops; ++k) {
            const uint32_t op = read.cigar[k] & 0xf;
            const int l = static_cast<int>(read.cigar[k] >> 4);
            if (op == 1) { // I
                // With 10M2I8M, q is 10 and l is 2: a forward read marks base 9, a reverse read
                // base 12, the last one sequenced before the insertion. An insertion at the end of
                // the read may have no such base, hence the range test.
                const int at = reverse ? q + l : q - 1;
                if (at >= 0 && at < len) indelError_[static_cast<size_t>(at)] |= 1;
                q += l;
            } else if (op == 2) { // D
                // A deletion takes up no read bases, so the two neighbours touch: with 10M2D10M a
                // forward read marks base 9 and a reverse read base 10.
                const int at = reverse ? q : q - 1;
                if (at >= 0 && at < len) indelError_[static_cast<size_t>(at)] |= 2;
            } else if (op == 0 || op == 7 || op == 8 || op == 4) {
                q += l;
            }
        }
    }
    const char* bi = indel ? read.getBIQuals() : nullptr;
    const char* bd = indel ? read.getBDQuals() : nullptr;
    const size_t cycles = counts_->cycleSlots();
    const size_t keysM = counts_->contextKeys(qcal::kEventBase),
                 keysI = counts_->contextKeys(qcal::kEventInsertion);

    // Adds one observation to the quality bin and, where they apply, to the context and cycle
    // bins. An error is 100 hundredths, the unit in which the table stores errors. A context of -1
    // adds nothing to the context bins, so their sums may be smaller than the quality bin.
    auto count = [&](int event, int r, int cycle, bool error, int context, size_t keys, bool cycleToo) {
        const int64_t e = error ? 100 : 0;
        QualCalBin& b = g.quality[event][r];
        ++b.observations;
        b.errorHundredths += e;
        if (context >= 0) {
            QualCalBin& c = g.contextBins(event, r, keys)[context];
            ++c.observations;
            c.errorHundredths += e;
        }
        if (cycleToo) {
            QualCalBin& c = g.cycleBins(event, r, cycles)[cycle + args.maximumCycleValue];
            ++c.observations;
            c.errorHundredths += e;
        }
    };

    // q is the offset in the read and p the position on the reference; each operation moves one or
    // both. Insertions and soft clips move only q, deletions and skips only p, and the remaining
    // ones move neither.
    int q = 0;
    Locus p = read.pos;
    for (int k = 0; k < read.cigar_ops; ++k) {
        const uint32_t op = read.cigar[k] & 0xf;
        const int l = static_cast<int>(read.cigar[k] >> 4);
        if (op == 0 || op == 7 || op == 8) {
            for (int j = 0; j < l; ++j) {
                const int i = q + j;
                const Locus at = p + j;
                if (at < refStart || at >= refEnd || i >= len) continue;
                // A masked position is left out for indel events as well, not only for mismatches.
                if (knownMask_[static_cast<size_t>(at - refStart)]) continue;
                const int refCode = qcal::kBaseIndex[static_cast<uint8_t>(ref[at - refStart])];
                const int readCode = qcal::kBaseIndex[static_cast<uint8_t>(bases[i])];
                if (refCode > 3 || readCode > 3 || bases[i] == '*') continue;
                // Position in sequencing order. In a reverse read of 100 bases, offset 99 is step
                // 0 and so cycle 1, or -1 in a second read. Cycle 0 does not occur.
                const int step = reverse ? len - 1 - i : i;
                const int cycle = second ? -(step + 1) : step + 1;
                const int r = quals[i];
                // Both bases are in reference orientation, so the codes are compared without
                // complementing. A base quality out of range skips only this event; the indel
                // events below have qualities of their own.
                if (r >= kMinQual && r <= qcal::kMaxQual)
                    count(qcal::kEventBase, r, cycle, refCode != readCode, contextM_[static_cast<size_t>(i)],
                          keysM, true);
                if (!indel) continue;
                // Indel cycles are looked up only away from the read ends.
                const bool cycleToo = i >= 4 && i <= len - 5;
                // In a read of 100 bases the cycle is counted for offsets 4 to 95; a read shorter
                // than 9 bases has no such offset. Quality and context are counted in either case.
                for (int e = qcal::kEventInsertion; e <= qcal::kEventDeletion; ++e) {
                    const char* text = e == qcal::kEventInsertion ? bi : bd;
                    // The tags hold text with an offset of 33, so 'N' (78) is quality 45.
                    const int rq = text ? static_cast<uint8_t>(text[i]) - 33 : kDefaultIndelQual;
                    if (rq < kMinQual || rq > qcal::kMaxQual) continue;
                    // The shift picks the mark of the event: bit 0 for an insertion, bit 1 for a
                    // deletion.
                    count(e, rq, cycle, (indelError_[static_cast<size_t>(i)] >> (e - 1)) & 1,
                          contextI_[static_cast<size_t>(i)], keysI, cycleToo);
                }
            }
            q += l;
            p += l;
        } else if (op == 1 || op == 4) {
            q += l;
        } else if (op == 2 || op == 3) {
            p += l;
        }
    }
}

} // namespace quiravel
