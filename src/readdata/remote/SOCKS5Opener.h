// The SOCKS version 5 proxy opener: user name and password authentication
// when the proxy setting has a user, CONNECT by IPv4 or IPv6 address or by
// name, TLS to the target inside the tunnel for "https". Tunnels that end a
// kept-alive exchange are pooled under the target's key and taken back by
// later opens, like those of the HTTP proxy.
#pragma once

#include "readdata/remote/HTTPProxyOpener.h"

namespace quiravel {

class SOCKS5Opener : public ProxyOpener {
public:
    SOCKS5Opener(const HTTPClient& client, std::string host, std::string port, std::string user,
                 std::string password);

    std::unique_ptr<HTTPConnection> open(HTTPRequest& req, HTTPResponse& resp) override;

    // The text of a CONNECT reply code ("SOCKS protocol error" past 8).
    static const char* replyText(int code);
};

} // namespace quiravel
