// Signs every request of an OSS object with the OSS header signature: an
// Authorization "OSS id:signature", the signature being the base64
// HMAC-SHA1 of the method, content digest and type, date, "x-oss-" headers
// and resource.
//
// Before each attempt authorize() refreshes the shared credentials,
// completes the host (bucket.oss-REGION plus the service domain) and signs
// at the time of CloudClock. Redirects follow "location" only to an https
// host inside the service domain, for the reason AWSAuth gives. The
// credentials are shared and not owned.
#pragma once

#include <string>

#include "readdata/remote/AliyunCredentials.h"
#include "readdata/remote/HTTPAuth.h"

namespace quiravel {

class AliyunAuth : public HTTPAuth {
public:
    AliyunAuth(AliyunCredentials* credentials, std::string service)
        : credentials(credentials), service(std::move(service)) {}

    void authorize(HTTPRequest& req) override;
    bool handleResponse(HTTPRequest& req, HTTPResponse& resp) override;

    AliyunCredentials* credentials;
    std::string service;
};

// Signs `req` in place. `stringToSign`, when given, receives the text that
// was signed (for tests; it holds no secret).
void signOSS(HTTPRequest& req, const std::string& service, const std::string& region, const KeyTriple& keys,
             std::string* stringToSign = nullptr);

// The text signOSS signs, from its parts: the method as stored, the content
// digest and type, the date, the request's "x-oss-" headers in stored order
// and the resource "/" + bucket + path with the query's pairs sorted.
std::string ossStringToSign(const HTTPRequest& req, const std::string& digest, const std::string& type,
                            const std::string& date, const std::string& bucket);

} // namespace quiravel
