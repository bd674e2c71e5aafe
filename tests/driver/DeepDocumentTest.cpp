// Every reader of a JSON document (parameter files, model bundles, booster
// model texts) refuses one nested deeper than 16 levels while it parses it,
// and the forest reader a YAML forest text nested so deep before it parses it:
// the run ends at set-up with status 1, naming the file, and no signal ends
// it, however deep the document (writing out or copying such a value would
// recurse once a level). Bundles are sealed with the codec's test program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::kExamples;
using drivertest::kTools;
using drivertest::runDriver;
using drivertest::runProgram;
using testutil::TempDir;

const std::string kRef = kExamples + "/ref.fa";
const std::string kBam = kExamples + "/sample.bam";
const std::string kTooDeep = "the document is nested deeper than 16 levels";

// `levels` arrays, one inside the other, around `inner`.
std::string nested(size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// A bundle of `payload`, written by the codec.
std::string seal(const TempDir& dir, const std::string& name, const std::string& payload) {
    const std::string head = dir.write(name + ".head", "##Created for a test\n");
    const std::string body = dir.write(name + ".json", payload);
    const std::string bundle = dir.path(name);
    const DriverRun r = runProgram((kTools + "/modelfile").c_str(), {"write", bundle, head, body}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    return bundle;
}

TEST(DeepDocument, EveryReaderRefusesItAtSetUp) {
    TempDir dir;
    // Calls with a sample, the apply readers' input.
    const std::string vcf = kExamples + "/gvcf/sample1.g.vcf.gz";
    const std::string hp = dir.write("hp.json", R"({"num_trees": 4})");
    const std::string out = dir.path("out");
    // Depths at which a value written out or copied by recursion would
    // overflow the stack, and one level past the limit.
    const std::string tnParam = dir.write(
        "tn.json",
        "{\"TruthVCF\": \"" + vcf + "\", \"InputVCF\": \"" + vcf + "\", \"Model_Params_File\": \"" + out +
            "\", \"Features\": \"DP\", \"Preset_Params\": {\"max_depth\": " + nested(70000) + "}}");
    const std::string hyper = dir.write("hyper.json", "{\"num_trees\": " + nested(100000) + "}");
    const std::string features =
        dir.write("features.json", "{\"SNP_features\": " + nested(100000) + ", \"INDEL_features\": []}");
    const std::string packing = dir.write(
        "packing.json",
        "{\"model_ID\": \"\", \"algo_name\": \"Morvelan\", \"algo_param\": " + nested(100000) + "}");
    const std::string justPast = dir.write("past.json", "{\"num_trees\": " + nested(16) + "}");
    const std::string repeatParam =
        dir.write("repeat.json", "{\"algo_name\": \"MorvelanHP\", \"algo_param\": " + nested(100000) + "}\n");
    const std::string repeatModel = dir.write("repeat.txt", "A\t11\t20\t20\t10:3.5,11:1.5,12:5\n");
    const std::string svParam = dir.write("sv.json", "{\"model_id\": \"m\", \"train_data\": \"\", "
                                                     "\"valid_data\": \"\", \"hyper_param\": " +
                                                         nested(100000) + "}");
    const std::string stencil =
        seal(dir, "stencil.bundle",
             "{\"model_ID\":\"\",\"algo_name\":\"Morvelan\",\"algo_param\":" + nested(100000) + "}");
    const std::string morvelan = seal(dir, "morvelan.bundle",
                                      "{\"model_ID\":\"\",\"algo_name\":\"Morvelan\",\"algo_param\":[" +
                                          nested(100000, "\"--pcr_indel_model\"") + "]}");
    const std::string genotype =
        seal(dir, "genotype.bundle",
             "{\"model_ID\":\"\",\"algo_name\":\"Morvelan\",\"algo_param\":{},\"SNP_model\":\"\","
             "\"INDEL_model\":\"\",\"model_params\":" +
                 nested(100000) + "}");
    // A booster text the bundle reader takes as a string; the booster's own
    // reader parses it.
    const std::string boosterText = "{\\\"learner\\\": " + nested(100000) + "}";
    const std::string booster = seal(dir, "booster.bundle",
                                     "{\"model_ID\":\"\",\"algo_name\":\"Morvelan\",\"algo_param\":{},"
                                     "\"SNP_model\":\"" +
                                         boosterText + "\",\"INDEL_model\":\"" + boosterText + "\"}");
    const std::string forests = seal(dir, "forests.bundle", "{\"Models\": " + nested(100000) + "}");
    // A forest text (YAML inside the description) whose forest nests a flow
    // sequence; the forest's own reader counts its levels.
    const std::string forestText = "%YAML:1.0\\n---\\nmy_model:\\n   x: " + nested(50000) + "\\n";
    const std::string forest =
        seal(dir, "forest.bundle",
             "{\"Models\": {\"SNP\": {\"cutoff\": 0.5, \"Features\": \"DP\", \"RF\": \"" + forestText +
                 "\"}, \"INDEL\": {\"cutoff\": 0.5, \"Features\": \"DP\", \"RF\": \"" + forestText + "\"}}}");
    // The same behind brackets that open a level and close one inside a
    // string each: the forest's reader still recurses once a level.
    std::string quotedLevels;
    for (int i = 0; i < 50000; ++i) quotedLevels += "[ \\\"]\\\", ";
    const std::string quotedText =
        "%YAML:1.0\\n---\\nmy_model:\\n   zz_extra: " + quotedLevels + "1" + std::string(50000, ']') + "\\n";
    const std::string quoted =
        seal(dir, "quoted.bundle",
             "{\"Models\": {\"SNP\": {\"cutoff\": 0.5, \"Features\": \"DP\", \"RF\": \"" + quotedText +
                 "\"}, \"INDEL\": {\"cutoff\": 0.5, \"Features\": \"DP\", \"RF\": \"" + quotedText + "\"}}}");
    const std::string candidates =
        seal(dir, "candidates.bundle", "{\"model_id\": \"m\", \"model_version\": " + nested(100000) + "}");

    struct Row {
        const char* reader;
        std::vector<std::string> words;
        std::string message; // the refusal, up to the reason
    };
    const Row rows[] = {
        {"TNModelTrain -p",
         {"-r", kRef, "--algo", "TNModelTrain", "-p", tnParam},
         "TNModelTrain: Failed to read the parameter file " + tnParam + ": "},
        {"DNAModelTrain --hyper_param",
         {"-r", kRef, "--algo", "DNAModelTrain", "--hyper_param", hyper, "--vcf", vcf, out},
         "DNAModelTrain: Failed to parse hyper parameter file " + hyper + ": "},
        {"DNAModelTrain --hyper_param, one level past",
         {"-r", kRef, "--algo", "DNAModelTrain", "--hyper_param", justPast, "--vcf", vcf, out},
         "DNAModelTrain: Failed to parse hyper parameter file " + justPast + ": "},
        {"DNAModelTrain --param, training",
         {"-r", kRef, "--algo", "DNAModelTrain", "--param", features, "--hyper_param", hp, "--vcf", vcf, out},
         "DNAModelTrain: The parameter file " + features + " is corrupted: "},
        {"DNAModelTrain --param, packing",
         {"--algo", "DNAModelTrain", "--param", packing, out},
         "DNAModelTrain: The parameter file " + packing + " is corrupted: "},
        {"DNAModelTrain --model",
         {"-r", kRef, "--algo", "DNAModelTrain", "--model", stencil, "--hyper_param", hp, "--vcf", vcf, out},
         "DNAModelTrain: The model file " + stencil + " is corrupted: "},
        {"Morvelan --model",
         {"-r", kRef, "-i", kBam, "--algo", "Morvelan", "--model", morvelan, out + ".vcf.gz"},
         "Morvelan: model file " + morvelan + ": "},
        {"MorvelanHP --model_param",
         {"--algo", "MorvelanHP", "--model_param", repeatParam, "--repeat_model", repeatModel, out},
         "MorvelanHP: failed to parse param file " + repeatParam + ": "},
        {"DNAModelApply -m",
         {"-r", kRef, "--algo", "DNAModelApply", "-m", genotype, "-v", vcf, out + ".vcf.gz"},
         "DNAModelApply: The model file " + genotype + " is corrupted, "},
        {"DNAModelApply -m, the booster's text",
         {"-r", kRef, "--algo", "DNAModelApply", "-m", booster, "-v", vcf, out + ".vcf.gz"},
         "DNAModelApply: The model file " + booster + " is corrupted, Booster model text: "},
        {"TNModelApply -m",
         {"-r", kRef, "--algo", "TNModelApply", "-m", forests, "-v", vcf, out + ".vcf.gz"},
         "Failed to read the model description of " + forests + ": "},
        {"TNModelApply -m, the forest's text",
         {"-r", kRef, "--algo", "TNModelApply", "-m", forest, "-v", vcf, out + ".vcf.gz"},
         "Failed to read the SNP forest of " + forest + ": "},
        {"TNModelApply -m, the forest's text behind quotes",
         {"-r", kRef, "--algo", "TNModelApply", "-m", quoted, "-v", vcf, out + ".vcf.gz"},
         "Failed to read the SNP forest of " + quoted + ": "},
        {"LongReadSV --train_param",
         {"-r", kRef, "--algo", "LongReadSV", "--train_param", svParam, out},
         "LongReadSV: Failed to parse hyper parameter file " + svParam + ": "},
        {"LongReadSV --model",
         {"-r", kRef, "-i", kBam, "--algo", "LongReadSV", "--model", candidates, out + ".vcf.gz"},
         "LongReadSV: The model file " + candidates + " is corrupted, "},
    };
    testutil::forEachConcurrently(std::size(rows), [&](size_t i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.reader);
        const DriverRun r = runDriver(row.words);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(row.message + kTooDeep), std::string::npos) << r.err;
        EXPECT_LT(r.err.size(), 4000u);
        EXPECT_FALSE(testutil::exists(out)) << row.reader;
        EXPECT_FALSE(testutil::exists(out + ".vcf.gz")) << row.reader;
    });
}

} // namespace
} // namespace quiravel
