// VariantCallAlgo: the base of every variant caller. It owns the caller's VCF
// output (header, shard parts merged in shard order, index), the sample
// tables, the calling settings shared by the callers, the enabled INFO and
// FORMAT annotation keys and the annotators that write them; its Engine turns
// a called site (alleles, per-sample genotype likelihoods, reads) into one
// annotated VCF record in the shard's temporary VCF, decides QUAL and the
// ALTs to keep with the allele-count models, and in gVCF mode gathers the
// reference-confidence positions into blocks cut by GQ band. A shard's first
// block and the block still open at its end go to the merger in the Result,
// which joins them with the neighbouring shards' blocks.
// The engine's code is in VariantCallAlgoEngine.cpp.
//
// Lifecycle (on top of Algo's): the derived constructor parses its options,
// calling parseAnnotations / loadSplitConfig / the add and remove operations
// as it needs; init() writes the header and opens the output, which exists
// once init returns; each Walker's engine writes its shard's records through
// a clone of the output writer into a temporary VCF; merge() appends that
// file and removes it; finish() closes the output and writes its index. A
// run that fails before finish() leaves no finished-looking output: the
// writer abandons its working files.
//
// Threading: the algorithm's state is read-only once init() returns, except
// for the writer, which only the merger thread (merge) and the main thread
// (init, finish) drive; createEngine clones the writer and the caches under
// a lock, since Walkers create their engines concurrently. Each engine owns
// its annotators; the algorithm's extra annotators are shared read-only by
// every engine.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/AlleleCountResult.h"
#include "algo/GenotypeLikelihoods.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

class Read;
struct ReadClip;

class VariantCallAlgo : public Algo {
public:
    class Engine;
    class Result;

    // Emit modes.
    static constexpr int kEmitVariant = 0;
    static constexpr int kEmitConfident = 1;
    static constexpr int kEmitAll = 2;
    static constexpr int kEmitGVCF = 3;

    // Builds the header's contig and reference lines from the run's
    // reference, the sample tables from the read cache (input order), and
    // the default settings and INFO annotation keys.
    VariantCallAlgo(const AlgoContext& ctx, const char* name);
    ~VariantCallAlgo() override;

    // The output's name must not promise BCF or a bare BGZF name.
    void checkOutputNames() const override;
    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    void getMetadata(std::map<std::string, std::vector<std::string>>& metadata) override;
    // Takes the JSON text of a model bundle; true when the caller can use it.
    virtual bool loadModelData(const std::string& json);
    // Takes every "--model X" / "--model=X" out of the words before the
    // option table parses them (the last wins), reads the bundle, and puts
    // its "algo_param" words where the --model words stood, so that later
    // command-line words win. argc/argv then point at storage this object
    // owns; without --model they are left as they are.
    //
    // The bundle's JSON must be an object whose "algo_name" is this
    // algorithm's name and whose "algo_param" is null, absent, an empty
    // object (as training stencils write it) or an array of strings, numbers
    // and booleans (their JSON text). A bundle is outside
    // input that rewrites the command line, so its words may only set
    // long options: a word that is not "--name" or "--name=value" must be
    // the value of the "--name" before it (the two become "--name=value",
    // so a value can never turn into an output name), and options that name
    // files a run writes or reads next (--model, --merge, --apply,
    // --bam_output, --repeat_stat, --model_param, or any abbreviation of
    // them) are refused. The words taken are logged. A non-empty string
    // "model_ID" becomes the header line "##QuiravelModelID=<id>". The JSON
    // text goes to loadModelData.
    //
    // Errors (InvalidArgument): "<name>: missing value for --model";
    // "<name>: Error loading model file <path>" when the bundle cannot be
    // read, is not a JSON object or loadModelData refuses it; "<name>:
    // Incompatible model file <path>" for the name, the parameters or a
    // "model_ID" that is not a string, after a line on standard error that
    // says which ("<name>: model file <path>: <reason>").
    void loadModel(int& argc, char**& argv);
    // Further options (long names) a bundle may not set, for a caller whose
    // options name more files; set before loadModel.
    std::vector<std::string> bundleRefusedOptions;
    // The bundle path of the last --model, empty without one.
    const std::string& modelPath() const { return modelPath_; }

    // The group's command line for the header: argv[0] is the name.
    void setCommandLine(int argc, char** argv);

