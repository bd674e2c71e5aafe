// Model bundles: round trips, the layout checked by independent decoders
// (coreutils base64, Python's zlib, the openssl command for sealed bundles),
// a bundle sealed by a script, and every failure line with nothing usable
// left behind. Sealed bundles go through the modelfile test program, one
// process per key setting, since the codec reads its settings once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "algo/ModelFile.h"
#include "base/base64.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using namespace testutil;
using drivertest::DriverRun;
using drivertest::runProgram;

// The in-process tests write unsealed bundles whatever the caller's
// environment holds.
const bool kKeysCleared = [] {
    unsetenv("QUIRAVEL_MODEL_SEAL_CERT");
    unsetenv("QUIRAVEL_MODEL_OPEN_KEY");
    return true;
}();

const std::string kScripts = std::string(TEST_DATA_DIR) + "/modelfile";
const std::string kTool = std::string(TEST_TOOLS_DIR) + "/modelfile";

// A payload with NUL bytes inside and at the end, as a JSON text kept with
// its terminator is.
std::string nulPayload() {
    return std::string("{\"LGBM\":\"tree\\n\",\"x\":1}\0\0mid\0", 30);
}

std::string allBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)(i * 7 + i / 251);
    return s;
}

// The payload of a bundle decoded without the codec: the body through
// base64 -d, then open_block.py (Python zlib; openssl with a key). Returns
// the scheme the block names, or -1.
int openIndependently(const std::string& bundle, const std::string& dir, std::string& payload,
                      const std::string& key = "") {
    const std::string block = dir + "/block.bin", out = dir + "/payload.out";
    std::string scheme;
    if (run("grep -v '^#' " + bundle + " | base64 -d > " + block) != 0) return -1;
    if (run("/usr/bin/python3 " + kScripts + "/open_block.py " + block + " " + out + " " + key, &scheme) != 0)
        return -1;
    payload = readFile(out);
    return atoi(scheme.c_str());
}

// The standard-error text of one codec call.
template <class F>
std::string stderrOf(F f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}

class ModelFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir = makeTempDir("modelfile_"); }
    void TearDown() override { removeTree(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

TEST_F(ModelFileTest, RoundTripsAndTheLayoutOthersRead) {
    struct Case {
        std::string header, headerBack, payload;
    } cases[] = {
        {"", "", ""},
        {"##Created on 2024-01-02 by Quiravel Inc\n", "##Created on 2024-01-02 by Quiravel Inc\n",
         nulPayload()},
        {"#no line end", "#no line end\n", allBytes(47)},
        {"#a\n##b\n", "#a\n##b\n", allBytes(48)},
        {"#big", "#big\n", lcgText(6 << 20, 7, "ACGT{}\",:0123456789") + allBytes(1 << 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + " / " + std::to_string(c.payload.size()));
        const std::string f = path("b.model");
        ASSERT_TRUE(writeModelFile(f, c.header, c.payload));
        std::string header = "kept:", payload = "old";
        ASSERT_TRUE(readModelFile(f, header, payload));
        EXPECT_EQ(header, "kept:" + c.headerBack); // appended
        EXPECT_TRUE(payload == c.payload);

        // The text: the header, then base64 lines of 64 characters (the last
        // one shorter or equal) that coreutils decodes to the block.
        const std::string text = readFile(f);
        ASSERT_EQ(text.compare(0, c.headerBack.size(), c.headerBack), 0);
        const std::vector<std::string> lines = splitLines(text.substr(c.headerBack.size()));
        ASSERT_FALSE(lines.empty());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i][0], '#');
            if (i + 1 < lines.size()) {
                EXPECT_EQ(lines[i].size(), 64u);
            }
            EXPECT_LE(lines[i].size(), 64u);
        }
        EXPECT_EQ(text.back(), '\n');
        // The body is the block as OpenSSL's base64 filter writes it.
        EXPECT_EQ(capture("grep -v '^#' " + f + " | base64 -d | openssl base64"),
                  text.substr(c.headerBack.size()));
        std::string independent;
        EXPECT_EQ(openIndependently(f, dir, independent), 0);
        EXPECT_TRUE(independent == c.payload);
    }
}

