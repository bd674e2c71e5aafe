// An algorithm's options as one table: each row names the option (its
// OptionSpec: long name, whether it takes a value, short letter, help line),
// the kind of value it takes, the range a number must lie in and the field
// the value goes to. The same table drives the parsing and the
// "--help algo NAME" listing, so an option cannot be parsed without being
// listed or listed without being parsed.
//
// Defaults are the initial values of the target fields; a help line that
// names a default ends with it in parentheses, "(default: 30)".
//
// Typical use in an algorithm's constructor:
//
//     static const AlgoOptionTable kTable({
//         {{"call_conf", 1, 0, "Call confidence level (default: 30)"},
//          ValueKind::Real, 0, kAnyReal, storeValue<&X::call_conf>},
//         {{"min_base_qual", 1, 0, "Minimum base quality (default: 17)"},
//          ValueKind::Int, 0, 255, storeIn<&X::param, &X::Param::minBaseQual>},
//         {{"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
//          ValueKind::Switch, 0, 0, storeValue<&X::trimSoftClip>},
//         {{"model", 1, 0, "Model file"}, ValueKind::ReadPath, 0, 0, storeValue<&X::modelPath>},
//         {{"var_type", 1, 0, nullptr}, ValueKind::PlainText, 0, 0, setVarType},
//     }, kMyNumberRule);
//     if (!kTable.read(*this, argc, argv, "Usage for %s: ... --algo %s ...\n\n")) return;
//     // argv[optind .. argc-1]: the words that are not options, in order.
//     output = requireOutput(*this, argc, argv);
//
// A row stores its value with storeValue (a field of the algorithm) or
// storeIn (a field of a struct the algorithm holds, at any depth); a value
// that needs more than storing (a list, a name from a set, two fields) has a
// setter of its own that reads the text and throws the algorithm's message.
//
// Every row that takes a text says whether the text names a file the run
// reads: such a row is a ReadPath row, any other a PlainText row (names,
// keywords, lists, the names of outputs). The table checks a ReadPath value
// before its setter sees it and registers it, with the files read beside it
// (an index), as an input of the run (RunInputs), so that no output of the
// run can be written over it:
//   - a directory is refused at once, "<algo>: --<option> <path>: Is a
//     directory" (readers are not made to cope with one);
//   - a file that does not exist or cannot be opened is noted, with the
//     same words and the system's reason, and the setter still runs: the
//     builder reports the note once the algorithm is built, before the
//     message of the reader that failed on the file, if one did (see
//     takeUnreadableNotes);
//   - "-", URLs, FIFOs and devices are left to their reader (a FIFO can be
//     read only once, so no check opens it ahead), which reads them once;
//   - but a row whose `besides` is kVcfIndexSuffixes names a variant file
//     read by region through its index, which a FIFO or a device cannot
//     be: one is refused at once, by its type alone (CopiedInputs::
//     refuseStream), with or without a writer.
//
// A NumberRule gives a family of algorithms one way of reading numbers and
// one set of messages, as templates; rows of several algorithms (the
// callers' shared options) can be spliced into one table, and a row may
// carry a rule of its own where its family's messages differ for it.
//
// Values are applied as they are read, in command-line order, unless the
// table is applied in row order (Apply::InRowOrder): then every value is
// checked as it is read, and once the whole command line is read each row
// takes its last value, in row order, so that a row can set the defaults of
// the rows after it. A row not given may take a default of its own then
// (`byDefault`, which may read the rows before it); a row whose every value
// counts (a list, or one of several options of which the last given wins)
// is applied as it is read (`asRead`). A row whose value follows another
// row's, or must be set before another's, although the help lists it
// elsewhere, names that row (`after`): it is applied right after it, with
// the other rows named after the same row in row order. A table written as
// a list of rows sets these on a row with appliedAsRead(), orElse(fn) and
// appliedAfter("lead").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "algo/OptionParser.h"
#include "base/Exception.h"

