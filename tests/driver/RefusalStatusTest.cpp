// One exit status per kind of failure, across the algorithms: a command line
// refused while the run is set up (a bad option value, an output named like
// an input however the name is spelt or named as a folder) ends with 1 and leaves the input as it
// was; a refusal an algorithm makes in its init (a run mode it does not
// support, too few samples for a panel) and damaged data found while reading
// end with 255. A new refusal joins the table, so that its status cannot
// drift from the others of its kind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::kExamples;
using drivertest::runDriver;
using testutil::readFile;
using testutil::TempDir;

const std::string kRef = kExamples + "/ref.fa";
const std::string kBam = kExamples + "/sample.bam";

struct Refusal {
    const char* what;
    std::vector<std::string> words;
    int status;
    std::string message; // a part of standard error
    std::string kept;    // a file the run must leave as it was, or ""
};

TEST(RefusalStatus, EachKindOfRefusalHasItsStatus) {
    TempDir dir;
    auto at = [&](const std::string& name) { return dir.path(name); };
    // Two parts of a sharded call, each with its index.
    const std::string p1 = at("p1.vcf.gz"), p2 = at("p2.vcf.gz");
    for (const auto& part : {std::make_pair(p1, "1-50000"), std::make_pair(p2, "50001-100000")}) {
        const DriverRun r =
            runDriver({"-r", kRef, "-i", kBam, "--shard", std::string("20_2000001_2100000:") + part.second,
                       "--algo", "Haplotyper", part.first});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string score = at("score.gz");
    {
        const DriverRun r = runDriver({"-r", kRef, "-i", kBam, "--algo", "LocusCollector", score});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string bam = at("in.bam"), sv = at("sv.vcf.gz"), damaged = at("damaged.vcf.gz");
    testutil::expectRun("cp " + kBam + " " + bam + " && cp " + kBam + ".bai " + bam + ".bai && cp " + p2 +
                        " " + sv + " && cp " + p2 + ".tbi " + sv + ".tbi && cp " + p1 + " " + damaged);
    // Reads named like the index of an evidence file that Palvorn writes.
    testutil::expectRun("cp " + kBam + " " + at("ev.vcf.gz.tbi") + " && cp " + kBam + ".bai " +
                        at("ev.vcf.gz.tbi.bai"));
    ASSERT_EQ(0, link(sv.c_str(), at("sv_link.vcf.gz").c_str()));
    ASSERT_EQ(0, symlink(bam.c_str(), at("bam_link.bam").c_str()));
    ASSERT_EQ(0, mkdir(at("sub").c_str(), 0700));
    // Folders standing where outputs, side files or index names would go.
    for (const char* f : {"fo", "fo.vcf.gz", "hx.vcf.gz.tbi", "fp.h5.targetWeights",
                          "cvm.variant_calling_summary_metrics", "vu.data.vcf.gz", "cov.sample_summary"})
        ASSERT_EQ(0, mkdir(at(f).c_str(), 0700)) << f;
    testutil::writeFile(damaged + ".tbi", "not an index\n");
    const std::string signature = dir.write("sig.txt", "a signature file\n");
    dir.write("sig.txt.cov", "its depth\n");
    const std::string param =
        dir.write("p.json", R"({"model_ID":"","algo_name":"Morvelan","algo_param":{"x":1}})");
    // A part without its index.
    const std::string noIndex = at("noidx.vcf.gz");
    testutil::expectRun("cp " + p1 + " " + noIndex);
    // A model stencil and the hyper-parameters a training run reads.
    const std::string stencil = at("stencil.bundle");
    const std::string twiceParam =
        dir.write("twice.json", R"({"model_id": "m", "train_data": "", "valid_data": "",
                       "hyper_param": {"num_trees": "400", "num_trees": "3"}})");
    const std::string hyper = dir.write("hp.json", R"({"num_trees": 4, "early_stopping_round": 2})");
    // A long-read model that keeps every candidate.
    const std::string keep = at("keep.model");
    const std::string trainParam =
        dir.write("lp.json", R"({"model_id": "keep", "train_data": "", "valid_data": "",
                       "other_options": {"call_mode": "1", "group_mode": "0"}})");
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--algo", "DNAModelTrain", "--param", param, stencil},
          std::vector<std::string>{"-r", kRef, "--algo", "LongReadSV", "--train_param", trainParam, keep}}) {
        const DriverRun r = runDriver(words);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::vector<std::string> reads = {"-r", kRef, "-i", bam};
    auto with = [](std::vector<std::string> driver, const std::vector<std::string>& algo) {
        driver.insert(driver.end(), algo.begin(), algo.end());
        return driver;
    };
    const std::string input = "is also an input";
    // An output in a folder that does not exist, refused while the run is
    // set up however late the algorithm writes it: the system's reason on a
    // line of its own, then the writer's message.
    auto noFolder = [&](const std::string& algo, const std::string& name) {
        return at("none/" + name) + ": No such file or directory\nError: " + algo +
               ": Failed to open output file " + at("none/" + name);
    };
    // An output named as an existing folder, refused alike before any read.
    auto folder = [&](const std::string& algo, const std::string& name) {
        return at(name) + ": Is a directory\nError: " + algo + ": Failed to open output file " + at(name);
    };
    const std::string regions = kExamples + "/regions.bed";
    const std::vector<Refusal> table = {
        // Outputs named like inputs: 1.
        {"Haplotyper --merge over a part", {"--algo", "Haplotyper", "--merge", p1, p1, p2}, 1, input, p1},
        {"Genotyper --merge over a part's index",
         {"--algo", "Genotyper", "--merge", p1 + ".tbi", p1, p2},
         1,
         input,
         p1 + ".tbi"},
        {"VOradudivera2 --merge over a part",
         {"--algo", "VOradudivera2", "--merge", p2, p1, p2},
         1,
         input,
         p2},
        {"Palvorn --merge_sv_data over a part's index",
         {"--algo", "Palvorn", "--merge_sv_data", p2 + ".tbi", p1, p2},
         1,
         input,
         p2 + ".tbi"},
        {"ContaminationAssessment over its population VCF",
         with(reads, {"--algo", "ContaminationAssessment", "--pop_vcf", sv, "--genotype_vcf", sv, sv}), 1,
         input, sv},
        {"LocusCollector over the reads' index", with(reads, {"--algo", "LocusCollector", bam + ".bai"}), 1,
         input, bam + ".bai"},
        {"SVSolver over a hard link of its VCF",
         {"-r", kRef, "--algo", "SVSolver", "--vcf", sv, at("sv_link.vcf.gz")},
         1,
         input,
         sv},
        {"SVSolver over its VCF through ..",
         {"-r", kRef, "--algo", "SVSolver", "--vcf", sv, at("sub/../sv.vcf.gz")},
         1,
         input,
         sv},
        {"DNAModelTrain over its parameter file",
         {"--algo", "DNAModelTrain", "--param", param, param},
         1,
         input,
         param},
        {"LongReadSV stage 1 over its signature file",
         {"-r", kRef, "--algo", "LongReadSV", "--stage", "1", "--signature", signature, "--candidate",
          signature, at("out.vcf.gz")},
         1,
         input,
         signature},
        {"ReadWriter over a symbolic link of its input",
         with(reads, {"--algo", "ReadWriter", at("bam_link.bam")}), 1, input, bam},
        {"Palvorn --sv_data_tmp_output whose index is an input",
         {"-r", kRef, "-i", at("ev.vcf.gz.tbi"), "--algo", "Palvorn", "--tumor_sample", "sample1",
          "--sv_data_tmp_output", at("ev.vcf.gz"), "--sv_mate_tmp_output", at("mate.vcf.gz"),
          at("pal.vcf.gz")},
         1,
         input,
         at("ev.vcf.gz.tbi")},
        // An output in a folder that does not exist: the writer's message,
        // after the system's reason on a line of its own.
        {"Haplotyper --merge into a missing folder",
         {"--algo", "Haplotyper", "--merge", at("none/m.vcf.gz"), p1, p2},
         1,
         at("none/m.vcf.gz") + ": No such file or directory\nError: Haplotyper: Failed to open output file " +
             at("none/m.vcf.gz"),
         ""},
        {"DNAModelTrain into a missing folder",
         {"-r", kRef, "--algo", "DNAModelTrain", "--model", stencil, "-v", sv, "--hyper_param", hyper,
          at("none/m.bundle")},
         1,
         noFolder("DNAModelTrain", "m.bundle"),
         ""},
        {"ContaminationAssessment into a missing folder",
         with(reads,
              {"--algo", "ContaminationAssessment", "--pop_vcf", sv, "--genotype_vcf", sv, at("none/c.txt")}),
         1, noFolder("ContaminationAssessment", "c.txt"), ""},
        {"LongReadSV calling into a missing folder",
         with(reads, {"--algo", "LongReadSV", "--model", keep, at("none/o.vcf.gz")}), 1,
         noFolder("LongReadSV", "o.vcf.gz"), ""},
        {"LongReadSV stage 0 signatures into a missing folder",
         with(reads,
              {"--algo", "LongReadSV", "--stage", "0", "--signature", at("none/sig.txt"), at("o.vcf.gz")}),
         1, noFolder("LongReadSV", "sig.txt"), ""},
        // Stage 1 writes its candidates, never the output word.
        {"LongReadSV stage 1 candidates into a missing folder",
         {"-r", kRef, "--algo", "LongReadSV", "--stage", "1", "--signature", signature, "--candidate",
          at("none/cand.txt"), at("o.vcf.gz")},
         1,
         noFolder("LongReadSV", "cand.txt"),
         ""},
        {"LongReadSV stage 2 into a missing folder",
         with(reads, {"--algo", "LongReadSV", "--stage", "2", "--candidate", signature, "--model", keep,
                      at("none/o.vcf.gz")}),
         1, noFolder("LongReadSV", "o.vcf.gz"), ""},
        {"SVSolver into a missing folder",
         {"-r", kRef, "--algo", "SVSolver", "--vcf", sv, at("none/s.vcf.gz")},
         1,
         noFolder("SVSolver", "s.vcf.gz"),
         ""},
        // An output, a side file or a file of a prefix named as a folder.
        {"Haplotyper into a folder", with(reads, {"--algo", "Haplotyper", at("fo.vcf.gz")}), 1,
         folder("Haplotyper", "fo.vcf.gz"), ""},
        {"Haplotyper whose index name is a folder", with(reads, {"--algo", "Haplotyper", at("hx.vcf.gz")}), 1,
         "Failed to open output file " + at("hx.vcf.gz") + ": " + at("hx.vcf.gz.tbi") +
             ", a name its index may take, is a folder",
         ""},
        {"Dedup --metrics into a folder",
         with(reads, {"--algo", "Dedup", "--score_info", score, "--metrics", at("fo"), at("d.bam")}), 1,
         folder("Dedup", "fo"), ""},
        {"LongReadSV calling into a folder",
         with(reads, {"--algo", "LongReadSV", "--model", keep, at("fo.vcf.gz")}), 1,
         folder("LongReadSV", "fo.vcf.gz"), ""},
        {"LongReadSV stage 0 signatures into a folder",
         with(reads, {"--algo", "LongReadSV", "--stage", "0", "--signature", at("fo"), at("o.vcf.gz")}), 1,
         folder("LongReadSV", "fo"), ""},
        {"CNV coverage into a folder",
         with(reads, {"--algo", "CNV", "--target", regions, "--create_coverage", at("fo")}), 1,
         "CNV: Failed to open file " + at("fo") + ": Is a directory", ""},
        {"CNV panel whose side file is a folder",
         with(reads, {"--algo", "CNV", "--target", regions, "--create_pon", at("fp.h5")}), 1,
         "CNV: Failed to open file " + at("fp.h5.targetWeights") + ": Is a directory", ""},
        {"CollectVCMetrics whose summary under its prefix is a folder",
         {"-r", kRef, "--algo", "CollectVCMetrics", "-d", sv, "-v", sv, at("cvm")},
         1,
         "CollectVCMetrics: cannot open file " + at("cvm.variant_calling_summary_metrics") +
             ", Is a directory",
         ""},
        {"VUdi whose evidence file under its prefix is a folder",
         with(reads, {"--algo", "VUdi", "--tumor_sample", "sample1", at("vu")}), 1,
         "VUdi: cannot write output " + at("vu.data.vcf.gz") + ": Is a directory", ""},
        {"CoverageMetrics whose table written at the end is a folder",
         with(reads, {"--algo", "CoverageMetrics", at("cov")}), 1,
         folder("CoverageMetrics", "cov.sample_summary"), ""},
        // Two outputs of one algorithm on one name.
        {"Dedup --metrics over its output",
         with(reads, {"--algo", "Dedup", "--score_info", score, "--metrics", at("d.bam"), at("d.bam")}), 1,
         "Output file " + at("d.bam") + " of Dedup is also an output of Dedup (" + at("d.bam") + ")", ""},
        {"Dedup --metrics over its output's index",
         with(reads, {"--algo", "Dedup", "--score_info", score, "--metrics", at("d.bam.bai"), at("d.bam")}),
         1, "Output file " + at("d.bam.bai") + " of Dedup is also an output of Dedup (" + at("d.bam") + ")",
         ""},
        // Inputs that do not exist or lack their index: 1, in their
        // readers' words.
        {"Haplotyper --merge of a part that does not exist",
         {"--algo", "Haplotyper", "--merge", at("m.vcf.gz"), p1, at("missing.vcf.gz")},
         1,
         "Haplotyper: Failed to open file " + at("missing.vcf.gz") + ", No such file or directory",
         ""},
        {"Haplotyper --merge of a part without an index",
         {"--algo", "Haplotyper", "--merge", at("m.vcf.gz"), noIndex, p2},
         1,
         "Haplotyper: Failed to load index for file " + noIndex,
         ""},
        {"GVCFtyper of an input that does not exist",
         {"-r", kRef, "--algo", "GVCFtyper", at("j.vcf.gz"), kExamples + "/gvcf/sample1.g.vcf.gz",
          at("missing.g.vcf.gz")},
         1,
         "Failed to open vcf file " + at("missing.g.vcf.gz") + ": No such file or directory",
         ""},
        {"GVCFtyper of an input without an index",
         {"-r", kRef, "--algo", "GVCFtyper", at("j.vcf.gz"), kExamples + "/gvcf/sample1.g.vcf.gz", noIndex},
         1,
         "Failed to load index for " + noIndex,
         ""},
        {"LongReadSV stage 99 of a truth VCF without an index",
         {"-r", kRef, "--algo", "LongReadSV", "--stage", "99", "--candidate", signature, "--truth_bed",
          kExamples + "/regions.bed", "--truth_vcf", noIndex, at("t.vcf")},
         1,
         "LongReadSV: cannot read the truth_vcf file " + noIndex + " by region",
         ""},
        // Bad option values: 1.
        {"ReadWriter --cram_write_options with a bad value",
         with(reads, {"--algo", "ReadWriter", "--cram_write_options", "version=9.9", at("o.cram")}), 1,
         "cram_write_options: Invalid version value 9.9", ""},
        {"Dedup --cram_write_options with an unknown key",
         with(reads,
              {"--algo", "Dedup", "--score_info", score, "--cram_write_options", "bogus=1", at("d.cram")}),
         1, "cram_write_options: Unknown option keys: bogus", ""},
        {"ReadWriter to BAM with an async_pool_mem that is no number",
         with(reads, {"--algo", "ReadWriter", "--cram_write_options", "async_pool_mem=12x", at("o.bam")}), 1,
         "Invalid value 12x for option async_pool_mem", ""},
        {"Palvorn with an integer written as octal",
         with(reads, {"--algo", "Palvorn", "--tumor_sample", "sample1", "--min_base_qual_asm", "012",
                      at("pal.vcf.gz")}),
         1,
         "Palvorn: min_base_qual_asm 012 begins with 0, which would make it octal: write 12\n"
         "Error: Palvorn: Invalid min_base_qual_asm value 012",
         ""},
        // A number in a key=value option, a region or a parameter file is
        // read whole, in decimal and in its range: 1.
        {"Haplotyper --phmm_param with a blank after =",
         with(reads, {"--algo", "Haplotyper", "--phmm_param", "indelGOP= 45", at("h.vcf.gz")}), 1,
         "Haplotyper: invalid phmm_param format indelGOP= 45", ""},
        {"Haplotyper --call_conf in hexadecimal",
         with(reads, {"--algo", "Haplotyper", "--call_conf", "0x1e", at("h.vcf.gz")}), 1,
         "Haplotyper: invalid call_conf 0x1e", ""},
        {"Haplotyper --call_conf past a double",
         with(reads, {"--algo", "Haplotyper", "--call_conf", "1e400", at("h.vcf.gz")}), 1,
         "Haplotyper: invalid call_conf 1e400", ""},
        {"VarCal --resource_param with a blank before the prior",
         {"-r", kRef, "--algo", "VarCal", "-v", sv, "--resource", sv, "--resource_param", "train,prior= 15",
          at("r.vcf")},
         1,
         "resource_param: Invalid prior value  15",
         ""},
        {"VarCal --resource_param with a word for a flag",
         {"-r", kRef, "--algo", "VarCal", "-v", sv, "--resource", sv, "--resource_param",
          "train,training=yes", at("r.vcf")},
         1,
         "resource_param: Invalid training value yes",
         ""},
        {"--shard with a blank in its range",
         with(reads, {"--shard", "20_2000001_2100000:1- 20000", "--algo", "Haplotyper", at("h.vcf.gz")}), 1,
         "20_2000001_2100000:1- 20000", ""},
        {"--shard with text after its range",
         with(reads, {"--shard", "20_2000001_2100000:1-20000x", "--algo", "Haplotyper", at("h.vcf.gz")}), 1,
         "20_2000001_2100000:1-20000x", ""},
        {"--interval with a blank before its range",
         with(reads, {"--interval", "20_2000001_2100000: 1-20000", "--algo", "ReadWriter", at("i.bam")}), 1,
         "20_2000001_2100000: 1-20000", ""},
        {"--scheduler_memory_capacity with text after its unit",
         with(reads, {"--scheduler_memory_capacity", "5Gx", "--algo", "ReadWriter", at("i.bam")}), 1,
         "Invalid scheduler_memory_capacity 5Gx", ""},
        {"LongReadSV --train_param with a key twice",
         {"-r", kRef, "--algo", "LongReadSV", "--train_param", twiceParam, at("t.model")},
         1,
         "LongReadSV: Hyper parameter num_trees (in hyper_param) is given twice in file " + twiceParam,
         ""},
        // Refusals made in init: 255.
        {"SVSolver in sharded mode",
         with(reads,
              {"--shard", "20_2000001_2100000:1-50000", "--algo", "SVSolver", "--vcf", sv, at("s.vcf.gz")}),
         255, "Algo SVSolver does not support sharded traversal mode", ""},
        {"CNV panel of one sample",
         with(reads, {"--algo", "CNV", "--target", kExamples + "/regions.bed", "--create_pon", at("pon.h5")}),
         255, "Need more than two samples", ""},
        // Damaged data found while reading: 255.
        {"Haplotyper --merge of a part with a damaged index",
         {"--algo", "Haplotyper", "--merge", at("m.vcf.gz"), damaged, p2},
         255,
         "Failed to load index for file " + damaged,
         ""},
    };
    for (const Refusal& c : table) {
        SCOPED_TRACE(c.what);
        const std::string before = c.kept.empty() ? std::string() : readFile(c.kept);
        const DriverRun r = runDriver(c.words);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A command line refused while the run is set up reads nothing.
        if (c.status == 1) {
            EXPECT_EQ(r.err.find("progress"), std::string::npos) << r.err;
        }
        if (!c.kept.empty()) {
            EXPECT_EQ(readFile(c.kept), before);
        }
    }
}

