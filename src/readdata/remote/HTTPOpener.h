// Connection openers: an HTTPOpener turns a request into a ready connection
// (TCP with keep-alive, TLS for "https") and keeps the pool in which the
// HTTP client parks kept-alive connections for reuse. The plain opener
// connects directly; HTTPProxyOpener and SOCKS5Opener tunnel through a proxy.
//
// TLS peers are always verified: against the client's own CA certificate
// when it has one, else against the system trust store (which honours
// SSL_CERT_FILE and SSL_CERT_DIR), with the request's host checked against
// the certificate and TLS 1.2 at least. There is no way to switch this off.
//
// Openers are shared by every thread of the process. The pool's mutex is held
// only to insert or remove an entry, never during network input or output.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/remote/HTTPConnection.h"
#include "readdata/remote/HTTPRequest.h"

namespace quiravel {

struct HTTPClient;

// Kept-alive connections by key (scheme, host and port), several per key,
// served first in, first out.
class ConnectionPool {
public:
    // The oldest connection under `key` that is still idle and open; stale
    // ones found on the way are closed. Null when none is left.
    std::unique_ptr<HTTPConnection> take(const std::string& key);
    void put(const std::string& key, std::unique_ptr<HTTPConnection> conn);
    void clear();
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::multimap<std::string, std::unique_ptr<HTTPConnection>> conns_;
};

class HTTPOpener {
public:
    // Keeps the client's certificates for the TLS context, which is built
    // at the first "https" connection: loading the system trust store costs
    // every run tens of milliseconds, and most runs open no remote file. The
    // first opener of the process also reads the proxy exceptions (no_proxy,
    // else NO_PROXY) and makes the process ignore SIGPIPE.
    explicit HTTPOpener(const HTTPClient& client);
    virtual ~HTTPOpener();
    HTTPOpener(const HTTPOpener&) = delete;
    HTTPOpener& operator=(const HTTPOpener&) = delete;

    // A ready connection for the request, from the pool or new. Null on
    // failure with status 400, reason "Failed to open connection" and the
    // cause as body in `resp` (or a proxy's own answer).
    virtual std::unique_ptr<HTTPConnection> open(HTTPRequest& req, HTTPResponse& resp);
    // How the opener connects: "DIRECT", or the proxy without its password.
    virtual std::string describe() const;

    ConnectionPool& pool() { return pool_; }
    // The pool key of the request's target.
    static std::string poolKey(const HTTPRequest& req);

protected:
    // The direct way: pool, then connectSocket, then TLS for "https".
    std::unique_ptr<HTTPConnection> openDirect(const HTTPRequest& req, HTTPResponse& resp);
    // TLS over `conn` towards the request's host; on failure the response
    // says why (status 400, "Failed to open connection").
    bool wrapTLS(HTTPConnection& conn, const HTTPRequest& req, HTTPResponse& resp);

private:
    struct CtxFree {
        void operator()(ssl_ctx_st* ctx) const;
    };
    // The TLS context, built once from these on first use (null when that
    // failed).
    ssl_ctx_st* tlsContext();
    std::string caCertificate_, clientCertificate_, clientKey_;
    const std::vector<std::string>* trustedCertificates_;
    std::once_flag ctxOnce_;
    std::unique_ptr<ssl_ctx_st, CtxFree> ctx_;
    ConnectionPool pool_;
};

// Resolves and connects to host and service (a port number or a service
// name), turning on TCP keep-alive. A matching QUIRAVEL_CONNECT_TO rule
// (HOST:PORT:CONNECT-HOST:CONNECT-PORT, comma-separated, an empty HOST or
// PORT matching any, the first match winning) replaces the address
// connected to; the caller keeps the request's host for the Host header and
// the certificate check. Null on failure, with the cause in `resp`.
std::unique_ptr<HTTPConnection> connectSocket(const std::string& host, const std::string& service,
                                              HTTPResponse& resp);

// True when `host` bypasses proxies: exactly "/", or an entry of the list
// that is "*" or, ignoring case, the end of the host (an empty entry matches
// every host). The first form uses the process's list, read once.
bool matchNoProxy(const std::string& host);
bool matchNoProxy(const std::string& host, const std::vector<std::string>& noProxyHosts);

// The port number of a port text: digits, or a service name known to the
// system. -1 when neither.
int resolvePort(const std::string& port);

// Sets the failure of an opener in the response.
void setOpenFailure(HTTPResponse& resp, const std::string& body);

} // namespace quiravel
