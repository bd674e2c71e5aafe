// TNFilter: the interface of TNfilter's somatic call filters, their
// builders and the registry that finds them by name.
//
// A filter looks at one input record at a time and returns, per ALT allele,
// the probability that the allele is an error of the kind it detects; an
// empty list is no opinion. The algorithm combines the lists, chooses one
// threshold and asks each filter for its statuses and INFO values.
//
// The registry holds the nineteen filters in name order (byte-wise). It is
// built on first use and read-only afterwards, so it is read without locks.
//
// Threading: predict, annotate, the status operations, errorCategory and
// name are called on one filter from several threads at once in the output
// pass and must not modify it; learn runs on an engine's own clone; clone,
// merge and finishLearning run while no worker uses the filters.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/OptionParser.h"
#include "readdata/io/Locus.h"

namespace quiravel {

class SomaticClustering;
class VariantContext;
class VariantGetter;
class VCFHeader;

// What every filter is created with besides its options and name.
struct FilterContext {
    std::string tumor_sample;
    std::string normal_sample; // empty in tumor-only mode
    SomaticClustering* clustering = nullptr;
    // The reference contigs' order by name, for filters that sum what they
    // learned in genome order; may be null (name order then).
    const std::map<std::string, int>* contigOrder = nullptr;
};

class TNFilter {
public:
    enum ErrorCategory { Artifact = 0, NonSomatic = 1, WeakEvidence = 2 };
    using ProbMap = std::map<const TNFilter*, std::vector<double>>;

    virtual ~TNFilter() {}
    virtual TNFilter* clone() const { return nullptr; }
    virtual void merge(const TNFilter& learnedCopy) {}
    virtual void learn(const VariantGetter& record, const std::vector<double>& combined,
                       const std::vector<std::vector<double>>& perCategory, const ProbMap& probabilities) {}
    virtual void finishLearning() {}
    virtual std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                                        Locus refStart) const = 0;
    virtual void addHeaderLines(VCFHeader& header) const {}
    virtual void annotate(VariantContext& out, const std::vector<double>& probabilities,
                          double threshold) const {}
    virtual std::vector<std::string> alleleFilterStatus(const std::vector<double>& probabilities,
                                                        double threshold) const {
        return {};
    }
    virtual std::map<std::string, double> siteFilterStatus(const std::vector<double>& probabilities,
                                                           double threshold) const = 0;
    virtual int errorCategory() const = 0;
    virtual std::string name() const = 0;

    // Which of the optional operations a class overrides, so that the
    // algorithm skips the defaults (merge, learn, finishLearning, annotate).
    virtual bool learns() const { return false; }
    virtual bool merges() const { return false; }
    virtual bool annotates() const { return false; }

    static std::vector<std::string> makeAlleleStatus(const std::vector<double>& p, const std::string& name,
                                                     double threshold);
    static std::map<std::string, double> makeSiteStatus(const std::vector<double>& p, const std::string& name,
                                                        double threshold);
    static std::map<std::string, double> makeFirstAlleleSiteStatus(const std::vector<double>& p,
                                                                   const std::string& name, double threshold);
    static void checkIntOption(int lo, int hi, int value, const std::string& option);
    static void checkDoubleOption(double lo, double hi, double value, const std::string& option);
};

// A number given to a filter's option, read once as the command line is
// read: the real the option table took (a number any double holds) and
// whether the same text is also a whole base-10 integer an int holds. The
// filter judges it when it is made, after the checks of the input: an
// integer option given "2.5" is refused then, naming the text as given.
struct FilterNumber {
    std::string text; // as given, for the messages
    bool isReal = true;
    double real = 0;
    bool isInt = false;
    int integer = 0;

    // The number `text` is, already read as the real `real`.
    FilterNumber(std::string text, double real);
    // The number `text` is, read here (for a filter made outside the
    // command line, such as in a test); a text no real makes is one that
    // every filter refuses.
    explicit FilterNumber(std::string text);
};

// A filter's options as read from the command line: the numbers, and the
// files the options name. The first value given for an option holds.
class FilterOptions {
public:
    using Files = std::map<std::string, std::string>; // option -> the file it names

    FilterOptions() = default;
    // Number options by their texts, each read here.
    FilterOptions(std::initializer_list<std::pair<std::string, std::string>> numbers);

