#include "algo/PartRunOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/CommandLineHeader.h"
#include "algo/RecordedCommandLine.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineReader.h"

namespace quiravel {

namespace {

// The driver options a part's command line may hold, and whether each
// changes the reads or the records the algorithms see. Those that choose
// only where or how fast the run goes (threads, scheduling, the stretch a
// shard walks, the temporary folder) or spell an input's path do not count.
// The reference counts by its file name: parts called against another
// reference hold other records, though its contigs may be named alike.
struct DriverOption {
    const char* name;
    char shortName;
    bool takesValue;
    bool counts;
    bool path; // a counted value that names a file: compared by its last component
};

const DriverOption kDriverOptions[] = {
    {"reference", 'r', true, true, true},
    {"input", 'i', true, false, false},
    {"qual_cal", 'q', true, true, true},
    {"thread_count", 't', true, false, false},
    {"interval", 0, true, false, false},
    {"interval_padding", 0, true, false, false},
    {"skip_no_coor", 0, false, true, false},
    {"passthru", 0, false, false, false},
    {"scheduler_capacity", 0, true, false, false},
    {"traverse_group_ref_len", 0, true, false, false},
    {"traverse_group_ref_gap", 0, true, false, false},
    {"inter_traverse_group_steal_policy", 0, true, false, false},
    {"intra_traverse_group_steal_policy", 0, true, false, false},
    {"scheduler_memory_capacity", 0, true, false, false},
    {"shard", 0, true, false, false},
    {"traverse_param", 0, true, false, false},
    {"temp_dir", 0, true, false, false},
    {"progress", 0, true, false, false},
    {"cram_read_options", 0, true, true, false},
    {"read_filter", 0, true, true, false},
    {"replace_rg", 0, true, true, false},
};

const DriverOption* findDriverOption(const std::string& name, char shortName) {
    for (const DriverOption& o : kDriverOptions)
        if (shortName ? o.shortName == shortName : name == o.name) return &o;
    return nullptr;
}

std::string lastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An option word: "--name", "--name=value" or "-x"; a negative number is a
// value.
bool isOptionWord(const std::string& w) {
    if (w.size() < 2 || w[0] != '-') return false;
    return !(isdigit((unsigned char)w[1]) || w[1] == '.');
}

// The rows of the merging algorithm's tables.
class AlgoRows {
public:
    explicit AlgoRows(const Algo& algo) : tables_(algo.optionTables()) {}

