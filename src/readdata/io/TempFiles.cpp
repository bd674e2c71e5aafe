#include "readdata/io/TempFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Check.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"

namespace quiravel {

std::string TempFiles::directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string TempFiles::baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempFiles::tempfile(const std::string& dir, const std::string& path, int slen) {
    const std::string base = baseOf(path);
    QV_CHECK(slen >= 0);
    QV_CHECK(base.size() > (size_t)slen);
    const size_t keep = base.size() - slen;
    const std::string where = dir.empty() ? directoryOf(path) : dir;
    std::string tmpl = where + "/" + base.substr(0, keep) + "_XXXXXX" + base.substr(keep);
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = mkstemps(buf.data(), slen);
    if (fd < 0)
        throw RuntimeError(
            err_msg("Failed to create temporary file %s: %s\n", tmpl.c_str(), strerror(errno)));
    close(fd);
    return std::string(buf.data());
}

FILE* TempFiles::openPrivate(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

int TempFiles::removeDeadRunsLeftovers(const std::string& dir) {
    // mkdtemp fills six letters or digits.
    return ExitCleanup::removeStaleTagged(
        dir, {{kScratchMark, true, 6}, {kWorkingMark, false, kWorkingSuffixLength}});
}

std::string TempFiles::makeTempDir(const std::string& path) {
    // The owner's tag in the name lets a later run in the same folder remove
    // the folder of a run that was killed outright.
    const std::string prefix = "." + baseOf(path) + kScratchMark;
    removeDeadRunsLeftovers(directoryOf(path));
    std::string tmpl = directoryOf(path) + "/" + prefix + ExitCleanup::ownerTag() + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp creates the directory with mode 0700.
    if (!mkdtemp(buf.data()))
        throw RuntimeError(
            err_msg("Failed to create temporary directory %s: %s\n", tmpl.c_str(), strerror(errno)));
    return std::string(buf.data());
}

} // namespace quiravel
