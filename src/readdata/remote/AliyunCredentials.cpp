#include "readdata/remote/AliyunCredentials.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/Env.h"
#include "base/Exception.h"
#include "external/json/LimitedJson.h"
#include "readdata/remote/CloudClock.h"
#include "readdata/remote/ProcessCredentials.h"

namespace quiravel {

namespace {

constexpr int64_t kRecheckSeconds = 300;

std::string value(const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

} // namespace

int loadAliyunProfile(const std::string& path, const std::string& name,
                      std::map<std::string, std::string>& out, int64_t* stamp) {
    if (stamp) {
        if (*stamp + kRecheckSeconds >= CloudClock::now()) return 1;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return -1;
        if ((int64_t)st.st_mtime <= *stamp) return 1;
        *stamp = (int64_t)st.st_mtime;
    }
    std::ifstream in(path);
    if (!in) return -1;
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json doc = LimitedJson::parseOrDiscard(text.str());
    if (!doc.is_object()) return -1;
    std::string wanted = name;
    if (wanted.empty()) {
        auto c = doc.find("current");
        if (c == doc.end() || !c->is_string()) return -1;
        wanted = c->get<std::string>();
    }
    auto profiles = doc.find("profiles");
    if (profiles == doc.end() || !profiles->is_array()) return -1;
    for (const auto& p : *profiles) {
        if (!p.is_object()) return -1;
        auto n = p.find("name");
        if (n == p.end() || !n->is_string() || n->get<std::string>() != wanted) continue;
        for (auto it = p.begin(); it != p.end(); ++it)
            if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
        return 0;
    }
    return -1;
}

int AliyunCredentials::fromInstanceMetadata(KeyTriple& keys, const std::string& roleName, int64_t& expiry) {
    if (expiry > CloudClock::now() + kRecheckSeconds - 1) return 1;
    std::string path = "/latest/meta-data/ram/security-credentials/";
    if (roleName.empty()) {
        std::string role;
        if (!fetchInstanceMetadata(ecsMetadataEndpoint(), path, role)) return -1;
        path += role;
    } else {
        path += roleName;
    }
    std::string answer;
    if (!fetchInstanceMetadata(ecsMetadataEndpoint(), path, answer)) return -1;
    const nlohmann::json doc = LimitedJson::parseOrDiscard(answer);
    if (!doc.is_object()) return -1;
    auto code = doc.find("Code");
    if (code == doc.end() || !code->is_string() || code->get<std::string>() != "Success") return -1;
    auto exp = doc.find("Expiration");
    if (exp != doc.end()) {
        if (!exp->is_string()) return -1;
        int64_t t = parseCloudTime(exp->get<std::string>());
        if (t >= 0) expiry = t;
    }
    std::string* fields[] = {&keys.id, &keys.secret, &keys.token};
    const char* names[] = {"AccessKeyId", "AccessKeySecret", "SecurityToken"};
    for (int i = 0; i < 3; ++i) {
        auto m = doc.find(names[i]);
        if (m == doc.end() || !m->is_string()) return -1;
        *fields[i] = m->get<std::string>();
    }
    return 0;
}

void AliyunCredentials::load(int sourceMask, const char* profileName) {
    accessKeyId.clear();
    accessKeySecret.clear();
    securityToken.clear();
    region.clear();
    configPath.clear();
    profile.clear();
    ramRoleName.clear();
    stamp = 0;
    sources = sourceMask;
    const bool env = (sourceMask & kFromEnvironment) != 0;
    const char* p = profileName ? profileName : env ? Env::get("ALI_PROFILE") : nullptr;
    if (p) profile = p;
    std::string home = cloudHomeDirectory(sourceMask);
    std::map<std::string, std::string> m;
    if ((sourceMask & kFromFiles) && !home.empty()) {
        configPath = home + "/.aliyun/config.json";
        if (loadAliyunProfile(configPath, profile, m) != 0) configPath.clear();
    }
    std::string mode = m.empty() ? "EcsRamRole" : value(m, "mode");
    if (mode == "AK" || mode == "StsToken") {
        accessKeyId = value(m, "access_key_id");
        accessKeySecret = value(m, "access_key_secret");
        securityToken = value(m, "sts_token");
        region = value(m, "region_id");
    } else if (mode == "EcsRamRole") {
        ramRoleName = value(m, "ram_role_name");
        region = value(m, "region_id");
        configPath = ".";
        KeyTriple k;
        if (!(sourceMask & kFromMetadata) || fromInstanceMetadata(k, ramRoleName, stamp) != 0)
            configPath.clear();
        else {
            accessKeyId = k.id;
            accessKeySecret = k.secret;
            securityToken = k.token;
        }
    } else {
        throw RuntimeError(err_msg("Unsupported auth mode %s", mode.c_str()));
    }
    if (accessKeyId.empty() || accessKeySecret.empty())
        throw RuntimeError(err_msg("No aliyun credential configured"));
    std::string id;
    if (region.empty() && (sourceMask & kFromMetadata) &&
        fetchInstanceMetadata(ecsMetadataEndpoint(), "/latest/meta-data/region-id", id))
        region = id;
    if (region.empty()) region = "cn-hangzhou";
    if (mode == "EcsRamRole") region += "-internal";
}

int AliyunCredentials::refresh() {
    if (configPath.empty()) return 1;
    std::lock_guard<std::mutex> serial(refreshMutex_);
    if (configPath == ".") {
        KeyTriple k;
        int r = fromInstanceMetadata(k, ramRoleName, stamp);
        if (r != 0) return r < 0 ? 0 : 1;
        std::lock_guard<std::mutex> lock(keyMutex_);
        accessKeyId = k.id;
        accessKeySecret = k.secret;
        securityToken = k.token;
        return 1;
    }
    std::map<std::string, std::string> m;
    int r = loadAliyunProfile(configPath, profile, m, &stamp);
    if (r != 0) return r < 0 ? 0 : 1;
    std::string mode = value(m, "mode");
    if (mode != "AK" && mode != "StsToken") return 0;
    std::lock_guard<std::mutex> lock(keyMutex_);
    accessKeyId = value(m, "access_key_id");
    accessKeySecret = value(m, "access_key_secret");
    securityToken = value(m, "sts_token");
    return 1;
}

KeyTriple AliyunCredentials::keys() const {
    std::lock_guard<std::mutex> lock(keyMutex_);
    return {accessKeyId, accessKeySecret, securityToken};
}

AliyunCredentials& AliyunCredentials::instance() {
    return processCredentials<AliyunCredentials>();
}

} // namespace quiravel
