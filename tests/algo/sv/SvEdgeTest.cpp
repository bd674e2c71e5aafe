// The signature file of LongReadSV's stage 1: a file stage 0 wrote reads
// back to the same signatures, and a damaged one is refused whole, naming
// the file and the line, with the format's own message after it.
#include "algo/sv/SvEdge.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "DamagedText.h"
#include "TestUtil.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

// The contig lengths 100000 and 5000 are the upper bounds the position messages below quote, so
// changing one means changing those messages and the 5000 in kGood's third row.
const std::vector<Contig> kContigs = {{"1", 0, 100000}, {"2", 0, 5000}};
// Each value is the contig's index in kContigs. Reading turns names into indexes through this map
// and printing goes back through kContigs, so the two must list the same contigs in the same
// order.
const ContigNameMap kNames = {{"1", 0}, {"2", 1}};

// Signatures in signature order, as stage 0 writes them: a negative length,
// both kinds and strands, a position at a contig's end, another contig.
const std::string kRow1 = "1\t10\t+\t1\t10\t+\t300\tS\tm1/7/ccs\n";
// Position 500 puts this row after kRow1, which is at 10. The out of order case relies on that by
// swapping the two rows. The trailing line feed is part of the row, so rows can be joined by plain
// concatenation.
const std::string kRow2 = "1\t500\t-\t1\t2500\t+\t2000\tR\tm1/8/ccs\n";
const std::string kGood =
    kRow1 + kRow2 + "1\t900\t+\t2\t5000\t-\t-12\tS\tm1/9/ccs\n2\t0\t-\t2\t40\t+\t40\tR\tread:4\n";

// Puts a line feed after each printed signature, so the result can be compared byte for byte with
// the rows that were read.
std::string text(const std::deque<SvEdgeSignature>& sigs) {
    std::string out;
    for (const SvEdgeSignature& s : sigs) {
        s.print(out, kContigs);
        out += '\n';
    }
    return out;
}

// Gets signature objects by parsing bare rows, so a test can state its input as text. Rows without
// a format line make readSignatures warn on stderr, and the capture keeps that expected warning
// out of the test output. GoogleTest allows one stderr capture at a time, so never call this while
// another is open.
std::deque<SvEdgeSignature> signaturesOf(const std::string& lines) {
    const std::string path = testutil::tempPath("lines.txt");
    testutil::writeFile(path, lines);
    std::deque<SvEdgeSignature> sigs;
    testing::internal::CaptureStderr();
    readSignatures(path, kNames, kContigs, sigs, "LongReadSV");
    testing::internal::GetCapturedStderr();
    return sigs;
}

// The file stage 0 writes for these signatures.
std::string stageZeroFile(const std::deque<SvEdgeSignature>& sigs) {
    std::string out;
    // The text arrives in pieces through the callback. Appending them in call order gives the
    // content of the file without touching the disk.
    writeSignatureText(sigs, kContigs, [&out](const std::string& piece) { out += piece; });
    return out;
}

// Returns the message of the refusal, or an empty string if the file was accepted. Only
// RuntimeError is caught, so an exception of an unrelated type fails the calling test.
std::string readError(const std::string& path) {
    // Starts with one default signature, so the check for emptiness below proves that a refused
    // read clears what the caller already had, not merely that it added nothing.
    std::deque<SvEdgeSignature> got(1);
    try {
        readSignatures(path, kNames, kContigs, got, "LongReadSV");
    } catch (const RuntimeError& e) {
        EXPECT_TRUE(got.empty()) << "a refused file leaves signatures behind";
        return e.what();
    }
    return "";
}

