#include "readdata/remote/HTTPClient.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/Env.h"
#include "readdata/remote/HTTPProxyOpener.h"
#include "readdata/remote/SOCKS5Opener.h"

namespace quiravel {

HTTPClient::HTTPClient() = default;
HTTPClient::~HTTPClient() = default;

HTTPClient& defaultHTTPClient() {
    static HTTPClient* client = [] {
        // Kept until the process ends: remote handles may still be closed
        // by exit-time clean-up after static destructors would have run.
        static HTTPClient c;
        initProxyFromEnv(c);
        return &c;
    }();
    return *client;
}

void initProxyFromEnv(HTTPClient& client) {
    const char* v = Env::get("http_proxy");
    if (!v) v = Env::get("HTTP_PROXY");
    if (!v) {
        client.opener = std::make_unique<HTTPOpener>(client);
        return;
    }
    std::string value = v, scheme = "http", rest = value;
    size_t s = value.find("://");
    if (s != std::string::npos) {
        scheme = value.substr(0, s);
        rest = value.substr(s + 3);
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) rest.resize(slash);
    std::string user, password, host, port;
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        std::string info = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t c = info.find(':');
        user = info.substr(0, c);
        if (c != std::string::npos) password = info.substr(c + 1);
    }
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    } else {
        host = rest;
        port = scheme;
    }
    if (scheme == "http")
        client.opener = std::make_unique<HTTPProxyOpener>(client, host, port, user, password);
    else if (scheme == "socks" || scheme == "socks5")
        client.opener = std::make_unique<SOCKS5Opener>(client, host, port, user, password);
    else
        client.opener = std::make_unique<HTTPOpener>(client);
}

bool writeRequest(HTTPConnection& conn, const HTTPRequest& req) {
    std::string out;
    out.reserve(256 + req.body.size());
    out += req.method;
    out += ' ';
    out += req.path.empty() ? "/" : req.path;
    if (!req.query.empty()) out += "?" + req.query;
    out += " HTTP/1.1\r\n";
    for (const auto& h : req.headers) out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    out += req.body;
    return conn.writeAll(out.data(), out.size());
}

namespace {

bool failRead(HTTPResponse& resp, const char* what, const HTTPConnection& conn) {
    std::string cause = conn.error().empty() ? "malformed" : conn.error();
    resp.reason = std::string(what) + ": " + cause;
    return false;
}

} // namespace

bool readStatusLine(HTTPConnection& conn, HTTPResponse& resp) {
    std::string line;
    if (conn.readLine(line) <= 0) return failRead(resp, "Failed to read the status line", conn);
    size_t sp = line.find(' ');
    if (line.compare(0, 5, "HTTP/") != 0 || sp == std::string::npos) {
        resp.reason = "Malformed status line";
        return false;
    }
    std::string version = line.substr(5, sp - 5);
    int v = version == "1.1" ? 11 : version == "1.0" ? 10 : version == "0.9" ? 9 : 0;
    size_t sp2 = line.find(' ', sp + 1);
    if (v == 0 || sp2 == std::string::npos) {
        resp.reason = "Malformed status line";
        return false;
    }
    std::string code = line.substr(sp + 1, sp2 - sp - 1);
    char* end = nullptr;
    long status = strtol(code.c_str(), &end, 10);
    if (code.empty() || *end != '\0' || status < 100 || status > 999) {
        resp.reason = "Malformed status line";
        return false;
    }
    resp.version = v;
    resp.status = (int32_t)status;
    resp.reason = line.substr(sp2 + 1);
    return true;
}

bool readResponseHeaders(HTTPConnection& conn, std::map<std::string, std::string>& headers) {
    std::string line;
    std::string last;
    for (;;) {
        // A header block cut short is a truncated answer, not an empty one.
        if (conn.readLine(line) <= 0) return false;
        if (line.empty()) return true;
        if (line[0] == ' ' || line[0] == '\t') {
            if (last.empty()) return false;
            headers[last] += line;
            continue;
        }
        size_t c = line.find(':');
        if (c == std::string::npos) return false;
        std::string name = line.substr(0, c);
        for (char& ch : name) ch = (char)tolower((unsigned char)ch);
        size_t vs = c + 1;
        while (vs < line.size() && (line[vs] == ' ' || line[vs] == '\t')) ++vs;
        std::string value = line.substr(vs);
        auto it = headers.find(name);
        if (it == headers.end())
            headers.emplace(name, value);
        else
            it->second += "," + value;
        last = name;
    }
}

bool readFixedBody(HTTPConnection& conn, std::string& body, int64_t count) {
    if (count < 0) return false;
    return conn.readExact(body, (size_t)count);
}

