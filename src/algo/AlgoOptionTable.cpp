#include "algo/AlgoOptionTable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/Algo.h"
#include "algo/CopiedInputs.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

const char* const kVcfIndexSuffixes[] = {".tbi", ".idx", ".csi", nullptr};

namespace {

// The notes not yet taken: each with the option it is about.
std::vector<std::pair<std::string, std::string>>& unreadableNotes() {
    static std::vector<std::pair<std::string, std::string>> notes;
    return notes;
}

AlgoOptionTable::Recorder*& activeRecorder() {
    static AlgoOptionTable::Recorder* recorder = nullptr;
    return recorder;
}

} // namespace

void AlgoOptionTable::checkReadPath(const std::string& owner, const char* option, const char* path,
                                    const char* const* besides) {
    // A variant file is read by region through its index: a pipe or a
    // device cannot be, and the open of a named pipe would wait for a writer.
    if (besides == kVcfIndexSuffixes)
        CopiedInputs::refuseStream(owner, std::string("--") + option, path, "through its index");
    bool directory = false;
    const std::string why = RunInputs::whyUnreadable(path, &directory);
    if (!why.empty()) {
        const std::string note = err_msg("%s: --%s %s: %s\n", owner.c_str(), option, path, why.c_str());
        if (directory) throw InvalidArgument(note);
        unreadableNotes().emplace_back(option, note);
        return;
    }
    RunInputs::add(path, besides);
}

std::string AlgoOptionTable::takeUnreadableNotes() {
    std::string notes;
    for (const auto& n : unreadableNotes()) notes += n.second;
    unreadableNotes().clear();
    return notes;
}

void AlgoOptionTable::forgetUnreadable(const char* option) {
    auto& notes = unreadableNotes();
    notes.erase(std::remove_if(notes.begin(), notes.end(), [&](const auto& n) { return n.first == option; }),
                notes.end());
}

AlgoOptionTable::Recorder::Recorder() {
    activeRecorder() = this;
}

AlgoOptionTable::Recorder::~Recorder() {
    if (activeRecorder() == this) activeRecorder() = nullptr;
}

long readDecimalOption(const Algo& owner, const char* option, const char* text, double min, double max) {
    return decimalOptionValue(owner.name, option, text, (long)min, (long)max);
}

double readDoubleOption(const Algo& owner, const char* option, const char* text, double min, double max) {
    return doubleOptionValue(owner.name, option, text, min, max);
}

long readStrictDecimalOption(const Algo& owner, const char* option, const char* text, double min,
                             double max) {
    if (!isPlainDecimal(text ? text : ""))
        throw InvalidArgument(
            err_msg("%s: Invalid %s value %s\n", owner.name.c_str(), option, text ? text : ""));
    return readDecimalOption(owner, option, text, min, max);
}

