#include "readdata/io/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "readdata/io/OutputGroup.h"
#include "readdata/io/RunInputs.h"
#include "readdata/io/TempFiles.h"

namespace quiravel {

namespace {

// An existing folder: no output can stand under its name.
bool isFolder(const std::string& p) {
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Written where it stands: standard output, or an existing name that is not
// a regular file (a FIFO, a device node) nor a folder.
bool writtenInPlace(const std::string& p) {
    if (p == "-" || p == "/dev/stdout") return true;
    struct stat st;
    return stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void splitPath(const std::string& p, std::string& dir, std::string& base) {
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        base = p;
    } else {
        dir = p.substr(0, slash == 0 ? 1 : slash);
        base = p.substr(slash + 1);
    }
}

uint64_t uniqueNumber() {
    static std::atomic<uint64_t> counter{0};
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
}

} // namespace

std::string OutputFile::makeWorkingFile(const std::string& finalName) {
    std::string dir, base;
    splitPath(finalName, dir, base);
    const std::string prefix = "." + base + TempFiles::kWorkingMark;
    // The working files and scratch folders that runs now gone left in this
    // folder go first, whatever output they were for.
    TempFiles::removeDeadRunsLeftovers(dir);
    const std::string stem = (dir.empty() ? std::string() : (dir == "/" ? dir : dir + "/")) + prefix +
                             ExitCleanup::ownerTag() + ".";
    static_assert(TempFiles::kWorkingSuffixLength == 12, "the suffix below has 12 digits");
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, "%012llx",
                 static_cast<unsigned long long>(uniqueNumber() & 0xffffffffffffull));
        std::string name = stem + suffix;
        // Registered before it exists, so no moment passes in which an
        // interrupted run would leave it behind.
        ExitCleanup::watchFile(name, true);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        const int e = errno;
        ExitCleanup::watchFile(name, false);
        errno = e;
        if (e != EEXIST) break;
    }
    return std::string();
}

bool OutputFile::init(const std::string& path) {
    static std::atomic<uint64_t> ids{0};
    path_ = path;
    // A folder under the name refuses it as a missing folder does: the run
    // would otherwise read everything and then fail to publish.
    if (isFolder(path)) {
        RunInputs::noteOutputRefused();
        errno = EISDIR;
        return false;
    }
    // The index names beside it are taken with it (RunInputs::addOutput),
    // and an index is written only when the data are complete.
    if (!writtenInPlace(path))
        for (const std::string& n : indexNamesOf(path))
            if (isFolder(n)) {
                RunInputs::noteOutputRefused();
                throw InvalidArgument(err_msg("Failed to open output file %s: %s, a name its index may take, "
                                              "is a folder\n",
                                              path.c_str(), n.c_str()));
            }
    direct_ = writtenInPlace(path);
    id_ = ++ids;
    // Refused before anything is made when another output of the run took
    // the name or one of its index names.
    if (!direct_) RunInputs::addOutput(path, indexNamesOf(path), id_);
    working_ = direct_ ? path : makeWorkingFile(path);
    // A folder that is missing or cannot be written into refuses the name
    // itself; a full disk or a lack of file handles does not.
    const int e = errno;
    if (working_.empty() && (e == ENOENT || e == ENOTDIR || e == EACCES || e == EROFS)) {
        RunInputs::noteOutputRefused();
        errno = e;
    }
    return !working_.empty();
}

OutputFile::OutputFile(const std::string& path) {
    RunInputs::checkOutput(path);
    if (!init(path)) throw RuntimeError(err_msg("Failed to open %s: %s\n", path.c_str(), strerror(errno)));
}

int OutputFile::cannotCreate(const std::string& path) {
    if (isFolder(path)) return EISDIR;
    if (writtenInPlace(path)) return 0;
    std::string dir, base;
    splitPath(path, dir, base);
    return access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path) {
    RunInputs::checkOutput(path);
    std::unique_ptr<OutputFile> f(new OutputFile());
    if (!f->init(path)) return nullptr;
    return f;
}

OutputFile::~OutputFile() {
    if (!published_) abandon();
}

std::string OutputFile::addCompanion(const std::string& finalName) {
    RunInputs::checkOutput(finalName);
    if (isFolder(finalName)) {
        RunInputs::noteOutputRefused();
        throw RuntimeError(err_msg("Failed to open %s: %s\n", finalName.c_str(), strerror(EISDIR)));
    }
    Part part{finalName, finalName, direct_ || writtenInPlace(finalName)};
    if (!part.direct) RunInputs::addOutput(finalName, {}, id_);
    if (!part.direct) {
        part.working = makeWorkingFile(finalName);
        if (part.working.empty())
            throw RuntimeError(err_msg("Failed to open %s: %s\n", finalName.c_str(), strerror(errno)));
    }
    companions_.push_back(part);
    return part.working;
}

void OutputFile::publish() {
    if (published_ || abandoned_) return;
    OutputGroup::Member m;
    if (!direct_) {
        m.stale = indexNamesOf(path_);
        m.renames.emplace_back(working_, path_);
    }
    for (Part& c : companions_) {
        if (c.direct) continue;
        m.renames.emplace_back(c.working, c.finalName);
        c.direct = true; // the renames now look after the working files
    }
    published_ = true;
    OutputGroup::publishMember(std::move(m));
}

void OutputFile::abandon() {
    abandoned_ = true;
    for (Part& c : companions_) {
        if (c.direct) continue;
        unlink(c.working.c_str());
        ExitCleanup::watchFile(c.working, false);
        c.direct = true;
    }
    if (!direct_ && !published_ && !working_.empty()) {
        unlink(working_.c_str());
        ExitCleanup::watchFile(working_, false);
    }
}

std::vector<std::string> OutputFile::indexNamesOf(const std::string& path) {
    return {path + ".bai", path + ".tbi", path + ".idx", path + ".csi", path + ".crai"};
}

} // namespace quiravel
