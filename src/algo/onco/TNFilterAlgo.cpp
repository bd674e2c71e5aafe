/*
 * Registers the TNfilter algorithm, parses its options and drives a model that learns from the
 * input calls, picks a probability threshold and then rewrites each call with a verdict. The
 * constructor validates everything and builds the filters, init runs the learning passes and opens
 * the output, and finish publishes it. One Engine class serves both phases: while the algorithm
 * has no writer an engine scores records and learns on private copies, and once the writer exists
 * it shares the learned state and writes records. Both phases score a record through the same
 * prediction step, so the threshold is chosen on the same kind of probabilities that it later
 * judges. The order constructor, init, merges, finish must hold, because each step relies on
 * members set by the one before.
 */
#include "algo/onco/TNFilterAlgo.h"

#include "algo/AlgoBuilder.h"
#include "algo/CommandLineHeader.h"
#include "algo/OptionParser.h"
#include "algo/SampleChoice.h"
#include "algo/VariantGetter.h"
#include "algo/onco/VOradudivera2Stats.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/RunTag.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/Interval.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VariantContext.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

namespace quiravel {

namespace {

TemplateAlgoBuilder<TNFilterAlgo> tnFilterBuilder("TNfilter", "");

const char kUsage[] = "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                      "         --algo %s -v input.vcf[.gz] [algo_options] output.vcf[.gz]\n\n";

// Size of the work units, in bases: a pass hands out one task per kChunk, and inside a task the
// engine steps by kWindow, which bounds the events and reference held at once.
constexpr Locus kChunk = 1000000;
constexpr Locus kWindow = 1000;

// The cast is unchecked, so the option setters below may be handed nothing but a TNFilterAlgo.
TNFilterAlgo& of(Algo& a) {
    return static_cast<TNFilterAlgo&>(a);
}

// A number a double or a long cannot hold is invalid, as is an integer out
// of its range; a real out of its range names the range.
constexpr NumberMessages kMessages{IntSyntax::Decimal,         "%s: Invalid %s value %s.\n",
                                   "%s: %s value %s is %s.\n", nullptr,
                                   ErrorKind::InvalidArgument, false,
                                   RealOverflow::Invalid,      "%s: Invalid %s value %s.\n"};
QV_REGISTER_NUMBER_MESSAGES(kMessages);

const NumberRule kNumbers{kMessages};

// Edits the enabled set in place. The constructor has already put every registered filter in it,
// so enabling a name changes something only if that name was removed earlier. An unknown name
// throws, and names before it in the list have been applied by then.
void setFilterList(Algo& a, const OptionValue& v, bool enable) {
    for (const std::string& f : splitByChar(v.text, ',')) {
        if (!tnFilterRegistry().count(f)) throw InvalidArgument(a.name + ": unknown filter " + f);
        if (enable)
            of(a).enabled.insert(f);
        else
            of(a).enabled.erase(f);
    }
}

void setStrategy(Algo& a, const OptionValue& v) {
    static const std::map<std::string, int> kStrategies = {
        {"constant", ThresholdChooser::Constant},
        {"f_score", ThresholdChooser::FScore},
        {"precision", ThresholdChooser::Precision},
    };
    std::string s = v.text;
    // The strategy name is matched without regard to case, so F_Score finds f_score. The cast to
    // unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = kStrategies.find(s);
    if (it == kStrategies.end())
        throw InvalidArgument(a.name + ": unknown threshold strategy (f_score, precision, or constant).");
    of(a).threshold_strategy = it->second;
}

void setBeta(Algo& a, const OptionValue& v) {
    // The option's row admits any real, so the sign is checked here. A NaN passes this test, since
    // comparisons with it are false, and is stopped by the isfinite test below.
    if (v.real < 0) throw InvalidArgument(a.name + ": fscore_beta has to be non-negative.");
    // An infinite weight would choose the threshold by recall alone: it is
    // refused as a number beyond what a double holds is.
    if (!std::isfinite(v.real))
        throw InvalidArgument(err_msg("%s: Invalid %s value %s.\n", a.name.c_str(), v.name, v.text));
    of(a).f_score_beta = v.real;
}

// A filter's number, stored as the table read it; the filter judges it
// when it is made.
void setFilterNumber(Algo& a, const OptionValue& v) {
    // The table calls back with an option name alone, so optionOwner tells which filter it belongs
    // to. The constructor must fill that map before the table is read, or at() throws.
    TNFilterAlgo& t = of(a);
    t.filterOptions[t.optionOwner.at(v.name)].addNumber(v.name, FilterNumber(v.text, v.real));
}

void setFilterFile(Algo& a, const OptionValue& v) {
    TNFilterAlgo& t = of(a);
    t.filterOptions[t.optionOwner.at(v.name)].addFile(v.name, v.text);
}

// The two values after the kind are the lower and upper bound of a number; text and path rows
// leave them at 0. A row bounded by 0 and 1 has its range checked by the table, while an open one
// leaves it to the setter.
const std::vector<AlgoOptionRow> kOwnRows = {
    {{"enable_filter", 1, 0, nullptr},
     ValueKind::PlainText,
     0,
     0,
     [](Algo& a, const OptionValue& v) { setFilterList(a, v, true); }},
    {{"disable_filter", 1, 0, nullptr},
     ValueKind::PlainText,
     0,
     0,
     [](Algo& a, const OptionValue& v) { setFilterList(a, v, false); }},
    {{"vcf", 1, 'v', "Input vcf file"},
     ValueKind::ReadPath,
     0,
     0,
     storeValue<&TNFilterAlgo::vcfPath>,
     kVcfIndexSuffixes},
    {{"input_stats", 1, 0, nullptr}, ValueKind::ReadPath, 0, 0, storeValue<&TNFilterAlgo::inputStatsPath>},
    {{"tumor_sample", 1, 0, "Tumor sample name"},
     ValueKind::PlainText,
     0,
     0,
     storeValue<&TNFilterAlgo::tumor_sample>},
    {{"normal_sample", 1, 0,
      "Normal sample name. \nIf not set, normal artifact filter is disabled for tumor-only mode"},
     ValueKind::PlainText,
     0,
     0,
     storeValue<&TNFilterAlgo::normal_sample>},
    {{"threshold_strategy", 1, 0,
      "Method to determine filtering threshold. \nOptions: f_score, precision, constant (default: f_score)"},
     ValueKind::PlainText,
     0,
     0,
     setStrategy},
    {{"f_score_beta", 1, 0,
      "Relative weight of recall to precision. \nFor 'f_score' strategy only (default: 1)"},
     ValueKind::Real,
     -kAnyReal,
     kAnyReal,
     setBeta},
    {{"max_fp_rate", 1, 0,
      "Maximum expected false positive rate. \nFor 'precision' strategy only (default: 0.05)"},
     ValueKind::Real,
     0,
     1,
     storeValue<&TNFilterAlgo::max_fp_rate>},
    {{"threshold", 1, 0, "Threshold for 'constant' strategy only (default: 0.1)"},
     ValueKind::Real,
     0,
     1,
     storeValue<&TNFilterAlgo::threshold>},
    {{"output_stats", 1, 0, nullptr}, ValueKind::PlainText, 0, 0, storeValue<&TNFilterAlgo::outputStatsPath>},
    {{"debug_prob", 1, 0, nullptr},
     ValueKind::Int,
     kAnyIntMin,
     kAnyIntMax,
     [](Algo& a, const OptionValue& v) { of(a).debug_prob = v.integer != 0; }},
};

// Keeps the debug text of engines on different threads from mixing: each block is built in full
// first and then written to stdout under this lock.
std::mutex debugLock;

} // namespace

// What an output engine hands back for one shard. It derives from both result types, so that the
// same object can travel through the driver and be passed to the part file functions, which work
// with the writer's type.
class TNFilterAlgo::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::string tempPath;
    FilterStats stats;
};

