// The pieces of the HTTP stack that need no server: URL splitting and
// redaction, the text utilities, base64, authenticators and redirects,
// challenge parsing, proxy exceptions, proxy settings and HTTP dates.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/ParseUtils.h"
#include "base/StringUtils.h"
#include "base/base64.h"
#include "readdata/remote/HTTPAuth.h"
#include "readdata/remote/HTTPClient.h"
#include "readdata/remote/HTTPFile.h"
#include "readdata/remote/HTTPProxyOpener.h"
#include "readdata/remote/HTTPRequest.h"
#include "readdata/remote/SOCKS5Opener.h"

namespace quiravel {
namespace {

TEST(ParseURL, SplitsEveryPart) {
    struct Case {
        const char* url;
        const char *scheme, *host, *port, *user, *password, *path, *query;
    } cases[] = {
        {"http://h.example", "http", "h.example", "", "", "", "", ""},
        {"https://h:8443/a/b.bam?x=1&y=%2F", "https", "h", "8443", "", "", "/a/b.bam", "x=1&y=%2F"},
        {"http://u:p:q@h:80/p%20x", "http", "h", "80", "u", "p:q", "/p%20x", ""},
        {"http://u@h/p", "http", "h", "", "u", "", "/p", ""},
        {"h:81/p", "", "h", "81", "", "", "/p", ""},
        {"http://a:1@b/p", "http", "b", "", "a", "1", "/p", ""},
        {"http://[::1]:8080/p?q", "http", "::1", "8080", "", "", "/p", "q"},
        {"https://u:p@[fe80::1%25lo]/x", "https", "fe80::1%25lo", "", "u", "p", "/x", ""},
        {"http://[::1]", "http", "::1", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        HTTPRequest r;
        ASSERT_TRUE(r.parse(c.url));
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.scheme, c.scheme) << c.url;
        EXPECT_EQ(r.host, c.host) << c.url;
        EXPECT_EQ(r.port, c.port) << c.url;
        EXPECT_EQ(r.user, c.user) << c.url;
        EXPECT_EQ(r.password, c.password) << c.url;
        EXPECT_EQ(r.path, c.path) << c.url;
        EXPECT_EQ(r.query, c.query) << c.url;
        std::string h = c.host;
        EXPECT_EQ(r.hostField(), h.find(':') == std::string::npos ? h : "[" + h + "]") << c.url;
    }
}

TEST(ParseURL, RedactionHidesPasswordAndQuery) {
    EXPECT_EQ(redactURL("https://u:secret@h:1/a.bam?X-Sig=abc"), "https://u:***@h:1/a.bam?***");
    EXPECT_EQ(redactURL("http://h/a.bam"), "http://h/a.bam");
    // A user name given alone is often a token.
    EXPECT_EQ(redactURL("http://u@h"), "http://***@h");
    EXPECT_EQ(redactURL("https://ghp_TOKEN123@h/x.vcf.gz"), "https://***@h/x.vcf.gz");
    // Words of a command line: options with a URL, joined or as the next word.
    EXPECT_EQ(redactCommandWord("--dbsnp=https://TOKEN@h/d.vcf.gz?X-Amz-Signature=s"),
              "--dbsnp=https://***@h/d.vcf.gz?***");
    EXPECT_EQ(redactCommandWord("s3://bucket/k.vcf.gz?sig=abc"), "s3://bucket/k.vcf.gz?***");
    EXPECT_EQ(redactCommandWord("--dbsnp"), "--dbsnp");
}

TEST(TextUtils, SplitJoinAndKeyValues) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitByChar("a,,b,", ','), (V{"a", "", "b", ""}));
    EXPECT_EQ(splitByChar("", ','), (V{""}));
    EXPECT_EQ(join(V{"", "b", "c"}, '/'), "b/c");
    EXPECT_EQ(join(V{"a", "", "c"}, '/'), "a//c");
    // Query texts split as every key=value text is: a key given twice keeps
    // its last value, a piece without '=' is a key with an empty value, an
    // empty piece the empty key, a separator at the very end adds nothing.
    std::map<std::string, std::string> m;
    parseKeyValueMap("a=1&b&a=2&c=x=y&&", "&", "=", m);
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "2"}, {"b", ""}, {"c", "x=y"}, {"", ""}}));
}

