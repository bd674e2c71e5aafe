#include "base/RunTag.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "TestUtil.h"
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

TEST(RunTagTest, TheTagOfJoinedPartsIsOneWhateverTheirOrder) {
    const std::string a = runtag::combined({"00ff", "ab"});
    EXPECT_EQ(a.size(), runtag::kDigits);
    EXPECT_EQ(runtag::combined({"ab", "00ff"}), a);
    // Another set of parts: one fewer, one more, or their texts run together.
    for (const std::vector<std::string>& other :
         std::vector<std::vector<std::string>>{{"00ff"}, {"00ff", "ab", "ab"}, {"00ffab"}, {"00f", "fab"}})
        EXPECT_NE(runtag::combined(other), a) << other.size();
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

// A text file's tag is on one of its leading comment lines; a file that
// carries none, or cannot be read, has none.
TEST(RunTagTest, TheTagOfATextFileIsAmongItsLeadingCommentLines) {
    const struct {
        const char* text;
        const char* tag;
    } cases[] = {
        {"#runTag=ab\nrow\n", "ab"},
        {"#<METADATA>SAMPLE=x\n#runTag=ab\ncontig\n", "ab"},
        {"##fileFormat=tsv\n##runTag=ab", "ab"},
        {"row\n#runTag=ab\n", ""},
        {"#comment\nrow\n", ""},
        {"", ""},
    };
    const std::string path = testutil::tempPath("tagged.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testutil::writeFile(path, c.text);
        EXPECT_EQ(runtag::ofTextFile(path), c.tag);
    }
    EXPECT_EQ(runtag::ofTextFile(testutil::tempPath("none.txt")), "");
}

// A file written as the run goes is tied to the others of its group by the
// digest of its bytes: a file of another run, or a changed one, is refused.
TEST(RunTagTest, AFileIsTiedToItsGroupByTheDigestOfItsContent) {
    const std::string path = testutil::tempPath("calls.vcf.gz");
    testutil::writeFile(path, "abc");
    const std::string tag = runtag::ofVcfContent(path);
    ContentDigest d;
    d.add("abc", 3);
    EXPECT_EQ(tag, d.hex(runtag::kDigits));
    // A compressed file is taken as its reader reads it: cut into blocks
    // one way or another (as a writer's threads may cut it), the same text
    // gives the same tag.
    for (const std::vector<std::string>& blocks :
         {std::vector<std::string>{"abc"}, std::vector<std::string>{"a", "bc"}}) {
        const std::string gz = testutil::tempPath("blocks.gz");
        unlink(gz.c_str());
        for (const std::string& b : blocks) {
            gzFile f = gzopen(gz.c_str(), "ab");
            ASSERT_TRUE(f);
            ASSERT_EQ((int)b.size(), gzwrite(f, b.data(), (unsigned)b.size()));
            ASSERT_EQ(Z_OK, gzclose(f));
        }
        EXPECT_EQ(tag, runtag::ofVcfContent(gz)) << blocks.size() << " blocks";
    }
    // The lines that say when and how a run was started are no part of
    // what it wrote; any other line is.
    const std::string records = "#CHROM\tPOS\n1\t5\n";
    const auto tagOf = [&](const std::string& header) {
        const std::string vcf = testutil::tempPath("meta.vcf");
        testutil::writeFile(vcf, "##fileformat=VCFv4.2\n" + header + records);
        return runtag::ofVcfContent(vcf);
    };
    const std::string plain = tagOf("");
    EXPECT_EQ(plain,
              tagOf("##fileDate=20261229\n##XCommandLine.Algo=<ID=Algo,CommandLine=\"driver -t 8\">\n"));
    EXPECT_NE(plain, tagOf("##reference=file:///ref.fa\n"));
    EXPECT_NO_THROW(runtag::checkBytesTag("Algo", path, "x.stats", tag));
    // A tag of none: written before groups carried one.
    EXPECT_NO_THROW(runtag::checkBytesTag("Algo", path, "x.stats", ""));
    testutil::writeFile(path, "abd");
    try {
        runtag::checkBytesTag("Algo", path, "x.stats", tag);
        ADD_FAILURE() << "a changed file was taken";
    } catch (const InvalidArgument& e) {
        const std::string what = e.what();
        for (const std::string& word :
             {path, std::string("x.stats"), tag, std::string("written by different runs")})
            EXPECT_NE(what.find(word), std::string::npos) << word << " in " << what;
    }
}

} // namespace
} // namespace quiravel
