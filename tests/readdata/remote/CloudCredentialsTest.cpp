// The credential chains of both providers, one table each, in a temporary
// HOME with the provider variables cleared and a fresh record per case; the
// metadata services as loopback stand-ins, with the clock stepped past the
// 300-second rules; and the INI reader.
#include <gtest/gtest.h>

#include <sys/time.h>

#include "RemoteTestUtil.h"
#include "base/Exception.h"
#include "readdata/remote/AWSCredentials.h"
#include "readdata/remote/AliyunCredentials.h"
#include "readdata/remote/CloudClock.h"

namespace quiravel {
namespace {

using remotetest::StubServer;

constexpr int64_t kT0 = 1714564800; // 2024-05-01T12:00:00Z

// The metadata stand-in serves both providers' paths from one folder. It is
// started before main, so the endpoint settings, read once on first use,
// name it.
struct MetadataStub {
    testutil::TempDir dir{"metadata_"};
    std::unique_ptr<StubServer> server;
    MetadataStub() {
        write("latest/meta-data/iam/security-credentials/_index", "role-a");
        write("latest/meta-data/placement/availability-zone", "us-west-2b");
        write("latest/meta-data/ram/security-credentials/_index", "ecs-role");
        write("latest/meta-data/region-id", "cn-shanghai");
        server = std::make_unique<StubServer>(
            std::vector<std::string>{"http", "--root", dir.path(), "--lifetime", "900"}, dir.path("log"));
        std::string endpoint = "127.0.0.1:" + std::to_string(server->port());
        setenv("QUIRAVEL_EC2_METADATA", endpoint.c_str(), 1);
        setenv("QUIRAVEL_ECS_METADATA", endpoint.c_str(), 1);
    }
    void write(const std::string& rel, const std::string& text) {
        testutil::run("mkdir -p \"$(dirname '" + dir.path(rel) + "')\"");
        testutil::writeFile(dir.path(rel), text);
    }
    size_t hits(const std::string& needle) const {
        size_t n = 0;
        for (const auto& l : server->log())
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }
};

MetadataStub& metadata() {
    static MetadataStub stub;
    return stub;
}
const bool kMetadataStarted = (metadata(), true);

class ClockAt {
public:
    explicit ClockAt(int64_t t) : t_(std::make_shared<int64_t>(t)) {
        auto p = t_;
        CloudClock::set([p] { return *p; });
    }
    ~ClockAt() { CloudClock::set(nullptr); }
    void set(int64_t t) { *t_ = t; }

private:
    std::shared_ptr<int64_t> t_;
};

// Sets variables for a scope and restores the earlier state.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::string>& vars) {
        for (const auto& v : vars) {
            const char* old = getenv(v.first.c_str());
            saved_.emplace_back(v.first, old ? std::make_unique<std::string>(old) : nullptr);
            setenv(v.first.c_str(), v.second.c_str(), 1);
        }
    }
    ~ScopedEnv() {
        for (const auto& s : saved_) {
            if (s.second)
                setenv(s.first.c_str(), s.second->c_str(), 1);
            else
                unsetenv(s.first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved_;
};

void setMtime(const std::string& path, int64_t t) {
    struct timeval tv[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
    utimes(path.c_str(), tv);
}

TEST(ParseIniFile, SectionsCommentsSeparatorsAndContinuations) {
    testutil::TempDir dir("ini_");
    std::string longToken(1500, 'T');
    testutil::writeFile(dir.path("a.ini"),
                        "; comment\n# comment\n[other]\nx = 1\n[ want ]\n  k1 = v1 ; kept\n"
                        "k2: v2\nk3 =\n  more\n    still\nk4=" +
                            longToken + "\n[other]\nk5 = no\n");
    std::map<std::string, std::string> m;
    ASSERT_EQ(parseIniFile(dir.path("a.ini"), "want", m), 0);
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m["k1"], "v1 ; kept");
    EXPECT_EQ(m["k2"], "v2");
    EXPECT_EQ(m["k3"], "\nmore\nstill");
    EXPECT_EQ(m["k4"], longToken);
    testutil::writeFile(dir.path("b.ini"), "[want]\na = 1\nno separator here\nb = 2\n");
    m.clear();
    EXPECT_EQ(parseIniFile(dir.path("b.ini"), "want", m), -1);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(parseIniFile(dir.path("missing.ini"), "want", m), -1);
}

struct AwsCase {
    const char* what;
    std::string config, credentials;
    std::map<std::string, std::string> env;
    const char* error; // or the keys and region below
    std::string id, secret, token, region;
};

TEST(AWSCredentialChain, SourcesInOrder) {
    const std::string longToken(1500, 'Z');
    const AwsCase cases[] = {
        {"nothing", "", "", {}, "No aws credential configured", "", "", "", ""},
        {"only the secret",
         "",
         "",
         {{"AWS_SECRET_ACCESS_KEY", "s"}},
         "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set",
         "",
         "",
         "",
         ""},
        {"default sections",
         "[default]\nregion = eu-north-1\naws_access_key_id = cfgid\naws_secret_access_key = cfgsec\n",
         "[default]\naws_access_key_id = credid\naws_secret_access_key = credsec\naws_session_token = tok\n",
         {},
         nullptr,
         "credid",
         "credsec",
         "tok",
         "eu-north-1"},
        {"named profile",
         "[default]\nregion = x\n[profile p]\nregion = eu-west-3\n",
         "[default]\naws_access_key_id = d\naws_secret_access_key = d\n[p]\naws_access_key_id = pid\n"
         "aws_secret_access_key = psec\n",
         {{"AWS_PROFILE", "p"}},
         nullptr,
         "pid",
         "psec",
         "",
         "eu-west-3"},
        {"AWS_PROFILE=default reads 'profile default'",
         "[default]\nregion = x\n[profile default]\nregion = y\n",
         "[default]\naws_access_key_id = i\naws_secret_access_key = s\n",
         {{"AWS_PROFILE", "default"}},
         nullptr,
         "i",
         "s",
         "",
         "y"},
        {"credentials file without the secret",
         "[default]\naws_access_key_id = c\naws_secret_access_key = c\n",
         "[default]\naws_access_key_id = only\n",
         {},
         "No aws credential configured",
         "",
         "",
         "",
         ""},
        {"environment over both, token cleared",
         "[default]\naws_access_key_id = c\naws_secret_access_key = c\n",
         "[default]\naws_access_key_id = f\naws_secret_access_key = f\naws_session_token = filetok\n",
         {{"AWS_ACCESS_KEY_ID", "envid"}, {"AWS_SECRET_ACCESS_KEY", "envsec"}},
         nullptr,
         "envid",
         "envsec",
         "",
         "us-east-1"},
        {"AWS_DEFAULT_REGION first",
         "[default]\nregion = eu-west-1\n",
         "[default]\naws_access_key_id = i\naws_secret_access_key = s\n",
         {{"AWS_DEFAULT_REGION", "ap-south-1"}},
         nullptr,
         "i",
         "s",
         "",
         "ap-south-1"},
        {"malformed default file keeps its earlier pairs",
         "[default]\nregion: sa-east-1\n  ; still region\nbad line\n",
         "[default]\naws_access_key_id = i\naws_secret_access_key = s\n",
         {},
         nullptr,
         "i",
         "s",
         "",
         "sa-east-1"},
        {"AWS_CONFIG_FILE names a missing file",
         "",
         "",
         {{"AWS_CONFIG_FILE", "/nonexistent/config"}},
         "Failed to load from AWS_CONFIG_FILE /nonexistent/config",
         "",
         "",
         "",
         ""},
        {"a 1,500-character token",
         "",
         "[default]\naws_access_key_id = i\naws_secret_access_key = s\naws_session_token = " + longToken +
             "\n",
         {},
         nullptr,
         "i",
         "s",
         longToken,
         "us-east-1"},
    };
    for (const auto& c : cases) {
        testutil::TempDir home("awshome_");
        testutil::run("mkdir -p " + home.path(".aws"));
        if (!c.config.empty()) testutil::writeFile(home.path(".aws/config"), c.config);
        if (!c.credentials.empty()) testutil::writeFile(home.path(".aws/credentials"), c.credentials);
        auto env = c.env;
        env["HOME"] = home.path();
        ScopedEnv scoped(env);
        AWSCredentials cred;
        try {
            cred.load(kFromFiles | kFromEnvironment);
            EXPECT_EQ(c.error, nullptr) << c.what;
            EXPECT_EQ(cred.accessKeyId, c.id) << c.what;
            EXPECT_EQ(cred.secretAccessKey, c.secret) << c.what;
            EXPECT_EQ(cred.sessionToken, c.token) << c.what;
            EXPECT_EQ(cred.region, c.region) << c.what;
            // Environment keys are never refreshed from a file.
            if (c.env.count("AWS_ACCESS_KEY_ID")) {
                EXPECT_EQ(cred.credentialsPath, "") << c.what;
            }
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.what(), std::string("Error: ") + (c.error ? c.error : "(no error)")) << c.what;
        }
    }
}

TEST(AWSCredentialChain, CredentialsFileIsReadAgainUnderThe300SecondRule) {
    testutil::TempDir home("awsrefresh_");
    testutil::run("mkdir -p " + home.path(".aws"));
    const std::string file = home.path(".aws/credentials");
    testutil::writeFile(file, "[default]\naws_access_key_id = first\naws_secret_access_key = s1\n");
    setMtime(file, kT0);
    ScopedEnv env({{"HOME", home.path()}});
    ClockAt clock(kT0 + 1000);
    AWSCredentials cred;
    cred.load(kFromFiles | kFromEnvironment);
    EXPECT_EQ(cred.stamp, kT0);
    testutil::writeFile(file, "[default]\naws_access_key_id = second\naws_secret_access_key = s2\n");
    setMtime(file, kT0 + 1100);
    EXPECT_EQ(cred.refresh(), 1);
    EXPECT_EQ(cred.keys().id, "second");
    // A rewrite within 300 s of the previous change waits for those 300 s.
    testutil::writeFile(file, "[default]\naws_access_key_id = third\naws_secret_access_key = s3\n");
    setMtime(file, kT0 + 1200);
    clock.set(kT0 + 1350);
    EXPECT_EQ(cred.refresh(), 1);
    EXPECT_EQ(cred.keys().id, "second");
    clock.set(kT0 + 1401);
    EXPECT_EQ(cred.refresh(), 1);
    EXPECT_EQ(cred.keys().id, "third");
    EXPECT_EQ(cred.keys().secret, "s3");
}

// Role credentials are fetched again only in the last 300 s before they
// expire, whichever of the two time forms "Expiration" uses.
TEST(AWSCredentialChain, InstanceMetadataRoleAndZone) {
    MetadataStub& md = metadata();
    auto role = [&](const std::string& id, const std::string& expiration) {
        md.write("latest/meta-data/iam/security-credentials/role-a",
                 R"({"Code": "Success", "AccessKeyId": ")" + id +
                     R"(", "SecretAccessKey": "sec", "Token": "tok", "Expiration": ")" + expiration +
                     R"("})");
    };
    role("ROLE1", "2024-05-01T13:00:00Z");
    testutil::TempDir home("awsmeta_");
    ScopedEnv env({{"HOME", home.path()}});
    ClockAt clock(kT0);
    md.server->clearLog();
    AWSCredentials cred;
    cred.load(kFromAll);
    EXPECT_EQ(cred.credentialsPath, ".");
    EXPECT_EQ(cred.keys().id, "ROLE1");
    EXPECT_EQ(cred.sessionToken, "tok");
    EXPECT_EQ(cred.region, "us-west-2");
    EXPECT_EQ(cred.stamp, kT0 + 3600);
    EXPECT_EQ(md.hits("/role-a "), 1u);
    for (int i = 0; i < 50; ++i) {
        clock.set(kT0 + i * 60);
        EXPECT_EQ(cred.refresh(), 1);
    }
    EXPECT_EQ(md.hits("/role-a "), 1u);
    role("ROLE2", "20240501T140000Z");
    clock.set(kT0 + 3600 - 299);
    EXPECT_EQ(cred.refresh(), 1);
    EXPECT_EQ(cred.keys().id, "ROLE2");
    EXPECT_EQ(cred.stamp, kT0 + 7200);
    for (int i = 0; i < 50; ++i) cred.refresh();
    EXPECT_EQ(md.hits("/role-a "), 2u);
    // Environment keys are final: the metadata service is not asked.
    md.server->clearLog();
    ScopedEnv keys({{"AWS_ACCESS_KEY_ID", "e"}, {"AWS_SECRET_ACCESS_KEY", "e"}, {"AWS_DEFAULT_REGION", "r"}});
    AWSCredentials envOnly;
    envOnly.load(kFromAll);
    EXPECT_TRUE(md.server->log().empty());
}

