/*
 * Splits a URL by successive searches, each cutting its part off the remaining text, and puts an
 * IPv6 host back in brackets for output.
 */
#include "readdata/remote/HTTPRequest.h"

namespace quiravel {

bool HTTPRequest::parse(const std::string& url) {
    if (!parseURL(url, scheme, host, port, user, password, path, query)) return false;
    method = "GET";
    return true;
}

// A colon can only come from an IPv6 literal here, since the host is stored without its port:
// "::1" becomes "[::1]".
std::string HTTPRequest::hostField() const {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query) {
    scheme.clear();
    host.clear();
    port.clear();
    user.clear();
    password.clear();
    path.clear();
    query.clear();
    std::string rest = url;
    size_t p = rest.find("://");
    if (p != std::string::npos) {
        scheme = rest.substr(0, p);
        rest = rest.substr(p + 3);
    }
    // The path is cut off before the search for "@", so an "@" inside the path is not taken for
    // user information.
    p = rest.find('/');
    if (p != std::string::npos) {
        path = rest.substr(p);
        rest.resize(p);
    }
    p = rest.find('@');
    if (p != std::string::npos) {
        std::string info = rest.substr(0, p);
        rest = rest.substr(p + 1);
        size_t c = info.find(':');
        if (c != std::string::npos) {
            user = info.substr(0, c);
            password = info.substr(c + 1);
        } else {
            user = info;
        }
    }
    if (!rest.empty() && rest[0] == '[' && (p = rest.find(']')) != std::string::npos) {
        // A bracketed IPv6 literal: its colons are not the port's.
        host = rest.substr(1, p - 1);
        if (p + 1 < rest.size() && rest[p + 1] == ':') port = rest.substr(p + 2);
    } else if ((p = rest.find(':')) != std::string::npos) {
        port = rest.substr(p + 1);
        host = rest.substr(0, p);
    } else {
        host = rest;
    }
    p = path.find('?');
    if (p != std::string::npos) {
        query = path.substr(p + 1);
        path.resize(p);
    }
    return true;
}

} // namespace quiravel
