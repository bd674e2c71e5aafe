// Helpers any test program may share: private temporary directories, whole
// files written and read at once, shell commands with their output and exit
// status, the peer tools a cross-check needs (a missing one skips the test
// and is named), and splitting of their text output; besides, directory listings,
// FASTA files, line-list comparisons, command-line words for option parsers
// and a line log several threads may write to.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quiravel {

namespace testutil {

// A new private directory <test temp dir>/<prefix>XXXXXX. A test program that
// cannot make one cannot run: it stops here rather than write elsewhere.
inline std::string makeTempDir(const std::string& prefix) {
    std::string tmpl = ::testing::TempDir();
    if (tmpl.empty() || tmpl.back() != '/') tmpl += '/';
    tmpl += prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        fprintf(stderr, "cannot make a temporary directory %s: %s\n", tmpl.c_str(), strerror(errno));
        abort();
    }
    return std::string(buf.data());
}

// The test program's name and an underscore: the default start of the names
// of its directories.
inline std::string programPrefix() {
    return std::string(program_invocation_short_name) + "_";
}

// One directory for the whole test program, made at its first use and left
// in place when the program ends.
inline const std::string& sharedTempDir() {
    static const std::string dir = makeTempDir(programPrefix());
    return dir;
}

// A path named `name` inside sharedTempDir().
inline std::string tempPath(const std::string& name) {
    return sharedTempDir() + "/" + name;
}

// Calls fn(i) once for every i in [0, n) on up to four threads: for cases
// that spend their time waiting on child processes. fn keeps its results
// for the calling thread to compare in order; a failed ASSERT_* there ends
// only its own call.
template <class Fn>
void forEachConcurrently(size_t n, Fn fn) {
    const unsigned hw = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    const size_t parts = std::min<size_t>(n, hw);
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < parts; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < n;) fn(i);
        });
    for (std::thread& t : threads) t.join();
}

