// The keys and region that sign OSS requests: one profile of the Alibaba
// Cloud configuration file (~/.aliyun/config.json) in mode "AK", "StsToken"
// or "EcsRamRole", the last fetching the RAM role's temporary keys from the
// ECS metadata service; without a usable file the role mode applies.
//
// One record serves the process (instance()); tests build their own and
// call load() on it. refresh() runs before every signed request: the file is
// re-read once modified (checked at most once per 300 s after its last
// change), role keys are fetched again in the last 300 s before they expire.
// Refreshes are serialised; the key fields are replaced under the record's
// mutex and signers take a copy with keys(). Messages never echo the file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "readdata/remote/AWSCredentials.h"

namespace quiravel {

class AliyunCredentials {
public:
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string securityToken;
    std::string region;      // ends in "-internal" with role keys
    std::string configPath;  // the file, "." for metadata, empty: never refreshed
    std::string profile;     // empty: the file's "current" profile
    std::string ramRoleName; // empty: asked from the metadata service
    int64_t stamp = 0;
    int sources = 0;

    static AliyunCredentials& instance();

    // Fills the record; throws RuntimeError "Unsupported auth mode ..." or
    // "No aliyun credential configured".
    void load(int sourceMask, const char* profileName = nullptr);
    int refresh();
    KeyTriple keys() const;

    // Role keys into `keys`: 1 when `expiry` is more than 299 s ahead
    // (nothing fetched), 0 on success, -1 on failure.
    static int fromInstanceMetadata(KeyTriple& keys, const std::string& roleName, int64_t& expiry);

private:
    mutable std::mutex keyMutex_;
    std::mutex refreshMutex_;
};

// Copies the string members of profile `name` (empty: the "current" one) of
// the JSON configuration file at `path` into `out`. The stamp rule is that of
// parseIniFile. 0 when the profile was found, 1 when not read because of the
// stamp, -1 when the file cannot be examined, opened or parsed, has another
// shape, or has no such profile.
int loadAliyunProfile(const std::string& path, const std::string& name,
                      std::map<std::string, std::string>& out, int64_t* stamp = nullptr);

} // namespace quiravel
