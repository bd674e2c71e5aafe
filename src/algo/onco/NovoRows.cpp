/*
 * Builds one shared table of option rows, each joining an option's name, help, kind and range to
 * the setter that stores its value. Most setters are templates aimed at a field of NovoCaller or
 * of its param; the k-mer list and the soft-clip switch have functions of their own. The table is
 * built once, on the first call of get, and is handed out by const reference, so a caller that
 * needs a change has to make it on a copy.
 */
#include "algo/onco/NovoRows.h"

#include "algo/onco/NovoCaller.h"
#include "algo/vcall/Haplotyper.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

// Parses the list straight into the caller's parameters and throws when that fails. The cast is
// unchecked, so these rows may only be used with an algorithm that is a NovoCaller. The message
// shows the list without a leading +.
void setKmerSizes(Algo& a, const OptionValue& v) {
    if (!Haplotyper::parseKmerSizes(v.text, static_cast<NovoCaller&>(a).param.kmer_sizes))
        throw InvalidArgument(Haplotyper::kmerSizesZeroLine(a.name, v.text) + a.name + ": kmer size list " +
                              (v.text[0] == '+' ? v.text + 1 : v.text));
}

// Sets the lowest bit and leaves the others as they are; a switch has no value to read.
void trimSoftClip(Algo& a, const OptionValue&) {
    static_cast<NovoCaller&>(a).param.trim_soft_clip |= 1u;
}

NovoRows buildRows() {
    using Row = AlgoOptionRow;
    using C = NovoCaller;
    using P = VOradudivera2::Param;
    using G = FeatureGraphParam;
    constexpr ValueKind Int = ValueKind::Int, Real = ValueKind::Real, Text = ValueKind::PlainText;
    constexpr double kIntMax = kAnyIntMax;
    // The rows fill the members of NovoRows by position, so their order must be that of the
    // declaration. Two swapped rows would still compile, and a caller would then place one option
    // where it names another. In each row the two numbers after the kind are the range, as 0 and
    // 255 for fg_min_base_qual; the text and path rows leave both at 0.
    return NovoRows{
        {{"normal_sample", 1, 0, "Normal sample name"}, Text, 0, 0, storeValue<&C::normal_sample>},
        {{"tumor_sample", 1, 0, "Tumor sample name"}, Text, 0, 0, storeValue<&C::tumor_sample>},
        {{"dbsnp", 1, 'd', "dbSNP file"},
         ValueKind::ReadPath,
         0,
         0,
         storeValue<&C::dbsnpText>,
         kVcfIndexSuffixes},
        // Every COSMIC and panel file given is used.
        Row{{"cosmic", 1, 0, "Cosmic file"},
            ValueKind::ReadPath,
            0,
            0,
            storeValue<&C::cosmic>,
            kVcfIndexSuffixes}
            .listOfFiles()
            .appliedAsRead(),
        Row{{"pon", 1, 0, "Panel-of-normal file"},
            ValueKind::ReadPath,
            0,
            0,
            storeValue<&C::pon>,
            kVcfIndexSuffixes}
            .listOfFiles()
            .appliedAsRead(),
        {{"kmer_sizes", 1, 0, nullptr}, Text, 0, 0, setKmerSizes},
        {{"assemble_mode", 1, 0, nullptr}, Int, 0, kIntMax, storeIn<&C::param, &P::assemble_mode>},
        {{"resample_depth", 1, 0, nullptr}, Int, 0, kIntMax, storeIn<&C::param, &P::resample_depth>},
        // A window length and a divisor: 0 would divide by zero.
        {{"resample_read_len", 1, 0, nullptr}, Int, 1, kIntMax, storeIn<&C::param, &P::resample_read_len>},
        {{"fg_min_base_qual", 1, 0, nullptr},
         Int,
         0,
         255,
         storeIn<&C::param, &P::featureGraph, &G::fg_min_base_qual>},
        {{"fg_min_depth", 1, 0, nullptr},
         Int,
         0,
         kIntMax,
         storeIn<&C::param, &P::featureGraph, &G::fg_min_depth>},
        {{"fg_min_indel_support", 1, 0, nullptr},
         Int,
         0,
         kIntMax,
         storeIn<&C::param, &P::featureGraph, &G::fg_min_indel_support>},
        {{"fg_min_indel_ratio", 1, 0, nullptr},
         Real,
         0,
         1,
         storeIn<&C::param, &P::featureGraph, &G::fg_min_indel_ratio>},
        {{"fg_min_snp_support", 1, 0, nullptr},
         Int,
         0,
         kIntMax,
         storeIn<&C::param, &P::featureGraph, &G::fg_min_snp_support>},
        {{"fg_min_snp_ratio", 1, 0, nullptr},
         Real,
         0,
         1,
         storeIn<&C::param, &P::featureGraph, &G::fg_min_snp_ratio>},
        {{"fg_min_scaffold_support", 1, 0, nullptr},
         Int,
         0,
         kIntMax,
         storeIn<&C::param, &P::featureGraph, &G::fg_min_scaffold_support>},
        {{"tumor_contamination_frac", 1, 0, "Estimated tumor contamination fraction (default: 0.)"},
         Real,
         0,
         1,
         storeIn<&C::param, &P::tumor_contamination_frac>},
        {{"normal_contamination_frac", 1, 0, "Estimated normal contamination fraction (default: 0.)"},
         Real,
         0,
         1,
         storeIn<&C::param, &P::normal_contamination_frac>},
        {{"area_info", 1, 0, "Active region table output file"}, Text, 0, 0, storeValue<&C::area_info>},
        {{"read_flag_mask", 1, 0, nullptr}, Text, 0, 0, storeIn<&C::param, &P::read_flag_mask_text>},
        {{"bam_output", 1, 0, nullptr}, Text, 0, 0, storeValue<&C::bam_output>},
        {{"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"}, ValueKind::Switch, 0, 0, trimSoftClip},
    };
}

} // namespace

const NovoRows& NovoRows::get() {
    // A local static is initialised once even with several threads, and the reference stays good
    // until the program ends.
    static const NovoRows rows = buildRows();
    return rows;
}

} // namespace quiravel
