/*
 * Turns the words after the algorithm's name into a VariantPhaserSettings. One static table holds
 * a row per option, and a row's action receives the algorithm being configured and finds the field
 * to write through settingsOf or paramOf, so the phaser and the SettingsReader can be filled by
 * the same rows. parseVariantPhaserOptions reads the options and then calls
 * takeVariantPhaserOutput, which relies on the input path already being in the settings. The last
 * two functions do not use the table and work on plain strings.
 */
#include "algo/phaser/VariantPhaserOptions.h"

#include <strings.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "algo/Algo.h"
#include "base/Exception.h"
#include "readdata/filter/ReadFlagMask.h"

namespace quiravel {

namespace {

// The table's setters fill the settings of this holder where the options are
// read without the algorithm (by the tests).
class SettingsReader : public Algo, public VariantPhaserOptionTarget {
public:
    // The parameter hides the member of the same name, so out(out) binds the reference member to
    // the caller's object. Values land there directly, and that object must outlive the reader.
    SettingsReader(const AlgoContext& ctx, const std::string& name, VariantPhaserSettings& out)
        : Algo(ctx, name.c_str()), out(out) {}
    void merge(const Shard&, Result*) override {}
    Engine* createEngine(const AlgoContext&) override { return nullptr; }
    VariantPhaserSettings& phaserSettings() override { return out; }
    VariantPhaserSettings& out;
};

VariantPhaserSettings& settingsOf(Algo& a) {
    // Algo and VariantPhaserOptionTarget are unrelated bases of one object, so it takes a
    // dynamic_cast to cross between them. An algorithm that does not derive from the target makes
    // this reference cast throw std::bad_cast.
    return dynamic_cast<VariantPhaserOptionTarget&>(a).phaserSettings();
}

VariantPhaserParam& paramOf(Algo& a) {
    return settingsOf(a).param;
}

const NumberRule kPhaserNumbers(optionValueMessages("%s: unknown option"));

// Lower bound for integer options without a limit of their own: -2147483647, which a double holds
// exactly.
constexpr double kAnyInt = INT_MIN + 1.0;

} // namespace

// Each option: its help line, how its value is checked and the field it sets.
// Region limits below 2 would cut empty regions for ever.
const AlgoOptionTable& variantPhaserOptionTable() {
    // Built on the first call and shared afterwards; the language makes that initialisation
    // thread-safe. The actions capture nothing and get their target as an argument, so one table
    // can serve several algorithm objects.
    static const AlgoOptionTable table(
        {
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 VariantPhaserParam& p = paramOf(a);
                 // The current mask goes in and the result returns to the same field, so a
                 // repeated option starts from what the previous one left, and the first one from
                 // the default.
                 p.read_flag_mask = static_cast<uint32_t>(parseReadFlagMask(
                     static_cast<int>(p.read_flag_mask), v.text, static_cast<int>(p.read_flag_fixed)));
             }},
            {{"var_type", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // Letter case is ignored, so snp and SNP both store 1. Other text throws before
                 // the field is touched.
                 if (strcasecmp(v.text, "SNP") == 0)
                     paramOf(a).var_type = 1;
                 else if (strcasecmp(v.text, "INDEL") == 0)
                     paramOf(a).var_type = 2;
                 else if (strcasecmp(v.text, "BOTH") == 0 || strcasecmp(v.text, "ALL") == 0)
                     paramOf(a).var_type = 3;
                 else
                     throw InvalidArgument(a.name + ": unknown variant type " + v.text);
             }},
            {{"vcf", 1, 'v', "input vcf file"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) { settingsOf(a).vcf = v.text; },
             kVcfIndexSuffixes},
            {{"ploidy", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // Only diploid phasing exists: any other ploidy is refused here, not at
                 // the first region after the outputs were opened.
                 if (strcmp(v.text, "2") != 0) throw InvalidArgument(a.name + ": invalid ploidy " + v.text);
                 // The text was compared as a whole, so 02 is refused too. The stored value equals
                 // the default.
                 paramOf(a).ploidy = 2;
             }},
            {{"call_conf", 1, 0, nullptr},
             ValueKind::Real,
             -DBL_MAX,
             DBL_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).call_conf = v.real; }},
            {{"max_region_size", 1, 0, nullptr},
             ValueKind::Int,
             2,
             INT_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).max_region_size = static_cast<int>(v.integer); }},
            {{"max_region_vars", 1, 0, nullptr},
             ValueKind::Int,
             2,
             INT_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).max_region_vars = static_cast<int>(v.integer); }},
            {{"min_region_link", 1, 0, nullptr},
             ValueKind::Int,
             kAnyInt,
             INT_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).min_region_link = static_cast<int>(v.integer); }},
            {{"trust_input_gt", 1, 0, nullptr},
             ValueKind::Int,
             kAnyInt,
             INT_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).trust_input_gt = v.integer != 0; }},
            {{"prune_factor", 1, 0, nullptr},
             ValueKind::Int,
             kAnyInt,
             INT_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).prune_factor = static_cast<int>(v.integer); }},
            {{"prune_ratio", 1, 0, nullptr},
             ValueKind::Real,
             -DBL_MAX,
             DBL_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).prune_ratio = v.real; }},
            {{"min_phase_depth", 1, 0, nullptr},
             ValueKind::Int,
             kAnyInt,
             INT_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).min_phase_depth = static_cast<int>(v.integer); }},
            {{"min_phase_depth_ratio", 1, 0, nullptr},
             ValueKind::Real,
             -DBL_MAX,
             DBL_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).min_phase_depth_ratio = v.real; }},
            {{"min_phase_relative_ratio", 1, 0, nullptr},
             ValueKind::Real,
             -DBL_MAX,
             DBL_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).min_phase_relative_ratio = v.real; }},
            {{"max_poor_depth_ratio", 1, 0, nullptr},
             ValueKind::Real,
             -DBL_MAX,
             DBL_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).max_poor_depth_ratio = v.real; }},
            {{"ignore_del_len", 1, 0, nullptr},
             ValueKind::Int,
             kAnyInt,
             INT_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).ignore_del_len = static_cast<int>(v.integer); }},
            {{"out_bed", 1, 0, "BED file of the phased stretches"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { paramOf(a).out_bed = v.text; }},
            {{"output_bed_tag", 1, 0, nullptr},
             ValueKind::Int,
             kAnyInt,
             INT_MAX,
             [](Algo& a, const OptionValue& v) { paramOf(a).output_bed_tag = v.integer != 0; }},
            {{"out_ext", 1, 0, "VCF file of the phased sites"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { settingsOf(a).outExt = v.text; }},
        },
        kPhaserNumbers);
    return table;
}

