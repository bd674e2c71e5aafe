// DNAModelTrain end to end on the bundled example: truth and label modes,
// rows checked against pysam, bundles that DNAModelApply loads, equal
// payloads at equal thread counts, crafted labelling cases, private scratch
// files that no run leaves behind, and the inputs that are refused.
// test-processors: 2
// test-processors: 3 DNAModelTrain.RowsAgreeWithPysam
// test-processors: 4 DNAModelTrain.TrainsBundlesThatApplyLoads
#include "algo/vmodel/DNAModelTrain.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/ModelFile.h"
#include "base/Exception.h"
#include "driver/DriverTestUtil.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {
namespace {

using namespace testutil;

const std::string kRef = drivertest::kExamples + "/ref.fa";
const std::string kBam = drivertest::kExamples + "/sample.bam";
const std::string kTruth = std::string(TEST_DATA_DIR) + "/haplotyper/example.truth.vcf";
const std::string kLabel = std::string(TEST_DATA_DIR) + "/vmodel/label-calls.py";

// Runs the driver through the shell and returns its status. Standard error goes to a file that is
// read back once the run has ended, which is how the tests get at messages and help text.
int drive(const std::string& args, std::string* err = nullptr) {
    std::string log = tempPath("drive.log");
    int rc = run(drivertest::driverCommand(args) + " 2>" + log);
    if (err) *err = readFile(log);
    return rc;
}

// Inputs that are costly to make: real calls, the same calls with labels, a matching truth file,
// an untrained bundle and a small hyper-parameter file. The constructor checks its steps with
// EXPECT and carries on after a failure, so the first failure reported is the one that explains
// the rest.
struct Fixture {
    std::string calls, labelled, truth2, stencil, hp;
    Fixture() {
        calls = tempPath("calls.vcf");
        EXPECT_EQ(0, drive("-t 2 -r " + kRef + " -i " + kBam + " --algo Haplotyper " + calls + ".gz"));
        // The labelling script is given plain text, so the compressed calls are unpacked beside
        // the original.
        EXPECT_EQ(0, run("zcat " + calls + ".gz > " + calls));
        labelled = tempPath("lab.vcf");
        truth2 = tempPath("t2.vcf");
        EXPECT_EQ(0, run("/usr/bin/python3 " + kLabel + " " + calls + " " + kTruth + " " + labelled + " " +
                         truth2));
        // The inputs are compressed and indexed. bgzip replaces each plain file with one ending in
        // .gz, so the two members get that ending only after the loop has used the old names.
        for (const std::string& f : {labelled, truth2})
            EXPECT_EQ(0, run("bgzip -f " + f + " && tabix -f " + f + ".gz"));
        labelled += ".gz";
        truth2 += ".gz";
        writeFile(tempPath("p.json"), R"({"model_ID":"","algo_name":"Morvelan","algo_param":{"x":1}})");
        stencil = tempPath("stencil.bundle");
        // Without calls the command only packs the parameter file into a bundle. Training runs
        // take this one through --model; it names no model version and holds no trained model.
        EXPECT_EQ(0, drive("--algo DNAModelTrain --param " + tempPath("p.json") + " " + stencil));
        hp = tempPath("hp.json");
        // Few trees and leaves keep the runs short. The INDEL group overrides num_trees for its
        // own model, 20 instead of 40, and inherits the other values.
        writeFile(hp, R"({"num_trees": 40, "early_stopping_round": 8, "learning_rate": 0.2, "num_leaves": 7,
                          "INDEL": {"num_trees": 20}})");
    }
};

// Built at the first use, so a test run alone still gets its inputs and several tests in one
// process share them.
Fixture& fx() {
    static Fixture f;
    return f;
}

// Leaves the head of the file out, so two bundles can be compared by what was trained.
std::string payload(const std::string& bundle) {
    std::string head, body;
    EXPECT_TRUE(readModelFile(bundle, head, body));
    return body;
}