// Shell commands: the exit status, or 128 + the signal when the command was
// killed, or -1 when it could not be started. Its standard output goes to
// *out when given and is dropped otherwise.
inline int run(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// Runs a command that must succeed; a failure of the current test otherwise.
inline void expectRun(const std::string& cmd) {
    EXPECT_EQ(run(cmd), 0) << cmd;
}

// The standard output of a command that must succeed.
inline std::string capture(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(run(cmd, &out), 0) << cmd;
    return out;
}

// The standard output of a command, whatever its exit status.
inline std::string outputOf(const std::string& cmd) {
    std::string out;
    run(cmd, &out);
    return out;
}

// Whether a program of that name is on the PATH.
inline bool haveTool(const std::string& name) {
    return run("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Removes a directory tree; nothing for an empty name.
inline void removeTree(const std::string& dir) {
    if (!dir.empty()) run("rm -rf '" + dir + "'");
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether anything stands at the path.
inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The size of a file in bytes; -1 when there is none.
inline int64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The interpreter the Python cross-checks run under, the one Debian's
// python3-* modules are installed for.
inline const std::string kPython = "/usr/bin/python3";
// The test data of Debian's htslib-test package (CRAM, BAM and VCF files and
// their references), ending in a slash.
inline const std::string kHtslibTestData = "/usr/share/htslib-test/test/";

// Whether one peer is installed: a program on the PATH; for "python3-X"
// the Python module X under kPython; for an absolute path, a file there
// (the data of a Debian test package). Each is looked up once per program.
inline bool havePeer(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = known.find(name);
    if (it == known.end()) {
        bool have;
        if (name.compare(0, 8, "python3-") == 0)
            have = run(kPython + " -c 'import " + name.substr(8) + "' 2>/dev/null") == 0;
        else if (!name.empty() && name[0] == '/')
            have = exists(name);
        else
            have = haveTool(name);
        it = known.emplace(name, have).first;
    }
    return it->second;
}

// The first of `peers` this machine lacks; "" when it has them all.
inline std::string missingPeer(const std::vector<std::string>& peers) {
    for (const std::string& p : peers)
        if (!havePeer(p)) return p;
    return "";
}

// What a test that needs `peers` skips with here: "" when every one is
// installed, else a message naming the first one missing.
inline std::string skipReason(const std::vector<std::string>& peers) {
    const std::string m = missingPeer(peers);
    return m.empty() ? m : "needs " + m + ", which is not installed";
}

// Skips the current test when a peer it names is missing, naming that peer:
// QUIRAVEL_SKIP_WITHOUT("samtools", "python3-pysam"), or a list of them. For
// a test body or a SetUp, which return nothing.
#define QUIRAVEL_SKIP_WITHOUT(...)                                                                           \
    do {                                                                                                     \
        const std::string quiravelSkip_ = ::quiravel::testutil::skipReason({__VA_ARGS__});                   \
        if (!quiravelSkip_.empty()) GTEST_SKIP() << quiravelSkip_;                                           \
    } while (0)

// The entries of a directory other than "." and "..", sorted; none when it
// cannot be read.
inline std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A FASTA file of the named contigs, 60 bases a line; next() gives each base
// in turn as an index into "ACGT", so that a seeded generator makes the same
// file on every run.
template <class NextBase>
void writeFasta(const std::string& path, const std::vector<std::pair<std::string, int>>& contigs,
                NextBase next) {
    std::ofstream fa(path);
    for (const auto& c : contigs) {
        fa << '>' << c.first << '\n';
        for (int i = 0; i < c.second; ++i) {
            fa << "ACGT"[next()];
            if (i % 60 == 59 || i + 1 == c.second) fa << '\n';
        }
    }
}

// A private directory for one test or fixture, removed with everything in it
// when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = programPrefix()) : path_(makeTempDir(prefix)) {}
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string path(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file in the directory; its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::string p = path(name);
        writeFile(p, text);
        return p;
    }
    // Creates an empty file in the directory.
    void touch(const std::string& name) const {
        FILE* f = fopen(path(name).c_str(), "w");
        ASSERT_NE(f, nullptr) << path(name);
        fclose(f);
    }

private:
    std::string path_;
};

#ifdef TEST_FIXTURE_DIR
// A fixture that several test programs read, made once per build tree:
// `make`, a shell command, runs with the directory to fill as its last
// word. The directory's name holds a hash of the command and of the
// contents of the files it reads (`inputs`), so editing them makes a new
// one. Test processes wait for one another on a lock; a directory without
// its completion mark (a build that failed or was killed) is made again.
// Returns the directory, or "" with the maker's output in *err. Tests copy
// what they need rather than write into it.
inline std::string sharedFixture(const std::string& name, const std::string& make,
                                 const std::vector<std::string>& inputs, std::string* err) {
    std::string key = make;
    for (const std::string& f : inputs) key += '\0' + readFile(f);
    uint64_t h = 1469598103934665603ull; // 64-bit FNV-1a
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    const std::string root = TEST_FIXTURE_DIR, dir = root + "/" + name + "-" + hex, done = dir + "/.complete";
    if (run("mkdir -p '" + root + "'") != 0) {
        *err = "cannot make " + root;
        return "";
    }
    const int fd = open((dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        *err = "cannot open " + dir + ".lock: " + strerror(errno);
        return "";
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    bool ok = exists(done);
    if (!ok) {
        std::string out;
        ok = run("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && " + make + " '" + dir + "' 2>&1", &out) ==
             0;
        if (ok)
            writeFile(done, "");
        else
            *err = out;
    }
    flock(fd, LOCK_UN);
    close(fd);
    return ok ? dir : "";
}
#endif

// Lines without their ends; a last line without an end counts.
inline std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

inline std::vector<std::string> splitTabs(const std::string& s) {
    std::vector<std::string> out;
    size_t b = 0;
    while (true) {
        size_t e = s.find('\t', b);
        out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) break;
        b = e + 1;
    }
    return out;
}

// Equal line lists; on a difference, the first line that differs rather
// than both lists.
inline ::testing::AssertionResult sameLines(const std::vector<std::string>& got,
                                            const std::vector<std::string>& want) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "line " << i << " differs:\n  got:  " << got[i] << "\n  want: " << want[i];
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " lines, expected " << want.size();
    return ::testing::AssertionSuccess();
}

// Command-line words for a getopt-style parser: modifiable copies of the
// words and a null end. The parser may reorder argv(); from() reads that
// order. Not copyable: argv() points into the object's own storage.
class Words {
public:
    Words(std::initializer_list<const char*> words) {
        for (const char* w : words) store_.emplace_back(w, w + strlen(w) + 1);
        point();
    }
    explicit Words(const std::vector<std::string>& words) {
        for (const std::string& w : words) store_.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
        point();
    }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    Words(Words&&) = default;
    Words& operator=(Words&&) = default;

    int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
    char** argv() { return ptrs_.data(); }
    // The words from index i to the end, in argv()'s present order.
    std::vector<std::string> from(int i) const {
        std::vector<std::string> r;
        for (; i < argc(); ++i) r.push_back(ptrs_[i]);
        return r;
    }

private:
    void point() {
        for (auto& s : store_) ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    std::vector<std::vector<char>> store_;
    std::vector<char*> ptrs_;
};

// Lines that several threads may add to, in the order they come.
struct LineLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(s);
    }
};

// n bytes drawn from `alphabet` by a fixed linear congruential sequence
// started at `seed`: the same bytes on every run.
inline std::string lcgText(size_t n, uint32_t seed, const char* alphabet) {
    const size_t k = strlen(alphabet);
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = alphabet[(x >> 24) % k];
    }
    return s;
}

} // namespace testutil

} // namespace quiravel