void parseVariantPhaserOptions(const std::string& name, int argc, char** argv, VariantPhaserSettings& out) {
    const AlgoContext ctx;
    SettingsReader reader(ctx, name, out);
    // The options must be read first, because takeVariantPhaserOutput tests out.vcf, which the vcf
    // row fills. If either call throws, out keeps the values stored so far.
    variantPhaserOptionTable().read(reader, argc, argv, "");
    takeVariantPhaserOutput(reader, argc, argv, out);
}

void takeVariantPhaserOutput(const Algo& owner, int argc, char** argv, VariantPhaserSettings& out) {
    out.output = requireOutput(owner, argc, argv);
    if (out.vcf.empty()) throw InvalidArgument(owner.name + ": missing input file");
}

std::string phaserCommandLine(const std::string& driverCommandLine, int argc, char** argv) {
    std::string line = driverCommandLine + " --algo";
    // Starts at argv[0], so the algorithm's name follows --algo. The driver line "driver -t 4"
    // with the words Phaser, --vcf, in.vcf and out.vcf gives "driver -t 4 --algo Phaser --vcf
    // in.vcf out.vcf". Words are joined without quoting.
    for (int i = 0; i < argc; ++i) {
        line += ' ';
        line += argv[i];
    }
    return line;
}

int phaserDebugLevel(const char* dbgloc) {
    if (!dbgloc) return 0;
    const char* hash = strchr(dbgloc, '#');
    // Text before the first # is ignored: x#3 gives 3, and a#2#5 gives 2 because atoi stops at the
    // second #. Without digits, as in x#, atoi gives 0, the same level as unset.
    return hash ? atoi(hash + 1) : 1;
}

} // namespace quiravel