TEST(SignatureFile, ReadsBackWhatStageZeroWrote) {
    const std::string path = testutil::tempPath("sig.txt");
    // signaturesOf opens and closes its own stderr capture here, before the one this test opens
    // for the read it checks.
    const std::string file = stageZeroFile(signaturesOf(kGood));
    EXPECT_EQ(file.substr(0, file.find('\n') + 1), "#LongReadSV signatures v1\n");
    const std::string end = "#end records=4 sha256=";
    // Looks only at what directly follows the four rows, up to the equals sign before the digest.
    // The digest's value is left to the read below, which has to accept it.
    EXPECT_EQ(file.substr(file.find(kGood) + kGood.size(), end.size()), end);
    testutil::writeFile(path, file);
    std::deque<SvEdgeSignature> got;
    testing::internal::CaptureStderr();
    readSignatures(path, kNames, kContigs, got, "LongReadSV");
    // A file with its format line and a matching end line reads without a word. The warning
    // belongs to files that lack the format line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Stops the test on a wrong count, because got[2] and got[3] are indexed below.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(text(got), kGood);
    // The third row of kGood, "1 900 + 2 5000 - -12 S m1/9/ccs". Contig names become indexes (1 is
    // tid 0, 2 is tid 1), + is strand true and S is kind true. The R of the fourth row gives kind
    // false.
    const SvEdgeSignature& s = got[2];
    EXPECT_EQ(s.bnds[0].tid, 0);
    EXPECT_EQ(s.bnds[0].pos, 900u);
    EXPECT_TRUE(s.bnds[0].strand);
    EXPECT_EQ(s.bnds[1].tid, 1);
    EXPECT_EQ(s.bnds[1].pos, 5000u);
    EXPECT_FALSE(s.bnds[1].strand);
    EXPECT_EQ(s.svlen, -12);
    EXPECT_TRUE(s.kind);
    EXPECT_FALSE(got[3].kind);
    EXPECT_EQ(s.rname, "m1/9/ccs");
    // No read, no signature: a file of none.
    testutil::writeFile(path, stageZeroFile({}));
    // got still holds the four signatures of the read above, so an empty result shows that a read
    // replaces the content instead of appending to it.
    readSignatures(path, kNames, kContigs, got, "LongReadSV");
    EXPECT_TRUE(got.empty());
    // Equal signatures may follow each other.
    testutil::writeFile(path, stageZeroFile(signaturesOf(kRow1 + kRow1)));
    readSignatures(path, kNames, kContigs, got, "LongReadSV");
    EXPECT_EQ(got.size(), 2u);
}

// A file written before signature files said where they end has neither
// the first nor the end line: it reads as before, after a warning naming it.
TEST(SignatureFile, AFileWithoutItsFormatLineReadsWithAWarning) {
    const std::string path = testutil::tempPath("old.txt");
    // Compared with everything the read put on stderr, so a second warning or any other output
    // fails the test too.
    const std::string warning = "Warning: LongReadSV: " + path +
                                " has no first line naming its format: it was written by an earlier build "
                                "and is read without the check that it is whole.\n";
    // The empty string is a file of zero bytes. It has no first line either, so it reads as no
    // signatures and still brings the warning.
    for (const std::string& old : {kGood, kRow1 + kRow1, std::string()}) {
        testutil::writeFile(path, old);
        std::deque<SvEdgeSignature> got;
        testing::internal::CaptureStderr();
        readSignatures(path, kNames, kContigs, got, "LongReadSV");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
        EXPECT_EQ(text(got), old);
    }
}

