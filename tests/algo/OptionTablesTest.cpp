// Every registered algorithm's options, walked in one process: a file an
// option reads is an input of the run that no output may replace, a
// directory given for it is a clean error, and numbers are read whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/OptionTableWalk.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {
namespace {

using namespace optionwalk;
using testutil::readFile;
using testutil::tempPath;
using testutil::writeFile;

std::vector<AlgoOptions>& algos() {
    static std::vector<AlgoOptions>* all = new std::vector<AlgoOptions>(collectAlgoOptions());
    return *all;
}

// The row `option` of the algorithm `algo`, from any of its tables; null
// when it has none.
const AlgoOptionRow* rowOf(const std::string& algo, const std::string& option) {
    for (const AlgoOptions& a : algos())
        if (a.name == algo)
            for (const AlgoOptionTable* t : a.tables)
                if (const AlgoOptionRow* r = t->find(option.c_str())) return r;
    return nullptr;
}

bool readsPath(const AlgoOptionRow& r) {
    return r.kind == ValueKind::ReadPath || r.kind == ValueKind::ReadPathIfExists;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The PlainText rows that hold numbers their setter (or the algorithm, once
// every option is read) reads: an optional value, a value with a meaning of
// its own besides numbers, or a check that needs the other options.
struct NumericText {
    const char* algo;
    const char* option;
    bool integer;
};
const NumericText kNumericTextRows[] = {
    {"CoverageMetrics", "histogram_bin_count", true},
    {"CoverageMetrics", "histogram_high", true},
    {"DNAModelTrain", "out_mat", true},
    {"Haplotyper", "kmer_sizes", true},
    {"Morvelan", "trim_adaptor", true},
    {"OrientationBias", "max_indel_ratio", false},
    {"Palvorn", "kmer_sizes", true},
    {"Palvorn", "trim_adaptor", true},
};

TEST(OptionTables, EveryAlgorithmIsWalked) {
    EXPECT_EQ(algos().size(), algoRegistry().size());
    for (const AlgoOptions& a : algos()) EXPECT_FALSE(a.tables.empty()) << a.name << " parses with no table";
}

TEST(OptionTables, ReadPathOptionsAreInputsNoOutputReplaces) {
    const std::string dir = tempPath("a_directory");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string input = tempPath("input.txt");
    const std::string content = "the input's content\n";
    writeFile(input, content);
    int rows = 0;
    for (const RowRef& r : distinctRows(algos())) {
        if (!readsPath(*r.row)) continue;
        ++rows;
        const std::string option = std::string("--") + r.row->spec.name;
        SCOPED_TRACE(r.algo->name + " " + option);
        // Through the table: refused before the setter sees it.
        const std::string why = parseOne(r, dir);
        EXPECT_TRUE(contains(why, option + " " + dir + ": Is a directory")) << why;

        // The row's registration: the file and the files beside it (an
        // index, a panel's weights), each in place.
        std::vector<std::string> names = {input};
        for (const char* const* s = r.row->besides; s && *s; ++s) names.push_back(input + *s);
        for (size_t i = 1; i < names.size(); ++i) writeFile(names[i], content);
        RunInputs::reset();
        RunInputs::enable();
        AlgoOptionTable::checkReadPath(r.algo->name, r.row->spec.name, input.c_str(), r.row->besides);
        for (const std::string& out : names) {
            const std::string refused = messageOf([&] { OutputFile o(out); });
            EXPECT_TRUE(contains(refused, out) && contains(refused, "is also an input")) << refused;
            EXPECT_EQ(content, readFile(out));
        }
        for (size_t i = 1; i < names.size(); ++i) unlink(names[i].c_str());
        EXPECT_EQ("", AlgoOptionTable::takeUnreadableNotes());
        RunInputs::reset();
    }
    // Each algorithm's own count, over every table it parses with.
    std::string counts;
    int total = 0;
    for (const AlgoOptions& a : algos()) {
        std::set<std::string> names;
        for (const AlgoOptionTable* t : a.tables)
            for (const AlgoOptionRow& row : t->rows())
                if (readsPath(row)) names.insert(row.spec.name);
        total += static_cast<int>(names.size());
        if (!names.empty()) counts += " " + a.name + "=" + std::to_string(names.size());
    }
    printf("read path rows: %d distinct, %d over the algorithms:%s\n", rows, total, counts.c_str());
    EXPECT_GE(rows, 60);
}

// The parts of a --merge are read by the run, with their indexes: once the
// algorithm is built, an output over a part or an index, under any of its
// names, is refused naming both, and the part is left as it was.
TEST(OptionTables, MergePartsAreInputsNoOutputReplaces) {
    const std::string dir = tempPath("merge_parts");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0700));
    const std::string p1 = dir + "/p1.vcf.gz", p2 = dir + "/p2.vcf.gz";
    // Parts begin as BGZF does, the output's format, and end with its
    // end-of-file block, so that set-up reads on to find that they are
    // damaged and leaves them to the merge.
    const std::string content =
        std::string("\x1f\x8b", 2) + "a part\n" +
        std::string(reinterpret_cast<const char*>(BGZFHandle::kEofBlock), BGZFHandle::kEofSize);
    for (const std::string& f : {p1, p1 + ".tbi", p2, p2 + ".idx"}) writeFile(f, content);
    // VOradudivera2 reads the statistics beside its parts while it is set up.
    for (const std::string& f : {p1, p2}) writeFile(f + ".stats", "statistic\tvalue\ncallable\t1\n");
    ASSERT_EQ(0, link(p1.c_str(), (dir + "/hard.vcf.gz").c_str()));
    ASSERT_EQ(0, symlink(p1.c_str(), (dir + "/soft.vcf.gz").c_str()));
    // Each name, and the part it names.
    const std::vector<std::pair<std::string, std::string>> names = {
        {p1, p1},
        {p1 + ".tbi", p1 + ".tbi"},
        {p2 + ".idx", p2 + ".idx"},
        {dir + "/hard.vcf.gz", p1},
        {dir + "/soft.vcf.gz", p1},
        {dir + "/sub/../p1.vcf.gz", p1},
    };
    for (const char* algo :
         {"Haplotyper", "Genotyper", "Morvelan", "VOradudivera", "Palvorn", "VOradudivera2", "GVCFtyper"}) {
        SCOPED_TRACE(algo);
        RunInputs::reset();
        RunInputs::enable();
        Words words({algo, "--merge", dir + "/out.vcf.gz", p1, p2});
        AlgoBuilder* builder = findAlgoBuilder(algo);
        ASSERT_TRUE(builder);
        optind = 1;
        std::string built;
        {
            QuietStderr quiet;
            built = messageOf([&] {
                std::unique_ptr<Algo>(builder->create(noInputContext(), words.argc(), words.argv()));
            });
        }
        ASSERT_EQ("", built);
        for (const auto& n : names) {
            SCOPED_TRACE(n.first);
            const std::string refused = messageOf([&] { OutputFile o(n.first); });
            EXPECT_TRUE(contains(refused, "Output file " + n.first + " is also an input of this run ("))
                << refused;
            EXPECT_EQ(content, readFile(n.second));
        }
        EXPECT_EQ("", messageOf([&] { OutputFile o(dir + "/out.vcf.gz"); }));
    }
    RunInputs::reset();
}

// A file that cannot be read is named with its option and path, and the
// build fails even when no reader looked at the file.
TEST(OptionTables, AnUnreadableFileFailsTheBuildNamingItsOption) {
    const std::string missing = tempPath("no_such_model");
    const std::string why = buildWith("MorvelanHP", {"--repeat_model", missing, tempPath("out.vcf")});
    EXPECT_TRUE(contains(why, "MorvelanHP: --repeat_model " + missing + ": No such file or directory\n"))
        << why;
    // The reader's own message follows.
    EXPECT_TRUE(contains(why, "failed to open model file")) << why;
    EXPECT_EQ("", AlgoOptionTable::takeUnreadableNotes());
}

// Number rows whose messages name the option and not always the text (a
// weight "only numbers are allowed"; a cap "should be a positive number").
const char* const kNumbersNamedByOption[] = {"weight", "coverage_cap"};

bool namedByOption(const char* option) {
    for (const char* o : kNumbersNamedByOption)
        if (!strcmp(o, option)) return true;
    return false;
}

TEST(OptionTables, NumbersAreReadWhole) {
    int rows = 0;
    for (const RowRef& r : distinctRows(algos())) {
        const ValueKind k = r.row->kind;
        if (k != ValueKind::Int && k != ValueKind::Real) continue;
        ++rows;
        // "0junk": a number in most ranges, so that only the text after it
        // can be what is refused.
        std::vector<std::string> bad = {"12abc", "nan", "", "60 junk", "0junk"};
        if (k == ValueKind::Int) bad.push_back("1e300");
        for (const std::string& value : bad) {
            SCOPED_TRACE(r.algo->name + " --" + r.row->spec.name + "=" + value);
            const std::string why = parseOne(r, value);
            EXPECT_NE("", why) << "accepted";
            EXPECT_TRUE(contains(why, r.row->spec.name)) << why;
            if (!value.empty() && !namedByOption(r.row->spec.name)) {
                EXPECT_TRUE(contains(why, value)) << why;
            }
        }
    }
    printf("numeric rows: %d\n", rows);
    EXPECT_GE(rows, 400);
}

// The rule a row's numbers are read by, and whether its integers are read in
// any base (decimal or 0x hexadecimal): the rows of a rule written so, and
// the rows whose own reader keeps that reading.
const NumberRule& ruleOf(const RowRef& r) {
    return r.row->rule ? *r.row->rule : r.table->numberRule();
}
bool readsAnyBase(const RowRef& r) {
    const NumberRule& rule = ruleOf(r);
    if (!rule.readInt) return rule.messages.ints == IntSyntax::AnyBase;
    return r.algo->name == "VarCal" && !strcmp(r.row->spec.name, "srand");
}

// What the table hands the row's setter for `text`: the value, or the
// message of the refusal.
struct NumberRead {
    std::string why; // "" when read
    long integer = 0;
    double real = 0;
};
NumberRead readNumber(const RowRef& r, const std::string& text) {
    NumberRead out;
    const NumberRule& rule = ruleOf(r);
    QuietStderr quiet;
    out.why = messageOf([&] {
        if (r.row->kind == ValueKind::Int)
            out.integer =
                rule.integer(*r.algo->owner, r.row->spec.name, text.c_str(), r.row->min, r.row->max);
        else
            out.real = rule.real(*r.algo->owner, r.row->spec.name, text.c_str(), r.row->min, r.row->max);
    });
    return out;
}

// A whole number of at least 1 in the row's range, near 12; 0 for none.
long integerInRange(const AlgoOptionRow& row) {
    for (long n : {12L, 10L, 5L, 2L, 1L, 100L, 1000L})
        if (n >= row.min && n <= row.max) return n;
    return row.min >= 1 && row.min <= 1e9 ? static_cast<long>(std::ceil(row.min)) : 0;
}

// A real in the row's range that its text writes exactly as printf's "%g".
double realInRange(const AlgoOptionRow& row) {
    for (double x : {0.1, 0.5, 1.0, 12.0, 1000.0, 0.0})
        if (x >= row.min && x <= row.max) return x;
    return std::isfinite(row.min) ? row.min : 0;
}

// Every number of every option table is the whole text read as meant: no
// blank on either side, no text after it, no fraction for an integer, and
// no leading 0 read as octal ("012" is refused where 0x is taken, naming
// the number to write, and is 12 elsewhere).
TEST(OptionTables, NumbersAreReadAsMeant) {
    int anyBase = 0;
    for (const RowRef& r : distinctRows(algos())) {
        const ValueKind k = r.row->kind;
        if (k != ValueKind::Int && k != ValueKind::Real) continue;
        const std::string option = r.row->spec.name;
        SCOPED_TRACE(r.algo->name + " --" + option);
        if (k == ValueKind::Real) {
            const double x = realInRange(*r.row);
            char text[64];
            snprintf(text, sizeof text, "%g", x);
            const NumberRead plain = readNumber(r, text);
            // A row whose reader takes only some of its range is left to its own tests.
            if (!plain.why.empty()) continue;
            EXPECT_EQ(plain.real, x) << text;
            for (const std::string& bad : {" " + std::string(text), std::string(text) + " ",
                                           "\t" + std::string(text), std::string(text) + "x"})
                EXPECT_NE("", readNumber(r, bad).why) << '"' << bad << "\" accepted";
            if (1000 >= r.row->min && 1000 <= r.row->max) {
                const NumberRead e = readNumber(r, "1e3");
                EXPECT_EQ("", e.why);
                EXPECT_EQ(1000, e.real);
            }
            // A real is written in decimal: the same number in hexadecimal
            // is refused ("--call_conf 0x1e" was taken as 30).
            char hex[64];
            snprintf(hex, sizeof hex, "%a", x);
            EXPECT_NE("", readNumber(r, hex).why) << hex << " accepted";
            // A confidence is a finite number.
            if (option == "call_conf" || option == "emit_conf") {
                for (const char* bad : {"inf", "-inf", "1e400", "infinity"}) {
                    const std::string why = readNumber(r, bad).why;
                    EXPECT_TRUE(contains(why, option) && contains(why, bad)) << bad << " accepted: " << why;
                }
            }
            continue;
        }
        const long n = integerInRange(*r.row);
        if (n == 0) continue;
        const std::string text = std::to_string(n);
        const NumberRead plain = readNumber(r, text);
        if (!plain.why.empty()) continue;
        EXPECT_EQ(plain.integer, n);
        for (const std::string& bad :
             std::vector<std::string>{" " + text, text + " ", text + "x", text + ".5", "1e1", text + ".0"}) {
            const std::string why = readNumber(r, bad).why;
            EXPECT_NE("", why) << '"' << bad << "\" accepted";
            if (!namedByOption(r.row->spec.name)) {
                EXPECT_TRUE(contains(why, option)) << why;
            }
        }
        const NumberRead zero = readNumber(r, "0" + text);
        char hex[32];
        snprintf(hex, sizeof hex, "0x%lx", n);
        if (readsAnyBase(r)) {
            ++anyBase;
            EXPECT_NE("", zero.why) << "0" << text << " read as " << zero.integer;
            EXPECT_TRUE(contains(zero.why, option + " 0" + text + " begins with 0")) << zero.why;
            EXPECT_TRUE(contains(zero.why, "write " + text)) << zero.why;
            const NumberRead h = readNumber(r, hex);
            EXPECT_EQ("", h.why) << hex;
            EXPECT_EQ(n, h.integer) << hex;
        } else {
            // Base 10: the leading 0 is read as meant.
            EXPECT_EQ("", zero.why) << "0" << text;
            EXPECT_EQ(n, zero.integer) << "0" << text;
        }
    }
    // Palvorn, the onco family, CNV, VarCal and InsertSizeMetricAlgo read in any base.
    EXPECT_GE(anyBase, 60);
    // The value Palvorn stores for "--min_base_qual_asm 012" was 10.
    bool palvorn = false;
    for (const RowRef& r : distinctRows(algos())) {
        if (r.algo->name != "Palvorn" || strcmp(r.row->spec.name, "min_base_qual_asm")) continue;
        palvorn = true;
        const NumberRead q = readNumber(r, "012");
        EXPECT_EQ(q.why, "Palvorn: min_base_qual_asm 012 begins with 0, which would make it octal: write 12\n"
                         "Error: Palvorn: Invalid min_base_qual_asm value 012\n");
        EXPECT_EQ(0, q.integer);
    }
    EXPECT_TRUE(palvorn);
}

// The words of a build that reaches the numbers the options hold: an output
// in a scratch directory.
std::vector<std::string> withOutput(const std::string& option, const std::string& value) {
    return {"--" + option + "=" + value, tempPath("numeric_out")};
}

TEST(OptionTables, NumbersInTextOptionsAreReadWhole) {
    std::vector<NumericText> rows(std::begin(kNumericTextRows), std::end(kNumericTextRows));
    for (const NumericText& n : rows) {
        SCOPED_TRACE(std::string(n.algo) + " --" + n.option);
        // Each listed row is a PlainText row of its algorithm, so the list
        // follows the tables.
        const AlgoOptionRow* row = rowOf(n.algo, n.option);
        ASSERT_TRUE(row && row->kind == ValueKind::PlainText);
        std::vector<std::string> bad = {"12abc", "nan", "60 junk"};
        if (n.integer) bad.push_back("1e300");
        for (const std::string& value : bad) {
            const std::string why = buildWith(n.algo, withOutput(n.option, value));
            EXPECT_TRUE(contains(why, n.option) || contains(why, value)) << value << ": " << why;
        }
    }
    // The compression level is a number row wherever it is taken.
    for (const char* algo : {"Dedup", "ReadWriter", "Realigner", "RNASplitReadsAtJunction"}) {
        SCOPED_TRACE(algo);
        const AlgoOptionRow* r = rowOf(algo, "bam_compression");
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->kind == ValueKind::Int && r->min == 0 && r->max == 9);
        for (const char* value : {"abc", "nan", "", "10", "-1", "6x"})
            EXPECT_NE("", buildWith(algo, withOutput("bam_compression", value))) << value;
    }
}

} // namespace
} // namespace quiravel
