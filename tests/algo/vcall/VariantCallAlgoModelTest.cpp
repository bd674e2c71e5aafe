// --model on the variant-calling base: the words a bundle puts in place of
// the --model words, the words it may not set, the model ID header line and
// the JSON handed to loadModelData; then end to end through the test caller
// of the test driver (the bundle's options change the output, later
// command-line words win, every bad bundle stops the run before any output).
// test-processors: 2
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "algo/ModelFile.h"
#include "algo/vcall/VariantCallAlgo.h"
#include "base/Exception.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using namespace testutil;
using drivertest::DriverRun;
using drivertest::runProgram;
using drivertest::runTestDriver;

// The in-process bundles are unsealed whatever the caller's environment holds.
const bool kKeysCleared = [] {
    unsetenv("QUIRAVEL_MODEL_SEAL_CERT");
    unsetenv("QUIRAVEL_MODEL_OPEN_KEY");
    return true;
}();

class ModelCaller : public VariantCallAlgo {
public:
    explicit ModelCaller(const AlgoContext& c) : VariantCallAlgo(c, "ModelCaller") {}
    Algo::Engine* createEngine(const AlgoContext&) override { return nullptr; }
    bool loadModelData(const std::string& json) override {
        seen = json;
        return accept;
    }
    std::string seen;
    bool accept = true;
};

class VariantCallAlgoModel : public ::testing::Test {
protected:
    void SetUp() override { dir = makeTempDir("vcmodel_"); }
    void TearDown() override { removeTree(dir); }
    std::string bundle(const std::string& json, const std::string& name = "b.model") {
        const std::string p = dir + "/" + name;
        EXPECT_TRUE(writeModelFile(p, "#test", json));
        return p;
    }
    // The words after loadModel, or the error text.
    std::string load(ModelCaller& algo, const std::vector<std::string>& words) {
        Words w(words);
        int argc = (int)words.size();
        char** argv = w.argv();
        try {
            algo.loadModel(argc, argv);
        } catch (const InvalidArgument& e) {
            return e.what();
        }
        std::string out;
        for (int i = 0; i < argc; ++i) out += (i ? " " : "") + std::string(argv[i]);
        EXPECT_EQ(argv[argc], nullptr);
        return out;
    }
    std::string dir;
};

TEST_F(VariantCallAlgoModel, BundleWordsTakeThePlaceOfModelWords) {
    const std::string json =
        "{\"algo_name\":\"ModelCaller\",\"algo_param\":[\"--emit_mode\",\"all\",\"--flag\",\"--num\",5,"
        "\"--neg\",\"-2.5\",\"--on\",true,\"--list=a,b\",\"--annotation\",\"!MQ0\"],\"model_ID\":\"id-7\","
        "\"other\":\"x\\u0000y\"}";
    const std::string b = bundle(json);
    const std::string spliced =
        "--emit_mode=all --flag --num=5 --neg=-2.5 --on=true --list=a,b --annotation=!MQ0";
    struct Case {
        std::vector<std::string> words;
        std::string expect;
    } cases[] = {
        {{"ModelCaller", "--a", "1", "--model", b, "--b", "out.vcf"},
         "ModelCaller --a 1 " + spliced + " --b out.vcf"},
        {{"ModelCaller", "--model=" + b, "out.vcf"}, "ModelCaller " + spliced + " out.vcf"},
        // Every pair goes, the last one wins and takes the place.
        {{"ModelCaller", "--model", dir + "/none.model", "--x", "--model", b}, "ModelCaller --x " + spliced},
        // Words after "--" are not options.
        {{"ModelCaller", "--model", b, "--", "--model", "z"}, "ModelCaller " + spliced + " -- --model z"},
    };
    for (const Case& c : cases) {
        AlgoContext ctx;
        ModelCaller algo(ctx);
        EXPECT_EQ(load(algo, c.words), c.expect);
        EXPECT_EQ(algo.modelPath(), b);
        EXPECT_EQ(algo.seen, json);
        size_t at = 0;
        const char* id = algo.header.getLine("QuiravelModelID", at);
        ASSERT_NE(id, nullptr);
        EXPECT_STREQ(id, "id-7");
    }

    // Without --model the words and their storage stay as they are.
    AlgoContext ctx;
    ModelCaller algo(ctx);
    Words w({"ModelCaller", "--emit_mode", "all", "out.vcf"});
    int argc = 4;
    char** argv = w.argv();
    algo.loadModel(argc, argv);
    EXPECT_EQ(argv, w.argv());
    EXPECT_EQ(argc, 4);
    EXPECT_EQ(algo.modelPath(), "");

    // No parameters and an empty ID: nothing spliced, no header line.
    ModelCaller quiet(ctx);
    const std::string q =
        bundle("{\"algo_name\":\"ModelCaller\",\"algo_param\":null,\"model_ID\":\"\"}", "q.model");
    EXPECT_EQ(load(quiet, {"ModelCaller", "--model", q, "o"}), "ModelCaller o");
    size_t at = 0;
    EXPECT_EQ(quiet.header.getLine("QuiravelModelID", at), nullptr);
}