// Whole lines alone cannot say where the file ends: a cut after any of them,
// or a line dropped, repeated or changed in place, must not read as a file
// of fewer or other signatures.
TEST(SignatureFile, AFileThatIsNotWholeIsRefusedByItsEndLine) {
    const std::string path = testutil::tempPath("framed.txt");
    // Stage 0 writes equal lines when a read's records repeat.
    const std::string lines = kRow1 + kRow1 + kGood.substr(kRow1.size());
    const std::string good = stageZeroFile(signaturesOf(lines));
    // Seven lines: l[0] is the format line, l[1] and l[2] are both kRow1, l[3] to l[5] are the
    // other rows of kGood, and l[6] is the end line. The cases below depend on these indexes.
    const std::vector<std::string> l = testutil::splitLines(good);
    ASSERT_EQ(l.size(), 7u);
    // Gives each line back its line feed, so joining all of l would rebuild good exactly.
    auto join = [](const std::vector<std::string>& parts) {
        std::string out;
        for (const std::string& p : parts) out += p + "\n";
        return out;
    };
    const std::string head = l[0], end = l[6];
    // Replaces the first match only. "=5" therefore hits records=5, which stands before sha256=,
    // even if the digest itself starts with a 5. The text searched for must occur in the end line,
    // or replace throws.
    auto endWith = [&](const std::string& from, const std::string& to) {
        std::string e = end;
        e.replace(e.find(from), from.size(), to);
        return e;
    };
    // The last character of the end line is the digest's last digit. A 0 becomes 1 and anything
    // else becomes 0, so the digit is sure to differ and is still hex: the line keeps its form and
    // only the comparison of digests can refuse it.
    std::string flipped = end;
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    // Used by the loop that adds the cuts. With k lines kept, k - 1 of them are signatures: k = 1
    // expects 0, and k = 6 expects 5, where every signature is present and only the end line is
    // gone.
    const std::string cut = ": the file ends after ";
    struct Case {
        std::string name, text, message;
    };
    std::vector<Case> cases = {
        {"a line repeated", join({head, l[1], l[2], l[3], l[3], l[4], l[5], end}),
         path + ": the end line counts 5 signatures and the file holds 6: a line was dropped or repeated"},
        {"an equal line dropped", join({head, l[1], l[3], l[4], l[5], end}),
         path + ": the end line counts 5 signatures and the file holds 4: a line was dropped or repeated"},
        {"a line changed in place", join({head, l[1], l[2], l[3], l[4] + "x", l[5], end}),
         path + ": the lines of signatures do not match the digest of the end line: a line was changed, or "
                "one dropped and another repeated"},
        {"one line dropped and another repeated", join({head, l[1], l[2], l[3], l[3], l[5], end}),
         path + ": the lines of signatures do not match the digest of the end line: a line was changed, or "
                "one dropped and another repeated"},
        {"the count changed", join({head, l[1], l[2], l[3], l[4], l[5], endWith("records=5", "records=6")}),
         path + ": the end line counts 6 signatures and the file holds 5: a line was dropped or repeated"},
        {"a digest digit changed", join({head, l[1], l[2], l[3], l[4], l[5], flipped}),
         path + ": the lines of signatures do not match the digest of the end line"},
        {"the end line without its digest", join({head, l[1], l[2], l[3], l[4], l[5], "#end records=5"}),
         path + " line 7: the end line does not read as \"#end records=N sha256=HEX\" (N the number of "
                "signatures, HEX 64 hex digits)"},
        {"a digest of 65 digits", join({head, l[1], l[2], l[3], l[4], l[5], endWith("sha256=", "sha256=A")}),
         path + " line 7: the end line does not read as"},
        {"a count with a blank", join({head, l[1], l[2], l[3], l[4], l[5], endWith("=5", "= 5")}),
         path + " line 7: the end line does not read as"},
        {"a count with a sign", join({head, l[1], l[2], l[3], l[4], l[5], endWith("=5", "=+5")}),
         path + " line 7: the end line does not read as \"#end records=N sha256=HEX\" (N the number of "
                "signatures, HEX 64 hex digits): \"+5\" is not a count in base-10 digits"},
        {"a count in hex", join({head, l[1], l[2], l[3], l[4], l[5], endWith("=5", "=0x5")}),
         path + " line 7: the end line does not read as \"#end records=N sha256=HEX\" (N the number of "
                "signatures, HEX 64 hex digits): \"0x5\" is not a count in base-10 digits"},
        {"a line after the end line", good + l[1] + "\n", path + " line 8: a line after the end line"},
        {"a second end line", good + end + "\n", path + " line 8: a line after the end line"},
        {"the end line cut", good.substr(0, good.size() - 1),
         path +
             " line 7: the file ends inside this line (no line feed after it)\nIncomplete line (without "
             "EOL) for line 6 " +
             end},
        {"a later version", "#LongReadSV signatures v2\n" + good.substr(head.size() + 1),
         path + " line 1: the first line \"#LongReadSV signatures v2\" names another format than "
                "\"#LongReadSV signatures v1\": another kind of stage file, or one written by a later build"},
        {"a candidates file", "#LongReadSV candidates v1\n" + good.substr(head.size() + 1),
         path + " line 1: the first line \"#LongReadSV candidates v1\" names another"},
    };
    // Cut after each whole line: the first line alone, then after each
    // signature.
    for (size_t k = 1; k < l.size(); ++k)
        cases.push_back({"cut after line " + std::to_string(k),
                         join(std::vector<std::string>(l.begin(), l.begin() + static_cast<long>(k))),
                         path + cut + std::to_string(k - 1) +
                             " lines of signatures without its end line: it was cut, or not written whole"});
    for (const Case& c : cases) {
        testutil::writeFile(path, c.text);
        const std::string m = readError(path);
        // The expected text needs to match only the start of the message, so a case may give a
        // shortened one. An accepted file returns an empty string and fails here, as no expected
        // message is empty.
        EXPECT_EQ(m.substr(0, c.message.size()), c.message) << c.name << ": " << m;
    }
    // A 0 before the count's digits is decimal: "05" is 5.
    testutil::writeFile(path, join({head, l[1], l[2], l[3], l[4], l[5], endWith("=5", "=005")}));
    // An empty string means the file was accepted. The digest still matches although the end line
    // was edited, since it covers the lines of signatures only.
    EXPECT_EQ(readError(path), "");
}

