// An object of Amazon S3 read like a local file: "s3://BUCKET/KEY" opened
// through IOHandle::open. It is an HTTPFile over https whose every request
// is signed by its own AWSAuth with the process-wide AWSCredentials; the
// first exchange completes the host to the bucket's virtual-host endpoint.
//
// A name that is not exactly s3://BUCKET/KEY (a port, user information or a
// query included) fails with ENOENT. When the credential chain fails, its
// message is printed once with the name and the open fails with EACCES.
// dup() gives a handle with its own signer, which keeps the region learnt
// from a redirect.
#pragma once

#include <memory>

#include "readdata/remote/AWSAuth.h"
#include "readdata/remote/HTTPFile.h"

namespace quiravel {

class S3File : public HTTPFile {
public:
    S3File(const char* name, const char* mode);
    // The signer must outlive a range still being fetched with it.
    ~S3File() override { waitReadAhead(); }
    IOHandle* dup() override;

private:
    S3File(const S3File& other, int);
    std::unique_ptr<AWSAuth> signer_;
};

// Splits an object-store name "SCHEME://BUCKET/KEY" into the request: true
// when it has exactly that shape (no port, user information or query, a key
// with its leading "/"), with the request set to GET over https.
bool parseObjectName(const char* name, const char* scheme, HTTPRequest& req);

// After a failed open: a bucket name with dots cannot match the wildcard
// certificate of its virtual-host endpoint, so say so when a certificate
// was refused.
void warnDottedBucket(const std::string& bucket, int error, const std::string& why);

} // namespace quiravel
