// One option table drives both the parsing and the help listing.
#include "algo/AlgoOptionTable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "algo/Algo.h"
#include "base/Exception.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {
namespace {

// Runs option tables over made-up command lines and compares the fields they fill, the texts they
// throw and the help they print. Two small algorithms, TableAlgo and NestedAlgo, receive the
// values. In most tests Words turns a word list into argc and argv, addTo() gives the rows to a
// fresh OptionParser, and parse() then checks each value and hands it to its row's setter; addTo()
// has to come before parse(). The parse() and parseNested() helpers turn a thrown error into a
// string, so a case is a word list and an expected text.
class TableAlgo : public Algo {
public:
    // The name "Tbl" is what the expected messages begin with and what the help title shows.
    explicit TableAlgo(const AlgoContext& ctx) : Algo(ctx, "Tbl") {}
    // Takes ownership of the result, so it has to delete it even though nothing is merged.
    void merge(const Shard&, Result* r) override { delete r; }
    Engine* createEngine(const AlgoContext&) override { return nullptr; }

    // The initial values tell a stored option from an untouched one: the help test expects count
    // to be 5 still after a command line that names --count.
    int count = 5;
    double rate = 0.5;
    bool flag = false;
    std::string file;
    // A vector field gathers its values: each -i or --input adds one, where a plain string field
    // holds a single value.
    std::vector<std::string> inputs;
    std::string model, pcrModel;
};

// Being noreturn lets the readers below call it in a condition and go on to their return without a
// value for the refused case. The text has no line end, so "Tbl: bad count 0" is the whole
// message.
[[noreturn]] void refuse(const Algo& a, const char* option, const char* text) {
    throw InvalidArgument(a.name + ": bad " + option + " " + text);
}

// The bounds come as doubles because integer and real rows share the same two columns of the
// table; both ends are included.
long readInt(const Algo& a, const char* option, const char* text, double min, double max) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    // Three refusals in one: an empty text, where strtol would give 0; a rest after the digits, as
    // in "3x", where v is 3 and end points at the x; and a value outside the range, such as 0 or
    // 10 for 1 to 9.
    if (!*text || *end || v < min || v > max) refuse(a, option, text);
    return v;
}

double readReal(const Algo& a, const char* option, const char* text, double min, double max) {
    char* end = nullptr;
    const double v = strtod(text, &end);
    // The range test is written as a negated "inside" because a NaN compares false with
    // everything: v < min || v > max would let "nan" through, while !(v >= min && v <= max)
    // refuses it.
    if (!*text || *end || !(v >= min && v <= max)) refuse(a, option, text);
    return v;
}

// The unnamed int is the letter of the option that was not matched; this text does without it.
void unknown(const Algo& a, int) {
    throw InvalidArgument(a.name + ": unknown option");
}

// Endings of the files that lie beside a --model file, closed by a null pointer. For m.txt the
// file looked for is m.txt.idx.
const char* const kBesides[] = {".idx", nullptr};

// Built on the first call and shared by the tests after it, so nothing a single parse stores may
// live in the table: values go to the algorithm passed in.
const AlgoOptionTable& table() {
    // In each row's first braces stand the long name, whether a value follows, the short letter (0
    // for none) and the help. The two numbers after the kind are the range, used by the number
    // rows. A null help keeps a row out of the listing but not out of the parsing, which is why
    // flag, model and pcr_model have none.
    static const AlgoOptionTable t(
        {
            {{"count", 1, 'c', "How many (default: 5)"}, ValueKind::Int, 1, 9, storeValue<&TableAlgo::count>},
            {{"rate", 1, 0, "A rate\nin [0, 1]"}, ValueKind::Real, 0, 1, storeValue<&TableAlgo::rate>},
            {{"flag", 0, 0, nullptr}, ValueKind::Switch, 0, 0, storeValue<&TableAlgo::flag>},
            {{"file", 1, 0, "A file"}, ValueKind::PlainText, 0, 0, storeValue<&TableAlgo::file>},
            {{"input", 1, 'i', "Inputs"}, ValueKind::PlainText, 0, 0, storeValue<&TableAlgo::inputs>},
            {{"model", 1, 0, nullptr}, ValueKind::ReadPath, 0, 0, storeValue<&TableAlgo::model>, kBesides},
            {{"pcr_model", 1, 0, nullptr},
             ValueKind::ReadPathIfExists,
             0,
             0,
             storeValue<&TableAlgo::pcrModel>},
        },
        NumberRule{readInt, readReal, unknown});
    return t;
}

