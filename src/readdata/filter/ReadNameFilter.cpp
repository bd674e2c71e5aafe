#include "readdata/filter/ReadNameFilter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/filter/FilterParamTable.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/filter/StringHashSet.h"
#include "readdata/filter/StringMdbSet.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

TemplateReadFilterBuilder<ReadNameFilter> builder("ReadNameFilter", kInternalReadFilterLabel);

// The first in-memory set of a list, created and appended when first needed,
// so that the names of all groups of one kind share one set.
StringHashSet* memorySet(std::vector<std::unique_ptr<StringSetBase>>& list) {
    for (auto& s : list)
        if (auto* h = dynamic_cast<StringHashSet*>(s.get())) return h;
    list.emplace_back(new StringHashSet);
    return static_cast<StringHashSet*>(list.back().get());
}

} // namespace

ReadNameFilter::ReadNameFilter(const ReadNameFilter& other)
    : ReadFilter(other), includeSets_(other.includeSets_), excludeSets_(other.excludeSets_),
      markFlag_(other.markFlag_), sharesSets_(true) {}

ReadNameFilter::~ReadNameFilter() {
    if (sharesSets_) return;
    for (StringSetBase* s : includeSets_) delete s;
    for (StringSetBase* s : excludeSets_) delete s;
}

namespace {
// The names (or the files of names, with `files`) of read_name and
// read_name_file, added to `list`.
ParamResult readNames(const std::string& n, const std::string& key, const std::string& value, bool files,
                      std::vector<std::unique_ptr<StringSetBase>>& list) {
    std::vector<std::string> items;
    splitString(value, "|", items);
    if (items.empty()) {
        fprintf(stderr, err_fmt("%s: Empty %s param\n"), n.c_str(), key.c_str());
        return ParamResult::Bad;
    }
    if (!files) {
        StringHashSet* set = memorySet(list);
        for (const std::string& item : items) set->insert(item.c_str());
        return ParamResult::Ok;
    }
    for (const std::string& file : items) {
        if (!checkFileParam(n, key, file)) return ParamResult::Bad;
        if (endsWith(file, ".db")) {
            list.emplace_back(new StringMdbSet(file, "r", ReadNameFilter::kMdbMapSize));
            continue;
        }
        if (!memorySet(list)->loadFile(file.c_str())) {
            fprintf(stderr, err_fmt("%s: Failed to open file %s, %s\n"), n.c_str(), file.c_str(),
                    strerror(errno));
            return ParamResult::Bad;
        }
    }
    return ParamResult::Ok;
}
} // namespace

bool ReadNameFilter::setParams(const char* params) {
    if (!params) return true;
    bool ok = true;
    std::vector<std::unique_ptr<StringSetBase>> include, exclude;
    // Whatever happens, the sets made so far end up with the filter, which
    // frees them (also when parsing fails or a ".db" file cannot be opened).
    struct Hand {
        ReadNameFilter& f;
        std::vector<std::unique_ptr<StringSetBase>>& inc;
        std::vector<std::unique_ptr<StringSetBase>>& exc;
        ~Hand() {
            for (auto& s : inc) f.includeSets_.push_back(s.release());
            for (auto& s : exc) f.excludeSets_.push_back(s.release());
        }
    } hand{*this, include, exclude};

    std::vector<std::string> groups;
    splitString(params, ";", groups);
    for (const std::string& group : groups) {
        const FilterParams kv(name, group.c_str());
        bool isInclude = true;
        const auto sideRow = [&isInclude](const char* key) {
            return FilterParamRow{
                key, [&isInclude](const std::string& n, const std::string& k, const std::string& v) {
                    bool on = false;
                    if (parseBool(v, on) != 0) {
                        fprintf(stderr, err_fmt("%s: Invalid %s value %s\n"), n.c_str(), k.c_str(),
                                v.c_str());
                        return ParamResult::Bad;
                    }
                    isInclude = k == "include" ? on : !on;
                    return ParamResult::Ok;
                }};
        };
        const FilterParamRow markDup = {"mark_dup",
                                        [this](const std::string&, const std::string&, const std::string&) {
                                            markFlag_ = BAM_FLAG_DUP;
                                            return ParamResult::Ok;
                                        }};
        // Which list the names go to is settled before they are read.
        if (!kv.readKnown({sideRow("include"), sideRow("exclude"), markDup})) ok = false;
        auto& list = isInclude ? include : exclude;
        const std::vector<FilterParamRow> nameRows = {
            {"include", nullptr},
            {"exclude", nullptr},
            {"mark_dup", nullptr},
            {"read_name", [&](const std::string& n, const std::string& k,
                              const std::string& v) { return readNames(n, k, v, false, list); }},
            {"read_name_file", [&](const std::string& n, const std::string& k,
                                   const std::string& v) { return readNames(n, k, v, true, list); }},
        };
        const bool good = kv.read(nameRows, [](const std::string& n, const std::string& k) {
            fprintf(stderr, err_fmt("%s: Unknown option %s\n"), n.c_str(), k.c_str());
        });
        if (!good) ok = false;
    }
    return ok;
}

Read* ReadNameFilter::filter(Read* read) {
    for (const StringSetBase* s : excludeSets_) {
        if (!s->contains(read->name)) continue;
        if (!markFlag_) return nullptr;
        if (auto* br = dynamic_cast<BAMRead*>(read)) {
            // Only the flag changes: the record and the read's own fields
            // (which hold the merged contig numbering) are updated alike.
            br->bam.core.flag = static_cast<uint16_t>(br->bam.core.flag | markFlag_);
            br->flag = static_cast<uint16_t>(br->flag | markFlag_);
            return br;
        }
        BamRecordPtr rec(bam_record_alloc());
        if (!rec || read->toBam(rec.get()) < 0)
            throw RuntimeError(err_msg("%s: Out of memory\n", name.c_str()));
        rec->core.flag = static_cast<uint16_t>(rec->core.flag | markFlag_);
        return new BAMRead(rec.get(), read->rg, 0);
    }
    if (includeSets_.empty()) return read;
    for (const StringSetBase* s : includeSets_)
        if (s->contains(read->name)) return read;
    return nullptr;
}

ReadFilter* ReadNameFilter::clone(FAHandle*) const {
    return new ReadNameFilter(*this);
}

} // namespace quiravel
