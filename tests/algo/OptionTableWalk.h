// The one walk over the options of every registered algorithm, hidden ones
// included, for the tests that check them all. Two views:
//   - in one process, the tables: which tables each algorithm parses with,
//     each distinct row once, and ways to feed one option a value through
//     its table or through the algorithm's whole construction;
//   - through the help: the options an algorithm's help lists, and the
//     building of an algorithm from a list of words in a child process of
//     its own.
//
// The tables are learnt by building every algorithm twice under an
// AlgoOptionTable::Recorder: in help mode (the tables its help lists) and
// once with no words at all, as a run with neither reads nor a reference
// builds it (the tables it parses with; whatever that build throws is
// expected and ignored). Standard error is silenced meanwhile, so that the
// help texts do not flood a test's log.
//
// A child build runs the algorithm's builder with the context given in a
// process made by fork, so that a constructor that ends the process, or
// leaves global state behind, touches no other case; the child's standard
// error is the case's log. It costs a fork and a constructor: hundreds of
// cases take a second.
//
// A program that walks the tables links every algorithm family (see
// QUIRAVEL_ALGORITHM_LIBRARIES in tests/CMakeLists.txt).
#pragma once

#include <fcntl.h>
#include <getopt.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {
namespace optionwalk {

// Standard error sent to /dev/null for as long as it lives.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(2)) {
        fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 2);
            close(null);
        }
    }
    ~QuietStderr() {
        fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

using testutil::Words;

// The context a run with neither reads nor a reference gives its
// algorithms, and the one they print their help in. Algorithms keep a
// pointer to their context, so both live as long as the program.
inline const AlgoContext& noInputContext() {
    static const AlgoContext ctx = [] {
        AlgoContext c;
        c.mode = RunMode::NonTraversal;
        c.commandLine = "driver";
        return c;
    }();
    return ctx;
}
inline const AlgoContext& helpContext() {
    static const AlgoContext ctx = AlgoContext::forHelp();
    return ctx;
}
// The context of a run with a reference (one small contig, written once into
// the program's temporary directory) and no reads: enough for the checks an
// algorithm makes of its options before it looks at reads.
inline const AlgoContext& referenceContext() {
    static FAHandle* reference = [] {
        const std::string fasta = testutil::tempPath("walk_reference.fa");
        uint32_t state = 7;
        testutil::writeFasta(fasta, {{"chr1", 600}},
                             [&] { return (state = state * 1103515245u + 12345u) >> 30; });
        testutil::writeFile(fasta + ".fai", "chr1\t600\t6\t60\t61\n");
        return new FAHandle(fasta.c_str());
    }();
    static const AlgoContext ctx = [] {
        AlgoContext c;
        c.mode = RunMode::Traversal;
        c.commandLine = "driver";
        c.reference = reference;
        return c;
    }();
    return ctx;
}

// The message of what `f` throws; "" when it returns. An exception that is
// no std::exception gives "(not a std::exception)".
inline std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        const std::string m = e.what();
        return m.empty() ? "(empty message)" : m;
    } catch (...) {
        return "(not a std::exception)";
    }
    return std::string();
}

struct AlgoOptions {
    std::string name;            // as registered
    std::unique_ptr<Algo> owner; // built in help mode; setters run on it
    std::vector<const AlgoOptionTable*> tables;
};

// Every registered algorithm with the tables it adds to a parser.
inline std::vector<AlgoOptions> collectAlgoOptions() {
    std::vector<AlgoOptions> out;
    QuietStderr quiet;
    for (const auto& entry : algoRegistry()) {
        AlgoOptions a;
        a.name = entry.first;
        AlgoOptionTable::Recorder recorder;
        {
            Words words({a.name});
            optind = 1;
            a.owner.reset(entry.second->create(helpContext(), words.argc(), words.argv()));
        }
        {
            Words words({a.name});
            optind = 1;
            messageOf([&] {
                std::unique_ptr<Algo>(entry.second->create(noInputContext(), words.argc(), words.argv()));
            });
        }
        a.tables = recorder.tables();
        AlgoOptionTable::takeUnreadableNotes();
        out.push_back(std::move(a));
    }
    return out;
}

struct RowRef {
    AlgoOptions* algo; // the first algorithm whose tables hold the row
    const AlgoOptionTable* table;
    const AlgoOptionRow* row;
};

// Each row of each table once (a table several algorithms share is walked
// with the first of them).
inline std::vector<RowRef> distinctRows(std::vector<AlgoOptions>& algos) {
    std::vector<RowRef> out;
    std::vector<const AlgoOptionTable*> seen;
    for (AlgoOptions& a : algos)
        for (const AlgoOptionTable* t : a.tables) {
            bool again = false;
            for (const AlgoOptionTable* s : seen) again = again || s == t;
            if (again) continue;
            seen.push_back(t);
            for (const AlgoOptionRow& r : t->rows()) out.push_back(RowRef{&a, t, &r});
        }
    return out;
}

// "--name=value" parsed through the row's table into the algorithm built in
// help mode: the message of what the parse threw, "" when it took the value.
inline std::string parseOne(const RowRef& r, const std::string& value) {
    Words words({r.algo->name, std::string("--") + r.row->spec.name + "=" + value});
    OptionParser parser;
    r.table->addTo(parser);
    QuietStderr quiet;
    return messageOf([&] { r.table->parse(*r.algo->owner, parser, words.argc(), words.argv()); });
}

// The algorithm built from {name, words...} as a run with a reference and no
// reads builds it: the message of what the build threw, "" when it was built
// (and deleted again).
inline std::string buildWith(const std::string& name, const std::vector<std::string>& rest) {
    std::vector<std::string> all = {name};
    all.insert(all.end(), rest.begin(), rest.end());
    Words words(all);
    AlgoBuilder* builder = findAlgoBuilder(name);
    if (!builder) return "(no such algorithm)";
    QuietStderr quiet;
    optind = 1;
    return messageOf(
        [&] { std::unique_ptr<Algo>(builder->create(referenceContext(), words.argc(), words.argv())); });
}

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
    return build(helpContext(), {name}).log;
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

} // namespace optionwalk
} // namespace quiravel
