#include "readdata/filter/ReadFlagFilter.h"

#include <algorithm>
#include <cstdio>

#include "base/ParseUtils.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

TemplateReadFilterBuilder<ReadFlagFilter> flagBuilder("ReadFlagFilter", kInternalReadFilterLabel);
TemplateReadFilterBuilder<MalformedReadFilter> malformedBuilder("MalformedReadFilter",
                                                                kInternalReadFilterLabel);
TemplateReadFilterBuilder<WellformedReadFilter> wellformedBuilder("WellformedReadFilter",
                                                                  kInternalReadFilterLabel);
TemplateReadFilterBuilder<BadCigarReadFilter> badCigarBuilder("BadCigarReadFilter", kInternalReadFilterLabel);
TemplateReadFilterBuilder<GoodCigarReadFilter> goodCigarBuilder("GoodCigarReadFilter",
                                                                kInternalReadFilterLabel);

constexpr uint32_t kMalformedBits = BAM_FLAG_MALFORMED | BAM_FLAG_NCIGAR;

} // namespace

ReadFlagFilter::ReadFlagFilter(const std::string& name, uint32_t mask, std::initializer_list<uint32_t> values)
    : ReadFilter(name), mask_(mask) {
    for (uint32_t v : values) addValue(v);
}

void ReadFlagFilter::addValue(uint32_t v) {
    auto it = std::lower_bound(values_.begin(), values_.end(), v);
    if (it == values_.end() || *it != v) values_.insert(it, v);
}

Read* ReadFlagFilter::filter(Read* read) {
    const uint32_t m = read->getFlag() & mask_;
    // Almost always one or two values: a linear scan beats a search.
    for (uint32_t v : values_)
        if (v == m) return read;
    return nullptr;
}

bool ReadFlagFilter::setParams(const char* params) {
    if (!params) return true;
    auto formatError = [&](const std::string& list = std::string()) {
        // A flag written with a leading 0 would be octal: say what to write.
        std::vector<std::string> flags;
        splitString(list, "+", flags);
        for (const std::string& f : flags) fputs(leadingZeroLine(name, "flag", f.c_str()).c_str(), stderr);
        fprintf(stderr, "%s: Invalid value %s. Should be \"mask:v1[,v2,v3]\"\n", name.c_str(), params);
        return false;
    };
    std::vector<std::string> pieces;
    splitString(params, ":", pieces);
    if (pieces.size() != 2) return formatError();
    int mask = 0;
    if (parseReadFlagList(pieces[0].c_str(), mask) != 0) return formatError(pieces[0]);
    mask_ = static_cast<uint32_t>(mask);
    std::vector<std::string> items;
    splitString(pieces[1], ",", items);
    for (const std::string& item : items) {
        int v = 0;
        if (parseReadFlagList(item.c_str(), v) != 0) return formatError(item);
        if (static_cast<uint32_t>(v) & ~mask_) {
            fprintf(stderr, "%s: Invalid value %u, having bits not included mask\n", name.c_str(),
                    static_cast<unsigned>(v));
            return false;
        }
        addValue(static_cast<uint32_t>(v));
    }
    return true;
}

ReadFilter* ReadFlagFilter::clone(FAHandle*) const {
    // A preset's clone is a plain ReadFlagFilter with its mask and values.
    return new ReadFlagFilter(*this);
}

void ReadFlagFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "  %s option supports one flag mask against one or multiple values\n", name);
    fprintf(stderr, "  that reads will pass through if (mask & flag) is one of the listed values.\n");
    fprintf(stderr, "  Multiple %s will be applied one by one in order.\n", name);
    fprintf(stderr, "  Exmaples:\n");
    fprintf(stderr, "  1. Proper paired reads only\n");
    fprintf(stderr, "\t--%s 0x2:0x2\n", name);
    fprintf(stderr, "  2. No unmapped or mate unmapped\n");
    fprintf(stderr, "\t--%s 12:0\n", name);
    fprintf(stderr, "\n  BAM flag description:\n");
    printReadFlagTable();
}

MalformedReadFilter::MalformedReadFilter(const std::string& name)
    : ReadFlagFilter(name, kMalformedBits, {BAM_FLAG_MALFORMED, BAM_FLAG_NCIGAR, kMalformedBits}) {}

WellformedReadFilter::WellformedReadFilter(const std::string& name)
    : ReadFlagFilter(name, kMalformedBits, {0}) {}

BadCigarReadFilter::BadCigarReadFilter(const std::string& name)
    : ReadFlagFilter(name, BAM_FLAG_BADCIGAR, {BAM_FLAG_BADCIGAR}) {}

GoodCigarReadFilter::GoodCigarReadFilter(const std::string& name)
    : ReadFlagFilter(name, BAM_FLAG_BADCIGAR, {0}) {}

} // namespace quiravel