// The options in extra belong to the algorithm and stand after --algo, and the output path must
// come last. Calling this builds the fixture if no test has done so yet.
std::string trainArgs(int threads, const std::string& extra, const std::string& out) {
    const Fixture& f = fx();
    return "-t " + std::to_string(threads) + " -r " + kRef + " --algo DNAModelTrain --model " + f.stencil +
           " --hyper_param " + f.hp + " " + extra + " " + out;
}

TEST(DNAModelTrain, TrainsBundlesThatApplyLoads) {
    const Fixture& f = fx();
    const std::string a = tempPath("a.bundle"), b = tempPath("b.bundle"), c = tempPath("c.bundle");
    std::string err;
    ASSERT_EQ(0, drive(trainArgs(4, "--vcf " + f.labelled + " --truth " + f.truth2, a), &err)) << err;
    ASSERT_EQ(0, drive(trainArgs(4, "--vcf " + f.labelled + " --truth " + f.truth2, b), &err)) << err;
    EXPECT_EQ(payload(a), payload(b)); // equal thread counts, equal payloads
    nlohmann::json doc = nlohmann::json::parse(payload(a));
    EXPECT_EQ("Morvelan", doc["algo_name"]);
    // The parameter file behind the stencil gives no version, so this one was filled in by the
    // program. It is also the oldest version that training accepts, as the bad-input test shows.
    EXPECT_EQ(20220301u, doc["model_version"].get<uint64_t>());
    EXPECT_EQ(71u, doc["SNP_features"].size());
    // The model text keeps its closing zero byte inside the JSON string. Code that rewrites the
    // bundle must not trim it.
    EXPECT_EQ('\0', doc["SNP_model"].get<std::string>().back());
    // The written document lists its keys in ascending byte order.
    EXPECT_EQ(0u, payload(a).find("{\"INDEL_features\""));
    // Label mode trains too; the scratch data files are gone.
    ASSERT_EQ(0, drive(trainArgs(2, "--vcf " + f.labelled, c), &err)) << err;
    EXPECT_FALSE(exists(c + ".SNP.train"));
    // One bundle from truth mode and one from label mode, so that both ways of training are shown
    // to give a model that can be applied.
    for (const std::string& bundle : {a, c}) {
        const std::string out = bundle + ".vcf";
        ASSERT_EQ(0, drive("--algo DNAModelApply -m " + bundle + " -v " + f.labelled + " " + out, &err))
            << err;
        std::string n;
        // Counts the lines that are not header lines. All 99 calls must come out again, and the
        // newline is part of what grep prints.
        run("grep -vc '^#' " + out, &n);
        EXPECT_EQ("99\n", n);
    }
}

// The SNP rows of label mode, kept with out_mat 1: a dozen columns computed
// again from the VCF with pysam.
TEST(DNAModelTrain, RowsAgreeWithPysam) {
    const Fixture& f = fx();
    const std::string out = tempPath("rows.bundle");
    std::string err;
    ASSERT_EQ(0, drive(trainArgs(3, "--vcf " + f.labelled + " --out_mat 1 --weight 2.5", out), &err)) << err;
    // With out_mat 1 the run stops at the data files: they stay beside the output path, and no
    // bundle is written.
    EXPECT_FALSE(exists(out));
    const std::string script = tempPath("rows.py");
    // Column 0 of a row is the label, so the feature at position n of the list is in column n + 1;
    // QUAL, the first feature, is in column 1. The 0-based position modulo 100 picks the split:
    // POS 180 gives 79 and goes to training, POS 181 gives 80 and goes to validation. Rows keep
    // the VCF's order within a split, so one counter per split finds the row of each record, and
    // the last assert catches surplus rows.
    writeFile(script, R"PY(
import sys, pysam
vcf, prefix = sys.argv[1], sys.argv[2]
rows = {s: [l.rstrip('\n').split(',') for l in open(prefix + '.SNP.' + s)] for s in ('train', 'valid')}
weights = {s: [l.strip() for l in open(prefix + '.SNP.' + s + '.weight')] for s in ('train', 'valid')}
at = {'train': 0, 'valid': 0}
def num(v, d=-999):
    return d if v is None else (v[0] if isinstance(v, tuple) else v)
checked = 0
for r in pysam.VariantFile(vcf):
    if 'LABEL' not in r.info or len(r.ref) != 1 or any(len(a) != 1 for a in r.alts):
        continue
    split = 'train' if (r.pos - 1) % 100 < 80 else 'valid'
    row = [float(x) for x in rows[split][at[split]]]
    assert weights[split][at[split]] == '2.5'
    at[split] += 1
    s = r.samples[0]
    dp = num(r.info.get('DP')); gq = num(s.get('GQ')); ad = s.get('AD'); pl = s.get('PL')
    expect = {
        0: r.info['LABEL'], 1: r.qual, 3: num(r.info.get('FS')), 4: num(r.info.get('MQ')),
        5: num(r.info.get('SOR')), 6: dp, 7: num(r.info.get('QD')), 9: gq, 16: ad[0],
        18: pl[1], 19: pl[2], 34: (gq + 1) / (dp + 1), 25: (ad[1] + 1) / (ad[0] + 1),
    }
    for col, want in expect.items():
        got = row[col]
        assert abs(got - want) <= 1e-5 * max(1, abs(want)), (r.pos, col, got, want)
    checked += 1
assert at['train'] == len(rows['train']) and at['valid'] == len(rows['valid']), at
print(checked)
)PY");
    std::string n;
    ASSERT_EQ(0, run("/usr/bin/python3 " + script + " " + f.labelled + " " + out + " 2>&1", &n)) << n;
    // Keeps the comparison from passing with little or nothing compared, for example if the labels
    // were lost from the input.
    EXPECT_GT(std::stoi(n), 50);
}

