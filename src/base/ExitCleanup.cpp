#include "base/ExitCleanup.h"

#include <dirent.h>
#include <ftw.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace quiravel {

namespace {

struct Lists {
    std::mutex mutex;
    std::set<std::string> files;
    std::set<std::string> dirs;
    std::set<long> children;
};

Lists& lists() {
    // Never destroyed: the exit hooks may run after static destructors.
    static Lists* l = new Lists;
    return *l;
}

void runHook() {
    ExitCleanup::runNow();
}

void installExitHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        at_quick_exit(runHook);
        atexit(runHook);
    });
}

void watch(std::set<std::string> Lists::*list, const std::string& path, bool on) {
    installExitHooks();
    Lists& l = lists();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (on)
        (l.*list).insert(path);
    else
        (l.*list).erase(path);
}

// The start time of a process in clock ticks since boot (field 22 of
// /proc/PID/stat), or an empty text when the process does not exist.
std::string processStartTime(long pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return std::string();
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The command name (field 2) is in parentheses and may hold anything,
    // spaces and parentheses included: count fields after the last ')'.
    const char* p = strrchr(buf, ')');
    if (!p) return std::string();
    ++p;
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    const char* e = p;
    while (isdigit(static_cast<unsigned char>(*e))) ++e;
    return std::string(p, e);
}

// The host name with every character that could confuse a file name or the
// tag's separators replaced.
std::string hostPart() {
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) != 0) strcpy(host, "localhost");
    std::string h(host);
    for (char& c : h)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
    return h;
}

// Splits "<pid>@<start>@<host>"; false when the text is not of that form.
bool parseTag(const std::string& tag, long& pid, std::string& start, std::string& host) {
    const size_t a = tag.find('@');
    const size_t b = a == std::string::npos ? a : tag.find('@', a + 1);
    if (b == std::string::npos || a == 0 || b == a + 1 || b + 1 >= tag.size()) return false;
    for (size_t i = 0; i < b; ++i)
        if (i != a && !isdigit(static_cast<unsigned char>(tag[i]))) return false;
    pid = strtol(tag.c_str(), nullptr, 10);
    start = tag.substr(a + 1, b - a - 1);
    host = tag.substr(b + 1);
    return pid > 0;
}

// Threads inside a Publishing scope, and whether a signal ends the run.
struct PublishState {
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;
    std::atomic<bool> stopping{false};
};

PublishState& publishState() {
    // Never destroyed, as the lists.
    static PublishState* s = new PublishState;
    return *s;
}

thread_local int publishingDepth = 0;

// The run ends by a signal: the calling thread waits for the process to go.
[[noreturn]] void waitForTheEnd(std::unique_lock<std::mutex>& lock) {
    for (;;) publishState().changed.wait(lock);
}

// Lets the renames in progress end, and begins no more.
void stopPublishing() {
    PublishState& p = publishState();
    std::unique_lock<std::mutex> lock(p.mutex);
    p.stopping = true;
    p.changed.wait(lock, [&p] { return p.active == 0; });
}

void signalLoop(sigset_t set) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    stopPublishing();
    ExitCleanup::runNow();
    // Die by the same signal, so that shells and schedulers see it.
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig); // not reached
}

} // namespace

void ExitCleanup::watchFile(const std::string& path, bool on) {
    watch(&Lists::files, path, on);
}

void ExitCleanup::watchDirectory(const std::string& path, bool on) {
    watch(&Lists::dirs, path, on);
}

void ExitCleanup::watchChild(long pid, bool on) {
    installExitHooks();
    Lists& l = lists();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (on)
        l.children.insert(pid);
    else
        l.children.erase(pid);
}

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

} // namespace

void ExitCleanup::removeDirectory(const std::string& dir) {
    // Children before their folder; a link is removed as a link.
    nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

void ExitCleanup::runNow() {
    Lists& l = lists();
    // The process is ending: never wait for a thread that may never run
    // again; a list being changed right now is left alone.
    std::unique_lock<std::mutex> lock(l.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // Child processes first, so that none goes on writing into a file that
    // is about to be removed.
    for (long pid : l.children) kill(static_cast<pid_t>(pid), SIGTERM);
    for (const std::string& f : l.files) unlink(f.c_str());
    for (const std::string& d : l.dirs) removeDirectory(d);
    l.files.clear();
    l.dirs.clear();
    l.children.clear();
}

void ExitCleanup::installSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        installExitHooks();
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(signalLoop, set).detach();
    });
}