// Owns the text behind an argv. The pointers lead into the strings of this same object, so it is
// used in place and has to outlive any argv word still in use.
struct Words {
    explicit Words(std::vector<std::string> w) : words(std::move(w)) {
        // Runs after words has its final size, since a growing vector would move short strings and
        // leave the pointers behind. &s[0] is writable, as char** needs, and for an empty word it
        // points at the terminating null, giving a valid empty argument.
        for (std::string& s : words) ptrs.push_back(&s[0]);
        // Closes the array with argv[argc] == nullptr, as main() gets it. argc() counts words, so
        // the null is not included.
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
    // Kept as a local so that the strings live until the parse is over; the algorithm's own fields
    // are all that is looked at later.
    Words w(std::move(words));
    OptionParser parser;
    table().addTo(parser);
    // opterr is getopt's global switch. At 0 getopt_long prints no message of its own, and the
    // thrown text is the one report of a bad word.
    opterr = 0;
    // Catches InvalidArgument alone. An exception of another type leaves the helper and fails the
    // test rather than passing for an expected message.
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
    // Mixes short and long spellings. "out" belongs to no option and is accepted here: parse()
    // leaves words after the options to the caller.
    EXPECT_EQ(parse(a, {"Tbl", "-c", "7", "--rate", "0.25", "--flag", "--file", "f.txt", "-i", "a", "--input",
                        "b", "out"}),
              "");
    EXPECT_EQ(a.count, 7);
    EXPECT_DOUBLE_EQ(a.rate, 0.25);
    EXPECT_TRUE(a.flag);
    EXPECT_EQ(a.file, "f.txt");
    // -i and --input are one row, so both values land in the same vector in command-line order.
    EXPECT_EQ(a.inputs, (std::vector<std::string>{"a", "b"}));
}

TEST(AlgoOptionTable, NumbersAreCheckedByTheRule) {
    // The messages come from refuse() and unknown() above, which shows that the table calls the
    // functions of its NumberRule. The empty --rate value still counts as a value: its message
    // ends in the blank before the empty text.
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
        // A new algorithm for each case, so that no value stored by one can be seen by the next.
        AlgoContext ctx;
        TableAlgo a(ctx);
        EXPECT_EQ(parse(a, c.words), c.message);
    }
}

