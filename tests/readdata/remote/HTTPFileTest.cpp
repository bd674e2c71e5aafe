// Remote files over plain HTTP against the loopback stand-in server: the
// bytes equal the local file's, the requests are the ones expected, and every
// status, redirect and damaged answer ends as the handle says.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "RemoteTestUtil.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/remote/HTTPClient.h"
#include "readdata/remote/HTTPFile.h"

namespace quiravel {
namespace {

using remotetest::StubServer;

constexpr size_t kMiB = 1048576;

class HTTPFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testutil::TempDir("httpfile_");
        data_ = new std::string(remotetest::randomBytes(2 * kMiB + 12345));
        testutil::writeFile(dir_->path("data.bin"), *data_);
        testutil::writeFile(dir_->path("small.txt"), "twenty bytes of text");
        server_ = new StubServer({"http", "--root", dir_->path(), "--stall", "20"}, dir_->path("log"));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete data_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_GT(server_->port(), 0);
        // The environment's proxy settings were cleared before start-up.
        ASSERT_EQ(defaultHTTPClient().opener->describe(), "DIRECT");
        server_->clearLog();
    }

    static std::string url(const std::string& path) { return server_->url() + path; }

    // Everything read from `name`, or the error code.
    static int readAll(const std::string& name, std::string& out) {
        out.clear();
        errno = 0;
        auto h = IOHandle::open(name.c_str(), "r");
        if (!h) return errno;
        char buf[65536];
        for (;;) {
            ssize_t n = h->read(buf, sizeof buf);
            if (n < 0) return h->error();
            if (n == 0) return 0;
            out.append(buf, (size_t)n);
        }
    }

    static testutil::TempDir* dir_;
    static std::string* data_;
    static StubServer* server_;
};

testutil::TempDir* HTTPFileTest::dir_;
std::string* HTTPFileTest::data_;
StubServer* HTTPFileTest::server_;

TEST_F(HTTPFileTest, SequentialReadIsOneHeadAndOneGetPerMiBOnOneConnection) {
    std::string got;
    ASSERT_EQ(readAll(url("/data.bin"), got), 0);
    EXPECT_TRUE(got == *data_);
    auto log = server_->log();
    size_t gets = (size_t)std::ceil((double)data_->size() / kMiB);
    ASSERT_EQ(log.size(), 1 + gets);
    EXPECT_EQ(log[0], "HEAD /data.bin - conn=" + log[0].substr(log[0].find("conn=") + 5));
    std::string conn = log[0].substr(log[0].find("conn="));
    for (size_t i = 0; i < gets; ++i) {
        size_t end = std::min((i + 1) * kMiB, data_->size()) - 1;
        EXPECT_EQ(log[1 + i],
                  "GET /data.bin bytes=" + std::to_string(i * kMiB) + "-" + std::to_string(end) + " " + conn);
    }
}

TEST_F(HTTPFileTest, SeeksReadTheLocalBytes) {
    auto h = IOHandle::open(url("/data.bin").c_str(), "r");
    ASSERT_TRUE(h);
    int64_t size = (int64_t)data_->size();
    EXPECT_EQ(h->size(), size);
    EXPECT_GT(h->mtime(), 0);
    struct Case {
        int64_t off;
        int whence;
        int64_t expect; // position, or -1
    } cases[] = {
        {0, SEEK_SET, 0},
        {(int64_t)kMiB - 10, SEEK_SET, kMiB - 10},
        {5, SEEK_CUR, kMiB + 15},
        {-100, SEEK_END, size - 100},
        {2 * (int64_t)kMiB - 1, SEEK_SET, 2 * kMiB - 1},
        {size, SEEK_SET, size},
        {size + 1, SEEK_SET, -1},
        {-1, SEEK_SET, -1},
        {10, SEEK_SET, 10},
    };
    for (const auto& c : cases) {
        int64_t pos = h->seek(c.off, c.whence);
        EXPECT_EQ(pos, c.expect) << c.off;
        if (pos < 0) continue;
        EXPECT_EQ(h->seek(0, SEEK_CUR), pos);
        char buf[20];
        ssize_t n = h->read(buf, sizeof buf);
        size_t want = std::min<size_t>(20, data_->size() - (size_t)pos);
        ASSERT_EQ(n, (ssize_t)want) << pos;
        EXPECT_EQ(std::string(buf, (size_t)n), data_->substr((size_t)pos, want)) << pos;
    }
    EXPECT_EQ(h->error(), EINVAL);
    std::unique_ptr<IOHandle> d(h->dup());
    char buf[8];
    ASSERT_EQ(d->read(buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), data_->substr(0, 8));
    EXPECT_EQ(d->write("x", 1), -1);
    EXPECT_EQ(d->flush(), -1);
}

