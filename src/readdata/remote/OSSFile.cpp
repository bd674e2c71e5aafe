#include "readdata/remote/OSSFile.h"

#include "readdata/remote/S3File.h"

#include <cerrno>

#include "base/Exception.h"

namespace quiravel {

namespace {

IOHandle* openOSSFile(const char* name, const char* mode) {
    return new OSSFile(name, mode);
}

struct Registration {
    Registration() { IOHandle::registerOpener("oss://", &openOSSFile); }
} registration;

} // namespace

OSSFile::OSSFile(const char* name, const char* mode) : HTTPFile(&defaultHTTPAuth(), name) {
    if (mode && mode[0] == 'w') {
        setError(EROFS);
        errno = EROFS;
        return;
    }
    // The name is checked before the credential chain runs: rejecting it
    // needs no keys, and the chain may wait for a metadata service.
    if (!parseObjectName(name, "oss", request_)) {
        fail(ENOENT, "not an oss://BUCKET/KEY name");
        return;
    }
    try {
        signer_ = std::make_unique<AliyunAuth>(&AliyunCredentials::instance(), "oss");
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

OSSFile::OSSFile(const OSSFile& other, int)
    : HTTPFile(other, 0), signer_(std::make_unique<AliyunAuth>(*other.signer_)) {
    auth_ = signer_.get();
}

IOHandle* OSSFile::dup() {
    // The copy takes the signer's state, which a fetch in flight may change.
    waitReadAhead();
    return new OSSFile(*this, 0);
}

} // namespace quiravel
