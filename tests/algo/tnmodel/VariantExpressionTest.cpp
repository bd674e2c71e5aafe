/*
 * Checks arithmetic expressions over VCF fields. VariantExpression compiles a list of texts
 * against a header, and its evaluator returns one value per text, either from a raw VCF line or
 * from a parsed VariantContext. The helpers supply one header and the same record in both forms,
 * so that the two routes can be compared. Texts that cannot be used are rejected in the
 * constructor, with syntax checked ahead of field names and types.
 */
#include "algo/tnmodel/VariantExpression.h"

#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace quiravel;

namespace {

// The declared count matters to the subscript checks: X has a fixed length of 2, DP is a scalar,
// and the lengths of TLOD and AD depend on the alleles. Samples are numbered in the order they are
// added, so <0> is T and <1> is N.
VCFHeader makeHeader() {
    VCFHeader h;
    h.addInfo("TLOD", "A", "Float", "\"tumor lod\"");
    h.addInfo("DP", "1", "Integer", "\"depth\"");
    h.addInfo("X", "2", "Integer", "\"pair\"");
    h.addInfo("MISS", "1", "Float", "\"never present\"");
    h.addInfo("STR", "1", "String", "\"text\"");
    h.addInfo("infX", "1", "Float", "\"name read as a number\"");
    h.addInfo("NaNy", "1", "Float", "\"name read as a number\"");
    h.addInfo("FLAG", "0", "Flag", "\"flag\"");
    h.addFormat("AD", "R", "Integer", "\"allele depths\"");
    h.addFormat("DP", "1", "Integer", "\"depth\"");
    h.addFormat("GT", "1", "String", "\"genotype\"");
    h.addSample("T");
    h.addSample("N");
    return h;
}

const char* kLine =
    "chr1\t100\t.\tA\tG\t.\tPASS\tTLOD=6.3;DP=20;X=1,2;FLAG;STR=abc\tGT:AD:DP\t0/1:10,4:14\t0/0:20,0:.";

// The same record as kLine, parsed, without QUAL.
VariantContext makeRecord() {
    VariantContext r;
    r.chrom = "chr1";
    // Positions are zero-based here, so 99 stands for the 100 in the text line.
    r.pos = 99;
    r.info["TLOD"] = {"6.3"};
    r.info["DP"] = {"20"};
    // A list stays one unsplit string, so the evaluator has to separate the values itself.
    r.info["X"] = {"1,2"};
    r.info["FLAG"] = {};
    r.info["STR"] = {"abc"};
    r.format["T"]["GT"] = {"0/1"};
    r.format["T"]["AD"] = {"10,4"};
    r.format["T"]["DP"] = {"14"};
    r.format["N"]["GT"] = {"0/0"};
    r.format["N"]["AD"] = {"20,0"};
    r.format["N"]["DP"] = {"."};
    return r;
}

std::vector<double> evalLine(const VariantExpression& e, const char* text) {
    // The extra byte copies the terminator, and the vector gives parse a buffer it may write to.
    std::vector<char> buf(text, text + strlen(text) + 1);
    VCFCache::Event ev;
    EXPECT_EQ(ev.parse(buf.data()), 0);
    // Starts with a stale value so that callers notice if evaluate appends instead of replacing;
    // for an empty expression list the result must be empty.
    std::vector<double> out{42.0};
    EXPECT_TRUE(e.evaluator->evaluate(ev, out));
    return out;
}

// NaN never equals itself, so an expected NaN needs its own test.
void expectSame(double want, double got, const std::string& what) {
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
    else
        EXPECT_DOUBLE_EQ(want, got) << what;
}

// Returns the constructor's error text, or "(accepted)" if it throws nothing. Another exception
// type is not caught and fails the test.
std::string errorOf(const VCFHeader& h, const std::vector<std::string>& texts) {
    try {
        VariantExpression e(h, texts);
    } catch (const RuntimeError& err) {
        // The message as the user reads it, without the error prefix.
        std::string text = err.what();
        EXPECT_EQ(text.rfind("Error: ", 0), 0u) << text;
        // sizeof counts the terminating NUL, so the prefix length is 8 - 1 = 7. The min keeps
        // substr from throwing when a message is shorter than the prefix.
        return text.substr(std::min(text.size(), sizeof "Error: " - 1));
    }
    return "(accepted)";
}

} // namespace

