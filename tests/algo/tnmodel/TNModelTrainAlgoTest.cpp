// TNModelTrain end to end: a model trained from a call set and its truth at
// one and eight threads (the same model file and tuning report), scored
// back with TNModelApply; the tuning report's figures recomputed from its
// counts; parameter-file errors end the run before any file is written.
// test-processors: 8 TNModelTrainAlgo.SameModelAtAnyThreadCountAndItScores
#include "TNModelFixture.h"
#include "TestUtil.h"
#include "algo/ModelFile.h"
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace quiravel;
using namespace quiravel::testutil;

namespace {

using drivertest::kDriver;

struct Fixture {
    std::string dir, ref, calls, truth;
    Fixture() {
        dir = makeTempDir(programPrefix() + "fx");
        ref = dir + "/ref.fa";
        std::mt19937 g(8);
        writeFasta(ref, {{"chr1", 20000}, {"chr2", 6000}}, [&] { return (int)(g() % 4); });
        expectRun("samtools faidx " + ref);
        std::ostringstream c, t;
        c << tnfixture::kHeader;
        t << tnfixture::kHeader;
        std::uniform_real_distribution<double> u(0, 1);
        const std::vector<std::pair<std::string, int>> contigs = {{"chr1", 19900}, {"chr2", 5900}};
        for (const auto& contig : contigs) {
            for (int pos = 30; pos < contig.second; pos += 15 + (int)(g() % 30)) {
                double tlod = u(g) * 20;
                int dp = 20 + (int)(g() % 40);
                int alt = (int)(dp * u(g));
                bool indel = u(g) < 0.3;
                std::string line = contig.first + "\t" + std::to_string(pos) + "\t.\tA\t" +
                                   (indel ? "AT" : "G") + "\t" + std::to_string((int)(tlod * 3)) +
                                   "\tPASS\tTLOD=" + std::to_string(tlod) + ";DP=" + std::to_string(dp) +
                                   "\tGT:AD:AF\t0/1:" + std::to_string(dp - alt) + "," + std::to_string(alt) +
                                   ":" + std::to_string((double)alt / dp) + "\t0/0:" + std::to_string(dp) +
                                   ",0:0\n";
                c << line;
                bool real = tlod > 8 ? u(g) > 0.1 : u(g) < 0.1;
                if (real) t << line;
            }
        }
        writeFile(dir + "/calls.vcf", c.str());
        writeFile(dir + "/truth.vcf", t.str());
        expectRun("cd " + dir +
                  " && bgzip -f calls.vcf && tabix -p vcf calls.vcf.gz && bgzip -f truth.vcf && " +
                  "tabix -p vcf truth.vcf.gz");
        calls = dir + "/calls.vcf.gz";
        truth = dir + "/truth.vcf.gz";
    }
    ~Fixture() { removeTree(dir); }

    // A parameter file; `extra` is spliced into the object.
    std::string params(const std::string& name, const std::string& model, const std::string& extra) const {
        std::string path = dir + "/" + name;
        writeFile(path, "{\"TruthVCF\": \"" + truth + "\", \"InputVCF\": \"" + calls +
                            "\", \"Model_Params_File\": \"" + model + "\"" + extra + "}");
        return path;
    }
};

Fixture& fx() {
    static Fixture f;
    return f;
}

const char kPreset[] = ", \"Preset_Params\": {\"max_depth\": 6, \"max_num_of_tree_in_the_forest\": 20}";

int train(const std::string& driverArgs, const std::string& params, std::string* err = nullptr) {
    std::string log = tempPath("train.err");
    int rc = run(drivertest::driverCommand(driverArgs + " --algo TNModelTrain -p " + params) + " 2>" + log +
                 " >/dev/null");
    if (err) *err = readFile(log);
    return rc;
}

// The lines after the first (the creation date).
std::string body(const std::string& path) {
    std::string text = readFile(path);
    return text.substr(text.find('\n') + 1);
}

} // namespace

