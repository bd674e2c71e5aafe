#include "algo/onco/TNFilter.h"

#include "algo/onco/SomaticClustering.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "readdata/vcf/VCFHeader.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quiravel {

std::vector<std::string> TNFilter::makeAlleleStatus(const std::vector<double>& p, const std::string& name,
                                                    double threshold) {
    std::vector<std::string> out;
    out.reserve(p.size());
    for (double v : p) out.push_back(v > threshold ? name : "SITE");
    return out;
}

std::map<std::string, double> TNFilter::makeSiteStatus(const std::vector<double>& p, const std::string& name,
                                                       double threshold) {
    if (p.empty()) return {};
    for (double v : p)
        if (!(v > threshold)) return {};
    return {{name, 1.0}};
}

std::map<std::string, double> TNFilter::makeFirstAlleleSiteStatus(const std::vector<double>& p,
                                                                  const std::string& name, double threshold) {
    if (p.empty() || !(p[0] > threshold)) return {};
    return {{name, p[0]}};
}

void TNFilter::checkIntOption(int lo, int hi, int value, const std::string& option) {
    if (lo <= value && value <= hi) return;
    if (hi == INT_MAX)
        throw InvalidArgument(err_msg("TNfilter: %s %d is not an int >= %d.", option.c_str(), value, lo));
    throw InvalidArgument(
        err_msg("TNfilter: %s %d is out of range [%d, %d].", option.c_str(), value, lo, hi));
}

void TNFilter::checkDoubleOption(double lo, double hi, double value, const std::string& option) {
    if (lo <= value && value <= hi) return;
    if (hi == DBL_MAX)
        throw InvalidArgument(err_msg("TNfilter: %s %g is not a double >= %g.", option.c_str(), value, lo));
    throw InvalidArgument(
        err_msg("TNfilter: %s %g is out of range [%g, %g].", option.c_str(), value, lo, hi));
}

void BasicTNFilter::addHeaderLines(VCFHeader& header) const {
    const std::string d = std::string("\"") + filterDescription_ + "\"";
    header.addItem("FILTER", name_.c_str(), "Description", d.c_str(), nullptr);
}

std::vector<std::string> BasicTNFilter::alleleFilterStatus(const std::vector<double>& p,
                                                           double threshold) const {
    if (kind_ != PerAllele) return {};
    return makeAlleleStatus(p, name_, threshold);
}

std::map<std::string, double> BasicTNFilter::siteFilterStatus(const std::vector<double>& p,
                                                              double threshold) const {
    return kind_ == PerAllele ? makeSiteStatus(p, name_, threshold)
                              : makeFirstAlleleSiteStatus(p, name_, threshold);
}

ClusteringRef::ClusteringRef(const ClusteringRef& other)
    : model_(new SomaticClustering(*other.model_)), owns_(true) {}

ClusteringRef::~ClusteringRef() {
    if (owns_) delete model_;
}

namespace {

[[noreturn]] void invalidOption(const char* option, const std::string& text) {
    throw InvalidArgument(err_msg("%s: Invalid %s value %s.\n", "TNfilter", option, text.c_str()));
}

} // namespace

namespace {

// The text as a whole base-10 integer an int holds, into `n`.
void readInteger(FilterNumber& n) {
    long v = 0;
    n.isInt = parseWholeLongInRange(n.text.c_str(), IntDigits::Decimal, INT_MIN, INT_MAX, v) == 0;
    if (n.isInt) n.integer = static_cast<int>(v);
}

} // namespace

FilterNumber::FilterNumber(std::string t, double r) : text(std::move(t)), real(r) {
    readInteger(*this);
}

FilterNumber::FilterNumber(std::string t) : text(std::move(t)) {
    isReal = parseWholeDouble(text.c_str(), real) == 0;
    readInteger(*this);
}

FilterOptions::FilterOptions(std::initializer_list<std::pair<std::string, std::string>> numbers) {
    for (const auto& n : numbers) addNumber(n.first, FilterNumber(n.second));
}

void FilterOptions::addNumber(const std::string& option, FilterNumber number) {
    numbers_.emplace(option, std::move(number));
}

void FilterOptions::addFile(const std::string& option, const std::string& path) {
    files_.emplace(option, path);
}

const FilterNumber* FilterOptions::number(const char* option) const {
    auto it = numbers_.find(option);
    return it == numbers_.end() ? nullptr : &it->second;
}

int intFilterOption(const FilterOptions& options, const char* option, int def, int lo) {
    const FilterNumber* n = options.number(option);
    if (!n) return def;
    if (!n->isInt) invalidOption(option, n->text);
    TNFilter::checkIntOption(lo, INT_MAX, n->integer, option);
    return n->integer;
}

double doubleFilterOption(const FilterOptions& options, const char* option, double def, double hi) {
    const FilterNumber* n = options.number(option);
    if (!n) return def;
    if (!n->isReal) invalidOption(option, n->text);
    TNFilter::checkDoubleOption(0, hi, n->real, option);
    return n->real;
}

const char* const kNoFileOptions[] = {nullptr};

bool TNFilterBuilder::readsFile(const char* option) const {
    for (const char* const* f = fileOptions; f && *f; ++f)
        if (!strcmp(*f, option)) return true;
    return false;
}

const std::map<std::string, const TNFilterBuilder*>& tnFilterRegistry() {
    static const std::map<std::string, const TNFilterBuilder*> registry = [] {
        std::map<std::string, const TNFilterBuilder*> r;
        addThresholdFilters(r);
        addModelFilters(r);
        addStrandBiasFilters(r);
        addOrientationFilter(r);
        addHaplotypeFilter(r);
        return r;
    }();
    return registry;
}

bool isSymbolicAllele(const char* bases, int length) {
    return length == 1 && static_cast<unsigned char>(bases[0]) < 0x20;
}

} // namespace quiravel
