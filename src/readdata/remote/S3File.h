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

#include "readdata/remote/AWSAuth.h"
#include "readdata/remote/ObjectStoreFile.h"

namespace quiravel {

class S3File : public ObjectStoreFile<AWSAuth, AWSCredentials> {
public:
    S3File(const char* name, const char* mode);
    IOHandle* dup() override;

private:
    S3File(const S3File& other, int) : ObjectStoreFile(other, 0) {}
};

} // namespace quiravel
