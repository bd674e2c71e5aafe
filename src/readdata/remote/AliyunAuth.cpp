#include "readdata/remote/AliyunAuth.h"

#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "base/ParseUtils.h"
#include "base/compat.h"
#include "readdata/remote/CloudClock.h"

namespace quiravel {

namespace {

std::string headerValue(const HTTPRequest& req, const char* name) {
    auto it = req.headers.find(name);
    return it == req.headers.end() ? std::string() : it->second;
}

} // namespace

std::string ossStringToSign(const HTTPRequest& req, const std::string& digest, const std::string& type,
                            const std::string& date, const std::string& bucket) {
    std::string canonHeaders;
    for (const auto& h : req.headers) {
        std::string name = lowerCase(h.first);
        if (name.compare(0, 6, "x-oss-") == 0) canonHeaders += name + ":" + h.second + "\n";
    }
    std::string resource = "/" + bucket + req.path;
    if (!req.query.empty()) {
        // A key given twice is signed with its first value, the one a
        // server's lookup of the key returns.
        std::vector<std::pair<std::string, std::string>> pairs;
        parseKeyValueList(req.query.c_str(), "&", "=", pairs);
        std::map<std::string, std::string> params;
        for (auto& kv : pairs) params.emplace(std::move(kv.first), std::move(kv.second));
        char sep = '?';
        for (const auto& p : params) {
            resource += sep + p.first + "=" + p.second;
            sep = '&';
        }
    }
    return req.method + "\n" + digest + "\n" + type + "\n" + date + "\n" + canonHeaders + resource;
}

void signOSS(HTTPRequest& req, const std::string& service, const std::string& region, const KeyTriple& keys,
             std::string* stringToSign) {
    time_t now = (time_t)CloudClock::now();
    struct tm tm {};
    gmtime_r(&now, &tm);
    // Written by hand, not by strftime, so the day and month names stay
    // English whatever the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[64];
    snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
             kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    req.headers["Date"] = date;

    std::string digest, type;
    if (!req.body.empty()) {
        digest = md5Base64(req.body);
        req.headers["Content-MD5"] = digest;
        type = headerValue(req, "Content-Type");
    } else {
        req.headers.erase("Content-MD5");
        req.headers.erase("Content-Type");
    }
    if (!keys.token.empty())
        req.headers["X-OSS-Security-Token"] = keys.token;
    else
        req.headers.erase("X-OSS-Security-Token");
    req.method = upperCase(req.method);

    std::string bucket;
    if (!endsWith(req.host, ossDomain())) {
        bucket = req.host;
        req.host += "." + service + "-" + region + ossDomain();
    } else {
        bucket = req.host.substr(0, req.host.find('.'));
    }
    if (req.path.empty()) req.path = "/";
    req.headers["Host"] = req.host;

    std::string text = ossStringToSign(req, digest, type, date, bucket);
    req.headers["Authorization"] = "OSS " + keys.id + ":" + hmacSha1Base64(keys.secret, text);
    if (stringToSign) *stringToSign = text;
}

void AliyunAuth::authorize(HTTPRequest& req) {
    credentials->refresh();
    signOSS(req, service, credentials->region, credentials->keys());
}

bool AliyunAuth::handleResponse(HTTPRequest& req, HTTPResponse& resp) {
    HTTPRequest before = req;
    if (!HTTPAuth::handleResponse(req, resp)) return false;
    if (req.scheme != "https" || !endsWith(req.host, ossDomain())) {
        req = before;
        resp.refusal = "Redirect of a signed request outside https://*" + ossDomain() + " refused";
        return false;
    }
    return true;
}

} // namespace quiravel
