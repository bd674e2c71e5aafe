/*
 * Does the set-up that the callers on the novo engine share before a run: it checks inputs and
 * outputs, prepares the pair HMM and the power table, and declares the header lines and sample
 * columns. initCommon comes first, as it finds the samples whose indices addHeader uses for the
 * columns, and it empties the annotation list that addHeader fills. A bad file, name or model is
 * reported by an exception, before work on the reads begins.
 */
#include "algo/onco/NovoSetup.h"

#include <sys/stat.h>

#include <map>
#include <strings.h>
#include <utility>

#include "algo/onco/AreaInfoFile.h"
#include "algo/onco/PowerCalculator.h"
#include "algo/onco/VOradudivera2.h"
#include "algo/vcall/Genotyper.h"
#include "algo/vcall/RegionFrame.h"
#include "base/Exception.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

void NovoSetup::checkOutputs(VOradudivera2& a, const std::string& areaInfo) {
    // Every output of the run, by its final name: none may be another, an
    // input, or sit in a directory that does not exist.
    const std::string& output = a.output;
    // The index names are listed too, so that no other output can take the name of an index.
    std::vector<std::string> outs = {output, output + ".tbi"};
    // "-" stands for standard output, which has no directory to check; an empty name is passed
    // over below.
    const std::string vcfOutput = output == "-" ? std::string() : output;
    if (!a.bam_output.empty()) outs.insert(outs.end(), {a.bam_output, a.bam_output + ".bai"});
    if (!areaInfo.empty()) outs.push_back(areaInfo);
    for (size_t i = 0; i < outs.size(); ++i)
        for (size_t j = i + 1; j < outs.size(); ++j)
            if (outs[i] == outs[j])
                throw InvalidArgument(
                    err_msg("%s: output %s is named twice", a.name.c_str(), outs[i].c_str()));
    for (const std::string& o : {vcfOutput, a.bam_output, areaInfo}) {
        if (o.empty()) continue;
        RunInputs::checkOutput(o);
        const size_t slash = o.rfind('/');
        // The directory of x.vcf is ".", of /x.vcf "/" and of out/x.vcf "out". The case of a slash
        // at 0 is needed because the cut would leave an empty name.
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : o.substr(0, slash);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw InvalidArgument(
                err_msg("%s: cannot write %s: no such directory", a.name.c_str(), o.c_str()));
        // A folder that takes no new files (read-only, no permission) is
        // found now too, not when the parts' folder is made beside it.
        RunInputs::checkOutputAhead(o);
    }
}