TEST_F(HTTPFileTest, StatusesAndRedirects) {
    int other = server_->port();
    struct Case {
        std::string path;
        int error;
        size_t requests; // in the server log
    } cases[] = {
        {"/status/404/small.txt", ENOENT, 3},
        {"/status/403/small.txt", EACCES, 3},
        {"/status/500/small.txt", EIO, 3},
        {"/status/308/small.txt", EIO, 3},
        {"/429once/small.txt", 0, 4},
        {"/redir/301/4/small.txt", 0, 6},
        {"/redir/302/1/redir/303/1/redir/307/1/small.txt", 0, 5},
        // Redirects rewrite the kept request: an endless chain fails every
        // attempt after five passes.
        {"/redir/302/50/small.txt", EIO, 15},
        {"/abs/http/" + std::to_string(other) + "/small.txt", 0, 3},
        // A location without a path means the server's root.
        {"/hostonly/" + std::to_string(other) + "/", ENOENT, 4},
        {"/missing.txt", ENOENT, 3},
    };
    for (const auto& c : cases) {
        server_->clearLog();
        std::string got;
        EXPECT_EQ(readAll(url(c.path), got), c.error) << c.path;
        if (c.error == 0) {
            EXPECT_EQ(got, "twenty bytes of text") << c.path;
        }
        EXPECT_EQ(server_->log().size(), c.requests) << c.path;
    }
}

TEST_F(HTTPFileTest, ServerQuirksThatStillGiveTheBytes) {
    for (const char* p :
         {"/chunked/data.bin", "/folded/data.bin", "/http10/data.bin", "/norange/small.txt"}) {
        std::string got;
        EXPECT_EQ(readAll(url(p), got), 0) << p;
        EXPECT_TRUE(got ==
                    (std::string(p).find("small") != std::string::npos ? "twenty bytes of text" : *data_))
            << p;
    }
    // HTTP/1.0 answers are never pooled: one connection per request.
    server_->clearLog();
    std::string got;
    ASSERT_EQ(readAll(url("/http10/data.bin"), got), 0);
    auto log = server_->log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].substr(log[0].find("conn=")), log[1].substr(log[1].find("conn=")));
}

TEST_F(HTTPFileTest, DamagedAnswersEndInEIO) {
    const char* cases[] = {"/short/data.bin", "/chunkcut/data.bin", "/nolength/data.bin",
                           "/otherrange/data.bin", "/longline/data.bin"};
    for (const char* p : cases) {
        testing::internal::CaptureStderr();
        std::string got;
        int err = readAll(url(p), got);
        std::string err_text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, EIO) << p;
        EXPECT_LT(got.size(), data_->size()) << p;
        EXPECT_NE(err_text.find("Failed to read " + url(p)), std::string::npos) << p << err_text;
    }
}

