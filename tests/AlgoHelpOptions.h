// The options that an algorithm's help lists, and the building of an
// algorithm from a list of words in a child process of its own, for tests
// that walk every registered algorithm (the program links every algorithm
// library whole, as the driver does).
//
// An algorithm is built by its builder with the context given, in a child
// made by fork, so that a constructor that ends the process, or leaves
// global state behind, touches no other case; the child's standard error is
// the case's log. Building costs a fork and a constructor: hundreds of
// cases take a second.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "base/Exception.h"

namespace quiravel {
namespace helpwalk {

struct ListedOption {
    std::string name;      // long name, without "--"
    char shortName = 0;    // 0 for none
    bool optional = false; // the label shows "[=VALUE]": the value only as --name=VALUE
    std::string help;      // the help text, its lines joined by spaces
};

struct Built {
    bool built = false; // the constructor returned
    int status = -1;    // the child's exit status (128 + signal when killed)
    std::string log;    // what it wrote to standard error
};

// Builds the algorithm named by words[0] from `words` with `ctx`, in a
// child process.
inline Built build(const AlgoContext& ctx, const std::vector<std::string>& words) {
    Built out;
    int fds[2];
    if (words.empty() || pipe(fds) != 0) return out;
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return out;
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        std::vector<std::string> copy = words;
        std::vector<char*> argv;
        for (std::string& w : copy) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        optind = 1;
        int status = 3;
        try {
            AlgoBuilder* builder = findAlgoBuilder(words[0]);
            if (!builder) {
                fprintf(stderr, "Unknown algo %s\n", words[0].c_str());
            } else {
                Algo* a = builder->create(ctx, static_cast<int>(argv.size()) - 1, argv.data());
                status = a ? 0 : 2;
            }
        } catch (const std::exception& e) {
            fprintf(stderr, "%s\n", e.what());
            status = 1;
        }
        fflush(stderr);
        _exit(status);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.log.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    out.built = out.status == 0;
    return out;
}

// What `driver --help algo NAME` prints for the algorithm.
inline std::string help(const std::string& name) {
    static const AlgoContext helpCtx = AlgoContext::forHelp();
    return build(helpCtx, {name}).log;
}

// The entries of a help text: lines "  -x, --name..." or "      --name...",
// each with the lines indented under it.
inline std::vector<ListedOption> listedOptions(const std::string& text) {
    std::vector<ListedOption> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ListedOption o;
        size_t p = std::string::npos;
        if (line.compare(0, 8, "      --") == 0) {
            p = 8;
        } else if (line.size() > 8 && line.compare(0, 3, "  -") == 0 && line.compare(4, 4, ", --") == 0) {
            o.shortName = line[3];
            p = 8;
        }
        if (p == std::string::npos) {
            // A further help line of the entry before.
            if (!out.empty() && line.compare(0, 24, std::string(24, ' ')) == 0)
                out.back().help += " " + line.substr(24);
            continue;
        }
        size_t q = p;
        while (q < line.size() && line[q] != ' ' && line[q] != '[') ++q;
        o.name = line.substr(p, q - p);
        o.optional = line.compare(q, 8, "[=VALUE]") == 0;
        if (line.size() > 24) o.help = line.substr(24);
        out.push_back(o);
    }
    return out;
}

// The first word after "default" in a help text ("(default: 30)",
// "(Default 0.05)", "Default 250 bps"), without a closing parenthesis or
// comma; "" when it names none.
inline std::string defaultOf(const std::string& help) {
    std::string lower = help;
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    size_t at = lower.find("default");
    if (at == std::string::npos) return std::string();
    at += 7;
    if (at < help.size() && help[at] == ':') ++at;
    while (at < help.size() && help[at] == ' ') ++at;
    size_t end = at;
    while (end < help.size() && help[end] != ' ' && help[end] != ')' && help[end] != ',') ++end;
    return help.substr(at, end - at);
}

} // namespace helpwalk
} // namespace quiravel