    void addNumber(const std::string& option, FilterNumber number);
    void addFile(const std::string& option, const std::string& path);

    // The number given for `option`, or null.
    const FilterNumber* number(const char* option) const;
    // The file given for an option, looked up as in a map of option -> path.
    Files::const_iterator find(const std::string& option) const { return files_.find(option); }
    Files::const_iterator end() const { return files_.end(); }

private:
    std::map<std::string, FilterNumber> numbers_;
    Files files_;
};

// What most filters share: the name (also the FILTER id), the error
// category, how statuses are reported (per allele, or the site by the
// first allele) and the FILTER header line.
class BasicTNFilter : public TNFilter {
public:
    enum StatusKind { PerAllele, FirstAllele };
    BasicTNFilter(std::string name, StatusKind kind, int category, const char* filterDescription)
        : name_(std::move(name)), kind_(kind), category_(category), filterDescription_(filterDescription) {}

    // The FILTER line; overrides that add INFO lines call it first.
    void addHeaderLines(VCFHeader& header) const override;
    std::vector<std::string> alleleFilterStatus(const std::vector<double>& p,
                                                double threshold) const override;
    std::map<std::string, double> siteFilterStatus(const std::vector<double>& p,
                                                   double threshold) const override;
    int errorCategory() const override { return category_; }
    std::string name() const override { return name_; }

protected:
    std::string name_;
    StatusKind kind_;
    int category_;
    const char* filterDescription_; // without its quotes
};

// A filter's own reference to the run's clustering model: the filter the
// builder made refers to the algorithm's instance; a copy (a learning
// clone) owns a full copy of the model it was copied from.
class ClusteringRef {
public:
    explicit ClusteringRef(SomaticClustering* shared) : model_(shared), owns_(false) {}
    ClusteringRef(const ClusteringRef& other);
    ClusteringRef& operator=(const ClusteringRef&) = delete;
    ~ClusteringRef();
    SomaticClustering& operator*() const { return *model_; }
    SomaticClustering* operator->() const { return model_; }

private:
    SomaticClustering* model_;
    bool owns_;
};

// The builder of a filter names the filter's options and, of them, those
// whose value is a file the filter reads (TNfilter checks and registers
// those as inputs of the run before any filter is made); every other option
// of a filter takes a number.
class TNFilterBuilder {
public:
    TNFilterBuilder(const char* description, const OptionSpec* options, const char* const* fileOptions)
        : description(description), options(options), fileOptions(fileOptions) {}
    virtual ~TNFilterBuilder() {}
    virtual TNFilter* create(const FilterOptions& options, const FilterContext& context,
                             const std::string& name) const = 0;

    const char* description;
    const OptionSpec* options;      // ended by a row with a null name
    const char* const* fileOptions; // names of options that name a file to read, ended by null

    bool readsFile(const char* option) const;
};

// The fileOptions of a filter whose options name no file.
extern const char* const kNoFileOptions[];

template <class X>
class TemplateTNFilterBuilder : public TNFilterBuilder {
public:
    using TNFilterBuilder::TNFilterBuilder;
    TNFilter* create(const FilterOptions& options, const FilterContext& context,
                     const std::string& name) const override {
        return new X(options, context, name);
    }
};

// Filter name -> builder, in name order; complete before first use.
const std::map<std::string, const TNFilterBuilder*>& tnFilterRegistry();

// Option values of the filters: absent -> the default; present -> the
// number given ("TNfilter: Invalid <option> value <text>." when it is none,
// or no integer for intFilterOption) checked with checkIntOption /
// checkDoubleOption.
int intFilterOption(const FilterOptions& options, const char* option, int def, int lo);
double doubleFilterOption(const FilterOptions& options, const char* option, double def, double hi);

// The families register their filters into the registry being built.
void addThresholdFilters(std::map<std::string, const TNFilterBuilder*>& registry);
void addModelFilters(std::map<std::string, const TNFilterBuilder*>& registry);
void addStrandBiasFilters(std::map<std::string, const TNFilterBuilder*>& registry);
void addOrientationFilter(std::map<std::string, const TNFilterBuilder*>& registry);
void addHaplotypeFilter(std::map<std::string, const TNFilterBuilder*>& registry);

// Whether an ALT allele is a one-byte symbolic code.
bool isSymbolicAllele(const char* bases, int length);

} // namespace quiravel