// Crafted calls against a crafted truth: each record's labels in the rows.
TEST(DNAModelTrain, TruthLabels) {
    const std::string hdr = "##fileformat=VCFv4.2\n##contig=<ID=20_2000001_2100000,length=100000>\n"
                            "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
                            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
                            "##FORMAT=<ID=BD,Number=1,Type=String,Description=\"b\">\n"
                            "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"p\">\n";
    const std::string c = "20_2000001_2100000\t";
    // Ten PL values are what a diploid call with three ALTs needs, 4 * 5 / 2, so one text serves
    // each record here, whatever its number of ALTs.
    auto call = [&](int pos, const char* ref, const char* alt, const char* gt) {
        return c + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t50\t.\tDP=20\tGT:PL\t" + gt +
               ":0,10,20,30,40,50,60,70,80,90\n";
    };
    // The genotype goes into the first sample, TRUTH, and the BD verdict into the second, QUERY,
    // whose own genotype is a dot. The labels thus depend on reading each field from the right
    // sample.
    auto truth = [&](int pos, const char* ref, const char* alt, const char* gt, const char* bd) {
        return c + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t.\t.\t.\tGT:BD\t" + gt +
               "\t.:" + bd + "\n";
    };
    // POS x001 is 0-based x000: the training split.
    writeFile(tempPath("tc.vcf"), hdr + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n" +
                                      call(1001, "A", "C", "1/1") + call(2001, "A", "G", "0/1") +
                                      call(3001, "A", "G,T", "1/2") + call(4001, "A", "G,T", "0/1") +
                                      call(5001, "A", "C,G,T", "1/2") + call(6001, "A", "C", "0/1") +
                                      call(7001, "A", "C", "0/1") + call(8001, "AG", "TG", "0/1"));
    writeFile(tempPath("tt.vcf"),
              hdr + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n" +
                  truth(1001, "A", "C", "1/1", "TP") + truth(2001, "A", "G", "0/0", "FP") +
                  truth(3001, "A", "G,T", "1/2", "FP") + truth(4001, "A", "G,T", "0/2", "FP") +
                  truth(5001, "A", "C", "0/1", "TP") + truth(6001, "A", "C", "0/1", "N") +
                  truth(8001, "A", "T", "0/1", "FP"));
    // The names are still the plain ones here; the run below is given the .gz files made from
    // them.
    for (const char* f : {"tc.vcf", "tt.vcf"})
        ASSERT_EQ(0, run("bgzip -f " + tempPath(f) + " && tabix -f " + tempPath(f) + ".gz"));
    const std::string out = tempPath("labels.bundle");
    std::string err;
    ASSERT_EQ(0, drive(trainArgs(1,
                                 "--vcf " + tempPath("tc.vcf.gz") + " --truth " + tempPath("tt.vcf.gz") +
                                     " --out_mat 1",
                                 out),
                       &err))
        << err;
    std::string labels;
    // Takes the label column and joins the lines with spaces, which is why the expected text ends
    // in one. Rows come in the order of the calls.
    run("cut -d, -f1 " + out + ".SNP.train | tr '\\n' ' '", &labels);
    // 1/1 TP: 2; FP 0/0: 0; 1/2 truth: 3 and its mirror 3; 0/2 truth: 0 and
    // mirror 1; three ALTs and BD N and no truth: none; REF AG>TG matches
    // the truth's A>T: 1 (an INDEL by its REF, so not in this file).
    EXPECT_EQ("2 0 3 3 0 1 ", labels);
    run("cut -d, -f1 " + out + ".INDEL.train | tr '\\n' ' '", &labels);
    EXPECT_EQ("1 ", labels);
}

