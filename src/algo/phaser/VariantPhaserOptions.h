// The options of VariantPhaser: the parameter block every engine reads, the
// option rows (parsing and help) and the table that sends each option's
// value, checked, to its field. Also the command line written into the
// output header and the debug level taken from `dbgloc`.
//
// Parsing runs once on the main thread, before any engine exists; the
// parameters are read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "algo/AlgoOptionTable.h"

namespace quiravel {

struct VariantPhaserParam {
    uint32_t read_flag_mask = 0x360704;  // reads sharing a bit are never fetched
    uint32_t read_flag_fixed = 0x360204; // bits the option cannot clear
    int var_type = 1;                    // 1 SNP, 2 INDEL, 3 both; stored, unused
    int ploidy = 2;
    double call_conf = 30.0;  // log10 margin to join blocks across a shard border
    int shard_buffer = 10000; // bases each engine reads beyond its shard
    int max_region_size = 100000000;
    int max_region_vars = 50000000;
    int min_region_link = 1;
    bool trust_input_gt = false; // stored, unused
    int prune_factor = 3;
    double prune_ratio = 0.15;
    bool output_unphased = true;
    int min_phase_depth = 0;
    double min_phase_depth_ratio = 0.2;
    double min_phase_relative_ratio = 0.2;
    double max_poor_depth_ratio = 1.0;
    int ignore_del_len = 300; // negative: long deletions count as coverage
    std::string out_bed;
    bool output_bed_tag = false;
};

// Everything the option words set.
struct VariantPhaserSettings {
    VariantPhaserParam param;
    std::string vcf;    // --vcf
    std::string output; // the one word after the options
    std::string outExt; // --out_ext
};

// What the option rows fill: an algorithm read with the table derives from
// it and hands over the settings its options go to.
class VariantPhaserOptionTarget {
public:
    virtual VariantPhaserSettings& phaserSettings() = 0;

protected:
    ~VariantPhaserOptionTarget() = default;
};

// The options: their help lines and value checks. The table is read into an
// Algo that is a VariantPhaserOptionTarget.
const AlgoOptionTable& variantPhaserOptionTable();

// Parses the algorithm's words (argv[0] is the algorithm's name `name`):
// options in any order, then exactly one output. Throws InvalidArgument
// with texts that begin with the name: ": unknown option", ": missing output
// file", ": extra argument after output", ": missing input file",
// ": unknown variant type V", ": invalid ploidy V" (only 2 is phased), and
// the value checks' texts for numbers.
void parseVariantPhaserOptions(const std::string& name, int argc, char** argv, VariantPhaserSettings& out);
// The words after the options, once `owner` has read them into `out`: the
// output, with the texts of parseVariantPhaserOptions.
void takeVariantPhaserOutput(const Algo& owner, int argc, char** argv, VariantPhaserSettings& out);

// The driver's command line, " --algo", then every word of the group.
std::string phaserCommandLine(const std::string& driverCommandLine, int argc, char** argv);

// The debug level a `dbgloc` value selects: 0 when unset (null), else the
// integer after the first '#', else 1.
int phaserDebugLevel(const char* dbgloc);

} // namespace quiravel