namespace quiravel {

class Algo;
struct NumberRule;

// How a row's value is read before its setter sees it.
enum class ValueKind : uint8_t {
    Switch,    // no value; the setter is called once per occurrence
    PlainText, // the text as given; it names no file the run reads
    ReadPath,  // the name of a file the run reads, checked and registered first
    // A word, or the name of a file the run reads when one of that name
    // exists (then checked and registered as a ReadPath value).
    ReadPathIfExists,
    Int,  // an integer in [min, max], read by the table's NumberRule
    Real, // a number in [min, max], read by the table's NumberRule
};

// What a ReadPath row keeps of its values when it is
// given more than once. A row that holds one file keeps one, and the table
// warns, once the command line is read, naming the option, the value that
// counts and the ones dropped; a list keeps every value, and the table warns
// of a file it names twice, however it is spelt.
enum class RepeatedPath : uint8_t {
    LastCounts,  // one file: the last value given
    FirstCounts, // one file: the first value given
    EachCounts,  // a list of files
    // A list of files whose algorithm says a file given twice itself,
    // together with its other inputs: the table says nothing.
    EachCountsSaidByOwner,
};

// The index names that may stand beside a VCF file, for a ReadPath row's
// `besides`.
extern const char* const kVcfIndexSuffixes[];

// Bounds meaning "any value" for the range columns.
constexpr double kAnyReal = std::numeric_limits<double>::infinity();
constexpr double kAnyIntMin = -2147483648.0;
constexpr double kAnyIntMax = 2147483647.0;

struct OptionValue {
    const char* name; // the option's long name
    const char* text; // as given; "" for a switch
    long integer;     // an Int row's value
    double real;      // a Real row's value
};

struct AlgoOptionRow {
    OptionSpec spec; // name, takes a value (0/1), short letter, help line (null hides the row)
    ValueKind kind;
    double min, max;                                    // range of an Int or Real value
    void (*set)(Algo& owner, const OptionValue& value); // stores the value in its target field
    // ReadPath: the suffixes of the files read beside the value (such as
    // its index), ended by a null pointer; null for none.
    const char* const* besides = nullptr;
    // The rule of this row's numbers where it differs from the table's.
    const NumberRule* rule = nullptr;
    // Apply::InRowOrder: applied as it is read all the same.
    bool asRead = false;
    // Apply::InRowOrder: called in the row's turn when it was not given.
    void (*byDefault)(Algo& owner) = nullptr;
    // Apply::InRowOrder: the row this one is applied right after, instead of
    // in its own turn; null for its own turn.
    const char* after = nullptr;
    // ReadPath: what the row keeps of its values given more than once.
    RepeatedPath repeated = RepeatedPath::LastCounts;
    // The row names the files whose records the run reads, as the driver's
    // -i does: the shards of a scatter may read other files under other
    // names, so a merge of their parts does not compare its values.
    bool runInput = false;

