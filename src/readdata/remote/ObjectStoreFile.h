// ObjectStoreFile<Signer, Credentials>: what S3File and OSSFile share. An
// object "SCHEME://BUCKET/KEY" read like a local file over https, every
// request signed by the handle's own Signer with the process-wide
// Credentials::instance(); the first exchange completes the host to the
// bucket's endpoint.
//
// A name that is not exactly SCHEME://BUCKET/KEY (a port, user information
// or a query included) fails with ENOENT. When the credential chain fails,
// its message is printed once with the name and the open fails with
// EACCES. A copy made for dup() has its own signer, which keeps what the
// original learnt from a redirect.
#pragma once

#include <cerrno>
#include <exception>
#include <memory>
#include <string>

#include "readdata/remote/HTTPAuth.h"
#include "readdata/remote/HTTPFile.h"

namespace quiravel {

// Splits an object-store name "SCHEME://BUCKET/KEY" into the request: true
// when it has exactly that shape (no port, user information or query, a key
// with its leading "/"), with the request set to GET over https.
bool parseObjectName(const char* name, const char* scheme, HTTPRequest& req);

// After a failed open: a bucket name with dots cannot match the wildcard
// certificate of its virtual-host endpoint, so say so when a certificate
// was refused.
void warnDottedBucket(const std::string& bucket, int error, const std::string& why);

template <class Signer, class Credentials>
class ObjectStoreFile : public HTTPFile {
public:
    // The signer must outlive a range still being fetched with it.
    ~ObjectStoreFile() override { waitReadAhead(); }

protected:
    // Opens `name` of `scheme` for reading, its requests signed for
    // `service`; `badName` is the failure text of a malformed name.
    ObjectStoreFile(const char* name, const char* mode, const char* scheme, const char* badName,
                    const char* service)
        : HTTPFile(&defaultHTTPAuth(), name) {
        if (mode && mode[0] == 'w') {
            setError(EROFS);
            errno = EROFS;
            return;
        }
        // The name is checked before the credential chain runs: rejecting it
        // needs no keys, and the chain may wait for a metadata service.
        if (!parseObjectName(name, scheme, request_)) {
            fail(ENOENT, badName);
            return;
        }
        try {
            signer_ = std::make_unique<Signer>(&Credentials::instance(), service);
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

    // The copy for dup(); the caller waits for the read-ahead first, as the
    // copy takes the signer's state, which a fetch in flight may change.
    ObjectStoreFile(const ObjectStoreFile& other, int)
        : HTTPFile(other, 0), signer_(std::make_unique<Signer>(*other.signer_)) {
        auth_ = signer_.get();
    }

private:
    std::unique_ptr<Signer> signer_;
};

} // namespace quiravel
