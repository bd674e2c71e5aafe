#include "readdata/remote/S3File.h"

namespace quiravel {

namespace {

IOHandle* openS3File(const char* name, const char* mode) {
    return new S3File(name, mode);
}

struct Registration {
    Registration() { IOHandle::registerOpener("s3://", &openS3File); }
} registration;

} // namespace

S3File::S3File(const char* name, const char* mode)
    : ObjectStoreFile(name, mode, "s3", "not an s3://BUCKET/KEY name", "s3") {}

IOHandle* S3File::dup() {
    // The copy takes the signer's state, which a fetch in flight may change.
    waitReadAhead();
    return new S3File(*this, 0);
}

} // namespace quiravel
