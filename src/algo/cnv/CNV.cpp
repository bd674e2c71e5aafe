#include "algo/cnv/CNV.h"

#include "algo/AlgoBuilder.h"
#include "algo/CopiedInputs.h"
#include "algo/OptionParser.h"
#include "algo/cnv/OrderStatistics.h"
#include "algo/cnv/PanelFilters.h"
#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/Segments.h"
#include "algo/cnv/StdioWriteCheck.h"
#include "base/Exception.h"
#include "base/RunTag.h"
#include "base/Timer.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/OutputFile.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

namespace quiravel {

int cnvDebugLevel = 0;

namespace {

TemplateAlgoBuilder<CNV> cnvBuilder("CNV", "");

// A panel needs three normals or more: the usage shows three.
const char kUsage[] = "Usage for %s: Two algo modes: \n"
                      "  1. Create Panel of Normal (from three or more normals):\n"
                      "      driver -r reference.fasta -i BAM_file1 -i BAM_file2 -i BAM_file3 \\\n"
                      "         [-i BAM_file4 ...] [driver_options] \\\n"
                      "         --algo %s [algo_options] --target target.bed \\\n"
                      "         --create_pon output_PoN.h5\n"
                      "  2. Call Copy Number Variant (the panel holds the targets):\n"
                      "      driver -r reference.fasta -i BAM_file1 [driver_options] \\\n"
                      "         --algo %s [algo_options] \\\n"
                      "         --pon input_pon.h5 output_vcall\n";

const NumberRule kCnvNumbers(optionValueMessages("%s: unknown option ", IntSyntax::AnyBase));

// A panel's target weights stand beside it under the same name: an output
// there would tear the pair.
const char* const kPanelBesides[] = {".targetWeights", nullptr};

CNV& cnvOf(Algo& a) {
    return static_cast<CNV&>(a);
}

} // namespace

// Per-shard counts: target row -> one count per sample.
class CNV::Result : public Algo::Result {
public:
    std::map<int32_t, std::vector<int32_t>> counts;
};

class CNV::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& c, CNV& cnv) : Algo::Engine(c, cnv), cnv_(cnv) {}

    void init() override {
        Algo::Engine::init();
        counts_.clear();
        cursor_ = 0;
        contig_ = nullptr;
    }

    void exec(Locus wstart, Locus wend) override {
        // A read is counted in the window holding its start, so no later
        // window needs a read that starts before this one ends: the cache may
        // let them go (kept, they were scanned again by every window). Where
        // no target is near, the walker need not read at all: `start` then
        // moves on to where reads are next needed.
        start = wend;
        if (cnv_.noReadInput || !ctx->contig) return;
        const std::vector<TargetRecord>* targets = cnv_.getContigTargets(ctx->contig->name);
        if (!targets || targets->empty()) {
            start = std::max(start, end);
            return;
        }
        if (contig_ != targets) {
            cursor_ = 0;
            contig_ = targets;
        }
        {
            static Timer* t = Timer::get("initial_location");
            ScopedTimer st(t);
            while (cursor_ + 1 < targets->size() && (*targets)[cursor_].end <= wstart) ++cursor_;
        }
        // Every target of the contig ends before the window: no read from here
        // on overlaps one.
        if ((*targets)[cursor_].end <= wstart) {
            start = std::max(start, end);
            return;
        }
        // No target begins within 1000 bases after the window: no reads needed
        // before 1000 bases ahead of it.
        if (static_cast<int64_t>((*targets)[cursor_].start) - static_cast<int64_t>(wend) > 1000) {
            start = (*targets)[cursor_].start - 1000;
            return;
        }
        reads_.clear();
        {
            static Timer* t = Timer::get("fetch_reads");
            ScopedTimer st(t);
            ctx->reads->getReads(wstart, wend, cnv_.readFlagMask, reads_);
        }
        static Timer* find = Timer::get("find_interval");
        ScopedTimer ft(find);
        const int32_t nSamples = static_cast<int32_t>(cnv_.sampleNames.size());
        for (const Read* r : reads_) {
            if (r->getLength() == 0 || r->pos == r->end) continue;
            // Counted once, in the window that holds its start.
            if (r->pos < wstart) continue;
            if (!r->rg || !r->rg->sample) continue;
            auto s = cnv_.sampleIndex.find(r->rg->sample);
            if (s == cnv_.sampleIndex.end()) continue;
            for (size_t i = cursor_; i < targets->size(); ++i) {
                const TargetRecord& t = (*targets)[i];
                if (t.start >= r->end) break;
                if (r->pos < t.end) {
                    const int32_t row = cnv_.targetIndex.at(t.name);
                    std::vector<int32_t>& c = counts_[row];
                    if (c.empty()) c.assign(static_cast<size_t>(nSamples), 0);
                    ++c[s->second];
                }
                if (t.end < r->pos && cursor_ + 1 < targets->size() && i == cursor_) ++cursor_;
            }
        }
    }

    Algo::Result* result() override {
        std::unique_ptr<CNV::Result> res(new CNV::Result);
        res->counts.swap(counts_);
        return res.release();
    }

private:
    CNV& cnv_;
    std::map<int32_t, std::vector<int32_t>> counts_;
    size_t cursor_ = 0;
    const std::vector<TargetRecord>* contig_ = nullptr;
    std::vector<Read*> reads_;
};

