// ReadFlagFilter: keeps a read when its 24-bit flag word, masked, is one of a
// set of values ("0x2:0x2" keeps properly paired reads, "12:0" reads whose
// read and mate are both mapped). Four presets start from masks over the
// derived bits: MalformedReadFilter / WellformedReadFilter (0x20000 and
// 0x200000) and BadCigarReadFilter / GoodCigarReadFilter (0x100000); their
// parameters are read like a plain ReadFlagFilter's, replacing the mask and
// adding values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class ReadFlagFilter : public ReadFilter {
public:
    // No parameters: mask 0 and no values, so every read is dropped.
    explicit ReadFlagFilter(const std::string& name) : ReadFilter(name) {}
    ReadFlagFilter(const std::string& name, uint32_t mask, std::initializer_list<uint32_t> values);

    Read* filter(Read* read) override;
    // "MASK:V1[,V2...]", each a flag list (numbers or abbreviations joined
    // with '+'); a null text changes nothing.
    bool setParams(const char* params) override;
    ReadFilter* clone(FAHandle* ref) const override;

    static void printHelp(const char* name);

    uint32_t getMask() const { return mask_; }
    // Ascending, without repeats.
    const std::vector<uint32_t>& getValues() const { return values_; }

protected:
    ReadFlagFilter(const ReadFlagFilter&) = default;

private:
    void addValue(uint32_t v);

    uint32_t mask_ = 0;
    std::vector<uint32_t> values_;
};

// Keeps reads with the Malformed-Ncigar or Ncigar bit.
class MalformedReadFilter : public ReadFlagFilter {
public:
    explicit MalformedReadFilter(const std::string& name);
};
// Keeps reads with neither.
class WellformedReadFilter : public ReadFlagFilter {
public:
    explicit WellformedReadFilter(const std::string& name);
};
// Keeps reads with the badCigar bit.
class BadCigarReadFilter : public ReadFlagFilter {
public:
    explicit BadCigarReadFilter(const std::string& name);
};
// Keeps reads without it.
class GoodCigarReadFilter : public ReadFlagFilter {
public:
    explicit GoodCigarReadFilter(const std::string& name);
};

} // namespace quiravel
