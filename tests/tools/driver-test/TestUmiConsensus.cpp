#include "tools/driver-test/TestUmiConsensus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include <unistd.h>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/umi/DatumWithReads.h"
#include "algo/umi/FamilyObservations.h"
#include "algo/umi/LocusDepthCount.h"
#include "algo/umi/ModelRecordIO.h"
#include "algo/umi/MutationRateFit.h"
#include "algo/umi/RandomPick.h"
#include "algo/umi/ReadCluster.h"
#include "algo/umi/TrainingRegions.h"
#include "algo/umi/UMIErrorModelByBigData.h"
#include "algo/umi/UmiRecords.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

using Options = TestUmiConsensus::Options;

[[noreturn]] void noTag(const Read& r, const char* tag) {
    fprintf(stderr, "Read %s: no usable %s tag\n", r.name ? r.name : "", tag);
    throw RuntimeError(err_msg("invalid %s tag\n", tag));
}

[[noreturn]] void writeFailed(const ReadWriterAlgo& rw, const std::string& why) {
    throw RuntimeError(
        err_msg("%s: Failed to write to %s: %s\n", rw.name.c_str(), rw.output.c_str(), why.c_str()));
}

[[noreturn]] void badValue(const std::string& owner, const char* option, const char* value) {
    throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", owner.c_str(), option, value));
}

Options& optionsOf(Algo& a) {
    return static_cast<TestUmiConsensus&>(a).options;
}

// Integers in any base, as the shared option-value checks read them.
const NumberRule kUmiNumbers{optionValueMessages("%s: unknown option", IntSyntax::AnyBase)};

void readTag(Algo& a, const OptionValue& v) {
    if (strlen(v.text) != 2) badValue(a.name, v.name, v.text);
    (strcmp(v.name, "umi_tag") == 0 ? optionsOf(a).umiTag : optionsOf(a).memberTag) = v.text;
}

void readIndelRates(Algo& a, const OptionValue& v) {
    std::stringstream ss(v.text);
    std::string item;
    int i = 0;
    while (std::getline(ss, item, ',')) {
        if (i >= 4) badValue(a.name, "indel_rates", v.text);
        optionsOf(a).indelRates[i++] = doubleOptionValue(a.name, "indel_rates", item.c_str(), 1e-300, 0.9);
    }
    if (i != 4) badValue(a.name, "indel_rates", v.text);
}

// The consensus options, then the writer's.
std::vector<AlgoOptionRow> umiRows() {
    std::vector<AlgoOptionRow> rows = {
        {{"umi_tag", 1, 0, "Group by this UMI tag with the barcode model (default: families by MI)"},
         ValueKind::PlainText,
         0,
         0,
         readTag},
        {{"umi_ecc_dist", 1, 0, "Largest UMI distance merged (default: 1)"},
         ValueKind::Int,
         -1,
         8,
         [](Algo& a, const OptionValue& v) { optionsOf(a).eccDist = static_cast<int>(v.integer); }},
        {{"base_error_rate", 1, 0, "PCR substitution rate of the base model (default: 1e-5)"},
         ValueKind::Real,
         0,
         0.5,
         [](Algo& a, const OptionValue& v) { optionsOf(a).baseErrorRate = v.real; }},
        {{"indel_rates", 1, 0,
          "Insertion and deletion open and extension rates (default: 1e-5,0.25,1e-5,0.25)"},
         ValueKind::PlainText,
         0,
         0,
         readIndelRates},
        {{"min_base_qual", 1, 0, "Smallest base quality observed (default: 0)"},
         ValueKind::Int,
         0,
         255,
         [](Algo& a, const OptionValue& v) { optionsOf(a).minBaseQual = static_cast<int>(v.integer); }},
        {{"member_tag", 1, 0, "Text tag listing each family's read names (default: none)"},
         ValueKind::PlainText,
         0,
         0,
         readTag},
        {{"train", 1, 0,
          "Train the branch-tree models on these targets (BED); the word before the output names the\n"
          "model files PREFIX.base and PREFIX.indel"},
         ValueKind::PlainText,
         0,
         0,
         [](Algo& a, const OptionValue& v) { optionsOf(a).trainTargets = v.text; }},
        {{"debug", 1, 0, "Diagnostics of the model fits on standard error when non-zero (default: 0)"},
         ValueKind::Int,
         0,
         255,
         [](Algo& a, const OptionValue& v) {
             static_cast<TestUmiConsensus&>(a).param.model.debug = static_cast<int32_t>(v.integer);
         }},
        {{"models", 1, 0, "Call the consensus with the models of PREFIX.base and PREFIX.indel"},
         ValueKind::PlainText,
         0,
         0,
         [](Algo& a, const OptionValue& v) { optionsOf(a).modelsPrefix = v.text; }},
    };
    const std::vector<AlgoOptionRow>& writer = ReadWriterAlgo::writerOptionTable().rows();
    rows.insert(rows.end(), writer.begin(), writer.end());
    return rows;
}

