// The feature machinery of the germline genotype models: the 82-column
// feature-name table, the encoders of the categorical features, the model's
// input columns, and the steps that turn parsed VCF records into feature
// records (extraction, the per-input DB flag, the neighbourhood features,
// completion and mirroring).
//
// A DNAModelData is built once by its owner (DNAModelApply, its streamer,
// DNAModelTrain), set up from a model bundle on the main thread, and only read
// afterwards: every step below is const and writes only its record arguments,
// so engines and workers call them concurrently on their own records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quiravel {

class VariantContext;
class VCFHeader;

class DNAModelData {
public:
    static constexpr int kFeatureCount = 82;
    // Model versions: up to kMirrorByRpaVersion a repeat feature list means
    // mirroring of repeat indels; from kMirrorAllVersion on, every eligible
    // record is mirrored unless the model says otherwise; kMaxVersion is the
    // newest content these readers know.
    static constexpr uint64_t kMirrorByRpaVersion = 20220111;
    static constexpr uint64_t kMirrorAllVersion = 20220112;
    static constexpr uint64_t kMaxVersion = 20220301;

    template <typename T>
    class Encoder {
    public:
        explicit Encoder(const std::vector<T>& vocabulary);
        virtual ~Encoder() = default;
        // The value's code; a value outside the vocabulary gets the
        // vocabulary's size.
        int encode(const T& v) const;

        std::vector<T> values;
        std::map<T, int> index;
    };

    struct Column {
        std::string name;
        int index = 0; // column of the full feature vector
        bool categorical = false;
    };

    // The feature record of one VCF record and the first sample. Numeric
    // fields start at zero.
    struct Record {
        int32_t db_present = 0;
        int32_t label = -1;
        int32_t type = -1; // 0 SNP, 1 INDEL, -1 nothing to model
        int32_t ploidy = 0;
        int32_t pos = 0;
        int32_t alt_count = 0;
        int32_t a1 = 0, a2 = 0;
        double qual = 0, mq_rank_sum = 0, fs = 0, mq = 0, sor = 0;
        int32_t dp = 0, mq0 = 0;
        double qd = 0, nbq = 0;
        int32_t gq = 0, sample_dp = 0, udp = 0;
        bool db = false, non_ref = false;
        double read_pos_end_dist = 0, entropy = 0;
        std::string ac, mleaf, ref, alt, ru, ref_alt, ac_mleaf;
        int32_t ad[3] = {0, 0, 0};
        int32_t pl[6] = {0, 0, 0, 0, 0, 0};
        double pl_r[5] = {0, 0, 0, 0, 0};
        double pl_diff = 0, pl_diff_over_dp = 0, dp_diff_ratio = 0, ad_1_r = 0, ad_2_r = 0, ad_diff_dp = 0;
        double pl_12_diff_r = 0, pl_12_diff_dp = 0, pl_23_diff_dp = 0, pl_13_diff_dp = 0;
        int32_t ad_12_diff = 0;
        double mq_by_nbq = 0, mqrs_by_dp = 0, udp_r = 0, gq_by_dp = 0, pl_34_diff_r = 0, pl_35_diff_r = 0;
        int32_t pl_01_diff = 0, pl_02_diff = 0, udp_diff = 0;
        double mq_prev_diff_r = 0, mq_after_diff_r = 0, pos_dist_mean = 0, mq_diff_mean = 0;
        double qual_prev_diff_r = 0, qual_after_diff_r = 0;
        int32_t nb[4] = {0, 0, 0, 0};
        double nb_qual_mean[3] = {0, 0, 0}, nb_mq_mean[3] = {0, 0, 0}, nb_nbq_mean[3] = {0, 0, 0};
        double nb_gq_mean[3] = {0, 0, 0}, nb_read_pos_end_dist_mean[3] = {0, 0, 0},
               nb_ad_diff_dp_mean[3] = {0, 0, 0};
        int32_t ru_length = 0;
        double ru_base_r[4] = {0, 0, 0, 0};
        int32_t rpa[3] = {0, 0, 0};
        int32_t rpa_1_d = 0, rpa_2_d = 0;
        int32_t ac_code = 0, db_code = 0, ref_code = 0, alt_code = 0, ac_mleaf_code = 0, ref_alt_code = 0;
        int32_t ru_code = 0;
        double gc = 0;
    };

    DNAModelData();

    // Resolves the bundle's feature lists into input columns and sets the
    // mirror mode. A name the table lacks throws InvalidArgument.
    void setup(uint64_t version, const std::map<std::string, std::string>& params,
               const std::vector<std::string>& snpFeatures, const std::vector<std::string>& indelFeatures);

    // Fills `r` from a parsed record, reading the header's first sample. A GT
    // allele index outside the record's alleles, or a number that does not
    // read, throws RuntimeError naming the record.
    void extractFeatures(const VariantContext& vc, const VCFHeader& header, Record& r) const;
    void setDbPresent(std::vector<Record>& records, int value) const;
    // Records in ascending position order.
    void computeNeighborFeatures(std::vector<Record>& records) const;
    void completeRecord(Record& r) const;
    // Rewrites an eligible two-ALT record with the ALTs exchanged; false when
    // the record has no mirror image under the model's mirror mode.
    bool mirrorRecord(Record& r) const;
    // The 82 values of the full feature vector, in column order.
    void fullFeatures(const Record& r, double out[kFeatureCount]) const;

    // Default feature lists of a new model.
    static std::vector<std::string> defaultSnpFeatures();
    static std::vector<std::string> defaultIndelFeatures();
    static bool isCategorical(const std::string& name);

    // The owner's name, the first word of the record errors.
    std::string name = "DNAModel";
    std::vector<std::string> feature_names;
    std::map<std::string, int> feature_index;

    struct SnpEncoders {
        Encoder<std::string> ac, ref, alt, ref_alt, ac_mleaf;
        Encoder<bool> db;
    };
    struct IndelEncoders {
        Encoder<std::string> ac, ref, alt, ru;
        Encoder<bool> db;
    };
    SnpEncoders snp_encoders;
    IndelEncoders indel_encoders;

    uint64_t model_version = 0;
    int mirror_mode = 0;
    std::vector<Column> snp_columns;
    std::vector<Column> indel_columns;
};

// Strand statistics of a strand-count table (ref forward, ref reverse, alt
// forward, alt reverse), as the models read them: the symmetric odds ratio,
// and the phred-scaled two-sided Fisher test of the table scaled to about 200
// reads when it holds more than 400.
double modelStrandOddsRatio(const int sb[4]);
double modelFisherStrand(const int sb[4]);

// Counts the alleles of a GT text ("0/1", "1|2", "./.") into counts, a slot
// per allele of the record, and returns how many alleles it names (no-calls
// included): its ploidy. An allele that is no number, or whose index has no
// slot, throws RuntimeError "<name>: Invalid GT <text> at <contig>:<pos>".
int countGenotypeAlleles(const std::string& gt, std::vector<int>& counts, const std::string& name,
                         const VariantContext& vc);

} // namespace quiravel