namespace {

[[noreturn]] void throwAs(ErrorKind kind, const std::string& message) {
    if (kind == ErrorKind::RuntimeError) throw RuntimeError(message);
    throw InvalidArgument(message);
}

// A message of the rule's texts, formatted as NumberMessages::plain says,
// after the line `before` (a reason) when there is one.
[[noreturn]] void throwMessage(const NumberMessages& m, const char* format, const Algo& owner,
                               const char* option, const char* text, const std::string& range = std::string(),
                               const std::string& before = "") {
    if (!m.plain)
        throwAs(m.kind, before + err_msg_impl(format, owner.name.c_str(), option, text, range.c_str()));
    // Sized to the text: a long value is named whole.
    const int n = snprintf(nullptr, 0, format, owner.name.c_str(), option, text, range.c_str());
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        snprintf(&message[0], message.size() + 1, format, owner.name.c_str(), option, text, range.c_str());
    throwAs(m.kind, before + message);
}

// A row's bound as the integer bound it means: an integer lies in [min, max]
// exactly when it lies in [ceil(min), floor(max)].
long intBound(double b, bool lower) {
    b = lower ? std::ceil(b) : std::floor(b);
    if (b <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    if (b >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    return static_cast<long>(b);
}

// Reads `text` whole as NumberMessages::ints says: 0 and the value, or
// kValueInvalid, or kValueOutOfRange.
int readIntBySyntax(IntSyntax syntax, const char* text, double min, double max, long& out) {
    const IntDigits digits = syntax == IntSyntax::Strict    ? IntDigits::Strict
                             : syntax == IntSyntax::AnyBase ? IntDigits::AnyBase
                                                            : IntDigits::Decimal;
    const int rc = parseWholeLongInRange(text, digits, intBound(min, true), intBound(max, false), out);
    return rc == EINVAL ? kValueInvalid : rc == ERANGE ? kValueOutOfRange : 0;
}

// Reads `text` whole as NumberMessages::overflow says: 0 and the value, or
// kValueInvalid, or kValueOutOfRange.
int readRealByOverflow(RealOverflow overflow, const char* text, double min, double max, double& out) {
    if (overflow == RealOverflow::OutOfRange) return parseWholeDoubleInRange(text, min, max, out);
    const int rc = parseWholeDouble(text, out);
    if (rc == EINVAL || (overflow == RealOverflow::Invalid && rc == ERANGE)) return kValueInvalid;
    return out >= min && out <= max ? 0 : kValueOutOfRange;
}

bool anyIntRange(double min, double max) {
    return min == kAnyIntMin && max == kAnyIntMax;
}

bool anyRealRange(double min, double max) {
    return min == -kAnyReal && max == kAnyReal;
}

} // namespace

long NumberRule::integer(const Algo& owner, const char* option, const char* text, double min,
                         double max) const {
    if (readInt) return readInt(owner, option, text, min, max);
    const char* t = text ? text : "";
    long v = 0;
    const int rc = readIntBySyntax(messages.ints, t, min, max, v);
    if (rc == kValueInvalid) {
        // "012" in any base would be octal: say what to write instead.
        const std::string reason =
            messages.ints == IntSyntax::AnyBase ? leadingZeroLine(owner.name, option, t) : "";
        throwMessage(messages, messages.invalid, owner, option, t, std::string(), reason);
    }
    if (rc == kValueOutOfRange) {
        if (messages.anyOutOfRange && anyIntRange(min, max))
            throwMessage(messages, messages.anyOutOfRange, owner, option, t);
        throwMessage(messages, messages.intOutOfRange ? messages.intOutOfRange : messages.outOfRange, owner,
                     option, t, rangeText(static_cast<int>(min), static_cast<int>(max)));
    }
    return v;
}

double NumberRule::real(const Algo& owner, const char* option, const char* text, double min,
                        double max) const {
    if (readReal) return readReal(owner, option, text, min, max);
    const char* t = text ? text : "";
    double v = 0;
    const bool any = messages.anyOutOfRange && anyRealRange(min, max);
    const int rc = any ? readRealByOverflow(messages.overflow, t, -DBL_MAX, DBL_MAX, v)
                       : readRealByOverflow(messages.overflow, t, min, max, v);
    if (rc == kValueInvalid) throwMessage(messages, messages.invalid, owner, option, t);
    if (rc == kValueOutOfRange && any) throwMessage(messages, messages.anyOutOfRange, owner, option, t);
    if (rc == kValueOutOfRange)
        throwMessage(messages, messages.outOfRange, owner, option, t, rangeText(min, max));
    return v;
}

void NumberRule::unknown(const Algo& owner, int c) const {
    if (unknownOption) unknownOption(owner, c);
    if (!messages.unknown) throwAs(messages.kind, owner.name + ": unknown option");
    // getopt_long has printed the diagnostic. A message with no letter
    // leaves the one given unread.
    const int letter = messages.unknownLetter == UnknownLetter::Returned ? static_cast<char>(c)
                       : messages.unknownLetter == UnknownLetter::Optopt ? static_cast<char>(optopt)
                                                                         : 0;
    if (messages.unknownLookedUp)
        throwAs(messages.kind, err_msg_impl(messages.unknown, owner.name.c_str(), letter));
    char buf[256];
    snprintf(buf, sizeof buf, messages.unknown, owner.name.c_str(), letter);
    throwAs(messages.kind, buf);
}

// The catalogue knows the template as it knows those of err_msg's call sites.
QV_REGISTER_NUMBER_FORMAT(qv_missing_output, kMissingOutput);

const char* requireOutput(const Algo& owner, int argc, char** argv, const char* missing, MessageText text,
                          AfterOutput after) {
    const char* n = owner.name.c_str();
    if (optind >= argc) {
        if (text == MessageText::LookedUp) throw InvalidArgument(err_msg_impl(missing, n));
        char buf[256];
        snprintf(buf, sizeof buf, missing, n);
        throw InvalidArgument(buf);
    }
    if (after == AfterOutput::Nothing && argc - optind > 1) {
        if (text == MessageText::LookedUp)
            throw InvalidArgument(err_msg("%s: extra argument after output", n));
        throw InvalidArgument(owner.name + ": extra argument after output");
    }
    return argv[optind];
}

AlgoOptionTable::AlgoOptionTable(std::vector<AlgoOptionRow> rows, const NumberRule& rule, Apply apply)
    : rows_(std::move(rows)), rule_(rule), apply_(apply) {
    specs_.reserve(rows_.size() + 1);
    for (const AlgoOptionRow& row : rows_) specs_.push_back(row.spec);
    specs_.push_back(OptionSpec{nullptr, 0, 0, nullptr});
    if (apply_ != Apply::InRowOrder) return;
    // Each row in its own turn, followed by the rows named after it (and
    // theirs), in row order.
    std::vector<std::vector<size_t>> followers(rows_.size());
    std::vector<size_t> own;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (!rows_[i].after) {
            own.push_back(i);
            continue;
        }
        const AlgoOptionRow* lead = find(rows_[i].after);
        if (!lead || lead == &rows_[i])
            throw std::logic_error(std::string("option ") + rows_[i].spec.name + " is applied after no row");
        followers[static_cast<size_t>(lead - rows_.data())].push_back(i);
    }
    std::vector<size_t> stack(own.rbegin(), own.rend());
    while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        applyOrder_.push_back(i);
        stack.insert(stack.end(), followers[i].rbegin(), followers[i].rend());
    }
    if (applyOrder_.size() != rows_.size())
        throw std::logic_error("option rows applied after each other in a ring");
}

