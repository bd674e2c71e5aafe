#include "readdata/filter/ReadFilterParams.h"

#include <cerrno>
#include <cstdio>

#include "base/Exception.h"
#include "base/NumberText.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

int parseUIntInRange(const char* text, uint32_t lo, uint32_t hi, uint32_t& out) {
    unsigned long v = 0;
    const int rc = parseUnsignedInRange(text, lo, hi, v);
    if (rc != EINVAL) out = static_cast<uint32_t>(v);
    return rc;
}

int parseWholeUIntInRange(const char* text, uint32_t lo, uint32_t hi, uint32_t& out) {
    unsigned long v = 0;
    const int rc = parseWholeUnsignedInRange(text, lo, hi, v);
    if (rc != EINVAL) out = static_cast<uint32_t>(v);
    return rc;
}

std::string formatUIntRange(uint32_t lo, uint32_t hi) {
    return "out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
}

namespace {
// The message of a parse result `rc` of `value`; false on an error.
bool reportUIntParam(int rc, const std::string& filterName, const std::string& key, const std::string& value,
                     uint32_t lo, uint32_t hi) {
    if (rc == EINVAL) {
        fputs(leadingZeroLine(filterName, key, value.c_str()).c_str(), stderr);
        fprintf(stderr, kFilterInvalidValue, filterName.c_str(), key.c_str(), value.c_str());
        return false;
    }
    if (rc == ERANGE) {
        fprintf(stderr, kFilterOutOfRange, filterName.c_str(), key.c_str(), value.c_str(),
                formatUIntRange(lo, hi).c_str());
        return false;
    }
    return true;
}
} // namespace

bool readUIntParam(const std::string& filterName, const std::string& key, const std::string& value,
                   uint32_t lo, uint32_t hi, uint32_t& out) {
    return reportUIntParam(parseWholeUIntInRange(value.c_str(), lo, hi, out), filterName, key, value, lo, hi);
}

void printUnknownFilterOption(const std::string& filterName, const std::string& key) {
    fprintf(stderr, kFilterUnknownOption, filterName.c_str(), key.c_str());
}

void printKnownFilterOptions(const std::string& filterName, const std::string& keys) {
    fprintf(stderr, kFilterKnownOptions, filterName.c_str(), keys.c_str());
}

bool checkFileParam(const std::string& filterName, const std::string& key, const std::string& path) {
    bool directory = false;
    const std::string why = RunInputs::whyUnreadable(path, &directory);
    if (why.empty()) {
        RunInputs::add(path);
        return true;
    }
    fprintf(stderr, err_fmt("%s: %s %s: %s\n"), filterName.c_str(), key.c_str(), path.c_str(), why.c_str());
    return !directory;
}

} // namespace quiravel
