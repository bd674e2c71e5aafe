// Every option that an algorithm's help lists is taken: for each registered
// algorithm, each listed option is given (with a valid value, in the mode
// that its help or the usage shows) to an algorithm built in the process
// from small fixture files, and the algorithm must be built. A help line
// that says "with --fun score_info only" is given that mode.
//
// test-labels: e2e peer
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/OptionTableWalk.h"
#include "base/NumberText.h"
#include "base/thread_coop.h"
#include "driver/DriverTestUtil.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {
namespace {

// What a case's run is given besides the algorithm's words.
enum class Inputs {
    ReadsAndReference, // -r ref.fa -i tn.bam (samples TUMOR and NORMAL)
    OneSample,         // -r ref.fa -i one.bam (sample S1)
    OnTargets,         // -r ref.fa -i tn.bam --interval t.bed
    Reference,         // -r ref.fa
    Nothing,           // neither (the non-traversal modes)
};

// An algorithm's mode: the words its usage shows, "@" naming a fixture file
// and "OUT" the output folder; the option walked goes first, or where the
// word OPTION stands. Options that need another mode name it in `modes`,
// with its inputs.
struct Mode {
    // Handed to context(), which turns it into the reference, reads, intervals and run mode of the
    // build. It has to suit `words`: a mode that names a tumor and a normal sample needs the
    // two-sample reads, and --tumor_sample S1 needs OneSample.
    Inputs inputs;
    // One string that splitWords() cuts at white space, with no quoting, so a single argument here
    // can't hold a space. expand() looks only at how each word starts: a fixture name inside a
    // longer word, such as "x=@t.bed", would stay as it is.
    std::string words;
};
// One row of the table that both tests look up by algorithm name. An option found in `modes` is
// built with that entry; one that isn't falls back to `mode`.
struct AlgoCase {
    // Must equal the key in algoRegistry(). It is also the first word of each build and the prefix
    // of the "Algo.option" keys in optionValues().
    std::string name;
    Mode mode;
    // Keyed by the option name without its dashes. An entry replaces `mode` whole, words and
    // inputs alike; nothing is merged, so it must repeat each required word that the option itself
    // doesn't supply.
    std::map<std::string, Mode> modes; // option -> its mode
    // A refusal of a fixture file that comes after every option is read,
    // where no such file is made here (trained models); "" for none.
    std::string refusalAfterOptions = "";
};

// Values of options whose help names no usable default; "Algo.option" keys
// come first.
const std::map<std::string, std::string>& optionValues() {
    // A plain key serves each algorithm that lists an option of that name, so a new algorithm
    // reusing a name gets the same value unless it has its own key. For example, tranches_file is
    // an output under OUT for most lookups, but ApplyVarCal reads it, so its own key points at a
    // fixture. Values follow the same "@" and "OUT/" rules as the mode words.
    static const std::map<std::string, std::string> values = {
        {"adapter_seq", "AGATCGGAAGAGC"},
        {"annotation", "DP"},
        {"dbsnp", "@calls.vcf.gz"},
        {"cosmic", "@calls.vcf.gz"},
        {"pon", "@calls.vcf.gz"},
        {"given", "@calls.vcf.gz"},
        {"known_sites", "@calls.vcf.gz"},
        {"vcf", "@calls.vcf.gz"},
        {"germline_vcf", "@pop.vcf.gz"},
        {"pop_vcf", "@pop.vcf.gz"},
        {"genotype_vcf", "@calls.vcf.gz"},
        {"tumor_sample", "TUMOR"},
        {"normal_sample", "NORMAL"},
        {"sample", "TUMOR"},
        {"model", "@keep.model"},
        {"DNAModelTrain.model", "@stencil.bundle"},
        {"DNAModelApply.model", "@dna.bundle"},
        {"Morvelan.apply", "OUT/scored.vcf.gz"},
        {"TNModelApply.model", "@tn.bundle"},
        {"score_info", "@score.txt.gz"},
        {"dup_read_name", "@names.txt"},
        {"metrics", "OUT/metrics.txt"},
        {"summary", "OUT/summary.txt"},
        {"base_report", "OUT/base_report.txt"},
        {"tumor_segments", "OUT/segments.tsv"},
        {"call_stats_out", "OUT/call_stats.txt"},
        {"stdcov_out", "OUT/stdcov.wig"},
        {"q20cov_out", "OUT/q20cov.wig"},
        {"power_out", "OUT/power.wig"},
        {"tumor_depth_out", "OUT/tumor_depth.wig"},
        {"normal_depth_out", "OUT/normal_depth.wig"},
        {"ApplyVarCal.tranches_file", "@snp.tranches"},
        {"tranches_file", "OUT/snp.tranches"},
        {"plot_file", "OUT/plot.txt"},
        {"out_bed", "OUT/phased.bed"},
        {"out_ext", "OUT/phased.vcf.gz"},
        {"bam_output", "OUT/hap.bam"},
        {"signature", "OUT/sig.txt"},
        {"candidate", "@cand.txt"},
        {"truth_bed", "@t.bed"},
        {"truth_vcf", "@calls.vcf.gz"},
        {"train_param", "@keep.json"},
        {"target", "@t.bed"},
        {"targets_list", "@t.interval_list"},
        {"baits_list", "@t.interval_list"},
        {"target_list", "@t.bed"},
        {"interval_list", "@t.bed"},
        {"gene_list", "@genes.txt"},
        {"cov_thresh", "10"},
        {"CNV.coverage", "@coverage.tsv"},
        {"coverage_cap", "250"},
        {"reassign_mapq", "255:60"},
        {"cram_write_options", "version=3.0"},
        {"output_flag_filter", "0x400:0"},
        {"output_mapq_filter", "min_map_qual=20"},
        {"accum_level", "ALL_READS"},
        {"tranche", "99"},
        {"max_gaussians", "4"},
        {"srand", "1"},
        {"max_mq", "60"},
        {"resource", "@calls.vcf.gz"},
        {"resource_param", "train,training=true,truth=true,prior=15"},
        {"aggregate_data", "@calls.vcf.gz"},
        {"recal", "@calls.vcf.gz"},
        {"sensitivity", "99"},
        {"trim_primer", "@t.bed"},
        {"disable_detector", "sv"},
        {"umi_tag", "RX"},
        {"comp", "@calls.vcf.gz"},
        {"known", "@calls.vcf.gz"},
        {"eval", "@calls.vcf.gz"},
        {"name", "calls"},
        {"contamination", "@contamination.tsv"},
        {"orientation_priors", "@priors.tsv"},
        {"TNfilter.tumor_segments", "@segments.tsv"},
        {"read_flag_mask", "drop=DUP"},
        {"target_min_split", "500"},
        {"min_snp_width", "2"},
        {"hyper_param", "@hyper.json"},
        {"weight", "1"},
        {"truth", "@calls.vcf.gz"},
        {"holdout", "chr1"},
        {"param", "@tnparam.json"},
        {"tan_normal", "@tumor.seg.tn.tsv"},
        {"cnv", "@tumor.seg"},
        {"tumor_het", "@tumor.het"},
        {"repeat_model", "@repeat_model.txt"},
        {"repeat_stat", "OUT/repeat_stat.txt"},
        {"model_param", "@hp_param.json"},
        {"detail", "OUT/detail.txt"},
        {"num_copyratio_samples", "100"},
        {"num_allelefraction_samples", "1000"},
        {"before", "@recal.table"},
        {"after", "@recal.table"},
        {"default_af", "1e-6"},
        {"Morvelan.var_type", "snp,indel"},
        {"Genotyper.var_type", "snp"},
        {"CoverageMetrics.partition", "sample"},
        {"CoverageMetrics.count_type", "0"},
        {"VariantEvaluator.name", "calls"},
    };
    return values;
}

// Rows are matched to the registry by name, so their order here has no effect. The tests keep
// pointers to the rows, which holds because the table is a function-local static that is built on
// the first call and not changed afterwards.
const std::vector<AlgoCase>& algoCases() {
    static const std::vector<AlgoCase> cases = {
        {"AlignmentStat", {Inputs::ReadsAndReference, "OUT/aln.txt"}, {}},
        {"ApplyVarCal",
         {Inputs::Reference, "--vcf @calls.vcf.gz --var_type SNP --recal @calls.vcf.gz --sensitivity 99 "
                             "--tranches_file @snp.tranches OUT/filtered.vcf.gz"},
         {}},
        {"BaseDistributionByCycle", {Inputs::ReadsAndReference, "OUT/bd.txt"}, {}},
        {"CNV",
         {Inputs::ReadsAndReference, "--target @t.bed --create_pon OUT/pon.h5"},
         {{"pon", {Inputs::OneSample, "--pon @pon.h5 OUT/case.seg"}},
          {"coverage", {Inputs::Reference, "--coverage @coverage.tsv --create_pon OUT/pon.h5"}},
          {"create_coverage", {Inputs::ReadsAndReference, "--target @t.bed OUT/case.cov"}}}},
        {"CollectVCMetrics", {Inputs::Reference, "-v @calls.vcf.gz -d @calls.vcf.gz OUT/vc"}, {}},
        {"ContaminationAssessment",
         {Inputs::ReadsAndReference, "--pop_vcf @pop.vcf.gz --genotype_vcf @calls.vcf.gz OUT/c.txt"},
         {}},
        {"ContaminationModel",
         {Inputs::ReadsAndReference, "-v @pop.vcf.gz --tumor_sample TUMOR OUT/c.tsv"},
         {}},
        {"CoverageMetrics", {Inputs::ReadsAndReference, "OUT/depth"}, {}},
        {"DNAModelApply",
         {Inputs::Reference, "-m @dna.bundle -v @calls.vcf.gz OUT/scored.vcf.gz"},
         {},
         "DNAModelApply: Failed to load model file"},
        {"DNAModelTrain",
         {Inputs::Reference, "-t @calls.vcf.gz -v @calls.vcf.gz -h @hyper.json -m @stencil.bundle OUT/model"},
         {{"truth", {Inputs::Reference, "-v @calls.vcf.gz -h @hyper.json -m @stencil.bundle OUT/model"}},
          {"vcf", {Inputs::Reference, "-t @calls.vcf.gz -h @hyper.json -m @stencil.bundle OUT/model"}}}},
        {"Dedup",
         {Inputs::ReadsAndReference, "--score_info @score.txt.gz OUT/dedup.bam"},
         {{"dup_read_name", {Inputs::ReadsAndReference, "OUT/dedup.bam"}},
          {"umi_ecc_dist", {Inputs::ReadsAndReference, "--umi_tag RX OUT/score.txt.gz"}},
          {"umi_tag", {Inputs::ReadsAndReference, "OUT/score.txt.gz"}},
          {"consensus", {Inputs::ReadsAndReference, "OUT/score.txt.gz"}}}},
        {"EditCounterByAllele", {Inputs::ReadsAndReference, "OUT/edits.vcf.gz"}, {}},
        {"EditCounterByTarget", {Inputs::ReadsAndReference, "--target_list @t.bed OUT/edits"}, {}},
        {"GCBias", {Inputs::ReadsAndReference, "--summary OUT/gc_summary.txt OUT/gc.txt"}, {}},
        {"GVCFtyper", {Inputs::Reference, "-v @g.vcf.gz OUT/joint.vcf.gz"}, {}},
        {"Genotyper", {Inputs::ReadsAndReference, "OUT/calls.vcf.gz"}, {}},
        {"Haplotyper", {Inputs::ReadsAndReference, "OUT/calls.vcf.gz"}, {}},
        {"HsMetricAlgo",
         {Inputs::ReadsAndReference,
          "--targets_list @t.interval_list --baits_list @t.interval_list OUT/hs.txt"},
         {}},
        {"InsertSizeMetricAlgo", {Inputs::ReadsAndReference, "OUT/is.txt"}, {}},
        {"LocusCollector",
         {Inputs::ReadsAndReference, "--fun score_info OUT/score.txt.gz"},
         {{"umi_ecc_dist", {Inputs::ReadsAndReference, "--umi_tag RX OUT/score.txt.gz"}}}},
        {"LongReadSV",
         {Inputs::OneSample, "--model @keep.model OUT/sv.vcf.gz"},
         {{"signature", {Inputs::OneSample, "--stage 0 OUT/sv.vcf"}},
          {"candidate", {Inputs::OneSample, "--stage 2 --model @keep.model OUT/sv.vcf.gz"}},
          {"truth_bed",
           {Inputs::Reference, "--stage 99 --candidate @cand.txt --truth_vcf @calls.vcf.gz OUT/sv.vcf"}},
          {"truth_vcf",
           {Inputs::Reference, "--stage 99 --candidate @cand.txt --truth_bed @t.bed OUT/sv.vcf"}},
          {"train_param", {Inputs::Reference, "OUT/sv.model"}},
          {"stage", {Inputs::OneSample, "--model @keep.model OUT/sv.vcf.gz"}}}},
        {"MeanQualityByCycle", {Inputs::ReadsAndReference, "OUT/mq.txt"}, {}},
        // The bundle is read before the other options: its value is a word of
        // the mode.
        {"Morvelan",
         {Inputs::ReadsAndReference, "OUT/calls.vcf.gz"},
         {{"model", {Inputs::ReadsAndReference, "OPTION @stencil.bundle OUT/calls.vcf.gz"}},
          {"apply", {Inputs::ReadsAndReference, "--model @stencil.bundle OUT/calls.vcf.gz"}}},
         // --apply reads the genotype model, which an untrained stencil lacks.
         "is invalid, some required parameters are missing"},
        {"MorvelanHP",
         {Inputs::ReadsAndReference, "OUT/calls.vcf.gz"},
         {{"model_param", {Inputs::Nothing, "--repeat_model @repeat_model.txt OUT/repeat.bundle"}},
          {"model", {Inputs::ReadsAndReference, "OPTION @hp.bundle OUT/calls.vcf.gz"}}}},
        {"OrientationBias", {Inputs::ReadsAndReference, "--tumor_sample TUMOR OUT/priors.tsv"}, {}},
        {"Palvorn",
         {Inputs::ReadsAndReference, "--tumor_sample TUMOR --normal_sample NORMAL OUT/somatic.vcf.gz"},
         {{"merge", {Inputs::Nothing, "OUT/merged.vcf.gz @calls.vcf.gz"}},
          {"merge_sv_data", {Inputs::Nothing, "OUT/merged.data.gz @calls.vcf.gz"}},
          {"merge_sv_mate", {Inputs::Nothing, "OUT/merged.mate.gz @calls.vcf.gz"}},
          {"sv_solver",
           {Inputs::ReadsAndReference,
            "--tumor_sample TUMOR --normal_sample NORMAL --pre_output @calls.vcf.gz "
            "--sv_data_tmp_output @calls.vcf.gz --sv_mate_tmp_output @calls.vcf.gz "
            "OUT/somatic.vcf.gz"}}}},
        {"PolishSoftClip", {Inputs::ReadsAndReference, "OUT/polished.bam"}, {}},
        {"QualCal",
         {Inputs::ReadsAndReference, "OUT/recal.txt"},
         {{"merge", {Inputs::Nothing, "OUT/merged.txt @recal.table"}},
          {"plot", {Inputs::Nothing, "--before @recal.table OUT/plot.csv"}},
          {"before", {Inputs::Nothing, "--plot OUT/plot.csv"}},
          {"after", {Inputs::Nothing, "--plot --before @recal.table OUT/plot.csv"}}}},
        {"QualDistribution", {Inputs::ReadsAndReference, "OUT/qd.txt"}, {}},
        {"QualityYield", {Inputs::ReadsAndReference, "OUT/qy.txt"}, {}},
        {"RNASplitReadsAtJunction", {Inputs::ReadsAndReference, "--reassign_mapq 255:60 OUT/split.bam"}, {}},
        {"ReadWriter", {Inputs::ReadsAndReference, "OUT/copy.bam"}, {}},
        {"Realigner", {Inputs::ReadsAndReference, "OUT/realigned.bam"}, {}},
        {"RepeatModel", {Inputs::ReadsAndReference, "OUT/repeat_model.txt"}, {}},
        {"RepeatStat", {Inputs::ReadsAndReference, "OUT/repeat_stat.txt"}, {}},
        {"SVSolver", {Inputs::Reference, "-v @bnd.vcf.gz OUT/mated.vcf.gz"}, {}},
        {"SequenceArtifactMetricsAlgo", {Inputs::ReadsAndReference, "OUT/artifacts"}, {}},
        {"TNModelApply",
         {Inputs::Reference, "-m @tn.bundle -v @calls.vcf.gz OUT/scored.vcf.gz"},
         {},
         "Failed to load the model file."},
        {"TNModelTrain", {Inputs::Reference, "-p @tnparam.json"}, {}},
        {"TNcnv",
         {Inputs::OnTargets, "--tumor_sample TUMOR --normal_sample NORMAL --tan_normal @tumor.seg.tn.tsv "
                             "--cnv @tumor.seg OUT/tncnv"},
         {},
         "Failed to load tangent normal input file"},
        {"TNfilter", {Inputs::Reference, "-v @calls.vcf.gz --tumor_sample TUMOR OUT/filtered.vcf.gz"}, {}},
        {"TNsnv",
         {Inputs::ReadsAndReference, "--tumor_sample TUMOR --normal_sample NORMAL OUT/somatic.vcf.gz"},
         {{"detect_pon", {Inputs::OneSample, "--tumor_sample S1 OUT/pon.vcf.gz"}},
          {"merge", {Inputs::Nothing, "OUT/merged.vcf.gz @calls.vcf.gz"}}}},
        {"VOradudivera",
         {Inputs::ReadsAndReference, "--tumor_sample TUMOR --normal_sample NORMAL OUT/somatic.vcf.gz"},
         {{"detect_pon", {Inputs::OneSample, "--tumor_sample S1 OUT/pon.vcf.gz"}},
          {"merge", {Inputs::Nothing, "OUT/merged.vcf.gz @calls.vcf.gz"}}}},
        {"VOradudivera2",
         {Inputs::ReadsAndReference, "--tumor_sample TUMOR --normal_sample NORMAL OUT/somatic.vcf.gz"},
         {}},
        {"VUdi",
         {Inputs::ReadsAndReference, "--tumor_sample TUMOR --normal_sample NORMAL OUT/sv.vcf.gz"},
         {}},
        {"VarCal",
         {Inputs::Reference, "--vcf @calls.vcf.gz --var_type SNP --resource @calls.vcf.gz --resource_param "
                             "train,training=true,truth=true,prior=15 --annotation QD --tranches_file "
                             "OUT/snp.tranches OUT/recal.vcf.gz"},
         {{"resource",
           {Inputs::Reference, "OPTION --resource_param train,training=true,truth=true,prior=15 --vcf "
                               "@calls.vcf.gz --annotation QD --tranches_file OUT/snp.tranches "
                               "OUT/recal.vcf.gz"}},
          {"resource_param",
           {Inputs::Reference, "--resource @calls.vcf.gz OPTION --vcf @calls.vcf.gz --annotation "
                               "QD --tranches_file OUT/snp.tranches OUT/recal.vcf.gz"}}}},
        {"VariantEvaluator",
         {Inputs::Reference, "--eval @calls.vcf.gz --comp @calls.vcf.gz OUT/report.txt"},
         {}},
        {"VariantPhaser", {Inputs::OneSample, "-v @s1.vcf.gz OUT/phased.vcf.gz"}, {}},
        {"WgsMetricsAlgo", {Inputs::ReadsAndReference, "OUT/wgs.txt"}, {}},
    };
    return cases;
}

// Runs of spaces, tabs and newlines count as one separator, so no word that comes out is empty;
// expand() relies on that when it reads the first character. Empty or blank text gives an empty
// list, which the caller that looks for a default checks for.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The costly state is static: googletest makes a new fixture object for each test, while the
// suite's setup and teardown run once around them. The tests share the files, the open handles and
// the pool, and should write only to their own output folders, or one test could change what the
// other reads.
class AlgoHelpOptions : public ::testing::Test {
protected:
    // What makes and indexes the fixture files.
    inline static const std::vector<std::string> kPeers = {"samtools", "bgzip", "tabix"};
    // Checks the same tool list as SetUpTestSuite(). The two must stay in step, because when a
    // tool is missing the suite setup leaves ref_, coop_ and the rest null and caches_ empty, and
    // context() indexes caches_ without a check.
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(kPeers); }
    // The fixture files, made once: a reference, reads of two samples and
    // of one, variant files with their indexes, and what the modes read.
    static void SetUpTestSuite() {
        // Returning here leaves the pointers null and the lists empty. TearDownTestSuite() still
        // copes, since deleting a null pointer does nothing.
        if (!testutil::skipReason(kPeers).empty()) return;
        dir_ = new testutil::TempDir("help_options_");
        const std::string d = dir_->path();
        // The lone "-" makes Python read its program from standard input, which leaves the folder
        // as sys.argv[1]. Quoting 'EOF' stops the shell from expanding dollar signs or backslashes
        // in the script. The script text ends with a newline, so the closing EOF stands on a line
        // of its own, as a here-document needs.
        const std::string make = drivertest::kPython + " - '" + d + "' <<'EOF'\n" + kMakeFixture + "EOF\n";
        // A fatal assertion returns from this function at once, so the steps below can count on
        // the files being there. What was not yet made stays null or empty for the teardown.
        ASSERT_EQ(testutil::run(make), 0) << make;
        using drivertest::driverCommand;
        // The order matters: the reference index and the BAM files with their indexes come before
        // the driver runs that read them. Those runs make inputs for other rows: LocusCollector's
        // score file feeds Dedup, and the gvcf from Haplotyper feeds GVCFtyper. The redirection
        // added to each command covers the last part of its && chain, and make.log is overwritten
        // each time, so a failure prints the log of the command that failed.
        for (const std::string& cmd : {
                 "cd " + d + " && samtools faidx ref.fa",
                 "cd " + d + " && for b in tn one; do samtools view -b -o $b.bam $b.sam && samtools index " +
                     "$b.bam; done",
                 "cd " + d +
                     " && for v in calls s1 pop bnd; do bgzip -f $v.vcf && tabix -p vcf $v.vcf.gz; done",
                 "cd " + d + " && " + driverCommand("-r ref.fa -i tn.bam --algo LocusCollector score.txt.gz"),
                 "cd " + d + " && " +
                     driverCommand("-r ref.fa -i one.bam --algo Haplotyper --emit_mode gvcf g.vcf.gz"),
                 "cd " + d + " && " +
                     driverCommand("-r ref.fa --algo LongReadSV --train_param keep.json keep.model"),
                 "cd " + d + " && " +
                     driverCommand("--algo DNAModelTrain --param stencil.json stencil.bundle"),
                 "cd " + d + " && " +
                     driverCommand("--algo MorvelanHP --model_param hp_param.json --repeat_model "
                                   "repeat_model.txt hp.bundle"),
                 "cp " + drivertest::kExamples + "/recal.table " + d,
             })
            ASSERT_EQ(testutil::run(cmd + " 2>" + d + "/make.log"), 0) << cmd << "\n"
                                                                       << testutil::readFile(d + "/make.log");
        // Opened only now, after the commands above have written the reference's index beside it.
        // The raw pointer is owned by the suite and freed in TearDownTestSuite(); each context
        // borrows it.
        ref_ = new FAHandle((d + "/ref.fa").c_str());
        // The order of this list fixes the places in caches_: 0 holds the reads of TUMOR and
        // NORMAL, 1 those of S1. context() picks by these numbers, so a new file must go at the
        // end.
        for (const char* b : {"tn", "one"}) {
            bams_.emplace_back(BAMHandle::open((d + "/" + b + ".bam").c_str(), nullptr, true));
            // The cache gets plain pointers while bams_ keeps ownership. Growing bams_ moves the
            // unique_ptrs but not the handles they point to, so the pointers given to earlier
            // caches stay valid.
            caches_.push_back(new ReadCache(std::vector<BAMHandle*>{bams_.back().get()}));
        }
        // No worker is ever started on this pool here. The builds only need a pool to point at,
        // and the outside-thread test of thread_coop shows that a waiting thread runs the tasks
        // itself when there are no workers.
        coop_ = new thread_coop();
        targets_ = new IntervalList();
        // A failed load stops the setup here. Otherwise the OnTargets builds would run with an
        // empty or partial interval list and blame the wrong thing.
        ASSERT_TRUE(targets_->load(dir_->path("t.bed").c_str()));
    }
    // Frees in the order of dependence: the caches hold pointers into bams_, so they go before the
    // handles are closed, and the folder object goes last, after the handles opened on its files.
    // The pointers are not reset to null, so nothing may use them after this.
    static void TearDownTestSuite() {
        // These are raw owning pointers, so clearing the vector alone would leak the caches.
        for (ReadCache* c : caches_) delete c;
        caches_.clear();
        bams_.clear();
        delete targets_;
        delete coop_;
        delete ref_;
        delete dir_;
    }

