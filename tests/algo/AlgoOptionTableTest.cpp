// One option table drives both the parsing and the help listing.
#include "algo/AlgoOptionTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

class TableAlgo : public Algo {
public:
    explicit TableAlgo(const AlgoContext& ctx) : Algo(ctx, "Tbl") {}
    void merge(const Shard&, Result* r) override { delete r; }
    Engine* createEngine(const AlgoContext&) override { return nullptr; }

    int count = 5;
    double rate = 0.5;
    bool flag = false;
    std::string file;
    std::vector<std::string> inputs;
};

[[noreturn]] void refuse(const Algo& a, const char* option, const char* text) {
    throw InvalidArgument(a.name + ": bad " + option + " " + text);
}

long readInt(const Algo& a, const char* option, const char* text, double min, double max) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (!*text || *end || v < min || v > max) refuse(a, option, text);
    return v;
}

double readReal(const Algo& a, const char* option, const char* text, double min, double max) {
    char* end = nullptr;
    const double v = strtod(text, &end);
    if (!*text || *end || !(v >= min && v <= max)) refuse(a, option, text);
    return v;
}

void unknown(const Algo& a, int) {
    throw InvalidArgument(a.name + ": unknown option");
}

const AlgoOptionTable& table() {
    static const AlgoOptionTable t(
        {
            {{"count", 1, 'c', "How many (default: 5)"}, ValueKind::Int, 1, 9, storeValue<&TableAlgo::count>},
            {{"rate", 1, 0, "A rate\nin [0, 1]"}, ValueKind::Real, 0, 1, storeValue<&TableAlgo::rate>},
            {{"flag", 0, 0, nullptr}, ValueKind::Switch, 0, 0, storeValue<&TableAlgo::flag>},
            {{"file", 1, 0, "A file"}, ValueKind::PlainText, 0, 0, storeValue<&TableAlgo::file>},
            {{"input", 1, 'i', "Inputs"}, ValueKind::PlainText, 0, 0, storeValue<&TableAlgo::inputs>},
        },
        NumberRule{readInt, readReal, unknown});
    return t;
}

struct Words {
    explicit Words(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string& s : words) ptrs.push_back(&s[0]);
        ptrs.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
    char** argv() { return ptrs.data(); }
    std::vector<std::string> words;
    std::vector<char*> ptrs;
};

// Parses the words (the first is the algorithm's name); returns the error
// text, empty when none.
std::string parse(TableAlgo& a, std::vector<std::string> words) {
    Words w(std::move(words));
    OptionParser parser;
    table().addTo(parser);
    opterr = 0;
    try {
        table().parse(a, parser, w.argc(), w.argv());
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "";
}

TEST(AlgoOptionTable, RowsStoreValuesInTheirFields) {
    AlgoContext ctx;
    TableAlgo a(ctx);
    EXPECT_EQ(parse(a, {"Tbl", "-c", "7", "--rate", "0.25", "--flag", "--file", "f.txt", "-i", "a", "--input",
                        "b", "out"}),
              "");
    EXPECT_EQ(a.count, 7);
    EXPECT_DOUBLE_EQ(a.rate, 0.25);
    EXPECT_TRUE(a.flag);
    EXPECT_EQ(a.file, "f.txt");
    EXPECT_EQ(a.inputs, (std::vector<std::string>{"a", "b"}));
}

TEST(AlgoOptionTable, NumbersAreCheckedByTheRule) {
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"Tbl", "--count", "0"}, "Tbl: bad count 0"},   {{"Tbl", "--count", "10"}, "Tbl: bad count 10"},
        {{"Tbl", "--count", "3x"}, "Tbl: bad count 3x"}, {{"Tbl", "--rate", "1.5"}, "Tbl: bad rate 1.5"},
        {{"Tbl", "--rate", "nan"}, "Tbl: bad rate nan"}, {{"Tbl", "--rate", ""}, "Tbl: bad rate "},
        {{"Tbl", "--nothing"}, "Tbl: unknown option"},
    };
    for (const auto& c : cases) {
        AlgoContext ctx;
        TableAlgo a(ctx);
        EXPECT_EQ(parse(a, c.words), c.message);
    }
}

TEST(AlgoOptionTable, StrictDecimalsAreASignAndDigitsOnly) {
    AlgoContext ctx;
    TableAlgo a(ctx);
    const struct {
        const char* text;
        long value;
    } good[] = {{"12", 12}, {"+3", 3}, {"-4", -4}, {"007", 7}};
    for (const auto& c : good)
        EXPECT_EQ(readStrictDecimalOption(a, "count", c.text, -10, 100), c.value) << c.text;
    for (const char* text : {"", "-", "+", "0x10", "1e3", "1.0", " 5", "5 ", "5x"}) {
        try {
            readStrictDecimalOption(a, "count", text, -10, 100);
            ADD_FAILURE() << "read " << text;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Error: Tbl: Invalid count value ") + text + "\n");
        }
    }
    // Digits outside the range: readDecimalOption's own check.
    EXPECT_THROW(readStrictDecimalOption(a, "count", "101", -10, 100), InvalidArgument);
}

TEST(AlgoOptionTable, HelpListsTheRowsWithHelpInOrder) {
    OptionParser parser;
    table().addTo(parser);
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    parser.printHelp(out, "Options for %s:\n", "Tbl");
    fclose(out);
    const std::string text(buf, size);
    free(buf);
    EXPECT_EQ(text, "Options for Tbl:\n"
                    "  -c, --count           How many (default: 5)\n"
                    "      --rate            A rate\n"
                    "                        in [0, 1]\n"
                    "      --file            A file\n"
                    "  -i, --input           Inputs\n");
}

} // namespace
} // namespace quiravel
