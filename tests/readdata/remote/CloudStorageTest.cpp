// s3:// and oss:// objects through whole programs against a loopback object
// store that checks every signature with the independent Python signer:
// TLS with a test-CA certificate for the completed host names under test
// domains (".invalid", which no resolver answers), reached through
// QUIRAVEL_CONNECT_TO; region redirects; refused redirects; the default
// metadata addresses mapped to a stand-in; and no secret in any message.
#include <gtest/gtest.h>

#include "RemoteTestUtil.h"
#include "base/StringUtils.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using drivertest::runProgram;
using remotetest::StubServer;

const char* const kKeyId = "AKIDQV7DISTINCT";
const char* const kSecret = "SECRETqv7Distinct/Value+42";
const char* const kToken = "TOKENqv7DistinctSession";

class CloudStorage : public ::testing::Test {
protected:
    inline static const std::vector<std::string> kPeers = {"samtools"};
    static void SetUpTestSuite() {
        if (!testutil::skipReason(kPeers).empty()) return;
        dir_ = new testutil::TempDir("cloudstore_");
        const std::string d = dir_->path();
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:50000\n@RG\tID:rg1\tSM:s1\n";
        std::string seq = remotetest::randomBytes(100, 5);
        for (auto& c : seq) c = "ACGT"[(unsigned char)c & 3];
        for (int i = 0; i < 40000; i += 4)
            sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(i + 1) + "\t60\t100M\t*\t0\t0\t" +
                   seq + "\t" + std::string(100, 'I') + "\tRG:Z:rg1\n";
        testutil::writeFile(dir_->path("a.sam"), sam);
        const std::string q = " >/dev/null 2>&1";
        const std::string names =
            "DNS:bucket.s3.us-east-1.aws.invalid,DNS:bucket.s3.eu-west-1.aws.invalid,"
            "DNS:bucket.oss-cn-hangzhou.oss.invalid,DNS:bucket.oss-cn-beijing-internal.oss.invalid";
        ok_ = remotetest::makeCertificates(d) &&
              testutil::run("cd '" + d + "' && samtools view -b -o a.bam a.sam && samtools index a.bam && " +
                            "openssl req -new -newkey rsa:2048 -nodes -keyout store.key -subj /CN=store -out "
                            "store.csr" +
                            q + " && printf 'subjectAltName=" + names +
                            "' > store.ext && openssl x509 -req -in store.csr -CA ca.pem -CAkey ca.key "
                            "-CAcreateserial -days 2 -extfile store.ext -out store.pem" +
                            q) == 0;
        std::string keys = std::string(kKeyId) + ":" + kSecret;
        s3_ = new StubServer({"http", "--root", d, "--tls", dir_->path("store.pem"), dir_->path("store.key"),
                              "--store", "aws", "--keys", keys, "--domain", ".aws.invalid", "--lifetime",
                              "600"},
                             dir_->path("s3.log"));
        oss_ = new StubServer({"http", "--root", d, "--tls", dir_->path("store.pem"), dir_->path("store.key"),
                               "--store", "oss", "--keys", keys, "--domain", ".oss.invalid", "--lifetime",
                               "600"},
                              dir_->path("oss.log"));
    }
    static void TearDownTestSuite() {
        delete oss_;
        delete s3_;
        delete dir_;
    }
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT(kPeers);
        // A child's variables are added to this process's, and the first of
        // two equal names wins: the home each case names must be the only one.
        const char* home = getenv("HOME");
        savedHome_ = home ? home : "";
        unsetenv("HOME");
        ASSERT_TRUE(ok_);
        ASSERT_GT(s3_->port(), 0);
        ASSERT_GT(oss_->port(), 0);
        s3_->clearLog();
        oss_->clearLog();
    }

    void TearDown() override {
        if (!savedHome_.empty()) setenv("HOME", savedHome_.c_str(), 1);
    }

    static std::string local(const char* name) { return dir_->path(name); }

    // What every child gets: the test CA, the test domains, every named host
    // sent to `store`, the metadata services off, an empty home.
    static std::map<std::string, std::string> baseEnv(const StubServer& store) {
        testutil::run("mkdir -p " + dir_->path("home"));
        return {{"SSL_CERT_FILE", local("ca.pem")},
                {"HOME", local("home")},
                {"QUIRAVEL_AWS_DOMAIN", ".aws.invalid"},
                {"QUIRAVEL_OSS_DOMAIN", ".oss.invalid"},
                {"QUIRAVEL_CONNECT_TO", "::127.0.0.1:" + std::to_string(store.port())},
                {"QUIRAVEL_EC2_METADATA", ""},
                {"QUIRAVEL_ECS_METADATA", ""}};
    }
    static std::map<std::string, std::string> awsEnv(const StubServer& store, const char* secret = kSecret) {
        auto env = baseEnv(store);
        env["AWS_ACCESS_KEY_ID"] = kKeyId;
        env["AWS_SECRET_ACCESS_KEY"] = secret;
        return env;
    }
    // An Alibaba Cloud home with one AK profile.
    static std::map<std::string, std::string> ossEnv(const StubServer& store, const char* secret = kSecret) {
        auto env = baseEnv(store);
        std::string home = local("alihome");
        testutil::run("mkdir -p " + home + "/.aliyun");
        testutil::writeFile(home + "/.aliyun/config.json",
                            std::string(R"({"current": "t", "profiles": [{"name": "t", "mode": "StsToken",
                            "access_key_id": ")") +
                                kKeyId + R"(", "access_key_secret": ")" + secret + R"(", "sts_token": ")" +
                                kToken + R"(", "region_id": "cn-hangzhou"}]})");
        env["HOME"] = home;
        return env;
    }

    static DriverRun tool(const char* name, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) {
        return runProgram(remotetest::toolPath(name).c_str(), args, env);
    }

    static void expectNoSecret(const std::string& text, const std::string& what) {
        for (const char* s : {kSecret, kToken, "Signature=", "OSS AKID"})
            EXPECT_EQ(text.find(s), std::string::npos) << what << ": " << s << "\n" << text;
    }

    std::string savedHome_;
    static testutil::TempDir* dir_;
    static bool ok_;
    static StubServer* s3_;
    static StubServer* oss_;
};

