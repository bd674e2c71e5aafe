#include "readdata/remote/S3File.h"

#include <cerrno>

#include "base/Exception.h"

namespace quiravel {

namespace {

IOHandle* openS3File(const char* name, const char* mode) {
    return new S3File(name, mode);
}

struct Registration {
    Registration() { IOHandle::registerOpener("s3://", &openS3File); }
} registration;

} // namespace

bool parseObjectName(const char* name, const char* scheme, HTTPRequest& req) {
    std::string s, host, port, user, password, path, query;
    parseURL(name, s, host, port, user, password, path, query);
    std::string full = name;
    if (s != scheme || host.empty() || !port.empty() || !user.empty() || !password.empty() || path.empty() ||
        !query.empty() || full.find('?') != std::string::npos)
        return false;
    req = HTTPRequest();
    req.method = "GET";
    req.scheme = "https";
    req.host = host;
    req.path = path;
    req.headers["Connection"] = "close";
    return true;
}

S3File::S3File(const char* name, const char* mode) : HTTPFile(&defaultHTTPAuth(), name) {
    if (mode && mode[0] == 'w') {
        setError(EROFS);
        errno = EROFS;
        return;
    }
    // The name is checked before the credential chain runs: rejecting it
    // needs no keys, and the chain may wait for a metadata service.
    if (!parseObjectName(name, "s3", request_)) {
        fail(ENOENT, "not an s3://BUCKET/KEY name");
        return;
    }
    try {
        signer_ = std::make_unique<AWSAuth>(&AWSCredentials::instance(), "s3");
    } catch (const std::exception& e) {
        // The byte-stream layer reports by code: the chain's message is
        // printed here, once, with the object's name.
        fail(EACCES, e.what());
        return;
    }
    auth_ = signer_.get();
    std::string bucket = request_.host;
    head();
    warnDottedBucket(bucket, error(), message_);
}

S3File::S3File(const S3File& other, int)
    : HTTPFile(other, 0), signer_(std::make_unique<AWSAuth>(*other.signer_)) {
    auth_ = signer_.get();
}

IOHandle* S3File::dup() {
    // The copy takes the signer's state, which a fetch in flight may change.
    waitReadAhead();
    return new S3File(*this, 0);
}

void warnDottedBucket(const std::string& bucket, int error, const std::string& why) {
    if (error == 0 || bucket.find('.') == std::string::npos || why.find("certificate") == std::string::npos)
        return;
    fprintf(stderr, "Bucket names with dots do not match the certificates of virtual-host endpoints: %s\n",
            bucket.c_str());
}

} // namespace quiravel
