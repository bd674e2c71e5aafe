// Read-flag masks: the table of BAM flag abbreviations, '+'-joined flag lists,
// drop/pass rule lists, and the mask an algorithm takes from its read-flag
// mask option.
//
// A flag list is "PAIRED+0x2": numbers (any bits, derived bits of the 24-bit
// flag word included) or abbreviations in any letter case. A rule list is
// "drop=all,pass=READ1": rules in written order, each naming BAM flags that
// drop a read or let it through; later rules override earlier ones for the
// flags they name, and a rule naming all twelve flags switches between
// "drop what is named" and "let through only what is named".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

struct ReadFlagTableRow {
    const char* abbr; // null in the row that ends the table
    int bit;
    const char* descr;
};

// The twelve BAM flags in bit order, ended by a row with a null abbreviation.
extern const ReadFlagTableRow readFlagTable[];

// The bit of an abbreviation (any letter case); 0 when there is none.
int readFlagBit(const char* abbr);

// Sets out to the OR of the pieces of `text` split at '+'. 0 on success (an
// empty text gives 0); -1 at the first piece that is neither a number nor an
// abbreviation, or whose value has bit 31 set (out keeps what was ORed so far).
int parseReadFlagList(const char* text, int& out);

// A drop/pass rule: the BAM flags (12 bits) it names.
struct DropPassRule {
    bool pass;
    int bits;
};

// A rule list compiled: in drop mode `set` holds the flags that drop a read,
// in pass mode the flags that let a read through.
struct DropPassState {
    bool dropMode = true;
    int set = 0;
};

// Parses a rule list into `rules` (cleared first); messages start with `name`.
// Examines the whole text and returns false when any rule was bad. A null
// text is an empty list.
bool parseDropPassRules(const std::string& name, const char* text, std::vector<DropPassRule>& rules);

// Applies the rules in order from drop mode with the given starting set.
DropPassState compileDropPassRules(const std::vector<DropPassRule>& rules, int startSet);

// The mask an algorithm uses: the rules of `text` applied to `defaultMask`,
// the bits of `fixedMask` keeping the default's value. A null or empty text
// gives the default. Throws InvalidArgument when the text has bad rules.
// With PRINT_READ_FLAG_MASK set, prints the result as flag letters.
int parseReadFlagMask(int defaultMask, const char* text, int fixedMask);

// The help topic "read_flag_bits": the flag table on standard error. The
// words are ignored.
void printReadFlagBits(int argc, char** argv);
// The flag table as the topic prints it.
void printReadFlagTable();
// How a drop/pass option named `optionName` is written, then the flag table.
void printDropPassHelp(const char* optionName);

} // namespace quiravel
