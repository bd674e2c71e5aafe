/*
 * Finds or makes the connection for a request: a parked one from the pool if it still works, else
 * a new TCP socket, wrapped in TLS when the scheme is "https". openDirect runs these steps in that
 * order, and a step that fails writes its cause into the response and yields null. Proxy
 * exceptions and connect rules are read from the environment once per process into function-local
 * statics, while the pool and the TLS context belong to one opener.
 */
#include "readdata/remote/HTTPOpener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/Env.h"
#include "base/StringUtils.h"
#include "readdata/remote/HTTPClient.h"

namespace quiravel {

namespace {

// Process-wide state made by the first opener.
struct ProcessSetup {
    std::vector<std::string> noProxyHosts;
    ProcessSetup() {
        const char* v = Env::get("no_proxy");
        if (!v) v = Env::get("NO_PROXY");
        if (v) noProxyHosts = splitByChar(v, ',');
        // Writes to a closed connection must fail, not end the process.
        signal(SIGPIPE, SIG_IGN);
    }
};

// The local static is built by the first caller while concurrent callers wait; later changes to
// the environment go unseen.
const ProcessSetup& processSetup() {
    static const ProcessSetup setup;
    return setup;
}

// An empty toHost or toPort keeps the requested value, so the rule ":443::8443" changes only the
// port, for any host.
struct ConnectRule {
    std::string host, port, toHost, toPort;
};

// Splits "a:b:c:d" into fields; a field in brackets ("[::1]") may hold colons.
bool splitRule(const std::string& text, std::vector<std::string>& fields) {
    fields.clear();
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A bracket is special only at the start of a field: "[::1]:443:[::2]:8443" gives "::1",
        // "443", "::2" and "8443".
        if (c == '[' && cur.empty()) {
            size_t close = text.find(']', i);
            if (close == std::string::npos) return false;
            cur = text.substr(i + 1, close - i - 1);
            i = close;
            // Only a colon or the end may follow the closing bracket, so "[::1]x" is refused.
            if (i + 1 < text.size() && text[i + 1] != ':') return false;
        } else if (c == ':') {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last field has no colon behind it and is added here; "a:1:b:" therefore counts as four
    // fields, the last one empty.
    fields.push_back(cur);
    return fields.size() == 4;
}

const std::vector<ConnectRule>& connectRules() {
    static const std::vector<ConnectRule> rules = [] {
        std::vector<ConnectRule> out;
        const char* v = Env::get("QUIRAVEL_CONNECT_TO");
        if (!v) return out;
        for (const std::string& item : splitByChar(v, ',')) {
            if (item.empty()) continue;
            std::vector<std::string> f;
            if (!splitRule(item, f)) {
                fprintf(stderr, "QUIRAVEL_CONNECT_TO: ignoring malformed entry %s\n", item.c_str());
                continue;
            }
            out.push_back({f[0], f[1], f[2], f[3]});
        }
        return out;
    }();
    return rules;
}

// Only SO_KEEPALIVE itself decides the result; the tuning calls may fail and leave the system's
// defaults. With these values a silent peer is first probed after 600 idle seconds and given up
// after 8 unanswered probes 75 seconds apart, about 600 + 8 * 75 = 1200 seconds in all.
bool setKeepAlive(int fd) {
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) return false;
    int idle = 600, intvl = 75, cnt = 8;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
    return true;
}

// Connects a non-blocking socket within the time-out: 0 or an errno value.
int connectWithin(int fd, const sockaddr* addr, socklen_t len) {
    if (::connect(fd, addr, len) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    pollfd p{fd, POLLOUT, 0};
    int r;
    // A signal that interrupts the wait must not count as a failed connect, so the poll is
    // repeated.
    do {
        r = poll(&p, 1, httpTimeoutSeconds() * 1000);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return ETIMEDOUT;
    if (r < 0) return errno;
    // Writability only shows that the attempt has ended; SO_ERROR tells whether it succeeded (0)
    // or why it failed.
    int err = 0;
    socklen_t el = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) return errno;
    return err;
}

} // namespace

void setOpenFailure(HTTPResponse& resp, const std::string& body) {
    resp.status = 400;
    resp.reason = "Failed to open connection";
    resp.body = body;
}

// A text that is a number throughout is range-checked and never looked up by name: "443" gives 443
// and "70000" gives -1. Other texts, such as "https", go to the system's service table, whose port
// is in network byte order and needs ntohs.
int resolvePort(const std::string& port) {
    if (port.empty()) return -1;
    char* end = nullptr;
    long v = strtol(port.c_str(), &end, 10);
    if (*end == '\0' && end != port.c_str()) return v >= 0 && v <= 65535 ? (int)v : -1;
    servent* s = getservbyname(port.c_str(), nullptr);
    return s ? ntohs((uint16_t)s->s_port) : -1;
}

// ---------------------------------------------------------------------------
// ConnectionPool

std::unique_ptr<HTTPConnection> ConnectionPool::take(const std::string& key) {
    // Each round removes an entry under the lock before testing it, so no other thread can be
    // handed the same connection. The test runs after the lock is released, and a stale connection
    // is destroyed at the end of its round. The loop ends with a usable connection or when the key
    // has no entries left.
    for (;;) {
        std::unique_ptr<HTTPConnection> c;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = conns_.find(key);
            if (it == conns_.end()) return nullptr;
            c = std::move(it->second);
            conns_.erase(it);
        }
        if (c->idleAndOpen()) return c;
    }
}

// The connection is not tested here: the peer may close it while it is parked, so take tests it
// when handing it out.
void ConnectionPool::put(const std::string& key, std::unique_ptr<HTTPConnection> conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    conns_.emplace(key, std::move(conn));
}

void ConnectionPool::clear() {
    // Declared outside the locked block so that the connections are destroyed after the mutex is
    // released.
    std::multimap<std::string, std::unique_ptr<HTTPConnection>> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(conns_);
    }
}

