// Signs every request of an S3 object with AWS Signature Version 4 and
// follows the region and endpoint redirects of S3.
//
// Before each attempt authorize() refreshes the shared credentials, completes
// the host from the bucket name, the service and the region (bucket.s3.REGION
// plus the service domain), and signs with a fresh time stamp. Path and query
// are signed as stored. Only "host", "content-type" and "x-amz-*" headers are
// signed, so Range and Connection may change between attempts.
//
// A redirect is followed only to an https host inside the service domain: a
// signed request carries a signature and maybe a session token, which must
// not go to another host or travel in clear. An authenticator belongs to one
// handle (it keeps the region learnt from a redirect); the credentials it
// points to are shared and not owned.
#pragma once

#include <string>

#include "readdata/remote/AWSCredentials.h"
#include "readdata/remote/HTTPAuth.h"

namespace quiravel {

class AWSAuth : public HTTPAuth {
public:
    AWSAuth(AWSCredentials* credentials, std::string service)
        : credentials(credentials), service(std::move(service)) {}

    void authorize(HTTPRequest& req) override;
    bool handleResponse(HTTPRequest& req, HTTPResponse& resp) override;

    AWSCredentials* credentials;
    std::string service;
    std::string regionOverride; // learnt from a redirect, kept from then on
};

// Adds X-Amz-Date, X-Amz-Content-SHA256, X-Amz-Security-Token (removed when
// `keys` has no token), Host and Authorization to `req` in place, at the
// time of CloudClock; upper-cases the method and completes the host.
void signAWSv4(HTTPRequest& req, const std::string& service, const std::string& region,
               const KeyTriple& keys);

// The canonical request of the last step before hashing, for tests and
// diagnostics: the lines joined by "\n". Call after signAWSv4.
std::string awsCanonicalRequest(const HTTPRequest& req);

// The signing key of a date ("20130524"), region and service.
std::string awsSigningKey(const std::string& secret, const std::string& date, const std::string& region,
                          const std::string& service);

} // namespace quiravel
