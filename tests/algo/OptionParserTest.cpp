#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

// Words for getopt_long.
using testutil::Words;

// Captures what a printer writes to a stream.
std::string printed(const std::function<void(FILE*)>& print) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    print(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// The message of an exception without the catalogue's "Error: " prefix.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const InvalidArgument& e) {
        std::string m = e.what();
        if (m.compare(0, 7, "Error: ") == 0) m.erase(0, 7);
        return m;
    } catch (const std::exception& e) {
        return std::string("unexpected exception: ") + e.what();
    }
    return "";
}

// --- help layout ------------------------------------------------------------

TEST(OptionParserHelp, LayoutOfLabelsAndTexts) {
    const std::string name20 = "abcdefghijklmnopqrst"; // 20 characters
    const std::string name15 = "abcdefghijklmno";      // 15 characters
    const std::string name16 = "abcdefghijklmnop";     // 16 characters
    const OptionSpec table[] = {
        {"reference", 1, 'r', "Reference file (FASTA)"},
        {name20.c_str(), 1, 'x', "Long name with a letter"},
        {name15.c_str(), 0, 0, "Fits its line"},
        {name16.c_str(), 0, 0, "Just too long"},
        {"hidden", 1, 0, nullptr},
        {"lines", 1, 'l', "First line\nsecond line (default: 6)"},
        {nullptr, 0, 0, nullptr},
    };
    OptionParser p;
    p.add(table);
    const std::string pad24(24, ' ');
    const std::string expected = "Options for Probe:\n"
                                 "  -r, --reference       Reference file (FASTA)\n"
                                 "  -x, --abcdefghijklmnopqrst\n" +
                                 pad24 +
                                 "Long name with a letter\n"
                                 "      --abcdefghijklmno Fits its line\n"
                                 "      --abcdefghijklmnop\n" +
                                 pad24 +
                                 "Just too long\n"
                                 "  -l, --lines           First line\n" +
                                 pad24 + "second line (default: 6)\n";
    EXPECT_EQ(printed([&](FILE* f) { p.printHelp(f, "Options for %s:\n", "Probe"); }), expected);
}

TEST(OptionParserHelp, EmptyTablesAndHiddenRows) {
    OptionParser none;
    EXPECT_EQ(printed([&](FILE* f) { none.printHelp(f, "Options for %s:\n", "X"); }), "");

    const OptionSpec hidden[] = {{"a", 0, 'a', nullptr}, {"b", 1, 0, nullptr}, {nullptr, 0, 0, nullptr}};
    OptionParser p;
    p.add(hidden);
    EXPECT_EQ(printed([&](FILE* f) { p.printHelp(f, "Options for %s:\n", "X"); }), "Options for X:\n");
    EXPECT_EQ(printed([&](FILE* f) { p.printHelp(f, nullptr); }), "");

    p.add(OptionSpec{"c", 0, 0, "Shown"});
    EXPECT_EQ(printed([&](FILE* f) { p.printHelp(f, nullptr); }), "      --c               Shown\n");
}

// An optional value is taken only in the word of the option: the label says
// so, since "--level 3" would read 3 as the next word.
TEST(OptionParserHelp, OptionalValuesShowTheEqualsForm) {
    const OptionSpec table[] = {
        {"trim_adaptor", 2, 0, "Adaptor trimming: 0 or 1 (default: 1)"},
        {"level", 2, 'l', "Optional level"},
        {nullptr, 0, 0, nullptr},
    };
    OptionParser p;
    p.add(table);
    EXPECT_EQ(printed([&](FILE* f) { p.printHelp(f, nullptr); }),
              "      --trim_adaptor[=VALUE]\n" + std::string(24, ' ') +
                  "Adaptor trimming: 0 or 1 (default: 1)\n"
                  "  -l, --level[=VALUE]   Optional level\n");
}

