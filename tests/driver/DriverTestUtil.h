// The fixture of every test that runs the driver: where the test data, the
// driver binaries and the Python interpreter are; the number of threads a
// run gets; the check for the peer tools a cross-check needs (TestUtil.h's
// QUIRAVEL_SKIP_WITHOUT: a missing peer skips the test, naming the tool, and
// fails nothing); and runs of the real driver binary: their exit status, standard
// output and standard error, in an environment without the QUIRAVEL_
// variables of the test's own. runTestDriver runs the test build of the
// driver (tests/tools/driver-test), which also has the test-only algorithms
// such as TestShardCounter.
//
// Threads: a run through runDriver or runTestDriver whose words name no
// thread count is given kDriverThreads, so that a test costs one core
// whatever the machine (the driver's own default is every core, which is
// also what a run spelt as a shell command gets unless it names -t). A test
// that runs the driver (or a test tool) on N threads says so in its source
// with a line "// test-processors: N NAME", NAME a regular expression over
// the test's name (Suite.Case) or left out for every test of the program;
// CTest takes it as the test's PROCESSORS, so that `ctest -j N` keeps to N
// cores.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

extern char** environ;

namespace quiravel {

namespace drivertest {

inline const std::string kDriver = DRIVER_BIN;
inline const std::string kTestDriver = DRIVER_TEST_BIN;
// tests/data, the repository above it and the examples there.
inline const std::string kData = TEST_DATA_DIR;
inline const std::string kRepo = kData + "/../..";
inline const std::string kExamples = kRepo + "/examples";
// The test-only programs the build makes (tests/tools).
inline const std::string kTools = TEST_TOOLS_DIR;
using testutil::kPython;

// The thread count of a run whose words name none.
constexpr int kDriverThreads = 1;

struct DriverRun {
    int status; // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// A run that does not end within this many seconds is killed, so that a hang
// fails its test instead of stopping the test program; ten minutes, which no
// run of a busy machine reaches.
constexpr unsigned kRunSeconds = 600;

// Runs the program `binary` with `args`; the QUIRAVEL_ variables of the
// test's own environment are dropped and `env` is added.
inline DriverRun runProgram(const char* binary, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env) {
    const testutil::TempDir dir("driver_run_");
    const std::string outPath = dir.path("out"), errPath = dir.path("err");

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "QUIRAVEL_", 9) != 0) envStore.push_back(*e);
    for (const auto& kv : env) envStore.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (auto& s : envStore) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    std::vector<std::string> argStore = {binary};
    argStore.insert(argStore.end(), args.begin(), args.end());
    testutil::Words argv(argStore);

    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        alarm(kRunSeconds);
        execve(argv.argv()[0], argv.argv(), envp.data());
        _exit(127);
    }
    int wst = 0;
    waitpid(pid, &wst, 0);
    return DriverRun{WIFEXITED(wst) ? WEXITSTATUS(wst) : -1, testutil::readFile(outPath),
                     testutil::readFile(errPath)};
}

