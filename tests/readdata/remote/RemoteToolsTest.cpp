// Remote inputs through whole programs, each run in a process of its own so
// that its start-up reads the settings given here: TLS with a test CA, the
// certificate checks, QUIRAVEL_CONNECT_TO, time-outs, the CONNECT proxy with
// its credential challenge and NO_PROXY, and the same output as for local
// files from bamview, bgzfcat, samtools and the driver.
// test-processors: 4 RemoteTools.VcfRegionReadsEqualTabixOnTheLocalFile
#include <gtest/gtest.h>

#include <chrono>

#include "RemoteTestUtil.h"
#include "base/StringUtils.h"
#include "base/base64.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using drivertest::runProgram;
using remotetest::StubServer;

class RemoteTools : public ::testing::Test {
protected:
    inline static const std::vector<std::string> kPeers = {"samtools"};
    static void SetUpTestSuite() {
        if (!testutil::skipReason(kPeers).empty()) return;
        dir_ = new testutil::TempDir("remotetools_");
        const std::string& d = dir_->path();
        certsOk_ = remotetest::makeCertificates(d);
        testutil::writeFile(dir_->path("data.bin"), remotetest::randomBytes(2500000));
        testutil::writeFile(dir_->path("small.txt"), "twenty bytes of text");
        // A BAM with its index, a FASTA and a bgzipped VCF with its tabix
        // index, made by the independent tools.
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:20000\n@RG\tID:rg1\tSM:s1\n";
        std::string ref = remotetest::randomBytes(20000, 3);
        for (auto& c : ref) c = "ACGT"[(unsigned char)c & 3];
        std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (int i = 0; i < 19800; i += 2) {
            sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(i + 1) + "\t60\t100M\t*\t0\t0\t" +
                   ref.substr(i, 100) + "\t" + std::string(100, 'I') + "\tRG:Z:rg1\n";
            if (i % 10 == 0)
                vcf += "chr1\t" + std::to_string(i + 1) + "\t.\t" + ref.substr(i, 1) + "\t" +
                       (ref[i] == 'A' ? "C" : "A") + "\t50\tPASS\t.\n";
        }
        std::string fa = ">chr1\n";
        for (size_t i = 0; i < ref.size(); i += 60) fa += ref.substr(i, 60) + "\n";
        testutil::writeFile(dir_->path("a.sam"), sam);
        testutil::writeFile(dir_->path("ref.fa"), fa);
        testutil::writeFile(dir_->path("v.vcf"), vcf);
        dataOk_ =
            testutil::run("cd '" + d + "' && samtools view -b -o a.bam a.sam && samtools index a.bam && " +
                          "samtools faidx ref.fa && bgzip -f v.vcf && tabix -p vcf v.vcf.gz") == 0;
        http_ = new StubServer({"http", "--root", d}, dir_->path("http.log"));
        https_ = new StubServer(
            {"http", "--root", d, "--tls", dir_->path("good.pem"), dir_->path("good.key"), "--stall", "20"},
            dir_->path("https.log"));
    }
    static void TearDownTestSuite() {
        delete https_;
        delete http_;
        delete dir_;
    }
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT(kPeers);
        ASSERT_TRUE(certsOk_);
        ASSERT_TRUE(dataOk_);
        ASSERT_GT(http_->port(), 0);
        ASSERT_GT(https_->port(), 0);
        http_->clearLog();
        https_->clearLog();
    }

    static std::string local(const char* name) { return dir_->path(name); }
    static std::map<std::string, std::string> trustTestCA() { return {{"SSL_CERT_FILE", local("ca.pem")}}; }

    static DriverRun tool(const char* name, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {}) {
        return runProgram(remotetest::toolPath(name).c_str(), args, env);
    }

    static testutil::TempDir* dir_;
    static bool certsOk_, dataOk_;
    static StubServer* http_;
    static StubServer* https_;
};

testutil::TempDir* RemoteTools::dir_;
bool RemoteTools::certsOk_;
bool RemoteTools::dataOk_;
StubServer* RemoteTools::http_;
StubServer* RemoteTools::https_;