TEST(TNModelTrainAlgo, SameModelAtAnyThreadCountAndItScores) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const Fixture& f = fx();
    const std::string m1 = tempPath("m1.model"), m8 = tempPath("m8.model");
    const std::string t1 = tempPath("t1.txt"), t8 = tempPath("t8.txt");
    const std::string features =
        ", \"FeaturesSNP\": \"TLOD,AF<0>,DP\", \"FeaturesINDEL\": \"TLOD,AD<0>[1]/DP\"";
    std::string err;
    ASSERT_EQ(train("-t 1 -r " + f.ref,
                    f.params("p1.json", m1, features + kPreset + ", \"Tuning_Info\": \"" + t1 + "\""), &err),
              0)
        << err;
    EXPECT_NE(err.find("Start building SNP Model.\n"), std::string::npos);
    EXPECT_NE(err.find("progress 100%\nStart building INDEL Model.\n"), std::string::npos);
    ASSERT_EQ(train("-t 8 --traverse_param 2000/200 -r " + f.ref,
                    f.params("p8.json", m8, features + kPreset + ", \"Tuning_Info\": \"" + t8 + "\""), &err),
              0)
        << err;
    EXPECT_EQ(readFile(m1).rfind("##Created on ", 0), 0u);
    EXPECT_EQ(body(m1), body(m8));
    // The description: compact JSON, keys sorted, both models complete.
    std::string head, payload;
    ASSERT_TRUE(readModelFile(m1, head, payload));
    EXPECT_NE(head.find(" by Quiravel Inc \n"), std::string::npos) << head;
    nlohmann::json doc = nlohmann::json::parse(payload);
    EXPECT_EQ(payload, doc.dump());
    EXPECT_EQ(doc["Models"]["SNP"]["Features"], "TLOD,AF<0>,DP");
    EXPECT_EQ(doc["Models"]["INDEL"]["Features"], "TLOD,AD<0>[1]/DP");
    for (const char* type : {"SNP", "INDEL"}) {
        std::vector<std::string> keys;
        for (auto& kv : doc["Models"][type].items()) keys.push_back(kv.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"Features", "ModelType", "RF", "cutoff"}));
        EXPECT_EQ(doc["Models"][type]["ModelType"], "RF");
        EXPECT_TRUE(doc["Models"][type]["cutoff"].is_number());
    }
    EXPECT_EQ(readFile(t1), readFile(t8));

    // The model scores the call set.
    const std::string scored = tempPath("scored.vcf.gz");
    std::string out;
    ASSERT_EQ(run(kDriver + " -t 4 -r " + f.ref + " --algo TNModelApply -m " + m1 + " -v " + f.calls + " " +
                      scored + " 2>/dev/null",
                  &out),
              0);
    EXPECT_NE(out.find("Total predicted positive cases: "), std::string::npos);
    std::string probs = capture("bcftools query -f '%INFO/ML_PROB\\n' " + scored);
    EXPECT_GT(splitLines(probs).size(), 300u);

    // Every tuning block's performance from its counts; two chosen cutoffs.
    std::vector<std::string> lines = splitLines(readFile(t1));
    int blocks = 0, chosen = 0;
    for (const std::string& l : lines) chosen += l.rfind("*******Best cutoff chosen is ", 0) == 0;
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i].rfind("============prediction: TP ", 0) != 0) continue;
        long tp, tn, fp, fn;
        ASSERT_EQ(sscanf(lines[i].c_str(), "============prediction: TP %ld, TN %ld, FP %ld, FN %ld", &tp, &tn,
                         &fp, &fn),
                  4);
        float sens = (float)tp / (float)(tp + fn), spec = (float)tn / (float)(tn + fp);
        float want = sens + spec - 1;
        float got = strtof(lines[i + 2].c_str() + strlen("============performance is "), nullptr);
        EXPECT_NEAR(got, want, 1e-5) << lines[i];
        ++blocks;
    }
    EXPECT_EQ(blocks, 98);
    EXPECT_EQ(chosen, 2);
}