TEST(VariantExpression, ValuesFromLineAndRecord) {
    struct Case {
        const char* text;
        double line;   // from the text line
        double record; // from the parsed record
    };
    const double nan = NAN;
    // A list without a subscript is summed: AD<0> is 10 + 4 = 14 and X is 1 + 2 = 3. Dividing by
    // zero, or taking a remainder by zero, gives 0.5 even when the left side is missing, whereas a
    // missing divisor gives NaN. DP without a sample index is the INFO depth, so AD<0>[1]/DP is
    // 4/20. QUAL accepts a subscript without using it; a "." in the line reads as 0, but a record
    // with no QUAL gives NaN.
    const Case cases[] = {
        {"TLOD", 6.3, 6.3},
        {" TLOD\t", 6.3, 6.3},
        {"MISS", nan, nan},
        {"AD<0>", 14, 14},
        {"AD<0>[1]", 4, 4},
        {"AD<0>[2]", nan, nan},
        {"AD<1>[0]", 20, 20},
        {"DP<1>", 0, 0}, // "." reads as 0
        {"AD<0>[1]/DP", 0.2, 0.2},
        {"X", 3, 3},
        {"X[1]", 2, 2},
        {"X[0] - X[1]", -1, -1},
        {"1/0", 0.5, 0.5},
        {"MISS/0", 0.5, 0.5},
        {"1/MISS", nan, nan},
        {"-3", -3, -3},
        {"--3", 3, 3},
        {"- - 3", 3, 3},
        {"2--3", 5, 5},
        {"2 - -3", 5, 5},
        {"8/2/2", 2, 2},
        {"1+2*3", 7, 7},
        {"(1+2)*3", 9, 9},
        {"10-4-3", 3, 3},
        {"7%3", 1, 1},
        {"-7%3", -1, -1},
        {"7%0", 0.5, 0.5},
        {"1.5e1 + .5 + 2.", 17.5, 17.5},
        {"QUAL", 0, nan},
        {"QUAL[3] + 1", 1, nan},
        {"TLOD + MISS", nan, nan},
        {"DP*DP + DP", 420, 420},
    };
    VCFHeader h = makeHeader();
    std::vector<std::string> texts;
    for (const Case& c : cases) texts.push_back(c.text);
    // All texts are compiled into one object, and the values come back in the order of the texts.
    VariantExpression e(h, texts);
    std::vector<double> fromLine = evalLine(e, kLine);
    std::vector<double> fromRecord{1.0, 2.0};
    ASSERT_TRUE(e.evaluator->evaluateRecord(makeRecord(), fromRecord));
    ASSERT_EQ(fromLine.size(), texts.size());
    ASSERT_EQ(fromRecord.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        expectSame(cases[i].line, fromLine[i], std::string("line: ") + cases[i].text);
        expectSame(cases[i].record, fromRecord[i], std::string("record: ") + cases[i].text);
    }
}

TEST(VariantExpression, EmptyListGivesNoValues) {
    VCFHeader h = makeHeader();
    VariantExpression e(h, {});
    EXPECT_TRUE(evalLine(e, kLine).empty());
}

TEST(VariantExpression, MissingFieldsAndColumns) {
    VCFHeader h = makeHeader();
    VariantExpression e(h, {"TLOD", "AD<0>", "AD<1>[1]", "DP<0>", "QUAL"});
    // No FORMAT or sample columns; INFO "DP=" without a value; QUAL given.
    std::vector<double> v = evalLine(e, "chr1\t5\t.\tA\tC\t12.5\t.\tDP=;TLOD");
    ASSERT_EQ(v.size(), 5u);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_TRUE(std::isnan(v[3]));
    EXPECT_DOUBLE_EQ(v[4], 12.5);
    // A sample with fewer values than keys, and no second sample column.
    v = evalLine(e, "chr1\t5\t.\tA\tC\t.\t.\tTLOD=1,2\tGT:AD:DP\t0/1:3,4");
    EXPECT_DOUBLE_EQ(v[0], 3);
    EXPECT_DOUBLE_EQ(v[1], 7);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_TRUE(std::isnan(v[3]));
    EXPECT_DOUBLE_EQ(v[4], 0);
}