TEST(OptionParserHelp, EveryHelpTextEndsItsEntryWithItsDefault) {
    // Help texts carry their default last; the layout must keep it at the end
    // of the entry whatever the label length and line breaks.
    const OptionSpec table[] = {
        {"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
        {"min_map_qual", 1, 'q', "Minimum mapping quality (default: 20)"},
        {"a_rather_long_option_name", 1, 0, "Long label (default: none)"},
        {"mode", 1, 0, "How to run:\n  fast, slow\n(default: fast)"},
        {nullptr, 0, 0, nullptr},
    };
    OptionParser p;
    p.add(table);
    const std::string out = printed([&](FILE* f) { p.printHelp(f, nullptr); });
    const std::vector<std::string> ends = {"(default: 6)\n", "(default: 20)\n", "(default: none)\n",
                                           "(default: fast)\n"};
    size_t pos = 0;
    for (const auto& end : ends) {
        const size_t at = out.find(end, pos);
        ASSERT_NE(at, std::string::npos) << end << " in\n" << out;
        pos = at + end.size();
        // The next entry starts right after the default (or the text ends).
        if (pos < out.size()) {
            EXPECT_EQ(out.compare(pos, 2, "  "), 0) << out.substr(pos);
        }
    }
    EXPECT_EQ(pos, out.size());
}

// --- parsing ----------------------------------------------------------------

const OptionSpec kProbeOptions[] = {
    {"reference", 1, 'r', "Reference file"},
    {"min", 1, 0, "Minimum (default: 1)"},
    {"flag", 0, 0, "A switch"},
    {"level", 2, 'l', "Optional level"},
    {nullptr, 0, 0, nullptr},
};

struct Seen {
    int code;
    std::string name;
    std::string arg;
    bool operator==(const Seen& o) const { return code == o.code && name == o.name && arg == o.arg; }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.code << "," << s.name << "," << s.arg << "}";
}

std::vector<Seen> parseAll(OptionParser& p, Words& w) {
    std::vector<Seen> seen;
    int c, idx = -1;
    while ((c = p.parse(w.argc(), w.argv(), &idx)) != -1) {
        Seen s{c, c == 0 ? p.longName(idx) : "", optarg ? optarg : ""};
        seen.push_back(s);
        idx = -1;
    }
    return seen;
}

TEST(OptionParserParse, MixedOptionsAndWords) {
    OptionParser p;
    p.add(kProbeOptions);
    Words w{"Probe", "out.vcf",          "--min", "5",      "-r", "ref.fa", "--flag",
            "extra", "--reference=x.fa", "-l3",   "--level"};
    const std::vector<Seen> expected = {
        {0, "min", "5"},   {'r', "", "ref.fa"}, {0, "flag", ""},
        {'r', "", "x.fa"}, {'l', "", "3"},      {'l', "", ""},
    };
    EXPECT_EQ(parseAll(p, w), expected);
    // The words that are not options end argv, in their order.
    EXPECT_EQ(w.from(optind), (std::vector<std::string>{"out.vcf", "extra"}));
}

TEST(OptionParserParse, UnknownOptionAndMissingArgumentAreReported) {
    const std::vector<std::vector<const char*>> cases = {
        {"Probe", "--nosuch"},
        {"Probe", "-z"},
        {"Probe", "--min"},
        {"Probe", "-r"},
    };
    for (const auto& c : cases) {
        OptionParser p;
        p.add(kProbeOptions);
        std::vector<std::vector<char>> store;
        std::vector<char*> argv;
        for (const char* s : c) store.emplace_back(s, s + strlen(s) + 1);
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        int idx = -1;
        ::testing::internal::CaptureStderr();
        const int r = p.parse(static_cast<int>(c.size()), argv.data(), &idx);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, '?') << c[1];
        // getopt_long's own diagnostic names the first word.
        EXPECT_EQ(err.compare(0, 7, "Probe: "), 0) << err;
    }
}

TEST(OptionParserParse, RestartsOnlyAfterAdd) {
    OptionParser p;
    p.add(kProbeOptions);
    Words w{"Probe", "--flag", "out"};
    EXPECT_EQ(parseAll(p, w).size(), 1u);
    // Without an add the scan stays at its end.
    EXPECT_EQ(parseAll(p, w).size(), 0u);
    p.add(OptionSpec{"other", 0, 0, nullptr});
    EXPECT_EQ(parseAll(p, w), (std::vector<Seen>{{0, "flag", ""}}));
    // reset() rebuilds too.
    p.reset();
    EXPECT_EQ(parseAll(p, w).size(), 1u);
}

TEST(OptionParserParse, ShortOptionsOfAllArgumentKinds) {
    const OptionSpec table[] = {
        {"alpha", 0, 'a', nullptr},
        {"beta", 1, 'b', nullptr},
        {"gamma", 2, 'g', nullptr},
        {nullptr, 0, 0, nullptr},
    };
    OptionParser p;
    p.add(table);
    Words w{"X", "-ab", "7", "-gfoo", "-g", "-a"};
    EXPECT_EQ(
        parseAll(p, w),
        (std::vector<Seen>{{'a', "", ""}, {'b', "", "7"}, {'g', "", "foo"}, {'g', "", ""}, {'a', "", ""}}));
}