    // Returns a fresh context by value, but its reference, reads, intervals and pool all point at
    // the suite's shared objects. A context is therefore cheap to make for each build and must not
    // be kept past the teardown.
    static AlgoContext context(Inputs inputs) {
        AlgoContext ctx;
        ctx.commandLine = "driver";
        ctx.coop = coop_;
        if (inputs != Inputs::Nothing) ctx.reference = ref_;
        // OnTargets uses the two-sample reads as well; it differs from ReadsAndReference only by
        // the intervals set below. Inputs::Reference leaves the reads unset.
        if (inputs == Inputs::ReadsAndReference || inputs == Inputs::OnTargets) ctx.reads = caches_[0];
        if (inputs == Inputs::OnTargets) ctx.intervals = targets_;
        if (inputs == Inputs::OneSample) ctx.reads = caches_[1];
        // Only Nothing selects the non-traversal mode. A run with just a reference is still a
        // traversal, so a mode that merges or plots files must say Nothing, not Reference.
        ctx.mode = inputs == Inputs::Nothing ? RunMode::NonTraversal : RunMode::Traversal;
        return ctx;
    }
    // The words of a mode with its fixture paths and output folder.
    static std::vector<std::string> expand(const std::string& text, const std::string& out) {
        std::vector<std::string> words = splitWords(text);
        // The second rule drops only the three letters and keeps the slash: with the folder
        // /tmp/o, "OUT/dedup.bam" becomes "/tmp/o/dedup.bam". A bare "OUT" is left alone, and so
        // are switches, numbers and the OPTION marker, which withOption() looks for later.
        for (std::string& w : words) {
            if (w[0] == '@') w = dir_->path(w.substr(1));
            if (w.compare(0, 4, "OUT/") == 0) w = out + w.substr(3);
        }
        return words;
    }

