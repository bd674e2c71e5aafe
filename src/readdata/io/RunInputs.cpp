#include "readdata/io/RunInputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "base/Exception.h"
#include "readdata/io/OutputFile.h"

namespace quiravel {

namespace {

struct Registry {
    std::mutex mutex;
    bool on = false;
    std::map<std::pair<dev_t, ino_t>, std::string> byId; // identity -> name as given
    std::map<std::string, std::string> byPath;           // resolved path -> name as given
    struct Output {
        uint64_t id;
        std::string owner, name; // who set it up, the data file's name as given
    };
    std::map<std::string, Output> outputs; // resolved path (data or index name) -> its output
    std::string owner;
    bool outputRefused = false;
};

Registry& registry() {
    static Registry* r = new Registry; // used until the process ends
    return *r;
}

// The absolute path of `p` with its folders resolved; the last component is
// kept as it is, so names that do not exist yet resolve too. Empty when the
// folder cannot be resolved.
std::string resolved(const std::string& p) {
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    char buf[PATH_MAX];
    if (!realpath(dir.c_str(), buf)) return std::string();
    std::string r(buf);
    if (r.back() != '/') r += '/';
    return r + base;
}

} // namespace

void RunInputs::enable() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.on = true;
}

bool RunInputs::enabled() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.on;
}

void RunInputs::add(const std::string& path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.on) return;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    // Standard input and devices are read, never written over.
    if (!S_ISREG(st.st_mode)) return;
    r.byId.emplace(std::make_pair(st.st_dev, st.st_ino), path);
    const std::string abs = resolved(path);
    if (!abs.empty()) r.byPath.emplace(abs, path);
}

void RunInputs::add(const std::string& path, const char* const* besides) {
    add(path);
    for (const char* const* s = besides; s && *s; ++s) add(path + *s);
}

std::string RunInputs::whyUnreadable(const std::string& path, bool* isDirectory) {
    if (isDirectory) *isDirectory = false;
    if (path.empty() || path == "-" || path.find("://") != std::string::npos) return std::string();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return strerror(errno);
    if (S_ISDIR(st.st_mode)) {
        if (isDirectory) *isDirectory = true;
        return strerror(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) return std::string();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return strerror(errno);
    close(fd);
    return std::string();
}

std::string RunInputs::inputAt(const std::string& path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.on || path.empty() || path == "-") return std::string();
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        auto it = r.byId.find(std::make_pair(st.st_dev, st.st_ino));
        if (it != r.byId.end()) return it->second;
    }
    const std::string abs = resolved(path);
    auto it = abs.empty() ? r.byPath.end() : r.byPath.find(abs);
    return it != r.byPath.end() ? it->second : std::string();
}

void RunInputs::checkOutput(const std::string& path) {
    // An output's index names count too: the output may write one, and its
    // publication removes the stale ones.
    std::vector<std::string> names = {path};
    if (!path.empty() && path != "-")
        for (const std::string& n : OutputFile::indexNamesOf(path)) names.push_back(n);
    for (const std::string& n : names) {
        const std::string input = inputAt(n);
        if (input.empty()) continue;
        noteOutputRefused();
        throw InvalidArgument(
            err_msg("Output file %s is also an input of this run (%s)\n", n.c_str(), input.c_str()));
    }
}

namespace {

// Every name an output stands under: its own and the index names beside it,
// resolved.
std::vector<std::string> namesOfOutput(const std::string& path) {
    std::vector<std::string> names = {resolved(path)};
    for (const std::string& n : OutputFile::indexNamesOf(path)) names.push_back(resolved(n));
    return names;
}

} // namespace

void RunInputs::checkOutputAhead(const std::string& path, const std::vector<std::string>& others) {
    checkOutput(path);
    if (path.empty() || path == "-") return;
    std::string owner;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        owner = r.owner;
    }
    // cannotCreate leaves alone what is written in place.
    if (const int e = OutputFile::cannotCreate(path)) {
        noteOutputRefused();
        const std::string reason = path + ": " + strerror(e) + "\n";
        if (owner.empty())
            throw InvalidArgument(reason + err_msg("Failed to open output file %s\n", path.c_str()));
        throw InvalidArgument(reason +
                              err_msg("%s: Failed to open output file %s\n", owner.c_str(), path.c_str()));
    }
    const std::vector<std::string> own = namesOfOutput(path);
    for (const std::string& other : others) {
        if (other.empty() || other == "-") continue;
        for (const std::string& o : namesOfOutput(other)) {
            if (o.empty() || std::find(own.begin(), own.end(), o) == own.end()) continue;
            noteOutputRefused();
            const std::string who = owner.empty() ? "this run" : owner;
            throw InvalidArgument(err_msg("Output file %s of %s is also an output of %s (%s)\n", path.c_str(),
                                          who.c_str(), who.c_str(), other.c_str()));
        }
    }
}

std::vector<std::vector<size_t>> RunInputs::repeatedFiles(const std::vector<std::string>& paths) {
    // One key per file: its device and inode when it exists, else its
    // resolved name; what is no local file keeps its text.
    std::map<std::string, size_t> groupOf;
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& p = paths[i];
        std::string key;
        struct stat st;
        if (p.empty() || p == "-" || p.find("://") != std::string::npos)
            key = "text:" + p;
        else if (stat(p.c_str(), &st) == 0)
            key = "id:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        else if (const std::string abs = resolved(p); !abs.empty())
            key = "path:" + abs;
        else
            key = "text:" + p;
        auto it = groupOf.emplace(key, groups.size()).first;
        if (it->second == groups.size()) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    std::vector<std::vector<size_t>> repeated;
    for (auto& g : groups)
        if (g.size() > 1) repeated.push_back(std::move(g));
    return repeated;
}

bool RunInputs::lacksIndex(const std::string& path) {
    if (path.empty() || path == "-" || path.find("://") != std::string::npos) return false;
    auto isFile = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    return isFile(path) && !isFile(path + ".tbi") && !isFile(path + ".idx");
}

void RunInputs::setOwner(const std::string& owner) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.owner = owner;
}

void RunInputs::addOutput(const std::string& path, const std::vector<std::string>& besideNames, uint64_t id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.on) return;
    std::vector<std::string> names;
    names.reserve(besideNames.size() + 1);
    names.push_back(resolved(path));
    for (const std::string& n : besideNames) names.push_back(resolved(n));
    // All names are checked before any is taken, so a refused output leaves
    // the registry as it was.
    for (const std::string& abs : names) {
        if (abs.empty()) continue;
        auto it = r.outputs.find(abs);
        if (it != r.outputs.end() && it->second.id != id) {
            const std::string what = r.owner.empty() ? "this run" : r.owner;
            const std::string other = it->second.owner.empty() ? "this run" : it->second.owner;
            r.outputRefused = true;
            throw InvalidArgument(err_msg("Output file %s of %s is also an output of %s (%s)\n", path.c_str(),
                                          what.c_str(), other.c_str(), it->second.name.c_str()));
        }
    }
    for (const std::string& abs : names)
        if (!abs.empty()) r.outputs.emplace(abs, Registry::Output{id, r.owner, path});
}

void RunInputs::noteOutputRefused() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.outputRefused = true;
}

bool RunInputs::outputRefused() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.outputRefused;
}

void RunInputs::reset() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.on = false;
    r.outputRefused = false;
    r.byId.clear();
    r.byPath.clear();
    r.outputs.clear();
    r.owner.clear();
}

} // namespace quiravel