TEST_F(VariantCallAlgoModel, UnusableBundlesAndRefusedWords) {
    const std::string loadErr = "Error: ModelCaller: Error loading model file ";
    const std::string incompatible = "Error: ModelCaller: Incompatible model file ";
    auto withParams = [](const std::string& params) {
        return "{\"algo_name\":\"ModelCaller\",\"algo_param\":" + params + "}";
    };
    const std::string notLong = "\" is neither a long option (--name or --name=value) nor the value of the "
                                "option before it";
    struct Case {
        std::string json;   // the payload
        std::string error;  // the exception's text, followed by the path
        std::string reason; // the line before it, after "<name>: model file <path>: "
    } cases[] = {
        {"not json", loadErr, "its data is not JSON"},
        {"[1,2]", loadErr, "its data is JSON but not an object"},
        {"{\"algo_param\":[]}", incompatible, "it has no \"algo_name\""},
        {"{\"algo_name\":\"Haplotyper\"}", incompatible,
         "its \"algo_name\" is \"Haplotyper\", not \"ModelCaller\""},
        {"{\"algo_name\":[\"ModelCaller\"]}", incompatible,
         "its \"algo_name\" is [\"ModelCaller\"], not \"ModelCaller\""},
        {withParams("{\"--emit_mode\":\"all\"}"), incompatible,
         "its \"algo_param\" is an object with members; it must be a list of option words"},
        {withParams("\"--emit_mode all\""), incompatible,
         "its \"algo_param\" is string; it must be a list of option words"},
        {withParams("[\"--emit_mode\",null]"), incompatible,
         "its \"algo_param\" holds null; option words are texts, numbers or booleans"},
        {withParams("[\"--emit_mode\",[\"all\"]]"), incompatible,
         "its \"algo_param\" holds [\"all\"]; option words are texts, numbers or booleans"},
        {withParams("[\"--merge\"]"), incompatible,
         "its \"algo_param\" word \"--merge\" sets --merge, which names a file and cannot come from a model "
         "file"},
        // getopt_long takes abbreviations
        {withParams("[\"--mer\"]"), incompatible, "its \"algo_param\" word \"--mer\" sets --merge"},
        {withParams("[\"--model\",\"x\"]"), incompatible, "word \"--model\" sets --model"},
        {withParams("[\"--model=x\"]"), incompatible, "word \"--model=x\" sets --model"},
        {withParams("[\"--apply\",\"a.vcf\"]"), incompatible, "word \"--apply\" sets --apply"},
        {withParams("[\"--bam_output=h.bam\"]"), incompatible,
         "word \"--bam_output=h.bam\" sets --bam_output"},
        {withParams("[\"--repeat_stat\",\"s\"]"), incompatible, "word \"--repeat_stat\" sets --repeat_stat"},
        {withParams("[\"--model_param\",\"p.json\"]"), incompatible,
         "word \"--model_param\" sets --model_param"},
        {withParams("[\"out.vcf\"]"), incompatible, "word \"out.vcf" + notLong}, // a positional word
        {withParams("[\"--emit_mode=all\",\"out.vcf\"]"), incompatible, "word \"out.vcf" + notLong},
        {withParams("[\"-o\",\"out.vcf\"]"), incompatible, "word \"-o" + notLong}, // short options
        {withParams("[\"--\",\"x\"]"), incompatible, "word \"--" + notLong},
        {withParams("[\"--=x\"]"), incompatible, "word \"--=x" + notLong},
        {withParams("[\"--pcr_indel_model\",\"/tmp/m.txt\"]"), incompatible,
         "its --pcr_indel_model value \"/tmp/m.txt\" is not one of none, hostile, aggressive or "
         "conservative"},
        {"{\"algo_name\":\"ModelCaller\",\"model_ID\":5}", incompatible, "its \"model_ID\" is 5, not a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string b = bundle(c.json);
        AlgoContext ctx;
        ModelCaller algo(ctx);
        ::testing::internal::CaptureStderr();
        const std::string got = load(algo, {"ModelCaller", "--model", b, "out.vcf"});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.error + b);
        EXPECT_EQ(algo.seen, "");
        if (!c.reason.empty()) {
            const std::string head = "ModelCaller: model file " + b + ": ";
            EXPECT_EQ(err.rfind(head, 0), 0u) << err;
            EXPECT_NE(err.find(c.reason, head.size()), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }

    // No parameters, as training stencils write them: an empty object is an
    // empty list.
    for (const char* params : {"{}", "[]", "null"}) {
        AlgoContext ctx;
        ModelCaller algo(ctx);
        const std::string b = bundle(withParams(params));
        EXPECT_EQ(load(algo, {"ModelCaller", "--model", b, "out.vcf"}), "ModelCaller out.vcf") << params;
        EXPECT_EQ(algo.modelPath(), b);
    }

    AlgoContext ctx;
    ModelCaller refusing(ctx);
    refusing.accept = false;
    const std::string b = bundle("{\"algo_name\":\"ModelCaller\",\"model_ID\":\"m\"}");
    EXPECT_EQ(load(refusing, {"ModelCaller", "--model", b}), loadErr + b);
    size_t at = 0;
    EXPECT_EQ(refusing.header.getLine("QuiravelModelID", at), nullptr);

    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"ModelCaller", "out", "--model"}, {"ModelCaller", "--model=", "out"}}) {
        ModelCaller algo(ctx);
        EXPECT_EQ(load(algo, words), "Error: ModelCaller: missing value for --model");
    }
}