// A top-level key of a bundle's document that no reader takes is warned of,
// once for each file, and the bundle is read whole; keys the readers take,
// and keys inside their members, are not.
TEST_F(ModelFileTest, KeysNoReaderTakesAreWarnedOfOnce) {
    const std::string known = R"({"algo_name":"x","algo_param":[],"model_ID":"","Models":{"colour":1}})";
    const std::string unread = std::string(R"({"algo_name":"x","colour":1,"algo_params":{"a":[]}})") + '\0';
    ASSERT_TRUE(writeModelFile(path("known.model"), "", known));
    ASSERT_TRUE(writeModelFile(path("unread.model"), "", unread));
    std::string header, payload;
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(readModelFile(path("known.model"), header, payload)); }), "");
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(readModelFile(path("unread.model"), header, payload)); }),
              "Warning: the model file " + path("unread.model") +
                  " holds the key colour, which no reader takes: it is ignored\n"
                  "Warning: the model file " +
                  path("unread.model") +
                  " holds the key algo_params, which no reader takes: it is ignored\n");
    EXPECT_TRUE(payload == unread);
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(readModelFile(path("unread.model"), header, payload)); }), "");
}

// A model_params name that no reader takes is warned of the same way, once
// for each file, with the names model_params holds: the bundle is read
// whole, as its training read it. mirror, an empty or absent model_params,
// and a model_params below the top level draw no warning.
TEST_F(ModelFileTest, ModelParamsNoReaderTakesAreWarnedOfOnce) {
    const std::string tail =
        " in model_params, which no reader takes: it is ignored; model_params holds mirror\n";
    const struct Case {
        const char* name;
        std::string payload;
        std::vector<std::string> warned; // the keys, in order
    } cases[] = {
        {"mirorr", R"({"algo_name":"x","model_params":{"mirorr":"1"},"model_ID":""})", {"mirorr"}},
        {"several",
         std::string(R"({"model_params":{"mirror":"2","colour":"red","m":{"mirorr":"1"}}})") + '\0',
         {"colour", "m"}},
        {"mirror", R"({"algo_name":"x","model_params":{"mirror":"1"},"model_ID":""})", {}},
        {"empty", R"({"algo_name":"x","model_params":{},"model_ID":""})", {}},
        {"absent", R"({"algo_name":"x","model_ID":""})", {}},
        {"below",
         R"({"Models":{"model_params":{"mirorr":"1"}},"algo_param":[{"model_params":{"a":1}}]})",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = path(std::string(c.name) + ".model");
        ASSERT_TRUE(writeModelFile(f, "", c.payload));
        std::string expected;
        for (const std::string& k : c.warned)
            expected += "Warning: the model file " + f + " holds the key " + k + tail;
        std::string header, payload;
        EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(readModelFile(f, header, payload)); }), expected);
        EXPECT_TRUE(payload == c.payload);
        EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(readModelFile(f, header, payload)); }), "");
    }
    // Beside a top-level key no reader takes, the top-level warning first.
    const std::string both = path("both.model");
    ASSERT_TRUE(writeModelFile(both, "", R"({"model_params":{"mirorr":"1"},"colour":1})"));
    std::string header, payload;
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(readModelFile(both, header, payload)); }),
              "Warning: the model file " + both +
                  " holds the key colour, which no reader takes: it is ignored\nWarning: the model file " +
                  both + " holds the key mirorr" + tail);
}

