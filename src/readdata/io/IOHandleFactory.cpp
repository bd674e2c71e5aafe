// The factories of the handle family: opening by name chooses the handle
// class, so this file sits above every handle it can make.
#include "readdata/io/IOHandle.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ParseUtils.h"
#include "readdata/io/BGZFHandle.h"

namespace quiravel {

namespace {

struct OpenerEntry {
    std::string prefix;
    IOHandle::Opener opener;
};

std::mutex& openerMutex() {
    static std::mutex m;
    return m;
}

std::vector<OpenerEntry>& openers() {
    static std::vector<OpenerEntry> v;
    return v;
}

const char* const kRemotePrefixes[] = {"s3://", "oss://", "http://", "https://"};
const char kMmapPrefix[] = "mmap://";

} // namespace

void IOHandle::registerOpener(const char* prefix, Opener opener) {
    std::lock_guard<std::mutex> lock(openerMutex());
    for (auto& e : openers()) {
        if (e.prefix == prefix) {
            e.opener = opener;
            return;
        }
    }
    openers().push_back({prefix, opener});
}

std::unique_ptr<IOHandle> IOHandle::open(const char* name, const char* mode) {
    if (!name || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::unique_ptr<IOHandle> h;
    bool remote = false;
    for (const char* p : kRemotePrefixes) {
        if (!startsWith(name, p)) continue;
        remote = true;
        Opener op = nullptr;
        {
            std::lock_guard<std::mutex> lock(openerMutex());
            for (const auto& e : openers())
                if (e.prefix == p) op = e.opener;
        }
        if (!op) {
            // No remote-object layer in this build: refuse clearly instead
            // of trying the URL as a local path.
            errno = EPROTONOSUPPORT;
            return nullptr;
        }
        h.reset(op(name, mode));
        if (!h) {
            if (errno == 0) errno = EIO;
            return nullptr;
        }
        break;
    }
    if (!remote) {
        if (startsWith(name, kMmapPrefix))
            h = std::make_unique<MemmapIOHandle>(name + sizeof(kMmapPrefix) - 1, mode);
        else
            h = std::make_unique<POSIXIOHandle>(name, mode);
    }
    int code = h->error();
    if (code != 0) {
        h.reset();
        // The handle's code is the failing call's errno; destroying the
        // handle may have clobbered errno.
        errno = code;
        return nullptr;
    }
    return h;
}

std::unique_ptr<IOHandle> IOHandle::openGz(const char* name, const char* mode) {
    std::unique_ptr<IOHandle> h = open(name, mode);
    if (!h) return nullptr;
    if (hasGzSuffix(name)) return std::make_unique<BGZFHandle>(h.release(), -1);
    return h;
}

int64_t IOHandle::fileSize(const char* name) {
    std::unique_ptr<IOHandle> h = open(name, "q");
    if (!h) return -1;
    return h->size();
}

} // namespace quiravel