// The words of one line, split at white space (no quoting).
inline std::vector<std::string> lineWords(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The driver's words with "-t kDriverThreads" in front when they run an
// algorithm and name no thread count; other words as they are.
inline std::vector<std::string> withThreadCount(const std::vector<std::string>& args) {
    bool algo = false;
    for (const std::string& a : args) {
        if (a == "-t" || a == "--thread_count" || a.compare(0, 15, "--thread_count=") == 0 ||
            (a.size() > 2 && a.compare(0, 2, "-t") == 0 && a[2] >= '0' && a[2] <= '9'))
            return args;
        algo = algo || a == "--algo";
    }
    if (!algo) return args;
    std::vector<std::string> out = {"-t", std::to_string(kDriverThreads)};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// The shipped driver with `args`.
inline DriverRun runDriver(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) {
    return runProgram(DRIVER_BIN, withThreadCount(args), env);
}

// The test build of the driver with `args`.
inline DriverRun runTestDriver(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env = {}) {
    return runProgram(DRIVER_TEST_BIN, withThreadCount(args), env);
}

// A driver run spelt as a shell command: `binary` and `words`, with "-t
// kDriverThreads" in front when the words run an algorithm and name no
// thread count, as runDriver gives them. `words` are the driver's own, split
// at white space to look for the thread count; environment settings go
// before the command and redirections after it.
inline std::string driverCommand(const std::string& words, const std::string& binary = kDriver) {
    const std::vector<std::string> args = lineWords(words);
    const bool given = withThreadCount(args).size() == args.size();
    return binary + (given ? "" : " -t " + std::to_string(kDriverThreads)) + " " + words;
}

// The same for the test build of the driver.
inline std::string testDriverCommand(const std::string& words) {
    return driverCommand(words, kTestDriver);
}

// The shipped driver with the words of one line, split at white space (no
// quoting).
inline DriverRun runDriverLine(const std::string& line, const std::map<std::string, std::string>& env = {}) {
    return runDriver(lineWords(line), env);
}

// The test build of the driver with the words of one line.
inline DriverRun runTestDriverLine(const std::string& line,
                                   const std::map<std::string, std::string>& env = {}) {
    return runTestDriver(lineWords(line), env);
}

// Inputs a maker script writes into a temporary folder of its own, made once
// per test program (kept in a function-local static): the folder, and the
// reference and the reads the maker writes there.
struct ScriptFixture {
    std::string dir, ref, bam;
};

// The command that runs `script`, a path under tests/data: Python for a .py,
// sh otherwise.
inline std::string dataScript(const std::string& script) {
    const bool python = script.size() > 3 && script.compare(script.size() - 3, 3, ".py") == 0;
    return (python ? kPython : std::string("sh")) + " " + kData + "/" + script;
}

// Makes a folder whose name starts with `prefix` and runs `maker` on it: the
// command, the folder and then `args`. The reads are `bam` in the folder and
// the reference `ref`. A maker that fails fails the test that asked first.
inline ScriptFixture makeScriptFixture(const std::string& prefix, const std::string& maker,
                                       const std::string& args, const std::string& bam,
                                       const std::string& ref = "ref.fa") {
    ScriptFixture f;
    f.dir = testutil::makeTempDir(prefix);
    EXPECT_EQ(testutil::run(maker + " " + f.dir + (args.empty() ? "" : " " + args)), 0) << maker;
    f.ref = f.dir + "/" + ref;
    f.bam = f.dir + "/" + bam;
    return f;
}

// The shipped driver on a fixture's reference and reads: "-r ref -i bam",
// `driverWords`, "--algo algo", `algoWords` and then `out` unless it is
// empty.
inline DriverRun runAlgo(const ScriptFixture& in, const std::string& algo,
                         const std::vector<std::string>& driverWords,
                         const std::vector<std::string>& algoWords, const std::string& out = "") {
    std::vector<std::string> args = {"-r", in.ref, "-i", in.bam};
    args.insert(args.end(), driverWords.begin(), driverWords.end());
    args.insert(args.end(), {"--algo", algo});
    args.insert(args.end(), algoWords.begin(), algoWords.end());
    if (!out.empty()) args.push_back(out);
    return runDriver(args);
}

// A driver started in the background, to be stopped by a signal: in the
// working directory `cwd`, standard output discarded and standard error
// into `errPath`, in a process group of its own when `ownGroup` (so that a
// signal can reach the whole group without reaching the test); a run that
// names no thread count gets kDriverThreads, as with runDriver.
struct BackgroundRun {
    pid_t pid = -1;
    bool ownGroup = false;

    // Sends `sig` to the driver (to its whole group when it has one of its
    // own) and waits for it; the wait status.
    int stop(int sig) const {
        kill(ownGroup ? -pid : pid, sig);
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        return st;
    }
};

inline BackgroundRun startInBackground(const char* binary, const std::vector<std::string>& args,
                                       const std::string& cwd, const std::string& errPath, bool ownGroup,
                                       const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argStore = {binary};
    const std::vector<std::string> words = withThreadCount(args);
    argStore.insert(argStore.end(), words.begin(), words.end());
    testutil::Words argv(argStore);
    BackgroundRun r;
    r.ownGroup = ownGroup;
    r.pid = fork();
    if (r.pid == 0) {
        if (ownGroup) setpgid(0, 0);
        const int o = open("/dev/null", O_WRONLY);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        alarm(kRunSeconds);
        execv(argv.argv()[0], argv.argv());
        _exit(127);
    }
    if (ownGroup) setpgid(r.pid, r.pid);
    return r;
}

// Polls `done` every 10 ms until it holds (true), `pid` has ended (false
// when `pid` is positive and its status is collected) or kRunSeconds pass.
template <class Done>
bool waitUntil(pid_t pid, Done done) {
    for (unsigned i = 0; i < kRunSeconds * 100; ++i) {
        if (done()) return true;
        int st;
        if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) return done();
        usleep(10000);
    }
    return false;
}

// True when no process `pid` runs: none exists, or it is a zombie.
inline bool processGone(pid_t pid) {
    const std::string stat = testutil::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

// A run started in the background, stopped at a named point
// (QUIRAVEL_PAUSE_AT).
struct PausedRun {
    pid_t pid = -1;
    std::string errPath;
};

inline PausedRun startPaused(const std::vector<std::string>& args, const std::string& point,
                             const std::string& errPath) {
    const BackgroundRun r =
        startInBackground(DRIVER_BIN, args, ".", errPath, false, {{"QUIRAVEL_PAUSE_AT", point}});
    return PausedRun{r.pid, errPath};
}

// Waits (bounded) until the run says it paused; false when it ended first.
inline bool waitForPause(const PausedRun& p, const std::string& point) {
    const std::string want = "paused at " + point;
    return waitUntil(p.pid, [&] { return testutil::readFile(p.errPath).find(want) != std::string::npos; });
}

// What a run wrote to `path`, comparable between runs: an HDF5 file as
// h5dump shows it, a gzip file decompressed, lines naming the command line
// (which carry the date) left out; "(absent)" when there is no file.
inline std::string outputContent(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "(absent)";
    const std::string q = "'" + path + "'";
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".h5") == 0)
        return testutil::capture("h5dump " + q + " | tail -n +2");
    const std::string text =
        path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0 ? "gzip -dc " + q : "cat " + q;
    return testutil::capture(text + " | grep -v CommandLine");
}