// ---- end to end ------------------------------------------------------------------

using drivertest::kExamples;
const std::string kRef = kExamples + "/ref.fa";
const std::string kBam = kExamples + "/sample.bam";
const std::string kTool = std::string(TEST_TOOLS_DIR) + "/modelfile";

class ModelRun : public VariantCallAlgoModel {
protected:
    void SetUp() override {
        if (!haveTool("bcftools") || !haveTool("openssl")) GTEST_SKIP() << "needs bcftools and openssl";
        VariantCallAlgoModel::SetUp();
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    DriverRun call(const std::vector<std::string>& algoWords,
                   const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> args = {"-r",    kRef, "-i", kBam,     "--traverse_param",
                                         "10000", "-t", "2",  "--algo", "TestVariantCaller"};
        args.insert(args.end(), algoWords.begin(), algoWords.end());
        return runTestDriver(args, env);
    }
    std::string records(const std::string& vcf) { return capture("bcftools view -H " + path(vcf)); }
};

TEST_F(ModelRun, BundleOptionsApplyAndLaterWordsWin) {
    const std::string b = bundle("{\"algo_name\":\"TestVariantCaller\",\"algo_param\":[\"--emit_mode\","
                                 "\"all\"],\"model_ID\":\"model-42\"}");
    DriverRun r = call({path("plain.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = call({"--model", b, path("model.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("TestVariantCaller: model file " + b + " sets the options: --emit_mode=all"),
              std::string::npos)
        << r.err;
    r = call({"--model=" + b, path("model2.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = call({"--model", b, "--emit_mode", "variant", path("later.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string plain = records("plain.vcf.gz"), all = records("model.vcf.gz");
    ASSERT_NE(plain, "");
    // emit mode "all" writes every covered position: more records, the
    // variant ones among them.
    EXPECT_GT(splitLines(all).size(), 2 * splitLines(plain).size());
    EXPECT_EQ(records("model2.vcf.gz"), all);
    EXPECT_EQ(records("later.vcf.gz"), plain);

    for (const char* vcf : {"model.vcf.gz", "later.vcf.gz"}) {
        const std::string h = capture("bcftools view -h " + path(vcf));
        EXPECT_NE(h.find("\n##QuiravelModelID=model-42\n"), std::string::npos) << vcf;
        // The command line shows the words as given.
        EXPECT_NE(h.find(" --algo TestVariantCaller --model " + b), std::string::npos) << h;
    }
    EXPECT_EQ(capture("bcftools view -h " + path("plain.vcf.gz")).find("QuiravelModelID"), std::string::npos);
}

TEST_F(ModelRun, SealedBundleRunsWithItsKey) {
    expectRun("cd " + dir +
              " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null"
              " && openssl req -new -x509 -key key.pem -subj /CN=bundle -days 2 -outform DER -out cert.der");
    writeFile(path("h"), "#sealed\n");
    writeFile(path("p"), "{\"algo_name\":\"TestVariantCaller\",\"algo_param\":[\"--emit_mode\",\"all\"]}");
    DriverRun r = runProgram(kTool.c_str(), {"write", path("s.model"), path("h"), path("p")},
                             {{"QUIRAVEL_MODEL_SEAL_CERT", path("cert.der")}});
    ASSERT_EQ(r.status, 0) << r.err;
    r = call({"--model", path("s.model"), path("o.vcf.gz")}, {{"QUIRAVEL_MODEL_OPEN_KEY", path("key.pem")}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(records("o.vcf.gz"), "");
}

TEST_F(ModelRun, BadBundlesStopTheRunBeforeAnyOutput) {
    expectRun("cd " + dir +
              " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null"
              " && openssl req -new -x509 -key key.pem -subj /CN=bundle -days 2 -outform DER -out cert.der");
    writeFile(path("h"), "#sealed\n");
    writeFile(path("p"), "{\"algo_name\":\"TestVariantCaller\"}");
    ASSERT_EQ(runProgram(kTool.c_str(), {"write", path("sealed.model"), path("h"), path("p")},
                         {{"QUIRAVEL_MODEL_SEAL_CERT", path("cert.der")}})
                  .status,
              0);
    const std::string good =
        bundle("{\"algo_name\":\"TestVariantCaller\",\"algo_param\":[\"--emit_mode\",\"all\"]}");
    std::string damaged = readFile(good);
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    writeFile(path("damaged.model"), damaged);
    writeFile(path("secret.pem"), "SECRET-KEY-MATERIAL\n");

    const std::string loadErr = "TestVariantCaller: Error loading model file ";
    const std::string incompatible = "TestVariantCaller: Incompatible model file ";
    struct Case {
        std::string model;
        std::map<std::string, std::string> env;
        std::vector<std::string> lines; // expected on standard error, in order
    } cases[] = {
        {bundle("{\"algo_name\":\"Haplotyper\"}", "other.model"), {}, {incompatible + path("other.model")}},
        {path("damaged.model"), {}, {"Failed to decode model data\n", loadErr + path("damaged.model")}},
        {path("sealed.model"),
         {},
         {"QUIRAVEL_MODEL_OPEN_KEY is not set", "Failed to decode model data\n",
          loadErr + path("sealed.model")}},
        {path("sealed.model"),
         {{"QUIRAVEL_MODEL_OPEN_KEY", path("secret.pem")}},
         {"QUIRAVEL_MODEL_OPEN_KEY file " + path("secret.pem"), "Failed to decode model data\n",
          loadErr + path("sealed.model")}},
        {path("none.model"),
         {},
         {"Failed to open model file " + path("none.model") + ": No such file or directory\n",
          loadErr + path("none.model")}},
        {bundle("{\"algo_name\":\"TestVariantCaller\",\"algo_param\":{\"--emit_mode\":\"all\"}}",
                "obj.model"),
         {},
         {"TestVariantCaller: model file " + path("obj.model") +
              ": its \"algo_param\" is an object with members",
          incompatible + path("obj.model")}},
        {bundle("{\"algo_name\":\"TestVariantCaller\",\"algo_param\":[\"--merge\"]}", "merge.model"),
         {},
         {"TestVariantCaller: model file " + path("merge.model") + ": its \"algo_param\" word \"--merge\"",
          incompatible + path("merge.model")}},
        {bundle("{\"algo_name\":\"TestVariantCaller\",\"algo_param\":[\"" + path("elsewhere.vcf.gz") + "\"]}",
                "positional.model"),
         {},
         {incompatible + path("positional.model")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const DriverRun r = call({"--model", c.model, path("o.vcf.gz")}, c.env);
        EXPECT_EQ(r.status, 1) << r.err;
        size_t at = 0;
        for (const std::string& l : c.lines) {
            const size_t f = r.err.find(l, at);
            EXPECT_NE(f, std::string::npos) << l << "\n" << r.err;
            if (f != std::string::npos) at = f + l.size();
        }
        EXPECT_EQ(r.err.find("SECRET"), std::string::npos);
        EXPECT_FALSE(exists(path("o.vcf.gz")));
        EXPECT_FALSE(exists(path("elsewhere.vcf.gz")));
        for (const std::string& f : listDir(dir)) EXPECT_NE(f.rfind("o.vcf", 0), 0u) << f;
    }
    const DriverRun r = call({path("o.vcf.gz"), "--model"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("TestVariantCaller: missing value for --model"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("o.vcf.gz")));
}

} // namespace
} // namespace quiravel