TEST(TNModelTrainAlgo, BadParametersWriteNothing) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const Fixture& f = fx();
    const std::string model = tempPath("bad.model");
    const std::string feats = ", \"Features\": \"TLOD,DP\"";
    struct Case {
        std::string json;
        std::string message;
    };
    const std::string t = f.truth, c = f.calls, mf = "\"Model_Params_File\": \"" + model + "\"";
    const Case cases[] = {
        {"{\"InputVCF\": \"" + c + "\", " + mf + feats + "}",
         "Missing required inputs in Model Parameters File."},
        {"{\"TruthVCF\": \"" + t + "," + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats + "}",
         "TNModelTrain: Number of thruth VCF files do not match number of training VCF files."},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\"" + feats + "}",
         "TNModelTrain: Please provide a path to output model file by adding Model_Params_File."},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + ", \"FeaturesSNP\": \"TLOD\"}",
         "TNModelTrain: Features should be specified in Model Parameters File."},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": {\"use_surrogates\": 1}}",
         "type must be boolean, but is number"},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": {\"Training_Percentage\": 0}}",
         "Training_Percentage"},
        // The forest's integers read whole and in range from the file's text:
        // no conversion that overflows, no fraction dropped, no key twice.
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": {\"max_depth\": 1e300}}",
         "TNModelTrain: Preset_Params max_depth 1e+300 in " + tempPath("bad6.json") +
             ": a real number where a whole number is needed"},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": {\"max_depth\": 6.5}}",
         "TNModelTrain: Preset_Params max_depth 6.5 in " + tempPath("bad7.json") +
             ": a fraction where a whole number is needed"},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": {\"max_depth\": 2147483648}}",
         "max_depth 2147483648 in " + tempPath("bad8.json") +
             ": out of range: a whole number from 1 to 2147483647 is needed"},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": {\"max_num_of_tree_in_the_forest\": 0}}",
         "max_num_of_tree_in_the_forest 0 in " + tempPath("bad9.json") + ": out of range"},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": {\"max_depth\": \"6\"}}",
         "max_depth \"6\" in " + tempPath("bad10.json") + ": not a number"},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": {\"max_depth\": 6, \"max_depth\": 9}}",
         "TNModelTrain: max_depth (in Preset_Params) is given twice in file " + tempPath("bad11.json")},
        // A key training does not read, at the top or in Preset_Params.
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": {\"max_dept\": 2}}",
         "TNModelTrain: Unknown key max_dept (in Preset_Params) in file " + tempPath("bad12.json") +
             ": training reads TruthVCF, InputVCF, Model_Params_File, Tuning_Info, Features, "
             "FeaturesSNP, FeaturesINDEL, Preset_Params, and in Preset_Params max_depth, "
             "min_sample_count, max_categories, nactive_vars, max_num_of_tree_in_the_forest, "
             "regression_accuracy, forest_accuracy, Training_Percentage, use_surrogates, "
             "cal_var_importance\n"},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Tuning_info\": \"t.txt\", \"Preset_Params\": {\"max_depth\": 2, \"seed\": 3}}",
         "TNModelTrain: Unknown key Tuning_info, seed (in Preset_Params) in file " + tempPath("bad13.json") +
             ": training reads "},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + ", \"Features\": \"TLOD,XYZ\"}",
         "Unknown info field XYZ. Please use Quiravel Palvorn tumor/normal vcf as input."},
        {"{\"TruthVCF\": ", "Failed to read the parameter file"},
        // Presets that are no object would be dropped; null is "none" and is
        // taken (the run goes on to the missing output).
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": [{\"max_depth\": 3}]}",
         "TNModelTrain: Preset_Params in file " + tempPath("bad16.json") +
             " is an array, not an object of presets: training reads max_depth, min_sample_count, "
             "max_categories, nactive_vars, max_num_of_tree_in_the_forest, regression_accuracy, "
             "forest_accuracy, Training_Percentage, use_surrogates, cal_var_importance in Preset_Params, or "
             "null for none\n"},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\", " + mf + feats +
             ", \"Preset_Params\": \"max_depth=3\"}",
         "TNModelTrain: Preset_Params in file " + tempPath("bad17.json") + " is a text, not an object"},
        {"{\"TruthVCF\": \"" + t + "\", \"InputVCF\": \"" + c + "\"" + feats + ", \"Preset_Params\": null}",
         "TNModelTrain: Please provide a path to output model file by adding Model_Params_File."},
        // No INDEL calls in the truth's place: the input itself as truth has
        // one class only.
        {"{\"TruthVCF\": \"" + c + "\", \"InputVCF\": \"" + c + "\", " + mf + feats + kPreset + "}",
         "TNModelTrain: the SNP rows hold one class only"},
    };
    int k = 0;
    for (const Case& cs : cases) {
        std::string path = tempPath("bad" + std::to_string(k++) + ".json");
        writeFile(path, cs.json);
        std::string err;
        // Set-up errors end with status 1; the row check at the end of the
        // pass ends the run as a run failure.
        const bool atEnd = cs.message.find("one class only") != std::string::npos;
        EXPECT_EQ(train("-r " + f.ref, path, &err), atEnd ? 255 : 1) << cs.json;
        EXPECT_NE(err.find(cs.message), std::string::npos) << cs.message << "\n" << err;
        if (cs.message == "Failed to read the parameter file" || cs.message == "Training_Percentage") {
            EXPECT_NE(err.find(path), std::string::npos) << err;
        }
        EXPECT_FALSE(exists(model)) << cs.json;
    }
    std::string err;
    EXPECT_EQ(train("-r " + f.ref, tempPath("absent.json"), &err), 1);
    EXPECT_NE(err.find("TNModelTrain: cannot open file " + tempPath("absent.json") + ", "), std::string::npos)
        << err;
    std::string good = f.params("good.json", model, feats);
    EXPECT_EQ(train("", good, &err), 1);
    EXPECT_NE(err.find("TNModelTrain: Missing reference"), std::string::npos) << err;
    EXPECT_EQ(run(kDriver + " -t 1 -r " + f.ref + " --algo TNModelTrain -p " + good + " extra 2>" +
                  tempPath("x.err")),
              1);
    EXPECT_NE(readFile(tempPath("x.err")).find("TNModelTrain: extra argument"), std::string::npos);
    EXPECT_EQ(run(kDriver + " -t 1 -r " + f.ref + " --algo TNModelTrain 2>" + tempPath("x.err")), 1);
    EXPECT_NE(readFile(tempPath("x.err")).find("TNModelTrain: no param file available"), std::string::npos);
    EXPECT_FALSE(exists(model));
}

TEST(TNModelTrainAlgo, HiddenButHelpful) {
    std::string listing, help;
    run(kDriver + " --help algo 2>&1", &listing);
    EXPECT_EQ(listing.find("TNModelTrain"), std::string::npos);
    EXPECT_NE(listing.find("TNModelApply"), std::string::npos);
    run(kDriver + " --help --algo TNModelTrain 2>&1", &help);
    EXPECT_NE(help.find("Usage for TNModelTrain: \n driver -r reference.fasta [driver_options] \\\n"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("Model Parameter File"), std::string::npos);
    EXPECT_NE(help.find("RandomTrees Seed"), std::string::npos);
}