    // The row with one of the Apply::InRowOrder fields above set, for a
    // table written as a list of rows.
    AlgoOptionRow appliedAsRead() const {
        AlgoOptionRow r = *this;
        r.asRead = true;
        return r;
    }
    AlgoOptionRow appliedAfter(const char* lead) const {
        AlgoOptionRow r = *this;
        r.after = lead;
        return r;
    }
    AlgoOptionRow orElse(void (*fallback)(Algo& owner)) const {
        AlgoOptionRow r = *this;
        r.byDefault = fallback;
        return r;
    }
    // The ReadPath row as a list of files (whose repeats its algorithm
    // may say itself), or as one file of which the first value given
    // counts.
    AlgoOptionRow listOfFiles() const {
        AlgoOptionRow r = *this;
        r.repeated = RepeatedPath::EachCounts;
        return r;
    }
    AlgoOptionRow listOfFilesSaidByOwner() const {
        AlgoOptionRow r = *this;
        r.repeated = RepeatedPath::EachCountsSaidByOwner;
        return r;
    }
    // The row as one naming the run's inputs (runInput).
    AlgoOptionRow asRunInput() const {
        AlgoOptionRow r = *this;
        r.runInput = true;
        return r;
    }
    AlgoOptionRow firstFileCounts() const {
        AlgoOptionRow r = *this;
        r.repeated = RepeatedPath::FirstCounts;
        return r;
    }
};

// How the integers of a NumberRule built from messages are read. Each is
// the whole text, without a blank on either side.
enum class IntSyntax : uint8_t {
    Decimal, // base 10
    // base 10 or "0x" hexadecimal; a 0 before other digits, which would be
    // octal, is refused with a line before the `invalid` message that says
    // which number to write (leadingZeroReason of base/NumberText.h)
    AnyBase,
    Strict, // a sign and base-10 digits, nothing else
};

// The exception a NumberRule built from messages throws.
enum class ErrorKind : uint8_t { InvalidArgument, RuntimeError };

// The character the `unknown` message of a NumberRule built from messages is
// given after the algorithm's name, for its %c.
enum class UnknownLetter : uint8_t {
    None,     // none: the message names only the algorithm
    Returned, // getopt_long's return value ('?' for any word it could not match)
    Optopt,   // getopt_long's optopt: the short letter it could not match or
              // whose value is missing, 0 for a long option
};

// What a NumberRule built from messages makes of a real beyond what a double
// holds, such as 1e999 (or one too small for it, such as 1e-999).
enum class RealOverflow : uint8_t {
    OutOfRange, // as the option-value checks of OptionParser.h take it
    Invalid,    // no number: the `invalid` message
    Infinity,   // the value strtod gives (an infinity, or 0), in range or not as it lies
};

// The messages of a family's numbers, as printf templates: `invalid` is
// given the algorithm's name, the option and the text; `outOfRange` those
// and the range in words (rangeText of OptionParser.h, the integer form for
// an Int row); `unknown`, a plain text given the algorithm's name (and the
// character `unknownLetter` names), is the message for a word getopt_long
// could not match (it has printed its own diagnostic).
struct NumberMessages {
    IntSyntax ints;
    const char* invalid;
    const char* outOfRange;
    const char* unknown;
    ErrorKind kind = ErrorKind::InvalidArgument;
    // The texts as they are, not looked up in the error catalogue as the
    // texts of err_msg are.
    bool plain = false;
    RealOverflow overflow = RealOverflow::OutOfRange;
    // The message of an integer outside its range where it is not
    // `outOfRange` (a family that calls every unusable integer invalid).
    const char* intOutOfRange = nullptr;
    // The message, given the algorithm's name, the option and the text, of
    // a value outside a row whose range is any value (kAnyIntMin to
    // kAnyIntMax, or -kAnyReal to kAnyReal) where it is not `outOfRange`;
    // where it is given, such a row's reals are the finite ones.
    const char* anyOutOfRange = nullptr;
    // `unknown` is looked up in the error catalogue as the texts of err_msg
    // are (it is a plain text otherwise, whatever `plain` says).
    bool unknownLookedUp = false;
    UnknownLetter unknownLetter = UnknownLetter::None;
};

// The messages of the option-value checks of OptionParser.h.
constexpr const char* kInvalidOptionValue = "%s: Invalid %s value %s\n";
constexpr const char* kOptionValueOutOfRange = "%s: %s value %s is %s.\n";
// Those messages for integers read as `ints` reads them, with the family's
// text for an unknown option (and the character it is given).
constexpr NumberMessages optionValueMessages(const char* unknown, IntSyntax ints = IntSyntax::Decimal,
                                             UnknownLetter letter = UnknownLetter::None) {
    NumberMessages m{ints, kInvalidOptionValue, kOptionValueOutOfRange, unknown};
    m.unknownLetter = letter;
    return m;
}

// Registers the formats of a constexpr NumberMessages, at namespace scope,
// as err_msg registers the format of its call site.
#define QV_REGISTER_NUMBER_MESSAGES(m)                                                                       \
    QV_REGISTER_NUMBER_FORMAT(QV_ERR_CAT(qv_number_invalid_, __LINE__), (m).invalid);                        \
    QV_REGISTER_NUMBER_FORMAT(QV_ERR_CAT(qv_number_range_, __LINE__), (m).outOfRange);                       \
    QV_REGISTER_NUMBER_FORMAT(QV_ERR_CAT(qv_number_int_range_, __LINE__), (m).intOutOfRange);                \
    QV_REGISTER_NUMBER_FORMAT(QV_ERR_CAT(qv_number_any_range_, __LINE__), (m).anyOutOfRange)
#define QV_REGISTER_NUMBER_FORMAT(name, fmt)                                                                 \
    [[maybe_unused]] static const char* name __attribute__((used, section("set_err_fmt"))) = fmt

// How a family of algorithms reads numbers and reports what it cannot read:
// by its messages, or by readers of its own where a reader is given. Each
// reader throws with the family's message when the text is no number or
// lies outside [min, max].
struct NumberRule {
    long (*readInt)(const Algo& owner, const char* option, const char* text, double min, double max);
    double (*readReal)(const Algo& owner, const char* option, const char* text, double min, double max);
    // Called for a word getopt_long could not match; `c` is getopt_long's
    // return value. Throws.
    void (*unknownOption)(const Algo& owner, int c);
    NumberMessages messages = {IntSyntax::Decimal, nullptr, nullptr, nullptr};

