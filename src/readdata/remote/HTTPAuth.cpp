#include "readdata/remote/HTTPAuth.h"

#include "base/base64.h"

namespace quiravel {

void HTTPAuth::authorize(HTTPRequest&) {}

bool HTTPAuth::handleResponse(HTTPRequest& req, HTTPResponse& resp) {
    auto it = resp.headers.find("location");
    if (it == resp.headers.end()) return false;
    const std::string& loc = it->second;
    size_t s = loc.find("://");
    if (s == std::string::npos) {
        req.path = loc;
        return true;
    }
    std::string scheme = loc.substr(0, s);
    if (req.scheme == "https" && scheme != "https") {
        // Later exchanges, credentials included, would travel in clear.
        resp.refusal = "Redirect from https to " + scheme + " refused";
        return false;
    }
    std::string rest = loc.substr(s + 3);
    size_t slash = rest.find('/');
    std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
    // The location's user information is dropped: credentials stay with
    // the server they were given for.
    std::string ignoredScheme, user, password, path, query;
    parseURL("x://" + authority, ignoredScheme, req.host, req.port, user, password, path, query);
    req.scheme = scheme;
    // A location that names only a server means that server's root.
    req.path = slash == std::string::npos ? "/" : rest.substr(slash);
    return true;
}

void BasicAuth::authorize(HTTPRequest& req) {
    const char* name = proxy_ ? "Proxy-Authorization" : "Authorization";
    if (req.headers.count(name)) return;
    std::string cred = req.user + ":" + req.password;
    req.headers[name] = "Basic " + base64Encode(cred.data(), cred.size(), true);
}

HTTPAuth& defaultHTTPAuth() {
    static HTTPAuth auth;
    return auth;
}

} // namespace quiravel