TEST(Base64, EncodesAndDecodes) {
    EXPECT_EQ(base64Encode("u:p", 3, true), "dTpw");
    EXPECT_EQ(base64Encode(":", 1, true), "Og==");
    EXPECT_EQ(base64Encode("ab", 2, false), "YWI=\n");
    std::string big(100, 'x');
    std::string text = base64Encode(big.data(), big.size(), false);
    EXPECT_EQ(text.find('\n'), 64u);
    EXPECT_EQ(text.back(), '\n');
    std::vector<unsigned char> out;
    EXPECT_EQ(base64Decode(text, out), 100);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 100), big);
    EXPECT_EQ(base64Decode("AAEC", out), 3);
    EXPECT_EQ(out.size(), 4u); // not shrunk: callers use the count
    EXPECT_EQ(base64Decode("YWI", out), 2);
    EXPECT_LT(base64Decode("Y*I=", out), 0);
    EXPECT_LT(base64Decode("YQ==YQ==", out), 0);
    std::string all;
    for (int i = 0; i < 256; ++i) all += (char)i;
    EXPECT_EQ(base64Decode(base64Encode(all.data(), all.size(), true), out), 256);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 256), all);
}

TEST(HTTPAuth, BasicAddsItsHeaderOnce) {
    HTTPRequest r;
    r.user = "u";
    r.password = "p";
    BasicAuth(true).authorize(r);
    EXPECT_EQ(r.headers.at("Proxy-Authorization"), "Basic dTpw");
    r.password = "other";
    BasicAuth(true).authorize(r);
    EXPECT_EQ(r.headers.at("Proxy-Authorization"), "Basic dTpw");
    HTTPRequest e;
    BasicAuth(false).authorize(e);
    EXPECT_EQ(e.headers.at("Authorization"), "Basic Og==");
}

TEST(HTTPAuth, RedirectsRewriteTheRequest) {
    struct Case {
        const char* from;
        const char* location;
        bool followed;
        const char *scheme, *host, *port, *path;
    } cases[] = {
        {"http://u:p@a:1/x?q=1", "https://b:2/y?z=3", true, "https", "b", "2", "/y?z=3"},
        {"http://a:1/x", "/other", true, "http", "a", "1", "/other"},
        {"http://a:1/x", "http://c/p", true, "http", "c", "", "/p"},
        {"http://a:1/x", "http://c:5", true, "http", "c", "5", "/"},
        {"https://a/x", "http://c/p", false, "https", "a", "", "/x"},
        {"https://a/x", "https://c/p", true, "https", "c", "", "/p"},
        {"http://a/x", "http://[::1]:8080/p", true, "http", "::1", "8080", "/p"},
        {"http://a/x", "http://v:w@d:9/p", true, "http", "d", "9", "/p"},
    };
    for (const auto& c : cases) {
        HTTPRequest r;
        r.parse(c.from);
        HTTPResponse resp;
        resp.headers["location"] = c.location;
        EXPECT_EQ(defaultHTTPAuth().handleResponse(r, resp), c.followed) << c.location;
        EXPECT_EQ(r.scheme, c.scheme) << c.location;
        EXPECT_EQ(r.host, c.host) << c.location;
        EXPECT_EQ(r.port, c.port) << c.location;
        EXPECT_EQ(r.path, c.path) << c.location;
    }
    HTTPRequest r;
    r.parse("http://u:p@a/x?q=1");
    HTTPResponse resp;
    resp.headers["location"] = "http://b/y";
    defaultHTTPAuth().handleResponse(r, resp);
    EXPECT_EQ(r.user + ":" + r.password + "?" + r.query, "u:p?q=1");
    HTTPResponse none;
    EXPECT_FALSE(defaultHTTPAuth().handleResponse(r, none));
}

