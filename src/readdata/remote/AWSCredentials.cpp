/*
 * Collects access keys and a region from profile files, the instance metadata service and the
 * environment, and renews the keys while the process runs. load() lets later sources replace
 * earlier ones and leaves in credentialsPath where refresh() has to look: a file path, "." for the
 * metadata service, or empty when there is nothing to renew. stamp goes with that choice and holds
 * the file's modification time or the expiry of the metadata keys. load() takes neither mutex, so
 * it must finish before refresh() or keys() run on the same object.
 */
#include "readdata/remote/AWSCredentials.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/Env.h"
#include "base/Exception.h"
#include "external/json/LimitedJson.h"
#include "readdata/remote/CloudClock.h"
#include "readdata/remote/HTTPAuth.h"
#include "readdata/remote/HTTPClient.h"
#include "readdata/remote/HTTPConnection.h"
#include "readdata/remote/ProcessCredentials.h"

namespace quiravel {

namespace {

// Serves two checks: the age a file's stamp must exceed before the file is looked at again, and
// the remaining lifetime below which metadata keys are fetched anew.
constexpr int64_t kRecheckSeconds = 300;
constexpr int kMetadataTimeoutSeconds = 2;

std::string trimSpace(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace((unsigned char)s[b])) ++b;
    while (e > b && isspace((unsigned char)s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string value(const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

std::string setting(const char* name, const char* dflt) {
    const char* v = Env::get(name);
    return v ? std::string(v) : std::string(dflt);
}

} // namespace

// The static is set on the first call, so a later change of the variable has no effect. The same
// holds for the three settings below.
const std::string& ec2MetadataEndpoint() {
    static const std::string v = setting("QUIRAVEL_EC2_METADATA", "169.254.169.254");
    return v;
}

const std::string& ecsMetadataEndpoint() {
    static const std::string v = setting("QUIRAVEL_ECS_METADATA", "100.100.100.200");
    return v;
}

const std::string& awsDomain() {
    static const std::string v = setting("QUIRAVEL_AWS_DOMAIN", ".amazonaws.com");
    return v;
}

const std::string& ossDomain() {
    static const std::string v = setting("QUIRAVEL_OSS_DOMAIN", ".aliyuncs.com");
    return v;
}

// Both accepted forms end in Z, so the fields are converted as UTC and not as local time:
// 1970-01-02T00:00:00Z gives 86400. Returns -1 when neither form fits.
int64_t parseCloudTime(const std::string& text) {
    // The metadata services write the dashed form; the compact one is what
    // the signers themselves use.
    for (const char* f : {"%Y-%m-%dT%H:%M:%SZ", "%Y%m%dT%H%M%SZ"}) {
        struct tm tm {};
        const char* end = strptime(text.c_str(), f, &tm);
        // The whole text has to be used up; a format that leaves characters over does not count as
        // a match.
        if (end && *end == '\0') return (int64_t)timegm(&tm);
    }
    return -1;
}

// Prefers HOME if the mask allows the environment, else asks the user database for the effective
// user. An empty result makes load() skip the default files.
std::string cloudHomeDirectory(int sourceMask) {
    if (sourceMask & kFromEnvironment) {
        const char* h = Env::get("HOME");
        if (h) return h;
    }
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

// Returns 0 after reading the file, 1 when the stamp shows nothing new, and -1 when the file
// cannot be read or a line of the section has no separator. An absent section also gives 0 and
// adds nothing to `out`; after -1, `out` may hold the keys before the bad line.
int parseIniFile(const std::string& path, const std::string& section, std::map<std::string, std::string>& out,
                 int64_t* stamp) {
    if (stamp) {
        int64_t now = CloudClock::now();
        // With a stamp of 1000 the file is left alone until the clock passes 1300. load() starts
        // from 0, so its first read is not held back here.
        if (*stamp + kRecheckSeconds >= now) return 1;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return -1;
        if ((int64_t)st.st_mtime <= *stamp) return 1;
        *stamp = (int64_t)st.st_mtime;
    }
    std::ifstream in(path);
    if (!in) return -1;
    bool inSection = false;
    std::string currentKey;
    size_t keyIndent = 0;
    std::string raw;
    // Whole lines, of any length: session tokens run past a kilobyte.
    while (std::getline(in, raw)) {
        size_t indent = 0;
        while (indent < raw.size() && isspace((unsigned char)raw[indent])) ++indent;
        std::string line = trimSpace(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            std::string name = trimSpace(line.substr(1, line.size() - 2));
            inSection = !name.empty() && name == section;
            // Otherwise an indented line after this header could be appended to a key from before
            // it.
            currentKey.clear();
            continue;
        }
        if (!inSection) continue;
        // A line indented deeper than its key continues the value, so nested settings do not pass
        // for keys of the section: "s3 =" followed by an indented "a = 1" stores a newline and "a
        // = 1" under s3.
        if (!currentKey.empty() && indent > keyIndent) {
            out[currentKey] += "\n" + line;
            continue;
        }
        // Splits at the first separator, so the value may contain more of them: "k = a=b" gives
        // "a=b". A repeated key keeps its last value.
        size_t sep = line.find_first_of(":=");
        if (sep == std::string::npos) return -1;
        std::string key = trimSpace(line.substr(0, sep));
        out[key] = trimSpace(line.substr(sep + 1));
        currentKey = key;
        keyIndent = indent;
    }
    return 0;
}

// Sends one unsigned request over http. `answer` is written only on status 200, and an empty
// endpoint counts as no service.
bool fetchInstanceMetadata(const std::string& endpoint, const std::string& path, std::string& answer) {
    if (endpoint.empty()) return false;
    HTTPRequest req;
    req.parse("http://" + endpoint + path);
    // The service describes the machine that asks, so a request through a proxy could describe the
    // wrong one.
    req.noProxy = 1;
    req.close = 1;
    HTTPClient client;
    initProxyFromEnv(client);
    HTTPAuth plain;
    HTTPResponse resp;
    ScopedHTTPTimeout shortWait(kMetadataTimeoutSeconds);
    if (!httpSend(client, req, resp, plain) || resp.status != 200) return false;
    answer = resp.body;
    return true;
}

// Returns 1 without asking while the expiry is at least 300 seconds away, 0 with fresh keys in
// `out`, and -1 on failure. At clock 1000 an expiry of 1300 is kept, while 1299 leads to a fetch.
int AWSCredentials::fromInstanceMetadata(std::map<std::string, std::string>& out, int64_t& expiry) {
    if (expiry > CloudClock::now() + kRecheckSeconds - 1) return 1;
    const std::string base = "/latest/meta-data/iam/security-credentials/";
    std::string role, answer;
    // The bare path answers with the role name, which completes the path of the second request.
    if (!fetchInstanceMetadata(ec2MetadataEndpoint(), base, role)) return -1;
    if (!fetchInstanceMetadata(ec2MetadataEndpoint(), base + role, answer)) return -1;
    const nlohmann::json doc = LimitedJson::parseOrDiscard(answer);
    if (!doc.is_object()) return -1;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
    if (value(out, "Code") != "Success") return -1;
    std::string exp = value(out, "Expiration");
    // Without a readable expiry the old value stays, so the next call fetches again.
    if (!exp.empty()) {
        int64_t t = parseCloudTime(exp);
        if (t >= 0) expiry = t;
    }
    return 0;
}

// The order of the steps is the precedence: config file, credentials file, metadata service,
// environment. A source replaces id, secret and token together, so that an id is not paired with
// another source's secret. Throws when no complete pair is left at the end.
void AWSCredentials::load(int sourceMask, const char* profileName) {
    accessKeyId.clear();
    secretAccessKey.clear();
    sessionToken.clear();
    region.clear();
    configPath.clear();
    configSection.clear();
    credentialsPath.clear();
    profile.clear();
    stamp = 0;
    sources = sourceMask;
    const bool env = (sourceMask & kFromEnvironment) != 0;
    const bool files = (sourceMask & kFromFiles) != 0;
    const bool metadata = (sourceMask & kFromMetadata) != 0;

    // A name passed in wins over AWS_PROFILE. The config file keeps profile x under "profile x"
    // and the credentials file under plain "x"; "default" is the same in both.
    const char* p = profileName ? profileName : env ? Env::get("AWS_PROFILE") : nullptr;
    if (p) {
        profile = p;
        configSection = "profile " + profile;
    } else {
        profile = configSection = "default";
    }
    std::string home = cloudHomeDirectory(sourceMask);

    if (files) {
        std::map<std::string, std::string> m;
        const char* explicitPath = env ? Env::get("AWS_CONFIG_FILE") : nullptr;
        if (explicitPath) {
            configPath = explicitPath;
            // A file named explicitly must load, while the default file below may be absent or
            // malformed and is then passed over.
            if (parseIniFile(configPath, configSection, m) != 0)
                throw RuntimeError(err_msg("Failed to load from AWS_CONFIG_FILE %s", configPath.c_str()));
        } else if (!home.empty()) {
            configPath = home + "/.aws/config";
            if (parseIniFile(configPath, configSection, m) != 0) configPath.clear();
        }
        if (!m.empty()) {
            accessKeyId = value(m, "aws_access_key_id");
            secretAccessKey = value(m, "aws_secret_access_key");
            sessionToken = value(m, "aws_session_token");
            region = value(m, "region");
        }
        m.clear();
        explicitPath = env ? Env::get("AWS_SHARED_CREDENTIALS_FILE") : nullptr;
        if (explicitPath) {
            credentialsPath = explicitPath;
            // Passing the stamp records the modification time, by which refresh() later tells
            // whether the file has changed.
            if (parseIniFile(credentialsPath, profile, m, &stamp) != 0)
                throw RuntimeError(
                    err_msg("Failed to load from AWS_SHARED_CREDENTIALS_FILE %s", credentialsPath.c_str()));
        } else if (!home.empty()) {
            credentialsPath = home + "/.aws/credentials";
            if (parseIniFile(credentialsPath, profile, m, &stamp) != 0) credentialsPath.clear();
        }
        if (!m.empty()) {
            accessKeyId = value(m, "aws_access_key_id");
            secretAccessKey = value(m, "aws_secret_access_key");
            sessionToken = value(m, "aws_session_token");
        }
    }

    const char* envId = env ? Env::get("AWS_ACCESS_KEY_ID") : nullptr;
    const char* envSecret = env ? Env::get("AWS_SECRET_ACCESS_KEY") : nullptr;
    // Environment keys are final: asking the metadata service for keys that
    // would be replaced anyway can only cost a wait outside the cloud.
    if (metadata && credentialsPath.empty() && !(envId && envSecret)) {
        // Names the metadata service as the source for refresh(); taken back when the first fetch
        // fails.
        credentialsPath = ".";
        std::map<std::string, std::string> m;
        if (fromInstanceMetadata(m, stamp) != 0) credentialsPath.clear();
        if (!m.empty()) {
            accessKeyId = value(m, "AccessKeyId");
            secretAccessKey = value(m, "SecretAccessKey");
            sessionToken = value(m, "Token");
        }
    }
    // One variable without the other is an error, so half a pair is not completed from another
    // source.
    if (envId || envSecret) {
        if (!envId || !envSecret)
            throw RuntimeError(err_msg(
                "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set"));
        accessKeyId = envId;
        secretAccessKey = envSecret;
        const char* token = Env::get("AWS_SESSION_TOKEN");
        sessionToken = token ? token : "";
        // Nothing replaces keys given in the environment.
        credentialsPath.clear();
    }
    if (accessKeyId.empty() || secretAccessKey.empty())
        throw RuntimeError(err_msg("No aws credential configured"));

    const char* envRegion = env ? Env::get("AWS_DEFAULT_REGION") : nullptr;
    if (envRegion) region = envRegion;
    // The zone is asked for only when neither file nor environment gave a region; dropping its
    // trailing letter turns us-east-1a into us-east-1.
    std::string zone;
    if (region.empty() && metadata &&
        fetchInstanceMetadata(ec2MetadataEndpoint(), "/latest/meta-data/placement/availability-zone", zone)) {
        while (!zone.empty() && !isdigit((unsigned char)zone.back())) zone.pop_back();
        region = zone;
    }
    if (region.empty()) region = "us-east-1";
}

// Returns 1 when the keys are current or have no source to renew from, and 0 when renewal failed
// and the old keys stay.
int AWSCredentials::refresh() {
    if (credentialsPath.empty()) return 1;
    // One refresh at a time: concurrent readers neither race on the stamp
    // nor fetch the same credentials twice.
    std::lock_guard<std::mutex> serial(refreshMutex_);
    std::map<std::string, std::string> m;
    if (credentialsPath == ".") {
        int r = fromInstanceMetadata(m, stamp);
        if (r != 0) return r < 0 ? 0 : 1;
        // Taken only after the fetch, so keys() does not wait on the network, and always after
        // refreshMutex_, which keeps the lock order fixed.
        std::lock_guard<std::mutex> lock(keyMutex_);
        accessKeyId = value(m, "AccessKeyId");
        secretAccessKey = value(m, "SecretAccessKey");
        sessionToken = value(m, "Token");
        return 1;
    }
    int r = parseIniFile(credentialsPath, profile, m, &stamp);
    if (r != 0) return r < 0 ? 0 : 1;
    std::lock_guard<std::mutex> lock(keyMutex_);
    accessKeyId = value(m, "aws_access_key_id");
    secretAccessKey = value(m, "aws_secret_access_key");
    sessionToken = value(m, "aws_session_token");
    return 1;
}

// Copies all three under one lock, so a caller cannot get the id from before a refresh with the
// secret from after it.
KeyTriple AWSCredentials::keys() const {
    std::lock_guard<std::mutex> lock(keyMutex_);
    return {accessKeyId, secretAccessKey, sessionToken};
}

AWSCredentials& AWSCredentials::instance() {
    return processCredentials<AWSCredentials>();
}

} // namespace quiravel