    constexpr NumberRule(decltype(readInt) i, decltype(readReal) r, decltype(unknownOption) u)
        : readInt(i), readReal(r), unknownOption(u) {}
    constexpr NumberRule(const NumberMessages& m, decltype(unknownOption) u = nullptr)
        : readInt(nullptr), readReal(nullptr), unknownOption(u), messages(m) {}
    // Readers of its own, and the messages for what they do not read (a
    // word getopt_long could not match).
    constexpr NumberRule(decltype(readInt) i, decltype(readReal) r, const NumberMessages& m)
        : readInt(i), readReal(r), unknownOption(nullptr), messages(m) {}

    // The reading and the messages of the rule, readers of its own first.
    long integer(const Algo& owner, const char* option, const char* text, double min, double max) const;
    double real(const Algo& owner, const char* option, const char* text, double min, double max) const;
    [[noreturn]] void unknown(const Algo& owner, int c) const;
};

// Readers for a NumberRule that checks numbers as the option-value checks of
// OptionParser.h do, with their messages: decimalOptionValue for integers
// (strictly base 10), doubleOptionValue for the rest.
long readDecimalOption(const Algo& owner, const char* option, const char* text, double min, double max);
double readDoubleOption(const Algo& owner, const char* option, const char* text, double min, double max);
// readDecimalOption for a text that is a sign and base-10 digits and nothing
// else; any other text is "<algo>: Invalid <option> value <text>\n".
long readStrictDecimalOption(const Algo& owner, const char* option, const char* text, double min, double max);

class AlgoOptionTable {
public:
    enum class Apply : uint8_t { AsRead, InRowOrder };

    AlgoOptionTable(std::vector<AlgoOptionRow> rows, const NumberRule& rule, Apply apply = Apply::AsRead);

    const std::vector<AlgoOptionRow>& rows() const { return rows_; }
    // The row named `name`, or null.
    const AlgoOptionRow* find(const char* name) const;

    // Adds the rows' OptionSpecs, in row order, to the parser.
    void addTo(OptionParser& parser) const;
    // Reads every option of argv, in command-line order, into `owner`
    // through the rows' setters. The words that are not options are left at
    // argv[optind .. argc-1]. `parser` must have been filled by addTo. Once
    // every option is read, a ReadPath row given more than once is warned
    // of as its RepeatedPath says.
    void parse(Algo& owner, OptionParser& parser, int argc, char** argv) const;
    // addTo a parser of its own, the help in help mode and parse: false
    // when it printed the help, and the constructor returns at once. The
    // help begins with `usage`, a printf text in which every %s is the
    // algorithm's name (as Algo::printHelpIfAsked prints it, for any number
    // of names).
    bool read(Algo& owner, int argc, char** argv, const char* usage) const;
    // The front half of read, for a caller that parses with `parser` later:
    // addTo it and, in help mode, the help; true when it printed the help.
    bool addAndHelp(Algo& owner, OptionParser& parser, const char* usage) const;

    const NumberRule& numberRule() const { return rule_; }

    // What the table does with a ReadPath value before its setter sees it,
    // for a file an option names where no row reads it (an option parsed
    // outside the table, or one that names a file only in some modes):
    // throws for a directory, notes a file that cannot be read, registers
    // a readable one and the files `besides` it.
    static void checkReadPath(const std::string& owner, const char* option, const char* path,
                              const char* const* besides = nullptr);

    // The notes of ReadPath values that could not be read, noted by the
    // parses since the last call (each a line ending in '\n'), and forgets
    // them. The algorithm builder takes them when it has built an algorithm
    // (AlgoBuilder.h). Main thread only, as all option parsing.
    static std::string takeUnreadableNotes();
    // Forgets the notes of `option`: for an algorithm that decides, once
    // every option is read, that it will not read that option's file (an
    // option of a filter that is switched off).
    static void forgetUnreadable(const char* option);

    // While a Recorder lives, every table added to a parser is recorded, once,
    // in the order first added: a check that walks the options of every
    // algorithm learns so which tables each one parses with (tables are
    // static objects, so the pointers stay valid). Main thread only;
    // recorders do not nest.
    class Recorder {
    public:
        Recorder();
        ~Recorder();
        Recorder(const Recorder&) = delete;
        Recorder& operator=(const Recorder&) = delete;
        const std::vector<const AlgoOptionTable*>& tables() const { return tables_; }