const AlgoOptionRow* AlgoOptionTable::find(const char* name) const {
    for (const AlgoOptionRow& row : rows_)
        if (!strcmp(row.spec.name, name)) return &row;
    return nullptr;
}

void AlgoOptionTable::addTo(OptionParser& parser) const {
    parser.add(specs_.data());
    if (Recorder* r = activeRecorder())
        if (std::find(r->tables_.begin(), r->tables_.end(), this) == r->tables_.end())
            r->tables_.push_back(this);
}

namespace {

// The values of a ReadPath row given more than once: one warning for a row
// that holds one file (unless every value names the same file), one per
// file that a list names twice.
void warnRepeatedPaths(const Algo& owner, const AlgoOptionRow& row, const std::vector<std::string>& values) {
    if (values.size() < 2 || row.repeated == RepeatedPath::EachCountsSaidByOwner) return;
    const std::vector<std::vector<size_t>> repeats = RunInputs::repeatedFiles(values);
    auto join = [&](const std::vector<size_t>& at, size_t skip) {
        std::string text;
        for (size_t i : at) {
            if (i == skip) continue;
            if (!text.empty()) text += ", ";
            text += values[i];
        }
        return text;
    };
    const char* name = row.spec.name;
    if (row.repeated == RepeatedPath::EachCounts) {
        for (const std::vector<size_t>& at : repeats)
            fprintf(stderr, "Warning: %s: --%s names the file %s %zu times (as %s); it is read each time\n",
                    owner.name.c_str(), name, values[at.front()].c_str(), at.size(),
                    join(at, values.size()).c_str());
        return;
    }
    if (repeats.size() == 1 && repeats.front().size() == values.size()) return;
    const size_t kept = row.repeated == RepeatedPath::FirstCounts ? 0 : values.size() - 1;
    std::vector<size_t> all(values.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    fprintf(stderr, "Warning: %s: --%s takes one file and is given %zu times: %s is read, %s %s not\n",
            owner.name.c_str(), name, values.size(), values[kept].c_str(), join(all, kept).c_str(),
            values.size() > 2 ? "are" : "is");
}

} // namespace

void AlgoOptionTable::parse(Algo& owner, OptionParser& parser, int argc, char** argv) const {
    owner.noteOptionTable(this);
    // InRowOrder: each row's last value, checked, until the command line is read.
    struct Held {
        bool given = false;
        std::string text;
        OptionValue value{};
    };
    std::vector<Held> held(apply_ == Apply::InRowOrder ? rows_.size() : 0);
    // The values of each file row, as given.
    std::vector<std::vector<std::string>> paths(rows_.size());
    int longIndex = -1, c;
    while ((c = parser.parse(argc, argv, &longIndex)) != -1) {
        const AlgoOptionRow* row = nullptr;
        if (c == 0) {
            row = find(parser.longName(longIndex));
        } else if (c != '?' && c != ':') {
            for (const AlgoOptionRow& r : rows_)
                if (r.spec.shortName == c) row = &r;
        }
        longIndex = -1;
        if (!row) rule_.unknown(owner, c);
        const NumberRule& rule = row->rule ? *row->rule : rule_;
        OptionValue v{row->spec.name, optarg && row->kind != ValueKind::Switch ? optarg : "", 0, 0};
        if (row->kind == ValueKind::Int)
            v.integer = rule.integer(owner, v.name, v.text, row->min, row->max);
        else if (row->kind == ValueKind::Real)
            v.real = rule.real(owner, v.name, v.text, row->min, row->max);
        else if (row->kind == ValueKind::ReadPath ||
                 (row->kind == ValueKind::ReadPathIfExists && access(v.text, F_OK) == 0))
            checkReadPath(owner.name, v.name, v.text, row->besides);
        // A row that may take a word is left alone: its words are no files.
        if (row->kind == ValueKind::ReadPath)
            paths[static_cast<size_t>(row - rows_.data())].emplace_back(v.text);
        if (held.empty() || row->asRead) {
            row->set(owner, v);
            continue;
        }
        Held& h = held[static_cast<size_t>(row - rows_.data())];
        h.given = true;
        h.text = v.text;
        h.value = v;
    }
    for (size_t i = 0; i < rows_.size(); ++i) warnRepeatedPaths(owner, rows_[i], paths[i]);
    for (size_t i : applyOrder_) {
        const AlgoOptionRow& row = rows_[i];
        if (held[i].given) {
            held[i].value.text = held[i].text.c_str();
            row.set(owner, held[i].value);
        } else if (row.byDefault) {
            row.byDefault(owner);
        }
    }
}

namespace {

// `usage` with every %s replaced by `name` (a '%' of the name doubled), for
// a printer that gives the name only twice.
std::string namedUsage(const std::string& name, const char* usage) {
    std::string escaped;
    for (char ch : name) escaped.append(ch == '%' ? 2 : 1, ch);
    std::string text;
    for (const char* p = usage; *p; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == '%')) {
            if (p[1] == 's')
                text += escaped;
            else
                text += "%%";
            ++p;
            continue;
        }
        text += *p;
    }
    return text;
}

} // namespace

bool AlgoOptionTable::addAndHelp(Algo& owner, OptionParser& parser, const char* usage) const {
    addTo(parser);
    return owner.printHelpIfAsked(parser, namedUsage(owner.name, usage).c_str());
}

bool AlgoOptionTable::read(Algo& owner, int argc, char** argv, const char* usage) const {
    OptionParser parser;
    if (addAndHelp(owner, parser, usage)) return false;
    parse(owner, parser, argc, argv);
    return true;
}

} // namespace quiravel
