/*
 * Builds a tunnel through an HTTP proxy and hands it back as if it were a direct connection to the
 * target. The open method first rules out bypassed hosts, unknown ports and pool hits, then sends
 * CONNECT; a 407 answer leads to one more attempt with Basic credentials on another connection.
 * TLS with the target starts only after the proxy has answered 200. The authenticator is the state
 * that threads share here, held in an atomic pointer that is set once. The challenge parser at the
 * end serves the 407 step.
 */
#include "readdata/remote/HTTPProxyOpener.h"

#include <cctype>
#include <cstring>

#include "readdata/remote/HTTPClient.h"

namespace quiravel {

// ---------------------------------------------------------------------------
// ProxyOpener

ProxyOpener::ProxyOpener(const HTTPClient& client, const char* scheme, std::string host, std::string port,
                         std::string user, std::string password)
    : HTTPOpener(client), scheme_(scheme), proxyHost_(std::move(host)), proxyPort_(std::move(port)),
      proxyUser_(std::move(user)), proxyPassword_(std::move(password)) {}

// The mask appears as soon as a user or a password is set, so user "u" without a password also
// shows as "u:***@".
std::string ProxyOpener::describe() const {
    std::string out = scheme_ + "://";
    if (!proxyUser_.empty() || !proxyPassword_.empty()) out += proxyUser_ + ":***@";
    out += proxyHost_;
    if (!proxyPort_.empty()) out += ":" + proxyPort_;
    return out;
}

bool ProxyOpener::bypass(const HTTPRequest& req) const {
    return req.noProxy != 0 || matchNoProxy(req.host);
}

// Runs before anything is connected, so a bad port costs no network traffic. The number is needed
// because the CONNECT target is written with it even when the request names a service.
int ProxyOpener::targetPort(const HTTPRequest& req, HTTPResponse& resp) const {
    const std::string& text = req.port.empty() ? req.scheme : req.port;
    int port = resolvePort(text);
    if (port < 0) setOpenFailure(resp, "Unknown port " + text + "\n");
    return port;
}

// ---------------------------------------------------------------------------
// HTTPProxyOpener

HTTPProxyOpener::HTTPProxyOpener(const HTTPClient& client, std::string host, std::string port,
                                 std::string user, std::string password)
    : ProxyOpener(client, "http", std::move(host), std::move(port), std::move(user), std::move(password)) {}

HTTPProxyOpener::~HTTPProxyOpener() {
    delete proxyAuth_.load();
}

std::unique_ptr<HTTPConnection> HTTPProxyOpener::sendConnect(HTTPRequest& connect, HTTPResponse& resp) {
    // The same response serves both CONNECT attempts; clearing it keeps the first answer's headers
    // and body out of the second.
    resp.status = 0;
    resp.reason.clear();
    resp.headers.clear();
    resp.body.clear();
    std::unique_ptr<HTTPConnection> c = openDirect(connect, resp);
    if (!c) return nullptr;
    // Loaded anew for each attempt, so the second CONNECT picks up the authenticator installed
    // after the first.
    if (HTTPAuth* auth = proxyAuth_.load()) auth->authorize(connect);
    if (!writeRequest(*c, connect)) {
        setOpenFailure(resp, "Failed to send CONNECT to the proxy: " + c->error() + "\n");
        return nullptr;
    }
    if (!readResponse(*c, resp, false)) {
        std::string why = resp.reason;
        setOpenFailure(resp, "Proxy answer to CONNECT: " + why + "\n");
        return nullptr;
    }
    return c;
}

std::unique_ptr<HTTPConnection> HTTPProxyOpener::open(HTTPRequest& req, HTTPResponse& resp) {
    if (bypass(req)) return openDirect(req, resp);
    int port = targetPort(req, resp);
    if (port < 0) return nullptr;
    // The key names the target, not the proxy, so a hit needs no CONNECT.
    std::unique_ptr<HTTPConnection> c = pool().take(poolKey(req));
    if (c) return c;

    HTTPRequest connect;
    connect.method = "CONNECT";
    // With "http" here openDirect does no TLS towards the proxy; the handshake with the target
    // comes later, inside the tunnel.
    connect.scheme = "http";
    connect.host = proxyHost_;
    connect.port = proxyPort_;
    connect.user = proxyUser_;
    connect.password = proxyPassword_;
    // CONNECT takes host and port in place of a path: host "::1" with port "https" becomes
    // "[::1]:443".
    connect.path = req.hostField() + ":" + std::to_string(port);
    connect.headers["Host"] = req.hostField();

    c = sendConnect(connect, resp);
    if (!c) return nullptr;
    if (resp.status == 407) {
        c.reset();
        auto it = resp.headers.find("proxy-authenticate");
        // Without a challenge there is nothing to answer, and the proxy's own 407 stays in the
        // response for the caller.
        if (it == resp.headers.end()) return nullptr;
        std::vector<AuthChallenge> challenges;
        if (!parseChallenges(it->second, challenges)) {
            resp.body = "Failed to parse authentiation challenge: " + it->second + "\n";
            return nullptr;
        }
        if (proxyAuth_.load()) {
            resp.body = "Proxy authentiation failed\n";
            return nullptr;
        }
        resp.body.clear();
        // The first "basic" ends the search. For "negotiate, basic" the complaint about the first
        // scheme is added to the body, then wiped when sendConnect clears the response for the
        // second attempt.
        for (const AuthChallenge& ch : challenges) {
            if (ch.scheme == "basic") {
                // `fresh` gives up ownership only if the exchange succeeds; a thread that loses
                // the race frees its own object and goes on with the installed one.
                auto fresh = std::make_unique<BasicAuth>(true);
                HTTPAuth* expected = nullptr;
                // Another thread may have installed one meanwhile: keep it.
                if (proxyAuth_.compare_exchange_strong(expected, fresh.get())) fresh.release();
                break;
            }
            resp.body += "Unsupported authentication scheme: " + ch.scheme;
        }
        if (!proxyAuth_.load()) return nullptr;
        c = sendConnect(connect, resp);
        if (!c) return nullptr;
    }
    if (resp.status == 407 && proxyAuth_.load()) {
        resp.body = "Proxy authentiation failed\n";
        return nullptr;
    }
    // Any other status is a failure too, reported with the proxy's own status, reason and body.
    if (resp.status != 200) return nullptr;
    // These belong to the proxy and must not be taken for part of the target's answer.
    resp.headers.clear();
    resp.body.clear();
    // Bytes already buffered came before anything was sent through the tunnel and would stand
    // ahead of the target's own data, so the connection is given up.
    if (c->buffered() != 0) {
        setOpenFailure(resp, "Proxy sent data before the tunnel was used\n");
        return nullptr;
    }
    if (req.scheme == "https" && !wrapTLS(*c, req, resp)) return nullptr;
    return c;
}

// ---------------------------------------------------------------------------
// Challenge parsing

namespace {

// The lower bound also keeps the zero character from strchr, which would find it at the end of the
// list.
bool isTokenChar(char c) {
    return c > 32 && c < 127 && !strchr("\"(),/:;<=>?@[\\]{}", c);
}

void skipWhite(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// Stops at the first character that is not a token character and leaves `i` there. An empty token
// and one longer than 1023 characters both fail.
bool readToken(const std::string& s, size_t& i, std::string& out, bool lower) {
    out.clear();
    while (i < s.size() && isTokenChar(s[i])) {
        out += lower ? (char)tolower((unsigned char)s[i]) : s[i];
        ++i;
    }
    return !out.empty() && out.size() <= 1023;
}

} // namespace

// Each round reads one scheme. `Negotiate, Basic realm="x"` yields "negotiate" without parameters,
// then "basic" with realm "x". On failure `out` may already hold the challenges read so far.
bool parseChallenges(const std::string& value, std::vector<AuthChallenge>& out) {
    out.clear();
    size_t i = 0;
    skipWhite(value, i);
    while (i < value.size()) {
        AuthChallenge ch;
        if (!readToken(value, i, ch.scheme, true)) return false;
        size_t before = i;
        skipWhite(value, i);
        // No white space after the scheme means that it has no parameters: the value must end here
        // or go on with a comma.
        if (i == before) {
            if (i < value.size()) {
                if (value[i] != ',') return false;
                ++i;
                skipWhite(value, i);
            }
            out.push_back(std::move(ch));
            continue;
        }
        // White space after the scheme: the rest are its parameters.
        while (i < value.size()) {
            if (value[i] == ',') {
                // An empty list element, or the end of a bare scheme.
                ++i;
                skipWhite(value, i);
                continue;
            }
            std::string name, val;
            if (!readToken(value, i, name, true)) return false;
            skipWhite(value, i);
            if (i >= value.size() || value[i] != '=') return false;
            ++i;
            skipWhite(value, i);
            if (i < value.size() && value[i] == '"') {
                ++i;
                bool closed = false;
                while (i < value.size()) {
                    char c = value[i++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    // A backslash makes the next character literal, so a quote written as \" does
                    // not end the value.
                    if (c == '\\' && i < value.size()) c = value[i++];
                    val += c;
                    // Checked after each character, which stops an overlong value at its 1024th.
                    if (val.size() > 1023) return false;
                }
                if (!closed) return false;
            } else if (!readToken(value, i, val, false)) {
                return false;
            }
            // emplace keeps the first value when a name is repeated.
            ch.params.emplace(name, val);
            skipWhite(value, i);
            if (i < value.size()) {
                if (value[i] != ',') return false;
                ++i;
                skipWhite(value, i);
            }
        }
        out.push_back(std::move(ch));
    }
    // A value that is empty or only white space reaches this point with no challenge and counts as
    // a failure.
    return !out.empty();
}

} // namespace quiravel
