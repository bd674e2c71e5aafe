// The records every part of the HTTP stack passes around, and the URL
// splitter that fills a request from a name.
//
// An HTTPRequest is kept by a remote file for its whole life and reused for
// every exchange: headers that the client and the authenticators set stay in
// it and are overwritten by the next exchange. An HTTPResponse receives a
// server's answer, or a failure found on this side written as status 400 with
// a reason and a text body, so that callers print both alike.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/StringUtils.h"

namespace quiravel {

struct HTTPRequest {
    std::string method;
    std::string scheme;   // "http" or "https"
    std::string host;     // name or numeric address, without port or brackets
    std::string port;     // number or service name; empty: the scheme's
    std::string user;     // the URL's user information, used for Basic
    std::string password; // credentials only
    std::string path;     // with its leading "/"; empty is sent as "/"
    std::string query;    // without the "?", sent as stored
    int32_t noProxy = 0;  // nonzero: connect directly, whatever the proxy
    int32_t close = 0;    // nonzero: ask the server to close, never pool
    std::map<std::string, std::string> headers;
    std::string body;

    // Fills the URL parts from `url` (parseURL) and sets the method "GET".
    bool parse(const std::string& url);

    // The host as written in a Host header or CONNECT target: an IPv6
    // literal goes back in brackets.
    std::string hostField() const;
};

struct HTTPResponse {
    int32_t version = 0; // 11, 10 or 9
    int32_t status = 0;  // 0 before a status line was read
    std::string reason;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
    // Why the client itself refused the answer (a redirect it will not
    // follow); shown with the failure, unlike the body.
    std::string refusal;
};

// Splits a URL into its parts without checking or decoding anything:
// scheme before "://", path from the first "/" after it, user information
// before "@", port after ":", query after "?" in the path. An IPv6 literal
// in brackets ("[::1]:8080") gives the host without its brackets. Always true.
bool parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query);

} // namespace quiravel
