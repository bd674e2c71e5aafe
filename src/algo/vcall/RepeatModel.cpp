#include "algo/vcall/RepeatModel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/vcall/RepeatSimulation.h"
#include "algo/vcall/RepeatWindow.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

namespace {

constexpr const char* kRepeatModelName = "RepeatModel";

TemplateAlgoBuilder<RepeatModel> repeatModelBuilder(kRepeatModelName, "");

RepeatModel& modelOf(Algo& a) {
    return static_cast<RepeatModel&>(a);
}

// Every unusable number is invalid, named with the value as given; a real
// beyond a double is the infinity it stands for.
constexpr NumberMessages kModelMessages{IntSyntax::Decimal,         "%s: invalid %s %s",
                                        "%s: invalid %s %s",        "%s: invalid option",
                                        ErrorKind::InvalidArgument, true,
                                        RealOverflow::Infinity};

const NumberRule kModelNumbers{kModelMessages};

const AlgoOptionTable& modelTable() {
    static const AlgoOptionTable table(
        {
            {{"detail", 1, 0, "Output file of the copy counts behind the model"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&RepeatModel::detailPath>},
            // Longer units do not fit a repeat key.
            {{"max_repeat_unit_size", 1, 0, "Maximum repeat unit size (default: 2)"},
             ValueKind::Int,
             1,
             kMaxRepeatKeyUnit,
             [](Algo& a, const OptionValue& v) {
                 modelOf(a).options.maxUnit = static_cast<int32_t>(v.integer);
             }},
            {{"min_repeat_count", 1, 0, "Minimum repeat count (default: 4)"},
             ValueKind::Int,
             3,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 modelOf(a).options.minCount = static_cast<int32_t>(v.integer);
             }},
            {{"max_repeat_count", 1, 0, "Maximum repeat count (default: 100)"},
             ValueKind::Int,
             3,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 modelOf(a).options.maxCount = static_cast<int32_t>(v.integer);
             }},
            {{"min_map_qual", 1, 0, nullptr},
             ValueKind::Int,
             0,
             255,
             [](Algo& a, const OptionValue& v) {
                 modelOf(a).options.minMapQual = static_cast<int32_t>(v.integer);
             }},
            {{"min_decay", 1, 0, nullptr},
             ValueKind::Real,
             1,
             kAnyReal,
             [](Algo& a, const OptionValue& v) { modelOf(a).options.minDecay = v.real; }},
            {{"min_group_count", 1, 0, nullptr},
             ValueKind::Int,
             0,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 modelOf(a).options.minGroupCount = static_cast<int32_t>(v.integer);
             }},
            {{"phased", 2, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { modelOf(a).options.phased = !v.text || v.text[0] != '0'; }},
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 RepeatModel& m = modelOf(a);
                 m.options.readFlagMask =
                     static_cast<uint32_t>(parseReadFlagMask(static_cast<int>(m.options.readFlagMask), v.text,
                                                             static_cast<int>(RepeatModel::kFixedFlagBits)));
             }},
            AlgoOptionRow{{"known_sites", 1, 'k', nullptr},
                          ValueKind::ReadPath,
                          0,
                          0,
                          [](Algo& a, const OptionValue& v) { modelOf(a).knownPaths.push_back(v.text); },
                          kVcfIndexSuffixes}
                .listOfFiles(),
        },
        kModelNumbers);
    return table;
}

constexpr const char* kUsage = "Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
                               "         --algo %s [algo_options]\n\n";

} // namespace

class RepeatModel::Result : public Algo::Result {
public:
    RepeatCountMap counts;
};

class RepeatModel::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, RepeatModel& algo)
        : Algo::Engine(ctx, algo), model_(algo), known_(algo.known_) {}

    void init() override {
        Algo::Engine::init();
        RepeatWindow::widen(*this, settings());
        known_.setContig(ctx->shard.contig);
    }

    void exec(Locus a, Locus b) override {
        static Timer* statTimer = Timer::get("stat");
        const Options& opt = model_.options;
        const bool loaded = window_.load(*ctx, algo->name, a, b, settings(), known_.list());
        RepeatWindow::release(*this, b, settings());
        if (!loaded) return;
        ScopedTimer t(statTimer);
        const int32_t minMapQual = opt.minMapQual;
        const bool phased = opt.phased;
        const auto keep = [minMapQual, phased](const Read& r) {
            if (r.mapq < minMapQual) return false;
            return !phased || haplotypeOne(r);
        };
        RepeatCountOptions co;
        co.phased = opt.phased;
        co.minDecay = opt.minDecay;
        countRepeatLengths(window_.sites, a, window_.reads, keep, window_.ref, window_.refStart, co, counts_);
    }

    Algo::Result* result() override {
        std::unique_ptr<Result> r(new Result);
        r->counts.swap(counts_);
        return r.release();
    }

