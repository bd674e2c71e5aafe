#include "algo/phaser/VariantPhaserOptions.h"

#include <strings.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "readdata/filter/ReadFlagMask.h"

namespace quiravel {

const OptionSpec kVariantPhaserOptions[] = {
    {"read_flag_mask", 1, 0, nullptr},
    {"var_type", 1, 0, nullptr},
    {"vcf", 1, 'v', "input vcf file"},
    {"ploidy", 1, 0, nullptr},
    {"call_conf", 1, 0, nullptr},
    {"max_region_size", 1, 0, nullptr},
    {"max_region_vars", 1, 0, nullptr},
    {"min_region_link", 1, 0, nullptr},
    {"trust_input_gt", 1, 0, nullptr},
    {"prune_factor", 1, 0, nullptr},
    {"prune_ratio", 1, 0, nullptr},
    {"min_phase_depth", 1, 0, nullptr},
    {"min_phase_depth_ratio", 1, 0, nullptr},
    {"min_phase_relative_ratio", 1, 0, nullptr},
    {"max_poor_depth_ratio", 1, 0, nullptr},
    {"ignore_del_len", 1, 0, nullptr},
    {"out_bed", 1, 0, nullptr},
    {"output_bed_tag", 1, 0, nullptr},
    {"out_ext", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

namespace {

using Apply = void (*)(const std::string& name, const char* opt, const char* v, VariantPhaserSettings& s);

int anyInt(const std::string& name, const char* opt, const char* v) {
    return decimalOptionValue(name, opt, v, INT_MIN + 1L, INT_MAX);
}

double anyDouble(const std::string& name, const char* opt, const char* v) {
    return doubleOptionValue(name, opt, v, -DBL_MAX, DBL_MAX);
}

// Region limits below 2 would cut empty regions for ever.
int regionLimit(const std::string& name, const char* opt, const char* v) {
    return decimalOptionValue(name, opt, v, 2, INT_MAX);
}

// Option -> target field and value check. Options not listed here (none
// today) would be refused as unknown.
const struct Rule {
    const char* option;
    Apply apply;
} kRules[] = {
    {"read_flag_mask",
     [](const std::string&, const char*, const char* v, VariantPhaserSettings& s) {
         s.param.read_flag_mask = static_cast<uint32_t>(parseReadFlagMask(
             static_cast<int>(s.param.read_flag_mask), v, static_cast<int>(s.param.read_flag_fixed)));
     }},
    {"var_type",
     [](const std::string& name, const char*, const char* v, VariantPhaserSettings& s) {
         if (strcasecmp(v, "SNP") == 0)
             s.param.var_type = 1;
         else if (strcasecmp(v, "INDEL") == 0)
             s.param.var_type = 2;
         else if (strcasecmp(v, "BOTH") == 0 || strcasecmp(v, "ALL") == 0)
             s.param.var_type = 3;
         else
             throw InvalidArgument(name + ": unknown variant type " + v);
     }},
    {"vcf", [](const std::string&, const char*, const char* v, VariantPhaserSettings& s) { s.vcf = v; }},
    {"ploidy",
     [](const std::string& name, const char*, const char* v, VariantPhaserSettings& s) {
         // Only diploid phasing exists: any other ploidy is refused here, not at
         // the first region after the outputs were opened.
         if (strcmp(v, "2") != 0) throw InvalidArgument(name + ": invalid ploidy " + v);
         s.param.ploidy = 2;
     }},
    {"call_conf", [](const std::string& name, const char* opt, const char* v,
                     VariantPhaserSettings& s) { s.param.call_conf = anyDouble(name, opt, v); }},
    {"max_region_size",
     [](const std::string& name, const char* opt, const char* v, VariantPhaserSettings& s) {
         s.param.max_region_size = regionLimit(name, opt, v);
     }},
    {"max_region_vars",
     [](const std::string& name, const char* opt, const char* v, VariantPhaserSettings& s) {
         s.param.max_region_vars = regionLimit(name, opt, v);
     }},
    {"min_region_link", [](const std::string& name, const char* opt, const char* v,
                           VariantPhaserSettings& s) { s.param.min_region_link = anyInt(name, opt, v); }},
    {"trust_input_gt", [](const std::string& name, const char* opt, const char* v,
                          VariantPhaserSettings& s) { s.param.trust_input_gt = anyInt(name, opt, v) != 0; }},
    {"prune_factor", [](const std::string& name, const char* opt, const char* v,
                        VariantPhaserSettings& s) { s.param.prune_factor = anyInt(name, opt, v); }},
    {"prune_ratio", [](const std::string& name, const char* opt, const char* v,
                       VariantPhaserSettings& s) { s.param.prune_ratio = anyDouble(name, opt, v); }},
    {"min_phase_depth", [](const std::string& name, const char* opt, const char* v,
                           VariantPhaserSettings& s) { s.param.min_phase_depth = anyInt(name, opt, v); }},
    {"min_phase_depth_ratio",
     [](const std::string& name, const char* opt, const char* v, VariantPhaserSettings& s) {
         s.param.min_phase_depth_ratio = anyDouble(name, opt, v);
     }},
    {"min_phase_relative_ratio",
     [](const std::string& name, const char* opt, const char* v, VariantPhaserSettings& s) {
         s.param.min_phase_relative_ratio = anyDouble(name, opt, v);
     }},
    {"max_poor_depth_ratio",
     [](const std::string& name, const char* opt, const char* v, VariantPhaserSettings& s) {
         s.param.max_poor_depth_ratio = anyDouble(name, opt, v);
     }},
    {"ignore_del_len", [](const std::string& name, const char* opt, const char* v,
                          VariantPhaserSettings& s) { s.param.ignore_del_len = anyInt(name, opt, v); }},
    {"out_bed",
     [](const std::string&, const char*, const char* v, VariantPhaserSettings& s) { s.param.out_bed = v; }},
    {"output_bed_tag", [](const std::string& name, const char* opt, const char* v,
                          VariantPhaserSettings& s) { s.param.output_bed_tag = anyInt(name, opt, v) != 0; }},
    {"out_ext",
     [](const std::string&, const char*, const char* v, VariantPhaserSettings& s) { s.outExt = v; }},
};

const Rule* ruleFor(const char* option) {
    for (const Rule& r : kRules)
        if (strcmp(r.option, option) == 0) return &r;
    return nullptr;
}

} // namespace

void parseVariantPhaserOptions(const std::string& name, int argc, char** argv, VariantPhaserSettings& out) {
    OptionParser parser;
    parser.add(kVariantPhaserOptions);
    int longIndex = -1;
    int c;
    while ((c = parser.parse(argc, argv, &longIndex)) != -1) {
        const char* option = nullptr;
        if (c == 0)
            option = parser.longName(longIndex);
        else if (c == 'v')
            option = "vcf";
        const Rule* rule = option ? ruleFor(option) : nullptr;
        if (!rule) throw InvalidArgument(name + ": unknown option");
        rule->apply(name, option, optarg, out);
    }
    if (optind >= argc) throw InvalidArgument(name + ": missing output file");
    if (argc - optind > 1) throw InvalidArgument(name + ": extra argument after output");
    out.output = argv[optind];
    if (out.vcf.empty()) throw InvalidArgument(name + ": missing input file");
}

std::string phaserCommandLine(const std::string& driverCommandLine, int argc, char** argv) {
    std::string line = driverCommandLine + " --algo";
    for (int i = 0; i < argc; ++i) {
        line += ' ';
        line += argv[i];
    }
    return line;
}

int phaserDebugLevel(const char* dbgloc) {
    if (!dbgloc) return 0;
    const char* hash = strchr(dbgloc, '#');
    return hash ? atoi(hash + 1) : 1;
}

} // namespace quiravel