TEST(DNAModelTrain, HiddenFromTheListButHelpful) {
    std::string err;
    // The status of this call is not checked, only the text. The algorithm is left out of the
    // list, yet asking for it by name must work and end with status 0.
    drive("--help algo", &err);
    EXPECT_NE(std::string::npos, err.find("DNAModelApply")) << err;
    EXPECT_EQ(std::string::npos, err.find("DNAModelTrain")) << err;
    EXPECT_EQ(0, drive("--help algo DNAModelTrain", &err));
    EXPECT_NE(std::string::npos, err.find("Usage for DNAModelTrain")) << err;
    EXPECT_NE(std::string::npos, err.find("--holdout")) << err;
    // --out_mat is accepted, as other tests use it, but the help does not mention it.
    EXPECT_EQ(std::string::npos, err.find("--out_mat")) << err;
}

TEST(DNAModelTrain, AlleleMatchAndGenotypeCounts) {
    // Two spellings match when one becomes the other by adding the same bases at the end of REF
    // and ALT. A>T and AG>TG differ by a G on both sides and match, in either argument order; A>T
    // and AG>TC do not, because the added bases are G and C.
    struct Case {
        const char *refT, *altT, *refI, *altI;
        bool match;
    } cases[] = {
        {"A", "T", "AG", "TG", true},   {"AG", "TG", "A", "T", true},   {"A", "T", "A", "T", true},
        {"A", "T", "A", "C", false},    {"A", "AT", "AC", "ATC", true}, {"A", "AT", "A", "AC", false},
        {"AT", "A", "ATT", "AT", true}, {"A", "T", "AG", "TC", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, allelesMatch(c.refT, c.altT, c.refI, c.altI))
            << c.refT << ">" << c.altT << " " << c.refI << ">" << c.altI;
    VariantContext vc;
    vc.chrom = "chr1";
    vc.pos = 9;
    // One counter for each allele: REF and two ALTs. The counts add up over the calls: 0/1 gives
    // 1,1,0, the no-call adds nothing, and 2|2 adds two to the last, so the phased separator is
    // read as well.
    std::vector<int> counts(3, 0);
    countGenotypeAlleles("0/1", counts, "DNAModelTrain", vc);
    countGenotypeAlleles("./.", counts, "DNAModelTrain", vc);
    countGenotypeAlleles("2|2", counts, "DNAModelTrain", vc);
    EXPECT_EQ((std::vector<int>{1, 1, 2}), counts);
    // The size of the vector sets the limit: with three counters allele 3 has no place and must
    // throw instead of writing past the end.
    EXPECT_THROW(countGenotypeAlleles("0/3", counts, "DNAModelTrain", vc), RuntimeError);
    // The index runs through SNP and then INDEL, within each through train, valid and test, and
    // within each split through data and then weights. Index 3 is 0 * 6 + 1 * 2 + 1, the SNP
    // validation weights, and index 11 is 1 * 6 + 2 * 2 + 1, the last file.
    EXPECT_EQ(".SNP.train", DNAModelTrain::dataSuffix(0));
    EXPECT_EQ(".SNP.valid.weight", DNAModelTrain::dataSuffix(3));
    EXPECT_EQ(".INDEL.test.weight", DNAModelTrain::dataSuffix(11));
}

// Every scratch file (the data files, the engines' part files) is private
// and lies in one private folder that goes however the run ends: a refused
// run leaves nothing, a killed run's folder goes with the next run beside
// the output, and a run with a temporary directory leaves it empty.
TEST(DNAModelTrain, ScratchFilesArePrivateAndNeverOutliveTheRun) {
    const Fixture& f = fx();
    // Folders of their own, so that a full listing shows exactly what the runs left behind.
    TempDir dir, tmp;
    const std::string in = dir.path("in.vcf.gz"), out = dir.path("m.bundle"), errPath = tempPath("bg.err");
    ASSERT_EQ(0, run("cp " + f.labelled + " " + in + " && cp " + f.labelled + ".tbi " + in + ".tbi"));
    // The calls and their index, the state the folder must return to after a refused run.
    const std::vector<std::string> inputs = listDir(dir.path());
    std::string err;
    // The output path is the input itself. The run must refuse before it writes anything, and the
    // listing afterwards shows that no scratch folder was left either.
    EXPECT_NE(0, drive(trainArgs(2, "--vcf " + in, in), &err));
    EXPECT_NE(std::string::npos, err.find("also an input")) << err;
    EXPECT_EQ(inputs, listDir(dir.path()));

    // The background start takes separate words and not a shell line. Splitting at white space
    // works as long as no path contains a space.
    std::vector<std::string> words;
    std::istringstream line(trainArgs(2, "--vcf " + in, out));
    for (std::string w; line >> w;) words.push_back(w);
    // The variable makes the run halt at its merge step and say so on standard error, so the
    // scratch files can be inspected at a known point and not by chance of timing.
    const drivertest::BackgroundRun r = drivertest::startInBackground(
        DRIVER_BIN, words, dir.path(), errPath, false, {{"QUIRAVEL_PAUSE_AT", "merge"}});
    ASSERT_TRUE(drivertest::waitUntil(r.pid, [&] {
        return readFile(errPath).find("paused at merge") != std::string::npos;
    })) << readFile(errPath);
    std::vector<std::string> folders;
    for (const std::string& e : listDir(dir.path()))
        if (e.compare(0, 15, ".m.bundle_parts") == 0) folders.push_back(dir.path(e));
    ASSERT_EQ(1u, folders.size());
    struct stat st;
    ASSERT_EQ(0, stat(folders[0].c_str(), &st));
    // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly 0700
    // with no extra bit.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // The run's data files with their name, one shard's part files at least.
    const std::vector<std::string> files = listDir(folders[0]);
    // Only a lower bound, since the number of part files depends on how the work was split. It
    // keeps the permission loop below from passing on an empty folder.
    EXPECT_GE(files.size(), 2u * DNAModelTrain::kDataFiles + 2);
    for (const std::string& name : files) {
        ASSERT_EQ(0, stat((folders[0] + "/" + name).c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777) << name;
    }
    // SIGKILL cannot be caught, so the stopped run has no chance to clean up. Its folder is still
    // there when the next run for the same output starts, and that run has to remove it.
    r.stop(SIGKILL);
    ASSERT_EQ(0, drive(trainArgs(2, "--vcf " + in, out), &err)) << err;
    std::vector<std::string> want = inputs;
    // The listings are compared as ordered lists. m.bundle sorts after the in.vcf.gz names, so
    // appending it keeps the expected list in name order.
    want.push_back("m.bundle");
    EXPECT_EQ(want, listDir(dir.path()));
    // --temp_dir is an option of the driver and so stands before --algo. The output exists already
    // from the run above, and this run replaces it.
    ASSERT_EQ(0, drive("--temp_dir " + tmp.path() + " " + trainArgs(2, "--vcf " + in, out), &err)) << err;
    EXPECT_TRUE(listDir(tmp.path()).empty());
    EXPECT_EQ(want, listDir(dir.path()));
}

// The hyper-parameter file is read whole when the run is set up: an integer
// key given a fraction, and a key given twice (the parser would keep the
// last), are refused then with status 1, not taken to the booster.
TEST(DNAModelTrain, HyperParamsAreReadAsWritten) {
    // Each text in messages must appear somewhere in standard error. Integer keys go by how the
    // number is written and not by its value: 2.0 and 1e3 are refused although both are whole.
    // Messages show the value as the parser prints it, so 1e3 is reported as 1000.0. The entry
    // 0x1e is no JSON number and fails earlier, when the file is parsed.
    struct Case {
        const char* json;
        std::vector<std::string> messages;
    } cases[] = {
        {R"({"num_trees": 40.5})",
         {"DNAModelTrain: num_trees 40.5: a fraction where a whole number is needed\n"
          "DNAModelTrain: Invalid num_trees value 40.5\n",
          "Please double check the hyperparameters"}},
        {R"({"INDEL": {"bagging_freq": 2.0}})", {"DNAModelTrain: Invalid bagging_freq value 2.0\n"}},
        {R"({"num_leaves": 1e3})",
         {"DNAModelTrain: num_leaves 1000.0: a real number where a whole number is needed: write it without "
          "a "
          "point or an exponent\nDNAModelTrain: Invalid num_leaves value 1000.0\n"}},
        // A value outside its range is named with the range.
        {R"({"SNP": {"num_trees": 0}})",
         {"DNAModelTrain: num_trees 0: out of range: a whole number from 1 to 2147483647 is needed\n"}},
        {R"({"learning_rate": 0x1e})", {"Failed to parse hyper parameter file"}},
        {R"({"feature_fraction": 0})",
         {"DNAModelTrain: feature_fraction 0: out of range: a number above 0 and at most 1 is needed\n"}},
        {R"({"num_trees": 40, "learning_rate": 0.1, "num_trees": 60})",
         {"DNAModelTrain: Hyper parameter num_trees is given twice in file "}},
        {R"({"num_trees": 40, "SNP": {"num_leaves": 4, "num_leaves": 4}})",
         {"DNAModelTrain: Hyper parameter num_leaves (in SNP) is given twice in file "}},
    };
    const std::string hp = tempPath("hp-read.json"), out = tempPath("hp-read.bundle");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        writeFile(hp, c.json);
        std::string err;
        // No --model is given on purpose. The run would also fail for want of one, so getting the
        // message about the hyper-parameter file shows that this file is checked first.
        EXPECT_EQ(1, drive("-r " + kRef + " --algo DNAModelTrain --hyper_param " + hp + " --vcf " + kTruth +
                               " " + out,
                           &err));
        for (const std::string& m : c.messages) EXPECT_NE(std::string::npos, err.find(m)) << err;
        EXPECT_FALSE(exists(out));
    }
    // The same key in the two groups is one setting each, and a whole number
    // passes: the run gets past the file, to the missing model.
    writeFile(hp, R"({"num_trees": 40, "SNP": {"num_trees": 30}, "INDEL": {"num_trees": 20}})");
    std::string err;
    // Still status 1, but now for the missing model, which proves that the file passed.
    EXPECT_EQ(
        1, drive("-r " + kRef + " --algo DNAModelTrain --hyper_param " + hp + " --vcf " + kTruth + " " + out,
                 &err));
    EXPECT_NE(std::string::npos, err.find("Failed to load model file")) << err;
}

TEST(DNAModelTrain, BadInputFailsAndPublishesNothing) {
    const Fixture& f = fx();
    // Three bad values in one file, to show that they are all reported in one run. A learning rate
    // of 0, a tree count of 0 and a number given as text are refused, while a bagging_freq of 0 is
    // valid and is not among the expected messages.
    writeFile(tempPath("bad-hp.json"),
              R"({"learning_rate": 0, "num_trees": 0, "bagging_freq": 0, "SNP": {"num_leaves": "31"}})");
    writeFile(tempPath("old.json"),
              R"({"model_ID":"","algo_name":"x","algo_param":{},"model_version":20220101})");
    writeFile(tempPath("noid.json"), R"({"algo_name":"x","algo_param":{}})");
    // A key that training does not read would be dropped without a word.
    writeFile(tempPath("unknown-hp.json"),
              R"({"learning_rte": 0.1, "num_trees": 5, "SNP": {"max_depth": 3}, "INDEL": {"seed": 1}})");
    // Every key training reads, at the top and in both groups: the run
    // gets past the file, to the missing model.
    writeFile(tempPath("every-hp.json"),
              R"({"early_stopping_round": 3, "num_trees": 5, "learning_rate": 0.1, "num_leaves": 4,
                  "feature_fraction": 0.5, "bagging_freq": 0, "bagging_fraction": 0.5, "seed": 7,
                  "SNP": {"seed": 8}, "INDEL": {"num_trees": 4}})");
    // So would a key of a parameter file or a stencil that no reader takes.
    writeFile(tempPath("misspelt-features.json"), R"({"SNP_feature": ["QUAL"], "INDEL_features": ["QUAL"]})");
    writeFile(tempPath("misspelt-pack.json"),
              R"({"model_ID":"","algo_name":"x","algo_param":{},"model_versoin":20220301})");
    // Written directly, because packing refuses an unknown key, as the misspelt-pack case shows,
    // and could not produce this bundle. The same goes for mirorr.bundle below.
    ASSERT_TRUE(writeModelFile(tempPath("misspelt.bundle"), "##Created for a test\n",
                               R"({"model_ID":"","algo_name":"Morvelan","algo_param":{},)"
                               R"("model_version":20220301,"model_param":{"mirror":"2"}})"));
    writeFile(tempPath("mirorr-pack.json"),
              R"({"model_ID":"","algo_name":"x","algo_param":{},"model_params":{"mirorr":"1"}})");
    ASSERT_TRUE(writeModelFile(tempPath("mirorr.bundle"), "##Created for a test\n",
                               R"({"model_ID":"","algo_name":"Morvelan","algo_param":{},)"
                               R"("model_version":20220301,"model_params":{"mirror":"2","mirorr":"2"}})"));
    // Ends in a newline so that the expected messages match to the end of the line. One case
    // continues with a bracket after the list and cuts the newline off.
    const std::string bundleKeys = "model_ID, algo_name, algo_param, model_params, model_version, "
                                   "SNP_features, INDEL_features, SNP_model, INDEL_model\n";
    const std::string eight = "training reads early_stopping_round, num_trees, learning_rate, num_leaves, "
                              "feature_fraction, bagging_freq, bagging_fraction, seed";
    // Packing accepts an old version; it is training on such a bundle that is refused, in a case
    // further down. ASSERT, since that case means nothing without this file.
    ASSERT_EQ(0,
              drive("--algo DNAModelTrain --param " + tempPath("old.json") + " " + tempPath("old.bundle")));
    const std::string vcf = "--vcf " + f.labelled;
    // Entries with -r and a VCF are training runs and those without are packing runs. An entry
    // gives just the options its check needs, so the order of checks matters: an option value such
    // as --weight abc is refused although model and hyper-parameter file are missing too. The
    // texts must match letter for letter, so a reworded message has to be changed here as well.
    struct Case {
        std::string args;
        std::vector<std::string> messages;
    } cases[] = {
        {"-r " + kRef + " --algo DNAModelTrain --model " + f.stencil + " " + vcf, {"Hyper parameter file"}},
        {"-r " + kRef + " --algo DNAModelTrain --model " + f.stencil + " --hyper_param " +
             tempPath("bad-hp.json") + " " + vcf,
         {"Invalid learning_rate value 0", "Invalid num_trees value 0", "Invalid num_leaves value \"31\"",
          "Please double check the hyperparameters"}},
        {"-r " + kRef + " --algo DNAModelTrain --hyper_param " + f.hp + " " + vcf,
         {"Failed to load model file"}},
        {"-r " + kRef + " --algo DNAModelTrain --model " + f.stencil + " --hyper_param " +
             tempPath("unknown-hp.json") + " " + vcf,
         {"DNAModelTrain: Unknown hyper parameter learning_rte, max_depth (in SNP) in file " +
          tempPath("unknown-hp.json") + ": " + eight + ", at the top or in SNP or INDEL\n"}},
        {"-r " + kRef + " --algo DNAModelTrain --hyper_param " + tempPath("every-hp.json") + " " + vcf,
         {"Failed to load model file"}},
        {"-r " + kRef + " --algo DNAModelTrain --model " + tempPath("old.bundle") + " --hyper_param " + f.hp +
             " " + vcf,
         {"older than 20220301 is no longer supported"}},
        {"-r " + kRef + " --algo DNAModelTrain --param " + tempPath("absent.json") + " --model " + f.stencil +
             " --hyper_param " + f.hp + " " + vcf,
         {"Missing parameter file"}},
        {"-r " + kRef + " --algo DNAModelTrain --model " + f.stencil + " --hyper_param " + f.hp + " " + vcf +
             " --weight 1 --weight 2",
         {"Number of weights does not match"}},
        {"-r " + kRef + " --algo DNAModelTrain --weight abc " + vcf, {"only numbers are allowed"}},
        {"-r " + kRef + " --algo DNAModelTrain --weight 0 " + vcf, {"weight must be positive"}},
        {"-r " + kRef + " --algo DNAModelTrain --out_mat 3 " + vcf, {"Invalid out_mat value"}},
        {"-r " + kRef + " --algo DNAModelTrain --bogus 3 " + vcf, {"Unkown option"}},
        {"-r " + kRef + " --algo DNAModelTrain --model " + f.stencil + " --hyper_param " + f.hp + " " + vcf +
             " --truth " + f.labelled,
         {"has other than 2 samples", "Invalid input files"}},
        {"--algo DNAModelTrain --param " + tempPath("noid.json"), {"model_ID is missing"}},
        {"-r " + kRef + " --algo DNAModelTrain --param " + tempPath("misspelt-features.json") + " --model " +
             f.stencil + " --hyper_param " + f.hp + " " + vcf,
         {"DNAModelTrain: Unknown key SNP_feature in the parameter file " +
          tempPath("misspelt-features.json") +
          ": training reads SNP_features, INDEL_features (a file for packing a bundle holds " +
          bundleKeys.substr(0, bundleKeys.size() - 1) + ")\n"}},
        {"--algo DNAModelTrain --param " + tempPath("misspelt-pack.json"),
         {"DNAModelTrain: Unknown key model_versoin in the parameter file " + tempPath("misspelt-pack.json") +
          ": packing a bundle reads " + bundleKeys}},
        {"-r " + kRef + " --algo DNAModelTrain --model " + tempPath("misspelt.bundle") + " --hyper_param " +
             f.hp + " " + vcf,
         {"DNAModelTrain: Unknown key model_param in the model file " + tempPath("misspelt.bundle") +
          ": a model file holds " + bundleKeys}},
        {"--algo DNAModelTrain --param " + tempPath("mirorr-pack.json"),
         {"DNAModelTrain: Unknown key mirorr (in model_params) in the parameter file " +
          tempPath("mirorr-pack.json") + ": model_params holds mirror\n"}},
        {"-r " + kRef + " --algo DNAModelTrain --model " + tempPath("mirorr.bundle") + " --hyper_param " +
             f.hp + " " + vcf,
         {"DNAModelTrain: Unknown key mirorr (in model_params) in the model file " +
          tempPath("mirorr.bundle") + ": model_params holds mirror\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = tempPath("bad.bundle");
        // Every case uses the same output path. Clearing it first means that a file found after
        // the run can only come from that run.
        unlink(out.c_str());
        std::string err;
        // Exactly 1, so a crash or a run ended by a signal does not pass for a refusal.
        EXPECT_EQ(1, drive(c.args + " " + out, &err));
        for (const std::string& m : c.messages) EXPECT_NE(std::string::npos, err.find(m)) << err;
        EXPECT_FALSE(exists(out));
    }
}

} // namespace
} // namespace quiravel