    static const char* const kMakeFixture;
    static testutil::TempDir* dir_;
    static FAHandle* ref_;
    static std::vector<std::unique_ptr<BAMHandle>> bams_;
    static std::vector<ReadCache*> caches_;
    static thread_coop* coop_;
    static IntervalList* targets_;
};

// Definitions of the static members, null until SetUpTestSuite() fills them. That null state is
// what lets the teardown run after a setup that stopped early.
testutil::TempDir* AlgoHelpOptions::dir_ = nullptr;
FAHandle* AlgoHelpOptions::ref_ = nullptr;
std::vector<std::unique_ptr<BAMHandle>> AlgoHelpOptions::bams_;
std::vector<ReadCache*> AlgoHelpOptions::caches_;
thread_coop* AlgoHelpOptions::coop_ = nullptr;
IntervalList* AlgoHelpOptions::targets_ = nullptr;

// A raw string, so \t and \n reach Python as written and are turned into tabs and newlines there.
// The generator has a fixed seed, which keeps the data the same from run to run. Pairs start at
// 5500 at most and mates lie 250 further on, so the last mate ends at 5850, inside the 6000 bases,
// and each read has its full 100. Rows are sorted by position because samtools can only index
// sorted reads. REF is seq[p - 1], as VCF positions count from 1; changing the sequence keeps the
// sites consistent.
const char* const AlgoHelpOptions::kMakeFixture = R"PY(
import os, random, sys
d = sys.argv[1]
r = random.Random(5)
seq = ''.join(r.choice('ACGT') for _ in range(6000))
def w(name, text):
    open(os.path.join(d, name), 'w').write(text)
