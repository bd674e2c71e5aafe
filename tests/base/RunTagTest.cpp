#include "base/RunTag.h"

#include <gtest/gtest.h>

#include <string>

#include "base/Exception.h"

namespace quiravel {
namespace {

TEST(RunTagTest, DigestIsSha256OfWhatWasAdded) {
    ContentDigest d;
    d.add("a", 1);
    d.add(std::string("bc"));
    EXPECT_EQ(d.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ContentDigest e;
    e.add("abc", 3);
    EXPECT_EQ(e.hex(runtag::kDigits), "ba7816bf8f01cfea414140de5dae2223");
    // Texts carry their lengths: "ab" + "c" is not "a" + "bc".
    ContentDigest f, g;
    f.addText("ab");
    f.addText("c");
    g.addText("a");
    g.addText("bc");
    EXPECT_NE(f.hex(), g.hex());
}

TEST(RunTagTest, TagLines) {
    EXPECT_EQ(runtag::line("##", "00ff"), "##runTag=00ff\n");
    const struct {
        const char* line;
        const char* tag;
    } cases[] = {
        {"##runTag=00ff\n", "00ff"},   {"#runTag=00ff", "00ff"},   {"#runTag=00ff\r\n", "00ff"},
        {"runTag=00ff\n", ""},         {"# runTag=00ff\n", ""},    {"##runtag=00ff\n", ""},
        {"##fileFormat  = tsv\n", ""}, {"##runTag=\n", "(empty)"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(runtag::fromLine(c.line), c.tag) << c.line;
}

std::string refusal(const std::string& a, const std::string& b) {
    try {
        runtag::checkPair("Algo", "x.vcf", a, "x.tranches", b);
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "read";
}

TEST(RunTagTest, APairFromTwoRunsIsRefusedNamingBoth) {
    EXPECT_EQ(refusal("aa", "aa"), "read");
    const std::string two = refusal("aa", "bb");
    for (const char* word : {"Algo: ", "x.vcf", "x.tranches", "aa", "bb", "written by different runs"})
        EXPECT_NE(two.find(word), std::string::npos) << word << " in " << two;
    // Only one with a tag: a mix of a run before tags and one after (or a
    // damaged file).
    for (const auto& pair : {std::make_pair("aa", ""), std::make_pair("", "aa")}) {
        const std::string one = refusal(pair.first, pair.second);
        EXPECT_NE(one.find("x.vcf"), std::string::npos) << one;
        EXPECT_NE(one.find("x.tranches"), std::string::npos) << one;
        EXPECT_NE(one.find("carries none"), std::string::npos) << one;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(refusal("", ""), "read");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Algo: x.vcf and x.tranches carry no run tag; they are read as the outputs of one run "
              "without a check.\n");
}

} // namespace
} // namespace quiravel
