// A small HTTP/1.1 client: one request at a time on one connection, the whole
// answer read into memory, kept-alive connections reused through the
// opener's pool, redirects followed and 429 answers waited out a bounded
// number of times.
//
// Network and protocol failures are not thrown: every exchange returns a
// success flag, and a failure found on this side is written into the
// response as status 400 (or status 0 when no status line was read) with a
// reason and a text body. Any thread may call httpSend at any time; one
// client and its opener serve all threads, while a request and a response
// belong to one caller at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/remote/HTTPAuth.h"
#include "readdata/remote/HTTPConnection.h"
#include "readdata/remote/HTTPOpener.h"
#include "readdata/remote/HTTPRequest.h"

namespace quiravel {

struct HTTPClient {
    std::string caCertificate;                                     // DER; when set, the only trusted CA
    std::string clientCertificate;                                 // DER
    std::string clientKey;                                         // DER, any key type
    const std::vector<std::string>* trustedCertificates = nullptr; // DER roots, not owned
    std::unique_ptr<HTTPOpener> opener;                            // set by initProxyFromEnv

    HTTPClient();
    ~HTTPClient();
};

// Gives the client its opener from http_proxy (else HTTP_PROXY): "http://"
// or no scheme a CONNECT proxy, "socks://" or "socks5://" a SOCKS5 proxy,
// none or any other scheme a direct opener. The last step of building any
// client; the variables are read each time.
void initProxyFromEnv(HTTPClient& client);

// The process-wide client, built before main with no certificates of its
// own, its opener chosen from the environment at that time.
HTTPClient& defaultHTTPClient();

// The whole exchange: Host and Connection headers, the authenticator before
// every pass, at most 5 passes following 301, 302, 303 and 307 and waiting
// after 429. False on a network or protocol failure; true with the last
// answer otherwise (a redirect or 429 after the fifth pass included).
bool httpSend(HTTPClient& client, HTTPRequest& req, HTTPResponse& resp, HTTPAuth& auth);

// One exchange on one connection.
bool sendRequest(HTTPClient& client, HTTPRequest& req, HTTPResponse& resp);

// The pieces of an exchange, also used by the proxy openers on their own
// CONNECT requests.
bool writeRequest(HTTPConnection& conn, const HTTPRequest& req);
bool readStatusLine(HTTPConnection& conn, HTTPResponse& resp);
bool readResponseHeaders(HTTPConnection& conn, std::map<std::string, std::string>& headers);
bool readResponseBody(HTTPConnection& conn, HTTPResponse& resp);
bool readFixedBody(HTTPConnection& conn, std::string& body, int64_t count);
bool readChunkedBody(HTTPConnection& conn, std::string& body);
// Status line, headers and, unless `head`, the body; on failure the reason
// tells which step failed and why.
bool readResponse(HTTPConnection& conn, HTTPResponse& resp, bool head);

// Hands the connection back to the opener's pool, or closes it when the
// request or the answer asks for that or the connection is no longer clean.
void releaseConnection(HTTPOpener& opener, std::unique_ptr<HTTPConnection> conn, const HTTPRequest& req,
                       const HTTPResponse& resp);

// Prints a failed exchange to standard error as one line: method, host and
// path (its query shown as "?***"), status and reason; never headers or body.
void dumpExchange(const HTTPRequest& req, const HTTPResponse& resp);

} // namespace quiravel
