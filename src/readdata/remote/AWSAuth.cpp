/*
 * Turns a request into canonical lines, signs their hash with a key derived from the secret, and
 * takes redirects out of the response. The two halves meet in the request's host and in
 * regionOverride: handleResponse shortens or replaces the host, and the next authorize completes
 * and signs it again. Signing has to be the last step before sending, since a later change to the
 * method, path, query, body or a signed header no longer matches the signature.
 */
#include "readdata/remote/AWSAuth.h"

#include <ctime>
#include <map>
#include <vector>

#include "base/ParseUtils.h"
#include "base/compat.h"
#include "readdata/remote/CloudClock.h"

namespace quiravel {

namespace {

// The canonical request's lines and its signed headers.
std::vector<std::string> canonicalLines(const HTTPRequest& req, std::string& signedHeaders) {
    // The map sorts by lower-cased name, the order the signature scheme demands, so Host comes out
    // before X-Amz-Date.
    std::map<std::string, std::string> canon;
    for (const auto& h : req.headers) {
        std::string name = lowerCase(h.first);
        if (name == "host" || name == "content-type" || name.compare(0, 6, "x-amz-") == 0)
            canon[name] = trimSpaceTab(h.second);
    }
    signedHeaders.clear();
    std::vector<std::string> lines = {req.method, req.path, req.query};
    for (const auto& c : canon) {
        lines.push_back(c.first + ":" + c.second);
        if (!signedHeaders.empty()) signedHeaders += ';';
        signedHeaders += c.first;
    }
    // In the canonical form the header block ends with an empty line before the list of signed
    // names.
    lines.push_back("");
    lines.push_back(signedHeaders);
    // signAWSv4 has already stored the body's hash here; taking it over saves hashing the body a
    // second time.
    auto it = req.headers.find("X-Amz-Content-SHA256");
    lines.push_back(it == req.headers.end() ? lowerHex(sha256(req.body)) : it->second);
    return lines;
}

// A region is one DNS label; anything else in a redirect is refused rather
// than spliced into a host name.
bool isRegionName(const std::string& r) {
    if (r.empty() || r.size() > 63) return false;
    for (char c : r)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

} // namespace

std::string awsSigningKey(const std::string& secret, const std::string& date, const std::string& region,
                          const std::string& service) {
    // The raw output of one HMAC keys the next, so a key made for one day, region or service
    // cannot sign for another.
    std::string k = hmacSha256("AWS4" + secret, date);
    k = hmacSha256(k, region);
    k = hmacSha256(k, service);
    return hmacSha256(k, "aws4_request");
}

std::string awsCanonicalRequest(const HTTPRequest& req) {
    std::string signedHeaders;
    std::vector<std::string> lines = canonicalLines(req, signedHeaders);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

void signAWSv4(HTTPRequest& req, const std::string& service, const std::string& region,
               const KeyTriple& keys) {
    time_t now = (time_t)CloudClock::now();
    struct tm tm {};
    gmtime_r(&now, &tm);
    char stampBuf[32];
    strftime(stampBuf, sizeof stampBuf, "%Y%m%dT%H%M%SZ", &tm);
    const std::string stamp = stampBuf;
    // 20130524T000000Z gives 20130524. Stamp, scope and signing key must agree on the day, so they
    // share one clock reading.
    const std::string date = stamp.substr(0, 8);
    const std::string payloadHash = lowerHex(sha256(req.body));
    req.headers["X-Amz-Date"] = stamp;
    req.headers["X-Amz-Content-SHA256"] = payloadHash;
    // A token left from earlier keys would be signed along with the new ones, so it is erased when
    // there is none.
    if (!keys.token.empty())
        req.headers["X-Amz-Security-Token"] = keys.token;
    else
        req.headers.erase("X-Amz-Security-Token");
    req.method = upperCase(req.method);
    // Host b with service s3 and region eu-west-1 becomes b.s3.eu-west-1 plus the domain. A host
    // completed by an earlier attempt already ends in the domain and is not extended twice.
    if (!endsWith(req.host, awsDomain())) req.host += "." + service + "." + region + awsDomain();
    req.headers["Host"] = req.host;

    std::string signedHeaders;
    std::vector<std::string> lines = canonicalLines(req, signedHeaders);
    const std::string requestHash = lowerHex(sha256Lines(lines));
    const std::string scope = date + "/" + region + "/" + service + "/aws4_request";
    const std::string signature = lowerHex(hmacSha256Lines(awsSigningKey(keys.secret, date, region, service),
                                                           {"AWS4-HMAC-SHA256", stamp, scope, requestHash}));
    req.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + keys.id + "/" + scope +
                                   ", SignedHeaders=" + signedHeaders + ", Signature=" + signature;
}

void AWSAuth::authorize(HTTPRequest& req) {
    credentials->refresh();
    signAWSv4(req, service, regionOverride.empty() ? credentials->region : regionOverride,
              credentials->keys());
}

bool AWSAuth::handleResponse(HTTPRequest& req, HTTPResponse& resp) {
    bool moved = false;
    auto r = resp.headers.find("x-amz-bucket-region");
    if (r != resp.headers.end()) {
        if (!isRegionName(r->second)) {
            resp.refusal = "Redirect to a malformed region refused";
            return false;
        }
        // Cuts b.s3.us-east-1 plus the domain back to b, so that signAWSv4 rebuilds the host with
        // the new region.
        size_t p = req.host.find("." + service + ".");
        if (p != std::string::npos) req.host.resize(p);
        regionOverride = r->second;
        moved = true;
    }
    size_t b = resp.body.find("<Endpoint>"), e = resp.body.find("</Endpoint>");
    if (b != std::string::npos && e != std::string::npos && e > b) {
        // The opening tag is 10 characters long, hence both offsets.
        std::string endpoint = resp.body.substr(b + 10, e - b - 10);
        // The text becomes the host as it stands, so characters that would start a port, path,
        // query or user part are refused.
        if (!endsWith(endpoint, awsDomain()) || endpoint.find_first_of("/:@?# ") != std::string::npos) {
            resp.refusal = "Redirect to an endpoint outside " + awsDomain() + " refused";
            return false;
        }
        req.host = endpoint;
        moved = true;
    }
    if (resp.headers.count("location") == 0) return moved;
    // The base class may rewrite the request before the target is checked; the copy undoes that
    // when the target is refused.
    HTTPRequest before = req;
    if (!HTTPAuth::handleResponse(req, resp)) return false;
    if (req.scheme != "https" || !endsWith(req.host, awsDomain())) {
        req = before;
        resp.refusal = "Redirect of a signed request outside https://*" + awsDomain() + " refused";
        return false;
    }
    return true;
}

} // namespace quiravel