w('ref.fa', '>chr1\n' + '\n'.join(seq[i:i + 60] for i in range(0, len(seq), 60)) + '\n')
def sam(groups):
    h = '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:6000\n'
    h += ''.join('@RG\tID:%s\tSM:%s\tLB:lib%s\tPL:ILLUMINA\n' % (g, s, g) for g, s in groups)
    rows = []
    for i in range(600):
        p = r.randint(0, 5500)
        g = groups[i % len(groups)][0]
        mate = p + 250
        rows.append((p, 'p%d\t99\tchr1\t%d\t60\t100M\t=\t%d\t350\t%s\t%s\tRG:Z:%s\tRX:Z:ACGT\n'
                     % (i, p + 1, mate + 1, seq[p:p + 100], 'I' * 100, g)))
        rows.append((mate, 'p%d\t147\tchr1\t%d\t60\t100M\t=\t%d\t-350\t%s\t%s\tRG:Z:%s\tRX:Z:ACGT\n'
                     % (i, mate + 1, p + 1, seq[mate:mate + 100], 'I' * 100, g)))
    rows.sort(key=lambda x: x[0])
    return h + ''.join(x[1] for x in rows)
w('tn.sam', sam([('t', 'TUMOR'), ('n', 'NORMAL')]))
w('one.sam', sam([('s', 'S1')]))
head = '##fileformat=VCFv4.2\n##contig=<ID=chr1,length=6000>\n'
fmt = '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
info = ('##INFO=<ID=AF,Number=A,Type=Float,Description="Allele frequency">\n'
        '##INFO=<ID=TLOD,Number=A,Type=Float,Description="Tumor LOD">\n'
        '##INFO=<ID=QD,Number=1,Type=Float,Description="Quality by depth">\n')