TEST(AlgoOptionTable, StrictDecimalsAreASignAndDigitsOnly) {
    AlgoContext ctx;
    TableAlgo a(ctx);
    // A leading zero does not change the base: "007" is 7, and a sign of either kind is allowed.
    const struct {
        const char* text;
        long value;
    } good[] = {{"12", 12}, {"+3", 3}, {"-4", -4}, {"007", 7}};
    for (const auto& c : good)
        EXPECT_EQ(readStrictDecimalOption(a, "count", c.text, -10, 100), c.value) << c.text;
    // Each text breaks the form in one way: no digits at all, a base prefix, an exponent, a point,
    // or a blank or letter around the digits. " 5" matters most, because strtol by itself skips
    // leading blanks and would read 5.
    for (const char* text : {"", "-", "+", "0x10", "1e3", "1.0", " 5", "5 ", "5x"}) {
        try {
            readStrictDecimalOption(a, "count", text, -10, 100);
            // Reached only when the call returns, that is, when a text that should be refused was
            // read.
            ADD_FAILURE() << "read " << text;
        } catch (const InvalidArgument& e) {
            // The message repeats the text as it was given, blanks included, so " 5" shows two
            // blanks after "value".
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
    // Lets printHelp() write to memory through the FILE* it expects. The stream allocates buf and
    // keeps buf and size up to date on a flush or close.
    FILE* out = open_memstream(&buf, &size);
    parser.printHelp(out, "Options for %s:\n", "Tbl");
    // Has to come before buf and size are read, since until then they need not cover all that was
    // written.
    fclose(out);
    const std::string text(buf, size);
    // The buffer belongs to the caller once the stream is closed; text already holds its own copy.
    free(buf);
    // Help starts at column 24, counted from 0. The line break inside the rate help is followed by
    // 24 blanks to keep that column, and a row without a short letter leaves its place blank so
    // that the long names line up.
    EXPECT_EQ(text, "Options for Tbl:\n"
                    "  -c, --count           How many (default: 5)\n"
                    "      --rate            A rate\n"
                    "                        in [0, 1]\n"
                    "      --file            A file\n"
                    "  -i, --input           Inputs\n");
}

// A ReadPath value is checked before its setter sees it: a directory is
// refused, a file that cannot be read is noted for the builder, and a
// readable file and the files beside it become inputs of the run. FIFOs,
// devices and URLs are left to their readers.
TEST(AlgoOptionTable, ReadPathValuesAreCheckedAndRegistered) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char dirTemplate[] = "/tmp/optiontableXXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate, model = dir + "/m.txt", fifo = dir + "/fifo";
    FILE* f = fopen(model.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("a model\n", f);
    fclose(f);
    // The file beside the model stays empty: it has to exist and be readable, its content plays no
    // part.
    f = fopen((model + ".idx").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // A FIFO that nobody writes to. Opening it for reading in the usual way would block, so a
    // check that opened it would hang the test here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The list of inputs is shared by the whole process. It is emptied first so that the lookups
    // below see only what this test registers.
    RunInputs::reset();
    RunInputs::enable();
    AlgoContext ctx;
    TableAlgo a(ctx);
    EXPECT_EQ(parse(a, {"Tbl", "--model", dir}), "Error: Tbl: --model " + dir + ": Is a directory\n");
    // The directory was refused before the setter ran, so the field still has its initial value.
    EXPECT_EQ(a.model, "");
    EXPECT_EQ(parse(a, {"Tbl", "--model", dir + "/none"}), "");
    EXPECT_EQ(a.model, dir + "/none") << "the setter still runs, for the reader's own message";
    // Taking the notes also clears them: the second call gives an empty string. Without that, the
    // note for "none" would turn up again in the checks of the loop below.
    EXPECT_EQ(AlgoOptionTable::takeUnreadableNotes(),
              "Error: Tbl: --model " + dir + "/none: No such file or directory\n");
    EXPECT_EQ(AlgoOptionTable::takeUnreadableNotes(), "");
    // None of the three is a regular file on disk. Each has to pass without an error and without a
    // note, which leaves opening it to the code that reads it.
    for (const std::string& v : {fifo, std::string("/dev/stdin"), std::string("https://example.org/m.txt")}) {
        EXPECT_EQ(parse(a, {"Tbl", "--model", v}), "") << v;
        EXPECT_EQ(AlgoOptionTable::takeUnreadableNotes(), "") << v;
    }
    // Looked up before the parse as well, so that the match after it can be put down to that
    // parse.
    EXPECT_EQ(RunInputs::inputAt(model), "");
    EXPECT_EQ(parse(a, {"Tbl", "--model", model}), "");
    EXPECT_EQ(RunInputs::inputAt(model), model);
    // Registered through the ".idx" entry of kBesides, though the command line names the model
    // alone.
    EXPECT_EQ(RunInputs::inputAt(model + ".idx"), model + ".idx");
    // A word, or a file when one of that name exists.
    EXPECT_EQ(parse(a, {"Tbl", "--pcr_model", "conservative"}), "");
    // "conservative" names no file here and leaves no note, where a ReadPath row notes a missing
    // file, as it did for "none" above.
    EXPECT_EQ(AlgoOptionTable::takeUnreadableNotes(), "");
    // Once the path exists, it is held to the same rule as --model: a directory is refused.
    EXPECT_EQ(parse(a, {"Tbl", "--pcr_model", dir}), "Error: Tbl: --pcr_model " + dir + ": Is a directory\n");
    // Empties the process-wide list again so that later tests do not find these paths in it.
    RunInputs::reset();
    // The entries go first because rmdir removes only an empty directory.
    for (const std::string& p : {model, model + ".idx", fifo}) unlink(p.c_str());
    rmdir(dir.c_str());
}

// A family whose messages are templates, one row with a rule of its own, and
// rows applied in row order.
class NestedAlgo : public Algo {
public:
    explicit NestedAlgo(const AlgoContext& ctx) : Algo(ctx, "Nst") {}
    void merge(const Shard&, Result* r) override { delete r; }
    Engine* createEngine(const AlgoContext&) override { return nullptr; }

    // Limits inside Settings inside the algorithm gives storeIn a path of three members to follow;
    // strict and lanes need two.
    struct Limits {
        int depth = 1;
        double frac = 0.1;
    };
    struct Settings {
        Limits limits;
        bool strict = false;
        int lanes = 2;
    } settings;
    // -1 lies outside the row's range of 0 to 1, so it cannot be mistaken for a value given or
    // worked out.
    double floor = -1; // follows --frac when not given
    // Filled by note() with one name for each setter call, which makes the order of the calls
    // visible.
    std::vector<std::string> order;
    // Each starts at the value that one of the integer-flag cases has to change: "3" turns odd on,
    // "0" turns nonZero off.
    bool odd = false, nonZero = true;
};

// The texts are printf templates: the first takes the algorithm, option and value, the second also
// what is wrong with the value. "depth", "100" and the range 0 to 99 give "Nst: depth value 100 is
// out of range [0, 99]." AnyBase reads "0x10" as 16.
constexpr NumberMessages kNestedMessages{IntSyntax::AnyBase, "%s: Invalid %s value %s.\n",
                                         "%s: %s value %s is %s.\n", "%s: unknown option"};
QV_REGISTER_NUMBER_MESSAGES(kNestedMessages);
constexpr NumberMessages kLaneMessages{IntSyntax::Strict, "%s: no lanes %s=%s\n", "%s: lanes %s=%s %s\n",
                                       "%s: ?", ErrorKind::RuntimeError};
QV_REGISTER_NUMBER_MESSAGES(kLaneMessages);
// Used by the lanes row alone, in place of the table's rule. It differs in syntax, texts and
// exception type, so a mix-up of the two rules shows in the cases.
const NumberRule kLaneRule(kLaneMessages);
// A real beyond a double is infinity; every unusable number is invalid.
constexpr NumberMessages kHugeMessages{IntSyntax::Decimal,    "%s: bad %s %s\n",          "%s: bad %s %s\n",
                                       "%s: unknown option",  ErrorKind::InvalidArgument, true,
                                       RealOverflow::Infinity};
// With infinity let through, "1e999" passes a row whose maximum is kAnyReal, while "-1e999"
// becomes minus infinity and fails the minimum of 0.
const NumberRule kHugeRule(kHugeMessages);
// A real beyond a double is invalid, as is an integer out of its range.
constexpr NumberMessages kNarrowMessages{IntSyntax::Decimal,         "%s: Invalid %s value %s.\n",
                                         "%s: %s value %s is %s.\n", nullptr,
                                         ErrorKind::InvalidArgument, false,
                                         RealOverflow::Invalid,      "%s: Invalid %s value %s.\n"};
QV_REGISTER_NUMBER_MESSAGES(kNarrowMessages);
// The last template replaces the range text for integers only: --level 10 is "Invalid", while
// --tiny 2 still gets "out of range [0.000000, 1.000000]".
const NumberRule kNarrowRule(kNarrowMessages);
// A value outside a range of any value has a text of its own.
constexpr NumberMessages kAnyMessages{IntSyntax::AnyBase,
                                      "%s: Invalid %s value %s\n",
                                      "%s: %s val %s is %s\n",
                                      nullptr,
                                      ErrorKind::InvalidArgument,
                                      false,
                                      RealOverflow::OutOfRange,
                                      nullptr,
                                      "%s: %s val %s is out of range\n"};
QV_REGISTER_NUMBER_MESSAGES(kAnyMessages);
// The special text applies where the row's range takes in any value. --step has the range 1 to 8
// and still names it, though it uses the same rule.
const NumberRule kAnyRule(kAnyMessages);

// A setter that records its name and ignores the value. The name is a template argument because a
// row holds a plain function pointer, which cannot carry data.
template <const char* Name>
void note(Algo& a, const OptionValue&) {
    // The cast is unchecked, so a row that uses note() may be parsed only into a NestedAlgo.
    static_cast<NestedAlgo&>(a).order.push_back(Name);
}
// A named array, since a string literal cannot be a template argument. Rows such as huge and tiny
// share note<kMode>, so they too record "mode".
constexpr char kMode[] = "mode";

const AlgoOptionTable& nestedTable() {
    // InRowOrder makes the sequence of rows matter: frac stands before floor because floor's
    // default reads it. A row that names a rule of its own is checked by that; the others fall
    // back on the table's.
    static const AlgoOptionTable t(
        {
            {{"depth", 1, 0, nullptr},
             ValueKind::Int,
             0,
             99,
             storeIn<&NestedAlgo::settings, &NestedAlgo::Settings::limits, &NestedAlgo::Limits::depth>},
            {{"frac", 1, 0, nullptr},
             ValueKind::Real,
             0,
             1,
             storeIn<&NestedAlgo::settings, &NestedAlgo::Settings::limits, &NestedAlgo::Limits::frac>},
            {{"floor", 1, 0, nullptr},
             ValueKind::Real,
             0,
             1,
             storeValue<&NestedAlgo::floor>,
             nullptr,
             nullptr,
             false,
             [](Algo& a) {
                 // Runs when --floor is absent. By then the frac row has been applied, so --frac
                 // 0.6 gives 0.3, and with no --frac the initial 0.1 gives 0.05.
                 auto& n = static_cast<NestedAlgo&>(a);
                 n.floor = n.settings.limits.frac / 2;
             }},
            {{"strict", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             storeIn<&NestedAlgo::settings, &NestedAlgo::Settings::strict>},
            {{"lanes", 1, 0, nullptr},
             ValueKind::Int,
             1,
             8,
             storeIn<&NestedAlgo::settings, &NestedAlgo::Settings::lanes>,
             nullptr,
             &kLaneRule},
            {{"mode", 1, 0, nullptr}, ValueKind::PlainText, 0, 0, note<kMode>, nullptr, nullptr, true},
            {{"huge", 1, 0, nullptr}, ValueKind::Real, 0, kAnyReal, note<kMode>, nullptr, &kHugeRule, true},
            {{"tiny", 1, 0, nullptr}, ValueKind::Real, 0, 1, note<kMode>, nullptr, &kNarrowRule, true},
            {{"level", 1, 0, nullptr}, ValueKind::Int, 0, 9, note<kMode>, nullptr, &kNarrowRule, true},
            {{"wide", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             note<kMode>,
             nullptr,
             &kAnyRule,
             true},
            {{"count", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             note<kMode>,
             nullptr,
             &kAnyRule,
             true},
            {{"step", 1, 0, nullptr}, ValueKind::Int, 1, 8, note<kMode>, nullptr, &kAnyRule, true},
        },
        NumberRule(kNestedMessages), AlgoOptionTable::Apply::InRowOrder);
    return t;
}

std::string parseNested(NestedAlgo& a, std::vector<std::string> words) {
    Words w(std::move(words));
    OptionParser parser;
    nestedTable().addTo(parser);
    opterr = 0;
    try {
        nestedTable().parse(a, parser, w.argc(), w.argv());
    } catch (const InvalidArgument& e) {
        // The exception type is put before the text so that a case checks both. The lanes row
        // throws RuntimeError where the other rows throw InvalidArgument.
        return std::string("InvalidArgument ") + e.what();
    } catch (const RuntimeError& e) {
        return std::string("RuntimeError ") + e.what();
    }
    return "";
}

TEST(AlgoOptionTable, StoreInReachesNestedFieldsAndRowsApplyInRowOrder) {
    AlgoContext ctx;
    NestedAlgo given(ctx);
    // --floor before --frac on the command line is still applied after it;
    // the last --depth wins; every --mode counts.
    EXPECT_EQ(parseNested(given, {"Nst", "--mode", "a", "--floor", "0.3", "--depth", "0x10", "--frac", "0.8",
                                  "--depth", "7", "--strict", "--lanes", "3", "--mode", "b"}),
              "");
    // The first --depth, 0x10, is a valid 16 and is then replaced; with the values taken in the
    // other order the field would hold 16.
    EXPECT_EQ(given.settings.limits.depth, 7);
    EXPECT_DOUBLE_EQ(given.settings.limits.frac, 0.8);
    // A given floor wins over the derived one, which would be 0.8 / 2 = 0.4.
    EXPECT_DOUBLE_EQ(given.floor, 0.3);
    EXPECT_TRUE(given.settings.strict);
    EXPECT_EQ(given.settings.lanes, 3);
    // Two entries for two --mode words, unlike --depth, where the earlier value leaves no trace.
    EXPECT_EQ(given.order, (std::vector<std::string>{"mode", "mode"}));

    NestedAlgo defaults(ctx);
    EXPECT_EQ(parseNested(defaults, {"Nst", "--frac", "0.6"}), "");
    EXPECT_DOUBLE_EQ(defaults.floor, 0.3); // half of --frac, read after it
    EXPECT_EQ(defaults.settings.limits.depth, 1);
}

// Names for note(), one per row, so that the order test can tell the rows apart.
constexpr char kCap[] = "cap", kBase[] = "base", kTail[] = "tail", kLast[] = "last";

// A row listed before the row it follows is applied right after that row,
// and a row that follows a follower after it; the others in their turn.
TEST(AlgoOptionTable, RowsNamedAfterAnotherRowApplyRightAfterIt) {
    // Sets after by name, which spares the row list the fields between the setter and it.
    auto row = [](const char* name, void (*set)(Algo&, const OptionValue&), const char* after) {
        AlgoOptionRow r{{name, 1, 0, nullptr}, ValueKind::PlainText, 0, 0, set};
        r.after = after;
        return r;
    };
    // cap waits for base and last waits for cap. base is therefore applied first, then cap, then
    // last, and tail keeps its turn after them.
    const AlgoOptionTable table({row("cap", note<kCap>, "base"), row("last", note<kLast>, "cap"),
                                 row("base", note<kBase>, nullptr), row("tail", note<kTail>, nullptr)},
                                NumberRule(kNestedMessages), AlgoOptionTable::Apply::InRowOrder);
    AlgoContext ctx;
    NestedAlgo a(ctx);
    // The words come in exactly the reverse of the expected order, so applying them as read could
    // not pass.
    Words w({"Nst", "--tail", "t", "--last", "l", "--cap", "c", "--base", "b"});
    OptionParser parser;
    table.addTo(parser);
    table.parse(a, parser, w.argc(), w.argv());
    EXPECT_EQ(a.order, (std::vector<std::string>{"base", "cap", "last", "tail"}));

    // A row that follows a name not in the table is refused when the table is built, before any
    // command line is read.
    EXPECT_THROW(AlgoOptionTable({row("cap", note<kCap>, "none")}, NumberRule(kNestedMessages),
                                 AlgoOptionTable::Apply::InRowOrder),
                 std::logic_error);
    // Two rows that follow each other have no first one, so the constructor throws here as well.
    EXPECT_THROW(AlgoOptionTable({row("cap", note<kCap>, "last"), row("last", note<kLast>, "cap")},
                                 NumberRule(kNestedMessages), AlgoOptionTable::Apply::InRowOrder),
                 std::logic_error);
}

// A flag given as an integer: on for an odd value, or for any value but 0.
// The row modifiers set the field they name and nothing else.
TEST(AlgoOptionTable, IntegerFlagsAndRowModifiers) {
    using Row = AlgoOptionRow;
    // The lowest bit decides: 3 is on, 2 is off, and -1, with all bits set, is on.
    const Row odd{
        {"odd", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, storeLowestBit<&NestedAlgo::odd>};
    // Differs from the row above for even values: -4 has a lowest bit of 0 but is not 0, so it is
    // on.
    const Row any{
        {"any", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, storeNonZero<&NestedAlgo::nonZero>};
    const AlgoOptionTable table({odd, any}, NumberRule(kNestedMessages));
    for (const auto& c : {std::make_tuple("3", "2", true, true), std::make_tuple("2", "0", false, false),
                          std::make_tuple("-1", "-4", true, true)}) {
        AlgoContext ctx;
        NestedAlgo a(ctx);
        // "-1" and "-4" look like options, but getopt_long takes the word after an option that
        // needs a value as that value.
        Words w({"Nst", "--odd", std::get<0>(c), "--any", std::get<1>(c)});
        OptionParser parser;
        table.addTo(parser);
        table.parse(a, parser, w.argc(), w.argv());
        EXPECT_EQ(a.odd, std::get<2>(c)) << std::get<0>(c);
        EXPECT_EQ(a.nonZero, std::get<3>(c)) << std::get<1>(c);
    }
    // Captures nothing, so it converts to the plain function pointer a row holds.
    auto fallback = [](Algo&) {};
    // Each modifier returns a changed row and leaves the one it is called on alone, so calls can
    // be chained on a const row.
    const Row r = odd.appliedAsRead().appliedAfter("any").orElse(fallback);
    EXPECT_TRUE(r.asRead);
    EXPECT_STREQ(r.after, "any");
    // The unary plus turns the lambda into a function pointer, the type byDefault is compared as.
    EXPECT_EQ(r.byDefault, +fallback);
    EXPECT_STREQ(r.spec.name, "odd");
    EXPECT_EQ(r.set, odd.set);
    // The source row still has its initial values, which shows that the chain worked on copies.
    EXPECT_FALSE(odd.asRead);
    EXPECT_EQ(odd.after, nullptr);
}

// A plain message names a long value whole.
TEST(AlgoOptionTable, PlainMessagesNameLongValuesWhole) {
    AlgoContext ctx;
    NestedAlgo a(ctx);
    // 1001 characters, far more digits than a double can hold: the value overflows to minus
    // infinity and is refused as below 0. The message must contain all of them, so a text cut to a
    // fixed length would not match.
    const std::string value = "-" + std::string(1000, '7');
    EXPECT_EQ(parseNested(a, {"Nst", "--huge", value}), "InvalidArgument Nst: bad huge " + value + "\n");
}

TEST(AlgoOptionTable, NumberRulesFromMessagesKeepTheirTexts) {
    // An empty outcome means the words are accepted. The long run of 9s does not fit a 64-bit long
    // and still counts as out of range, not as invalid. Messages repeat the value as typed: --step
    // 0x10 is 16, above 8, and is reported as 0x10.
    const struct {
        std::vector<std::string> words;
        std::string outcome;
    } cases[] = {
        {{"Nst", "--depth", "x"}, "InvalidArgument Error: Nst: Invalid depth value x.\n"},
        {{"Nst", "--depth", "1x"}, "InvalidArgument Error: Nst: Invalid depth value 1x.\n"},
        {{"Nst", "--depth", "100"}, "InvalidArgument Error: Nst: depth value 100 is out of range [0, 99].\n"},
        {{"Nst", "--depth", "99999999999999999999"},
         "InvalidArgument Error: Nst: depth value 99999999999999999999 is out of range [0, 99].\n"},
        // No blank before the number, and no 0 before its digits where it
        // would be octal: the line before the message says what to write.
        {{"Nst", "--depth", " 10"}, "InvalidArgument Error: Nst: Invalid depth value  10.\n"},
        {{"Nst", "--depth", "010"},
         "InvalidArgument Nst: depth 010 begins with 0, which would make it octal: write 10\n"
         "Error: Nst: Invalid depth value 010.\n"},
        {{"Nst", "--depth", "0x10"}, ""},
        {{"Nst", "--frac", "nan"}, "InvalidArgument Error: Nst: Invalid frac value nan.\n"},
        {{"Nst", "--frac", "2"},
         "InvalidArgument Error: Nst: frac value 2 is out of range [0.000000, 1.000000].\n"},
        {{"Nst", "--lanes", " 3"}, "RuntimeError Error: Nst: no lanes lanes= 3\n"},
        {{"Nst", "--lanes", "9"}, "RuntimeError Error: Nst: lanes lanes=9 out of range [1, 8]\n"},
        {{"Nst", "--none"}, "InvalidArgument Nst: unknown option"},
        {{"Nst", "--huge", "1e999"}, ""},
        {{"Nst", "--huge", "-1e999"}, "InvalidArgument Nst: bad huge -1e999\n"},
        {{"Nst", "--huge", "nan"}, "InvalidArgument Nst: bad huge nan\n"},
        {{"Nst", "--tiny", "1e999"}, "InvalidArgument Error: Nst: Invalid tiny value 1e999.\n"},
        {{"Nst", "--tiny", "1e-999"}, "InvalidArgument Error: Nst: Invalid tiny value 1e-999.\n"},
        {{"Nst", "--tiny", "2"},
         "InvalidArgument Error: Nst: tiny value 2 is out of range [0.000000, 1.000000].\n"},
        {{"Nst", "--level", "10"}, "InvalidArgument Error: Nst: Invalid level value 10.\n"},
        {{"Nst", "--wide", "inf"}, "InvalidArgument Error: Nst: wide val inf is out of range\n"},
        {{"Nst", "--wide", "-1e300"}, ""},
        {{"Nst", "--count", "0x80000000"},
         "InvalidArgument Error: Nst: count val 0x80000000 is out of range\n"},
        {{"Nst", "--step", "0x10"}, "InvalidArgument Error: Nst: step val 0x10 is out of range [1, 8]\n"},
    };
    for (const auto& c : cases) {
        AlgoContext ctx;
        NestedAlgo a(ctx);
        // The label guards its third word because the --none case has just two.
        EXPECT_EQ(parseNested(a, c.words), c.outcome)
            << c.words[1] << " " << (c.words.size() > 2 ? c.words[2] : "");
    }
}

TEST(AlgoOptionTable, AnUnknownOptionTextMayBeLookedUp) {
    // The last member makes the unknown-option text go through the lookup, which puts "Error: "
    // before it; under kNestedMessages the same template gives the bare text. It is static like
    // the table built from it, so it lasts as long.
    static constexpr NumberMessages kLookedUp{IntSyntax::Decimal,
                                              "%s: Invalid %s value %s\n",
                                              "%s: %s value %s is %s.\n",
                                              "%s: unknown option",
                                              ErrorKind::InvalidArgument,
                                              false,
                                              RealOverflow::OutOfRange,
                                              nullptr,
                                              nullptr,
                                              true};
    static const AlgoOptionTable t({{{"depth", 1, 0, nullptr}, ValueKind::Int, 0, 9, note<kMode>}},
                                   NumberRule(kLookedUp));
    AlgoContext ctx;
    NestedAlgo a(ctx);
    Words w({"Nst", "--none"});
    OptionParser parser;
    t.addTo(parser);
    opterr = 0;
    try {
        t.parse(a, parser, w.argc(), w.argv());
        ADD_FAILURE() << "an unknown option was taken";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Error: Nst: unknown option");
    }
}

// The letter an unknown-option text ends with: getopt_long's return value,
// or the letter it could not match (0 for a long option, which ends the
// text).
TEST(AlgoOptionTable, AnUnknownOptionTextMayEndWithItsLetter) {
    // getopt_long returns '?' both for a letter and for a long name it does not know, so this form
    // ends in "?" in either case.
    static const AlgoOptionTable returned(
        {{{"count", 1, 'c', nullptr}, ValueKind::Int, 1, 9, storeValue<&TableAlgo::count>}},
        NumberRule(
            optionValueMessages("%s: invalid option %c", IntSyntax::Decimal, UnknownLetter::Returned)));
    // optopt holds the letter itself: Z for an unknown -Z, and c for a known -c whose value is
    // missing. An unknown long name leaves it 0, and the text then stops after the blank.
    static const AlgoOptionTable optopt(
        {{{"count", 1, 'c', nullptr}, ValueKind::Int, 1, 9, storeValue<&TableAlgo::count>}},
        NumberRule(optionValueMessages("%s: invalid option %c", IntSyntax::Decimal, UnknownLetter::Optopt)));
    // Readers of its own, with a text for the words they do not read.
    static const AlgoOptionTable readers(
        {{{"count", 1, 'c', nullptr}, ValueKind::Int, 1, 9, storeValue<&TableAlgo::count>}},
        NumberRule(readInt, readReal,
                   NumberMessages{IntSyntax::Decimal, nullptr, nullptr, "%s: invalid option"}));
    const struct {
        const AlgoOptionTable* table;
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {&returned, {"Tbl", "-Z"}, "Tbl: invalid option ?"},
        {&returned, {"Tbl", "--none"}, "Tbl: invalid option ?"},
        {&optopt, {"Tbl", "-Z"}, "Tbl: invalid option Z"},
        {&optopt, {"Tbl", "-c"}, "Tbl: invalid option c"},
        {&optopt, {"Tbl", "--none"}, "Tbl: invalid option "},
        {&readers, {"Tbl", "-Z"}, "Tbl: invalid option"},
        {&readers, {"Tbl", "-c", "0"}, "Tbl: bad count 0"},
    };
    for (const auto& c : cases) {
        AlgoContext ctx;
        TableAlgo a(ctx);
        Words w(c.words);
        OptionParser parser;
        c.table->addTo(parser);
        // Set for each case, as these tables are parsed without the helper that does it.
        opterr = 0;
        // Stays empty when nothing is thrown, which matches none of the expected messages.
        std::string message;
        try {
            c.table->parse(a, parser, w.argc(), w.argv());
        } catch (const InvalidArgument& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.words[1];
    }
}

// The output is the first word after the options; without one, the
// algorithm's text, plain or looked up in the catalogue as err_msg's are. A
// word after it is refused in the same form unless the caller takes it.
TEST(AlgoOptionTable, RequireOutputGivesTheFirstWordOrTheAlgorithmsText) {
    // result holds either the output or the error text. A template may have one %s or none, as
    // "Fixed: missing output file" shows. TakenByCaller lifts the check for a further word and no
    // other: with no output at all the call still throws.
    const struct {
        std::vector<std::string> words;
        const char* missing;
        MessageText text;
        AfterOutput after;
        std::string result;
    } cases[] = {
        {{"Tbl", "--count", "3", "out.txt"},
         kMissingOutput,
         MessageText::Plain,
         AfterOutput::Nothing,
         "out.txt"},
        {{"Tbl", "--count", "3", "out.txt", "more"},
         kMissingOutput,
         MessageText::Plain,
         AfterOutput::TakenByCaller,
         "out.txt"},
        {{"Tbl", "out.txt", "more"},
         kMissingOutput,
         MessageText::Plain,
         AfterOutput::Nothing,
         "Tbl: extra argument after output"},
        {{"Tbl", "out.txt", "more"},
         kMissingOutput,
         MessageText::LookedUp,
         AfterOutput::Nothing,
         "Error: Tbl: extra argument after output"},
        {{"Tbl", "--count", "3"},
         kMissingOutput,
         MessageText::Plain,
         AfterOutput::Nothing,
         "Tbl: missing output file"},
        {{"Tbl"},
         "%s:missing output file",
         MessageText::Plain,
         AfterOutput::Nothing,
         "Tbl:missing output file"},
        {{"Tbl"},
         "Fixed: missing output file",
         MessageText::Plain,
         AfterOutput::TakenByCaller,
         "Fixed: missing output file"},
        {{"Tbl"},
         kMissingOutput,
         MessageText::LookedUp,
         AfterOutput::Nothing,
         "Error: Tbl: missing output file"},
    };
    for (const auto& c : cases) {
        AlgoContext ctx;
        TableAlgo a(ctx);
        Words w(c.words);
        OptionParser parser;
        table().addTo(parser);
        // Comes before requireOutput() and uses the same argv, since the options have to be
        // consumed first: in "--count 3 out.txt" the 3 is count's value and not the output. It
        // stands outside the try, so an error in the options fails the test.
        table().parse(a, parser, w.argc(), w.argv());
        std::string result;
        try {
            result = requireOutput(a, w.argc(), w.argv(), c.missing, c.text, c.after);
        } catch (const InvalidArgument& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.result) << c.words.size() << " words, " << c.missing;
    }
}

// In help mode read() prints the usage, with the name wherever it has a %s,
// and the rows' help, and parses nothing.
TEST(AlgoOptionTable, ReadPrintsTheHelpWithTheNameInEveryPlace) {
    const AlgoContext ctx = AlgoContext::forHelp();
    TableAlgo a(ctx);
    // "x" is no number and parsing it would throw, so a quiet return shows that help mode stops
    // before the values.
    Words w({"Tbl", "--count", "x"});
    // Has to be paired with GetCapturedStderr() below, which ends the capture and returns the
    // text.
    testing::internal::CaptureStderr();
    const bool parsed =
        table().read(a, w.argc(), w.argv(), "Usage for %s:\n  --algo %s [%s options] 100%%\n\n");
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(parsed);
    EXPECT_EQ(a.count, 5);
    // Cuts the output at the title of the rows' help, so the usage is compared exactly and the
    // listing is checked on its own.
    EXPECT_EQ(text.substr(0, text.find("Options for")),
              "Usage for Tbl:\n  --algo Tbl [Tbl options] 100%\n\n");
    EXPECT_NE(text.find("Options for Tbl:\n  -c, --count           How many (default: 5)\n"),
              std::string::npos);
}

} // namespace
} // namespace quiravel
