// The hook through which the HTTP client lets a caller prepare every request
// before it is sent (credentials, signatures) and react to a redirect.
//
// The base class adds nothing and follows redirects from the "location"
// header; BasicAuth adds an HTTP Basic credential. An authenticator holds no
// state that changes while it serves, so one may serve any number of threads.
#pragma once

#include "readdata/remote/HTTPRequest.h"

namespace quiravel {

class HTTPAuth {
public:
    virtual ~HTTPAuth() = default;
    // Called before every pass of httpSend.
    virtual void authorize(HTTPRequest& req);
    // Called after a 301, 302, 303 or 307 answer: points the request at the
    // "location" header. False when the redirect is not followed (none given,
    // or one that would leave TLS for clear text), with the reason appended to
    // the response body; the client then returns that answer.
    virtual bool handleResponse(HTTPRequest& req, HTTPResponse& resp);
};

// Adds "Authorization" (or, for a proxy, "Proxy-Authorization") with the
// Basic credential of the request's own user and password. A header already
// present is kept, so the credential is added once per request record.
class BasicAuth : public HTTPAuth {
public:
    explicit BasicAuth(bool proxy) : proxy_(proxy) {}
    void authorize(HTTPRequest& req) override;

private:
    bool proxy_;
};

// The process-wide plain authenticator that remote files use.
HTTPAuth& defaultHTTPAuth();

} // namespace quiravel
