// ReadLengthFilter: keeps reads whose number of bases lies in
// [min_read_len, max_read_len] (defaults 0 and 0xFFFFFFFF).
#pragma once

#include <cstdint>
#include <string>

#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class ReadLengthFilter : public ReadFilter {
public:
    explicit ReadLengthFilter(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override;
    bool setParams(const char* params) override;
    ReadFilter* clone(FAHandle* ref) const override;

    static void printHelp(const char* name);

    uint32_t minReadLen = 0;
    uint32_t maxReadLen = 0xFFFFFFFFu;

private:
    ReadLengthFilter(const ReadLengthFilter&) = default;
};

} // namespace quiravel
