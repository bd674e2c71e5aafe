#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "OtherUnitAnnotators.h"
#include "algo/Algo.h"
#include "algo/annotator/AnnotatorBuilder.h"

namespace quiravel {

namespace {

// ---- callers -------------------------------------------------------------

class ProbeAlgo : public Algo {
public:
    explicit ProbeAlgo(const char* name) : Algo(context(), name) {}
    void merge(const Shard&, Result* r) override { delete r; }
    Engine* createEngine(const AlgoContext&) override { return nullptr; }

    static const AlgoContext& context() {
        static const AlgoContext ctx = AlgoContext::forHelp();
        return ctx;
    }
};
class FamilyBase : public ProbeAlgo {
public:
    FamilyBase() : ProbeAlgo("FamilyBase") {}
    explicit FamilyBase(const char* name) : ProbeAlgo(name) {}
};
class FamilyDerived : public FamilyBase {
public:
    FamilyDerived() : FamilyBase("FamilyDerived") {}
};
class OtherCaller : public ProbeAlgo {
public:
    OtherCaller() : ProbeAlgo("OtherCaller") {}
};

// ---- annotators ----------------------------------------------------------

class GenericAnnotator : public Annotator {
public:
    class Sums : public RawData {
    public:
        explicit Sums(std::string k) : key(std::move(k)) {}
        void reset() override {}
        bool accumulate(const std::vector<int>&, const char*, int) override { return false; }
        bool format(std::string&, std::string&) override { return false; }
        std::string key;
    };

    GenericAnnotator(const AnnotationDesc* table, int arg) : Annotator(table, arg), table(table), arg(arg) {}
    void annotate(VariantContext&, const AnnotationContext&) override {}
    static std::unique_ptr<RawData> createRawData(const std::string& key) {
        if (key != "TMQ") return nullptr;
        return std::make_unique<Sums>(key);
    }