// These texts have no format line and so no count or digest to protect them. Each refusal has to
// come from the checks on the rows themselves.
TEST(SignatureFile, ADamagedFileIsRefusedNamingTheLine) {
    const std::string path = testutil::tempPath("bad.txt");
    const std::string row2 = kRow2.substr(0, kRow2.size() - 1);
    auto withRow2 = [&](const std::string& row) { return kRow1 + row + "\n"; };
    struct Case {
        std::string name, text, message; // the message whole, or its first line and a line feed
    };
    // Several cases sit just past a limit: 5001 on a contig of length 5000, where kGood's 5000 is
    // accepted, and 2147483648, one more than the largest signed 32-bit number. The swapped
    // breakends show the order within a row: contig, then position, then + before - at equal
    // positions. The NUL byte is added as a char because a string literal converted to std::string
    // would end at it.
    std::vector<Case> cases = {
        {"unknown contig", withRow2("chrQ\t500\t-\t1\t2500\t+\t2000\tR\tr"),
         path +
             " line 2: the contig chrQ of breakend 0 is not one of the reference\nFailed to parse tid0 chrQ "
             "for candidate 1"},
        {"unknown second contig", withRow2("1\t500\t-\t3\t2500\t+\t2000\tR\tr"),
         path + " line 2: the contig 3 of breakend 1 is not one of the reference\nFailed to parse tid1 3 for "
                "candidate 1"},
        {"eight columns", withRow2("1\t500\t-\t1\t2500\t+\t2000\tR"),
         path + " line 2: 8 fields where a signature has 9\nparse candidate 1 failed due to column size 8"},
        {"ten columns", withRow2(row2 + "\tx"),
         path + " line 2: 10 fields where a signature has 9\nparse candidate 1 failed due to column size 10"},
        {"a line cut", kRow1 + "1\t500\t-\t1\t25",
         path +
             " line 2: the file ends inside this line (no line feed after it)\nIncomplete line (without EOL) "
             "for line 1 1\t500\t-\t1\t25"},
        {"position past the end", withRow2("1\t500\t-\t2\t5001\t+\t2000\tR\tr"),
         path +
             " line 2: the position 5001 of breakend 1 is not a whole number in [0, 5000], the length of 2"},
        {"negative position", withRow2("1\t-5\t-\t1\t2500\t+\t2000\tR\tr"),
         path +
             " line 2: the position -5 of breakend 0 is not a whole number in [0, 100000], the length of 1"},
        {"position with text after it", withRow2("1\t500x\t-\t1\t2500\t+\t2000\tR\tr"),
         path + " line 2: the position 500x of breakend 0 is not"},
        {"position with a blank", withRow2("1\t 500\t-\t1\t2500\t+\t2000\tR\tr"),
         path + " line 2: the position  500 of breakend 0 is not"},
        {"position with a sign", withRow2("1\t500\t-\t1\t+2500\t+\t2000\tR\tr"),
         path + " line 2: the position +2500 of breakend 1 is not"},
        {"strand", withRow2("1\t500\t*\t1\t2500\t+\t2000\tR\tr"),
         path + " line 2: the strand * of breakend 0 is not + or -"},
        {"length", withRow2("1\t500\t-\t1\t2500\t+\t2e3\tR\tr"),
         path + " line 2: the length 2e3 is not a whole number of 32 bits"},
        {"length beyond 32 bits", withRow2("1\t500\t-\t1\t2500\t+\t2147483648\tR\tr"),
         path + " line 2: the length 2147483648 is not a whole number of 32 bits"},
        {"breakends swapped", withRow2("1\t2500\t+\t1\t500\t-\t2000\tR\tm1/8/ccs"),
         path + " line 2: the breakends are not in their order"},
        {"breakends on two contigs swapped", withRow2("2\t500\t-\t1\t2500\t+\t2000\tR\tm1/8/ccs"),
         path + " line 2: the breakends are not in their order"},
        {"strands at one position swapped", withRow2("1\t500\t-\t1\t500\t+\t2000\tS\tm1/8/ccs"),
         path + " line 2: the breakends are not in their order"},
        {"kind", withRow2("1\t500\t-\t1\t2500\t+\t2000\tQ\tr"), path + " line 2: the kind Q is not S or R"},
        {"no read name", withRow2("1\t500\t-\t1\t2500\t+\t2000\tR\t"),
         path + " line 2: the read name is empty or holds a blank or a character that is not printable"},
        {"carriage return", withRow2(row2 + "\r"), path + " line 2: the read name is empty or holds"},
        {"NUL byte", withRow2(std::string("1\t500\t-\t1\t2500\t+\t2000\tR\tm") + '\0' + "x"),
         path + " line 2: a NUL byte inside the line"},
        {"out of order", kRow2 + kRow1,
         path + " line 2: the signature sorts before the one on the line above, so the file is not in "
                "signature order"},
        {"another kind of file", "sample\tcontamination\terror\nT\t0.1\t0\n",
         path + " line 1: 3 fields where a signature has 9\nparse candidate 0 failed due to column size 3"},
    };
    // Only the path and the word line are expected for these copies, so any line number and any
    // reason will do, but none of them may be accepted.
    for (const auto& d : testutil::damagedCopies(kGood)) cases.push_back({d.name, d.text, path + " line "});
    for (const Case& c : cases) {
        testutil::writeFile(path, c.text);
        const std::string m = readError(path);
        // The form of the expected message picks the comparison. The bare prefix accepts any line
        // number, a text without a line feed must match the start, and a text with one must equal
        // the whole message, including the format's own part after the line feed.
        if (c.message == path + " line ")
            EXPECT_EQ(m.find(c.message), 0u) << c.name << ": " << m;
        else if (c.message.find('\n') == std::string::npos)
            EXPECT_EQ(m.substr(0, c.message.size()), c.message) << c.name << ": " << m;
        else
            EXPECT_EQ(m, c.message) << c.name;
    }
    // No test here writes none.txt. A file that cannot be opened raises InvalidArgument, so this
    // is checked apart from the table, whose helper catches RuntimeError.
    std::deque<SvEdgeSignature> got;
    EXPECT_THROW(readSignatures(testutil::tempPath("none.txt"), kNames, kContigs, got, "LongReadSV"),
                 InvalidArgument);
}

} // namespace
} // namespace quiravel
