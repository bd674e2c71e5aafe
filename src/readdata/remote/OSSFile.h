// An object of Alibaba Cloud OSS read like a local file: "oss://BUCKET/KEY"
// opened through IOHandle::open. It is an HTTPFile over https whose every
// request is signed by its own AliyunAuth with the process-wide
// AliyunCredentials; the first exchange completes the host to the bucket's
// endpoint. Names, failures and dup() behave as for S3File.
#pragma once

#include <memory>

#include "readdata/remote/AliyunAuth.h"
#include "readdata/remote/HTTPFile.h"

namespace quiravel {

class OSSFile : public HTTPFile {
public:
    OSSFile(const char* name, const char* mode);
    // The signer must outlive a range still being fetched with it.
    ~OSSFile() override { waitReadAhead(); }
    IOHandle* dup() override;

private:
    OSSFile(const OSSFile& other, int);
    std::unique_ptr<AliyunAuth> signer_;
};

} // namespace quiravel