// A server that answers a range with the whole object can serve no read: the
// read throws one message naming the object and the missing support, and
// prints nothing (no exchange, no object bytes).
TEST_F(HTTPFileTest, ServerIgnoringRangesEndsTheReadWithOneMessage) {
    testing::internal::CaptureStderr();
    std::string message;
    try {
        std::string got;
        readAll(url("/norange/data.bin"), got);
    } catch (const RuntimeError& e) {
        message = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(message.find("Failed to read " + url("/norange/data.bin") +
                           ": the server does not support byte ranges (HTTP Range)"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

TEST_F(HTTPFileTest, OpeningRefusals) {
    errno = 0;
    EXPECT_FALSE(IOHandle::open(url("/small.txt").c_str(), "w"));
    EXPECT_EQ(errno, EROFS);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(IOHandle::open("http://127.0.0.1:nosuchport/x", "r"));
    EXPECT_FALSE(IOHandle::open("http:///x", "r"));
    // A port nobody listens on: the stub's own port once it is gone is not
    // known, so use port 1, which is never served here.
    EXPECT_FALSE(IOHandle::open("http://u:hidden@127.0.0.1:1/x", "r"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unknown port nosuchport"), std::string::npos) << err;
    EXPECT_NE(err.find("malformed URL"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to connect: Connection refused"), std::string::npos) << err;
    EXPECT_EQ(err.find("hidden"), std::string::npos) << err;
    // Object-store names are checked before any credential is looked for.
    for (const char* bad : {"s3://bucket", "oss://bucket?x=1", "s3://u:p@bucket/k", "oss://bucket:99/k"}) {
        errno = 0;
        EXPECT_FALSE(IOHandle::open(bad, "r"));
        EXPECT_EQ(errno, ENOENT) << bad;
    }
    auto q = IOHandle::open(url("/small.txt").c_str(), "q");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->size(), 20);
}

TEST_F(HTTPFileTest, BracketedIPv6LiteralsAreServed) {
    StubServer v6({"http", "--root", dir_->path(), "--bind", "::1"});
    if (v6.port() <= 0) GTEST_SKIP() << "no IPv6 loopback here";
    std::string got;
    ASSERT_EQ(readAll("http://[::1]:" + std::to_string(v6.port()) + "/data.bin", got), 0);
    EXPECT_TRUE(got == *data_);
}

TEST_F(HTTPFileTest, ExchangesPoolConnectionsAndDumpHidesSecrets) {
    HTTPRequest req;
    req.parse(url("/small.txt"));
    req.headers["Authorization"] = "Bearer sekrit-token";
    HTTPResponse resp;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(httpSend(defaultHTTPClient(), req, resp, defaultHTTPAuth()));
        EXPECT_EQ(resp.status, 200);
        EXPECT_EQ(resp.body, "twenty bytes of text");
    }
    auto log = server_->log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].substr(log[0].find("conn=")), log[2].substr(log[2].find("conn=")));
    req.parse(url("/folded/small.txt"));
    ASSERT_TRUE(httpSend(defaultHTTPClient(), req, resp, defaultHTTPAuth()));
    EXPECT_EQ(resp.headers.at("x-stub"), "one,two");
    EXPECT_EQ(resp.headers.at("x-fold"), "first  second");
    EXPECT_EQ(resp.headers.at("set-cookie").size(), 3002u);
    testing::internal::CaptureStderr();
    dumpExchange(req, resp);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("sekrit"), std::string::npos);
    // One line: no header block, no response bytes.
    EXPECT_EQ(err, "HTTP GET " + req.host + "/folded/small.txt failed: 200 OK\n");
    req.parse(url("/small.txt?X-Amz-Signature=secret-sig"));
    resp.reason = "Bad\x1b[31m";
    testing::internal::CaptureStderr();
    dumpExchange(req, resp);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("secret-sig"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.rfind("HTTP GET " + req.host + "/small.txt", 0), 0u) << err;
    EXPECT_NE(err.find(" failed: 200 Bad?[31m\n"), std::string::npos) << err;
}

} // namespace
} // namespace quiravel
