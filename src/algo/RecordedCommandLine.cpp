#include "algo/RecordedCommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "algo/AlgoOptionTable.h"
#include "algo/CommandLineHeader.h"
#include "base/NumberText.h"

namespace quiravel {

namespace {

const OptionSpec*& driverTable() {
    static const OptionSpec* table = nullptr;
    return table;
}

// getopt_long's globals, as a parse in progress left them: a reading of a
// recorded line must not disturb the driver's own.
class GetoptState {
public:
    GetoptState() : optind_(optind), opterr_(opterr), optopt_(optopt), optarg_(optarg) { opterr = 0; }
    ~GetoptState() {
        optind = optind_;
        opterr = opterr_;
        optopt = optopt_;
        optarg = optarg_;
    }
    GetoptState(const GetoptState&) = delete;
    GetoptState& operator=(const GetoptState&) = delete;

private:
    int optind_, opterr_, optopt_;
    char* optarg_;
};

// The option words [from, to) of `words` read by `parser`: each option's
// row index in parser.specs() and its value; false when a word is no option
// of the parser (unknown, ambiguous, or missing its value).
struct Parsed {
    size_t spec;
    bool hasValue;
    std::string text;
};

bool parseWords(OptionParser& parser, const std::vector<std::string>& words, size_t from, size_t to,
                std::vector<Parsed>& out) {
    std::vector<std::string> held = {"recorded"};
    held.insert(held.end(), words.begin() + (long)from, words.begin() + (long)to);
    std::vector<char*> argv;
    for (std::string& w : held) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const int argc = (int)held.size();
    GetoptState state;
    const std::vector<OptionSpec>& specs = parser.specs();
    parser.reset();
    for (;;) {
        int longIndex = -1;
        const int c = parser.parse(argc, argv.data(), &longIndex);
        if (c == -1) return true;
        if (c == '?' || c == ':') return false;
        size_t at = specs.size();
        if (longIndex >= 0)
            at = (size_t)longIndex;
        else
            for (size_t i = 0; i < specs.size(); ++i)
                if (specs[i].shortName && specs[i].shortName == c) {
                    at = i;
                    break;
                }
        if (at >= specs.size()) return false;
        out.push_back({at, optarg != nullptr, optarg ? optarg : ""});
    }
}

// The option of `specs` that the word "--name" (or "--name=...") or "-x"
// gives, as getopt_long resolves an abbreviation; null for none or more
// than one.
const OptionSpec* specOf(const std::vector<OptionSpec>& specs, const std::string& word) {
    if (word.size() > 2 && word[1] == '-') {
        const std::string name =
            word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
        const OptionSpec* prefixed = nullptr;
        size_t matches = 0;
        for (const OptionSpec& s : specs) {
            if (name == s.name) return &s;
            if (strncmp(s.name, name.c_str(), name.size()) == 0) prefixed = &s, ++matches;
        }
        return matches == 1 ? prefixed : nullptr;
    }
    for (const OptionSpec& s : specs)
        if (s.shortName && s.shortName == word[1]) return &s;
    return nullptr;
}

// The driver's words [from, to) with each option's value whole. The driver
// takes no word that is neither an option nor a value, and a command line
// records its words joined by one blank, unquoted: so the words after a
// value, up to the next option word, are the rest of that value (a path
// with a blank, "-r sp ace/ref.fa").
std::vector<std::string> wholeValues(const std::vector<OptionSpec>& specs,
                                     const std::vector<std::string>& words, size_t from, size_t to) {
    std::vector<std::string> out;
    bool valueNext = false, lastIsValue = false;
    for (size_t i = from; i < to; ++i) {
        const std::string& w = words[i];
        if (valueNext) {
            out.push_back(w);
            valueNext = false;
            lastIsValue = true;
            continue;
        }
        if (w.size() >= 2 && w[0] == '-') {
            out.push_back(w);
            const OptionSpec* s = specOf(specs, w);
            const bool takesValue = s && s->has_arg == 1;
            const bool attached = w[1] == '-' ? w.find('=') != std::string::npos : w.size() > 2;
            valueNext = takesValue && !attached;
            lastIsValue = s && s->has_arg != 0 && attached;
            continue;
        }
        if (lastIsValue)
            out.back() += " " + w;
        else
            out.push_back(w);
    }
    return out;
}

const AlgoOptionRow* rowOf(const std::vector<const AlgoOptionTable*>& tables, const char* name) {
    for (const AlgoOptionTable* t : tables)
        if (const AlgoOptionRow* r = t->find(name)) return r;
    return nullptr;
}

std::string numberText(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

} // namespace

void RecordedCommandLine::setDriverOptions(const OptionSpec* table) {
    driverTable() = table;
}

RecordedCommandLine::RecordedCommandLine(const std::string& commandLine, const std::string& algoName,
                                         const std::vector<const AlgoOptionTable*>& tables)
    : words_(commandLineWords(commandLine)), algoAt_(words_.size()) {
    for (size_t i = 0; i + 1 < words_.size(); ++i)
        if (words_[i] == "--algo" && words_[i + 1] == algoName) {
            algoAt_ = i;
            break;
        }
    if (!hasAlgo()) return;
    size_t driverEnd = algoAt_;
    for (size_t i = 0; i < algoAt_; ++i)
        if (words_[i] == "--algo") {
            driverEnd = i;
            break;
        }
    // The driver's path is the first word.
    if (driverTable()) {
        OptionParser parser;
        parser.add(driverTable());
        std::vector<Parsed> parsed;
        const std::vector<std::string> driverWords =
            wholeValues(parser.specs(), words_, std::min<size_t>(1, driverEnd), driverEnd);
        if (parseWords(parser, driverWords, 0, driverWords.size(), parsed)) {
            driverRead_ = true;
            for (const Parsed& p : parsed) {
                Option o;
                o.name = parser.specs()[p.spec].name;
                o.text = p.text;
                o.hasValue = p.hasValue;
                o.value = p.text;
                driver_.push_back(std::move(o));
            }
        }
    }
    if (tables.empty()) return;
    OptionParser parser;
    for (const AlgoOptionTable* t : tables) t->addTo(parser);
    std::vector<Parsed> parsed;
    if (!parseWords(parser, words_, algoAt_ + 2, words_.size(), parsed)) return;
    std::vector<Option> options;
    for (const Parsed& p : parsed) {
        Option o;
        o.name = parser.specs()[p.spec].name;
        o.text = p.text;
        o.hasValue = p.hasValue;
        o.row = rowOf(tables, o.name.c_str());
        if (!o.row) return;
        if (!p.hasValue)
            o.value.clear();
        else if (!valueOf(*o.row, p.text, o.value))
            return;
        options.push_back(std::move(o));
    }
    algo_ = std::move(options);
    algoRead_ = true;
}

bool RecordedCommandLine::givesDriverOption(const char* name) const {
    if (driverRead_) {
        for (const Option& o : driver_)
            if (o.name == name) return true;
        return false;
    }
    const std::string word = std::string("--") + name;
    for (size_t i = 0; i < algoAt_; ++i) {
        const std::string& w = words_[i];
        if (w == word || w.compare(0, word.size() + 1, word + "=") == 0) return true;
    }
    return false;
}

bool RecordedCommandLine::valueOf(const AlgoOptionRow& row, const std::string& text, std::string& value) {
    if (row.kind == ValueKind::Int) {
        long v = 0;
        if (parseWholeLongInRange(text.c_str(), IntDigits::Decimal, LONG_MIN, LONG_MAX, v) != 0 &&
            parseWholeLongInRange(text.c_str(), IntDigits::AnyBase, LONG_MIN, LONG_MAX, v) != 0)
            return false;
        value = std::to_string(v);
        return true;
    }
    if (row.kind == ValueKind::Real) {
        double v = 0;
        if (parseWholeDouble(text.c_str(), v) != 0) return false;
        value = numberText(v);
        return true;
    }
    value = text;
    return true;
}

bool RecordedCommandLine::defaultOf(const AlgoOptionRow& row, std::string& value) {
    if (!row.spec.help || row.spec.has_arg == 0) return false;
    static const char kKey[] = "(default: ";
    const char* at = strstr(row.spec.help, kKey);
    if (!at) return false;
    at += sizeof kKey - 1;
    const char* end = strchr(at, ')');
    if (!end) return false;
    return valueOf(row, std::string(at, end), value);
}

} // namespace quiravel
