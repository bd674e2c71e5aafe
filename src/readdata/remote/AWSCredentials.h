// The keys and region that sign S3 requests, found the way the provider's
// own tools find them, and the INI reader for its configuration files.
//
// One record serves the process (instance()); tests build their own and
// call load() on it. The chain reads the configuration file, the shared
// credentials file, the instance-metadata service (role credentials) and the
// environment, later sources winning; environment keys are final, so with
// both of them set the metadata service is never asked. refresh() runs
// before every signed request and re-reads the source that can change: the
// credentials file once it has been modified (checked at most once per 300 s
// after its last change) or the metadata service in the last 300 s before
// the role credentials expire. Refreshes are serialised; the key fields are
// replaced under the record's mutex and signers take a copy with keys().
//
// Messages name files and variables, never their values: a malformed line
// or answer is not echoed, since it may hold a key.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quiravel {

struct KeyTriple {
    std::string id;
    std::string secret;
    std::string token;
};

// Source mask of the credential chains.
enum CredentialSource { kFromMetadata = 1, kFromFiles = 2, kFromEnvironment = 4, kFromAll = 7 };

class AWSCredentials {
public:
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string sessionToken;
    std::string region;
    std::string configPath;
    std::string configSection;
    std::string credentialsPath; // a file, "." for instance metadata, empty: never refreshed
    std::string profile;
    int64_t stamp = 0; // the file's modification time, or the role credentials' expiry
    int sources = 0;

    // The process-wide record, loaded from every source on first use; an
    // exception of load() passes through and publishes nothing.
    static AWSCredentials& instance();

    // Fills the record by the chain; throws RuntimeError when no keys are
    // found or an explicitly named file cannot be read.
    void load(int sourceMask, const char* profileName = nullptr);
    // 1 when the keys are current or were replaced, 0 when their source
    // failed (the old keys stay).
    int refresh();
    // A consistent copy of the key fields.
    KeyTriple keys() const;

    // Role credentials from the metadata service into `out` (string members
    // of its answer): 1 when `expiry` is more than 299 s ahead (nothing
    // fetched), 0 on success (with `expiry` from "Expiration"), -1 on failure.
    static int fromInstanceMetadata(std::map<std::string, std::string>& out, int64_t& expiry);

private:
    mutable std::mutex keyMutex_;
    std::mutex refreshMutex_;
};

// Reads one section of an INI file into `out`. With `stamp`: 1 without
// reading while stamp + 300 s is not past, or when the file is not newer than
// the stamp; otherwise the stamp takes its modification time. 0 after
// reading it all; -1 when it cannot be examined or opened, or a line in the
// section has neither ":" nor "=" (pairs read before it stay in `out`).
int parseIniFile(const std::string& path, const std::string& section, std::map<std::string, std::string>& out,
                 int64_t* stamp = nullptr);

// One GET to an instance-metadata endpoint (host[:port]): directly, never
// pooled, with a 2 s time-out and one attempt. True with the body when the
// answer is 200. An empty endpoint turns the source off.
bool fetchInstanceMetadata(const std::string& endpoint, const std::string& path, std::string& answer);

// The endpoints and domains, each read once from its setting with the
// cloud's value as default: QUIRAVEL_EC2_METADATA, QUIRAVEL_ECS_METADATA,
// QUIRAVEL_AWS_DOMAIN and QUIRAVEL_OSS_DOMAIN.
const std::string& ec2MetadataEndpoint();
const std::string& ecsMetadataEndpoint();
const std::string& awsDomain();
const std::string& ossDomain();

// "2024-05-01T12:00:00Z" or "20240501T120000Z" as seconds since the epoch;
// -1 when neither form matches.
int64_t parseCloudTime(const std::string& text);

// HOME (with the environment source), else the effective user's home
// directory; empty when there is none.
std::string cloudHomeDirectory(int sourceMask);

} // namespace quiravel
