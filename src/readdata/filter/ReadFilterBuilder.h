// Builders of read filters and the registry that finds them by name.
//
// Each filter class X has one builder, a static object of X's own unit:
//
//     static TemplateReadFilterBuilder<ReadLengthFilter> builder("ReadLengthFilter", "__INTERNAL__");
//
// Its constructor runs during static initialisation, before main, and makes
// itself the entry of its name in readFilterRegistry(). The registry holds
// plain pointers to the builders and never owns them; nothing is registered
// or removed after main starts, so it is read from any thread without locks.
//
// A filter is created from a specification text "NAME" or "NAME,PARAMS":
// the name is looked up exactly (letter case included) and the builder
// creates the filter with its instance name and the parameter text. Filters
// created here belong to the caller and have not been prepared yet.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "readdata/reads/ReadFilter.h"

namespace quiravel {

// Label of the filters that are created by name but not listed to users.
constexpr const char* kInternalReadFilterLabel = "__INTERNAL__";

class ReadFilterBuilder {
public:
    // A null label leaves the label empty.
    explicit ReadFilterBuilder(const char* label) : label(label ? label : "") {}
    virtual ~ReadFilterBuilder();

    ReadFilterBuilder(const ReadFilterBuilder&) = delete;
    ReadFilterBuilder& operator=(const ReadFilterBuilder&) = delete;

    // A new filter called `name`, configured from `params` (the text after
    // the filter name's comma; null when there is none). Null when the
    // parameters are refused, after the filter printed why.
    virtual std::unique_ptr<ReadFilter> create(const char* name, const char* params) = 0;
    // The filter's usage under `name`, on standard error.
    virtual void printHelp(const char* name) = 0;
    // Listed among the available read filters: the label is empty or does
    // not begin with '_'.
    virtual bool isPublic() const { return label.empty() || label[0] != '_'; }

    // Empty, the filter's own name, or kInternalReadFilterLabel.
    std::string label;
};

// Names to builders, ordered byte-wise. Built on first use, so that a builder
// of any unit finds it in place whatever the order of static initialisation.
std::map<std::string, ReadFilterBuilder*>& readFilterRegistry();

// The builder registered under exactly `name`, or null.
ReadFilterBuilder* findReadFilterBuilder(const std::string& name);

// A filter from a specification text "NAME" or "NAME,PARAMS" (split at the
// first comma), created under the bare name NAME. Null after "Unknown
// ReadFilter %s\n" on standard error when NAME is not registered, or after
// the filter's own messages when its parameters are refused.
std::unique_ptr<ReadFilter> createReadFilter(const char* spec);

// The builder of filter class X, which provides the constructor
// X(const std::string& name) (default parameters), setParams (ReadFilter)
// and a static printHelp(const char* name).
template <class X>
class TemplateReadFilterBuilder : public ReadFilterBuilder {
public:
    // A later registration of the same name replaces the earlier builder.
    TemplateReadFilterBuilder(const char* name, const char* label) : ReadFilterBuilder(label) {
        readFilterRegistry()[name] = this;
    }

    std::unique_ptr<ReadFilter> create(const char* name, const char* params) override {
        auto filter = std::make_unique<X>(std::string(name));
        if (!filter->setParams(params)) return nullptr;
        return filter;
    }
    void printHelp(const char* name) override { X::printHelp(name); }
};

} // namespace quiravel
