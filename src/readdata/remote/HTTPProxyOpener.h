// Proxy tunnels: HTTPProxyOpener reaches the target through an HTTP proxy
// with a CONNECT tunnel, answering a demand for credentials (407) with HTTP
// Basic; SOCKS5Opener (its own header) goes through a SOCKS version 5 proxy.
// Hosts that match the proxy exceptions, and requests whose noProxy flag is
// set, are connected directly. For "https" the TLS session runs inside the
// tunnel, and the target's certificate is checked against the target's name.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/remote/HTTPAuth.h"
#include "readdata/remote/HTTPOpener.h"

namespace quiravel {

// What both proxy openers share: the proxy's address and credentials, the
// way round the proxy, and the target's port.
class ProxyOpener : public HTTPOpener {
public:
    ProxyOpener(const HTTPClient& client, const char* scheme, std::string host, std::string port,
                std::string user, std::string password);
    // "http://" or "socks5://", the user with the password hidden, the host
    // and the port: the password never appears in messages.
    std::string describe() const override;

    const std::string& proxyHost() const { return proxyHost_; }
    const std::string& proxyPort() const { return proxyPort_; }
    const std::string& proxyUser() const { return proxyUser_; }
    const std::string& proxyPassword() const { return proxyPassword_; }

protected:
    // True when the request goes round the proxy.
    bool bypass(const HTTPRequest& req) const;
    // The target's port number, or -1 with "Unknown port" in the response.
    int targetPort(const HTTPRequest& req, HTTPResponse& resp) const;

    std::string scheme_;
    std::string proxyHost_;
    std::string proxyPort_;
    std::string proxyUser_;
    std::string proxyPassword_;
};

class HTTPProxyOpener : public ProxyOpener {
public:
    HTTPProxyOpener(const HTTPClient& client, std::string host, std::string port, std::string user,
                    std::string password);
    ~HTTPProxyOpener() override;

    std::unique_ptr<HTTPConnection> open(HTTPRequest& req, HTTPResponse& resp) override;

private:
    // Sends the CONNECT request on a new connection to the proxy and reads
    // the answer into `resp`; null on failure.
    std::unique_ptr<HTTPConnection> sendConnect(HTTPRequest& connect, HTTPResponse& resp);

    // Null until the proxy first asks for credentials; from then on every
    // CONNECT carries them. The first one installed stays for the opener's
    // life, so a thread never loses the object it is using.
    std::atomic<HTTPAuth*> proxyAuth_{nullptr};
};

// One challenge of a WWW-Authenticate or Proxy-Authenticate value.
struct AuthChallenge {
    std::string scheme;                        // lower-cased
    std::map<std::string, std::string> params; // names lower-cased
};

// Parses a challenge list; false when the value does not parse or holds no
// challenge. Everything after the first scheme that has parameters counts
// as that scheme's parameters.
bool parseChallenges(const std::string& value, std::vector<AuthChallenge>& out);

} // namespace quiravel
