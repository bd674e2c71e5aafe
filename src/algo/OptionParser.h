// Command-line options of the driver and of every algorithm, and the checks
// of option values.
//
// Options are declared as a table of OptionSpec rows ended by a row with a
// null name, and parsed with one OptionParser, a thin layer over getopt_long.
// The same table gives the help text. Help texts end with their default in
// parentheses where there is one, as in
// "BAM compression: 0-9, 0-faster, 9-better (default: 6)".
//
// An algorithm declares its options as an AlgoOptionTable (AlgoOptionTable.h):
// one row per option with its OptionSpec, value kind, range and target
// field; the table fills the parser and reads every option into its field,
// so the parsing and the help listing come from the same rows:
//
//     OptionParser parser;
//     optionTable().addTo(parser);
//     if (printHelpIfAsked(parser, "Usage for %s: ... --algo %s ...\n\n")) return;
//     optionTable().parse(*this, parser, argc, argv);
//     // argv[optind .. argc-1]: the words that are not options, in order.
//
// Never compare option names by hand in a constructor: a new option is a new
// row. The driver's own options are a table of the same OptionSpec rows with
// an action each (driver/DriverOptions.cpp).
//
// Options and other words may be mixed in any order: the other words (such as
// the output name) are moved to the end of argv. getopt_long prints its own
// diagnostic for an unknown option or a missing argument, naming argv[0].
// Not thread-safe (getopt_long keeps global state); all option parsing
// happens on the main thread before any worker runs.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

struct OptionSpec {
    const char* name; // long name without "--"; null ends a table
    int32_t has_arg;  // 0 none, 1 required, 2 optional (getopt_long's values)
    char shortName;   // short letter, 0 for none
    const char* help; // may hold '\n' for further lines; null hides the option
};

class OptionParser {
public:
    OptionParser() = default;
    ~OptionParser() = default;

    OptionParser(const OptionParser&) = delete;
    OptionParser& operator=(const OptionParser&) = delete;

    // Appends the rows of `table` up to the row with a null name.
    void add(const OptionSpec* table);
    // Appends one row.
    void add(const OptionSpec& row);
    // Drops the built getopt_long tables; the next parse rebuilds them and
    // restarts at the second word of argv.
    void reset();

    // One getopt_long step: 0 for a long option without a letter (its row is
    // specs()[*longIndex]), the letter for a short one, -1 at the end, any
    // other value ('?') for an unknown option or a missing argument. The first
    // call after construction or add() restarts scanning at argv[1]; later
    // calls continue where the previous one stopped.
    int parse(int argc, char** argv, int* longIndex);

    // Prints the header (a printf format with the following arguments) and
    // one entry per row with help text: the label "  -x, --name" or
    // "      --name", followed by "[=VALUE]" for a row whose value is
    // optional (only the form --name=VALUE gives one), the help text from
    // column 24 (on the next line when the label reaches column 24), further
    // help lines indented by 24. Prints nothing at all when there are no rows.
    void printHelp(FILE* out, const char* header, ...) const __attribute__((format(printf, 3, 4)));

    const std::vector<OptionSpec>& specs() const { return specs_; }
    // Name of the row at a long-option index returned through parse().
    const char* longName(int longIndex) const;

private:
    void build();

    std::vector<OptionSpec> specs_;
    std::string shortOptions_;
    std::unique_ptr<option[]> longOptions_;
};

// Result codes of the value checks: the errno values for "invalid argument"
// and "out of range".
constexpr int kValueInvalid = 22;
constexpr int kValueOutOfRange = 34;

// Bounds meaning "no bound" for the int form of rangeText.
constexpr int kNoIntUpperBound = 2147483647;
constexpr int kNoIntLowerBound = -2147483647;

// Parses `text` as a decimal or "0x" hexadecimal integer, read whole
// (IntDigits::AnyBase of base/NumberText.h). Returns 0 and stores the value
// when it lies in [min, max]; returns kValueOutOfRange and stores the nearer
// bound when it lies outside (overflow included); returns kValueInvalid
// without storing when it is no such number: nothing may stand before or
// after it ("12abc", "1e300", "60 junk", " 12"), and a 0 before other digits
// ("012", octal to the C readers) is refused, since a user means 12.
int parseIntInRange(const char* text, const int& min, const int& max, int* value);

// The allowed range in words, for messages:
//   int:    "not an integer >= MIN" (no upper bound), "not an integer <= MAX"
//           (no lower bound: kNoIntLowerBound or INT_MIN), else
//           "out of range [MIN, MAX]" ("%d").
//   double: "not a double >= MIN" (upper bound the largest finite double),
//           else "out of range [MIN, MAX]" ("%f").
std::string rangeText(int min, int max);
std::string rangeText(double min, double max);

// Checked values of an algorithm's options (doubles as
// parseWholeDoubleInRange of base/NumberText.h: the whole text, no NaN).
// They throw InvalidArgument with
// "%s: Invalid %s value %s\n" (owner, option, text) when the text is not a
// number, and "%s: %s value %s is %s.\n" (owner, option, text, rangeText)
// when it is out of range.
double doubleOptionValue(const std::string& owner, const char* option, const char* text, double min,
                         double max);
// The same checks and messages for an option read strictly as a base-10
// integer in [min, max] ("010" is ten; nothing may follow the digits); a
// null text reads as "".
int decimalOptionValue(const std::string& owner, const char* option, const char* text, long min, long max);

// An option's base-10 integer read now, as decimalOptionValue reads it, and
// judged later against a range known only once every option is read (a
// bound that follows another option's value).
class HeldDecimal {
public:
    explicit HeldDecimal(const char* text);
    const std::string& text() const { return text_; }
    // The value in [min, max], or decimalOptionValue's messages.
    int inRange(const std::string& owner, const char* option, long min, long max) const;

private:
    std::string text_; // as given, for the messages
    long value_ = 0;
    int rc_; // parseWholeLongInRange's result over what a long holds
};

// Key=value parameters given as one text, such as the model specification
// "recal=a.recal,var_type=SNP,sensitivity=99.5". Pieces are separated by ','
// and split at their first '='; a piece without '=' is a key with an empty
// value; a later repeated key wins. Numbers are read like option values.
//
// Errors are thrown as InvalidArgument and name the owner first:
//   "%s: Unknown param %s\n"                  a key outside the accepted set
//   "%s: Missing param %s\n"                  a required key is absent
//   "%s: Invalid %s value %s\n"               a value that does not parse
//   "%s: %s val %s is out of range [%s, %s]\n" a number outside its bounds
//                                             (int bounds "%d", double "%f")
class ParamList {
public:
    ParamList(const std::string& owner, const char* text);

    const std::string& owner() const { return owner_; }
    const std::map<std::string, std::string>& values() const { return values_; }
    bool has(const char* key) const { return values_.count(key) != 0; }

    // Rejects the first key (in byte order) not in `known`, a list ended by
    // a null pointer.
    void checkKnown(const char* const* known) const;
    // Rejects a missing key.
    void require(const char* key) const;

    std::string getString(const char* key, const std::string& def) const;
    int getInt(const char* key, int min, int max, int def) const;
    double getDouble(const char* key, double min, double max, double def) const;
    // "true" or "false" in any letter case.
    bool getBool(const char* key, bool def) const;

private:
    std::string owner_;
    std::map<std::string, std::string> values_;
};

} // namespace quiravel
