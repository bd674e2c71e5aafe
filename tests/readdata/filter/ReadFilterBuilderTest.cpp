/*
 * Tests how read filters are registered under a name, looked up, created from a specification text
 * and asked for help. Static builder objects at the top register small recording filters when they
 * are constructed, and the tests then reach these through createReadFilter, findReadFilterBuilder
 * and readFilterRegistry. The filters keep the parameter text they receive, so a test can see
 * exactly what creation passed on. The registry is shared with the program's own filters, so the
 * test of listed names first picks out the ones defined here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "readdata/filter/ReadFilterBuilder.h"

namespace quiravel {

namespace {

// Keeps every read; remembers the parameter text it was given. A text
// containing "bad" is refused with a message, as filters refuse parameters.
class RecordingFilter : public ReadFilter {
public:
    explicit RecordingFilter(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override { return read; }
    // Stores the text before deciding on it, and keeps null apart from empty: "TestFilter" passes
    // null and leaves hadParams false, while "TestFilter," passes an empty text and sets it.
    // Returning false makes creation yield no filter.
    bool setParams(const char* params) override {
        hadParams = params != nullptr;
        if (params) this->params = params;
        if (params && strstr(params, "bad")) {
            fprintf(stderr, "%s: Unknown option %s\n", name.c_str(), params);
            return false;
        }
        return true;
    }
    // The copy carries the recorded parameters along; the handle is not used.
    ReadFilter* clone(FAHandle*) const override { return new RecordingFilter(*this); }
    // Static, so it cannot be overridden: the builder's template argument decides which version is
    // printed.
    static void printHelp(const char* name) {
        fprintf(stderr, "%s option:\n  --read_filter %s,a=INT\n", name, name);
    }

    bool hadParams = false;
    std::string params;
};

// Differs from its base in type and help text only, which lets the tests tell which of two
// registrations is in effect.
class OtherFilter : public RecordingFilter {
public:
    using RecordingFilter::RecordingFilter;
    static void printHelp(const char* name) { fprintf(stderr, "other %s\n", name); }
};

// The builders have static storage, so they are registered before the tests run and the addresses
// that lookups return stay valid throughout.
TemplateReadFilterBuilder<RecordingFilter> testFilterBuilder("TestFilter", "TestFilter");
TemplateReadFilterBuilder<RecordingFilter> internalBuilder("_HiddenFilter", kInternalReadFilterLabel);
// A null label is accepted and stored as an empty one, which still counts as public.
TemplateReadFilterBuilder<RecordingFilter> unlabelledBuilder("UnlabelledFilter", nullptr);
// Two registrations of one name: the later one stays.
TemplateReadFilterBuilder<RecordingFilter> firstBuilder("ReplacedFilter", "ReplacedFilter");
// Within one source file, static objects are constructed in order of definition, so this one
// registers last. Swapping the two definitions would break the replacement test.
TemplateReadFilterBuilder<OtherFilter> secondBuilder("ReplacedFilter", "");

struct Created {
    std::unique_ptr<ReadFilter> filter;
    std::string err;
};

// Runs one creation with standard error captured, so a test can check the filter and its messages
// together.
Created create(const char* spec) {
    testing::internal::CaptureStderr();
    Created c;
    c.filter = createReadFilter(spec);
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// The text is split at its first comma only: "TestFilter,a=1,b=2" passes "a=1,b=2" on whole. The
// name is not trimmed, so a blank before the comma makes it unknown, and an empty name is refused
// like any other unknown one.
TEST(ReadFilterRegistry, CreatesFromASpecificationText) {
    struct Case {
        const char* spec;
        bool created;
        const char* name;   // instance name when created
        bool hadParams;     // whether a parameter text was passed
        const char* params; // the text passed
        const char* err;
    } cases[] = {
        {"TestFilter,a=1", true, "TestFilter", true, "a=1", ""},
        {"TestFilter", true, "TestFilter", false, "", ""},
        {"TestFilter,", true, "TestFilter", true, "", ""},
        {"TestFilter,a=1,b=2", true, "TestFilter", true, "a=1,b=2", ""},
        {"_HiddenFilter,x", true, "_HiddenFilter", true, "x", ""},
        // Refused parameters: the filter's own message, no filter.
        {"TestFilter,bad=1", false, "", false, "", "TestFilter: Unknown option bad=1\n"},
        // Names match exactly, letter case included.
        {"testfilter,a=1", false, "", false, "", "Unknown ReadFilter testfilter\n"},
        {"TestFilter ,a=1", false, "", false, "", "Unknown ReadFilter TestFilter \n"},
        {"Foo", false, "", false, "", "Unknown ReadFilter Foo\n"},
        {"", false, "", false, "", "Unknown ReadFilter \n"},
        {",a=1", false, "", false, "", "Unknown ReadFilter \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        Created r = create(c.spec);
        EXPECT_EQ(r.err, c.err);
        ASSERT_EQ(r.filter != nullptr, c.created);
        // A refused row has no instance to inspect; its message was already checked above.
        if (!c.created) continue;
        // The recorded fields exist only in the test's own class, so the cast also proves that the
        // registered type was built.
        auto* f = dynamic_cast<RecordingFilter*>(r.filter.get());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->name, c.name);
        EXPECT_EQ(f->hadParams, c.hadParams);
        EXPECT_EQ(f->params, c.params);
    }
}

// The registered filters read their numbers whole, with no blank on either
// side, and a leading 0 is refused naming the number to write where "0x"
// hexadecimal is taken, rather than read as octal.
TEST(ReadFilterRegistry, ParameterNumbersAreReadAsMeant) {
    struct Case {
        const char* spec;
        const char* err; // "" when the filter is made
    } cases[] = {
        {"MapQualFilter,min_map_qual=012",
         "MapQualFilter: min_map_qual 012 begins with 0, which would make it octal: write 12\n"
         "MapQualFilter: Invalid min_map_qual value 012\n"},
        {"MapQualFilter,min_map_qual= 12", "MapQualFilter: Invalid min_map_qual value  12\n"},
        {"MapQualFilter,min_map_qual=12x", "MapQualFilter: Invalid min_map_qual value 12x\n"},
        {"MapQualFilter,min_map_qual=12.5", "MapQualFilter: Invalid min_map_qual value 12.5\n"},
        {"MapQualFilter,min_map_qual=0xc", ""},
        {"ReadLengthFilter,min_read_len=0x220604", ""},
        {"ReadLengthFilter,max_read_len=1e3", "ReadLengthFilter: Invalid max_read_len value 1e3\n"},
        {"ClipPalindromeReadTransform,min_palindrome_size=05",
         "ClipPalindromeReadTransform: min_palindrome_size 05 begins with 0, which would make it octal: "
         "write 5\nClipPalindromeReadTransform: Invalid min_palindrome_size value 05\n"},
        {"ClipPalindromeReadTransform,min_match_fraction= 0.9",
         "ClipPalindromeReadTransform: Invalid min_match_fraction value  0.9\n"},
        {"ClipPalindromeReadTransform,min_match_fraction=0.9 ",
         "ClipPalindromeReadTransform: Invalid min_match_fraction value 0.9 \n"},
        {"ClipPalindromeReadTransform,min_palindrome_size=7,min_match_fraction=0.85", ""},
        // A length is read in base 10: its leading 0 is read as meant.
        {"OverclippingFilter,min_align_len=030", ""},
        {"OverclippingFilter,min_align_len= 30", "OverclippingFilter: Invalid min_align_len value  30\n"},
        {"ReadFlagFilter,0x220604:0x200604", ""},
        {"ReadFlagFilter,0x3:01",
         "ReadFlagFilter: flag 01 begins with 0, which would make it octal: write 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        Created r = create(c.spec);
        // An empty expected text means the filter must be created without printing anything.
        if (!*c.err) {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.filter, nullptr);
            continue;
        }
        EXPECT_EQ(r.filter, nullptr);
        // Only the beginning of the output is compared, so further lines after the expected
        // message do not fail the row.
        EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
    }
}

TEST(ReadFilterRegistry, LookupIsExact) {
    // Comparing addresses shows that the lookup returns the registered builder itself, not an
    // equivalent one. The near misses cover letter case, a missing last letter, an extra one and
    // the empty name.
    EXPECT_EQ(findReadFilterBuilder("TestFilter"), &testFilterBuilder);
    EXPECT_EQ(findReadFilterBuilder("testfilter"), nullptr);
    EXPECT_EQ(findReadFilterBuilder("TestFilte"), nullptr);
    EXPECT_EQ(findReadFilterBuilder("TestFilterX"), nullptr);
    EXPECT_EQ(findReadFilterBuilder(""), nullptr);
}

// Only the internal label hides a filter; an empty label, whether given as such or as null, leaves
// it public.
TEST(ReadFilterRegistry, LabelsAndPublicity) {
    struct Case {
        ReadFilterBuilder* builder;
        const char* label;
        bool isPublic;
    } cases[] = {
        {&testFilterBuilder, "TestFilter", true},
        {&internalBuilder, "__INTERNAL__", false},
        {&unlabelledBuilder, "", true},
        {&secondBuilder, "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.builder->label, c.label);
        EXPECT_EQ(c.builder->isPublic(), c.isPublic) << c.label;
    }
}

TEST(ReadFilterRegistry, LaterRegistrationReplacesTheEarlier) {
    EXPECT_EQ(findReadFilterBuilder("ReplacedFilter"), &secondBuilder);
    Created r = create("ReplacedFilter,k=v");
    ASSERT_NE(r.filter, nullptr);
    // The cast is to the derived class, because a cast to RecordingFilter would succeed for either
    // registration.
    EXPECT_NE(dynamic_cast<OtherFilter*>(r.filter.get()), nullptr);
}

TEST(ReadFilterRegistry, ListsNamesInByteOrder) {
    // The program also holds the system's own filters; only this unit's
    // names are compared.
    const std::set<std::string> mine = {"ReplacedFilter", "TestFilter", "UnlabelledFilter", "_HiddenFilter"};
    std::vector<std::string> names;
    // Names are collected in the registry's own iteration order, which is what is being tested;
    // sorting them here would defeat the check.
    for (const auto& e : readFilterRegistry())
        if (mine.count(e.first)) names.push_back(e.first);
    // In ASCII the underscore comes after the capital letters, so _HiddenFilter is last.
    const std::vector<std::string> expected = {"ReplacedFilter", "TestFilter", "UnlabelledFilter",
                                               "_HiddenFilter"};
    EXPECT_EQ(names, expected);
}

TEST(ReadFilterRegistry, PrintsTheFilterHelp) {
    // One capture spans both calls, so the expected text is the two outputs joined, the second
    // from the class that replaced the first.
    testing::internal::CaptureStderr();
    findReadFilterBuilder("TestFilter")->printHelp("TestFilter");
    findReadFilterBuilder("ReplacedFilter")->printHelp("ReplacedFilter");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TestFilter option:\n  --read_filter TestFilter,a=INT\nother ReplacedFilter\n");
}

} // namespace

} // namespace quiravel