// A folder that takes no new files refuses every output in it while the run
// is set up, however late the algorithm writes it. Permission bits do not
// stop root, so as root the folder is made read-only in a mount namespace of
// the run's own (the test skips where none can be made).
TEST(RefusalStatus, AnOutputInAFolderThatTakesNoFilesIsRefusedAtSetUp) {
    TempDir dir;
    const std::string ro = dir.path("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    const std::string signature = dir.write("sig.txt", "a signature file\n");
    dir.write("sig.txt.cov", "its depth\n");
    const bool root = geteuid() == 0;
    // The driver's words run with `ro` read-only (as root) or unwritable.
    auto run = [&](const std::vector<std::string>& words) {
        if (!root) return runDriver(words);
        std::vector<std::string> args = {
            "-m", "sh", "-c",
            "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" \"$0\" && exec \"$@\"", ro};
        args.push_back(drivertest::kDriver);
        for (const std::string& w : drivertest::withThreadCount(words)) args.push_back(w);
        return drivertest::runProgram("/usr/bin/unshare", args, {});
    };
    std::string reason = "Permission denied";
    if (root) {
        if (access("/usr/bin/unshare", X_OK) != 0 || run({"--version"}).status != 0)
            GTEST_SKIP()
                << "no mount namespace can be made here, so a read-only folder cannot be had as root";
        reason = "Read-only file system";
    } else {
        ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    }
    const std::vector<std::string> reads = {"-r", kRef, "-i", kBam};
    struct Case {
        const char* what;
        std::vector<std::string> algo;
        std::string algoName, output;
    };
    const std::vector<Case> cases = {
        {"Palvorn",
         {"--algo", "Palvorn", "--tumor_sample", "sample1", ro + "/p.vcf.gz"},
         "Palvorn",
         "p.vcf.gz"},
        {"LongReadSV stage 0",
         {"--algo", "LongReadSV", "--stage", "0", "--signature", ro + "/sig.txt", dir.path("o.vcf.gz")},
         "LongReadSV",
         "sig.txt"},
        {"LongReadSV stage 1",
         {"--algo", "LongReadSV", "--stage", "1", "--signature", signature, "--candidate", ro + "/cand.txt",
          dir.path("o.vcf.gz")},
         "LongReadSV",
         "cand.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = reads;
        words.insert(words.end(), c.algo.begin(), c.algo.end());
        const DriverRun r = run(words);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string out = ro + "/" + c.output;
        EXPECT_NE(r.err.find(out + ": " + reason + "\nError: " + c.algoName +
                             ": Failed to open output file " + out),
                  std::string::npos)
            << r.err;
    }
    chmod(ro.c_str(), 0755);
}

} // namespace
} // namespace quiravel