    // Enable a key when some builder serves it for this algorithm; false
    // (nothing changed) otherwise.
    bool addInfoAnnotation(const std::string& key);
    bool addFormatAnnotation(const std::string& key);
    void removeInfoAnnotation(const std::string& key) { infoAnnotations.erase(key); }
    void removeFormatAnnotation(const std::string& key) { formatAnnotations.erase(key); }
    // A comma-separated list: "none" clears both sets, "!key" removes the key
    // from both, a plain key is enabled as INFO, else as FORMAT. Each key no
    // builder serves is printed; then InvalidArgument "<name>: unknown
    // annotations".
    void parseAnnotations(const std::string& list);
    // Creates the algorithm's own annotators (one per chosen builder) and
    // lets them add their header lines. Callable more than once.
    void initAnnotators();
    // A new set of annotators for one engine, holding the same keys.
    std::vector<std::unique_ptr<Annotator>> createAnnotators() const;

    // --merge: appends whole part files of a sharded run to the output, in
    // the order given, with the header of the first; stored as the run
    // action of non-traversal mode by setMergeInputs, which registers the
    // parts and their indexes as inputs of the run.
    void mergePartialFiles(int count, const char* const* paths);
    void mergeFiles(int count, const char* const* paths) { mergePartialFiles(count, paths); }
    void setMergeInputs(std::vector<std::string> paths);
    // The run tag line the merged output carries in place of its parts'
    // (VCFWriter::setMergeRunTagLine); empty: none.
    std::string mergeRunTagLine;
    // --sample: the output columns become the named input samples, in the
    // order given; the other input samples get no column and their reads
    // are not used. A repeated name prints "<name>: sample name <s> is
    // already specified", an unknown one "<name>: sample name <s> is not in
    // input"; after the list, either fails with InvalidArgument "<name>:
    // invalid sample list".
    void selectSamples(const std::vector<std::string>& names);
    // GQ bands: comma-separated "a" (one bound), "a-b" (a, a+1, ..., b-1)
    // and "a-b/s" (a, a+s, ..., below b), integers 1 to 99 increasing
    // strictly over the whole list; the bounds in order. Anything else:
    // InvalidArgument "<name>: invalid GQ bands <text>".
    std::vector<int> parseGQBands(const std::string& text) const;
    // --split_by_sample: lines "sample<TAB>group output path"; "#" lines and
    // empty lines skipped. Checked against the output samples.
    void loadSplitConfig(const std::string& path);

    // ---- the options the callers share -----------------------------------
    // The row of an option several callers share with one meaning, for a
    // caller's table at the place the caller lists it: annotation, dbsnp,
    // call_conf, emit_conf, emit_mode, genotype_model, given, ploidy, merge,
    // sample, snp_heterozygosity, indel_heterozygosity. `help` replaces the
    // shared help line where the caller words it otherwise. Throws
    // std::logic_error for a name that is not shared.
    static AlgoOptionRow callerOption(const char* name, const char* help = nullptr);
    // The callers' numbers: a whole base-10 integer, or a whole number as
    // strtod reads it that is not NaN, within the row's range; otherwise
    // InvalidArgument "<name>: invalid <option> <text>". An unknown option:
    // "<name>: unknown option".
    static const NumberRule kCallerNumbers;

    // The emit mode `text` names without regard to case: variant, confident,
    // all, and gvcf where the caller writes gVCF; -1 for anything else.
    static int emitModeByName(const char* text, bool gvcfAllowed);
    // The genotype model `text` names without regard to case: 0 for
    // coalescent, 1 for multinomial; -1 for anything else.
    static int genotypeModelByName(const char* text);

    // Coalescent priors of the total alternate count over numChr
    // chromosomes: entry j = log10(h / j) for j = 1..numChr, entry 0 the
    // rest of the mass. False when the h / j sum to more than 1.
    static bool coalescentPriors(double heterozygosity, int numChr, std::vector<double>& out);

    // The written alleles' PL, GT and GQ of one sample from likelihoods over
    // REF and every ALT (`written`: indexes of the written alleles among
    // them, REF first). GT is the genotype of smallest PL (the first among
    // equals) that does not hold the written allele `uncallable` (-1: none;
    // <NON_REF> in gVCF mode). False when the likelihoods are empty or too
    // short.
    static bool genotypeFields(const GenotypeLikelihoods& gl, const std::vector<int>& written,
                               std::vector<int>& pl, std::vector<int>& gt, int& gq, int uncallable = -1);