def alt(b):
    return 'C' if b != 'C' else 'A'
sites = [300, 1200, 2500, 4100]
w('calls.vcf', head + fmt + info + '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n'
  + ''.join('chr1\t%d\t.\t%s\t%s\t50\tPASS\tAF=0.3;TLOD=9;QD=10\tGT\t0/1\t0/0\n' % (p, seq[p - 1], alt(seq[p - 1]))
            for p in sites))
w('calls.vcf.gz.stats', 'statistic\tvalue\ncallable\t5000\n')
w('s1.vcf', head + fmt + '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n'
  + ''.join('chr1\t%d\t.\t%s\t%s\t50\tPASS\t.\tGT\t0/1\n' % (p, seq[p - 1], alt(seq[p - 1])) for p in sites))
w('pop.vcf', head + info + '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
  + ''.join('chr1\t%d\t.\t%s\t%s\t.\tPASS\tAF=0.1\n' % (p, seq[p - 1], alt(seq[p - 1])) for p in sites))
w('bnd.vcf', head + '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">\n'
  '##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Breakend haplotype">\n'
  '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n')
w('t.bed', 'chr1\t100\t900\nchr1\t1500\t2600\n')
w('t.interval_list', '@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:6000\nchr1\t101\t900\t+\tt1\nchr1\t1501\t2600\t+\tt2\n')
w('names.txt', 'p1\np2\n')
w('genes.txt', '')
w('cand.txt', '')
w('contamination.tsv', 'sample\tcontamination\terror\nTUMOR\t0.05\t0.005\n')
w('segments.tsv', '#<METADATA>SAMPLE=TUMOR\ncontig\tstart\tend\tminor_allele_fraction\nchr1\t1\t6000\t0.45\n')
comp = {'A': 'T', 'C': 'G', 'G': 'C', 'T': 'A'}
rows = []
for x in 'ACGT':
    for y in 'ACGT':
        for z in 'ACGT':
            c = x + y + z
            art = [0.0 if b == y else 1e-4 for b in 'ACGT']
            rest = 1 - 2 * sum(art)
            vals = art + art + [rest * 0.98, rest * 0.01, rest * 0.009, rest * 0.001]
            rows.append('%s\t%s\t%s\t1000\t10\n' % (c, ''.join(comp[b] for b in reversed(c)),
                                                  '\t'.join('%g' % v for v in vals)))
