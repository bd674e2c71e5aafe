// The SOCKS5 opener against the loopback stub: authentication, every reply
// code, the three address types both ways, and pooled tunnels.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "RemoteTestUtil.h"
#include "readdata/remote/HTTPClient.h"
#include "readdata/remote/SOCKS5Opener.h"

namespace quiravel {
namespace {

using remotetest::StubServer;

class SOCKS5Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testutil::TempDir("socks_");
        testutil::writeFile(dir_->path("small.txt"), "twenty bytes of text");
        target_ = new StubServer({"http", "--root", dir_->path()});
    }
    static void TearDownTestSuite() {
        delete target_;
        delete dir_;
    }

    // One GET of small.txt on `host` through a SOCKS5 stub started with
    // `stubArgs`, the proxy setting carrying `userInfo`.
    struct Outcome {
        bool sent;
        HTTPResponse resp;
        std::vector<std::string> log;
    };
    static Outcome get(std::vector<std::string> stubArgs, const std::string& userInfo,
                       const std::string& host, int requests = 1) {
        std::string log = dir_->path("socks.log");
        testutil::writeFile(log, "");
        stubArgs.insert(stubArgs.begin(), "socks5");
        StubServer socks(stubArgs, log);
        setenv("http_proxy", ("socks5://" + userInfo + "127.0.0.1:" + std::to_string(socks.port())).c_str(),
               1);
        HTTPClient client;
        initProxyFromEnv(client);
        unsetenv("http_proxy");
        Outcome o{false, {}, {}};
        for (int i = 0; i < requests; ++i) {
            HTTPRequest req;
            req.parse("http://x/small.txt");
            req.host = host;
            req.port = std::to_string(target_->port());
            o.resp = HTTPResponse();
            o.sent = httpSend(client, req, o.resp, defaultHTTPAuth());
        }
        o.log = socks.log();
        return o;
    }

    static testutil::TempDir* dir_;
    static StubServer* target_;
};

testutil::TempDir* SOCKS5Test::dir_;
StubServer* SOCKS5Test::target_;

TEST_F(SOCKS5Test, AddressTypesAuthenticationAndPooling) {
    struct Case {
        std::vector<std::string> stub;
        std::string userInfo, host;
        std::string logStart; // of the stub's CONNECT line
    } cases[] = {
        {{}, "", "127.0.0.1", "SOCKS atyp=1 host=127.0.0.1 "},
        {{}, "", "::1", "SOCKS atyp=4 host=::1 "},
        {{}, "", "stub.invalid", "SOCKS atyp=3 host=stub.invalid "},
        {{"--auth", "u:pw"}, "u:pw@", "127.0.0.1", "SOCKS atyp=1 host=127.0.0.1 "},
        {{"--bound-type", "3"}, "", "127.0.0.1", "SOCKS atyp=1"},
        {{"--bound-type", "4"}, "", "127.0.0.1", "SOCKS atyp=1"},
    };
    for (const auto& c : cases) {
        Outcome o = get(c.stub, c.userInfo, c.host, 2);
        ASSERT_TRUE(o.sent) << c.host << " " << o.resp.body;
        EXPECT_EQ(o.resp.status, 200);
        EXPECT_EQ(o.resp.body, "twenty bytes of text");
        // The second request reused the tunnel.
        ASSERT_EQ(o.log.size(), 1u) << c.host;
        EXPECT_EQ(o.log[0].rfind(c.logStart, 0), 0u) << o.log[0];
        EXPECT_NE(o.log[0].find(c.userInfo.empty() ? "methods=00 " : "user=u methods=0002 "),
                  std::string::npos)
            << o.log[0];
    }
}

TEST_F(SOCKS5Test, FailuresSayWhy) {
    struct Case {
        std::vector<std::string> stub;
        std::string userInfo, body;
    } cases[] = {
        {{"--auth", "u:pw"}, "u:bad@", "Basic auth failed\n"},
        {{"--method", "255"}, "", "Auth methods not supported\n"},
        {{"--reply", "1"}, "", "General SOCKS server failure\n"},
        {{"--reply", "2"}, "", "Connection not allowed by ruleset\n"},
        {{"--reply", "3"}, "", "Network unreachable\n"},
        {{"--reply", "4"}, "", "Host unreachable\n"},
        {{"--reply", "5"}, "", "Connection refused\n"},
        {{"--reply", "6"}, "", "TTL expired\n"},
        {{"--reply", "7"}, "", "Command not supported\n"},
        {{"--reply", "8"}, "", "Address type not supported\n"},
        {{"--reply", "9"}, "", "SOCKS protocol error\n"},
        {{}, std::string(256, 'u') + ":p@", "SOCKS5 host name, user or password longer than 255 bytes\n"},
    };
    for (const auto& c : cases) {
        Outcome o = get(c.stub, c.userInfo, "127.0.0.1");
        EXPECT_FALSE(o.sent);
        EXPECT_EQ(o.resp.status, 400);
        EXPECT_EQ(o.resp.reason, "Failed to open connection");
        EXPECT_EQ(o.resp.body, c.body);
    }
}

} // namespace
} // namespace quiravel