testutil::TempDir* CloudStorage::dir_;
bool CloudStorage::ok_;
StubServer* CloudStorage::s3_;
StubServer* CloudStorage::oss_;

TEST_F(CloudStorage, ObjectsReadLikeLocalFiles) {
    struct Query {
        std::vector<std::string> options, regions;
    };
    const Query queries[] = {{{"-c"}, {}},
                             {{}, {}},
                             {{}, {"chr1:20000-20500", "chr1:39000-40000"}},
                             {{"-c", "-@", "4"}, {"chr1:100-30000"}}};
    for (const auto& q : queries) {
        auto args = [&](const std::string& name) {
            std::vector<std::string> a = q.options;
            a.push_back(name);
            a.insert(a.end(), q.regions.begin(), q.regions.end());
            return a;
        };
        DriverRun l = tool("bamview", args(local("a.bam")), {});
        ASSERT_EQ(l.status, 0) << l.err;
        ASSERT_FALSE(l.out.empty());
        for (const char* scheme : {"s3", "oss"}) {
            DriverRun r = tool("bamview", args(std::string(scheme) + "://bucket/a.bam"),
                               scheme[0] == 's' ? awsEnv(*s3_) : ossEnv(*oss_));
            EXPECT_EQ(r.status, 0) << scheme << r.err;
            EXPECT_TRUE(r.out == l.out) << scheme << " " << join(q.options, ' ') << join(q.regions, ' ');
        }
    }
    for (auto* store : {s3_, oss_})
        for (const auto& line : store->log()) EXPECT_EQ(line.find("DENIED"), std::string::npos) << line;
    // The driver reads an object like a local input.
    std::string outR = local("s3_out.bam"), outL = local("local_out.bam");
    DriverRun r = runDriver({"-i", "s3://bucket/a.bam", "--algo", "ReadWriter", outR}, awsEnv(*s3_));
    ASSERT_EQ(r.status, 0) << r.err;
    DriverRun l = runDriver({"-i", local("a.bam"), "--algo", "ReadWriter", outL}, {});
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_TRUE(testutil::capture("samtools view " + outR) == testutil::capture("samtools view " + outL));
}