// --- value checks -----------------------------------------------------------

TEST(ParseIntInRange, Table) {
    struct Case {
        const char* text;
        int min, max;
        int rc;
        int value; // expected stored value; 777 = untouched
    };
    const Case cases[] = {
        // A number is the whole text, or no number at all.
        {"12abc", 0, 100, kValueInvalid, 777},
        {"1e300", 0, 100, kValueInvalid, 777},
        {"60 junk", 0, 100, kValueInvalid, 777},
        {"42 ", 0, 100, kValueInvalid, 777},
        {"0x", 0, 100, kValueInvalid, 777},
        {"abc", 0, 100, kValueInvalid, 777},
        {"", 0, 100, kValueInvalid, 777},
        {"300", 0, 255, kValueOutOfRange, 255},
        {"-5", 0, 255, kValueOutOfRange, 0},
        {"0x10", 0, 100, 0, 16},
        // A leading 0 would be octal; a blank before the number is no part of it.
        {"010", 0, 100, kValueInvalid, 777},
        {"0", 0, 100, 0, 0},
        {"  42", 0, 100, kValueInvalid, 777},
        {"100", 0, 100, 0, 100},
        {"99999999999999999999999", 0, 100, kValueOutOfRange, 100},
        {"-99999999999999999999999", 0, 100, kValueOutOfRange, 0},
        {"3000000000", INT_MIN, INT_MAX, kValueOutOfRange, INT_MAX},
        {"-3000000000", INT_MIN, INT_MAX, kValueOutOfRange, INT_MIN},
        {"-2147483648", INT_MIN, INT_MAX, 0, INT_MIN},
    };
    for (const Case& c : cases) {
        int v = 777;
        EXPECT_EQ(parseIntInRange(c.text, c.min, c.max, &v), c.rc) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(RangeText, IntAndDoubleForms) {
    struct IntCase {
        int min, max;
        const char* text;
    };
    const IntCase ints[] = {
        {5, kNoIntUpperBound, "not an integer >= 5"},
        {kNoIntLowerBound, 10, "not an integer <= 10"},
        {INT_MIN, -3, "not an integer <= -3"},
        {0, 255, "out of range [0, 255]"},
        {kNoIntLowerBound, kNoIntUpperBound, "out of range [-2147483647, 2147483647]"},
    };
    for (const IntCase& c : ints) EXPECT_EQ(rangeText(c.min, c.max), c.text);

    EXPECT_EQ(rangeText(0.5, DBL_MAX), "not a double >= 0.500000");
    EXPECT_EQ(rangeText(0.0, 1.0), "out of range [0.000000, 1.000000]");
    EXPECT_EQ(rangeText(-DBL_MAX, 2.5).substr(0, 15), "out of range [-");
}

TEST(OptionValues, MessagesNameTheOwnerOptionAndText) {
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {[] { decimalOptionValue("Dedup", "min_qual", "abc", 0, 255); },
         "Dedup: Invalid min_qual value abc\n"},
        {[] { decimalOptionValue("Dedup", "min_qual", "300", 0, 255); },
         "Dedup: min_qual value 300 is out of range [0, 255].\n"},
        {[] { decimalOptionValue("Dedup", "ploidy", "0", 1, kNoIntUpperBound); },
         "Dedup: ploidy value 0 is not an integer >= 1.\n"},
        {[] { doubleOptionValue("VarCal", "ratio", "x1", 0.0, 1.0); }, "VarCal: Invalid ratio value x1\n"},
        {[] { doubleOptionValue("VarCal", "ratio", "nan", 0.0, 1.0); }, "VarCal: Invalid ratio value nan\n"},
        {[] { doubleOptionValue("VarCal", "ratio", "1.5", 0.0, 1.0); },
         "VarCal: ratio value 1.5 is out of range [0.000000, 1.000000].\n"},
        {[] { doubleOptionValue("VarCal", "prior", "-1", 0.0, DBL_MAX); },
         "VarCal: prior value -1 is not a double >= 0.000000.\n"},
        {[] { decimalOptionValue("Dedup", "min_qual", "20abc", 0, 255); },
         "Dedup: Invalid min_qual value 20abc\n"},
        {[] { decimalOptionValue("Dedup", "min_qual", "60 junk", 0, 255); },
         "Dedup: Invalid min_qual value 60 junk\n"},
        {[] { decimalOptionValue("Dedup", "min_qual", "", 0, 255); }, "Dedup: Invalid min_qual value \n"},
        {[] { doubleOptionValue("VarCal", "ratio", "0.3abc", 0.0, 1.0); },
         "VarCal: Invalid ratio value 0.3abc\n"},
        {[] { doubleOptionValue("VarCal", "ratio", "", 0.0, 1.0); }, "VarCal: Invalid ratio value \n"},
        {[] { decimalOptionValue("Dedup", "min_qual", "20", 0, 255); }, ""},
        {[] { doubleOptionValue("VarCal", "ratio", "0.25", 0.0, 1.0); }, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.call), c.message);
    EXPECT_EQ(decimalOptionValue("Dedup", "min_qual", "014", 0, 255), 14);
    EXPECT_DOUBLE_EQ(doubleOptionValue("VarCal", "ratio", "0.25", 0.0, 1.0), 0.25);
}

// --- key=value parameters ---------------------------------------------------

const char* const kModelKeys[] = {"recal",         "var_type", "tranches_file", "sensitivity",
                                  "max_gaussians", "strict",   nullptr};

TEST(ParamList, Messages) {
    struct Case {
        const char* text;
        std::function<void(const ParamList&)> use;
        const char* message;
    };
    auto checkAll = [](const ParamList& p) {
        p.checkKnown(kModelKeys);
        p.require("recal");
        p.require("var_type");
        p.require("tranches_file");
    };
    const Case cases[] = {
        {"recal=a,var_type=SNP,tranches_file=t", checkAll, ""},
        {"recal=a,var_type=SNP,tranches_file=t,colour=red", checkAll, "recal_mode: Unknown param colour\n"},
        {"recal=a,tranches_file=t", checkAll, "recal_mode: Missing param var_type\n"},
        {"recal=a,var_type=SNP,tranches_file=t,bogus,zz=1", checkAll, "recal_mode: Unknown param bogus\n"},
        {"sensitivity=abc", [](const ParamList& p) { p.getDouble("sensitivity", 0, 100, 99); },
         "recal_mode: Invalid sensitivity value abc\n"},
        {"sensitivity=100.5", [](const ParamList& p) { p.getDouble("sensitivity", 0, 100, 99); },
         "recal_mode: sensitivity val 100.5 is out of range [0.000000, 100.000000]\n"},
        {"max_gaussians=x", [](const ParamList& p) { p.getInt("max_gaussians", 1, 16, 8); },
         "recal_mode: Invalid max_gaussians value x\n"},
        {"max_gaussians=40", [](const ParamList& p) { p.getInt("max_gaussians", 1, 16, 8); },
         "recal_mode: max_gaussians val 40 is out of range [1, 16]\n"},
        {"max_gaussians=-1", [](const ParamList& p) { p.getInt("max_gaussians", 1, 16, 8); },
         "recal_mode: max_gaussians val -1 is out of range [1, 16]\n"},
        {"strict=maybe", [](const ParamList& p) { p.getBool("strict", false); },
         "recal_mode: Invalid strict value maybe\n"},
    };
    for (const Case& c : cases) {
        const ParamList p("recal_mode", c.text);
        EXPECT_EQ(messageOf([&] { c.use(p); }), c.message) << c.text;
    }
}

TEST(ParamList, ValuesAndDefaults) {
    const ParamList p("m",
                      "recal=a.recal,var_type=SNP,sensitivity=99.5,max_gaussians=4,strict=TRUE,recal=b,flag");
    EXPECT_EQ(p.getString("recal", ""), "b"); // a later repeat wins
    EXPECT_EQ(p.getString("var_type", ""), "SNP");
    EXPECT_EQ(p.getString("tranches_file", "none"), "none");
    EXPECT_DOUBLE_EQ(p.getDouble("sensitivity", 0, 100, 1), 99.5);
    EXPECT_DOUBLE_EQ(p.getDouble("absent", 0, 100, 1), 1);
    EXPECT_EQ(p.getInt("max_gaussians", 1, 16, 8), 4);
    EXPECT_EQ(p.getInt("absent", 1, 16, 8), 8);
    EXPECT_TRUE(p.getBool("strict", false));
    EXPECT_TRUE(p.has("flag"));
    EXPECT_EQ(p.getString("flag", "x"), "");
    EXPECT_EQ(p.values().size(), 6u);

    const ParamList empty("m", nullptr);
    EXPECT_TRUE(empty.values().empty());
    EXPECT_EQ(messageOf([&] { empty.require("recal"); }), "m: Missing param recal\n");
}

} // namespace

} // namespace quiravel
