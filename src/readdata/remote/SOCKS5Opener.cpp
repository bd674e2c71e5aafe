/*
 * Opens a connection to a request's target through a SOCKS5 proxy. A bypassed host is opened
 * directly and a pooled tunnel is returned as it stands; otherwise open() runs the handshake on
 * one new socket in a fixed order: greeting, password login if the proxy picks it, CONNECT, its
 * reply, then TLS for "https". Replies are read by exact byte counts, so that the tunnel's own
 * data starts where the handshake ends. A failed handshake step puts its text in the response and
 * returns null, which also destroys the half-open connection.
 */
#include "readdata/remote/SOCKS5Opener.h"

#include <arpa/inet.h>

#include "readdata/remote/HTTPClient.h"

namespace quiravel {

SOCKS5Opener::SOCKS5Opener(const HTTPClient& client, std::string host, std::string port, std::string user,
                           std::string password)
    : ProxyOpener(client, "socks5", std::move(host), std::move(port), std::move(user), std::move(password)) {}

const char* SOCKS5Opener::replyText(int code) {
    static const char* const kText[] = {"Succeeded",
                                        "General SOCKS server failure",
                                        "Connection not allowed by ruleset",
                                        "Network unreachable",
                                        "Host unreachable",
                                        "Connection refused",
                                        "TTL expired",
                                        "Command not supported",
                                        "Address type not supported"};
    return code >= 0 && code <= 8 ? kText[code] : "SOCKS protocol error";
}

std::unique_ptr<HTTPConnection> SOCKS5Opener::open(HTTPRequest& req, HTTPResponse& resp) {
    if (bypass(req)) return openDirect(req, resp);
    int port = targetPort(req, resp);
    if (port < 0) return nullptr;
    std::unique_ptr<HTTPConnection> c = pool().take(poolKey(req));
    if (c) return c;

    // One-byte lengths: longer names cannot be sent.
    if (req.host.size() > 255 || proxyUser_.size() > 255 || proxyPassword_.size() > 255) {
        setOpenFailure(resp, "SOCKS5 host name, user or password longer than 255 bytes\n");
        return nullptr;
    }
    c = connectSocket(proxyHost_, proxyPort_, resp);
    if (!c) return nullptr;
    // Captures c by reference to report the socket's own error, and returns null so that a call
    // site can return its result directly.
    auto ioFailure = [&](const char* what) {
        setOpenFailure(resp, std::string("SOCKS5 ") + what + " failed: " + c->error() + "\n");
        return nullptr;
    };
    std::string in;
    // The lengths are explicit because both greetings contain a zero byte, which would end a plain
    // literal early. Password login is offered, beside no login, only when a user is set.
    std::string greet =
        proxyUser_.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
    if (!c->writeAll(greet.data(), greet.size()) || !c->readExact(in, 2)) return ioFailure("greeting");
    if (in[0] != 5) {
        setOpenFailure(resp, "Unknown SOCKS version " + std::to_string((int)(signed char)in[0]) + "\n");
        return nullptr;
    }
    // The login message has a version byte of its own, 1, and puts a one-byte length before each
    // text: user "bob" with password "xy" is sent as 1, 3, "bob", 2, "xy".
    if (in[1] == 2) {
        std::string auth;
        auth += '\x01';
        auth += (char)proxyUser_.size();
        auth += proxyUser_;
        auth += (char)proxyPassword_.size();
        auth += proxyPassword_;
        in.clear();
        if (!c->writeAll(auth.data(), auth.size()) || !c->readExact(in, 2))
            return ioFailure("authentication");
        if (in[0] != 1) {
            setOpenFailure(resp,
                           "Unknown basic auth version " + std::to_string((int)(signed char)in[0]) + "\n");
            return nullptr;
        }
        if (in[1] != 0) {
            setOpenFailure(resp, "Basic auth failed\n");
            return nullptr;
        }
    } else if (in[1] != 0) {
        setOpenFailure(resp, "Auth methods not supported\n");
        return nullptr;
    }

    std::string req5("\x05\x01\x00", 3);
    unsigned char addr[16];
    if (inet_pton(AF_INET, req.host.c_str(), addr) == 1) {
        req5 += '\x01';
        req5.append(reinterpret_cast<char*>(addr), 4);
    } else if (inet_pton(AF_INET6, req.host.c_str(), addr) == 1) {
        req5 += '\x04';
        req5.append(reinterpret_cast<char*>(addr), 16);
    } else {
        req5 += '\x03';
        req5 += (char)req.host.size();
        req5 += req.host;
    }
    // High byte first: port 443 is sent as 1 and 187.
    req5 += (char)(port >> 8);
    req5 += (char)(port & 0xff);
    in.clear();
    if (!c->writeAll(req5.data(), req5.size()) || !c->readExact(in, 4)) return ioFailure("CONNECT");
    if (in[0] != 5) {
        setOpenFailure(resp, "Unknown SOCKS version " + std::to_string((int)(signed char)in[0]) + "\n");
        return nullptr;
    }
    int code = (unsigned char)in[1];
    if (code != 0) {
        setOpenFailure(resp, std::string(replyText(code)) + "\n");
        return nullptr;
    }
    if (in[2] != 0) {
        setOpenFailure(resp, "SOCKS protocol error\n");
        return nullptr;
    }
    size_t rest = 0;
    // The reply ends with an address and a two-byte port: 4 + 2 or 16 + 2 bytes, or, for a name, a
    // length byte and then that many + 2, so 9 leaves 11.
    switch (in[3]) {
        case 1: rest = 6; break;
        case 4: rest = 18; break;
        case 3: {
            std::string len;
            if (!c->readExact(len, 1)) return ioFailure("CONNECT");
            rest = (unsigned char)len[0] + 2u;
            break;
        }
        default: break;
    }
    std::string bound;
    if (rest && !c->readExact(bound, rest)) return ioFailure("CONNECT");
    // Nothing has been sent to the target yet, so leftover bytes cannot be its answer, and they
    // would corrupt the start of the TLS or HTTP exchange.
    if (c->buffered() != 0) {
        setOpenFailure(resp, "SOCKS protocol error\n");
        return nullptr;
    }
    if (req.scheme == "https" && !wrapTLS(*c, req, resp)) return nullptr;
    return c;
}

} // namespace quiravel