TEST_F(ModelFileTest, DamagedBodiesFailToDecode) {
    const std::string good = path("good.model");
    // A payload whose block needs base64 padding.
    std::string text;
    for (size_t extra = 0; text.find('=') == std::string::npos && extra < 30; ++extra) {
        ASSERT_TRUE(writeModelFile(good, "#h\n", nulPayload() + lcgText(300 + extra, 5, "ACGT")));
        text = readFile(good);
    }
    ASSERT_NE(text.find('='), std::string::npos);
    const size_t body = 3;
    const size_t last = text.rfind('\n', text.size() - 2) + 1; // start of the last line

    // A block built by hand: preamble fields and stream chosen per case.
    auto blockText = [](const std::string& preamble, const std::string& rest) {
        const std::string b = preamble + rest;
        return "#h\n" + base64Encode(b.data(), b.size(), false);
    };
    auto pre = [](const char* magic, int version, int scheme, uint32_t len) {
        std::string p(magic, 4);
        p += (char)version;
        p += (char)scheme;
        for (int s = 24; s >= 0; s -= 8) p += (char)(uint8_t)(len >> s);
        return p;
    };
    // zlib stream of "abc" (python3 -c 'import zlib; print(zlib.compress(b"abc").hex())').
    const std::string z("\x78\x9c\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27", 11);

    std::vector<std::pair<std::string, std::string>> cases;
    for (size_t at : {body, body + 5, body + 14, body + 100, last + 3}) {
        std::string t = text;
        t[at] = t[at] == 'A' ? 'B' : 'A';
        cases.emplace_back("one character at " + std::to_string(at), t);
    }
    {
        // The last character before padding: a lenient decoder ignores its
        // low bits, so only the canonical check sees the change.
        std::string t = text;
        const size_t at = t.find('=') - 1;
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        t[at] = alphabet[alphabet.find(t[at]) ^ 1];
        cases.emplace_back("low bits before the padding", t);
    }
    cases.emplace_back("last line missing", text.substr(0, last));
    cases.emplace_back("header only", "#h\n");
    cases.emplace_back("empty file", "");
    cases.emplace_back("not base64", "#h\nTUJO*AEAAAAD\n");
    cases.emplace_back("header line inside the body", text.substr(0, last) + "#x\n" + text.substr(last));
    cases.emplace_back("right stream", blockText(pre("MBND", 1, 0, 3), z)); // the control
    cases.emplace_back("bad magic", blockText(pre("MBNE", 1, 0, 3), z));
    cases.emplace_back("version 2", blockText(pre("MBND", 2, 0, 3), z));
    cases.emplace_back("scheme 7", blockText(pre("MBND", 1, 7, 3), z));
    cases.emplace_back("length short", blockText(pre("MBND", 1, 0, 2), z));
    cases.emplace_back("length long", blockText(pre("MBND", 1, 0, 4), z));
    cases.emplace_back("length 4 GiB - 1", blockText(pre("MBND", 1, 0, 0xffffffffu), z));
    cases.emplace_back("bytes after the stream", blockText(pre("MBND", 1, 0, 3), z + "x"));
    cases.emplace_back("stream cut", blockText(pre("MBND", 1, 0, 3), z.substr(0, 8)));
    cases.emplace_back("preamble cut", blockText(pre("MBND", 1, 0, 3).substr(0, 9), ""));
    cases.emplace_back("sealed, nothing after the preamble", blockText(pre("MBND", 1, 1, 3), ""));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        writeFile(path("bad.model"), c.second);
        std::string header = "h0", payload = "p0";
        bool ok = false;
        const std::string err = stderrOf([&] { ok = readModelFile(path("bad.model"), header, payload); });
        if (c.first == "right stream") {
            EXPECT_TRUE(ok);
            EXPECT_EQ(payload, "abc");
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "Failed to decode model data\n");
        EXPECT_EQ(header, "h0");
        EXPECT_EQ(payload, "p0");
    }
}