// Accepts a model name in any case or the path of a regular file. A name wins over a file of the
// same name.
void NovoSetup::setPcrIndelModel(VOradudivera2& a, const char* text) {
    static const char* const kModels[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
    VOradudivera2::Param& p = a.param;
    for (int i = 0; i < 4; ++i)
        if (!strcasecmp(text, kModels[i])) {
            // The place in the list is the model's number, so aggressive gives 2. The file name is
            // cleared because initCommon prefers a file whenever one is set, and an earlier
            // setting would win over this one.
            p.pcr_indel_model = i;
            p.pcr_indel_model_file.clear();
            return;
        }
    struct stat st;
    if (stat(text, &st) != 0 || !S_ISREG(st.st_mode))
        throw InvalidArgument(a.name + ": invalid PCR indel model " + text);
    p.pcr_indel_model_file = text;
    // Registered as an input of the run once it is known to exist.
    RunInputs::add(text);
}

// Brings the caller to the point where it can take reads. The order counts: the variant files are
// probed before the outputs are checked, and findSamples comes before the pair HMM is built, which
// takes the normal's index.
void NovoSetup::initCommon(VOradudivera2& a, const Inputs& in) {
    const char* n = a.name.c_str();
    VOradudivera2::Param& p = a.param;
    const NovoParam& novo = *in.novo;
    a.checkInputs();
    if (!in.dbsnp.empty()) a.dbsnpPath = in.dbsnp;
    if (!in.given.empty()) a.givenPath = in.given;
    // The flag is true for the dbSNP, COSMIC and panel files and false for the given alleles. The
    // pointers refer to strings of the caller and of `in`, which must not change while the list is
    // in use.
    std::vector<std::pair<const std::string*, bool>> files;
    if (!in.dbsnp.empty()) files.emplace_back(&in.dbsnp, true);
    for (const std::string& path : *in.cosmic) files.emplace_back(&path, true);
    for (const std::string& path : a.pon) files.emplace_back(&path, true);
    if (!in.given.empty()) files.emplace_back(&in.given, false);
    std::vector<Contig> refContigs;
    std::map<std::string, int> refNames;
    a.ctx->reference->getContigs(refContigs, refNames);
    for (const auto& [path, resource] : files) {
        a.probeVariantFile(*path, resource);
        // Records only on contigs the reference lacks: another genome's file.
        VCFCache probe(path->c_str());
        const std::vector<Contig>& used = probe.getContigs();
        // One contig name in common is enough, and a file that lists no contigs is accepted. A
        // file with only 1 and 2 is refused for a reference that has only chr1 and chr2.
        bool shared = used.empty();
        for (const Contig& c : used) shared = shared || refNames.count(c.name) != 0;
        if (!shared && resource)
            throw InvalidArgument(
                err_msg("%s: Contigs in vcf %s are not compatible with reference", n, path->c_str()));
        if (!shared)
            throw InvalidArgument(
                err_msg("%s: contigs in vcf %s are not compatible with the reference", n, path->c_str()));
    }
    checkOutputs(a, in.areaInfo);
    VOradudivera2::configureDebug();
    a.findSamples();
    in.power->init(novo.power_max_depth, novo.power_error_rate, 0, (double)novo.min_strand_bias_lod, 0);
    std::vector<double> priors;
    if (!VariantCallAlgo::coalescentPriors(0.001, 2, priors) ||
        !VariantCallAlgo::coalescentPriors(0.000125, 2, priors))
        throw RuntimeError("Invalid sum of priors");

    // A model file takes the place of the numbered model.
    a.pairhmm = p.pcr_indel_model_file.empty()
                    ? std::make_unique<PairHMM>(p.pcr_indel_model, a.normalIndex)
                    : std::make_unique<PairHMM>(p.pcr_indel_model_file.c_str(), a.normalIndex);
    if (novo.no_mapq_cap) a.pairhmm->setParams({{"tumor:mapQualCap", 60.0}});
    a.applyPhmmParam();
    // Set after applyPhmmParam, so that call cannot replace it.
    if (in.keepPoorlyModeledReads) a.pairhmm->setParams({{"filterPoorlyModeledRead", 0.0}});
    a.emit_mode = VariantCallAlgo::kEmitVariant;
    const int32_t trims[4] = {75, 20, 75, 100};
    std::copy(trims, trims + 4, a.trim_params);
    // Takes out INFO annotations that may have been put in before; addHeader adds its own later.
    for (const char* k :
         {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
          "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
        a.removeInfoAnnotation(k);
    // Starts from an empty list, so the FORMAT annotations are those added from here on.
    a.formatAnnotations.clear();
    if (!a.bam_output.empty())
        a.hapWriter = makeHapBamWriter(*a.ctx->reads->getHeader(), a.name, a.bamCommandLine_);
}

// Removes a DP line already there before it adds this one, as the header should declare an ID
// once.
void NovoSetup::addDepthFormat(VCFHeader& header) {
    header.removeFormat("DP");
    header.addFormat("DP", "1", "Integer",
                     "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
}

// Declares what the records may carry. The switches in h add a filter together with the fields
// that belong to it, so that a record does not use an ID the header lacks.
void NovoSetup::addHeader(VOradudivera2& a, const Header& h) {
    VCFHeader& header = a.header;
    // VCF wants the description in double quotes, and the header calls here are given the text
    // with the quotes in it.
    auto quoted = [](const char* text) { return std::string("\"") + text + "\""; };
    static const char* const kFilters[][2] = {
        {"PASS", "Accept as a confident somatic mutation"},
        {"alt_allele_in_normal", "Evidence seen in the normal sample"},
        {"clustered_events", "Clustered events observed in the tumor"},
        {"germline_risk", "Evidence indicates this site is germline, not somatic"},
        {"homologous_mapping_event", "More than three events were observed in the tumor"},
        {"multi_event_alt_allele_in_normal", "Multiple events observed in tumor and normal"},
        {"panel_of_normals", "Seen in at least 2 samples in the panel of normals"},
        {"str_contraction", "Site filtered due to contraction of short tandem repeat region"},
        {"t_lod_fstar", "Tumor does not meet likelihood threshold"},
        {"triallelic_site", "Site filtered because more than two alt alleles pass tumor LOD"},
        {"low_t_alt_frac", "Site filtered due to low alt allele fraction"},
    };
    for (const auto& f : kFilters)
        header.addItem("FILTER", f[0], "Description", quoted(f[1]).c_str(), nullptr);
    header.addFormat("AF", "1", "Float", "\"Allele fraction of the event in the tumor\"");
    if (h.depthFormat) addDepthFormat(header);
    for (const char* id : {"GQ", "GT", "PL"}) header.addStandardFormat(id);
    // ID, Number, Type, Description.
    static const char* const kInfos[][4] = {
        {"DB", "0", "Flag", "dbSNP Membership"},
        {"ECNT", "1", "Integer", "Number of events in this haplotype"},
        {"HCNT", "1", "Integer", "Number of haplotypes that support this variant"},
        {"MAX_ED", "1", "Integer", "Maximum distance between events in this active region"},
        {"MIN_ED", "1", "Integer", "Minimum distance between events in this active region"},
        {"NLOD", "1", "Float", "Normal LOD score"},
        {"PON", "1", "Integer", "Count from Panel of Normals"},
        {"TLOD", "1", "Float", "Tumor LOD score"},
    };
    for (const auto& f : kInfos) header.addInfo(f[0], f[1], f[2], quoted(f[3]).c_str());
    // The record annotations; the annotators declare their own lines.
    for (const char* k : {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS"})
        a.addFormatAnnotation(k);
    for (const char* k : {"RPA", "RU", "STR"}) a.addInfoAnnotation(k);
    if (h.rankSums)
        for (const char* k : {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS",
                              "ReadPosEndDistPS", "NBQPS"})
            a.addFormatAnnotation(k);
    // Phasing adds both keys or removes both, so neither is left over from an earlier set-up when
    // phasing is off.
    for (const char* k : {"PID", "PGT"}) {
        if (a.param.phasing)
            a.addFormatAnnotation(k);
        else
            a.removeFormatAnnotation(k);
    }
    if (h.clusteredReadPosition) {
        header.addItem("FILTER", "clustered_read_position", "Description",
                       "\"Evidence for somatic variant clusters near the ends of reads\"", nullptr);
        for (const char* k :
             {"MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET", "MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET"})
            a.addInfoAnnotation(k);
    }
    if (h.strandBias) {
        header.addItem("FILTER", "strand_artifact", "Description",
                       "\"Evidence for alt allele comes from one read direction only\"", nullptr);
        static const char* const kStrand[][2] = {
            {"TLOD_FWD", "TLOD from forward reads only"},
            {"TLOD_REV", "TLOD from reverse reads only"},
            {"TUMOR_SB_POWER_FWD", "Strand bias power for forward reads"},
            {"TUMOR_SB_POWER_REV", "Strand bias power for reverse reads"},
        };
        for (const auto& f : kStrand) header.addInfo(f[0], "1", "Float", quoted(f[1]).c_str());
    }
    if (h.entropy) header.addFormat("HENTROPY", "1", "Float", "\"Haplotype entropy in active region\"");
    // The columns: tumor, then the normal when there is one.
    a.clearSampleColumns();
    // The order of the calls is the order of the columns, after the old ones are cleared: tumor
    // first, normal second. A tumor-only run has one column.
    a.addSampleColumn(a.tumor_sample, a.tumorIndex);
    if (!a.tumorOnly()) a.addSampleColumn(a.normal_sample, a.normalIndex);
}

} // namespace quiravel
