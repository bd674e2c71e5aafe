// ReadTagFilter: keeps the reads whose aux tag matches "TAG:TYPE:VALUE" as SAM
// text ("NM:i:0", "RG:Z:grp1"), or with a leading '-' the reads that do not
// match. Integers of every stored width are written "i" with a signed
// decimal value, so "NM:i:0" matches whatever width the file used; a pattern
// with an empty value ("NM:i:") matches any value of that tag and type.
// Only reads of BAM records can match.
#pragma once

#include <string>

#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class ReadTagFilter : public ReadFilter {
public:
    explicit ReadTagFilter(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override;
    bool setParams(const char* params) override;
    ReadFilter* clone(FAHandle* ref) const override;

    static void printHelp(const char* name);

    bool matches(const Read* read) const;

    const std::string& getPattern() const { return pattern_; }
    bool isExclude() const { return exclude_; }

private:
    ReadTagFilter(const ReadTagFilter&) = default;

    std::string pattern_;
    bool exclude_ = false;
};

} // namespace quiravel