TEST_F(ModelFileTest, OpenReadAndWriteFailures) {
    std::string header, payload;
    bool ok = true;
    std::string err = stderrOf([&] { ok = readModelFile(path("none.model"), header, payload); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Failed to open model file " + path("none.model") + ": No such file or directory\n");

    err = stderrOf([&] { ok = readModelFile(dir, header, payload); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Failed to read model file " + dir + ": Is a directory\n");

    const std::string missingDir = path("nodir/x.model");
    err = stderrOf([&] { ok = writeModelFile(missingDir, "#h", "payload"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Failed to create model file " + missingDir + ": No such file or directory\n");
    EXPECT_FALSE(exists(path("nodir")));

    // A full device: the line, and the device stays what it was.
    err = stderrOf([&] { ok = writeModelFile("/dev/full", "#h", allBytes(100000)); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Failed to write to model file /dev/full: No space left on device\n");
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A header line without "#" would be read back as body: nothing is
    // written, not even over an existing file.
    writeFile(path("keep.model"), "old");
    err = stderrOf([&] { ok = writeModelFile(path("keep.model"), "#a\nplain\n", "payload"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Failed to encode model data\n");
    EXPECT_EQ(readFile(path("keep.model")), "old");
}

// ---- sealed bundles, through the test program ---------------------------------

class SealedModelFileTest : public ModelFileTest {
protected:
    void SetUp() override {
        if (!haveTool("openssl")) GTEST_SKIP() << "needs openssl";
        ModelFileTest::SetUp();
        // A key pair with its certificate in DER, the public key and the
        // private key in both encodings, and a second, unrelated key.
        expectRun(
            "cd " + dir +
            " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null"
            " && openssl req -new -x509 -key key.pem -subj /CN=bundle -days 2 -outform DER -out cert.der"
            " && openssl x509 -inform DER -in cert.der -out cert.pem"
            " && openssl pkey -in key.pem -pubout -out pub.pem"
            " && openssl pkey -in key.pem -pubout -outform DER -out pub.der"
            " && openssl pkey -in key.pem -outform DER -out key.der"
            " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.pem 2>/dev/null"
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.pem"
            " -subj /CN=ec -days 2 -outform DER -out ec.der 2>/dev/null");
        writeFile(path("header"), "##Created by the test\n");
        writeFile(path("payload"), nulPayload() + allBytes(5000));
    }

    DriverRun tool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        return runProgram(kTool.c_str(), args, env);
    }
    DriverRun seal(const std::string& cert, const std::string& out) {
        return tool({"write", out, path("header"), path("payload")},
                    {{"QUIRAVEL_MODEL_SEAL_CERT", path(cert)}});
    }
    DriverRun open(const std::string& bundle, const std::string& key) {
        std::map<std::string, std::string> env;
        if (!key.empty()) env["QUIRAVEL_MODEL_OPEN_KEY"] = path(key);
        return tool({"read", bundle, path("header.out"), path("payload.out")}, env);
    }
};

TEST_F(SealedModelFileTest, SealedRoundTripsAndIndependentOpening) {
    const std::string payload = readFile(path("payload"));
    for (const char* cert : {"cert.der", "cert.pem", "pub.pem", "pub.der"}) {
        for (const char* key : {"key.pem", "key.der"}) {
            SCOPED_TRACE(std::string(cert) + " " + key);
            const std::string b = path("sealed.model");
            DriverRun r = seal(cert, b);
            ASSERT_EQ(r.status, 0) << r.err;
            r = open(b, key);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readFile(path("header.out")), "##Created by the test\n");
            EXPECT_TRUE(readFile(path("payload.out")) == payload);
            std::string independent;
            EXPECT_EQ(openIndependently(b, dir, independent, path("key.pem")), 1);
            EXPECT_TRUE(independent == payload);
        }
    }
    // Two seals of one payload differ (fresh key and IV each time).
    ASSERT_EQ(seal("cert.der", path("s2.model")).status, 0);
    EXPECT_NE(readFile(path("s2.model")), readFile(path("sealed.model")));
}

TEST_F(SealedModelFileTest, ScriptSealedBundleIsRead) {
    expectRun("/usr/bin/python3 " + kScripts + "/seal_bundle.py " + path("cert.der") + " " + path("payload") +
              " " + path("script.model"));
    const DriverRun r = open(path("script.model"), "key.pem");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(path("header.out")), "#sealed by a script\n");
    EXPECT_TRUE(readFile(path("payload.out")) == readFile(path("payload")));
}

TEST_F(SealedModelFileTest, KeyProblemsFailWithoutShowingKeys) {
    ASSERT_EQ(seal("cert.der", path("sealed.model")).status, 0);
    const std::string secret = "SECRET-KEY-MATERIAL-0123";
    writeFile(path("garbage.pem"),
              "-----BEGIN PRIVATE KEY-----\n" + secret + "\n-----END PRIVATE KEY-----\n");
    struct Case {
        const char* what;
        bool write;
        const char* keyFile; // under dir; null: the setting is not set
        std::string logged;  // text of the log line ("" when none)
        const char* codecLine;
    } cases[] = {
        {"no opening key", false, nullptr, "QUIRAVEL_MODEL_OPEN_KEY is not set",
         "Failed to decode model data\n"},
        {"wrong private key", false, "other.pem", "", "Failed to decode model data\n"},
        {"missing key file", false, "nokey.pem",
         "QUIRAVEL_MODEL_OPEN_KEY file " + path("nokey.pem") + ": No such", "Failed to decode model data\n"},
        {"unparsable key file", false, "garbage.pem", "QUIRAVEL_MODEL_OPEN_KEY file " + path("garbage.pem"),
         "Failed to decode model data\n"},
        {"public key as private", false, "pub.pem", "QUIRAVEL_MODEL_OPEN_KEY file " + path("pub.pem"),
         "Failed to decode model data\n"},
        {"EC private key", false, "ec.pem", "QUIRAVEL_MODEL_OPEN_KEY file " + path("ec.pem") + ": not an",
         "Failed to decode model data\n"},
        {"EC certificate", true, "ec.der", "QUIRAVEL_MODEL_SEAL_CERT file " + path("ec.der") + ": not an",
         "Failed to encode model data\n"},
        {"missing certificate", true, "nocert.der", "QUIRAVEL_MODEL_SEAL_CERT file " + path("nocert.der"),
         "Failed to encode model data\n"},
        {"unparsable certificate", true, "garbage.pem",
         "QUIRAVEL_MODEL_SEAL_CERT file " + path("garbage.pem"), "Failed to encode model data\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverRun r;
        if (c.write) {
            r = seal(c.keyFile, path("new.model"));
            EXPECT_FALSE(exists(path("new.model")));
        } else {
            r = open(path("sealed.model"), c.keyFile ? c.keyFile : "");
            EXPECT_FALSE(exists(path("payload.out")));
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
        // The codec's line comes last, once.
        ASSERT_GE(r.err.size(), strlen(c.codecLine));
        EXPECT_EQ(r.err.substr(r.err.size() - strlen(c.codecLine)), c.codecLine) << r.err;
        EXPECT_EQ(r.err.find(c.codecLine), r.err.size() - strlen(c.codecLine)) << r.err;
        for (const std::string& hidden :
             {secret, std::string("BEGIN"), readFile(path("key.pem")).substr(40, 40)})
            EXPECT_EQ(r.err.find(hidden), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace quiravel