// Reads, scores and handles the records of one shard at a time. Whether the algorithm has a writer
// at construction settles the mode for the engine's whole life, so engines made before and after
// the writer is created behave differently.
class TNFilterAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& c, TNFilterAlgo& a)
        : Algo::Engine(c, a), algo_(a), vcf_(std::make_unique<VCFCache>(*a.vcf)),
          writer_(a.writer ? a.writer->clone() : nullptr) {
        if (writer_) {
            // The output engine borrows the algorithm's own filters, chooser and model, so they
            // must outlive it and must not change while it runs.
            for (auto& f : a.filters) filters_.push_back(f.get());
            chooser_ = a.chooser.get();
            clustering_ = a.clustering.get();
        } else {
            for (auto& f : a.filters) {
                // The copies keep the order of the algorithm's filters; mergeInto pairs the two
                // lists by index.
                TNFilter* copy = f->clone();
                owned_.emplace_back(copy);
                filters_.push_back(copy);
            }
            // Copying the current chooser and model, not making new ones, carries what earlier
            // passes learned into this pass.
            ownChooser_ = std::make_unique<ThresholdChooser>(*a.chooser);
            ownClustering_ = std::make_unique<SomaticClustering>(*a.clustering);
            chooser_ = ownChooser_.get();
            clustering_ = ownClustering_.get();
        }
        if (a.debug_prob) {
            // The columns follow filters_, as do the values in debugRows, so header and rows line
            // up.
            std::string line = "Contig,Position";
            for (TNFilter* f : filters_)
                if (f) line += "," + f->name();
            line += ",NonSomatic,Artifact\n";
            std::lock_guard<std::mutex> lock(debugLock);
            fputs(line.c_str(), stdout);
        }
    }

    // Members are destroyed in reverse order of declaration, which would take part_ before
    // writer_. The explicit reset makes the writer go first.
    ~Engine() override { writer_.reset(); }

    // Folds a learning engine's copies into the algorithm's state (main
    // thread, between passes).
    void mergeInto() {
        // Valid for a learning engine only: an output engine has no copies, and ownClustering_ and
        // ownChooser_ would be null below.
        for (size_t i = 0; i < owned_.size(); ++i)
            if (owned_[i] && algo_.filters[i]->merges()) algo_.filters[i]->merge(*owned_[i]);
        algo_.clustering->merge(*ownClustering_);
        algo_.chooser->merge(*ownChooser_, algo_.contigs);
    }

    void init() override {
        Algo::Engine::init();
        // An engine is reused for many shards, so the contig is set anew from the context each
        // time. A learning engine stops after this and opens no part file.
        vcf_->setContig(ctx->shard.contig);
        if (!writer_) return;
        part_.open(*this, algo_.partDir, algo_.outputPath, *writer_);
    }

    void exec(Locus s, Locus e) override {
        start = e;
        vcf_->advance(s, e);
        events_.clear();
        vcf_->fetch(s, e, events_);
        // Leaving before the fetch spares a reference read for windows without records.
        if (events_.empty()) return;
        fetchReference(s, e);
        static Timer* learnTimer = Timer::get("\"learn_filter\"");
        static Timer* predictTimer = Timer::get("\"predict_filter\"");
        for (const VCFCache::Event* ev : events_) {
            // A record belongs to the window that holds its start. One reaching from 1990 to 2010
            // is handled in window 1000 to 2000 and skipped in 2000 to 3000, so it is not learned
            // from or written twice.
            if (ev->pos < 0 || static_cast<Locus>(ev->pos) < s) continue;
            // Fills vc_ and getter_ for the current record; the prediction, learning and writing
            // steps below read them instead of taking arguments.
            parseVariantContext(getter_, *ev, algo_.header, vc_);
            if (writer_) {
                ScopedTimer t(predictTimer);
                writeRecord();
            } else {
                ScopedTimer t(learnTimer);
                learnRecord();
            }
        }
    }

    Algo::Result* result() override {
        // Learning engines deliver their findings through mergeInto, so runPass can ignore this
        // return value without leaking anything.
        if (!writer_) return nullptr;
        auto r = std::make_unique<TNFilterAlgo::Result>();
        r->stats = std::move(stats_);
        // A moved-from object has no dependable content; the fresh one makes the next shard's
        // statistics start from zero.
        stats_ = FilterStats();
        r->tempPath = part_.handOver(*writer_, r.get());
        // Ownership passes to the caller here, and TNFilterAlgo::merge takes it back into a smart
        // pointer.
        return r.release();
    }