ExitCleanup::Publishing::Publishing() {
    if (publishingDepth++ > 0) return;
    PublishState& p = publishState();
    std::unique_lock<std::mutex> lock(p.mutex);
    if (p.stopping) waitForTheEnd(lock);
    ++p.active;
}

ExitCleanup::Publishing::~Publishing() {
    if (--publishingDepth > 0) return;
    PublishState& p = publishState();
    std::unique_lock<std::mutex> lock(p.mutex);
    --p.active;
    p.changed.notify_all();
    // What was renamed stays; the run still ends by its signal.
    if (p.stopping) waitForTheEnd(lock);
}

bool ExitCleanup::publishingAwaited() {
    return publishingDepth > 0 && publishState().stopping;
}

std::string ExitCleanup::ownerTag() {
    static std::mutex m;
    static long pid = -1;
    static std::string tag;
    std::lock_guard<std::mutex> lock(m);
    if (pid != static_cast<long>(getpid())) {
        pid = static_cast<long>(getpid());
        tag = std::to_string(pid) + "@" + processStartTime(pid) + "@" + hostPart();
    }
    return tag;
}

bool ExitCleanup::ownerIsGone(const std::string& tag) {
    long pid = 0;
    std::string start, host;
    if (!parseTag(tag, pid, start, host) || host != hostPart()) return false;
    const std::string now = processStartTime(pid);
    // No such process, or the number was given to a later process.
    return now.empty() || now != start;
}

namespace {

// The names of the entries of `dir` ("" is the working directory) that
// `wanted` accepts, each once.
template <class Wanted>
std::set<std::string> entriesOf(const std::string& dir, Wanted wanted) {
    std::set<std::string> names;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (wanted(e->d_name)) names.insert(e->d_name);
    closedir(d);
    return names;
}

// Removes the leftover `name` of `dir` when its owner `tag` is a process
// that is gone and the entry is a folder (when `folders`) or a regular file
// (when `files`); never a link or a device. True when it was removed.
bool removeIfStale(const std::string& dir, const std::string& name, const std::string& tag, bool folders,
                   bool files) {
    if (tag == ExitCleanup::ownerTag() || !ExitCleanup::ownerIsGone(tag)) return false;
    const std::string path = (dir.empty() ? std::string() : dir + "/") + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (folders && S_ISDIR(st.st_mode))
        ExitCleanup::removeDirectory(path);
    else if (files && S_ISREG(st.st_mode))
        unlink(path.c_str());
    else
        return false;
    return true;
}

// The owner tag in `name` when the name is of kind `k`, else an empty text.
// A tag holds neither '.' nor '_', so the last marker before the suffix is
// the one that precedes it, whatever the output's own name holds.
std::string tagOf(const std::string& name, const ExitCleanup::TaggedName& k) {
    if (name.empty() || name[0] != '.' || k.marker.empty()) return std::string();
    const size_t dot = name.rfind('.');
    if (dot == 0 || name.size() - dot - 1 != k.suffixLength) return std::string();
    for (size_t i = dot + 1; i < name.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(name[i]))) return std::string();
    const std::string stem = name.substr(0, dot);
    const size_t at = stem.rfind(k.marker);
    if (at == std::string::npos || at == 0) return std::string();
    return stem.substr(at + k.marker.size());
}

} // namespace

int ExitCleanup::removeStaleLeftovers(const std::string& dir, const std::string& prefix) {
    int removed = 0;
    const auto names =
        entriesOf(dir, [&](const char* n) { return strncmp(n, prefix.c_str(), prefix.size()) == 0; });
    for (const std::string& name : names) {
        // The tag runs from the prefix to the next '.', which no tag holds.
        const size_t end = name.find('.', prefix.size());
        const std::string tag =
            name.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
        if (removeIfStale(dir, name, tag, true, true)) ++removed;
    }
    return removed;
}

int ExitCleanup::removeStaleTagged(const std::string& dir, const std::vector<TaggedName>& kinds) {
    int removed = 0;
    for (const std::string& name : entriesOf(dir, [](const char* n) { return n[0] == '.'; })) {
        for (const TaggedName& k : kinds) {
            const std::string tag = tagOf(name, k);
            if (!tag.empty() && removeIfStale(dir, name, tag, k.folder, !k.folder)) {
                ++removed;
                break;
            }
        }
    }
    return removed;
}

} // namespace quiravel
