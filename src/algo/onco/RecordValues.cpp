#include "algo/onco/RecordValues.h"

#include "algo/VariantGetter.h"
#include "base/Exception.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quiravel {

namespace {

bool allMissing(const ValueList& values) {
    for (const std::string& v : values)
        if (v != ".") return false;
    return true;
}

[[noreturn]] void invalidValue(const VariantContext& vc, const std::string& key, const std::string& text) {
    throw InvalidArgument("TNfilter: invalid " + key + " value " + text + " at " + vc.chrom + ":" +
                          std::to_string((long)vc.pos + 1));
}

double toDouble(const VariantContext& vc, const std::string& key, const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = strtod(s, &end);
    if (end == s || *end != '\0' || errno == ERANGE) invalidValue(vc, key, text);
    return v;
}

int32_t toInt(const VariantContext& vc, const std::string& key, const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno == ERANGE) invalidValue(vc, key, text);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

template <class T, class Convert>
std::vector<T> convert(const VariantContext& vc, const std::string& key, const ValueList& values,
                       const std::vector<T>& defaultList, Convert conv) {
    if (values.empty() || allMissing(values)) return defaultList;
    std::vector<T> out;
    out.reserve(values.size());
    for (const std::string& v : values) out.push_back(conv(vc, key, v));
    return out;
}

} // namespace

std::vector<double> infoDoubles(const VariantGetter& record, const std::string& key,
                                const std::vector<double>& defaultList) {
    const VariantContext& vc = record.record();
    return convert(vc, key, vc.getInfo(key), defaultList, toDouble);
}

std::vector<int32_t> infoInts(const VariantGetter& record, const std::string& key,
                              const std::vector<int32_t>& defaultList) {
    const VariantContext& vc = record.record();
    return convert(vc, key, vc.getInfo(key), defaultList, toInt);
}

std::vector<double> formatDoubles(const VariantGetter& record, const std::string& sample,
                                  const std::string& key, const std::vector<double>& defaultList) {
    const VariantContext& vc = record.record();
    return convert(vc, key, vc.getFormat(sample, key), defaultList, toDouble);
}

std::vector<int32_t> formatInts(const VariantGetter& record, const std::string& sample,
                                const std::string& key, const std::vector<int32_t>& defaultList) {
    const VariantContext& vc = record.record();
    return convert(vc, key, vc.getFormat(sample, key), defaultList, toInt);
}

std::string infoText(const VariantGetter& record, const std::string& key) {
    std::string out;
    for (const std::string& v : record.record().getInfo(key)) {
        if (!out.empty()) out += ',';
        out += v;
    }
    return out;
}

void throwInconsistentFields(const VariantContext& vc, const std::string& key) {
    throw InvalidArgument("Invalid VCF format with inconsistent number of fields at " + vc.chrom + ":" +
                          std::to_string((uint32_t)vc.pos) + " (" + key + ")");
}

int phredQuality(double p) {
    const double q = -10.0 * std::log10(p);
    if (q > 93) return 93;
    if (!(q > 0)) return 1; // p of 1 or more, or not a number
    const long r = std::lround(q);
    return r <= 0 ? 1 : static_cast<int>(r);
}

} // namespace quiravel
