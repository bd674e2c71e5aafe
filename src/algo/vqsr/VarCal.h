// VarCal: trains variant quality score recalibration. In one traversal it
// keeps one VariantDatum per record of the selected variant type of the call
// set (--vcf): its annotation values, quality, and what the resource call
// sets say about the site. finish() then fits a positive Gaussian mixture
// to the training sites and a negative one to the sites it scores worst,
// scores every site with the VQSLOD and writes the recalibration file, the
// tranches file and the plot file.
//
// Lifecycle: constructor (options) -> init (inputs opened, the three outputs
// created under working names) -> engines collect per shard -> merge in
// shard order -> finish (train, write, then publish all three together).
// Threading: engines read only the option fields; merge runs on the merger
// thread; finish runs on the main thread and spreads the mixture model's
// chunks over the run's task queue.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/vqsr/VarCalParam.h"
#include "algo/vqsr/VariantDatum.h"
#include "base/JavaUtil.h"
#include "base/RunTag.h"
#include "readdata/io/Locus.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class AlgoOptionTable;
class GaussianMixtureModel;
class MetricFile;
class VCFWriter;

// Allele type mask of a record (1 SNP, 2 indel, 4 MNP; 0 no variant
// allele); the ALT count is stored when asked for.
int classifyAlleles(const char* ref, const char* alt, int16_t* altCount = nullptr);

// Fills a datum from a record; false when its FILTER rejects it.
bool fillDatum(const VCFCache::Event& e, VariantDatum& datum, const std::vector<std::string>& annotations,
               const std::map<std::string, int>& contigIndex, const std::set<std::string>& ignoreFilters,
               int debug);

// Shuffles the list in place with the generator.
void shuffleData(std::vector<VariantDatum*>& list, JavaUtil::Random& random);

// The log10 odds of a true site from a Phred-scaled prior.
double phredToLog10Odds(double q);

// A 32-bit seed from the operating system's random source.
int32_t readRandomSeed();

// The run tag of VarCal's outputs: a digest of the tranches rows and of the
// recal records as a VCF reader reads them, not as their text is spelt:
// CHROM, POS, REF, ALT and the INFO keys in order exactly, and each number
// as the 32-bit float a VCF Float holds, at the 6 significant digits at
// which VCF writers print one (a whole number beyond 6 digits, as an
// Integer is, exactly). A tool that reads the recal file and writes it
// again (trailing zeros trimmed, numbers rounded to 6 digits) keeps the
// tag; a record added, lost, moved or changed beyond that precision gives
// another one. Such a tag starts with kPrefix; a tag without it was
// written by an earlier release and covers the text of the records.
class RecalTagDigest {
public:
    static constexpr const char* kPrefix = "v2-";

    explicit RecalTagDigest(const std::string& tranchesText);
    // One record line, without its line feed.
    void addRecord(const char* line, size_t length);
    // What addRecord digests for a record line, written at `out`, which
    // has room for keyBound(length) bytes; returns the end. Records keyed
    // apart (on several threads) and handed to addKeys in file order give
    // the tag that addRecord gives them.
    static char* writeKey(const char* line, size_t length, char* out);
    static size_t keyBound(size_t length);
    void addKeys(const char* keys, size_t size);
    // The tag: kPrefix and runtag::kDigits hex digits; ends the digest.
    std::string tag();
    // Whether a tag is of this kind (covers the records' values).
    static bool coversValues(const std::string& tag);

private:
    ContentDigest digest_;
    std::string key_; // room for one record's key, reused
};

class VarCal : public Algo {
public:
    using Param = VarCalParam;

    struct Resource {
        std::unique_ptr<VCFCache> cache;
        bool known = false, training = false, bad = false, truth = false, consensus = false;
        double prior = 0.0;
        std::string name;
    };

    class Engine;
    class Result;

    VarCal(const AlgoContext& ctx, int argc, char** argv);
    ~VarCal() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Fills one resource from its parameter text ("name,key=value,...").
    static void parseResourceParam(Resource& resource, const std::string& path, const std::string& text);
    // The name and the settings of a --resource_param text, refused as the
    // option is read when a value is no good.
    static void readResourceParam(Resource& resource, const std::string& text);

    // Steps of finish(), public for tests.
    // Jitter for annotations that are often exactly zero and the logit of
    // the mapping quality, drawn from the run generator.
    void prepareData();
    void train();
    // A grid point's VQSLOD as the plot file shows it: within [-4, 4], and 4
    // for a value that is not a number.
    static double plotLod(double lod);
    // The INFO text of a recalibration record.
    static std::string recalInfo(const VariantDatum& d, const std::vector<std::string>& annotations);
    void normalizeData(JavaUtil::Random& random);
    // The reason lines that stand before a failed training's message.
    std::string noNegativeSites() const;
    std::string modelFailure(const char* model, int gaussians, int annotationCount, size_t sites,
                             const char* siteKind) const;

    int32_t varTypeMask = 1;
    std::string varTypeName = "SNP";
    bool all_poly = false;
    double target_titv = 2.15;
    int32_t plot_sample_size = 1000;
    int32_t plot_simu_steps = 60;
    std::vector<std::string> annotations;
    std::string output, plot_file, vcf;
    std::vector<double> tranches;
    std::string tranches_file;
    std::set<std::string> ignoreFilters;
    std::vector<std::string> aggregate_data;
    std::vector<std::pair<std::string, std::string>> resourceArgs;
    std::vector<VariantDatum> data;
    std::vector<double> means, sigmas;
    Param param;
    std::vector<Contig> contigs;
    std::map<std::string, int> contigIndex;
    int64_t seed = 47382911;
    std::unique_ptr<JavaUtil::Random> random;
    std::vector<std::unique_ptr<VCFCache>> aggregateCaches;
    std::vector<std::unique_ptr<Resource>> resources;
    std::unique_ptr<VCFCache> vcfCache;
    std::string commandLine;

    // The option rows: the parsing and the help listing, and the reading
    // of the command line a recal file records.
    static const AlgoOptionTable& optionTable();

private:
    void writeRecalFile(const std::vector<VariantDatum*>& list);
    // The tranches of the list and the run tag of the outputs (a digest of
    // the tranche rows and the recalibration records), before any is written.
    void createTranches(const std::vector<VariantDatum*>& list);
    // The record line of a datum in the recalibration file.
    std::string recalLine(const VariantDatum& d) const;
    std::vector<VariantDatum*> selectPlotData(std::vector<VariantDatum*>& positive,
                                              std::vector<VariantDatum*>& negative);
    void writePlotFile(std::vector<VariantDatum*>& sample, GaussianMixtureModel& positive,
                       GaussianMixtureModel& negative);
    void publishOutputs();

    std::string pendingResource_;
    bool havePendingResource_ = false;
    std::unique_ptr<VCFWriter> recalWriter_;
    std::unique_ptr<MetricFile> tranchesOut_, plotOut_;
    std::string runTag_, tranchesText_;
};

class VarCal::Result : public Algo::Result {
public:
    std::vector<VariantDatum> data;
};

class VarCal::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, VarCal& algo);
    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

    void collect(Locus start, Locus end, const std::vector<const VCFCache::Event*>& events,
                 std::vector<VariantDatum>& out, bool aggre);

private:
    VarCal& algo_;
    std::vector<std::unique_ptr<VCFCache>> aggregates_;
    std::vector<Resource> resources_;
    std::unique_ptr<VCFCache> vcf_;
    std::vector<const VCFCache::Event*> events_;
    std::vector<VariantDatum> data_;
};

} // namespace quiravel