// Outputs that belong together are published together. Runs `newer` and
// then `older` to the end, noting what each leaves in `files`; then runs
// `newer` again, stopped by SIGTERM at the pause point between two renames
// of its output group. The run must die by the signal, and `files` must
// hold one run's outputs, never a mix; nothing hidden may stay in `dir`.
inline void expectGroupWholeAfterSigterm(const std::vector<std::string>& older,
                                         const std::vector<std::string>& newer,
                                         const std::vector<std::string>& files, const std::string& dir) {
    auto contents = [&files]() {
        std::vector<std::string> out;
        for (const std::string& f : files) out.push_back(outputContent(f));
        return out;
    };
    DriverRun n = runDriver(newer);
    ASSERT_EQ(n.status, 0) << n.err;
    const std::vector<std::string> fresh = contents();
    DriverRun o = runDriver(older);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> old = contents();
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_NE(old[i], fresh[i]) << files[i] << " does not tell the runs apart";

    PausedRun p = startPaused(newer, "publish_group", dir + "/paused.err");
    ASSERT_TRUE(waitForPause(p, "publish_group")) << testutil::readFile(p.errPath);
    kill(p.pid, SIGTERM);
    int st = 0;
    waitpid(p.pid, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "status " << st;
    const std::vector<std::string> now = contents();
    EXPECT_TRUE(now == fresh || now == old) << "a mix of two runs' outputs";
    unlink(p.errPath.c_str());
    for (const std::string& name : testutil::listDir(dir))
        EXPECT_NE(name[0], '.') << name << " left in " << dir;
}

} // namespace drivertest

} // namespace quiravel