private:
    void fetchReference(Locus s, Locus e) {
        static Timer* timer = Timer::get("fetch_ref");
        ScopedTimer t(timer);
        // Five bases of context come before the window and a hundred after it: window 1000 to 2000
        // fetches from 995 to 2100. The test keeps a start near the contig's beginning from going
        // below zero, so s = 3 gives 0.
        refStart_ = s > 4 ? s - 5 : 0;
        const Locus refEnd = e + 100;
        ref_.resize(refEnd - refStart_);
        const int n =
            ctx->reference->fetch(ctx->shard.contig, refStart_, refEnd, reinterpret_cast<char*>(ref_.data()));
        // Records of a window whose reference cannot be read are never
        // dropped silently.
        if (n <= 0)
            throw RuntimeError(algo_.name + ": cannot read the reference of " + ctx->shard.contig + ":" +
                               std::to_string(s + 1) + "-" + std::to_string(e));
        // A fetch may return fewer bases than asked for. Without this cut the tail would hold
        // zeros or bases left from an earlier window, and the filters would take them for
        // reference.
        ref_.resize(static_cast<size_t>(n));
    }

    // Scores the current record with every filter, then folds the results into combined_ and
    // perCategory_, the latter indexed by category and then by allele. With keepEmpty a filter
    // that gave no probabilities still gets an entry, so the output step finds one for each;
    // learning leaves such filters out.
    void predictAll(bool keepEmpty) {
        probs_.clear();
        for (TNFilter* f : filters_) {
            if (!f) continue;
            std::vector<double> p = f->predict(getter_, ref_, refStart_);
            if (keepEmpty || !p.empty()) probs_[f] = std::move(p);
        }
        combineProbabilities(probs_, vc_.alts.size(), combined_, perCategory_);
    }

    // Prediction comes first because the chooser, the learning filters and the clustering model
    // are all fed the probabilities it leaves behind. All of them are this engine's copies, so no
    // lock is needed.
    void learnRecord() {
        predictAll(false);
        if (algo_.debug_prob) debugRows();
        // Each allele's probability goes in with its contig and position, so the chooser's merge
        // has a genome order to work from instead of the order in which threads ran.
        for (double p : combined_) chooser_->add(vc_.chrom, static_cast<uint32_t>(vc_.pos), p);
        for (TNFilter* f : filters_)
            if (f && f->learns()) f->learn(getter_, combined_, perCategory_, probs_);
        clustering_->accumulate(getter_, algo_.tumor_sample, perCategory_[TNFilter::Artifact],
                                perCategory_[TNFilter::NonSomatic]);
    }

    void writeRecord() {
        predictAll(true);
        // Keeps the threshold strictly between 0 and 1, both of which the threshold option
        // accepts: 0 is used as 1e-10 and 1 as 0.9999999999.
        const double t = std::min(std::max(chooser_->threshold, 1e-10), 0.9999999999);
        for (TNFilter* f : filters_)
            if (f->annotates()) f->annotate(vc_, probs_[f], t);
        // Annotation and verdict both change vc_, so they must come before the record is written
        // below.
        applyFilters(vc_, probs_, t);
        {
            // The block ends the guard as soon as the record's text is written, before the
            // statistics are updated.
            VCFWriter::RecordGuard g(*writer_, static_cast<uint32_t>(vc_.pos), vc_.end);
            vc_.write(writer_->output(), algo_.header.samples);
        }
        stats_.accumulate(probs_, combined_, t);
    }

    void debugRows() {
        std::string rows;
        for (size_t i = 0; i < vc_.alts.size(); ++i) {
            appendf(rows, "%s,%u", vc_.chrom.c_str(), static_cast<uint32_t>(vc_.pos));
            for (TNFilter* f : filters_) {
                if (!f) continue;
                auto it = probs_.find(f);
                // A filter without an entry, or with fewer values than alleles, prints 0. With one
                // value and two alternate alleles, the second row shows 0 for that filter.
                appendf(rows, ",%.10f", it == probs_.end() || it->second.size() <= i ? 0.0 : it->second[i]);
            }
            appendf(rows, ",%.10f,%.10f\n", perCategory_[TNFilter::NonSomatic][i],
                    perCategory_[TNFilter::Artifact][i]);
        }
        std::lock_guard<std::mutex> lock(debugLock);
        fputs(rows.c_str(), stdout);
    }

    TNFilterAlgo& algo_;
    std::unique_ptr<VCFCache> vcf_;
    std::unique_ptr<VCFWriter> writer_;
    // Non-owning view that the scoring code uses in both modes; it points into owned_ when
    // learning and into the algorithm's filters when writing.
    std::vector<TNFilter*> filters_;
    std::vector<std::unique_ptr<TNFilter>> owned_;
    std::unique_ptr<ThresholdChooser> ownChooser_;
    std::unique_ptr<SomaticClustering> ownClustering_;
    // Like filters_, these two pointers refer either to the engine's own copies or to the shared
    // objects.
    ThresholdChooser* chooser_ = nullptr;
    SomaticClustering* clustering_ = nullptr;
    FilterStats stats_;
    VcfPartFile part_;
    std::vector<const VCFCache::Event*> events_;
    // Reference bases of the current window; element 0 lies at refStart_, so both must be passed
    // on together.
    std::vector<unsigned char> ref_;
    Locus refStart_ = 0;
    VariantContext vc_;
    VariantGetter getter_;
    TNFilter::ProbMap probs_;
    std::vector<double> combined_;
    std::vector<std::vector<double>> perCategory_;
};