const AlgoOptionTable& umiOptions() {
    static const AlgoOptionTable table(umiRows(), kUmiNumbers);
    return table;
}

const char kUsage[] = "Usage for %s:\n  driver-test -r reference.fasta -i input.bam [driver_options] \\\n"
                      "         --algo %s [--umi_tag RX] [algo_options] output.bam\n\n";

TemplateAlgoBuilder<TestUmiConsensus> builder("TestUmiConsensus", kHiddenAlgoLabel);

int readEnd(const Read& r) {
    return (r.flag & BAM_FLAG_READ1) ? 1 : (r.flag & BAM_FLAG_READ2) ? 2 : 0;
}

const char* textTag(const Read& r, const char* tag) {
    const BAMRead* b = dynamic_cast<const BAMRead*>(&r);
    const uint8_t* t = b ? bam_tag_find(&b->bam, tag) : nullptr;
    return t ? bam_tag_string(t) : nullptr;
}

// The mate's unclipped 5' position from its cigar (MC), else its position.
int64_t mateFivePrime(const Read& r) {
    const char* mc = textTag(r, "MC");
    if (!mc) return r.mpos;
    int64_t ref = 0, lead = 0, trail = 0, n = 0;
    bool seenAligned = false;
    for (const char* p = mc; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            n = n * 10 + (*p - '0');
            continue;
        }
        if (*p == 'S') {
            (seenAligned ? trail : lead) += n;
        } else if (*p == 'M' || *p == 'D' || *p == 'N' || *p == '=' || *p == 'X') {
            ref += n;
            seenAligned = true;
            trail = 0;
        } else if (*p == 'I') {
            seenAligned = true;
        }
        n = 0;
    }
    return (r.flag & BAM_FLAG_MATE_REVERSE) ? r.mpos + ref - 1 + trail : r.mpos - lead;
}

} // namespace