    // ---- settings and state, read by the engines -------------------------
    std::string output;
    VCFHeader header;
    std::vector<std::string> sampleNames; // output columns
    std::vector<int> outputToSample;      // per output column: read-group sample index
    std::vector<int> sampleToOutput;      // per read-group sample: output column or -1
    double call_conf = 30.0;
    double emit_conf = 30.0;
    int emit_mode = kEmitVariant;
    int genotype_model = 0;
    double snp_heterozygosity = 0.001;
    double indel_heterozygosity = 0.000125;
    int var_type = 3;
    int32_t trim_params[4] = {0, 0, 0, 0};
    std::set<std::string> infoAnnotations;
    std::set<std::string> formatAnnotations;
    int ploidy_hint = 2;                            // chromosomes per sample for the priors built by init
    std::vector<double> snpPriors, indelPriors;     // built by init
    std::vector<int> gq_bands;                      // lower bounds of the GQ bands above 0
    std::string dbsnpPath;                          // opened by init when set
    std::string givenPath;                          // the given-alleles source, opened by init when set
    std::map<std::string, std::string> splitGroups; // sample -> group output path
    std::function<void()> runAction;                // non-traversal mode
    std::string commandLineText;
    // Shared options read by the caller after parsing.
    std::string annotationOption;          // --annotation values joined by ','
    std::string givenOption;               // --given
    std::vector<std::string> sampleOption; // --sample names, in order, empty items dropped
    int ploidyOption = 0;                  // --ploidy; 0 when not given
    bool mergeOption = false;              // --merge
    bool gvcfModeOffered = false;          // --emit_mode accepts gvcf

    // Owned; a caller may take them out and put them back before finish().
    std::unique_ptr<VCFWriter> writer;
    std::unique_ptr<VCFCache> dbsnp;
    std::unique_ptr<VCFCache> given;
    // Run on every written site by every engine, after the genotype fields.
    std::vector<std::unique_ptr<Annotator>> extraAnnotators;

protected:
    // Where shard parts go: the run's temporary directory or a private one.
    const std::string& partDirectory() const { return partDir_; }

private:
    std::string modelPath_;
    std::vector<std::string> modelWords_;
    std::vector<char*> modelArgv_;
    friend class Engine;
    void openOutput();
    // The SNP and indel priors for numChr chromosomes; the heterozygosity
    // check of the run.
    void buildPriors(int numChr);
    // A VCF read by region whose contigs agree with the reference.
    std::unique_ptr<VCFCache> openVariantSource(const std::string& path) const;
    // The gVCF header lines and the one-sample check.
    void addGVCFHeader();
    std::vector<std::unique_ptr<Annotator>> buildAnnotators() const;

    std::vector<std::unique_ptr<Annotator>> annotators_; // header lines only
    std::mutex cloneMutex_;
    std::string partDir_;
    std::string partBase_; // the name shard parts are derived from
    bool ownsPartDir_ = false;
    int64_t inputSize_ = -1;
};

// One shard's output: the writer's index piece and edge blocks, and the
// shard's temporary VCF.
class VariantCallAlgo::Result : public Algo::Result, public GVCFWriter::Result {
public:
    std::string path;
};

class VariantCallAlgo::Engine : public Algo::Engine {
public:
    // Needs no shard: an engine built outside a Walker may write elsewhere
    // by overriding writeVariant.
    Engine(const AlgoContext& ctx, VariantCallAlgo& algo);
    ~Engine() override;

    // Sets the shard bounds, opens the shard's temporary VCF and positions
    // the cache clones on the shard's contig.
    void init() override;
    // Flushes the pending block; the caller owns the result.
    Algo::Result* result() override;
    Algo::Result* done() { return result(); }