bool readChunkedBody(HTTPConnection& conn, std::string& body) {
    std::string line;
    for (;;) {
        // The end of the connection before the last chunk is a truncation.
        if (conn.readLine(line) <= 0) return false;
        char* end = nullptr;
        long size = strtol(line.c_str(), &end, 16);
        if (end == line.c_str() || size < 0) return false;
        if (size > 0 && !conn.readExact(body, (size_t)size)) return false;
        if (size == 0) {
            // Trailer fields up to the empty line end the body.
            do {
                if (conn.readLine(line) <= 0) return false;
            } while (!line.empty());
            return true;
        }
        if (conn.readLine(line) <= 0 || !line.empty()) return false;
    }
}

bool readResponseBody(HTTPConnection& conn, HTTPResponse& resp) {
    bool framed = false;
    auto cl = resp.headers.find("content-length");
    if (cl != resp.headers.end()) {
        char* end = nullptr;
        errno = 0;
        long long n = strtoll(cl->second.c_str(), &end, 10);
        if (end == cl->second.c_str() || *end != '\0' || n < 0 || n > INT32_MAX || errno) return false;
        if (!readFixedBody(conn, resp.body, n)) return false;
        framed = true;
    }
    auto te = resp.headers.find("transfer-encoding");
    if (te != resp.headers.end() && te->second == "chunked") {
        if (!readChunkedBody(conn, resp.body)) return false;
        framed = true;
    }
    // Without a length the body is taken as empty; whatever the server sends
    // after it must not be read as the next answer.
    bool noBody = resp.status < 200 || resp.status == 204 || resp.status == 304;
    if (!framed && !noBody) conn.setReusable(false);
    return true;
}

bool readResponse(HTTPConnection& conn, HTTPResponse& resp, bool head) {
    if (!readStatusLine(conn, resp)) return false;
    if (!readResponseHeaders(conn, resp.headers)) return failRead(resp, "Failed to read the headers", conn);
    if (!head && !readResponseBody(conn, resp)) return failRead(resp, "Failed to read the body", conn);
    return true;
}

bool sendRequest(HTTPClient& client, HTTPRequest& req, HTTPResponse& resp) {
    if (req.scheme != "http" && req.scheme != "https") {
        resp.status = 400;
        resp.reason = "Unknown scheme " + req.scheme;
        return false;
    }
    resp.status = 0;
    resp.version = 0;
    resp.reason.clear();
    resp.headers.clear();
    resp.body.clear();
    std::unique_ptr<HTTPConnection> conn = client.opener->open(req, resp);
    if (!conn) {
        if (resp.status == 0) setOpenFailure(resp, "Failed to open connection\n");
        return false;
    }
    if (!writeRequest(*conn, req)) {
        resp.reason = "Failed to send the request: " + conn->error();
        return false;
    }
    if (!readResponse(*conn, resp, req.method == "HEAD")) return false;
    releaseConnection(*client.opener, std::move(conn), req, resp);
    return true;
}

bool httpSend(HTTPClient& client, HTTPRequest& req, HTTPResponse& resp, HTTPAuth& auth) {
    req.headers["Connection"] = req.close ? "close" : "keep-alive";
    for (int pass = 0; pass < 5; ++pass) {
        // Set at every pass: a redirect may have named another host.
        req.headers["Host"] = req.hostField();
        resp.headers.clear();
        resp.body.clear();
        auth.authorize(req);
        if (!sendRequest(client, req, resp)) return false;
        int s = resp.status;
        if (s == 301 || s == 302 || s == 303 || s == 307) {
            if (!auth.handleResponse(req, resp)) return true;
            continue;
        }
        if (s == 429) {
            // One wait for every thread of the process, spread between
            // processes that share a server.
            std::this_thread::sleep_for(std::chrono::milliseconds((getpid() % 100) * 10));
            continue;
        }
        return true;
    }
    return true;
}

void releaseConnection(HTTPOpener& opener, std::unique_ptr<HTTPConnection> conn, const HTTPRequest& req,
                       const HTTPResponse& resp) {
    if (req.close || resp.version == 10 || resp.version == 9) return;
    auto it = resp.headers.find("connection");
    if (it != resp.headers.end() && strcasecmp(it->second.c_str(), "close") == 0) return;
    if (!conn->idleAndOpen()) return;
    opener.pool().put(HTTPOpener::poolKey(req), std::move(conn));
}

// One line, never the headers or the body: either may carry a credential
// (a token, a signed URL in a redirect) or bytes no terminal should get.
void dumpExchange(const HTTPRequest& req, const HTTPResponse& resp) {
    std::string where = req.host + req.path;
    const size_t q = where.find('?');
    if (q != std::string::npos) where = where.substr(0, q) + "?***";
    std::string reason;
    for (char c : resp.reason.substr(0, 100)) reason += (c >= 0x20 && c < 0x7f) ? c : '?';
    fprintf(stderr, "HTTP %s %s failed: %d %s%s%s\n", req.method.c_str(), where.c_str(), resp.status,
            reason.c_str(), resp.refusal.empty() ? "" : ": ", resp.refusal.c_str());
}

} // namespace quiravel
