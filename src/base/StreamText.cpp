/*
 * Lets a path be opened repeatedly even when its source can be read only once. Regular files go
 * straight to fopen or ifstream; for pipes and character devices the text is read to its end once
 * and stored in a process-wide map guarded by a mutex. Every open of such a source then gets its
 * own reader, starting at the first byte.
 */
#include "base/StreamText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace quiravel {

namespace {

struct Kept {
    std::mutex mutex;
    // Keyed by the path as spelled. Entries are never replaced or removed, so pointers handed out
    // stay valid.
    std::map<std::string, std::unique_ptr<std::string>> texts;
};

Kept& kept() {
    static Kept* k = new Kept; // used until the process ends
    return *k;
}

// The whole of descriptor `fd`; false with errno set on a read failure.
bool readAll(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

} // namespace

bool StreamText::isStream(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
}

const std::string* StreamText::bytes(const std::string& path) {
    Kept& k = kept();
    // Held through the read too, so two threads asking for one pipe cause a single read.
    std::lock_guard<std::mutex> lock(k.mutex);
    auto it = k.texts.find(path);
    if (it != k.texts.end()) return it->second.get();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto text = std::make_unique<std::string>();
    const bool ok = readAll(fd, *text);
    // close may change errno, so the cause of a failed read is saved first. A failure stores
    // nothing, and a later call tries again.
    const int err = errno;
    close(fd);
    if (!ok) {
        errno = err;
        return nullptr;
    }
    return k.texts.emplace(path, std::move(text)).first->second.get();
}

FILE* StreamText::open(const std::string& path) {
    if (!isStream(path)) return fopen(path.c_str(), "r");
    const std::string* text = bytes(path);
    if (!text) return nullptr;
    // A stream that gave nothing reads as an empty file.
    if (text->empty()) return fopen("/dev/null", "r");
    // Mode "r" only reads, which is what makes casting away const acceptable.
    return fmemopen(const_cast<char*>(text->data()), text->size(), "r");
}

std::unique_ptr<std::istream> StreamText::openStream(const std::string& path) {
    if (!isStream(path)) return std::make_unique<std::ifstream>(path);
    const std::string* text = bytes(path);
    if (text) return std::make_unique<std::istringstream>(*text);
    const int err = errno;
    auto failed = std::make_unique<std::istringstream>();
    failed->setstate(std::ios::failbit);
    errno = err;
    return failed;
}

} // namespace quiravel