TEST(AliyunCredentialChain, ProfilesAndModes) {
    struct Case {
        const char* what;
        std::string config;
        std::map<std::string, std::string> env;
        const char* error;
        std::string id, secret, token, region;
    };
    const std::string profiles =
        R"({"current": "prod", "profiles": [
            {"name": "dev", "mode": "AK", "access_key_id": "devid", "access_key_secret": "devsec"},
            {"name": "prod", "mode": "StsToken", "access_key_id": "prodid", "access_key_secret": "prodsec",
             "sts_token": "prodtok", "region_id": "cn-beijing"},
            {"name": "weird", "mode": "Weird"},
            {"name": "nomode", "access_key_id": "a"},
            {"name": "number", "mode": "AK", "access_key_id": 12345, "access_key_secret": "s"}]})";
    const Case cases[] = {
        {"nothing", "", {}, "No aliyun credential configured", "", "", "", ""},
        {"current profile", profiles, {}, nullptr, "prodid", "prodsec", "prodtok", "cn-beijing"},
        {"AK without a region",
         profiles,
         {{"ALI_PROFILE", "dev"}},
         nullptr,
         "devid",
         "devsec",
         "",
         "cn-hangzhou"},
        {"missing profile",
         profiles,
         {{"ALI_PROFILE", "absent"}},
         "No aliyun credential configured",
         "",
         "",
         "",
         ""},
        {"unsupported mode",
         profiles,
         {{"ALI_PROFILE", "weird"}},
         "Unsupported auth mode Weird",
         "",
         "",
         "",
         ""},
        {"no mode", profiles, {{"ALI_PROFILE", "nomode"}}, "Unsupported auth mode ", "", "", "", ""},
        {"number-valued member",
         profiles,
         {{"ALI_PROFILE", "number"}},
         "No aliyun credential configured",
         "",
         "",
         "",
         ""},
        {"unparsable file", "{not json", {}, "No aliyun credential configured", "", "", "", ""},
        // A member nested deeper than any credential file is read as a
        // damaged file, not built.
        {"too deep a file",
         R"({"current": "d", "profiles": [{"name": "d", "mode": "AK", "access_key_id": "i",
             "access_key_secret": "s", "note": )" +
             std::string(100000, '[') + std::string(100000, ']') + "}]}",
         {},
         "No aliyun credential configured",
         "",
         "",
         "",
         ""},
    };
    for (const auto& c : cases) {
        testutil::TempDir home("alihome_");
        testutil::run("mkdir -p " + home.path(".aliyun"));
        if (!c.config.empty()) testutil::writeFile(home.path(".aliyun/config.json"), c.config);
        auto env = c.env;
        env["HOME"] = home.path();
        ScopedEnv scoped(env);
        AliyunCredentials cred;
        try {
            cred.load(kFromFiles | kFromEnvironment);
            EXPECT_EQ(c.error, nullptr) << c.what;
            EXPECT_EQ(cred.accessKeyId, c.id) << c.what;
            EXPECT_EQ(cred.accessKeySecret, c.secret) << c.what;
            EXPECT_EQ(cred.securityToken, c.token) << c.what;
            EXPECT_EQ(cred.region, c.region) << c.what;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.what(), std::string("Error: ") + (c.error ? c.error : "(no error)")) << c.what;
        }
    }
}

