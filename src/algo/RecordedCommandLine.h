// RecordedCommandLine: a command line that a file's header records (the
// "CommandLine" of a "##QuiravelCommandLine.<algo>" line), read as the driver
// read it when it ran: the driver's words by the driver's option table, the
// words of one algorithm's group by that algorithm's option tables.
//
// Abbreviations resolve as the driver resolves them ("--call_co" is
// "--call_conf", "--shar" is "--shard"), a value may follow its option as
// the next word or after "=", and each value is read by its row's kind: an
// Int or Real value as a number, so that "30" and "30.0" are one value.
// A row whose help names its default ("(default: 30)") tells whether a
// value given is that default. The line records its words unquoted, so a
// value with a blank is several words: a driver option's value runs to the
// next option word, since the driver takes no other words ("-r sp ace/ref.fa"
// gives the reference "sp ace/ref.fa"); an algorithm's words, some of which
// are its inputs and outputs, are read word by word.
//
// A line the tables cannot read (an option or a value of another release,
// an ambiguous abbreviation) is not an error: the reader says so
// (driverRead, algoRead) and the caller falls back on the words.
//
// Reading uses getopt_long, whose state it saves and restores: main thread
// only, as all option parsing.
#pragma once

#include <string>
#include <vector>

#include "algo/OptionParser.h"

namespace quiravel {

class AlgoOptionTable;
struct AlgoOptionRow;

class RecordedCommandLine {
public:
    // The driver's option table (ended by a row with a null name), handed
    // down by the driver when it starts: the algorithms sit below it. Until
    // it is given, the driver's words are not read (driverRead is false).
    static void setDriverOptions(const OptionSpec* table);

    struct Option {
        std::string name; // the long name as its table spells it
        std::string text; // the value as given; "" for a switch
        bool hasValue = false;
        // Algorithm options: the value read by its row's kind (a number
        // written in one way), else the text. Driver options: the text.
        std::string value;
        const AlgoOptionRow* row = nullptr; // algorithm options only
    };

    // Reads `commandLine` (the text inside CommandLine="...", words joined
    // by one blank): the driver's words, before the first "--algo", and the
    // words after "--algo <algoName>", by `tables`.
    RecordedCommandLine(const std::string& commandLine, const std::string& algoName,
                        const std::vector<const AlgoOptionTable*>& tables);

    const std::vector<std::string>& words() const { return words_; }
    // The index of the word "--algo" that opens `algoName`'s group;
    // words().size() when the line holds none.
    size_t algoAt() const { return algoAt_; }
    bool hasAlgo() const { return algoAt_ < words_.size(); }

    // Whether the driver's words, and the algorithm's, were read by the
    // tables; when not, the options below are empty.
    bool driverRead() const { return driverRead_; }
    bool algoRead() const { return algoRead_; }
    const std::vector<Option>& driverOptions() const { return driver_; }
    const std::vector<Option>& algoOptions() const { return algo_; }

    // Whether the run was given the driver option `name` (its long name):
    // by the table when the driver's words were read, else by a word
    // "--<name>" or "--<name>=...".
    bool givesDriverOption(const char* name) const;

    // A value of `row` read by its kind ("30.0" as "30"); false when the
    // text is no value of that kind.
    static bool valueOf(const AlgoOptionRow& row, const std::string& text, std::string& value);
    // The default the row's help names, read by its kind; false when it
    // names none.
    static bool defaultOf(const AlgoOptionRow& row, std::string& value);

private:
    std::vector<std::string> words_;
    size_t algoAt_;
    bool driverRead_ = false, algoRead_ = false;
    std::vector<Option> driver_, algo_;
};

} // namespace quiravel