TEST(VariantExpression, Errors) {
    struct Case {
        std::vector<std::string> texts;
        std::string message;
    };
    // Nesting is limited for parentheses and for unary signs alike: 300 levels fail and 200 pass.
    // The unary text ends in an undeclared name, so its expected message also shows that the parse
    // stops before fields are looked up.
    std::string deep = std::string(300, '(') + "1" + std::string(300, ')');
    std::string deepUnary = std::string(300, '-') + "x";
    std::string fine = std::string(200, '(') + "1" + std::string(200, ')');
    // X[2] is refused because the header fixes two values. TLOD[9] and AD<1>[5] are accepted,
    // since their length is known only for a given record, where a subscript past the end gives
    // NaN.
    const Case cases[] = {
        {{"DP DP"}, "Failed to parse expression DP DP"},
        {{""}, "Failed to parse expression "},
        {{"1 +"}, "Failed to parse expression 1 +"},
        {{"(1 + 2"}, "Failed to parse expression (1 + 2"},
        {{"()"}, "Failed to parse expression ()"},
        {{"AD<"}, "Failed to parse expression AD<"},
        {{"AD<0"}, "Failed to parse expression AD<0"},
        {{"AD<x>"}, "Failed to parse expression AD<x>"},
        {{"X[1"}, "Failed to parse expression X[1"},
        {{"AD<99999999999>"}, "Failed to parse expression AD<99999999999>"},
        {{"infX"}, "Failed to parse expression infX"},
        {{"NaNy"}, "Failed to parse expression NaNy"},
        {{"DP$"}, "Failed to parse expression DP$"},
        {{deep}, "Failed to parse expression " + deep},
        {{deepUnary}, "Failed to parse expression " + deepUnary},
        {{"NOPE"}, "Unknown info field NOPE"},
        {{"NOPE<0>"}, "Unknown genotype field NOPE"},
        {{"AD<5>"}, "Invalid sample index 5"},
        {{"STR"}, "Non-numeric field STR"},
        {{"GT<0>"}, "Non-numeric field GT"},
        {{"FLAG"}, "Non-numeric field FLAG"},
        {{"DP[0]"}, "Subscript for scalar field DP"},
        {{"X[2]"}, "Subscript out of bound for array field X"},
        // Every text parses before any field is checked.
        {{"NOPE", "DP DP"}, "Failed to parse expression DP DP"},
        // Plain fields are checked before per-sample ones.
        {{"AD<7>", "NOPE"}, "Unknown info field NOPE"},
        {{"X[1]", "TLOD[9]", "AD<1>[5]", fine}, "(accepted)"},
    };
    VCFHeader h = makeHeader();
    for (const Case& c : cases) EXPECT_EQ(errorOf(h, c.texts), c.message) << c.texts[0].substr(0, 40);
}

TEST(VariantExpression, SharedVariablesAndManyTexts) {
    VCFHeader h = makeHeader();
    std::vector<std::string> texts;
    for (int i = 0; i < 50; ++i) texts.push_back("DP + AD<0>[1] * " + std::to_string(i));
    VariantExpression e(h, texts);
    std::vector<double> v = evalLine(e, kLine);
    ASSERT_EQ(v.size(), 50u);
    // With DP 20 and a second depth of 4, text i must give 20 + 4i, up to 216 for i = 49. A mix-up
    // between texts that share variables would change the value at some index.
    for (int i = 0; i < 50; ++i) EXPECT_DOUBLE_EQ(v[(size_t)i], 20 + 4 * i);
}
