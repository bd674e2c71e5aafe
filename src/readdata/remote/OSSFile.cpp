#include "readdata/remote/OSSFile.h"

namespace quiravel {

namespace {

IOHandle* openOSSFile(const char* name, const char* mode) {
    return new OSSFile(name, mode);
}

struct Registration {
    Registration() { IOHandle::registerOpener("oss://", &openOSSFile); }
} registration;

} // namespace

OSSFile::OSSFile(const char* name, const char* mode)
    : ObjectStoreFile(name, mode, "oss", "not an oss://BUCKET/KEY name", "oss") {}

IOHandle* OSSFile::dup() {
    // The copy takes the signer's state, which a fetch in flight may change.
    waitReadAhead();
    return new OSSFile(*this, 0);
}

} // namespace quiravel