    private:
        friend class AlgoOptionTable;
        std::vector<const AlgoOptionTable*> tables_;
    };

private:
    std::vector<AlgoOptionRow> rows_;
    std::vector<OptionSpec> specs_; // ended by a row with a null name
    NumberRule rule_;
    Apply apply_;
    std::vector<size_t> applyOrder_; // Apply::InRowOrder: the rows' indexes as applied
};

// How the text of a message is made from its printf template.
enum class MessageText : uint8_t {
    Plain,    // as printf makes it
    LookedUp, // looked up in the error catalogue as the texts of err_msg are
};

constexpr const char* kMissingOutput = "%s: missing output file";

// What may follow the output word on an algorithm's command line.
enum class AfterOutput : uint8_t {
    Nothing,       // another word is refused
    TakenByCaller, // the caller reads the words after it (merge parts, inputs)
};

// The output an algorithm writes, its first word that is not an option
// (argv[optind]). When there is none, throws InvalidArgument with `missing`,
// a printf template given the algorithm's name: "<algo>: missing output
// file" unless the algorithm's text differs. With AfterOutput::Nothing a
// further word is refused next: InvalidArgument "<algo>: extra argument after
// output", made as `text` says, as the missing-output text is.
const char* requireOutput(const Algo& owner, int argc, char** argv, const char* missing = kMissingOutput,
                          MessageText text = MessageText::Plain, AfterOutput after = AfterOutput::Nothing);

// A setter that stores the row's value in a field of the algorithm:
// storeValue<&Class::field>. A bool field is set to true (a switch); an
// integral field takes the Int value, a floating field the Real value, a
// string field the text, a vector of strings appends the text.
template <class M>
struct OptionFieldOf;
template <class C, class F>
struct OptionFieldOf<F C::*> {
    using Class = C;
    using Field = F;
};

// A row's value stored into a field by its type, as storeValue does.
template <class F>
void storeOptionValue(F& field, const OptionValue& v) {
    if constexpr (std::is_same_v<F, bool>)
        field = true;
    else if constexpr (std::is_integral_v<F>)
        field = static_cast<F>(v.integer);
    else if constexpr (std::is_floating_point_v<F>)
        field = static_cast<F>(v.real);
    else if constexpr (std::is_same_v<F, std::vector<std::string>>)
        field.emplace_back(v.text);
    else
        field = v.text;
}

template <auto Member>
void storeValue(Algo& owner, const OptionValue& v) {
    using Of = OptionFieldOf<decltype(Member)>;
    storeOptionValue(static_cast<typename Of::Class&>(owner).*Member, v);
}

// The field at the end of a path of members, from the object holding the
// first.
template <auto Member, auto... Rest, class C>
auto& optionFieldAt(C& object) {
    if constexpr (sizeof...(Rest) == 0)
        return object.*Member;
    else
        return optionFieldAt<Rest...>(object.*Member);
}

// A setter that stores the row's value in a field of a struct the algorithm
// holds, at any depth: storeIn<&Class::settings, &Settings::minQual>, as
// storeValue stores it.
template <auto Member, auto... Rest>
void storeIn(Algo& owner, const OptionValue& v) {
    using Of = OptionFieldOf<decltype(Member)>;
    storeOptionValue(optionFieldAt<Member, Rest...>(static_cast<typename Of::Class&>(owner)), v);
}

// Setters of a flag given as an Int row's value, the field reached as
// storeIn reaches it: storeNonZero sets it on for any value but 0,
// storeLowestBit for an odd value only (the value's lowest bit).
template <auto Member, auto... Rest>
void storeNonZero(Algo& owner, const OptionValue& v) {
    using Of = OptionFieldOf<decltype(Member)>;
    optionFieldAt<Member, Rest...>(static_cast<typename Of::Class&>(owner)) = v.integer != 0;
}
template <auto Member, auto... Rest>
void storeLowestBit(Algo& owner, const OptionValue& v) {
    using Of = OptionFieldOf<decltype(Member)>;
    optionFieldAt<Member, Rest...>(static_cast<typename Of::Class&>(owner)) = (v.integer & 1) != 0;
}

} // namespace quiravel