w('priors.tsv', '#<METADATA>SAMPLE=TUMOR\ncontext\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\t'
  'f2r1_g\tf2r1_t\thom_ref\tgermline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples\n' + ''.join(rows))
w('hyper.json', '{}')
w('repeat_model.txt', 'AC 8 0 0\nAC 8 1 20\nAC 8 -1 20\n')
w('hp_param.json', '{"model_ID": "", "algo_name": "MorvelanHP", "algo_param": {}}')
w('stencil.json', '{"model_ID": "", "algo_name": "Morvelan", "algo_param": {}}')
w('dna.bundle', '')
w('tn.bundle', '')
# Files the walk only needs to exist: the algorithms read them at run time.
w('snp.tranches', '')
w('coverage.tsv', '')
w('pon.h5', '')
w('pon.h5.targetWeights', '')
w('tnparam.json', '{"TruthVCF": "%s/calls.vcf.gz", "InputVCF": "%s/calls.vcf.gz", "Model_Params_File": '
  '"%s/tn.model", "Features": "TLOD"}' % (d, d, d))
w('keep.json', '{"model_id": "keep", "train_data": "", "valid_data": "", '
  '"other_options": {"call_mode": "0", "group_mode": "0"}}')
)PY";

// The words that give the listed option `o` of the algorithm of `c` the
// value `valueWords` (none for a switch) in the mode the option is taken in,
// and the inputs of that mode; `out` is the output folder.
struct Tried {
    // Passed through unchanged, so that a caller holding only a Tried can still make the matching
    // context.
    Inputs inputs;
    std::vector<std::string> words;
};
// The result is laid out as the algorithm's name, the words the help names, the mode's words
// before the marker, the option with its value, then the rest of the mode. The mode words must be
// expanded already; nothing is replaced here apart from the marker.
Tried withOption(const AlgoCase& c, const optionwalk::ListedOption& o,
                 const std::vector<std::string>& valueWords,
                 const std::vector<std::string>& modeWordsExpanded, Inputs inputs) {
    std::vector<std::string> words{c.name};
    // "with --fun score_info only": the mode the help names.
    const size_t with = o.help.find("with --");
    // Adding 5 skips "with " but keeps the dashes. In "with --fun score_info only" the phrase
    // starts at 0 and " only" at 21, so 21 - 0 - 5 = 16 characters are taken: "--fun score_info".
    // Without " only" somewhere after it, the phrase is taken as a remark and adds no words.
    if (with != std::string::npos && o.help.find(" only", with) != std::string::npos) {
        const std::vector<std::string> named =
            splitWords(o.help.substr(with + 5, o.help.find(" only", with) - with - 5));
        words.insert(words.end(), named.begin(), named.end());
    }
    // A copy, because the marker is erased from it below.
    std::vector<std::string> modeWords = modeWordsExpanded;
    auto marker = std::find(modeWords.begin(), modeWords.end(), "OPTION");
    // Taken before the erase, which invalidates the iterator; as a number it then points at the
    // word that followed the marker. For VarCal's resource_param the words are "--resource", the
    // file, OPTION, "--vcf" and so on: the place is 2, and the option lands right after the
    // resource it describes. Without a marker the place is 0.
    const size_t at = marker == modeWords.end() ? 0 : static_cast<size_t>(marker - modeWords.begin());
    if (marker != modeWords.end()) modeWords.erase(marker);
    std::vector<std::string> option{"--" + o.name};
    // An optional value has to be in the same word, after "=". As a separate word it would be read
    // as a positional argument, such as the output file. at(0) throws on an empty list, so callers
    // must pass a value for such an option; the walk below does, because it counts an optional
    // value as a value.
    if (o.optional)
        option[0] += "=" + valueWords.at(0);
    else
        option.insert(option.end(), valueWords.begin(), valueWords.end());
    words.insert(words.end(), modeWords.begin(), modeWords.begin() + at);
    words.insert(words.end(), option.begin(), option.end());
    words.insert(words.end(), modeWords.begin() + at, modeWords.end());
    return {inputs, words};
}

// Used only in failure messages, never run. Each word brings its own leading space, so callers can
// append the result straight to other text.
std::string joinWords(const std::vector<std::string>& words) {
    std::string cmd;
    for (const std::string& w : words) cmd += " " + w;
    return cmd;
}

