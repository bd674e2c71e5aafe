// Runs of the real driver binary for the end-to-end tests: its exit status,
// standard output and standard error, in an environment without the
// QUIRAVEL_ variables of the test's own. runTestDriver runs the test build of
// the driver (tests/tools/driver-test), which also has the test-only
// algorithms such as TestShardCounter.
#pragma once

#include <fcntl.h>
#include <signal.h>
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

// The shipped driver with `args`.
inline DriverRun runDriver(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) {
    return runProgram(DRIVER_BIN, args, env);
}

// The test build of the driver with `args`.
inline DriverRun runTestDriver(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env = {}) {
    return runProgram(DRIVER_TEST_BIN, args, env);
}

// The shipped driver with the words of one line, split at white space (no
// quoting).
inline DriverRun runDriverLine(const std::string& line, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> args;
    std::istringstream in(line);
    for (std::string w; in >> w;) args.push_back(w);
    return runDriver(args, env);
}

// A driver started in the background, to be stopped by a signal: in the
// working directory `cwd`, standard output discarded and standard error
// into `errPath`, in a process group of its own when `ownGroup` (so that a
// signal can reach the whole group without reaching the test).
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
    argStore.insert(argStore.end(), args.begin(), args.end());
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

} // namespace drivertest

} // namespace quiravel
