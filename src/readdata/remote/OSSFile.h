// An object of Alibaba Cloud OSS read like a local file: "oss://BUCKET/KEY"
// opened through IOHandle::open. It is an HTTPFile over https whose every
// request is signed by its own AliyunAuth with the process-wide
// AliyunCredentials; the first exchange completes the host to the bucket's
// endpoint. Names, failures and dup() behave as for S3File.
#pragma once

#include "readdata/remote/AliyunAuth.h"
#include "readdata/remote/ObjectStoreFile.h"

namespace quiravel {

class OSSFile : public ObjectStoreFile<AliyunAuth, AliyunCredentials> {
public:
    OSSFile(const char* name, const char* mode);
    IOHandle* dup() override;

private:
    OSSFile(const OSSFile& other, int) : ObjectStoreFile(other, 0) {}
};

} // namespace quiravel