    // Writes one record to the shard's temporary VCF with its index entry;
    // a write error prints the temporary path (perror) and throws
    // RuntimeError "<name>: failed to write to temp file".
    virtual void writeVariant(VariantContext& vc);
    // Whether a reference block may be written as its line directly, not
    // as a record through writeVariant: only an engine whose writeVariant
    // writes every record at once, as the base does, answers true.
    virtual bool writesBlocksDirectly() const { return false; }
    // Writes the pending reference block, if any, and starts a new one.
    void flushBlock();
    // Adds the reference-confidence positions [start, end) to the gVCF
    // blocks: bases from start, a depth per position and ploidy + 1 log10
    // likelihoods per position (0 to ploidy alternate copies), one position
    // after another. A position's PLs are round(-10 (L - max L)); its GQ is
    // min(99, the smallest PL above the first) when the first PL is 0, else
    // 0. It extends the pending block when it has the same GQ band and
    // starts at the block's end; otherwise the pending block is finished.
    void addRefBlock(Locus start, Locus end, const char* bases, const int* depth, const double* likelihoods,
                     int ploidy);
    // Reads the dbSNP events overlapping the window [a, b) into dbsnpEvents
    // (nothing without dbSNP); windows move forward.
    void fetchDbsnp(Locus a, Locus b);

    // Runs the allele-count model over the samples with likelihoods (none:
    // returns 0, qual untouched): with genotype model 0 the diploid
    // coalescent model when every such sample is diploid, else the
    // any-ploidy one, with the SNP priors when snpPrior is set, else the
    // indel priors; with genotype model 1 the multinomial model with
    // pseudo-counts 1 for REF and the same heterozygosity for each ALT. qual = -10 x the
    // posterior of no alternate copy. Outside gVCF mode and without a given
    // source, every ALT whose own score (-10 x its posterior of absence)
    // does not exceed emitConf gets length 0. Returns 0 when qual is below
    // both confidences and the mode is not "all"; else the number of ALTs
    // that pass; else -1 in modes "confident" and "all", 0 otherwise. The
    // model's result stays in alleleCounts.
    int calcAlleleCounts(const Allele& ref, std::vector<Allele>& alts,
                         const std::vector<GenotypeLikelihoods>& gls, double& qual, int emitMode,
                         double callConf, double emitConf, int genotypeModel, bool snpPrior = false);
    AlleleCountResult alleleCounts;

    // Fills the engine's record from the context (values already added to
    // the record stay), writes GT, GQ, PL, AD and DP, runs the extra and the
    // engine's annotators, marks LowQual, writes the record and clears it.
    void outputVariant(AnnotationContext& actx);
    // outputVariant over a context built from the engine's contig and
    // reference window.
    void emitVariant(int32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                     const std::vector<GenotypeLikelihoods>& gls, const std::vector<Read*>* reads,
                     double qual, const std::vector<ReadClip>* clips = nullptr,
                     const std::vector<std::vector<double>>* readAllele = nullptr);

    VariantCallAlgo& vca;
    VariantContext vc; // the reusable output record
    std::unique_ptr<VCFCache> dbsnp;
    std::unique_ptr<VCFCache> given;
    std::vector<std::unique_ptr<Annotator>> annotators;
    std::vector<const VCFCache::Event*> dbsnpEvents; // of the current window

    // The reference window the annotators read.
    Locus refStart = 0;
    Locus refEnd = 0;
    std::vector<char> refBases;

    // Written-position bookkeeping of the shard.
    int32_t lastWrittenStart = -1;
    int32_t lastWrittenEnd = -1;
    int32_t firstWrittenPos = -1;
    int32_t firstWrittenPosCopy = -1;
    char refAtLastEnd[1] = {'.'};

protected:
    std::unique_ptr<VCFWriter> writer_; // null for an engine without output
    std::unique_ptr<Result> result_;

    // Prints the temporary path with the error `e` (errno as it is when 0)
    // and throws.
    [[noreturn]] void failWrite(const std::string& why);

private:
    // The IDs of the window's dbSNP events at the site that share a written
    // ALT with it (both in their shortest form), and the flag DB.
    void addDbsnpId(const AnnotationContext& actx);

    AnnotationContext actx_; // reused by emitVariant
    std::vector<std::vector<int>> ad_;
    std::vector<double> priors_;  // a site's priors when the shared ones are short
    std::vector<double> weights_; // the multinomial model's pseudo-counts
    // gVCF state of the shard: the block still growing, whether anything
    // was written, whether the head block went to the result.
    void finishBlock(GQBlock& blk);
    // The index entry and the last-written marks of a record just written.
    void noteWritten(IOHandle* h, int32_t pos, uint32_t end);
    GQBlock pending_;
    VariantContext blockRecord_;
    bool wroteAny_ = false;
    bool haveFirst_ = false;
    std::vector<int> blockPL_;
    std::vector<int> pl_, gt_, written_;
};

} // namespace quiravel
