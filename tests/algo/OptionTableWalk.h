// A walk over the option tables of every registered algorithm, hidden ones
// included, in one process: which tables each algorithm parses with, each
// distinct row once, and ways to feed one option a value through its table
// or through the algorithm's whole construction.
//
// The tables are learnt by building every algorithm twice under an
// AlgoOptionTable::Recorder: in help mode (the tables its help lists) and
// once with no words at all, as a run with neither reads nor a reference
// builds it (the tables it parses with; whatever that build throws is
// expected and ignored). Standard error is silenced meanwhile, so that the
// help texts do not flood a test's log.
//
// A program that walks the tables links every algorithm family (see
// QUIRAVEL_ALGORITHM_LIBRARIES in tests/CMakeLists.txt).
#pragma once

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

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

} // namespace optionwalk
} // namespace quiravel
