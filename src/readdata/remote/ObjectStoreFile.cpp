/*
 * Holds the parts of the object-store handles that need no template: a name becomes an unsigned
 * GET before any exchange, and a refused certificate is explained after the open.
 */
#include "readdata/remote/ObjectStoreFile.h"

#include <cstdio>

namespace quiravel {

bool parseObjectName(const char* name, const char* scheme, HTTPRequest& req) {
    std::string s, host, port, user, password, path, query;
    parseURL(name, s, host, port, user, password, path, query);
    std::string full = name;
    // The search for '?' also rejects a name ending in a bare one, whose query is empty. req is
    // still untouched here.
    if (s != scheme || host.empty() || !port.empty() || !user.empty() || !password.empty() || path.empty() ||
        !query.empty() || full.find('?') != std::string::npos)
        return false;
    req = HTTPRequest();
    req.method = "GET";
    req.scheme = "https";
    req.host = host;
    req.path = path;
    req.headers["Connection"] = "close";
    return true;
}

void warnDottedBucket(const std::string& bucket, int error, const std::string& why) {
    if (error == 0 || bucket.find('.') == std::string::npos || why.find("certificate") == std::string::npos)
        return;
    fprintf(stderr, "Bucket names with dots do not match the certificates of virtual-host endpoints: %s\n",
            bucket.c_str());
}

} // namespace quiravel