const AlgoOptionTable& CNV::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"target", 1, 0, "Target file (required; not with --pon or --coverage)"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&CNV::targetFilePath>},
            {{"target_padding", 1, 0, "Target padding. Default 250 bps"},
             ValueKind::Int,
             0,
             kAnyIntMax,
             storeValue<&CNV::targetPadding>},
            {{"target_min_split", 1, 0,
              "Target minimum split size. Default 500 bps. Set to -1 to disable merge and split."},
             ValueKind::Int,
             -1,
             kAnyIntMax,
             storeValue<&CNV::targetMinSplit>},
            {{"create_pon", 0, 0, "Create Panel of Normals from input BAMs"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CNV::createPon>},
            {{"create_coverage", 0, 0, "Write the target coverage of the input BAMs to the output"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&CNV::createCoverage>},
            {{"coverage", 1, 0, "Path to target coverage file."},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&CNV::coveragePath>},
            {{"pon", 1, 0, "Panel of Normals file"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&CNV::ponPath>,
             kPanelBesides},
            {{"min_median_target_percentile", 1, 0, nullptr},
             ValueKind::Real,
             0,
             100,
             storeValue<&CNV::minMedianTargetPercentile>},
            {{"max_zero_sample_percentile", 1, 0, nullptr},
             ValueKind::Real,
             0,
             100,
             storeValue<&CNV::maxZeroSamplePercentile>},
            {{"max_zero_target_percentile", 1, 0, nullptr},
             ValueKind::Real,
             0,
             100,
             storeValue<&CNV::maxZeroTargetPercentile>},
            {{"outlier_median_sample_percentile", 1, 0, nullptr},
             ValueKind::Real,
             0,
             50,
             storeValue<&CNV::outlierMedianSamplePercentile>},
            {{"truncate_percentile", 1, 0, nullptr},
             ValueKind::Real,
             0,
             49,
             storeValue<&CNV::truncatePercentile>},
            {{"num_eigen_samples", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&CNV::numEigenSamples>},
            {{"no_qc", 0, 0, nullptr}, ValueKind::Switch, 0, 0, storeValue<&CNV::noQc>},
            {{"alpha", 1, 0, nullptr}, ValueKind::Real, -kAnyReal, kAnyReal, storeValue<&CNV::alpha>},
            {{"nperm", 1, 0, nullptr}, ValueKind::Int, 100, kAnyIntMax, storeValue<&CNV::nperm>},
            {{"min_target_per_segment", 1, 0, nullptr},
             ValueKind::Int,
             2,
             5,
             storeValue<&CNV::minTargetPerSegment>},
            {{"kmax", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, storeValue<&CNV::kmax>},
            {{"nmin", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, storeValue<&CNV::nmin>},
            {{"trim", 1, 0, nullptr}, ValueKind::Real, -kAnyReal, kAnyReal, storeValue<&CNV::trim>},
            {{"undo_splits", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 if (strcmp(v.text, "prune") != 0 && strcmp(v.text, "sdundo") != 0)
                     throw InvalidArgument(a.name + ": undo_splits possible values: {prune, sdundo}");
                 cnvOf(a).undoSplits = v.text;
             }},
            {{"undo_prune", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeValue<&CNV::undoPrune>},
            {{"undo_SD", 1, 0, nullptr}, ValueKind::Int, 1, kAnyIntMax, storeValue<&CNV::undoSD>},
            {{"outlier_cutoff", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeValue<&CNV::outlierCutoff>},
            {{"neutral_threshold", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeValue<&CNV::neutralThreshold>},
            {{"dump_pon", 0, 0, nullptr}, ValueKind::Switch, 0, 0, storeValue<&CNV::dumpPon>},
            {{"debug", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo&, const OptionValue& v) { cnvDebugLevel = static_cast<int>(v.integer); }},
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 CNV& c = cnvOf(a);
                 c.readFlagMask = static_cast<uint32_t>(parseReadFlagMask(
                     static_cast<int>(c.readFlagMask), v.text, static_cast<int>(CNV::kFixedFlagBits)));
             }},
        },
        kCnvNumbers);
    return table;
}

CNV::CNV(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc > 0 ? argv[0] : "CNV") {
    if (!optionTable().read(*this, argc, argv, kUsage)) return;

    // Values that would crash the segmentation.
    if (kmax < 1) throw InvalidArgument(name + ": kmax should be at least 1.");
    if (!(alpha > 0 && alpha < 1)) throw InvalidArgument(name + ": alpha should lie between 0 and 1.");
    if (!(trim > 0 && trim < 0.5)) throw InvalidArgument(name + ": trim should lie between 0 and 0.5.");
    if (static_cast<int64_t>(kmax) * 4 >= nmin)
        throw InvalidArgument(name + ": nmin should be larger than 4 * kmax.");
    if (targetMinSplit != -1 && targetMinSplit <= 9)
        throw InvalidArgument(name + ": Split size is too small to be feasible for CNV.");
    if (!coveragePath.empty()) {
        if (!targetFilePath.empty())
            throw InvalidArgument(name + ": No need to specify --target when coverage file is specified.");
    } else if (!ponPath.empty()) {
        if (!targetFilePath.empty())
            throw InvalidArgument(
                name + ": No need to specify --target when Panel of Normal (PoN) file is specified.");
    } else if (targetFilePath.empty()) {
        throw InvalidArgument(name + ": missing target file.");
    }
    outputPath = requireOutput(*this, argc, argv);
    if (!ctx.reference) throw InvalidArgument(name + ": missing reference");
    noReadInput = ctx.reads == nullptr;
    if (createPon && createCoverage)
        throw InvalidArgument(name +
                              ": --create_pon and --create_coverage cannot be used together: the panel "
                              "would replace the coverage file.");
    if (createPon) {
        if (!ponPath.empty())
            throw InvalidArgument(name +
                                  ": You should not define input Panel of Normals(PoN) file to create PoN.");
    } else if (!createCoverage && ponPath.empty()) {
        throw InvalidArgument(name + ": You need to define the file of Panel of Normals to run CNV, or use "
                                     "--create_pon option to create Panel of Normals.");
    }
    targetCoveragePath = createCoverage ? outputPath : outputPath + ".targetWeights";
    if (noReadInput && coveragePath.empty())
        throw InvalidArgument(name +
                              ": You need to specify either the input BAM file(s) or input target weight "
                              "file (use --coverage algo option).");
    if (!noReadInput && !coveragePath.empty()) refuseCoverageOfInputSample();
    // The panel is an HDF5 file, read by seeking in it.
    if (!ponPath.empty()) CopiedInputs::refuseStream(name, "--pon", ponPath, "by seeking in it");
    if (!targetFilePath.empty()) {
        intervals_ = std::make_unique<IntervalList>();
        if (!intervals_->load(targetFilePath.c_str()))
            throw InvalidArgument(name + ": cannot load target file " + targetFilePath);
    }
    if (cnvDebugLevel) printSettings(stderr);
}

CNV::~CNV() = default;

void CNV::refuseCoverageOfInputSample() const {
    // A sample both counted from the reads and given in --coverage would go
    // in twice (often the same normal, given both ways by mistake). Only the
    // table's header is read here; the table itself is read, and checked,
    // when the run starts.
    std::vector<std::string> inputs;
    if (const ReadFileHeader* h = ctx->reads->getHeader())
        for (const char* s : h->samples) inputs.emplace_back(s);
    for (const std::string& s : TargetWeightMatrix::readSampleNames(coveragePath))
        if (std::find(inputs.begin(), inputs.end(), s) != inputs.end())
            throw InvalidArgument(
                err_msg("%s: sample %s of the coverage file %s is also a sample of the input "
                        "BAM files; it would be taken twice, once from each",
                        name.c_str(), s.c_str(), coveragePath.c_str()));
}

void CNV::printSettings(FILE* out) const {
    fprintf(out, "cmdline = %s.\n", ctx->commandLine.c_str());
    fprintf(out, "target = %s.\n", targetFilePath.c_str());
    fprintf(out, "padding = %d.\n", targetPadding);
    fprintf(out, "split size = %d.\n", targetMinSplit);
    fprintf(out, "createPON = %s.\n", createPon ? "True" : "False");
    fprintf(out, "pon = %s.\n", ponPath.c_str());
    fprintf(out, "minTargetMedianPercentile = %g.\n", minMedianTargetPercentile);
    fprintf(out, "max_zero_percentile_by_sample = %g.\n", maxZeroSamplePercentile);
    fprintf(out, "max_Zero_percentile_by_target = %g.\n", maxZeroTargetPercentile);
    fprintf(out, "outlier_sample_median_percentile = %g.\n", outlierMedianSamplePercentile);
    fprintf(out, "truncate_percentile = %g.\n", truncatePercentile);
    fprintf(out, "numEigenSamples = %d.\n", numEigenSamples);
    fprintf(out, "output file = %s.\n", outputPath.c_str());
    fprintf(out, "targetWeights = %s.\n", targetCoveragePath.c_str());
}

const std::vector<CNV::TargetRecord>* CNV::getContigTargets(const std::string& contig) const {
    auto it = contigTargets.find(contig);
    return it == contigTargets.end() ? nullptr : &it->second;
}

void CNV::targetsFromMatrixOrPanel() {
    if (!coveragePath.empty()) {
        coverage_ = TargetWeightMatrix::read(coveragePath, false);
        if (coverage_->nRows == 0 || coverage_->nCols == 0)
            throw InvalidArgument(name + ": Input target Covrerage cannot be empty.");
        targetList = coverage_->targets;
    }
    if (!ponPath.empty()) {
        panel_ = PanelOfNormals::load(ponPath);
        // The panel's counts beside it come from the run that made it: a
        // kill between the renames of that run can leave a new panel beside
        // an earlier run's counts.
        const std::string weights = ponPath + kPanelBesides[0];
        if (access(weights.c_str(), F_OK) == 0)
            runtag::checkPair(name, ponPath, panel_->runTag, weights, runtag::ofTextFile(weights));
        if (dumpPon) panel_->writeText(outputPath + ".pon");
        if (targetList.empty())
            targetList = panel_->rawTargets;
        else if (!coverage_->matchTargets(panel_->rawTargets))
            throw InvalidArgument(name +
                                  ": ERROR: Target list in Coverage file does not match that in the Panel "
                                  "of Normals.");
    }
    if (targetList.empty()) return;
    for (size_t i = 0; i < targetList.size(); ++i) {
        const TargetRecord& t = targetList[i];
        if (t.name.empty())
            throw InvalidArgument(name + ": Target name cannot be empty in " + coveragePath + ponPath + ".");
        if (!targetIndex.emplace(t.name, static_cast<int32_t>(i)).second)
            throw InvalidArgument(err_msg("%s: Target name %s is not unique.", name.c_str(), t.name.c_str()));
    }
    // Runs of one contig, each sorted by position.
    for (size_t i = 0; i < targetList.size();) {
        size_t j = i;
        while (j < targetList.size() && strcmp(targetList[j].contig, targetList[i].contig) == 0) ++j;
        std::vector<TargetRecord> run(targetList.begin() + i, targetList.begin() + j);
        std::sort(run.begin(), run.end(), [](const TargetRecord& a, const TargetRecord& b) {
            return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
        auto& slot = contigTargets[targetList[i].contig];
        if (!slot.empty())
            throw InvalidArgument(err_msg("%s: The targets of contig %s are not listed together.",
                                          name.c_str(), targetList[i].contig));
        slot = std::move(run);
        i = j;
    }
    for (const auto& kv : contigTargets)
        for (size_t k = 1; k < kv.second.size(); ++k)
            if (kv.second[k].start < kv.second[k - 1].end)
                throw InvalidArgument(err_msg("%s: Targets %s and %s overlap.", name.c_str(),
                                              kv.second[k - 1].name.c_str(), kv.second[k].name.c_str()));
}

void CNV::targetsFromIntervals() {
    intervals_->pad(targetPadding);
    if (targetMinSplit < 0) {
        intervals_->splitOverlaps();
    } else {
        intervals_->merge();
        intervals_->split(static_cast<uint64_t>(targetMinSplit));
    }
    if (!intervals_->exportRecords(contigTargets))
        throw InvalidArgument(name + ": Invalid target file format");
    for (const auto& kv : contigTargets) {
        const std::vector<TargetRecord>& v = kv.second;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i].start >= v[i].end)
                throw InvalidArgument(err_msg("Invalid input bed file with invalid intervals at target %s "
                                              "(start: %u, end: %u), after padding and removing overlaps.",
                                              v[i].name.c_str(), v[i].start, v[i].end));
            if (i > 0 && v[i].start < v[i - 1].end)
                throw InvalidArgument(err_msg("Invalid input bed file with overlapping intervals between "
                                              "target %s ending at %u and %s staring at %u.",
                                              v[i - 1].name.c_str(), v[i - 1].end, v[i].name.c_str(),
                                              v[i].start));
        }
    }
    std::vector<Contig> contigs;
    std::map<std::string, int> nameMap;
    ctx->reference->getContigs(contigs, nameMap);
    for (const Contig& c : contigs) {
        auto it = contigTargets.find(c.name);
        if (it == contigTargets.end()) continue;
        for (const TargetRecord& t : it->second) {
            if (t.name.empty())
                throw InvalidArgument(name + ": Target name cannot be empty in the input bed file. Exiting.");
            if (!targetIndex.emplace(t.name, static_cast<int32_t>(targetList.size())).second)
                throw InvalidArgument(err_msg("Target name %s is not unique.", t.name.c_str()));
            targetList.push_back(t);
        }
    }
    // Contigs the reference lacks contribute no targets and are never walked.
    for (auto it = contigTargets.begin(); it != contigTargets.end();)
        it = nameMap.count(it->first) ? std::next(it) : contigTargets.erase(it);
}

void CNV::setUpSamples() {
    if (noReadInput) {
        countMatrix = coverage_->clone();
        sampleNames = countMatrix->sampleNames;
    } else {
        const ReadFileHeader* h = ctx->reads->getHeader();
        for (const char* s : h->samples) sampleNames.emplace_back(s);
        if (sampleNames.empty())
            throw InvalidArgument(name + ": the input BAM files name no sample (no read group with SM).");
        std::sort(sampleNames.begin(), sampleNames.end());
        for (size_t i = 0; i < sampleNames.size(); ++i) sampleIndex[sampleNames[i]] = static_cast<int32_t>(i);
        countMatrix = std::make_unique<TargetWeightMatrix>(static_cast<int>(targetList.size()),
                                                           static_cast<int>(sampleNames.size()));
        countMatrix->sampleNames = sampleNames;
        countMatrix->targets = targetList;
    }
    const size_t total = sampleNames.size() + (!noReadInput && coverage_ ? coverage_->nCols : 0);
    if (createPon && total <= 2)
        throw InvalidArgument(name +
                              ": ERROR: Need more than two samples to create a Panel of Normals. Recommend "
                              "at least 40 samples.");
    if (!createPon && !createCoverage && total != 1)
        throw InvalidArgument(name + ": ERROR: Only a single-sample BAM file is supported for CNV call.");
    if (!noReadInput) {
        fprintf(stderr, "Sample list (total %zu):\n", sampleNames.size());
        if (cnvDebugLevel)
            for (size_t i = 0; i < sampleNames.size(); ++i)
                fprintf(stderr, "%zu. %s\n", i + 1, sampleNames[i].c_str());
    }
    fprintf(stderr, "Target list (total %zu).\n", targetList.size());
}

void CNV::init() {
    Algo::init();
    // The output is made first, so that a missing directory fails before any work.
    errno = 0;
    coverageOut_ = OutputFile::open(targetCoveragePath);
    if (!coverageOut_)
        throw InvalidArgument(err_msg("%s: Failed to open file %s: %s\n", name.c_str(),
                                      targetCoveragePath.c_str(), strerror(errno)));
    if (createPon) {
        // The panel is written at the end; a missing directory fails now.
        errno = 0;
        panelOut_ = OutputFile::open(outputPath);
        if (!panelOut_)
            throw InvalidArgument(err_msg("%s: Failed to open file %s: %s\n", name.c_str(),
                                          outputPath.c_str(), strerror(errno)));
    }
    if (!createPon && !createCoverage) {
        // The segments and the tangent-normalised table are written at the
        // end; a missing directory fails now.
        for (auto* out : {&segmentOut_, &tangentOut_}) {
            const std::string path = out == &segmentOut_ ? outputPath : outputPath + ".tn.tsv";
            errno = 0;
            *out = OutputFile::open(path);
            if (!*out)
                throw InvalidArgument(
                    err_msg("%s: Failed to open file %s: %s\n", name.c_str(), path.c_str(), strerror(errno)));
        }
    }
    targetsFromMatrixOrPanel();
    if (targetList.empty() && intervals_) targetsFromIntervals();
    if (cnvDebugLevel == 3)
        for (const auto& kv : contigTargets)
            fprintf(stderr, "Contig %s: %zu targets.\n", kv.first.c_str(), kv.second.size());
    if (targetIndex.empty())
        throw InvalidArgument(name + ": Target file does not contain any valid entries.");
    if (targetIndex.size() < 5) throw InvalidArgument(name + ": Need more target probes for CNV calling.");
    setUpSamples();
}

Algo::Engine* CNV::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void CNV::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    const int32_t nSamples = countMatrix->nCols;
    for (const auto& kv : r->counts)
        for (int32_t c = 0; c < nSamples && c < static_cast<int32_t>(kv.second.size()); ++c)
            countMatrix->set(kv.first, c, countMatrix->get(kv.first, c) + kv.second[c]);
}

namespace {

// What `body` prints.
std::string printed(const std::function<void(FILE*)>& body) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* f = open_memstream(&buffer, &length);
    if (!f) throw RuntimeError(err_msg("%s: %s\n", "CNV", strerror(errno)));
    body(f);
    const bool failed = ferror(f) != 0;
    fclose(f);
    std::string text(buffer ? buffer : "", length);
    free(buffer);
    if (failed) throw RuntimeError(err_msg("%s: %s\n", "CNV", strerror(ENOMEM)));
    return text;
}

// A table's text with the run tag's comment line after its leading comment
// lines (the readers skip comment lines), and with `rowsDigest` the digest
// of its rows (of the text as given) on the next.
std::string withRunTag(const std::string& text, const char* marker, const std::string& tag,
                       bool rowsDigest = false) {
    size_t at = 0;
    while (at < text.size() && text[at] == '#') {
        const size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return text.substr(0, at) + runtag::line(marker, tag) +
           (rowsDigest ? runtag::rowsDigestLine(marker, runtag::rowsDigest(text)) : std::string()) +
           text.substr(at);
}

// How much more of its targets than the panel's normals a case may have
// failed before it is worth a warning: a normal of a good capture has none
// or a few, and deletions of both copies in a case add a few more. A normal
// with that much more than the panel's median one is warned of too, since
// the case's bound follows the normal with most.
constexpr double kFailedMargin = 0.05;

// A target has failed (a dropout of the capture, a deletion of both copies)
// when its count is below this share of what the sample's depth gives it.
// A failed capture seldom leaves exactly no read (off-target and
// overhanging reads leave a handful), while a loss of one copy halves the
// count and a thin library spreads it: on the CI set rows at a tenth of
// the sample's depth still hide a 20-target loss beside them, and a case
// thinned to 3% must not fail where it has reads.
constexpr double kFailedShare = 0.125;
// Where that share is under this many reads, a target fails only without
// any read: a shallow sample's low counts are noise, not dropouts.
constexpr double kFailedMinReads = 2;
// Targets that read more than 1 / kFailedShare (8) times as deep as the
// depth scale are what a failed capture that kept a few targets leaves, and
// what a high amplification leaves too: one sample's counts cannot tell the
// two apart, so the case is called on its one depth scale as its counts
// give, and warned of where a failed capture could have left them. One is
// where they lie scattered over the genome, as the targets a failed capture
// keeps do, whatever the others read: from this share of the targets on,
constexpr double kScatteredShare = 0.025;
// forming at least this share of the runs of consecutive targets that as
// many targets placed at random would form. Amplicons of two targets each
// form half of them, and three such at full depth are a sound tumor's.
constexpr double kScatteredRuns = 0.75;
// The other is where they form a few runs over this share of the targets or
// more, over others with a few reads each: on a shallow sample a high
// amplicon and a capture that kept one gene look alike. No gain that high
// spans a tenth of a capture; a smaller run is called as a gain without a
// word, and so is any run over others at a normal depth.
constexpr double kReadWellShare = 0.1;
// A failed capture leaves a handful of off-target and overhanging reads on
// a target; a dozen or more is a read target of a thin library.
constexpr double kFewReads = 12;

// The targets that read far above a sample's depth scale, where a failed
// capture could have left them (none told otherwise).
struct HighRuns {
    int targets = 0;   // the targets reading far above the depth scale
    int runs = 0;      // the runs of consecutive targets they form
    int of = 0;        // the targets with a panel share
    double others = 0; // the median count of the others, in reads
};

// The targets of one sample that read more than 8 times its depth scale
// `scale` (`depth` holds value over share for the targets with a share, in
// their order), when they lie as a failed capture could leave them.
HighRuns highTargets(const std::vector<double>& values, const std::vector<double>& shares,
                     const std::vector<const char*>& contigs, double reads, const std::vector<double>& depth,
                     double scale) {
    const size_t n = depth.size();
    const double bound = scale / kFailedShare;
    std::vector<double> others;
    int well = 0, runs = 0;
    bool last = false;
    const char* contig = nullptr;
    for (size_t i = 0, k = 0; i < values.size(); ++i) {
        if (!(shares[i] > 0)) continue;
        const bool up = depth[k++] > bound;
        if (up) {
            ++well;
            if (!(last && contig && std::strcmp(contig, contigs[i]) == 0)) ++runs;
        } else {
            others.push_back(values[i] * (reads > 0 ? reads : 0));
        }
        last = up;
        contig = contigs[i];
    }
    if (well == 0 || others.empty()) return {};
    const double few = median(others.data(), others.size(), true);
    const double k = well;
    const double atRandom = n > 1 ? k * (1 - (k - 1) / (n - 1)) : k;
    const bool scattered = k >= kScatteredShare * n && runs >= kScatteredRuns * atRandom;
    const bool overFew = k >= kReadWellShare * n && reads > 0 && few <= kFewReads;
    if (!scattered && !overFew) return {};
    return {well, runs, static_cast<int>(n), few};
}

// The targets of one sample that have failed. `values` are its counts (or
// its fractions of the total), `shares` the panel's mean fraction of each
// target, `contigs` the contig of each (in genome order) and `reads` the
// number of reads per unit of a value (1 for counts, the total for
// fractions, 0 when not known: no floor then). The depth scale is taken
// once, from the targets that read well: the 75th percentile of value over
// share, since a median over all targets falls with the failed ones once
// they are half of them. It is never taken again from a minority that reads
// far above it: one sample's counts cannot tell a capture that kept those
// targets from a high amplification, and a scale taken from them turns the
// amplification into a deletion of both copies over the rest of the genome.
// Those targets are told in *high where a failed capture could have left
// them.
std::vector<char> failedTargets(const std::vector<double>& values, const std::vector<double>& shares,
                                const std::vector<const char*>& contigs, double reads,
                                HighRuns* high = nullptr) {
    std::vector<double> depth;
    for (size_t i = 0; i < values.size(); ++i)
        if (shares[i] > 0) depth.push_back(values[i] / shares[i]);
    std::vector<double> sorted = depth;
    const double scale = sorted.empty() ? 0 : percentile(sorted.data(), sorted.size(), true, 75);
    // A scale of 0 (more than three quarters of the targets without a read)
    // is a failed capture, warned of as such: no depth to read far above.
    if (high) *high = scale > 0 ? highTargets(values, shares, contigs, reads, depth, scale) : HighRuns();
    std::vector<char> failed(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const double below = kFailedShare * shares[i] * scale;
        failed[i] =
            !(values[i] > 0) || (values[i] < below && (reads <= 0 || below * reads >= kFailedMinReads));
    }
    return failed;
}

// The panel's mean fraction of each of its targets over its normals, by
// name (the panel keeps each normal's fractions over the target's factor).
std::map<std::string, double> panelShares(const PanelOfNormals& pon) {
    const TargetWeightMatrix& fnt = *pon.fntControlMatrix;
    std::map<std::string, double> out;
    for (int i = 0; i < fnt.nRows && i < static_cast<int>(fnt.targets.size()); ++i) {
        double sum = 0;
        for (int j = 0; j < fnt.nCols; ++j) sum += fnt.get(i, j);
        const double factor = i < static_cast<int>(pon.targetFactors.size()) ? pon.targetFactors[i] : 1;
        out[fnt.targets[i].name] = fnt.nCols > 0 ? factor * sum / fnt.nCols : 0;
    }
    return out;
}

// The panel's targets after its filters, in their order, with their rows
// of the panel's counts and their mean shares.
struct PanelRows {
    std::vector<int> rows;
    std::vector<double> shares;
    std::vector<const char*> contigs;
};

PanelRows panelRows(const PanelOfNormals& pon) {
    const TargetWeightMatrix& fnt = *pon.fntControlMatrix;
    std::map<std::string, int> row;
    for (int i = 0; i < fnt.nRows && i < static_cast<int>(fnt.targets.size()); ++i)
        row[fnt.targets[i].name] = i;
    const std::map<std::string, double> byName = panelShares(pon);
    PanelRows out;
    for (const auto& t : pon.logNormals->targets) {
        const auto it = row.find(t.name);
        if (it == row.end()) continue;
        out.rows.push_back(it->second);
        out.shares.push_back(byName.at(t.name));
        out.contigs.push_back(t.contig);
    }
    return out;
}

// The fractions of normal j of the panel over the given rows.
std::vector<double> normalFractions(const PanelOfNormals& pon, const std::vector<int>& rows, int j) {
    std::vector<double> values;
    for (int i : rows) {
        const double factor = i < static_cast<int>(pon.targetFactors.size()) ? pon.targetFactors[i] : 1;
        values.push_back(pon.fntControlMatrix->get(i, j) * factor);
    }
    return values;
}

// The number of the panel's targets each normal of the panel has failed on,
// in the panel's column order. `totals` gives a normal's total read count
// where known (a panel being built); without it the floor of reads is not
// applied.
std::vector<int> normalsFailed(const PanelOfNormals& pon, const std::map<std::string, double>& totals) {
    const TargetWeightMatrix& fnt = *pon.fntControlMatrix;
    const PanelRows panel = panelRows(pon);
    std::vector<int> out;
    for (int j = 0; j < fnt.nCols && !pon.logNormals->targets.empty(); ++j) {
        const auto total =
            j < static_cast<int>(fnt.sampleNames.size()) ? totals.find(fnt.sampleNames[j]) : totals.end();
        const std::vector<char> failed =
            failedTargets(normalFractions(pon, panel.rows, j), panel.shares, panel.contigs,
                          total == totals.end() ? 0 : total->second);
        out.push_back(static_cast<int>(std::count(failed.begin(), failed.end(), 1)));
    }
    return out;
}

// Warns of a case failed on many more of its targets than the panel's
// normals, and of one whose targets far above its depth scale lie where a
// failed capture could have left them.
void warnFailedCapture(const std::string& name, const std::string& sample, const PanelOfNormals& panel,
                       const std::vector<char>& noReads, const HighRuns& high) {
    const int targets = static_cast<int>(noReads.size());
    const int without = static_cast<int>(std::count(noReads.begin(), noReads.end(), 1));
    const double share = targets > 0 ? static_cast<double>(without) / targets : 0;
    // The normals' share is taken without the floor of reads: the panel
    // keeps their fractions, not their totals.
    const std::vector<int> normalsFailedOn = normalsFailed(panel, {});
    const int most =
        normalsFailedOn.empty() ? 0 : *std::max_element(normalsFailedOn.begin(), normalsFailedOn.end());
    const double normals = static_cast<double>(most) / panel.logNormals->targets.size();
    if (share > normals + kFailedMargin)
        fprintf(
            stderr,
            "Warning: %s: sample %s has failed on %d of the %d targets of the Panel of Normals (%.1f%%): "
            "they have no reads, or fewer than %g%% of those its depth gives them, where its normals have "
            "failed on %.1f%% at most; a failed capture or library, or a sample of another capture design, "
            "gives this. The output holds the failed targets' runs as segments of ratio 0.000000 called -, "
            "and the rest called on the targets with reads.\n",
            name.c_str(), sample.c_str(), without, targets, 100 * share, 100 * kFailedShare, 100 * normals);
    if (high.targets > 0)
        fprintf(
            stderr,
            "Warning: %s: sample %s reads more than %g times as deep on %d of the %d targets of the Panel "
            "of Normals (%.1f%%), which form %d run%s of consecutive targets, as on the others, whose "
            "median count is %g reads: a high amplification on a shallow sample gives this, and so does a "
            "failed capture that kept only those targets; the counts cannot tell the two apart. The output "
            "calls those targets as gained against the rest; if the capture failed, none of its calls "
            "holds.\n",
            name.c_str(), sample.c_str(), 1 / kFailedShare, high.targets, high.of,
            100.0 * high.targets / high.of, high.runs, high.runs == 1 ? "" : "s", high.others);
}

// Fewer neighbouring pairs than this give too rough a spread to judge by.
constexpr int kMinNeighbours = 40;

// How far a profile's log2 ratios differ from one target to the next, as
// the standard deviation of noise that would give it: the 75th percentile of
// the differences of neighbouring targets of a contig (1.6268 standard
// deviations for normal noise). A gain or a loss moves one difference at
// each end, a whole contig shifted none. The median difference would stay in
// the noise of the others when a capture is uneven on a third of its
// targets (two in five neighbours then differ by the step). Values that
// `skip` marks are left out; NaN with fewer than kMinNeighbours pairs.
double neighbourSpread(const std::vector<double>& values, const std::vector<const char*>& contigs,
                       const std::vector<char>& skip) {
    std::vector<double> d;
    int last = -1;
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        if (skip[i]) continue;
        if (last >= 0 && std::strcmp(contigs[last], contigs[i]) == 0)
            d.push_back(std::fabs(values[i] - values[last]));
        last = i;
    }
    if (static_cast<int>(d.size()) < kMinNeighbours) return std::nan("");
    return percentile(d.data(), d.size(), true, 75) / 1.6268;
}

// The spread of the panel's normals, each over the panel's mean: the median
// over them of neighbourSpread. It holds what the panel's normalisation
// leaves of a good capture and the normals' own counting noise, so a bar
// taken from it is lenient. NaN when no normal gives one.
double panelSpread(const PanelOfNormals& pon) {
    const PanelRows panel = panelRows(pon);
    std::vector<double> spreads;
    for (int j = 0; j < pon.fntControlMatrix->nCols; ++j) {
        std::vector<double> values = normalFractions(pon, panel.rows, j);
        std::vector<char> skip(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            skip[i] = !(values[i] > 0) || !(panel.shares[i] > 0);
            values[i] = skip[i] ? 0 : std::log2(values[i] / panel.shares[i]);
        }
        const double s = neighbourSpread(values, panel.contigs, skip);
        if (!std::isnan(s)) spreads.push_back(s);
    }
    return spreads.empty() ? std::nan("") : median(spreads.data(), spreads.size(), true);
}

// A case is warned of when its log2 ratios spread from one target to the
// next more than this many times as far as its depth and the panel give: on
// the CI set good cases of any depth stay under twice that, and a capture
// uneven on a third of its targets or more goes above five times.
constexpr double kUnevenFactor = 3;

// What each target's count is at ratio 1, after the case's own corrections:
// the part of its log2 ratios that the tangent normalisation takes out at
// a target (the case's capture and GC bias, as the panel's eigen-samples fit
// them) moves what the case reads there, so a case whose GC slope is
// steeper than its normals' expects what it reads at the slope's low end.
// Where the case reads, this is its count over its tangent-normalised
// ratio; for every target it is the target factor times the case's centre
// times 2 to the power of that correction (preTangent - tangentNormals, the
// projection). `factors` are the target factors the counts were divided by,
// in the rows of `t`. 0 throughout when no target reads.
std::vector<double> expectedCounts(const TangentNormalResult& t, const std::vector<double>& factors) {
    const TargetWeightMatrix& in = *t.input;
    const TargetWeightMatrix& pre = *t.preTangent;
    const RowMajorMatrix& tn = *t.tangentNormals;
    // The centre: count over factor at a log2 ratio of 0 before the
    // projection, the same for every target that reads.
    std::vector<double> centre;
    for (int i = 0; i < in.nRows; ++i)
        if (in.get(i, 0) > 0) centre.push_back(in.get(i, 0) / std::exp2(pre.get(i, 0)));
    const double middle = centre.empty() ? 0 : median(centre.data(), centre.size(), true);
    std::vector<double> out;
    for (int i = 0; i < in.nRows; ++i)
        out.push_back(factors[i] * middle * std::exp2(pre.get(i, 0) - tn.get(i, 0)));
    return out;
}

} // namespace

void writeCnvTable(OutputFile& out, const std::string& text) {
    FILE* f = fopen(out.workingPath().c_str(), "w");
    if (!f)
        throw RuntimeError(
            err_msg("%s: Failed to open file %s: %s\n", "CNV", out.path().c_str(), strerror(errno)));
    StdioWriteCheck check;
    fwrite(text.data(), 1, text.size(), f);
    if (const int e = check.close(f))
        throw RuntimeError(
            err_msg("%s: Failed to close file %s: %s\n", "CNV", out.path().c_str(), strerror(e)));
}

void CNV::finish() {
    if (coverage_ && !noReadInput) {
        countMatrix->appendColumns(*coverage_);
        sampleNames = countMatrix->sampleNames;
    }
    // The coverage goes out last: beside a panel or calls it carries the run
    // tag of their group, a digest of what every file of the group holds.
    const std::string coverage = printed([&](FILE* f) { countMatrix->write(f); });
    std::string tag;
    if (createPon || !createCoverage) {
        ContentDigest seed;
        seed.addText(coverage);
        if (createPon) {
            toFractions();
            tag = createPanelOfNormals(seed.hex());
        } else {
            std::unique_ptr<TargetWeightMatrix> cases = countMatrix->clone();
            tag = callAgainstPanel(*cases, seed.hex());
        }
    }
    writeCnvTable(*coverageOut_, tag.empty() ? coverage : withRunTag(coverage, "##", tag));
    coverageOut_->publish();
}

std::string CNV::callAgainstPanel(TargetWeightMatrix& cases, const std::string& runSeed) {
    cases.alignRows(panel_->logNormals->targets);
    // Whether a target has failed is read from the counts: once many targets
    // have none or a few, no normalised value tells them apart.
    const std::string& sample = sampleNames.at(0);
    int withoutAny = 0;
    std::vector<double> counts(static_cast<size_t>(cases.nRows)), shares(counts.size());
    std::vector<const char*> contigsOf(counts.size());
    const std::map<std::string, double> byName = panelShares(*panel_);
    for (int i = 0; i < cases.nRows; ++i) {
        counts[i] = cases.get(i, 0);
        const auto it = byName.find(cases.targets[i].name);
        shares[i] = it == byName.end() ? 0 : it->second;
        contigsOf[i] = cases.targets[i].contig;
        if (!(counts[i] > 0)) ++withoutAny;
    }
    if (withoutAny == cases.nRows)
        throw RuntimeError(
            err_msg("%s: sample %s has no reads on any of the %d targets of the Panel of Normals; "
                    "there is nothing to call (a failed capture or library, or a sample of "
                    "another capture design, gives this).",
                    name.c_str(), sample.c_str(), cases.nRows));
    // A failed target is called as one without reads: its few reads are set
    // to none, so that it is left out of the centring and of the
    // change-point search, and its run is written as a loss at ratio 0
    // (a lone one only where chance does not explain its count).
    HighRuns high;
    const std::vector<char> noReads = failedTargets(counts, shares, contigsOf, 1, &high);
    for (int i = 0; i < cases.nRows; ++i)
        if (noReads[i])
            for (int j = 0; j < cases.nCols; ++j) cases.set(i, j, 0);
    warnFailedCapture(name, sample, *panel_, noReads, high);
    std::map<std::string, double> factors;
    const TargetWeightMatrix& fnt = *panel_->fntControlMatrix;
    for (size_t i = 0; i < fnt.targets.size() && i < panel_->targetFactors.size(); ++i)
        factors[fnt.targets[i].name] = panel_->targetFactors[i];
    std::vector<double> factorOf(counts.size());
    for (int i = 0; i < cases.nRows; ++i) {
        auto it = factors.find(cases.targets[i].name);
        if (it == factors.end())
            throw RuntimeError(err_msg("Target %s of the Panel of Normals has no target factor.",
                                       cases.targets[i].name.c_str()));
        factorOf[i] = it->second;
        for (int j = 0; j < cases.nCols; ++j) cases.set(i, j, cases.get(i, j) / it->second);
    }
    std::unique_ptr<TangentNormalResult> t = tangentNormalize(cases, *panel_, CentreOn::kTargetsWithReads);
    if (cnvDebugLevel) cases.write(outputPath + "fnt.txt");
    const TargetWeightMatrix& in = *t->input;
    const RowMajorMatrix& tn = *t->tangentNormals;
    const std::string tangent = printed([&](FILE* f) {
        fprintf(f, "contig\tstart\tstop\tname\t%s\n",
                in.sampleNames.empty() ? "" : in.sampleNames[0].c_str());
        for (int i = 0; i < tn.nRows; ++i) {
            const TargetRecord& r = in.targets[i];
            fprintf(f, "%s\t%u\t%u\t%s", r.contig, r.start + 1, r.end, r.name.c_str());
            for (int j = 0; j < tn.nCols; ++j) fprintf(f, "\t%g", tn.get(i, j));
            fputc('\n', f);
        }
    });
    if (cnvDebugLevel) {
        const std::string header =
            std::string("contig\tstart\tstop\tname\t") + (in.sampleNames.empty() ? "" : in.sampleNames[0]);
        std::vector<std::string> labels;
        for (const TargetRecord& r : in.targets)
            labels.push_back(std::string(r.contig) + "\t" + std::to_string(r.start + 1) + "\t" +
                             std::to_string(r.end) + "\t" + r.name);
        t->betaHats->writeText(outputPath + ".betaHats.txt", "", {});
        t->preTangent->writeText(outputPath + ".preTangent.txt", header, labels);
    }
    warnUnevenCapture(sample, tn, in, counts, noReads);
    const std::vector<double> values = tn.getColumnMajorArray();
    std::vector<const TargetRecord*> pointers;
    for (const TargetRecord& r : in.targets) pointers.push_back(&r);
    // Segments are written contig by contig in reference order.
    std::vector<Contig> contigs;
    std::map<std::string, int> nameMap;
    ctx->reference->getContigs(contigs, nameMap);
    std::vector<std::string> contigNames;
    for (const Contig& c : contigs) contigNames.push_back(c.name);
    // One case sample per calling run (checked in init), so the segment
    // file holds exactly that sample's segments.
    Segments seg;
    seg.setData(pointers, values.data());
    // Failed targets (a deletion of both copies, or a dropout of the
    // capture) sit far below every other value: kept in the change-point
    // search they hide every change around them.
    seg.setNoReads(noReads);
    seg.setFloorCounts(counts, expectedCounts(*t, factorOf));
    seg.init(minTargetPerSegment, nperm, kmax, nmin, undoSplits, alpha, eta, trim, undoPrune,
             static_cast<double>(undoSD));
    seg.prepare(true, false);
    seg.segmentContigs();
    seg.callSegments(outlierCutoff, neutralThreshold);
    seg.warnCollapsedSegments(sample);
    const std::string segments = printed([&](FILE* f) { seg.write(f, sample, contigNames); });
    // TNcnv reads the two files as one call's: each carries the tag of the
    // run, a digest of both (and of the coverage).
    ContentDigest digest;
    digest.addText(runSeed);
    digest.addText(tangent);
    digest.addText(segments);
    const std::string tag = digest.hex(runtag::kDigits);
    // TNcnv reads each without the coverage: each carries a digest of its
    // own rows too.
    writeCnvTable(*tangentOut_, withRunTag(tangent, "##", tag, true));
    writeCnvTable(*segmentOut_, withRunTag(segments, "#", tag, true));
    tangentOut_->publish();
    segmentOut_->publish();
    return tag;
}

void CNV::warnUnevenCapture(const std::string& sample, const RowMajorMatrix& tn, const TargetWeightMatrix& in,
                            const std::vector<double>& counts, const std::vector<char>& noReads) const {
    std::vector<double> values(static_cast<size_t>(tn.nRows));
    std::vector<const char*> contigs(values.size());
    // The counting noise of a log2 count of N reads is 1 / (ln 2 sqrt(N)),
    // taken at the depth scale's count, the 75th percentile of the targets
    // that read: targets an uneven capture lowered cannot pull it down and
    // so raise their own bar, as a mean of 1 / N over them would.
    const double ln2 = std::log(2.0);
    std::vector<double> read;
    for (int i = 0; i < tn.nRows; ++i) {
        values[i] = tn.get(i, 0);
        contigs[i] = in.targets[i].contig;
        if (!noReads[i] && counts[i] > 0) read.push_back(counts[i]);
    }
    const double spread = neighbourSpread(values, contigs, noReads);
    const double panel = panelSpread(*panel_);
    if (std::isnan(spread) || std::isnan(panel) || read.empty()) return;
    const double counting = 1 / (ln2 * ln2 * percentile(read.data(), read.size(), true, 75));
    const double expected = std::sqrt(counting + panel * panel);
    if (spread > kUnevenFactor * expected)
        fprintf(
            stderr,
            "Warning: %s: sample %s has log2 ratios that vary from one target to the next with a spread "
            "of %.2f, %.1f times the %.2f that its depth and the Panel of Normals give: an uneven capture "
            "gives this, and it may hide gains and losses from the calls.\n",
            name.c_str(), sample.c_str(), spread, spread / expected, expected);
}

void CNV::toFractions() {
    TargetWeightMatrix& m = *countMatrix;
    for (int j = m.nCols - 1; j >= 0; --j) {
        // The total as the integer sum of the counts, in single precision.
        int32_t total = 0;
        for (int i = 0; i < m.nRows; ++i) total = static_cast<int32_t>(total + m.get(i, j));
        const float ft = static_cast<float>(total);
        sampleTotals_[m.sampleNames[j]] = total;
        if (ft == 0) {
            // Fractions of nothing would be NaN throughout the panel.
            fprintf(stderr, "Warning: sample %s has no reads on the targets and is left out of the panel.\n",
                    m.sampleNames[j].c_str());
            m.removeColumn(j);
            continue;
        }
        for (int i = 0; i < m.nRows; ++i) m.set(i, j, m.get(i, j) / ft);
    }
    sampleNames = m.sampleNames;
}

namespace {

void checkPanelInput(const TargetWeightMatrix& m) {
    if (m.nCols < 3) {
        fprintf(stderr, "Only %d samples left after filtering.\n", m.nCols);
        throw RuntimeError(err_msg("Not enough samples left to create Panel of Normals. Exiting...\n"));
    }
    if (m.nRows < 5) {
        fprintf(stderr, "Only %d target probes left after filtering.\n", m.nRows);
        throw RuntimeError(err_msg("Not enough target probes left to create Panel of Normals. Exiting...\n"));
    }
}

} // namespace

void CNV::warnFailedNormals() const {
    const std::vector<int> failed = normalsFailed(*panel_, sampleTotals_);
    if (failed.empty()) return;
    const int targets = static_cast<int>(panel_->logNormals->targets.size());
    std::vector<double> shares;
    for (int n : failed) shares.push_back(static_cast<double>(n) / targets);
    std::vector<double> sorted = shares;
    const double middle = median(sorted.data(), sorted.size(), true);
    const TargetWeightMatrix& fnt = *panel_->fntControlMatrix;
    for (size_t j = 0; j < shares.size() && j < fnt.sampleNames.size(); ++j)
        if (shares[j] > middle + kFailedMargin)
            fprintf(
                stderr,
                "Warning: %s: normal %s has failed on %d of the %d targets of the Panel of Normals (%.1f%%), "
                "where the median normal has failed on %.1f%%: they have no reads, or fewer than %g%% of "
                "those its depth gives them (a failed capture or library gives this). A case is warned of "
                "only when its share of failed targets is more than %.0f points above that of the normal "
                "with most, so this normal can hide a case's failed capture; consider building the panel "
                "without it.\n",
                name.c_str(), fnt.sampleNames[j].c_str(), failed[j], targets, 100 * shares[j], 100 * middle,
                100 * kFailedShare, 100 * kFailedMargin);
}

std::string CNV::createPanelOfNormals(const std::string& runSeed) {
    TargetWeightMatrix& counts = *countMatrix;
    const int s0 = counts.nCols, t0 = counts.nRows;
    const std::vector<double> factors = removeLowMedianTargets(counts, minMedianTargetPercentile);
    checkPanelInput(counts);
    auto filterCopy = [&]() {
        std::unique_ptr<TargetWeightMatrix> f = counts.clone();
        filterAndLogNormalize(*f, maxZeroSamplePercentile, maxZeroTargetPercentile,
                              outlierMedianSamplePercentile, truncatePercentile);
        checkPanelInput(*f);
        return f;
    };
    auto tangentOf = [&](const TargetWeightMatrix& f, const PanelOfNormals& p) {
        std::unique_ptr<TargetWeightMatrix> c = counts.clone();
        c->alignRows(f.targets);
        return tangentNormalize(*c, p);
    };
    if (!noQc) {
        std::unique_ptr<TargetWeightMatrix> f = filterCopy();
        const int q = std::min(std::min(s0, 20), t0);
        fprintf(stderr, "Starting QC with %d eigen-samples.\n", q);
        std::unique_ptr<PanelOfNormals> qc = f->svd(q);
        fputs("SVD is done. Starting to apply PoN to calculate tangent normals.\n", stderr);
        std::unique_ptr<TangentNormalResult> tn = tangentOf(*f, *qc);
        qc->targetVariances = tn->tangentNormals->rowVariances(true);
        fputs("Tangent normals and target variances are calculated.\nStarting to identify suspicious "
              "samples.\n",
              stderr);
        const std::vector<std::string> suspicious = findSuspiciousSamples(*tn);
        if (!suspicious.empty()) {
            fprintf(stderr, "%zu sample columns are removed.\n", suspicious.size());
            for (const std::string& s : suspicious) counts.removeColumnByName(s);
        }
        if (counts.nCols == 0)
            fputs("All samples are removed. No samples left to create Panel of Normals. Exiting...\n",
                  stderr);
    }
    filtered_ = filterCopy();
    panel_ = filtered_->svd(numEigenSamples);
    fprintf(stderr,
            "SVD is done with %d eigen-samples. Starting to apply PoN to calculate tangent normals.\n",
            panel_->nEigen);
    std::unique_ptr<TangentNormalResult> tn = tangentOf(*filtered_, *panel_);
    fputs("Calculating target variances.\n", stderr);
    panel_->targetVariances = tn->tangentNormals->rowVariances(false);
    panel_->logNormals = filtered_.get();
    panel_->fntControlMatrix = countMatrix.get();
    panel_->targetFactors = factors;
    panel_->rawTargets = targetList;
    warnFailedNormals();
    fprintf(stderr, "Saving panel of normals to %s.\n", outputPath.c_str());
    if (cnvDebugLevel) panel_->writeText(outputPath);
    return panel_->saveTo(*panelOut_, runSeed);
}

} // namespace quiravel