TEST(AliyunCredentialChain, EcsRamRoleFromMetadata) {
    MetadataStub& md = metadata();
    auto role = [&](const std::string& id, const std::string& expiration) {
        md.write("latest/meta-data/ram/security-credentials/ecs-role",
                 R"({"Code": "Success", "AccessKeyId": ")" + id +
                     R"(", "AccessKeySecret": "sec", "SecurityToken": "tok", "Expiration": ")" + expiration +
                     R"("})");
    };
    role("ECS1", "2024-05-01T13:00:00Z");
    testutil::TempDir home("alimeta_");
    ScopedEnv env({{"HOME", home.path()}});
    ClockAt clock(kT0);
    md.server->clearLog();
    AliyunCredentials cred;
    cred.load(kFromAll);
    EXPECT_EQ(cred.configPath, ".");
    EXPECT_EQ(cred.keys().id, "ECS1");
    EXPECT_EQ(cred.securityToken, "tok");
    EXPECT_EQ(cred.region, "cn-shanghai-internal");
    EXPECT_EQ(md.hits("/ecs-role "), 1u);
    for (int i = 0; i < 50; ++i) cred.refresh();
    EXPECT_EQ(md.hits("/ecs-role "), 1u);
    role("ECS2", "20240501T140000Z");
    clock.set(kT0 + 3600 - 100);
    cred.refresh();
    for (int i = 0; i < 50; ++i) cred.refresh();
    EXPECT_EQ(cred.keys().id, "ECS2");
    EXPECT_EQ(md.hits("/ecs-role "), 2u);
    // A named role is asked for directly; a region in the profile is kept.
    testutil::run("mkdir -p " + home.path(".aliyun"));
    testutil::writeFile(home.path(".aliyun/config.json"),
                        R"({"current": "r", "profiles": [{"name": "r", "mode": "EcsRamRole",
                            "ram_role_name": "ecs-role", "region_id": "cn-qingdao"}]})");
    md.server->clearLog();
    AliyunCredentials named;
    named.load(kFromAll);
    EXPECT_EQ(named.region, "cn-qingdao-internal");
    EXPECT_EQ(md.hits("security-credentials/ "), 0u);
}

} // namespace
} // namespace quiravel