TestUmiConsensus::TestUmiConsensus(const AlgoContext& ctx, int argc, char** argv)
    : ReadWriterAlgo(ctx, argc > 0 ? argv[0] : "TestUmiConsensus") {
    OptionParser parser;
    umiOptions().addTo(parser);
    if (printHelpIfAsked(parser, kUsage)) return;
    setCommandLine(argc, argv);
    umiOptions().parse(*this, parser, argc, argv);
    int words = argc - optind;
    if (!options.trainTargets.empty()) {
        if (words < 2)
            throw InvalidArgument(name + ": --train needs TARGETS.bed and PREFIX before the output");
        options.trainPrefix = argv[optind++];
        --words;
    }
    if (words < 1) throw InvalidArgument(name + ": missing output file");
    if (words > 1) throw InvalidArgument(name + ": extra argument after output");
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    output = argv[optind];
    checkOutputDirectory();
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

TestUmiConsensus::~TestUmiConsensus() = default;

void TestUmiConsensus::init() {
    ReadWriterAlgo::init();
    static Timer* setup = Timer::get("umi setup");
    ScopedTimer t(setup);
    param.umi_tag = options.umiTag;
    param.min_base_qual = options.minBaseQual;
    param.init();
    if (!options.trainTargets.empty()) {
        static Timer* pick = Timer::get("umi pick table");
        ScopedTimer tp(pick);
        UMI_MODEL::init_random_pick_table();
    }
    if (!options.trainTargets.empty()) {
        IntervalList targets;
        const char* path = options.trainTargets.c_str();
        if (!targets.load(path))
            throw InvalidArgument(err_msg("%s: Failed to load %s\n", name.c_str(), path));
        targets.merge();
        param.model.training_regions =
            UMI_MODEL::loadTrainingRegions(path, targets, ctx->reads->getHeader()->contigs);
        trainRegions = *param.model.training_regions;
    }
    loadModels();
    caller = std::make_unique<UMIConsensusCaller>(&param, baseModel.get(), indelModel.get());
    if (!options.umiTag.empty()) {
        if (options.eccDist != 0)
            barcodes = std::make_unique<BarcodeECCModelByMatch>(options.umiTag, options.eccDist);
        else
            barcodes = std::make_unique<BarcodeECCModelBase>(options.umiTag);
    }
}

void TestUmiConsensus::loadModels() {
    const std::string& prefix = options.modelsPrefix;
    if (prefix.empty()) {
        baseModel = std::make_unique<UMI_MODEL::UMIBaseErrorModel>(param.model);
        auto* bm = new UMI_MODEL::SimpleBaseErrorModelWithLookupTable();
        bm->init(0, true, options.baseErrorRate);
        baseModel->setSingleModel(bm);
    } else {
        // Built once here: the branch-tree tables are large.
        const std::string path = prefix + ".base";
        std::unique_ptr<UMI_MODEL::UMIErrorModel> m(UMI_MODEL::loadErrorModel(param.model, path.c_str()));
        RunInputs::add(path);
        if (!dynamic_cast<UMI_MODEL::UMIBaseErrorModel*>(m.get())) UMI_MODEL::failModelLoad(path.c_str());
        baseModel.reset(static_cast<UMI_MODEL::UMIBaseErrorModel*>(m.release()));
    }
    const std::string indelPath = prefix + ".indel";
    if (!prefix.empty() && access(indelPath.c_str(), F_OK) == 0) {
        std::unique_ptr<UMI_MODEL::UMIErrorModel> m(
            UMI_MODEL::loadErrorModel(param.model, indelPath.c_str()));
        RunInputs::add(indelPath);
        if (!dynamic_cast<UMI_MODEL::UMIIndelErrorModel*>(m.get()))
            UMI_MODEL::failModelLoad(indelPath.c_str());
        indelModel.reset(static_cast<UMI_MODEL::UMIIndelErrorModel*>(m.release()));
    } else {
        indelModel = std::make_unique<UMI_MODEL::UMIIndelErrorModel>(param.model);
        indelModel->setSingleModel(indelModel->createErrorModel(options.indelRates, 4));
    }
}

void TestUmiConsensus::fitAndSave() {
    UMI_MODEL::UMIBaseErrorModelByBigData base(param.model);
    UMI_MODEL::UMIIndelErrorModelByBigData indel(param.model);
    {
        static Timer* t = Timer::get("umi fit base");
        ScopedTimer st(t);
        UMI_MODEL::calc_mu_base(base, trainCounts);
    }
    {
        static Timer* t = Timer::get("umi fit indel");
        ScopedTimer st(t);
        UMI_MODEL::calc_mu_indel(indel, trainCounts);
    }
    // An empty container writes no file: a stale one from an earlier run
    // must not pass for this run's model.
    for (const char* ext : {".base", ".indel"}) remove((options.trainPrefix + ext).c_str());
    base.save((options.trainPrefix + ".base").c_str());
    indel.save((options.trainPrefix + ".indel").c_str());
}

void TestUmiConsensus::finish() {
    if (!options.trainTargets.empty()) fitAndSave();
    ReadWriterAlgo::finish();
}

class TestUmiConsensus::Engine : public ReadWriterAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, TestUmiConsensus& algo) : ReadWriterAlgo::Engine(ctx, algo), u_(algo) {}

    // Training reads past the window's end: reads are kept that much longer.
    void init() override {
        ReadWriterAlgo::Engine::init();
        if (!u_.options.trainTargets.empty()) end += (Locus)kTrainReach;
    }

    // The window's part of the training: the families of the reads starting
    // in it, counted at every target position their reads cover, past the
    // window's end too, with the depths and sites of those positions; the
    // counts join the run's position by position, so that a target cut by
    // windows is counted as a whole one.
    void train(Locus a, Locus b) {
        const Locus bound = lowerBound(a);
        const uint32_t mask =
            rw.readFlagMask | BAM_FLAG_UNMAPPED | BAM_FLAG_SECONDARY | BAM_FLAG_SUPPLEMENTARY;
        reads_.clear();
        ctx->reads->getReads(a, b, mask, reads_);
        std::map<std::string, std::vector<const Read*>> families;
        int64_t reach = a;
        for (const Read* r : reads_) {
            if (r->pos < bound || r->pos >= b || (int64_t)r->end - (int64_t)r->pos > kTrainReach) continue;
            const char* mi = textTag(*r, "MI");
            if (!mi) noTag(*r, "MI");
            families[std::string(mi) + "/" + std::to_string(readEnd(*r))].push_back(r);
            reach = std::max<int64_t>(reach, r->end);
        }
        const int32_t tid = ctx->reads->getContig();
        std::vector<UMI_MODEL::TidInterval> mine;
        for (const UMI_MODEL::TidInterval& t : u_.trainRegions) {
            if (t.tid != tid || t.end <= (int64_t)a || t.start >= reach) continue;
            UMI_MODEL::TidInterval c = t;
            c.start = std::max<int64_t>(t.start, a);
            c.end = std::min<int64_t>(t.end, reach);
            mine.push_back(c);
        }
        if (mine.empty()) return;
        // The depths of those positions take every read over them.
        depthReads_.clear();
        ctx->reads->getReads(a, (Locus)reach, mask, depthReads_);
        UMI_MODEL::LocusDepthCount depth(mine, u_.param.model.err_model_mode);
        for (const Read* r : depthReads_) depth.visit(r);
        std::vector<bool> sites;
        depth.downsampleSites(sites, 1000000, 1000, 1.0, nullptr);
        UMI_MODEL::LocusAlleleCount counts(mine);
        depth.selectSites(sites, counts);
        const UMIModelParam& mp = u_.param.model;
        for (const auto& f : families) {
            UMI_MODEL::UMIErrorModel::DatumWithReads d;
            d.init(mp, f.second);
            d.prepare();
            std::unique_ptr<UMI_MODEL::RepAwareErrorModel> m;
            if (mp.err_model_mode & 1) {
                m.reset(u_.baseModel->createRepAwareModel(nullptr, d));
                UMI_MODEL::collect_family_base_data(*m, mp.err_model_train_min_base_qual, d.reads, nullptr,
                                                    d.clips, d.start, d.end, d.consensus_length, d.rawCigar,
                                                    d.consensus_cigar, nullptr, nullptr, &counts, true);
            }
            if (mp.err_model_mode & 2) {
                m.reset(u_.indelModel->createRepAwareModel(nullptr, d));
                UMI_MODEL::collect_family_indel_data(*m, d.reads, nullptr, d.clips, d.start, d.end,
                                                     d.consensus_length, d.rawCigar, d.consensus_cigar,
                                                     nullptr, nullptr, &counts, true);
            }
        }
        std::lock_guard<std::mutex> lock(u_.trainMutex);
        u_.trainCounts.addByPosition(counts);
    }

    void exec(Locus a, Locus b) override {
        start = b;
        if (!u_.options.trainTargets.empty()) {
            train(a, b);
            return;
        }
        const Locus bound = lowerBound(a);
        reads_.clear();
        ctx->reads->getReads(
            a, b, rw.readFlagMask | BAM_FLAG_UNMAPPED | BAM_FLAG_SECONDARY | BAM_FLAG_SUPPLEMENTARY, reads_);
        // Families in the order of their first read.
        std::vector<std::pair<std::string, ReadArray>> families;
        std::map<std::string, size_t> index;
        auto add = [&](const std::string& key, const Read* r) {
            auto it = index.find(key);
            if (it == index.end()) {
                it = index.emplace(key, families.size()).first;
                families.emplace_back(key, ReadArray());
            }
            families[it->second].second.push_back(r);
        };
        if (!u_.barcodes) {
            for (const Read* r : reads_) {
                if (r->pos < bound) continue;
                const char* mi = textTag(*r, "MI");
                if (!mi) {
                    noTag(*r, "MI");
                }
                add(std::string(mi) + "/" + std::to_string(readEnd(*r)), r);
            }
        } else {
            std::vector<std::pair<std::string, SingleReadCluster>> clusters;
            std::map<std::string, size_t> cindex;
            for (const Read* r : reads_) {
                if (r->pos < bound) continue;
                if (u_.barcodes->duplex.load() < 0)
                    u_.barcodes->detectTagForm(*dynamic_cast<const BAMRead*>(r), u_.name.c_str());
                const int64_t p1 = fivePrimePos(*r, true);
                const int64_t p2 = (r->flag & BAM_FLAG_PAIRED) && !(r->flag & BAM_FLAG_MATE_UNMAPPED)
                                       ? mateFivePrime(*r)
                                       : -1;
                std::ostringstream k;
                k << r->tid << ':' << p1 << ':' << ((r->flag & BAM_FLAG_REVERSE) ? 'r' : 'f') << readEnd(*r)
                  << ':' << r->mtid << ':' << p2;
                auto it = cindex.find(k.str());
                if (it == cindex.end()) {
                    it = cindex.emplace(k.str(), clusters.size()).first;
                    clusters.emplace_back(k.str(), SingleReadCluster());
                    clusters.back().second.key = k.str();
                }
                clusters[it->second].second.reads.push_back(r);
            }
            std::vector<SingleReadCluster> out;
            for (auto& c : clusters) {
                out.clear();
                u_.barcodes->splitSingleCluster(c.second, out, nullptr);
                for (SingleReadCluster& f : out) {
                    // One name for both mates: the UMI and the two 5' positions.
                    const Read* r0 = f.reads.front();
                    const int64_t p1 = fivePrimePos(*r0, true);
                    const int64_t p2 = (r0->flag & BAM_FLAG_PAIRED) ? mateFivePrime(*r0) : -1;
                    const std::string umi = f.key.substr(0, f.key.size() - c.second.key.size() - 1);
                    std::ostringstream k;
                    k << umi << ':' << std::min(p1, p2 < 0 ? p1 : p2) << ':' << std::max(p1, p2) << '/'
                      << readEnd(*r0);
                    for (const Read* r : f.reads) add(k.str(), r);
                }
            }
        }
        records_.clear();
        for (auto& f : families) {
            const std::string& key = f.first;
            const std::string base = key.substr(0, key.rfind('/'));
            ConsensusStats st;
            if (u_.caller->callConsensus("UMI-" + base, UMIConsensusCaller::kNoLow,
                                         UMIConsensusCaller::kNoHigh, f.second, nullptr, queue_, st,
                                         nullptr) <= 0)
                continue;
            bam1_t* b = queue_.back();
            queue_.pop_back();
            bam_tag_update(b, "MI", 'Z', (int)base.size() + 1,
                           reinterpret_cast<const uint8_t*>(base.c_str()));
            const int32_t size = (int32_t)f.second.size();
            bam_tag_update(b, "XZ", 'i', 4, reinterpret_cast<const uint8_t*>(&size));
            if (!u_.options.memberTag.empty()) {
                std::string names;
                for (const Read* r : f.second) names += (names.empty() ? "" : ",") + std::string(r->name);
                bam_tag_update(b, u_.options.memberTag.c_str(), 'Z', (int)names.size() + 1,
                               reinterpret_cast<const uint8_t*>(names.c_str()));
            }
            records_.emplace_back(b);
        }
        // Mates of one template found in this window are fixed together.
        std::map<std::string, std::vector<bam1_t*>> byName;
        for (auto& r : records_) byName[bam_rec_name(r.get())].push_back(r.get());
        for (auto& t : byName)
            if (t.second.size() == 2) fix_mate_info(t.second.data(), 2);
        std::sort(records_.begin(), records_.end(), [](const BamRecordPtr& x, const BamRecordPtr& y) {
            if (x->core.pos != y->core.pos) return x->core.pos < y->core.pos;
            const int c = strcmp(bam_rec_name(x.get()), bam_rec_name(y.get()));
            if (c) return c < 0;
            return x->core.flag < y->core.flag;
        });
        for (auto& r : records_)
            if (write(r.get()) < 0) writeFailed(rw, partWriter->getErrorMessage());
        records_.clear();
    }

private:
    // A read longer than this is not trained on, so that a window needs
    // reads no further than this past its end.
    static constexpr int64_t kTrainReach = 600;

    TestUmiConsensus& u_;
    std::vector<Read*> depthReads_;
    BamQueue queue_;
    std::vector<BamRecordPtr> records_;
};

Algo::Engine* TestUmiConsensus::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

} // namespace quiravel