TEST_F(RemoteTools, SameOutputAsLocalFiles) {
    auto env = trustTestCA();
    for (const std::string& base : {http_->url(), https_->url("https")}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-c"},
                                                     {},
                                                     {"-c", "chr1:5000-5100"},
                                                     {"chr1:100-300", "chr1:19000-19999"}}) {
            std::vector<std::string> remote = args, plain = args;
            remote.insert(remote.begin() + (args.empty() || args[0] != "-c" ? 0 : 1), base + "/a.bam");
            plain.insert(plain.begin() + (args.empty() || args[0] != "-c" ? 0 : 1), local("a.bam"));
            DriverRun r = tool("bamview", remote, env), l = tool("bamview", plain);
            ASSERT_EQ(l.status, 0) << l.err;
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == l.out) << base << " " << join(args, ' ');
        }
        for (const char* f : {"v.vcf.gz", "v.vcf.gz.tbi"}) {
            DriverRun r = tool("bgzfcat", {"-d", base + "/" + f}, env), l = tool("bgzfcat", {"-d", local(f)});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(!l.out.empty() && r.out == l.out) << f;
        }
        DriverRun r = tool("remotecat", {base + "/data.bin"}, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == testutil::readFile(local("data.bin")));
    }
    // The stand-in server serves htslib's reader too.
    std::string count = testutil::capture("samtools view -c " + http_->url() + "/a.bam 2>/dev/null");
    EXPECT_EQ(count, testutil::capture("samtools view -c " + local("a.bam")));
}

TEST_F(RemoteTools, VcfRegionReadsEqualTabixOnTheLocalFile) {
    auto env = trustTestCA();
    const std::vector<std::string> regions = {"chr1:1-1",         "chr1:95-405",    "chr1:10001-10001",
                                              "chr1:19000-20000", "chr1:7777-9999", "chr1"};
    std::string expected;
    for (const auto& r : regions) expected += testutil::capture("tabix " + local("v.vcf.gz") + " " + r);
    ASSERT_FALSE(expected.empty());
    DriverRun scanL = tool("vcfquery", {"--scan", "-t", "4", local("v.vcf.gz")});
    ASSERT_EQ(scanL.status, 0) << scanL.err;
    for (const std::string& base : {http_->url(), https_->url("https")}) {
        std::vector<std::string> args = {base + "/v.vcf.gz"};
        args.insert(args.end(), regions.begin(), regions.end());
        DriverRun r = tool("vcfquery", args, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == expected) << base;
        // Clones on several threads each read through their own handle.
        DriverRun scan = tool("vcfquery", {"--scan", "-t", "4", base + "/v.vcf.gz"}, env);
        EXPECT_EQ(scan.status, 0) << scan.err;
        EXPECT_EQ(scan.out, scanL.out) << base;
    }
}

TEST_F(RemoteTools, DriverReadsRemoteInputsLikeLocalOnes) {
    auto env = trustTestCA();
    std::string outR = local("remote_out.bam"), outL = local("local_out.bam");
    std::string base = https_->url("https");
    DriverRun r =
        runDriver({"-r", base + "/ref.fa", "-i", base + "/a.bam", "--algo", "ReadWriter", outR}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    DriverRun l = runDriver({"-r", local("ref.fa"), "-i", local("a.bam"), "--algo", "ReadWriter", outL}, {});
    ASSERT_EQ(l.status, 0) << l.err;
    std::string recR = testutil::capture("samtools view " + outR),
                recL = testutil::capture("samtools view " + outL);
    EXPECT_FALSE(recL.empty());
    EXPECT_TRUE(recR == recL);
}

TEST_F(RemoteTools, CertificatesAreChecked) {
    std::string url = https_->url("https") + "/small.txt";
    EXPECT_EQ(tool("remotecat", {url}, trustTestCA()).out, "twenty bytes of text");
    // Names are sent as the server name, addresses never.
    std::string byName = "https://localhost:" + std::to_string(https_->port()) + "/small.txt";
    EXPECT_EQ(tool("remotecat", {byName}, trustTestCA()).out, "twenty bytes of text");
    auto log = https_->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "SNI -"), 1) << join(log, '\n');
    EXPECT_EQ(std::count(log.begin(), log.end(), "SNI localhost"), 1) << join(log, '\n');

    DriverRun untrusted =
        tool("remotecat", {url}, {{"SSL_CERT_FILE", "/dev/null"}, {"SSL_CERT_DIR", "/nonexistent"}});
    EXPECT_NE(untrusted.status, 0);
    EXPECT_NE(untrusted.err.find("Failed to read " + url), std::string::npos) << untrusted.err;
    EXPECT_NE(untrusted.err.find("certificate refused"), std::string::npos) << untrusted.err;
    for (const char* cert : {"self", "expired", "wrong"}) {
        StubServer bad({"http", "--root", dir_->path(), "--tls", local((cert + std::string(".pem")).c_str()),
                        local((cert + std::string(".key")).c_str())});
        std::string badUrl = bad.url("https") + "/small.txt";
        DriverRun r = tool("remotecat", {badUrl}, trustTestCA());
        EXPECT_NE(r.status, 0) << cert;
        EXPECT_TRUE(r.out.empty()) << cert;
        EXPECT_NE(r.err.find("Failed to read " + badUrl + ": TLS with 127.0.0.1 failed: certificate refused"),
                  std::string::npos)
            << cert << r.err;
    }
}