    const AlgoOptionRow* find(const std::string& name, char shortName) const {
        for (const AlgoOptionTable* t : tables_)
            for (const AlgoOptionRow& r : t->rows())
                if (shortName ? r.spec.shortName == shortName : name == r.spec.name) return &r;
        return nullptr;
    }

private:
    const std::vector<const AlgoOptionTable*>& tables_;
};

// A row that names one of the run's outputs: each part writes its own, so
// their names differ by design.
bool namesAnOutput(const AlgoOptionRow& row) {
    if (row.kind != ValueKind::PlainText) return false;
    if (strstr(row.spec.name, "out")) return true;
    if (!row.spec.help) return false;
    std::string help = row.spec.help;
    std::transform(help.begin(), help.end(), help.begin(), [](unsigned char c) { return (char)tolower(c); });
    return help.find("output") != std::string::npos;
}

// What a part's run did to its records: the counted options as
// "--name value" (sorted, so that the order they were given in does not
// count) and the reference's contig lines.
struct RunOptions {
    bool read = false;
    std::vector<std::string> options;
    std::vector<std::string> contigs;
};

// Splits the options of the words [from, to) into `out`, word by word, for
// a command line the option tables cannot read (one of another release);
// `rows` null: the driver's words.
void addOptions(const std::vector<std::string>& w, size_t from, size_t to, const AlgoRows* rows,
                std::vector<std::string>& out) {
    for (size_t i = from; i < to; ++i) {
        const std::string& word = w[i];
        if (!isOptionWord(word)) continue; // an output, an input, or the driver's path
        const bool longForm = word[1] == '-';
        std::string name = longForm ? word.substr(2) : std::string();
        std::string value;
        bool hasValue = false;
        const size_t eq = longForm ? name.find('=') : std::string::npos;
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        const char shortName = longForm ? 0 : word[1];
        if (!longForm && word.size() > 2) {
            value = word.substr(2);
            hasValue = true;
        }
        bool takesValue, counts = true, path = false;
        std::string label = longForm ? "--" + name : word.substr(0, 2);
        if (rows) {
            const AlgoOptionRow* row = rows->find(name, shortName);
            takesValue = row ? row->spec.has_arg == 1 : i + 1 < to && !isOptionWord(w[i + 1]);
            if (row) {
                counts = !namesAnOutput(*row) && !row->runInput;
                path = row->kind == ValueKind::ReadPath || row->kind == ValueKind::ReadPathIfExists;
                label = "--" + std::string(row->spec.name);
            }
        } else {
            const DriverOption* o = findDriverOption(name, shortName);
            takesValue = o ? o->takesValue : i + 1 < to && !isOptionWord(w[i + 1]);
            if (o) {
                counts = o->counts;
                path = o->path;
                label = "--" + std::string(o->name);
            }
        }
        if (takesValue && !hasValue && i + 1 < to) value = w[++i], hasValue = true;
        if (!counts) continue;
        out.push_back(hasValue ? label + " " + (path ? lastComponent(value) : value) : label);
    }
}

// The options of a command line the option tables read: abbreviations
// resolved, values read by their kind, and an algorithm option given at the
// default its help names left out, as if it had not been given.
void addDriverOptions(const RecordedCommandLine& line, std::vector<std::string>& out) {
    for (const RecordedCommandLine::Option& o : line.driverOptions()) {
        const DriverOption* d = findDriverOption(o.name, 0);
        if (d && !d->counts) continue;
        const std::string label = "--" + o.name;
        const bool path = d && d->path;
        out.push_back(o.hasValue ? label + " " + (path ? lastComponent(o.value) : o.value) : label);
    }
}

void addAlgoOptions(const RecordedCommandLine& line, std::vector<std::string>& out) {
    for (const RecordedCommandLine::Option& o : line.algoOptions()) {
        if (namesAnOutput(*o.row) || o.row->runInput) continue;
        const std::string label = "--" + o.name;
        if (!o.hasValue) {
            out.push_back(label);
            continue;
        }
        const bool path = o.row->kind == ValueKind::ReadPath || o.row->kind == ValueKind::ReadPathIfExists;
        std::string byDefault;
        if (!path && RecordedCommandLine::defaultOf(*o.row, byDefault) && byDefault == o.value) continue;
        out.push_back(label + " " + (path ? lastComponent(o.value) : o.value));
    }
}

RunOptions readPart(const std::string& path, const Algo& algo, const AlgoRows& rows) {
    RunOptions run;
    std::unique_ptr<IOHandle> in = IOHandle::openGz(path.c_str(), "r");
    if (!in) return run;
    LineReader lr(in.get());
    const std::string own = "##QuiravelCommandLine." + algo.name + "=";
    std::string command;
    while (lr.next()) {
        const char* line = lr.line();
        if (strncmp(line, "##", 2) != 0) break;
        if (strncmp(line, "##contig=", 9) == 0)
            run.contigs.emplace_back(line);
        else if (command.empty() && strncmp(line, own.c_str(), own.size()) == 0)
            command = recordedCommandLine(line);
    }
    if (lr.failed() || command.empty()) return run;
    const RecordedCommandLine line(command, algo.name, algo.optionTables());
    const std::vector<std::string>& w = line.words();
    const auto algoWord = std::find(w.begin(), w.end(), "--algo");
    if (algoWord == w.end() || algoWord + 1 == w.end() || *(algoWord + 1) != algo.name) return run;
    const size_t algoAt = (size_t)(algoWord - w.begin());
    if (line.driverRead())
        addDriverOptions(line, run.options);
    else
        addOptions(w, 1, algoAt, nullptr, run.options);
    if (line.algoRead())
        addAlgoOptions(line, run.options);
    else
        addOptions(w, algoAt + 2, w.size(), &rows, run.options);
    std::sort(run.options.begin(), run.options.end());
    run.read = true;
    return run;
}

// The items of `a` that `b` lacks (as multisets), joined.
std::string onlyIn(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> d;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d));
    std::string text;
    for (const std::string& s : d) text += (text.empty() ? "" : " ") + s;
    return text.empty() ? "not given" : text;
}

} // namespace

void PartRunOptions::warnOfDifferences(const Algo& algo, const std::vector<std::string>& parts) {
    const AlgoRows rows(algo);
    std::vector<RunOptions> runs;
    for (const std::string& p : parts) runs.push_back(readPart(p, algo, rows));
    size_t first = 0;
    while (first < runs.size() && !runs[first].read) ++first;
    for (size_t k = first + 1; k < runs.size(); ++k) {
        if (!runs[k].read) continue;
        const RunOptions& a = runs[first];
        const RunOptions& b = runs[k];
        const char* pa = parts[first].c_str();
        const char* pb = parts[k].c_str();
        if (a.options != b.options)
            fprintf(stderr,
                    "Warning: %s: the parts %s and %s were written by runs with other options (%s: %s; %s: "
                    "%s): their records were made differently, and the merged header names the run of "
                    "%s only\n",
                    algo.name.c_str(), pa, pb, pa, onlyIn(a.options, b.options).c_str(), pb,
                    onlyIn(b.options, a.options).c_str(), pa);
        if (a.contigs != b.contigs)
            fprintf(stderr,
                    "Warning: %s: the parts %s and %s were written against other references (their "
                    "##contig lines differ)\n",
                    algo.name.c_str(), pa, pb);
    }
}

} // namespace quiravel
