/*
 * Checks how a replace_rg option value renames, rewrites or adds a read group, both in merged
 * headers and in the records. ReadGroupModifier splits the value into an old ID and the
 * replacement attributes, and is handed to mergeInputHeaders, which lets it change header lines.
 * The read transform it creates makes the matching change to the RG tags of records. Both are
 * bound to one input index and leave other inputs alone, and an empty old ID means adding a group
 * instead of replacing one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadGroupModifier.h"

namespace quiravel {

namespace {

using bamtest::Inputs;
using bamtest::kHD;
using bamtest::writeHeaderBam;

} // namespace

// Pairs are taken from left to right, so a doubled backslash before t gives a backslash and the
// letter t, not a tab. Three backslashes give two: the pair becomes one and the lone last one
// stays. A backslash before the letter r is kept, but before a real carriage return it is dropped.
TEST(ParseReadGroupLine, Unescaping) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\\tb", "a\tb"}, {"\\n", "\n"},      {"\\\\", "\\"},       {"\\r", "\\r"},      {"\\\r", "\r"},
        {"x\\", "x\\"},    {"\\q", "\\q"},     {"\\\\t", "\\t"},     {"\\\\\\t", "\\\t"}, {"\\\\\\", "\\\\"},
        {"", ""},          {"plain", "plain"}, {"\\\\\\\\", "\\\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseReadGroupLine(c.in), c.out) << c.in;
}

TEST(ReadGroupModifier, ParsesTheOptionValue) {
    // A field is split at its first colon, so LB keeps x:y as its value. The last field has no
    // colon and becomes a key with an empty value.
    ReadGroupModifier m("rg1=ID:rg2\\tSM:s2\\tLB:x:y\\t@RG", 1);
    EXPECT_EQ(m.inputIndex, 1);
    EXPECT_EQ(m.oldId, "rg1");
    EXPECT_EQ(m.newId, "rg2");
    EXPECT_TRUE(m.idChanged);
    // The stored text has its escapes resolved but still begins with the old ID and the equals
    // sign.
    EXPECT_EQ(m.optionText, "rg1=ID:rg2\tSM:s2\tLB:x:y\t@RG");
    EXPECT_EQ(m.replacement, (HeaderAttributes{{"ID", "rg2"}, {"SM", "s2"}, {"LB", "x:y"}, {"@RG", ""}}));

    ReadGroupModifier same("rg1=ID:rg1\tSM:s9", 0);
    EXPECT_FALSE(same.idChanged);
    // With the ID unchanged the records' tags stay right as they are, so there is no transform and
    // callers must expect null.
    EXPECT_EQ(same.createReadTransform(), nullptr);

    ReadGroupModifier add("=ID:new\\tSM:s", 0);
    EXPECT_EQ(add.oldId, "");
    EXPECT_TRUE(add.idChanged);
    // The caller owns the returned transform.
    std::unique_ptr<RawReadFilter> t(add.createReadTransform());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "ReadGroupReadTransform");
}

// A null value, a value without an equals sign and a replacement without an ID are refused. The
// message quotes the value as given, with its escapes unresolved, and for an addition the old ID
// at its end is empty.
TEST(ReadGroupModifier, BadValuesNameTheOption) {
    struct Case {
        const char* value;
        const char* message;
    } cases[] = {
        {nullptr, "Error: replace_rg: Empty option\n"},
        {"rg1", "Error: replace_rg: Invalid option \"rg1\"\n"},
        {"rg1=SM:s\\tLB:l",
         "Error: replace_rg: Invalid option \"rg1=SM:s\\tLB:l\", no ID for readgroup rg1\n"},
        {"=SM:s", "Error: replace_rg: Invalid option \"=SM:s\", no ID for readgroup \n"},
    };
    for (const auto& c : cases) {
        try {
            ReadGroupModifier m(c.value, 0);
            FAIL() << "no exception for " << (c.value ? c.value : "null");
        } catch (const InvalidArgument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The attributes are changed in place and replaced as a whole: the old SM value x does not survive
// in the result. Tag, input and complete ID must all match, and the return value tells whether
// anything changed.
TEST(ReadGroupModifier, ModifyHeaderLine) {
    ReadGroupModifier m("rg1=ID:rg2\tSM:s2", 1);
    struct Case {
        std::string tag;
        HeaderAttributes attrs;
        int input;
        bool changed;
    } cases[] = {
        {"RG", {{"ID", "rg1"}, {"SM", "x"}}, 1, true},
        {"RG", {{"ID", "rg1"}, {"SM", "x"}}, 0, false},  // another input
        {"PG", {{"ID", "rg1"}}, 1, false},               // another tag
        {"RG", {{"SM", "x"}}, 1, false},                 // no ID
        {"RG", {{"ID", "rg10"}}, 1, false},              // another ID
        {"RG", {{"ID", ""}}, 1, false},                  // the probe for an added read group
        {"RG", {{"ID", "rg2"}, {"SM", "s2"}}, 1, false}, // already the replacement (and not the old ID)
    };
    // Taken by value because the call below modifies the attributes.
    for (auto c : cases) {
        HeaderAttributes before = c.attrs;
        EXPECT_EQ(m.modifyHeaderLine(c.tag, c.attrs, c.input), c.changed) << c.tag << " input " << c.input;
        EXPECT_EQ(c.attrs, c.changed ? m.replacement : before);
    }
    ReadGroupModifier same("rg1=ID:rg1\tSM:s1", 0);
    // Equal attributes count as no change even though ID and input match, which lets the merge
    // keep the line's original text.
    HeaderAttributes equal{{"SM", "s1"}, {"ID", "rg1"}};
    EXPECT_FALSE(same.modifyHeaderLine("RG", equal, 0));
    ReadGroupModifier add("=ID:new\tSM:s", 0);
    // An addition answers to a group with an empty ID, and fills that probe with the new
    // attributes.
    HeaderAttributes probe{{"ID", ""}};
    EXPECT_TRUE(add.modifyHeaderLine("RG", probe, 0));
    EXPECT_EQ(probe, add.replacement);
}

namespace {
// Merges the given header texts with one modifier and returns the merged @RG lines, each ended by
// a line break. The lines are returned after a failed merge too, so callers interested in failure
// have to pass threw.
std::string mergedRgLines(const std::vector<std::string>& texts, const char* value, int inputIndex,
                          std::string* err = nullptr, bool* threw = nullptr) {
    Inputs in;
    // Static, so file names stay distinct over repeated calls, not just within one.
    static int n = 0;
    for (const auto& t : texts) in.add(writeHeaderBam("m" + std::to_string(n++), t, {{"chr1", 100}}));
    ReadGroupModifier mod(value, inputIndex);
    std::vector<ReadHeaderModifier*> mods{&mod};
    ReadFileHeader h;
    ::testing::internal::CaptureStderr();
    bool failed = false;
    // The exception is noted rather than passed on, because the capture of standard error must be
    // ended first.
    try {
        mergeInputHeaders(h, in.list, &mods);
    } catch (const RuntimeError&) {
        failed = true;
    }
    std::string e = ::testing::internal::GetCapturedStderr();
    if (err) *err = e;
    if (threw) *threw = failed;
    std::string lines;
    for (const auto& l : h.rgLines) lines += l + "\n";
    return lines;
}
} // namespace

TEST(ReadGroupModifier, RewritesTheMergedHeader) {
    // The two inputs disagree on LB for the same ID, which makes the merge fail unless one of them
    // is changed.
    std::string h1 = std::string(kHD) + "@RG\tID:rg1\tSM:s1\tLB:a\n";
    std::string h2 = std::string(kHD) + "@RG\tID:rg1\tSM:s1\tLB:b\n";
    std::string err;
    bool threw;
    // Replacing the second input's rg1 resolves the conflict.
    EXPECT_EQ(mergedRgLines({h1, h2}, "rg1=ID:rg2\\tSM:s2", 1, &err, &threw),
              "@RG\tID:rg1\tSM:s1\tLB:a\n@RG\tID:rg2\tSM:s2\n");
    EXPECT_FALSE(threw);
    EXPECT_EQ(err, "");
    // Bound to the first input instead: the second input's rg1 stays and the merge works too.
    EXPECT_EQ(mergedRgLines({h1, h2}, "rg1=ID:rg2\\tSM:s2", 0, &err, &threw),
              "@RG\tID:rg2\tSM:s2\n@RG\tID:rg1\tSM:s1\tLB:b\n");
    EXPECT_FALSE(threw);
    // The same ID: the line is rebuilt from the new attributes.
    EXPECT_EQ(mergedRgLines({h1}, "rg1=ID:rg1\\tSM:s9\\tPL:X", 0), "@RG\tID:rg1\tPL:X\tSM:s9\n");
    // Equal attributes: the line keeps its exact text.
    EXPECT_EQ(mergedRgLines({std::string(kHD) + "@RG\tSM:s1\tID:rg1\n"}, "rg1=ID:rg1\\tSM:s1", 0),
              "@RG\tSM:s1\tID:rg1\n");
    // Adding a read group to an input without one (whose text lacks a final
    // line break): no missing-@RG message.
    EXPECT_EQ(mergedRgLines({"@HD\tVN:1.6\tSO:coordinate"}, "=ID:new\\tSM:s\\tPL:ILLUMINA", 0, &err, &threw),
              "@RG\tID:new\tPL:ILLUMINA\tSM:s\n");
    EXPECT_FALSE(threw);
    EXPECT_EQ(err, "");
    // A field without a colon becomes a key followed by a colon.
    EXPECT_EQ(mergedRgLines({h1}, "rg1=@RG\\tID:rg1\\tSM:s1", 0), "@RG\tID:rg1\t@RG:\tSM:s1\n");
    // An addition to an input that has read groups adds one more after them.
    EXPECT_EQ(mergedRgLines({h1}, "=ID:extra\\tSM:s1", 0),
              "@RG\tID:rg1\tSM:s1\tLB:a\n@RG\tID:extra\tSM:s1\n");
}

namespace {
// Places raw tag bytes behind a fixed four-base record named r, so that the sizes of all other
// parts are known to the checks.
BamRecordPtr recordWithTags(const std::string& aux) {
    BamRecordPtr b(bam_record_alloc());
    uint32_t cig = bam_cigar_gen(4, BAM_CIGAR_M);
    bam_build_record(b.get(), "r", 1, 0, 0, 10, 14, 60, 1, &cig, -1, -1, 0, 4, "ACGT", nullptr,
                     static_cast<int>(aux.size()), reinterpret_cast<const uint8_t*>(aux.data()));
    return b;
}
// Lists the tags in stored order, separated by blanks, so a comparison also notices a tag that has
// moved.
std::string tagsOf(const bam1_t* b) {
    std::vector<uint8_t*> entries;
    bam_tag_list(b, entries);
    std::string s;
    char buf[256];
    for (uint8_t* e : entries) {
        bam_tag_text(buf, sizeof buf, e);
        s += std::string(s.empty() ? "" : " ") + buf;
    }
    return s;
}
// Encodes one text tag. The closing zero byte is appended as a string of length one, because
// appending a C string would stop before it.
std::string z(const char* tag, const char* v) {
    return std::string(tag) + "Z" + v + std::string(1, '\0');
}
} // namespace

// The first case shows that a replaced tag moves to the end: RG stood between XA and XB and comes
// out last.
TEST(ReadGroupReadTransform, RewritesTheTagOfItsInput) {
    struct Case {
        const char* oldId;
        int input;
        std::string aux;
        const char* expected;
    } cases[] = {
        {"rg1", 1, z("XA", "a") + z("RG", "rg1") + z("XB", "b"), "XA:Z:a XB:Z:b RG:Z:rg2"},
        {"rg1", 0, z("RG", "rg1"), "RG:Z:rg1"},   // another input
        {"rg1", 1, z("RG", "rg10"), "RG:Z:rg10"}, // a longer text
        {"rg1", 1, z("RG", "rg"), "RG:Z:rg"},     // a shorter one
        {"rg1", 1, z("XA", "a"), "XA:Z:a"},       // untagged, old ID given
        {"", 1, z("XA", "a"), "XA:Z:a RG:Z:rg2"}, // untagged, adding
        {"", 1, z("RG", "rg7"), "RG:Z:rg7"},      // tagged records keep their tag
        {"", 1, "", "RG:Z:rg2"},
    };
    for (const auto& c : cases) {
        // Bound to input 1, so the case that passes 0 must come back unchanged.
        ReadGroupReadTransform t(c.oldId, "rg2", 1);
        auto b = recordWithTags(c.aux);
        // The record is edited in place and the same pointer returned.
        EXPECT_EQ(t.filter(b.get(), c.input), b.get());
        EXPECT_EQ(tagsOf(b.get()), c.expected) << c.oldId << " " << c.input;
        // The tag length has to follow each edit. What precedes the tags is fixed: 2 bytes of name
        // with its zero byte, 4 for one CIGAR operation, 2 for four packed bases and 4 qualities.
        EXPECT_EQ(b->aux_len, b->data_len - (2 + 4 + 2 + 4));
    }
    ReadGroupReadTransform t("a", "b", 3);
    // A clone is a separate object owned by the caller, with the same IDs and input index.
    std::unique_ptr<RawReadFilter> copy(t.clone(nullptr));
    auto* c = dynamic_cast<ReadGroupReadTransform*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, "ReadGroupReadTransform");
    EXPECT_EQ(c->oldId, "a");
    EXPECT_EQ(c->newId, "b");
    EXPECT_EQ(c->inputIndex, 3);
}

} // namespace quiravel