TEST_F(RemoteTools, ConnectToSendsNamedHostsToLoopback) {
    auto env = trustTestCA();
    env["QUIRAVEL_CONNECT_TO"] = "stub.invalid::127.0.0.1:" + std::to_string(http_->port()) +
                                 ",localhost:443:127.0.0.1:" + std::to_string(https_->port());
    EXPECT_EQ(tool("remotecat", {"http://stub.invalid/small.txt"}, env).out, "twenty bytes of text");
    EXPECT_EQ(tool("remotecat", {"https://localhost/small.txt"}, env).out, "twenty bytes of text");
    EXPECT_EQ(https_->log().front(), "SNI localhost");
}

TEST_F(RemoteTools, StallsTimeOutAndSlowDripsSucceed) {
    std::map<std::string, std::string> env = {{"QUIRAVEL_HTTP_TIMEOUT", "1"}};
    for (const char* p : {"/stall/data.bin", "/stallbody/data.bin"}) {
        auto start = std::chrono::steady_clock::now();
        DriverRun r = tool("remotecat", {http_->url() + p}, env);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(r.status, 0) << p;
        EXPECT_NE(r.err.find("timed out after 1 s"), std::string::npos) << p << r.err;
        EXPECT_LT(secs, 60) << p;
    }
    DriverRun drip = tool("remotecat", {http_->url() + "/drip/small.txt"}, env);
    EXPECT_EQ(drip.status, 0) << drip.err;
    EXPECT_EQ(drip.out, "twenty bytes of text");
}

TEST_F(RemoteTools, ConnectProxyAnswersItsChallengeAndHidesThePassword) {
    testutil::TempDir pd("proxy_");
    StubServer proxy({"proxy", "--auth", "u:pw-9f3"}, pd.path("proxy.log"));
    ASSERT_GT(proxy.port(), 0);
    std::string p = "127.0.0.1:" + std::to_string(proxy.port());
    std::string target = https_->url("https") + "/http10/small.txt"; // a tunnel per request
    auto env = trustTestCA();
    env["http_proxy"] = "http://u:pw-9f3@" + p;
    DriverRun r = tool("remotecat", {target}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "twenty bytes of text");
    std::string t = "CONNECT 127.0.0.1:" + std::to_string(https_->port());
    auto log = proxy.log();
    ASSERT_EQ(log.size(), 3u) << join(log, '\n');
    EXPECT_EQ(log[0].substr(0, log[0].find(" conn=")), t + " auth=no");
    EXPECT_EQ(log[1].substr(0, log[1].find(" conn=")), t + " auth=yes");
    EXPECT_EQ(log[2].substr(0, log[2].find(" conn=")), t + " auth=yes");

    env["http_proxy"] = "http://u:wrong-7c1@" + p;
    DriverRun bad = tool("remotecat", {target}, env);
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("Proxy authentiation failed"), std::string::npos) << bad.err;
    std::string b64 = base64Encode("u:wrong-7c1", 11, true);
    EXPECT_EQ(bad.err.find("wrong-7c1"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find(b64), std::string::npos) << bad.err;

    proxy.clearLog();
    env["NO_PROXY"] = "127.0.0.1";
    EXPECT_EQ(tool("remotecat", {target}, env).out, "twenty bytes of text");
    EXPECT_TRUE(proxy.log().empty());
}

} // namespace
} // namespace quiravel
