#include "readdata/filter/ReadFlagMask.h"

#include <strings.h>

#include <cstdio>

#include "base/Env.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/filter/ReadFilterParams.h"

namespace quiravel {

namespace {

constexpr int kAllBamFlags = 0xfff;

// A number or an abbreviation; false when the piece is neither or its value
// reaches bit 31.
bool flagPieceValue(const std::string& piece, int& value) {
    uint32_t v = 0;
    if (parseWholeUIntInRange(piece.c_str(), 0, 0xFFFFFFFFu, v) != 0) {
        const int bit = readFlagBit(piece.c_str());
        if (!bit) return false;
        v = static_cast<uint32_t>(bit);
    }
    if (v & 0x80000000u) return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

const ReadFlagTableRow readFlagTable[] = {
    {"PAIRED", 0x1, "paired-end (or multiple-segment) sequencing technology"},
    {"PROPER_PAIR", 0x2, "each segment properly aligned according to the aligner"},
    {"UNMAP", 0x4, "segment unmapped"},
    {"MUNMAP", 0x8, "next segment in the template unmapped"},
    {"REVERSE", 0x10, "SEQ is reverse complemented"},
    {"MREVERSE", 0x20, "SEQ of the next segment in the template is reversed"},
    {"READ1", 0x40, "the first segment in the template"},
    {"READ2", 0x80, "the last segment in the template"},
    {"SECONDARY", 0x100, "secondary alignment"},
    {"QCFAIL", 0x200, "not passing quality controls"},
    {"DUP", 0x400, "PCR or optical duplicate"},
    {"SUPPLEMENTARY", 0x800, "supplementary alignment"},
    {nullptr, 0, nullptr},
};

int readFlagBit(const char* abbr) {
    for (const ReadFlagTableRow* r = readFlagTable; r->abbr; ++r)
        if (strcasecmp(r->abbr, abbr) == 0) return r->bit;
    return 0;
}

int parseReadFlagList(const char* text, int& out) {
    out = 0;
    std::vector<std::string> pieces;
    splitString(text, "+", pieces);
    for (const std::string& piece : pieces) {
        int v = 0;
        if (!flagPieceValue(piece, v)) return -1;
        out |= v;
    }
    return 0;
}

bool parseDropPassRules(const std::string& name, const char* text, std::vector<DropPassRule>& rules) {
    rules.clear();
    if (!text) return true;
    bool ok = true;
    std::vector<std::pair<std::string, std::string>> pairs;
    parseKeyValueList(text, ",", "=", pairs);
    bool anyUnknown = false;
    for (const auto& kv : pairs) {
        const std::string& key = kv.first;
        if (key != "pass" && key != "drop") {
            printUnknownFilterOption(name, key);
            ok = false;
            anyUnknown = true;
            continue;
        }
        DropPassRule rule{key == "pass", 0};
        std::vector<std::string> pieces;
        splitString(kv.second, "+", pieces);
        if (pieces.empty()) {
            fprintf(stderr, "%s: Empty %s\n", name.c_str(), key.c_str());
            ok = false;
        }
        int bits = 0;
        for (const std::string& piece : pieces) {
            if (piece == "all") {
                if (pieces.size() > 1) {
                    fprintf(stderr, "%s: \"all\" cannot be combined with other flags with \"+\"\n",
                            name.c_str());
                    ok = false;
                }
                bits |= kAllBamFlags;
                continue;
            }
            int v = 0;
            if (!flagPieceValue(piece, v)) {
                fputs(leadingZeroLine(name, key, piece.c_str()).c_str(), stderr);
                fprintf(stderr, "%s: Unknown bam flag value %s\n", name.c_str(), piece.c_str());
                ok = false;
                continue;
            }
            bits |= v;
        }
        rule.bits = bits & kAllBamFlags;
        rules.push_back(rule);
    }
    if (anyUnknown) printKnownFilterOptions(name, "drop, pass");
    return ok;
}

DropPassState compileDropPassRules(const std::vector<DropPassRule>& rules, int startSet) {
    DropPassState s;
    s.set = startSet;
    for (const DropPassRule& r : rules) {
        if (r.bits == kAllBamFlags) {
            // "all" switches the mode: after drop=all only what later pass
            // rules name gets through; after pass=all everything does until
            // later drop rules name flags.
            s.dropMode = r.pass;
            s.set = 0;
        } else if (r.pass == !s.dropMode) {
            s.set |= r.bits;
        } else {
            s.set &= ~r.bits;
        }
    }
    return s;
}

int parseReadFlagMask(int defaultMask, const char* text, int fixedMask) {
    const char* const kName = "read_flag_mask";
    std::vector<DropPassRule> rules;
    if (!parseDropPassRules(kName, text, rules))
        throw InvalidArgument(err_msg("%s: Invalid value \"%s\"\n", kName, text ? text : ""));
    int result = defaultMask;
    if (!rules.empty()) {
        const DropPassState s = compileDropPassRules(rules, defaultMask);
        const int drop = s.dropMode ? s.set : (~s.set & kAllBamFlags);
        result = (defaultMask & fixedMask) | (drop & ~fixedMask);
    }
    if (Env::isSet("PRINT_READ_FLAG_MASK")) {
        char letters[32];
        fprintf(stderr, "%s: %s\n", kName, bam_flag_letters(static_cast<uint32_t>(result), letters));
    }
    return result;
}

void printReadFlagTable() {
    fprintf(stderr, "  %*s\tflag\tdescr\n", 12, "abbr");
    fprintf(stderr, "  --------------------------------------------------------------------\n");
    for (const ReadFlagTableRow* r = readFlagTable; r->abbr; ++r)
        fprintf(stderr, "  %*s\t0x%x\t%s\n", 12, r->abbr, r->bit, r->descr);
    fprintf(stderr, "\n");
}

void printReadFlagBits(int, char**) {
    printReadFlagTable();
}

void printDropPassHelp(const char* optionName) {
    fprintf(stderr,
            "  %s option supports any combinations of drop and pass,\n"
            "  separated by ',', while drop/pass value could be 'all' or \n"
            "  combination of bam flags separated by '+'.\n"
            "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n",
            optionName);
    printReadFlagTable();
}

} // namespace quiravel