// The options the help lists, walked: each is given alone, a switch as a
// word, an option with a value with its value, and the algorithm is built.
TEST_F(AlgoHelpOptions, EveryListedOptionIsTaken) {
    std::map<std::string, const AlgoCase*> byName;
    // Pointers into the static table. If a name were listed twice, the later row would win without
    // notice.
    for (const AlgoCase& c : algoCases()) byName[c.name] = &c;
    testutil::TempDir out("help_options_out_");
    size_t walked = 0;
    // The walk follows the registry and not the table, so a newly registered algorithm fails the
    // test until it gets a row. The failure is not fatal: the other algorithms are still walked,
    // and one run reports them all.
    for (const auto& entry : algoRegistry()) {
        const std::string& name = entry.first;
        const auto found = byName.find(name);
        if (found == byName.end()) {
            ADD_FAILURE() << name << ": no mode in this test's table";
            continue;
        }
        const AlgoCase& c = *found->second;
        const std::string helpText = optionwalk::help(name);
        for (const optionwalk::ListedOption& o : optionwalk::listedOptions(helpText)) {
            const auto modeAt = c.modes.find(o.name);
            const Mode& mode = modeAt != c.modes.end() ? modeAt->second : c.mode;
            // Made from the chosen mode's inputs and used twice, for the probe that asks whether
            // the option wants a value and for the real build.
            const AlgoContext ctx = context(mode.inputs);
            std::string value;
            // The key with the algorithm's name is tried first, and the check for an empty value
            // makes the first hit stay. TNfilter's tumor_segments therefore gets the fixture
            // segments.tsv to read, while the plain key would name an output file.
            for (const std::string& key : {name + "." + o.name, o.name}) {
                const auto v = optionValues().find(key);
                if (v != optionValues().end() && value.empty()) value = v->second;
            }
            // With no entry in the table, the first word of the default in the help is used,
            // without a trailing comma: "30, or more" gives "30". An option with no default gets
            // "1", so one that needs a file, a name or a larger number must have an entry in
            // optionValues().
            if (value.empty()) {
                const std::vector<std::string> d = splitWords(optionwalk::defaultOf(o.help));
                value = d.empty() ? "1" : d[0];
                if (!value.empty() && value.back() == ',') value.pop_back();
            }
            // Expanding also splits the value, so a table entry of several words would be given as
            // several arguments. An option with an optional value uses only the first.
            const std::vector<std::string> valueWords = expand(value, out.path());
            // Given alone and without a value: an option that takes one says so.
            const bool takesValue =
                o.optional ||
                optionwalk::build(ctx, {name, "--" + o.name}).log.find("requires an argument") !=
                    std::string::npos;
            // A switch gets an empty list, so only its name is added. A value given to a switch
            // would turn into a stray positional argument.
            const Tried t = withOption(c, o, takesValue ? valueWords : std::vector<std::string>{},
                                       expand(mode.words, out.path()), mode.inputs);
            const optionwalk::Built b = optionwalk::build(ctx, t.words);
            ++walked;
            const std::string cmd = joinWords(t.words);
            const bool refusedAfterOptions =
                !c.refusalAfterOptions.empty() && b.log.find(c.refusalAfterOptions) != std::string::npos;
            // A build also counts as good when it stops with the row's own refusal text, because
            // that refusal comes after the options are read. DNAModelApply, for instance, is given
            // an empty dna.bundle. These checks are not fatal, so a single run names each option
            // that fails.
            EXPECT_TRUE(b.built || refusedAfterOptions)
                << name << " --" << o.name << ": status " << b.status << "\n"
                << cmd << "\n"
                << b.log;
            // Checked apart from the result above, so that an option reported as unknown fails the
            // test even if the algorithm was built or reached its known refusal.
            EXPECT_EQ(b.log.find("unknown option"), std::string::npos) << cmd << "\n" << b.log;
            EXPECT_EQ(b.log.find("unrecognized option"), std::string::npos) << cmd << "\n" << b.log;
        }
    }
    // A lower bound against passing by doing nothing: if the help could no longer be parsed, the
    // loops above would be empty and no check would run.
    EXPECT_GT(walked, 300u);
}

// The ways a user writes the number `text` (an option's default as its help
// writes it) besides that one, each the same number: with a plus sign
// (unless `plus` is false), and
// for a real written with a point, without the 0 before it and with an
// exponent (e or E). A whole number stays whole: some real options count
// things, and read "2e0" as no count.
std::vector<std::string> otherSpellings(const std::string& text, bool real, bool plus) {
    // With `real` and `plus` both true, "0.001" gives "+0.001", ".001", "1e-3" and "1E-3", and
    // "30.0" gives "+30.0", "3e1" and "3E1". A whole number gives at most the plus form, and a
    // negative one gives nothing unless it is a real with a point.
    std::vector<std::string> out;
    // A text that has a sign already gets no plus form, and its sign is put back in front of each
    // spelling made from the body: "-0.5" gives "-.5", "-5e-1" and "-5E-1".
    const bool signed_ = text[0] == '-' || text[0] == '+';
    const std::string sign = signed_ ? text.substr(0, 1) : "";
    const std::string body = text.substr(sign.size());
    if (!signed_ && plus) out.push_back("+" + text);
    if (!real || body.find('.') == std::string::npos || body.find_first_of("eE") != std::string::npos)
        return out;
    // The length check keeps "0." from being cut down to a lone point, which is no number.
    if (body.size() > 2 && body.compare(0, 2, "0.") == 0) out.push_back(sign + body.substr(1));
    // One digit before the point: 30 is 3e1, 0.001 is 1e-3.
    const size_t dot = body.find('.');
    const std::string whole = body.substr(0, dot);
    std::string digits = whole + (dot == std::string::npos ? "" : body.substr(dot + 1));
    // The power of ten of the first digit, before leading zeros are dropped: 1 for "30.0", 0 for
    // "0.001".
    int exponent = static_cast<int>(whole.size()) - 1;
    const size_t first = digits.find_first_not_of('0');
    // Zero has no leading digit to scale by, and the trimming below needs a digit other than 0. It
    // gets the single form "0e0", so its list is one shorter than that of other reals.
    if (first == std::string::npos) {
        out.push_back(sign + "0e0");
        return out;
    }
    // Each leading zero dropped lowers the exponent by one. For "0.001" the digits are "0001";
    // three zeros go, the exponent falls from 0 to -3, and the mantissa is "1". Trailing zeros can
    // go without changing the exponent, so "300" becomes "3" and stays at 1.
    digits = digits.substr(first);
    exponent -= static_cast<int>(first);
    digits.erase(digits.find_last_not_of('0') + 1);
    const std::string mantissa = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "");
    for (const char* e : {"e", "E"}) out.push_back(sign + mantissa + e + std::to_string(exponent));
    return out;
}

// Algorithms whose numbers are base-10 digits alone, without a sign: the
// edit counters' qualities.
const std::set<std::string> kUnsignedNumbers = {"EditCounterByAllele", "EditCounterByTarget"};

