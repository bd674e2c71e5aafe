// Runs a piece of code in a forked child and collects what it wrote to
// standard error and how it ended. For behaviour that ends the process
// (fatal signals, fatal reports) without ending the test program.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace quiravel {

struct ChildResult {
    int status = -1; // as from waitpid
    std::string err; // everything written to standard error

    bool exited() const { return WIFEXITED(status); }
    int exitCode() const { return WEXITSTATUS(status); }
    bool signaled() const { return WIFSIGNALED(status); }
    int signal() const { return WTERMSIG(status); }
};

// An exception escaping the body meets this boundary and ends the child
// through std::terminate, as an exception escaping main would.
inline void runWithoutEscape(const std::function<void()>& body) noexcept {
    body();
}

inline ChildResult runInChild(const std::function<void()>& body) {
    ChildResult r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        runWithoutEscape(body);
        fflush(nullptr);
        _exit(0);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

} // namespace quiravel
