// Builders of annotator classes and the two registries that map INFO and
// FORMAT keys to them.
//
// Each annotator class X has one builder, a static object of X's own unit:
//
//     static TemplateAnnotatorBuilder<CoverageAnnotator> builder(kCoverageDesc);
//
// Its constructor runs during static initialisation, before main, and enters
// the builder under every key of X's descriptor table: INFO rows into
// infoAnnotatorRegistry(), all other rows into formatAnnotatorRegistry(). One
// key may carry several builders; they stay in the order they registered
// (unit order, then row order). Nothing is registered or removed after main
// starts, so the registries are read from any thread without locks, and they
// never own the builders.
//
// Generic annotators serve every algorithm. An annotator that belongs to one
// algorithm family registers through AlgoSpecificAnnotatorBuilder<X, A>,
// which wins over the generic builders of the same key for A and the classes
// derived from it and serves nobody else. findAnnotatorBuilder() makes that
// choice.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "algo/Algo.h"
#include "algo/annotator/Annotator.h"

namespace quiravel {

// Priority of a generic builder, for every caller (a null one too).
constexpr int kGenericAnnotatorPriority = 1;
// Priority of an algorithm-specific builder for its own algorithm family.
constexpr int kAlgoSpecificAnnotatorPriority = 10;

class AnnotatorBuilder {
public:
    // `table` is the class's descriptor table; it must outlive the builder
    // (tables are static arrays).
    explicit AnnotatorBuilder(const AnnotationDesc* table) : fields(table) {}
    virtual ~AnnotatorBuilder();

    AnnotatorBuilder(const AnnotatorBuilder&) = delete;
    AnnotatorBuilder& operator=(const AnnotatorBuilder&) = delete;

    // A new annotator bound to this builder's descriptor table.
    virtual std::unique_ptr<Annotator> create(int arg) = 0;
    // A new raw-data accumulator for `key`, or null when the class keeps none.
    virtual std::unique_ptr<Annotator::RawData> createRawData(const std::string& key) = 0;
    // How well this builder serves `algo` (null allowed): 0 means not at all;
    // among the builders of one key the greatest priority wins.
    virtual int priority(const Algo* algo) const = 0;

    // The first row of the class's descriptor table.
    const AnnotationDesc* fields;

protected:
    // Enters this builder under every key of its table, in row order, up to
    // the first row whose id is null. Called from the constructors of the
    // template builders only, hence only before main.
    void registerKeys();
};

// Keys to builders, ordered byte-wise; equal keys keep registration order.
using AnnotatorRegistry = std::multimap<std::string, AnnotatorBuilder*>;

// Built on first use, so that a builder of any unit finds them in place
// whatever the order of static initialisation.
AnnotatorRegistry& infoAnnotatorRegistry();
AnnotatorRegistry& formatAnnotatorRegistry();

// The builder that serves `key` for `algo` (which may be null): of the key's
// entries in `registry`, the one with the greatest priority above 0, the
// first registered among equals. Null when none answers above 0, including
// for a key nobody registered.
AnnotatorBuilder* findAnnotatorBuilder(const AnnotatorRegistry& registry, const std::string& key,
                                       const Algo* algo);

// The builder of annotator class X, which provides the constructor
// X(const AnnotationDesc* table, int arg) and, when it keeps raw data, a
// static createRawData(const std::string& key).
template <class X>
class TemplateAnnotatorBuilder : public AnnotatorBuilder {
public:
    explicit TemplateAnnotatorBuilder(const AnnotationDesc* table) : AnnotatorBuilder(table) {
        registerKeys();
    }

    std::unique_ptr<Annotator> create(int arg) override { return std::make_unique<X>(fields, arg); }
    std::unique_ptr<Annotator::RawData> createRawData(const std::string& key) override {
        return X::createRawData(key);
    }
    int priority(const Algo*) const override { return kGenericAnnotatorPriority; }
};

// The builder of annotator class X for the algorithm class A and the classes
// derived from it; other callers, and a null one, get priority 0.
template <class X, class A>
class AlgoSpecificAnnotatorBuilder : public TemplateAnnotatorBuilder<X> {
public:
    explicit AlgoSpecificAnnotatorBuilder(const AnnotationDesc* table) : TemplateAnnotatorBuilder<X>(table) {}

    int priority(const Algo* algo) const override {
        return dynamic_cast<const A*>(algo) ? kAlgoSpecificAnnotatorPriority : 0;
    }
};

} // namespace quiravel