// No valid value is lost: every number option the help lists, given its
// default as the help writes it in each other way a user writes that number
// (a plus sign, no 0 before the point, an exponent), is taken. The options
// an algorithm builds with in its own mode are given all at once, one
// spelling at a time, so that an algorithm costs a few builds; an option
// with a mode of its own is built alone. A build that fails is walked again
// one option at a time, to name the option that refused its value.
TEST_F(AlgoHelpOptions, EveryNumberIsTakenInEachSpelling) {
    std::vector<optionwalk::AlgoOptions> algos = optionwalk::collectAlgoOptions();
    std::map<std::string, const AlgoCase*> byName;
    for (const AlgoCase& c : algoCases()) byName[c.name] = &c;
    testutil::TempDir out("help_numbers_out_");
    size_t numbers = 0, builds = 0;
    for (const optionwalk::AlgoOptions& a : algos) {
        const auto found = byName.find(a.name);
        // Fatal here, unlike in the walk above: the first algorithm without a row ends the whole
        // test.
        ASSERT_NE(found, byName.end()) << a.name;
        const AlgoCase& c = *found->second;
        // The first table that has the option decides its kind. `real` is written only when a row
        // is found, so the caller sets it to false first. An option found in no table counts as
        // not a number and is skipped.
        auto isNumber = [&a](const std::string& option, bool& real) {
            for (const AlgoOptionTable* t : a.tables)
                if (const AlgoOptionRow* r = t->find(option.c_str())) {
                    real = r->kind == ValueKind::Real;
                    return r->kind == ValueKind::Int || real;
                }
            return false;
        };
        // Per spelling (its place in otherSpellings' list), the options
        // given together and the ones built alone.
        struct Given {
            optionwalk::ListedOption option;
            std::string value;
        };
        // The key is just a place in each option's own list, so one group can mix kinds of
        // spelling: place 1 is ".001" for 0.001 but "3e1" for 30.0. That does no harm, since each
        // spelling lands in exactly one group. The number of builds follows the longest list, not
        // the number of options.
        std::map<size_t, std::vector<Given>> together;
        std::vector<Given> alone;
        for (const optionwalk::ListedOption& o : optionwalk::listedOptions(optionwalk::help(a.name))) {
            bool real = false;
            if (!isNumber(o.name, real)) continue;
            const std::string d = optionwalk::defaultOf(o.help);
            double v = 0;
            // parseWholeDouble() gives 0 when it succeeds. Options whose help shows no default, or
            // one that isn't a number, are left out, as there is nothing to respell.
            if (d.empty() || parseWholeDouble(d.c_str(), v) != 0) continue;
            ++numbers;
            // Such options need other words or inputs than the default mode, so they can't share a
            // command line. This test is wider than the one in withOption(), which also wants "
            // only": an option whose help merely mentions "with --" is built alone too, at the
            // cost of some extra builds.
            const bool ownMode = c.modes.count(o.name) || o.help.find("with --") != std::string::npos;
            const std::vector<std::string> spellings =
                otherSpellings(d, real, kUnsignedNumbers.count(a.name) == 0);
            for (size_t i = 0; i < spellings.size(); ++i) {
                double same = 0;
                // Checks otherSpellings() itself before any algorithm sees its output. The
                // comparison is exact because both texts stand for the same decimal number; a miss
                // here points at the respelling and not at an option.
                EXPECT_TRUE(parseWholeDouble(spellings[i].c_str(), same) == 0 && same == v)
                    << d << " written " << spellings[i];
                if (ownMode)
                    alone.push_back({o, spellings[i]});
                else
                    together[i].push_back({o, spellings[i]});
            }
        }
        // Returns the words along with the result, so that a failure can show what was given. It
        // serves both the options built alone and the second pass over a group that failed.
        auto buildOne = [&](const Given& g) {
            const auto modeAt = c.modes.find(g.option.name);
            const Mode& mode = modeAt != c.modes.end() ? modeAt->second : c.mode;
            const Tried t = withOption(c, g.option, {g.value}, expand(mode.words, out.path()), mode.inputs);
            ++builds;
            return std::make_pair(optionwalk::build(context(t.inputs), t.words), t.words);
        };
        // The same rule as in the first test: built, or stopped by the row's known refusal. The
        // row's text is tested for emptiness first, since a search for an empty string succeeds in
        // any log.
        auto taken = [&c](const optionwalk::Built& b) {
            return b.built ||
                   (!c.refusalAfterOptions.empty() && b.log.find(c.refusalAfterOptions) != std::string::npos);
        };
        for (const Given& g : alone) {
            const auto r = buildOne(g);
            EXPECT_TRUE(taken(r.first)) << joinWords(r.second) << "\n" << r.first.log;
        }
        for (const auto& spelling : together) {
            std::vector<std::string> words{a.name};
            // Here the value is always joined with "=", which suits options with a required value
            // and with an optional one alike, so no probe is needed.
            for (const Given& g : spelling.second) words.push_back("--" + g.option.name + "=" + g.value);
            const std::vector<std::string> mode = expand(c.mode.words, out.path());
            // The options already stand before the mode's words, so a marker would have no use and
            // must not reach the algorithm as an argument.
            for (const std::string& w : mode)
                if (w != "OPTION") words.push_back(w);
            ++builds;
            const optionwalk::Built b = optionwalk::build(context(c.mode.inputs), words);
            // The usual end of a group: one build has covered all its options. Only a refusal pays
            // for the separate builds below.
            if (taken(b)) continue;
            for (const Given& g : spelling.second) {
                const auto r = buildOne(g);
                EXPECT_TRUE(taken(r.first)) << joinWords(r.second) << "\n" << r.first.log;
            }
            // Reported even if each option passes when built alone, so a set of values that is
            // refused only in combination still fails the test.
            ADD_FAILURE() << a.name << " refused its defaults written so:" << joinWords(words) << "\n"
                          << b.log;
        }
    }
    printf("number options: %zu, builds: %zu\n", numbers, builds);
    // Counts options and not spellings, and guards against an empty walk: if the tables or the
    // defaults in the help could no longer be read, the test would otherwise pass without trying a
    // number.
    EXPECT_GT(numbers, 150u);
}

} // namespace
} // namespace quiravel