TEST(ProxyChallenge, ParsesTheForms) {
    std::vector<AuthChallenge> ch;
    ASSERT_TRUE(parseChallenges("Basic realm=\"a \\\"q\\\" b\"", ch));
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch[0].scheme, "basic");
    EXPECT_EQ(ch[0].params.at("realm"), "a \"q\" b");
    ASSERT_TRUE(parseChallenges("Negotiate, Basic realm=x, Charset=UTF-8", ch));
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_EQ(ch[0].scheme, "negotiate");
    EXPECT_EQ(ch[1].params.at("charset"), "UTF-8");
    for (const char* bad : {"", "Basic realm=\"open", "Basic realm=x, Negotiate", "Basic =x", "B@sic"})
        EXPECT_FALSE(parseChallenges(bad, ch)) << bad;
}

TEST(NoProxy, MatchesHostEndings) {
    using V = std::vector<std::string>;
    struct Case {
        V list;
        const char* host;
        bool match;
    } cases[] = {
        {{"example.com"}, "www.example.com", true},
        {{"example.com"}, "badexample.com", true},
        {{"EXAMPLE.com"}, "a.example.COM", true},
        {{"x.example.com"}, "example.com", false},
        {{"a", ""}, "anything", true},
        {{" a.com"}, "a.com", false},
        {{"*"}, "h", true},
        {{}, "h", false},
        {{}, "/", true},
        {{"127.0.0.1"}, "127.0.0.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(matchNoProxy(c.host, c.list), c.match) << c.host;
}

TEST(ProxySettings, ChooseTheOpener) {
    struct Case {
        const char* value;
        const char* describe;
    } cases[] = {
        {nullptr, "DIRECT"},
        {"127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"http://127.0.0.1/", "http://127.0.0.1:http"},
        {"http://user:s3cret@127.0.0.1:8", "http://user:***@127.0.0.1:8"},
        {"socks5://u:pw@127.0.0.1", "socks5://u:***@127.0.0.1:socks5"},
        {"socks://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
        {"https://127.0.0.1:9", "DIRECT"},
    };
    for (const auto& c : cases) {
        if (c.value)
            setenv("http_proxy", c.value, 1);
        else
            unsetenv("http_proxy");
        HTTPClient client;
        initProxyFromEnv(client);
        EXPECT_EQ(client.opener->describe(), c.describe) << (c.value ? c.value : "unset");
    }
    unsetenv("http_proxy");
    setenv("HTTP_PROXY", "socks5://127.0.0.1:7", 1);
    HTTPClient client;
    initProxyFromEnv(client);
    auto* s = dynamic_cast<SOCKS5Opener*>(client.opener.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->proxyPort(), "7");
    unsetenv("HTTP_PROXY");
}

TEST(SOCKS5, ReplyTexts) {
    EXPECT_STREQ(SOCKS5Opener::replyText(5), "Connection refused");
    EXPECT_STREQ(SOCKS5Opener::replyText(8), "Address type not supported");
    EXPECT_STREQ(SOCKS5Opener::replyText(9), "SOCKS protocol error");
}

TEST(HTTPFile, DatesInTheThreeForms) {
    EXPECT_EQ(HTTPFile::parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(HTTPFile::parseHTTPDate("Sunday, 06-Nov-1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(HTTPFile::parseHTTPDate("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(HTTPFile::parseHTTPDate("yesterday"), -1);
}

TEST(HTTPClient, ExchangeOnAMalformedRequest) {
    HTTPClient client;
    initProxyFromEnv(client);
    HTTPRequest r;
    r.parse("ftp://127.0.0.1/x");
    HTTPResponse resp;
    EXPECT_FALSE(httpSend(client, r, resp, defaultHTTPAuth()));
    EXPECT_EQ(resp.status, 400);
    EXPECT_EQ(resp.reason, "Unknown scheme ftp");
}

} // namespace
} // namespace quiravel
