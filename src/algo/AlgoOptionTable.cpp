#include "algo/AlgoOptionTable.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "algo/Algo.h"
#include "base/Exception.h"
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
    bool directory = false;
    const std::string why = RunInputs::whyUnreadable(path, &directory);
    if (!why.empty()) {
        const std::string note = err_msg("%s: --%s %s: %s\n", owner.c_str(), option, path, why.c_str());
        if (directory) throw InvalidArgument(note);
        unreadableNotes().emplace_back(option, note);
        return;
    }
    RunInputs::add(path);
    for (const char* const* s = besides; s && *s; ++s) RunInputs::add(std::string(path) + *s);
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
    const char* p = text ? text : "";
    if (*p == '-' || *p == '+') ++p;
    bool digits = *p != 0;
    for (; *p; ++p)
        if (*p < '0' || *p > '9') digits = false;
    if (!digits)
        throw InvalidArgument(
            err_msg("%s: Invalid %s value %s\n", owner.name.c_str(), option, text ? text : ""));
    return readDecimalOption(owner, option, text, min, max);
}

AlgoOptionTable::AlgoOptionTable(std::vector<AlgoOptionRow> rows, const NumberRule& rule)
    : rows_(std::move(rows)), rule_(rule) {
    specs_.reserve(rows_.size() + 1);
    for (const AlgoOptionRow& row : rows_) specs_.push_back(row.spec);
    specs_.push_back(OptionSpec{nullptr, 0, 0, nullptr});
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

void AlgoOptionTable::parse(Algo& owner, OptionParser& parser, int argc, char** argv) const {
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
        if (!row) {
            rule_.unknownOption(owner, c);
            continue;
        }
        OptionValue v{row->spec.name, optarg && row->kind != ValueKind::Switch ? optarg : "", 0, 0};
        if (row->kind == ValueKind::Int)
            v.integer = rule_.readInt(owner, v.name, v.text, row->min, row->max);
        else if (row->kind == ValueKind::Real)
            v.real = rule_.readReal(owner, v.name, v.text, row->min, row->max);
        else if (row->kind == ValueKind::ReadPath ||
                 (row->kind == ValueKind::ReadPathIfExists && access(v.text, F_OK) == 0))
            checkReadPath(owner.name, v.name, v.text, row->besides);
        row->set(owner, v);
    }
}

} // namespace quiravel