TEST_F(CloudStorage, SessionTokensAndRegionRedirects) {
    StubServer store({"http", "--root", dir_->path(), "--tls", local("store.pem"), local("store.key"),
                      "--store", "aws", "--keys", std::string(kKeyId) + ":" + kSecret, "--domain",
                      ".aws.invalid", "--region", "eu-west-1", "--token", kToken},
                     local("region.log"));
    auto env = awsEnv(store);
    env["AWS_SESSION_TOKEN"] = kToken;
    DriverRun r = tool("bamview", {"-c", "s3://bucket/a.bam"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testutil::capture("samtools view -c " + local("a.bam")));
    auto log = store.log();
    auto redirect = std::find(log.begin(), log.end(), "REDIRECT eu-west-1");
    ASSERT_NE(redirect, log.end()) << join(log, '\n');
    // The next attempt is signed for the new region on the rebuilt host.
    EXPECT_NE(std::find(redirect, log.end(), "SNI bucket.s3.eu-west-1.aws.invalid"), log.end())
        << join(log, '\n');
    for (const auto& line : log) EXPECT_EQ(line.find("DENIED"), std::string::npos) << line;
    // Without the token the store refuses.
    env.erase("AWS_SESSION_TOKEN");
    DriverRun denied = tool("bamview", {"-c", "s3://bucket/a.bam"}, env);
    EXPECT_NE(denied.status, 0);
    expectNoSecret(denied.err, "no token");
}

TEST_F(CloudStorage, RedirectsOutOfTheDomainOrToHttpAreRefused) {
    StubServer plain({"http", "--root", dir_->path()});
    for (const std::string& path : {"/abs/https/" + std::to_string(s3_->port()) + "/a.bam",
                                    "/abs/http/" + std::to_string(plain.port()) + "/a.bam"}) {
        DriverRun r = tool("bamview", {"-c", "s3://bucket" + path}, awsEnv(*s3_));
        EXPECT_NE(r.status, 0) << path;
        EXPECT_TRUE(r.out.empty()) << path;
        EXPECT_NE(r.err.find("refused"), std::string::npos) << path << r.err;
        expectNoSecret(r.err, path);
    }
}

TEST_F(CloudStorage, FailuresNameTheObjectAndHideSecrets) {
    struct Case {
        const char* what;
        std::string name;
        std::map<std::string, std::string> env;
        const char* message;
    };
    auto wrongAws = awsEnv(*s3_, "SECRETqv7Distinct/Wrong");
    wrongAws["AWS_SESSION_TOKEN"] = kToken;
    auto noKeys = baseEnv(*s3_);
    auto badIni = baseEnv(*s3_);
    testutil::writeFile(local("bad.ini"), std::string("[default]\naws_secret_access_key = ") + kSecret +
                                              "\nthis line " + kToken + " is malformed\n");
    badIni["AWS_CONFIG_FILE"] = local("bad.ini");
    auto badJson = baseEnv(*oss_);
    testutil::run("mkdir -p " + local("jsonhome") + "/.aliyun");
    testutil::writeFile(local("jsonhome") + "/.aliyun/config.json",
                        std::string("{\"current\": \"") + kSecret + "\", \"profiles\": [" + kToken);
    badJson["HOME"] = local("jsonhome");
    auto badMetadata = awsEnv(*s3_);
    badMetadata.erase("AWS_ACCESS_KEY_ID");
    badMetadata.erase("AWS_SECRET_ACCESS_KEY");
    testutil::run("mkdir -p " + local("md/latest/meta-data/iam/security-credentials"));
    testutil::writeFile(local("md/latest/meta-data/iam/security-credentials/_index"), "role");
    testutil::writeFile(local("md/latest/meta-data/iam/security-credentials/role"),
                        std::string("{\"Code\": \"Failed\", \"SecretAccessKey\": \"") + kSecret + "\"");
    StubServer md({"http", "--root", local("md")});
    badMetadata["QUIRAVEL_EC2_METADATA"] = "127.0.0.1:" + std::to_string(md.port());
    const Case cases[] = {
        {"wrong secret", "s3://bucket/a.bam", wrongAws, "status 403"},
        {"wrong oss secret", "oss://bucket/a.bam", ossEnv(*oss_, "SECRETqv7Distinct/Wrong"), "status 403"},
        {"no aws keys", "s3://bucket/a.bam", noKeys, "No aws credential configured"},
        {"no aliyun keys", "oss://bucket/a.bam", baseEnv(*oss_), "No aliyun credential configured"},
        {"malformed INI", "s3://bucket/a.bam", badIni, "Failed to load from AWS_CONFIG_FILE"},
        {"malformed JSON", "oss://bucket/a.bam", badJson, "No aliyun credential configured"},
        {"bad metadata answer", "s3://bucket/a.bam", badMetadata, "No aws credential configured"},
        {"not an object name", "s3://bucket", awsEnv(*s3_), "not an s3://BUCKET/KEY name"},
    };
    for (const auto& c : cases) {
        DriverRun r = tool("bamview", {"-c", c.name}, c.env);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_TRUE(r.out.empty()) << c.what;
        EXPECT_NE(r.err.find("Failed to read " + c.name), std::string::npos) << c.what << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << r.err;
        expectNoSecret(r.err, c.what);
    }
    // The driver fails with status 1 and writes nothing that looks finished.
    std::string out = local("failed_out.bam");
    DriverRun d = runDriver({"-i", "s3://bucket/a.bam", "--algo", "ReadWriter", out}, noKeys);
    EXPECT_EQ(d.status, 1) << d.err;
    EXPECT_NE(d.err.find("No aws credential configured"), std::string::npos) << d.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

// The built-in metadata addresses and paths, reached by mapping them to a
// stand-in: the role keys sign requests the store accepts.
TEST_F(CloudStorage, DefaultMetadataAddressesGiveRoleKeys) {
    const std::string root = local("defaultmd");
    auto put = [&](const std::string& rel, const std::string& text) {
        testutil::run("mkdir -p \"$(dirname '" + root + "/" + rel + "')\"");
        testutil::writeFile(root + "/" + rel, text);
    };
    put("latest/meta-data/iam/security-credentials/_index", "role-x");
    put("latest/meta-data/iam/security-credentials/role-x",
        std::string(R"({"Code": "Success", "AccessKeyId": ")") + kKeyId + R"(", "SecretAccessKey": ")" +
            kSecret + R"(", "Token": "t", "Expiration": "2099-01-01T00:00:00Z"})");
    put("latest/meta-data/placement/availability-zone", "us-east-1a");
    put("latest/meta-data/ram/security-credentials/_index", "ecs-x");
    put("latest/meta-data/ram/security-credentials/ecs-x",
        std::string(R"({"Code": "Success", "AccessKeyId": ")") + kKeyId + R"(", "AccessKeySecret": ")" +
            kSecret + R"(", "SecurityToken": "t", "Expiration": "20990101T000000Z"})");
    put("latest/meta-data/region-id", "cn-beijing");
    StubServer md({"http", "--root", root}, local("defaultmd.log"));
    for (const char* scheme : {"s3", "oss"}) {
        const StubServer& store = scheme[0] == 's' ? *s3_ : *oss_;
        auto env = baseEnv(store);
        env.erase("QUIRAVEL_EC2_METADATA");
        env.erase("QUIRAVEL_ECS_METADATA");
        env["QUIRAVEL_CONNECT_TO"] = "169.254.169.254:80:127.0.0.1:" + std::to_string(md.port()) +
                                     ",100.100.100.200:80:127.0.0.1:" + std::to_string(md.port()) +
                                     ",::127.0.0.1:" + std::to_string(store.port());
        DriverRun r = tool("bamview", {"-c", std::string(scheme) + "://bucket/a.bam"}, env);
        EXPECT_EQ(r.status, 0) << scheme << r.err;
        EXPECT_EQ(r.out, testutil::capture("samtools view -c " + local("a.bam"))) << scheme;
    }
    auto log = md.log();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) {
                               return l.find("GET /latest/meta-data/iam/security-credentials/role-x ") == 0;
                           }),
              log.end())
        << join(log, '\n');
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) {
                               return l.find("GET /latest/meta-data/ram/security-credentials/ecs-x ") == 0;
                           }),
              log.end())
        << join(log, '\n');
}

} // namespace
} // namespace quiravel