namespace {

// TNfilter's own rows, then every filter's options: a file a filter reads
// as a ReadPath row, any other as a number, read whole here once (the
// filter checks its range, and that it is an integer where it must be, when
// it is made). The registry is complete before first use.
const AlgoOptionTable& fullOptionTable() {
    // A function-local static, so it is built on the first call and not during static
    // initialisation, when some filters might not have registered yet.
    static const AlgoOptionTable table = [] {
        std::vector<AlgoOptionRow> rows = kOwnRows;
        for (const auto& f : tnFilterRegistry())
            for (const OptionSpec* s = f.second->options; s->name; ++s) {
                if (f.second->readsFile(s->name))
                    // The first value of a filter's option counts.
                    rows.push_back(
                        AlgoOptionRow{*s, ValueKind::ReadPath, 0, 0, setFilterFile}.firstFileCounts());
                else
                    rows.push_back({*s, ValueKind::Real, -kAnyReal, kAnyReal, setFilterNumber});
            }
        return AlgoOptionTable(rows, kNumbers);
    }();
    return table;
}

} // namespace

TNFilterAlgo::TNFilterAlgo(const AlgoContext& c, int argc, char** argv)
    : Algo(c, argc > 0 ? argv[0] : "TNfilter") {
    const auto& registry = tnFilterRegistry();
    // Every filter starts switched on; the enable and disable options then edit this set.
    for (const auto& f : registry) enabled.insert(f.first);
    // Holds the algorithm's own rows alone, so that help can print each filter's options under its
    // name instead of in one list. Help returns with no VCF, model or writer, which is why init
    // and finish check for that state.
    static const AlgoOptionTable own(kOwnRows, kNumbers);
    // The help lists the algorithm's own options, then each filter's.
    if (ctx->mode == RunMode::Help) {
        own.read(*this, argc, argv, kUsage);
        fprintf(stderr, "\nAvailable filters:\n");
        for (const auto& f : registry) {
            fprintf(stderr, "  %-22s%s\n", f.first.c_str(), f.second->description);
            OptionParser p;
            p.add(f.second->options);
            p.printHelp(stderr, "%s", "");
        }
        return;
    }
    // Captured before the options are read, since getopt may reorder argv.
    const std::string commandLine = quotedCommandLine(*ctx, argc, argv);
    for (const auto& f : registry) {
        // Creates an empty entry even for a filter that gets no options, so later lookups with
        // at() succeed. For an option name that two filters share, emplace keeps the first owner.
        filterOptions[f.first];
        for (const OptionSpec* s = f.second->options; s->name; ++s) optionOwner.emplace(s->name, f.first);
    }
    fullOptionTable().read(*this, argc, argv, kUsage);
    // The file of a filter that is switched off is never read.
    for (const auto& f : registry)
        if (!enabled.count(f.first))
            for (const char* const* o = f.second->fileOptions; o && *o; ++o)
                AlgoOptionTable::forgetUnreadable(*o);

    // Counts the words left after the options. With out.vcf in.vcf the second word becomes the
    // input, but only if none was given by option; a third word is refused.
    const int words = argc - optind;
    outputPath =
        requireOutput(*this, argc, argv, kMissingOutput, MessageText::Plain, AfterOutput::TakenByCaller);
    if (words >= 2) {
        if (!vcfPath.empty() || words > 2) throw InvalidArgument(name + ": extra argument after output");
        vcfPath = argv[optind + 1];
    }
    if (!ctx->reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (tumor_sample.empty())
        throw InvalidArgument(missingTumorLine() + name + ": Missing tumor sample name");
    if (vcfPath.empty()) throw InvalidArgument(name + ": Missing input VCF");

    for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(vcfPath + suffix);
    vcf = std::make_unique<VCFCache>(vcfPath.c_str());
    // The header must be read before the checks below, which compare its contigs with the
    // reference and look the sample names up in it.
    vcf->readHeader(header);
    ctx->reference->getContigs(contigs, contigIndex);
    if (!vcf->compareContigs(header, contigs, contigIndex, true))
        throw InvalidArgument("contigs in input vcf " + vcfPath + " are not compatible with the reference");
    auto hasSample = [&](const std::string& s) {
        return std::find(header.samples.begin(), header.samples.end(), s) != header.samples.end();
    };
    if (!hasSample(tumor_sample))
        throw InvalidArgument(sampleChoiceLine(name, header.samples, vcfPath) + "Tumor sample " +
                              tumor_sample + " does not exist in the input vcf " + vcfPath);
    if (!normal_sample.empty() && !hasSample(normal_sample))
        throw InvalidArgument(sampleChoiceLine(name, header.samples, vcfPath) + "Normal sample " +
                              normal_sample + " does not exist in the input vcf " + vcfPath);
    addCommandLineHeader(header, name, commandLine);

    // Sets callable_sites, which the clustering model takes in its constructor on the next line.
    readInputStats();
    clustering = std::make_unique<SomaticClustering>(callable_sites);
    chooser = std::make_unique<ThresholdChooser>(threshold_strategy, f_score_beta, max_fp_rate, threshold);
    // The filters receive the model and the contig index as raw pointers, so the model must be
    // created before them, and both members must stay in place as long as the filters live.
    const FilterContext fc{tumor_sample, normal_sample, clustering.get(), &contigIndex};
    // The set iterates in name order, which fixes the order of filters and thereby that of the
    // debug columns and header lines.
    for (const std::string& f : enabled)
        filters.emplace_back(registry.at(f)->create(filterOptions[f], fc, f));
    checkContaminationTags();
    if (outputStatsPath.empty()) outputStatsPath = outputPath + ".stats";
}

// ContaminationModel writes its table and its segments as one run's: a kill
// between its renames, or a copy, can put one run's table beside another's
// segments. Checked once the filters have read both files, so that a file
// that cannot be read is refused as such.
void TNFilterAlgo::checkContaminationTags() const {
    const std::string& tableOwner = optionOwner.at("contamination");
    const std::string& segmentsOwner = optionOwner.at("tumor_segments");
    // With either owning filter switched off, one of the two files goes unused and there is no
    // pair to compare.
    if (!enabled.count(tableOwner) || !enabled.count(segmentsOwner)) return;
    const FilterOptions& table = filterOptions.at(tableOwner);
    const FilterOptions& segments = filterOptions.at(segmentsOwner);
    const auto tablePath = table.find("contamination"), segmentsPath = segments.find("tumor_segments");
    if (tablePath == table.end() || segmentsPath == segments.end()) return;
    const std::string tableTag = runtag::ofTextFile(tablePath->second);
    const std::string segmentsTag = runtag::ofTextFile(segmentsPath->second);
    // A table without a tag is a user's own estimate, or one of a run that
    // wrote no segments: it stands beside any segments.
    if (tableTag.empty() && !segmentsTag.empty()) {
        fprintf(stderr,
                "Warning: %s: contamination table %s carries no run tag (a table written by hand, or by a "
                "ContaminationModel run without --tumor_segments); it is read beside segments %s without "
                "a check.\n",
                name.c_str(), tablePath->second.c_str(), segmentsPath->second.c_str());
        return;
    }
    // Reached when the table has a tag, or when neither file has one.
    runtag::checkPair(name, tablePath->second, tableTag, segmentsPath->second, segmentsTag);
}

// The samples of the input VCF, for the refusal of a missing tumor sample
// name; nothing when the VCF cannot be read (its own refusal comes later).
std::string TNFilterAlgo::missingTumorLine() const {
    // Called before the constructor has checked that an input was given, so the path may still be
    // empty. A local header is used, leaving the member untouched.
    if (vcfPath.empty()) return std::string();
    try {
        VCFHeader h;
        VCFCache(vcfPath.c_str()).readHeader(h);
        return sampleChoiceLine(name, h.samples, vcfPath, "tumor_sample");
    } catch (const Exception&) {
        return std::string();
    }
}

void TNFilterAlgo::readInputStats() {
    // The default sits beside the input: calls.vcf.gz gives calls.vcf.gz.stats.
    if (inputStatsPath.empty()) inputStatsPath = vcfPath + ".stats";
    // Only one caller writes the file: say which, so that the calls of
    // another are not filtered with statistics that do not belong to them.
    const VOradudivera2Stats stats = VOradudivera2Stats::read(
        name, inputStatsPath,
        name + ": the statistics file of a call set is written beside its VCF by VOradudivera2 only; "
               "Palvorn, VOradudivera and TNsnv write none\n");
    // The statistics belong to the calls beside them: a kill between the
    // renames of the calling run can leave one run's VCF beside another's
    // statistics.
    stats.checkCalls(name, vcfPath);
    callable_sites = static_cast<double>(stats.callable);
}

TNFilterAlgo::~TNFilterAlgo() {
    // partDir is declared after writer and would otherwise be destroyed before it.
    writer.reset();
}

void TNFilterAlgo::checkOutputNames() const {
    // The path is empty when the constructor returned early for help.
    if (!outputPath.empty()) VCFWriter::checkOutputName(name, outputPath);
}

// Runs one pass over all chunks and folds the outcome into the shared state. Engines collect the
// same data in every pass; the pass number decides only whether that data refits the model or
// chooses the threshold.
void TNFilterAlgo::runPass(int pass, const std::vector<Shard>& chunks) {
    thread_coop& coop = *ctx->coop;
    // Slot 0 serves a task run off the pool (a pool without workers runs
    // queued tasks on the waiting thread, whose index is -1).
    const size_t slots = static_cast<size_t>(coop.numThreads()) + 1;
    std::vector<std::unique_ptr<FAHandle>> refs;
    std::vector<AlgoContext> contexts(slots, *ctx);
    std::vector<std::unique_ptr<Engine>> engines;
    for (size_t i = 0; i < slots; ++i) {
        // Each slot gets its own reference handle, so that tasks running at once do not share one.
        refs.push_back(std::make_unique<FAHandle>(*ctx->reference));
        contexts[i].reference = refs.back().get();
        engines.push_back(std::make_unique<Engine>(contexts[i], *this));
    }
    std::vector<std::future<void>> futures;
    for (const Shard& chunk : chunks) {
        // The chunk is captured by value because the loop variable is gone by the time the task
        // runs; the vectors are captured by reference and must outlive every task.
        futures.push_back(coop.submit([&, chunk] {
            const size_t slot = static_cast<size_t>(thread_coop::index() + 1);
            AlgoContext& c = contexts[slot];
            // The slot's engine was built before any chunk was known, so the context must be
            // pointed at the chunk before init and exec read it.
            c.shard = chunk;
            c.contig = &contigs[static_cast<size_t>(contigIndex.at(chunk.contig))];
            Engine& e = *engines[slot];
            e.init();
            for (Locus s = chunk.start; s < chunk.end; s += kWindow)
                e.exec(s, std::min(s + kWindow, chunk.end));
            e.result();
        }));
    }
    for (auto& f : futures) coop.wait(f);
    // get rethrows a task's exception. All futures are waited for first, so that unwinding does
    // not destroy engines and contexts that another task is still using.
    for (auto& f : futures) f.get();
    for (auto& e : engines) e->mergeInto();
    engines.clear();
    if (pass < learning_passes) {
        for (auto& f : filters) f->finishLearning();
        static Timer* fitTimer = Timer::get("\"fit_clusters\"");
        ScopedTimer t(fitTimer);
        clustering->learn(contigs, &coop);
        // Probabilities from a learning pass came from a model that has since been refitted; left
        // in place, they would be counted again when the threshold is chosen.
        chooser->clear();
    } else {
        chooser->choose(contigs);
        // What the probability pass collected is read no more.
        chooser->clear();
        clustering->data.clear();
    }
}

void TNFilterAlgo::init() {
    Algo::init();
    if (ctx->mode == RunMode::Help) return;
    // Work: the intervals clipped to the reference contigs, or every contig
    // whole, cut into chunks.
    std::vector<Shard> chunks;
    IntervalMap intervals;
    if (ctx->intervals) ctx->intervals->getIntervals(intervals);
    int32_t work = 0, seq = 0;
    for (const Contig& c : contigs) {
        std::vector<Interval> items;
        if (ctx->intervals) {
            auto it = intervals.find(c.name);
            if (it != intervals.end()) items = it->second;
        } else {
            items.push_back(Interval{c.name, c.start, c.end});
        }
        for (const Interval& iv : items) {
            // An interval wholly outside the contig gives s >= e and so no chunks.
            const Locus s = std::max(iv.start, c.start), e = std::min(iv.end, c.end);
            // The step is capped at the bases left, so the position lands exactly on e: 2500000
            // bases give chunks starting at 0, 1000000 and 2000000, the last one half as long.
            for (Locus at = s; at < e; at += std::min(kChunk, e - at)) {
                Shard sh;
                sh.contig = c.name;
                sh.start = at;
                sh.end = std::min(e, at + kChunk);
                sh.workIndex = work;
                sh.seq = seq++;
                chunks.push_back(sh);
            }
            ++work;
        }
    }
    // The bound is inclusive: with two learning passes, passes 0 and 1 refit the model and pass 2
    // chooses the threshold. The writer must still be null here, or runPass would build output
    // engines.
    for (int pass = 0; pass <= learning_passes; ++pass) runPass(pass, chunks);
    // From here on the shared model only reads.
    clustering->storePriors = false;

    header.addItem("FILTER", "PASS", "Description",
                   "\"Site contains at least one allele that passes filters\"", nullptr);
    header.addItem("FILTER", "FAIL", "Description",
                   "\"Fail the site if all alleles fail but for different reasons.\"", nullptr);
    header.addInfo(
        "AS_FilterStatus", "1", "String",
        "\"Filter status for each allele, as assessed by ApplyVarCal. Note that the VCF filter field will "
        "reflect the most lenient/sensitive status across all alleles.\"");
    for (auto& f : filters) f->addHeaderLines(header);
    // From this point createEngine yields engines that write. All header lines, those of the
    // filters included, must have been added before writeHeader below.
    writer = std::make_unique<VCFWriter>(name, VCFWriter::defaultParam());
    writer->open(outputPath.c_str());
    writer->writeHeader(header);
    partDir.open(*ctx, outputPath);
}

Algo::Engine* TNFilterAlgo::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void TNFilterAlgo::merge(const Shard&, Algo::Result* result) {
    if (!result) return;
    // Takes ownership, so the result is freed even if appending throws. Records land in the output
    // in the order of these calls.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    VcfPartDir::append(*writer, r.get(), r->tempPath);
    stats.merge(r->stats);
}

void TNFilterAlgo::finish() {
    // No writer means init never opened an output, as in help mode.
    if (!writer) return;
    // The VCF is closed but held back while the statistics are written, so a failure there throws
    // before either file is published.
    writer->closeUnpublished();
    OutputFile out(outputStatsPath);
    FILE* f = fopen(out.workingPath().c_str(), "w");
    if (!f) throw InvalidArgument(name + ": cannot open file " + outputStatsPath + ", " + strerror(errno));
    clustering->write_metadata(f);
    // The threshold is rounded to three decimals and shown before clamping, so 0.12345 is recorded
    // as 0.123.
    fprintf(f, "#<METADATA>threshold=%.3f\n", chooser->threshold);
    stats.write(f);
    const bool failed = ferror(f) != 0;
    // Saved before fclose, which may change errno. If a write had already failed this value is
    // reported, otherwise the one fclose sets.
    const int err = errno;
    // fclose stands first in the condition so that the file is closed even after a failed write.
    if (fclose(f) != 0 || failed)
        throw RuntimeError(err_msg("Failed to close file %s: %s\n", outputStatsPath.c_str(),
                                   strerror(failed ? err : errno)));
    writer->publish();
    out.publish();
    writer.reset();
}

void TNFilterAlgo::getMetadata(std::map<std::string, std::vector<std::string>>& metadata) {
    metadata["input file size"].push_back(std::to_string((long)IOHandle::fileSize(vcfPath.c_str())));
    metadata["output file size"].push_back(std::to_string((long)IOHandle::fileSize(outputPath.c_str())));
}

} // namespace quiravel
