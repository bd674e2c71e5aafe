// The request signers against the providers' published examples, their edge
// rules, their redirect rules, and an independent Python signer
// (tests/tools/cloudsign.py) on many random requests.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "RemoteTestUtil.h"
#include "base/compat.h"
#include "readdata/remote/AWSAuth.h"
#include "readdata/remote/AliyunAuth.h"
#include "readdata/remote/CloudClock.h"

namespace quiravel {
namespace {

constexpr int64_t k20130524 = 1369353600; // 2013-05-24T00:00:00Z
constexpr int64_t kNov2005 = 1132253398;  // Thu, 17 Nov 2005 18:49:58 GMT
const KeyTriple kAwsExample = {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};

class FixedClock {
public:
    explicit FixedClock(int64_t t) {
        CloudClock::set([t] { return t; });
    }
    ~FixedClock() { CloudClock::set(nullptr); }
};

TEST(Digests, KnownValues) {
    EXPECT_EQ(lowerHex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(lowerHex(sha256Lines({"a", "b"})), lowerHex(sha256("a\nb")));
    // RFC 4231 test case 2 and RFC 2202 test case 2.
    EXPECT_EQ(lowerHex(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(lowerHex(hmacSha256Lines("Jefe", {"what do ya want", "for nothing?"})),
              lowerHex(hmacSha256("Jefe", "what do ya want\nfor nothing?")));
    EXPECT_EQ(lowerHex(hmacSha1("Jefe", "what do ya want for nothing?")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(trimSpaceTab(" \t a  b \t"), "a  b");
    EXPECT_EQ(trimSpaceTab(" \t "), "");
    EXPECT_EQ(upperCase("get-\xe9"), "GET-\xe9");
    EXPECT_EQ(lowerCase("X-Amz"), "x-amz");
}

TEST(SignAWSv4, PublishedExamples) {
    FixedClock clock(k20130524);
    struct Case {
        const char *query, *requestHash, *signature;
    } cases[] = {
        {"lifecycle=", "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"max-keys=2&prefix=J", "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const auto& c : cases) {
        HTTPRequest req;
        req.method = "GET";
        req.host = "examplebucket.s3.amazonaws.com";
        req.path = "/";
        req.query = c.query;
        signAWSv4(req, "s3", "us-east-1", kAwsExample);
        EXPECT_EQ(req.host, "examplebucket.s3.amazonaws.com");
        EXPECT_EQ(lowerHex(sha256(awsCanonicalRequest(req))), c.requestHash) << c.query;
        EXPECT_EQ(req.headers.at("Authorization"),
                  std::string(
                      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                      "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=") +
                      c.signature);
    }
    EXPECT_EQ(
        lowerHex(awsSigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
        "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SignAWSv4, HeadersHostAndResigning) {
    FixedClock clock(k20130524);
    HTTPRequest req;
    req.method = "head";
    req.host = "bucket";
    req.path = "/k";
    req.headers["Range"] = "bytes=0-9";
    req.headers["Connection"] = "keep-alive";
    req.headers["x-amz-meta-note"] = " \t a  b \t";
    signAWSv4(req, "s3", "eu-west-1", {"id", "secret", "token-1"});
    EXPECT_EQ(req.method, "HEAD");
    EXPECT_EQ(req.host, "bucket.s3.eu-west-1.amazonaws.com");
    EXPECT_EQ(req.headers.at("Host"), req.host);
    EXPECT_EQ(req.headers.at("X-Amz-Security-Token"), "token-1");
    const std::string& auth = req.headers.at("Authorization");
    EXPECT_NE(
        auth.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-meta-note;x-amz-security-token,"),
        std::string::npos)
        << auth;
    EXPECT_NE(awsCanonicalRequest(req).find("\nx-amz-meta-note:a  b\n"), std::string::npos);
    size_t headerCount = req.headers.size();
    // A second signing replaces, keeps the completed host, and drops a token
    // the credentials no longer carry.
    signAWSv4(req, "s3", "eu-west-1", {"id", "secret", ""});
    EXPECT_EQ(req.host, "bucket.s3.eu-west-1.amazonaws.com");
    EXPECT_EQ(req.headers.size(), headerCount - 1);
    EXPECT_EQ(req.headers.count("X-Amz-Security-Token"), 0u);
    EXPECT_NE(req.headers.at("Authorization")
                  .find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
                        "x-amz-meta-note,"),
              std::string::npos);
}

TEST(SignOSS, PublishedExampleAndEdges) {
    HTTPRequest req;
    req.method = "PUT";
    req.path = "/nelson";
    req.headers["X-OSS-Meta-Author"] = "foo@bar.com";
    req.headers["X-OSS-Magic"] = "abracadabra";
    std::string text = ossStringToSign(req, "ODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM=", "text/html",
                                       "Thu, 17 Nov 2005 18:49:58 GMT", "oss-example");
    EXPECT_EQ(text,
              "PUT\nODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM=\ntext/html\nThu, 17 Nov 2005 18:49:58 GMT\n"
              "x-oss-magic:abracadabra\nx-oss-meta-author:foo@bar.com\n/oss-example/nelson");
    EXPECT_EQ(hmacSha1Base64("OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV", text),
              "26NBxoKdsyly4EDv6inkoDft/yA=");
    // The query's pairs sorted by key; a key given twice keeps its first
    // value, a key without '=' an empty one, a value its own '='.
    req.query = "z=x=y&a=2&m&a=1";
    const std::string withQuery = ossStringToSign(req, "", "", "d", "b");
    EXPECT_EQ(withQuery.substr(withQuery.rfind('\n') + 1), "/b/nelson?a=2&m=&z=x=y");

    FixedClock clock(kNov2005);
    HTTPRequest get;
    get.method = "head";
    get.host = "bucket";
    get.query = "b=2&a";
    get.headers["Content-MD5"] = "x";
    get.headers["Content-Type"] = "y";
    get.headers["X-OSS-Security-Token"] = "old";
    get.headers["X-OSS-Zeta"] = "1";
    get.headers["x-oss-alpha"] = "2";
    std::string signedText;
    signOSS(get, "oss", "cn-hangzhou",
            {"44CF9590006BF252F707", "OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV", ""}, &signedText);
    EXPECT_EQ(get.method, "HEAD");
    EXPECT_EQ(get.host, "bucket.oss-cn-hangzhou.aliyuncs.com");
    EXPECT_EQ(get.path, "/");
    EXPECT_EQ(get.headers.count("Content-MD5") + get.headers.count("Content-Type") +
                  get.headers.count("X-OSS-Security-Token"),
              0u);
    EXPECT_EQ(get.headers.at("Date"), "Thu, 17 Nov 2005 18:49:58 GMT");
    // Stored order puts the capitalised name first.
    EXPECT_EQ(signedText,
              "HEAD\n\n\nThu, 17 Nov 2005 18:49:58 GMT\nx-oss-zeta:1\nx-oss-alpha:2\n/bucket/?a=&b=2");
    signOSS(get, "oss", "cn-hangzhou", {"id", "secret", "tok"}, &signedText);
    EXPECT_EQ(get.host, "bucket.oss-cn-hangzhou.aliyuncs.com");
    EXPECT_NE(signedText.find("\nx-oss-security-token:tok\n"), std::string::npos);
    EXPECT_EQ(get.headers.at("Authorization"), "OSS id:" + hmacSha1Base64("secret", signedText));
}

TEST(CloudRedirects, OnlyHttpsHostsInsideTheServiceDomain) {
    AWSCredentials creds;
    creds.region = "us-east-1";
    struct Case {
        std::map<std::string, std::string> headers;
        std::string body;
        bool followed;
        const char *host, *region, *scheme;
    } cases[] = {
        {{{"x-amz-bucket-region", "eu-west-1"}}, "", true, "b", "eu-west-1", "https"},
        {{},
         "<Error><Endpoint>b.s3-eu-west-2.amazonaws.com</Endpoint></Error>",
         true,
         "b.s3-eu-west-2.amazonaws.com",
         "",
         "https"},
        {{{"x-amz-bucket-region", "eu-west-1"}},
         "<Endpoint>b.s3.eu-west-1.amazonaws.com</Endpoint>",
         true,
         "b.s3.eu-west-1.amazonaws.com",
         "eu-west-1",
         "https"},
        {{}, "<Endpoint>evil.example</Endpoint>", false, "b.s3.us-east-1.amazonaws.com", "", "https"},
        {{{"x-amz-bucket-region", "eu/../x"}}, "", false, "b.s3.us-east-1.amazonaws.com", "", "https"},
        {{{"location", "https://b.s3.us-west-2.amazonaws.com/k"}},
         "",
         true,
         "b.s3.us-west-2.amazonaws.com",
         "",
         "https"},
        {{{"location", "http://b.s3.us-west-2.amazonaws.com/k"}},
         "",
         false,
         "b.s3.us-east-1.amazonaws.com",
         "",
         "https"},
        {{{"location", "https://collector.example/k"}},
         "",
         false,
         "b.s3.us-east-1.amazonaws.com",
         "",
         "https"},
        {{}, "", false, "b.s3.us-east-1.amazonaws.com", "", "https"},
    };
    for (const auto& c : cases) {
        AWSAuth auth(&creds, "s3");
        HTTPRequest req;
        req.parse("https://b.s3.us-east-1.amazonaws.com/k");
        HTTPResponse resp;
        resp.status = 301;
        resp.headers = c.headers;
        resp.body = c.body;
        EXPECT_EQ(auth.handleResponse(req, resp), c.followed) << c.body;
        EXPECT_EQ(req.host, c.host) << c.body;
        EXPECT_EQ(auth.regionOverride, c.region) << c.body;
        EXPECT_EQ(req.scheme, c.scheme);
    }
    AliyunCredentials ali;
    AliyunAuth oss(&ali, "oss");
    for (const char* loc : {"http://b.oss-cn-beijing.aliyuncs.com/k", "https://elsewhere.example/k"}) {
        HTTPRequest req;
        req.parse("https://b.oss-cn-hangzhou.aliyuncs.com/k");
        HTTPResponse resp;
        resp.headers["location"] = loc;
        EXPECT_FALSE(oss.handleResponse(req, resp)) << loc;
        EXPECT_EQ(req.host, "b.oss-cn-hangzhou.aliyuncs.com");
    }
    HTTPRequest req;
    req.parse("https://b.oss-cn-hangzhou.aliyuncs.com/k");
    HTTPResponse resp;
    resp.headers["location"] = "https://b.oss-cn-beijing.aliyuncs.com/k";
    EXPECT_TRUE(oss.handleResponse(req, resp));
    EXPECT_EQ(req.host, "b.oss-cn-beijing.aliyuncs.com");
}

// Random requests signed by ours and checked by the Python signer: tokens,
// Content-Type, blanks and tabs in values, lower-case methods, unsorted
// queries, x-oss- names with capitals.
TEST(CloudSigners, AgreeWithAnIndependentSigner) {
    std::mt19937 rng(11);
    auto pick = [&](std::vector<std::string> v) { return v[rng() % v.size()]; };
    testutil::TempDir dir("cloudsign_");
    std::string lines;
    for (int i = 0; i < 200; ++i) {
        bool aws = i % 2 == 0;
        FixedClock clock(k20130524 + (int64_t)(rng() % 400000000));
        HTTPRequest req;
        req.method = pick({"GET", "get", "head", "PUT", "Post"});
        req.host =
            pick({"bucket", "my-bucket", aws ? "b.s3.amazonaws.com" : "b.oss-cn-beijing.aliyuncs.com"});
        req.path = pick({"/", "/k", "/dir/a%20b.bam", "", "/x=y"});
        if (!aws && req.path.empty()) req.path = "/";
        req.query = pick({"", "z=1&a=2", "prefix=J&max-keys=2", "acl", "b=2&a&c=", "a=1&a=2"});
        req.body = pick({"", "", "payload \t body"});
        std::string token = pick({"", "FQoGZXIvYXdzE//token+with/slashes=="});
        req.headers["Range"] = "bytes=0-1048575";
        if (rng() % 2) req.headers["Content-Type"] = pick({"text/plain", " application/xml\t"});
        if (rng() % 2) req.headers[aws ? "X-Amz-Meta-Note" : "X-OSS-Meta-Note"] = pick({"a  b", " \tx y\t "});
        if (rng() % 2) req.headers[aws ? "x-amz-acl" : "x-oss-acl"] = "private";
        KeyTriple keys = {"KEYID" + std::to_string(i), "secret/" + std::to_string(rng()), token};
        std::string region = pick({"us-east-1", "eu-west-1", "cn-beijing"});
        if (aws)
            signAWSv4(req, "s3", region, keys);
        else
            signOSS(req, "oss", region, keys);
        nlohmann::json j;
        j["kind"] = aws ? "aws" : "oss";
        j["method"] = req.method;
        j["path"] = req.path;
        j["query"] = req.query;
        j["body"] = req.body;
        j["secret"] = keys.secret;
        j["region"] = region;
        j["service"] = aws ? "s3" : "oss";
        j["authorization"] = req.headers.at("Authorization");
        nlohmann::json h = nlohmann::json::array();
        for (const auto& kv : req.headers)
            if (kv.first != "Authorization") h.push_back({kv.first, kv.second});
        j["headers"] = h;
        lines += j.dump() + "\n";
    }
    testutil::writeFile(dir.path("requests.jsonl"), lines);
    std::string out;
    int status = testutil::run("python3 " + std::string(TEST_DATA_DIR) + "/../tools/cloudsign.py check " +
                                   dir.path("requests.jsonl") + " 2>&1",
                               &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(testutil::splitLines(out).size(), 200u);
}

} // namespace
} // namespace quiravel