    const AnnotationDesc* table;
    int arg;
};

class SecondGenericAnnotator : public Annotator {
public:
    SecondGenericAnnotator(const AnnotationDesc* t, int a) : Annotator(t, a) {}
    void annotate(VariantContext&, const AnnotationContext&) override {}
};

class FamilyAnnotator : public Annotator {
public:
    FamilyAnnotator(const AnnotationDesc* t, int a) : Annotator(t, a) {}
    void annotate(VariantContext&, const AnnotationContext&) override {}
};

class NeverAnnotator : public Annotator {
public:
    NeverAnnotator(const AnnotationDesc* t, int a) : Annotator(t, a) {}
    void annotate(VariantContext&, const AnnotationContext&) override {}
};

const AnnotationDesc kGenericDesc[] = {
    {1, "TDP", "1", "Integer", "\"Combined depth\""},
    {2, "TSB", "4", "Integer", "\"Strand counts\""},
    {1, "TMQ", "1", "Float", "\"RMS mapping quality\""},
    {5, "TKIND5", "1", "Integer", "\"A kind other than 1 or 2\""},
    {1, nullptr, nullptr, nullptr, nullptr},
    {1, "TAFTER_END", "1", "Integer", "\"Past the end row\""},
};
// Another generic builder of TDP, registered after the first.
const AnnotationDesc kSecondGenericDesc[] = {
    {1, "TDP", "1", "Integer", "\"Depth, second builder\""},
    {1, nullptr, nullptr, nullptr, nullptr},
};
// Keys of one algorithm family: TDP shared with the generic builders, TQSS
// served by nobody else.
const AnnotationDesc kFamilyDesc[] = {
    {1, "TDP", "1", "Integer", "\"Approximate read depth\""},
    {2, "TQSS", "R", "Integer", "\"Sum of base qualities\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// A table that starts with its end row.
const AnnotationDesc kEmptyDesc[] = {
    {1, nullptr, nullptr, nullptr, nullptr},
    {1, "TNEVER", "1", "Integer", "\"Never registered\""},
};

// Declaration order is registration order inside this unit.
TemplateAnnotatorBuilder<GenericAnnotator> genericBuilder(kGenericDesc);
TemplateAnnotatorBuilder<SecondGenericAnnotator> secondGenericBuilder(kSecondGenericDesc);
AlgoSpecificAnnotatorBuilder<FamilyAnnotator, FamilyBase> familyBuilder(kFamilyDesc);
TemplateAnnotatorBuilder<NeverAnnotator> emptyBuilder(kEmptyDesc);

std::vector<AnnotatorBuilder*> entries(const AnnotatorRegistry& registry, const std::string& key) {
    std::vector<AnnotatorBuilder*> v;
    const auto range = registry.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) v.push_back(it->second);
    return v;
}

size_t countOf(const AnnotatorRegistry& registry, const AnnotatorBuilder* b) {
    return std::count_if(registry.begin(), registry.end(), [&](const auto& e) { return e.second == b; });
}

TEST(AnnotatorRegistry, RowsGoToTheRegistryOfTheirKind) {
    const AnnotatorRegistry& info = infoAnnotatorRegistry();
    const AnnotatorRegistry& format = formatAnnotatorRegistry();
    using V = std::vector<AnnotatorBuilder*>;
    EXPECT_EQ(entries(format, "TSB"), V{&genericBuilder});
    EXPECT_EQ(entries(format, "TKIND5"), V{&genericBuilder});
    EXPECT_EQ(entries(info, "TMQ"), V{&genericBuilder});
    EXPECT_TRUE(entries(info, "TSB").empty());
    EXPECT_TRUE(entries(info, "TKIND5").empty());
    EXPECT_TRUE(entries(format, "TMQ").empty());
    EXPECT_EQ(entries(format, "TQSS"), V{&familyBuilder});
    // One entry per row up to the end row, nothing after it.
    EXPECT_EQ(countOf(info, &genericBuilder), 2u);
    EXPECT_EQ(countOf(format, &genericBuilder), 2u);
    EXPECT_EQ(info.count("TAFTER_END") + format.count("TAFTER_END"), 0u);
    // The other unit's builders are in place too.
    EXPECT_EQ(entries(info, "Beta"), V{otherUnitInfoBuilder()});
    EXPECT_EQ(entries(format, "UNIT2_FMT"), V{otherUnitFormatBuilder()});
    EXPECT_EQ(countOf(info, otherUnitInfoBuilder()), 3u);
}

TEST(AnnotatorRegistry, TableStartingWithTheEndRowRegistersNothing) {
    EXPECT_EQ(countOf(infoAnnotatorRegistry(), &emptyBuilder), 0u);
    EXPECT_EQ(countOf(formatAnnotatorRegistry(), &emptyBuilder), 0u);
    EXPECT_EQ(infoAnnotatorRegistry().count("TNEVER"), 0u);
}

TEST(AnnotatorRegistry, EntriesOfAKeyKeepRegistrationOrder) {
    using V = std::vector<AnnotatorBuilder*>;
    EXPECT_EQ(entries(infoAnnotatorRegistry(), "TDP"),
              (V{&genericBuilder, &secondGenericBuilder, &familyBuilder}));
}

TEST(AnnotatorRegistry, ListingsAreInByteOrder) {
    std::vector<std::string> keys;
    for (const auto& e : infoAnnotatorRegistry()) keys.push_back(e.first);
    const std::vector<std::string> expected = {"Alpha", "Beta", "TDP", "TDP", "TDP", "TMQ", "zz_last"};
    EXPECT_EQ(keys, expected);
}

TEST(AnnotatorBuilder, CreatesFromItsTableAndTheInt) {
    std::unique_ptr<Annotator> a = genericBuilder.create(7);
    auto* g = dynamic_cast<GenericAnnotator*>(a.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->table, kGenericDesc);
    EXPECT_EQ(g->arg, 7);
    EXPECT_EQ(genericBuilder.fields, kGenericDesc);

    std::unique_ptr<Annotator::RawData> raw = genericBuilder.createRawData("TMQ");
    auto* sums = dynamic_cast<GenericAnnotator::Sums*>(raw.get());
    ASSERT_NE(sums, nullptr);
    EXPECT_EQ(sums->key, "TMQ");
    EXPECT_EQ(genericBuilder.createRawData("TDP"), nullptr);
    // A class without raw data of its own answers null for every key.
    EXPECT_EQ(familyBuilder.createRawData("TDP"), nullptr);
    EXPECT_NE(dynamic_cast<FamilyAnnotator*>(familyBuilder.create(0).get()), nullptr);
}

TEST(AnnotatorBuilder, Priorities) {
    const FamilyBase base;
    const FamilyDerived derived;
    const OtherCaller other;
    const Algo* callers[] = {nullptr, &base, &derived, &other};
    const int generic[] = {1, 1, 1, 1};
    const int specific[] = {0, 10, 10, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(genericBuilder.priority(callers[i]), generic[i]) << i;
        EXPECT_EQ(familyBuilder.priority(callers[i]), specific[i]) << i;
    }
}

TEST(AnnotatorRegistry, ChoosesTheBuilderOfAKeyForACaller) {
    const FamilyBase base;
    const FamilyDerived derived;
    const OtherCaller other;
    const AnnotatorRegistry& info = infoAnnotatorRegistry();
    const AnnotatorRegistry& format = formatAnnotatorRegistry();
    struct Case {
        const AnnotatorRegistry* registry;
        const char* key;
        const Algo* caller;
        AnnotatorBuilder* expected;
    } cases[] = {
        // A generic key serves every caller, a null one too.
        {&info, "TMQ", nullptr, &genericBuilder},
        {&info, "TMQ", &other, &genericBuilder},
        {&info, "TMQ", &derived, &genericBuilder},
        // The specific builder wins for its class and the classes derived
        // from it; others get the first of the equal generic builders.
        {&info, "TDP", &base, &familyBuilder},
        {&info, "TDP", &derived, &familyBuilder},
        {&info, "TDP", &other, &genericBuilder},
        {&info, "TDP", nullptr, &genericBuilder},
        // A key with only a specific builder has none for another caller.
        {&format, "TQSS", &derived, &familyBuilder},
        {&format, "TQSS", &other, nullptr},
        {&format, "TQSS", nullptr, nullptr},
        // The same key in the other registry is another entry.
        {&format, "TDP", &base, nullptr},
        // Unknown keys find nothing.
        {&info, "NO_SUCH_KEY", &base, nullptr},
        {&info, "tdp", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findAnnotatorBuilder(*c.registry, c.key, c.caller), c.expected)
            << c.key << " for " << (c.caller ? c.caller->name : "null");
    }
}

} // namespace

} // namespace quiravel