size_t ConnectionPool::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return conns_.size();
}

// ---------------------------------------------------------------------------
// HTTPOpener

void HTTPOpener::CtxFree::operator()(ssl_ctx_st* ctx) const {
    SSL_CTX_free(ctx);
}

namespace {

// d2i_X509 advances the pointer it is given, hence the local copy. Null when the bytes do not
// decode; the caller frees the result.
X509* decodeCert(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_X509(nullptr, &p, (long)der.size());
}

// The TLS context of an opener; null when a step fails.
SSL_CTX* initTLSContext(const std::string& caCertificate, const std::string& clientCertificate,
                        const std::string& clientKey, const std::vector<std::string>* trustedCertificates) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Once a step clears this flag the later ones are skipped, and the single exit below frees the
    // context.
    bool ok = true;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (!caCertificate.empty()) {
        X509* ca = decodeCert(caCertificate);
        ok = ca && X509_STORE_add_cert(store, ca) == 1 && SSL_CTX_add_client_CA(ctx, ca) == 1;
        // The store holds its own reference, so ours is dropped whatever the outcome; X509_free
        // accepts null.
        X509_free(ca);
    } else {
        ok = SSL_CTX_set_default_verify_paths(ctx) == 1;
    }
    // The certificate goes in before the key, because OpenSSL then checks that the key belongs to
    // it and a mismatched pair fails here.
    if (ok && !clientCertificate.empty()) {
        X509* cert = decodeCert(clientCertificate);
        ok = cert && SSL_CTX_use_certificate(ctx, cert) == 1;
        X509_free(cert);
    }
    if (ok && !clientKey.empty()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(clientKey.data());
        EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, (long)clientKey.size());
        ok = key && SSL_CTX_use_PrivateKey(ctx, key) == 1;
        EVP_PKEY_free(key);
    }
    if (ok && trustedCertificates) {
        // Extra certificates are optional: one that does not decode is passed over and leaves `ok`
        // as it is.
        for (const std::string& der : *trustedCertificates) {
            X509* c = decodeCert(der);
            if (!c) continue;
            X509_STORE_add_cert(store, c);
            X509_free(c);
        }
    }
    if (!ok) {
        // A context that trusts less than asked would fail later with a
        // misleading message; fail every TLS open instead.
        SSL_CTX_free(ctx);
        // OpenSSL's error queue belongs to the thread; entries left in it could be blamed on a
        // later, unrelated TLS call.
        ERR_clear_error();
        return nullptr;
    }
    return ctx;
}

} // namespace

// The strings are copied, but trustedCertificates is kept as a pointer: the vector must live until
// the TLS context has been built. Running processSetup here has SIGPIPE ignored before this opener
// writes to a socket.
HTTPOpener::HTTPOpener(const HTTPClient& client)
    : caCertificate_(client.caCertificate), clientCertificate_(client.clientCertificate),
      clientKey_(client.clientKey), trustedCertificates_(client.trustedCertificates) {
    processSetup();
}

// Threads that arrive during the build wait for it. A null result counts as built too, so a failed
// setup is not tried again by this opener.
ssl_ctx_st* HTTPOpener::tlsContext() {
    std::call_once(ctxOnce_, [this] {
        ctx_.reset(initTLSContext(caCertificate_, clientCertificate_, clientKey_, trustedCertificates_));
    });
    return ctx_.get();
}