private:
    // The HP tag of the read's record says haplotype 1.
    static bool haplotypeOne(const Read& r) {
        const BAMRead* b = dynamic_cast<const BAMRead*>(&r);
        if (!b) return false;
        const uint8_t* hp = bam_tag_find(&b->bam, "HP");
        if (!hp || !std::strchr("cCsSiI", static_cast<char>(*hp))) return false;
        return bam_tag_int(hp) == 1;
    }

    RepeatWindowSettings settings() const {
        const Options& o = model_.options;
        return RepeatWindowSettings{o.maxUnit, o.minCount, o.maxCount, o.readFlagMask};
    }

    RepeatModel& model_;
    RepeatKnownSites::Clones known_;
    RepeatWindow window_;
    RepeatCountMap counts_;
};

RepeatModel::RepeatModel(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : kRepeatModelName) {
    if (!modelTable().read(*this, argc, argv, kUsage)) return;
    output = requireOutput(*this, argc, argv);
    if (options.maxCount < options.minCount)
        throw InvalidArgument(err_msg("%s: max_repeat_count smaller than min_repeat_count (%u < %u)",
                                      name.c_str(), static_cast<unsigned>(options.maxCount),
                                      static_cast<unsigned>(options.minCount)));
    if (!ctx.reference && ctx.reads) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    if (!detailPath.empty() && detailPath == output)
        throw InvalidArgument(name + ": the detail file and the output are the same file " + output);
    known_.open(ctx, name, knownPaths);
    // The outputs are made with the algorithm: a place they cannot be
    // written ends the run before any read is taken, and they appear only
    // when complete.
    out_.reset(new TextOutput(output, name + ": Failed open output file " + output + ": "));
    if (!detailPath.empty())
        detail_.reset(new TextOutput(detailPath, name + ": Failed open detail file " + detailPath + ": "));
}

RepeatModel::~RepeatModel() = default;

RepeatModel::TextOutput::TextOutput(const std::string& path, const std::string& failure) {
    file = OutputFile::open(path);
    if (file) fp = fopen(file->workingPath().c_str(), "w");
    if (!fp) {
        const int err = errno ? errno : EIO;
        file.reset();
        throw InvalidArgument(failure + strerror(err));
    }
}

RepeatModel::TextOutput::~TextOutput() {
    if (fp) fclose(fp);
}

void RepeatModel::TextOutput::writeAll(const std::string& owner, const std::string& text) {
    int err = 0;
    if (fwrite(text.data(), 1, text.size(), fp) != text.size()) err = errno ? errno : EIO;
    if (fflush(fp) != 0 && !err) err = errno ? errno : EIO;
    FILE* f = fp;
    fp = nullptr;
    if (fclose(f) != 0 && !err) err = errno ? errno : EIO;
    if (err) {
        file->abandon();
        throw RuntimeError(owner + ": Failed to close file " + file->path() + ": " + strerror(err));
    }
    file->publish();
}

void RepeatModel::merge(const Shard&, Algo::Result* result) {
    if (!result) return;
    std::unique_ptr<Algo::Result> owned(result);
    if (auto* r = dynamic_cast<Result*>(result)) mergeRepeatCounts(counts, r->counts);
}

void RepeatModel::finish() {
    static Timer* fitTimer = Timer::get("repeat_fit");
    if (detail_) detail_->writeAll(name, repeatDetailText(counts));
    std::string text;
    {
        ScopedTimer t(fitTimer);
        text = repeatModelText(counts, options.minDecay, options.minGroupCount);
    }
    out_->writeAll(name, text);
}

Algo::Engine* RepeatModel::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

} // namespace quiravel
