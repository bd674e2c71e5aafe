// ReadNameFilter: keeps, drops or marks reads by name.
//
// Parameters are groups separated by ';', each a list of key=value items:
//   include=true|false, exclude=true|false  the group's kind (include unless
//                                            told otherwise; include decides
//                                            when both are given)
//   read_name=a|b|c                          names of the group's kind
//   read_name_file=f1|f2.db                  text files of names, or LMDB sets
//                                            (names ending in ".db")
//   mark_dup                                 reads an exclude set matches are
//                                            kept with the duplicate bit set
//                                            instead of being dropped
// A read an exclude set contains is dropped (or marked); otherwise, when there
// are include sets, a read none of them contains is dropped.
//
// Ownership: the filter built by its builder owns the sets; clones share them
// read-only and must be deleted before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/filter/StringSetBase.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class ReadNameFilter : public ReadFilter {
public:
    explicit ReadNameFilter(const std::string& name) : ReadFilter(name) {}
    ~ReadNameFilter() override;

    Read* filter(Read* read) override;
    bool setParams(const char* params) override;
    ReadFilter* clone(FAHandle* ref) const override;

    // Not listed and without a usage text.
    static void printHelp(const char*) {}

    // The map size of the LMDB sets it opens.
    static constexpr uint64_t kMdbMapSize = 10485760;

    const std::vector<StringSetBase*>& getIncludeSets() const { return includeSets_; }
    const std::vector<StringSetBase*>& getExcludeSets() const { return excludeSets_; }
    uint32_t getMarkFlag() const { return markFlag_; }

private:
    ReadNameFilter(const ReadNameFilter& other);

    std::vector<StringSetBase*> includeSets_;
    std::vector<StringSetBase*> excludeSets_;
    uint32_t markFlag_ = 0;
    bool sharesSets_ = false;
};

} // namespace quiravel