HTTPOpener::~HTTPOpener() {
    pool_.clear();
}

std::string HTTPOpener::describe() const {
    return "DIRECT";
}

std::string HTTPOpener::poolKey(const HTTPRequest& req) {
    return req.scheme + "://" + req.host + ":" + (req.port.empty() ? req.scheme : req.port);
}

std::unique_ptr<HTTPConnection> HTTPOpener::open(HTTPRequest& req, HTTPResponse& resp) {
    return openDirect(req, resp);
}

// A pooled connection is returned as it is, without a new handshake; the scheme in the key keeps
// plain and TLS connections apart. Without a port the scheme itself serves as the service name, so
// "https" resolves to 443.
std::unique_ptr<HTTPConnection> HTTPOpener::openDirect(const HTTPRequest& req, HTTPResponse& resp) {
    std::unique_ptr<HTTPConnection> c = pool_.take(poolKey(req));
    if (c) return c;
    c = connectSocket(req.host, req.port.empty() ? req.scheme : req.port, resp);
    if (!c) return nullptr;
    if (req.scheme == "https" && !wrapTLS(*c, req, resp)) return nullptr;
    return c;
}

bool HTTPOpener::wrapTLS(HTTPConnection& conn, const HTTPRequest& req, HTTPResponse& resp) {
    ssl_ctx_st* ctx = tlsContext();
    if (!ctx) {
        setOpenFailure(resp, "TLS context could not be set up with the client's certificates\n");
        return false;
    }
    if (conn.startTLS(ctx, req.host)) return true;
    setOpenFailure(resp, "TLS with " + req.host + " failed: " + conn.error() + "\n");
    return false;
}

// Applies the first matching rule, resolves the name and tries the addresses in the resolver's
// order until one connects and accepts keep-alive.
std::unique_ptr<HTTPConnection> connectSocket(const std::string& host, const std::string& service,
                                              HTTPResponse& resp) {
    std::string toHost = host, toService = service;
    const auto& rules = connectRules();
    if (!rules.empty()) {
        // Ports are compared as numbers, so a rule written with "443" also matches a request whose
        // service is "https".
        int port = resolvePort(service);
        for (const ConnectRule& r : rules) {
            if (!r.host.empty() && strcasecmp(r.host.c_str(), host.c_str()) != 0) continue;
            if (!r.port.empty() && resolvePort(r.port) != port) continue;
            if (!r.toHost.empty()) toHost = r.toHost;
            if (!r.toPort.empty()) toService = r.toPort;
            break;
        }
    }
    addrinfo hints{};
    // Asking for stream sockets keeps the resolver from listing an address once per socket type;
    // the family stays open, so IPv4 and IPv6 both qualify.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int g = getaddrinfo(toHost.c_str(), toService.c_str(), &hints, &res);
    if (g != 0) {
        setOpenFailure(resp, "Failed to resolve hostname " + toHost + ": " + gai_strerror(g) + "\n");
        return nullptr;
    }
    // These keep the latest failure only: when no address works, the message speaks of the last
    // one tried.
    const char* step = "create socket";
    int err = 0;
    for (addrinfo* a = res; a; a = a->ai_next) {
        // Non-blocking mode is what lets connectWithin limit the wait; close-on-exec keeps the
        // descriptor out of programs the process starts.
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            step = "create socket";
            err = errno;
            continue;
        }
        int ce = connectWithin(fd, a->ai_addr, a->ai_addrlen);
        if (ce != 0) {
            step = "connect";
            err = ce;
            ::close(fd);
            continue;
        }
        if (!setKeepAlive(fd)) {
            step = "turn on keepalive";
            // errno is saved before the close, which may overwrite it.
            err = errno;
            ::close(fd);
            continue;
        }
        freeaddrinfo(res);
        return std::make_unique<HTTPConnection>(fd);
    }
    freeaddrinfo(res);
    setOpenFailure(resp, std::string("Failed to ") + step + ": " + strerror(err) + "\n");
    return nullptr;
}

bool matchNoProxy(const std::string& host, const std::vector<std::string>& noProxyHosts) {
    if (host == "/") return true;
    for (const std::string& e : noProxyHosts) {
        if (e == "*") return true;
        // The length test comes first because the offset would otherwise wrap below zero. For
        // entry ".b.c" and host "a.b.c" the comparison starts at offset 5 - 4 = 1 and matches.
        if (e.size() <= host.size() && strcasecmp(e.c_str(), host.c_str() + host.size() - e.size()) == 0)
            return true;
    }
    return false;
}

bool matchNoProxy(const std::string& host) {
    return matchNoProxy(host, processSetup().noProxyHosts);
}

} // namespace quiravel
