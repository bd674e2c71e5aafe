/*
 * Turns parsed VCF records into flat numeric rows for the genotype models, with text values
 * replaced by codes from vocabularies built here. Data moves through one Record: extraction fills
 * it from a variant, the neighbourhood step compares it with the others in a position-sorted
 * vector, completion assigns the codes, and a final step lays the fields out in table order. The
 * order matters, because each step reads fields that an earlier one wrote. Mirroring, where the
 * model asks for it, belongs between extraction and completion, since it changes text that the
 * codes are taken from. Absent numbers travel as -999 rather than as errors, while unreadable ones
 * throw.
 */
#include "algo/vmodel/DNAModelData.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

#include "algo/annotator/FisherStrandTest.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

namespace {

// A name's position here is its column number, and fullFeatures writes its values in the same
// order. The two lists must change together: a swapped pair would still compile and would feed the
// model the wrong columns.
const char* const kFeatureNames[DNAModelData::kFeatureCount] = {
    "QUAL",
    "MQRankSum",
    "FS",
    "MQ",
    "MQ0",
    "SOR",
    "DP",
    "QD",
    "NBQ",
    "GQ",
    "Entropy",
    "ReadPosEndDist",
    "AC",
    "DB",
    "REF",
    "ALT",
    "AD_0",
    "AD_2",
    "PL_1",
    "PL_2",
    "PL_3",
    "PL_1_r",
    "PL_5_r",
    "PLdiffOverDP",
    "DPdiffratio",
    "AD_1_r",
    "AD_2_r",
    "AD_diff_DP",
    "PL_12_diff_r",
    "AD_12_diff",
    "PL_12_diff_DP",
    "MQ_by_NBQ",
    "MQRS_by_DP",
    "UDP_r",
    "GQ_by_DP",
    "PL_34_diff_r",
    "PL_35_diff_r",
    "PL_01_diff",
    "PL_02_diff",
    "PL_23_diff_DP",
    "PL_13_diff_DP",
    "mq_prev_diff_r",
    "mq_after_diff_r",
    "pos_dist_mean",
    "mq_diff_mean",
    "qual_prev_diff_r",
    "qual_after_diff_r",
    "UDP_diff",
    "GC",
    "NB_20",
    "NB_100",
    "NB_200",
    "NB_1000",
    "NB_QUAL_MEAN_100",
    "NB_QUAL_MEAN_200",
    "NB_QUAL_MEAN_1000",
    "NB_MQ_MEAN_100",
    "NB_MQ_MEAN_200",
    "NB_MQ_MEAN_1000",
    "NB_NBQ_MEAN_100",
    "NB_NBQ_MEAN_200",
    "NB_NBQ_MEAN_1000",
    "NB_GQ_MEAN_100",
    "NB_GQ_MEAN_200",
    "NB_GQ_MEAN_1000",
    "NB_ReadPosEndDist_MEAN_100",
    "NB_ReadPosEndDist_MEAN_200",
    "NB_ReadPosEndDist_MEAN_1000",
    "NB_AD_diff_DP_MEAN_100",
    "NB_AD_diff_DP_MEAN_200",
    "NB_AD_diff_DP_MEAN_1000",
    "REF_ALT_inter",
    "AC_MLEAF_inter",
    "RU_A_r",
    "RU_C_r",
    "RU_G_r",
    "RU_T_r",
    "RU",
    "RPA_0",
    "RPA_1_d",
    "RPA_2_d",
    "DB_present",
};

// Names the default lists leave out of the common part.
const std::set<std::string> kNotCommon = {
    "MQ0",    "GC", "REF_ALT_inter", "AC_MLEAF_inter", "RU_A_r",  "RU_C_r",    "RU_G_r",
    "RU_T_r", "RU", "RPA_0",         "RPA_1_d",        "RPA_2_d", "DB_present"};
// These names follow the common ones in the default lists. MQ0, GC, the three RPA columns and
// DB_present are in neither default list, yet they are in the table, so setup still accepts them
// from a model.
const std::vector<std::string> kSnpOnly = {"REF_ALT_inter", "AC_MLEAF_inter"};
const std::vector<std::string> kIndelOnly = {"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"};
// Apart from DB_present, which carries the number given to setDbPresent, these columns hold
// encoder codes, whose size has no numeric meaning.
const std::set<std::string> kCategorical = {
    "AC", "DB", "REF", "ALT", "REF_ALT_inter", "AC_MLEAF_inter", "RU", "DB_present"};

// completeRecord uses a base's offset in this string as its slot in ru_base_r, so the order must
// stay that of the RU_A_r, RU_C_r, RU_G_r and RU_T_r columns.
const char kBases[] = "ACGT";

// Works on its own copy. Sorting makes the codes independent of the order in which the loops below
// generate the entries.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// One base, two different bases, three bases whose ends differ, "multi".
std::vector<std::string> shortAlleles() {
    // Gives 4 + 12 + 48 = 64 strings and then "multi", so "multi" has code 64 and a string outside
    // the list encodes as 65. "AAC" is in the list, "ACA" is not.
    std::vector<std::string> v;
    for (char a : std::string(kBases)) {
        v.push_back(std::string(1, a));
        for (char b : std::string(kBases)) {
            if (b != a) v.push_back(std::string{a, b});
            for (char c : std::string(kBases))
                if (c != a) v.push_back(std::string{a, b, c});
        }
    }
    // "multi" goes in after the sort, which pins it to the last code.
    v = sorted(v);
    v.push_back("multi");
    return v;
}

// The empty unit, lengths 4 to 14 as text, one base, two different bases,
// three bases not all the same, "multi".
std::vector<std::string> repeatUnits() {
    std::vector<std::string> v = {""};
    // The lengths are sorted as text, so "10" to "14" come before "4". Their codes do not rise
    // with the length.
    for (int n = 4; n <= 14; ++n) v.push_back(std::to_string(n));
    for (char a : std::string(kBases)) {
        v.push_back(std::string(1, a));
        for (char b : std::string(kBases)) {
            if (b != a) v.push_back(std::string{a, b});
            for (char c : std::string(kBases))
                if (!(a == b && b == c)) v.push_back(std::string{a, b, c});
        }
    }
    // 88 strings are sorted here and "multi" becomes the 89th, with code 88.
    v = sorted(v);
    v.push_back("multi");
    return v;
}

// One ALT base, or two different ALT bases, optionally behind a REF base
// they all differ from ("A_C,G").
std::vector<std::string> snpAlts(char ref) {
    // Pairs are ordered: "C,G" and "G,C" are separate entries with separate codes, so exchanging
    // the ALTs of a record changes its code. For REF A the result is 3 single bases and 6 pairs.
    std::vector<std::string> v;
    for (char a : std::string(kBases)) {
        if (a == ref) continue;
        v.push_back(std::string(1, a));
        for (char b : std::string(kBases))
            if (b != a && b != ref) v.push_back(std::string{a, ',', b});
    }
    return v;
}

// A ref of 0 equals no base, so nothing is filtered out: 4 single bases and 12 pairs, 16 entries.
std::vector<std::string> snpAltVocabulary() {
    return sorted(snpAlts(0));
}

// Each of the 4 REF bases brings 9 ALT texts, 36 entries. The "_" must match the one
// completeRecord puts between ref and alt.
std::vector<std::string> refAltVocabulary() {
    std::vector<std::string> v;
    for (char r : std::string(kBases))
        for (const std::string& a : snpAlts(r)) v.push_back(std::string(1, r) + "_" + a);
    return sorted(v);
}

// 32-bit wrap-around arithmetic, as the feature definitions take integer
// differences.
int32_t sub32(int32_t a, int32_t b) {
    // The subtraction is done unsigned because overflow of signed integers is undefined behaviour.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Truncation toward zero to 32 bits; no such integer gives INT32_MIN.
int32_t trunc32(double x) {
    // The test is written as a negation so that NaN, which fails both comparisons, also takes this
    // exit. The bounds are exclusive and one past the range: 2147483647.9 still truncates to
    // 2147483647.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Returns a reference into the record, or to the shared empty list when either the sample or the
// key is absent, so callers need only check the size. The reference must not outlive vc.
const ValueList& formatValues(const VariantContext& vc, const std::string& sample, const std::string& key) {
    auto s = vc.format.find(sample);
    if (s == vc.format.end()) return kEmptyValues;
    auto k = s->second.find(key);
    return k == s->second.end() ? kEmptyValues : k->second;
}

// Restores the comma-separated text of a list, so two AC values of 1 become "1,1", the spelling
// used in the encoder vocabularies. An empty list gives an empty string.
std::string joined(const ValueList& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += v[i];
    }
    return s;
}

// std::stol throws invalid_argument or out_of_range, both logic_errors, which extractFeatures
// catches and reports with the record's position. It stops at the first character that is not part
// of the number, so "3.7" reads as 3.
int32_t toInt32(const std::string& s) {
    return static_cast<int32_t>(std::stol(s));
}

// -999 marks an absent value throughout the features. Only the first value of a list is read.
double infoDouble(const VariantContext& vc, const char* key) {
    const ValueList& v = vc.getInfo(key);
    return v.empty() ? -999.0 : std::stod(v[0]);
}

// An index past the end of the list gives dflt. extractFeatures relies on this for an ALT slot
// that no allele fills.
int32_t infoInt(const VariantContext& vc, const char* key, size_t i, int32_t dflt) {
    const ValueList& v = vc.getInfo(key);
    return i < v.size() ? toInt32(v[i]) : dflt;
}

// Like infoInt, but reads the values of one sample.
int32_t formatInt(const VariantContext& vc, const std::string& sample, const char* key, size_t i,
                  int32_t dflt) {
    const ValueList& v = formatValues(vc, sample, key);
    return i < v.size() ? toInt32(v[i]) : dflt;
}

// The values that depend on the order of the two ALT alleles.
void deriveAlleleValues(DNAModelData::Record& r) {
    // Entry k-1 holds PL k over PL 0, so pl_r[4] belongs to pl[5]. The division is in double: a PL
    // 0 of zero gives infinity or NaN, not a trap.
    for (int k = 1; k <= 5; ++k) r.pl_r[k - 1] = static_cast<double>(r.pl[k]) / r.pl[0];
    // Sorts a copy so that pl keeps its genotype order, then takes the middle of the first three
    // PLs. PLs 0, 30, 400 give 30, and with a depth of 29 pl_diff_over_dp is 30 / 30 = 1.
    int32_t p[3] = {r.pl[0], r.pl[1], r.pl[2]};
    std::sort(p, p + 3);
    r.pl_diff = p[1];
    r.pl_diff_over_dp = r.pl_diff / (static_cast<double>(r.dp) + 1);
    r.ad_12_diff = sub32(r.ad[1], r.ad[2]);
    // One is added on both sides so that no REF reads still gives a finite ratio: depths 0 and 12
    // give 13 / 1 = 13.
    r.ad_1_r = (static_cast<double>(r.ad[1]) + 1) / (static_cast<double>(r.ad[0]) + 1);
    r.ad_2_r = (static_cast<double>(r.ad[2]) + 1) / (static_cast<double>(r.ad[0]) + 1);
    r.pl_12_diff_r = r.pl_r[0] - r.pl_r[1];
    r.pl_12_diff_dp = sub32(r.pl[1], r.pl[2]) / static_cast<double>(r.dp);
    r.pl_23_diff_dp = sub32(r.pl[2], r.pl[3]) / static_cast<double>(r.dp);
    r.pl_13_diff_dp = sub32(r.pl[1], r.pl[3]) / static_cast<double>(r.dp);
    r.pl_01_diff = sub32(r.pl[1], r.pl[0]);
    r.pl_02_diff = sub32(r.pl[2], r.pl[0]);
    r.pl_34_diff_r = r.pl_r[2] - r.pl_r[3];
    r.pl_35_diff_r = r.pl_r[2] - r.pl_r[4];
}

} // namespace

// A value's code is its position in the vocabulary. Entries must be distinct: emplace keeps the
// first of two equal ones, index then ends up smaller than values, and the code for unknown values
// could coincide with a real one.
template <typename T>
DNAModelData::Encoder<T>::Encoder(const std::vector<T>& vocabulary) : values(vocabulary) {
    for (size_t p = 0; p < values.size(); ++p) index.emplace(values[p], static_cast<int>(p));
}

// An unknown value is not an error. AC "3" against the vocabulary "1,1", "1", "2" gets code 3, one
// past the last.
template <typename T>
int DNAModelData::Encoder<T>::encode(const T& v) const {
    auto it = index.find(v);
    return it == index.end() ? static_cast<int>(index.size()) : it->second;
}

// The template's bodies are in this source file, so other translation units can link only against
// the types instantiated here. A new value type needs its own line.
template class DNAModelData::Encoder<std::string>;
template class DNAModelData::Encoder<bool>;

// The encoders are initialised by position, so their order must follow the members of SnpEncoders
// and IndelEncoders. Codes are positions too: reordering or inserting an entry changes what a
// stored model sees for the same record. The AC and MLEAF texts must match, to the space, those
// that extractFeatures and completeRecord build.
DNAModelData::DNAModelData()
    : snp_encoders{Encoder<std::string>({"1,1", "1", "2"}),
                   Encoder<std::string>({"A", "C", "G", "T"}),
                   Encoder<std::string>(snpAltVocabulary()),
                   Encoder<std::string>(refAltVocabulary()),
                   Encoder<std::string>({"1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"}),
                   Encoder<bool>({false, true})},
      indel_encoders{Encoder<std::string>({"1,1", "1", "2"}), Encoder<std::string>(shortAlleles()),
                     Encoder<std::string>(shortAlleles()), Encoder<std::string>(repeatUnits()),
                     Encoder<bool>({false, true})} {
    feature_names.assign(kFeatureNames, kFeatureNames + kFeatureCount);
    for (int p = 0; p < kFeatureCount; ++p) feature_index.emplace(feature_names[p], p);
}

// The 69 common names in table order, then the 2 for SNPs: 71 columns.
std::vector<std::string> DNAModelData::defaultSnpFeatures() {
    std::vector<std::string> v;
    for (const char* n : kFeatureNames)
        if (!kNotCommon.count(n)) v.push_back(n);
    v.insert(v.end(), kSnpOnly.begin(), kSnpOnly.end());
    return v;
}

// The same 69 common names, then the 5 that describe the repeat unit: 74 columns.
std::vector<std::string> DNAModelData::defaultIndelFeatures() {
    std::vector<std::string> v;
    for (const char* n : kFeatureNames)
        if (!kNotCommon.count(n)) v.push_back(n);
    v.insert(v.end(), kIndelOnly.begin(), kIndelOnly.end());
    return v;
}

bool DNAModelData::isCategorical(const std::string& name) {
    return kCategorical.count(name) != 0;
}

void DNAModelData::setup(uint64_t version, const std::map<std::string, std::string>& params,
                         const std::vector<std::string>& snpFeatures,
                         const std::vector<std::string>& indelFeatures) {
    model_version = version;
    // An explicit "mirror" parameter overrides the default taken from the version, under which
    // 20220111 gives mode 0 and 20220112 gives mode 2. Text without a leading number reads as 0,
    // which turns mirroring off.
    auto m = params.find("mirror");
    if (m != params.end())
        mirror_mode = static_cast<int>(strtol(m->second.c_str(), nullptr, 10));
    else
        mirror_mode = version < kMirrorAllVersion ? 0 : 2;
    // Keeps the order of the given list, so the resolved columns follow the model's own feature
    // order and not the table's.
    auto resolve = [&](const std::vector<std::string>& names) {
        std::vector<Column> cols;
        for (const std::string& n : names) {
            auto it = feature_index.find(n);
            if (it == feature_index.end())
                throw InvalidArgument(
                    err_msg("DNAModel: model file does not match the software version. You may "
                            "want to use a newer software version."));
            cols.push_back(Column{n, it->second, isCategorical(n)});
        }
        return cols;
    };
    // Both lists are resolved into locals first, so an unknown name in either leaves the previous
    // columns in place. The version and the mirror mode have already been set by then.
    std::vector<Column> snp = resolve(snpFeatures);
    std::vector<Column> indel = resolve(indelFeatures);
    snp_columns = std::move(snp);
    indel_columns = std::move(indel);
}

// Fills one record by itself; neighbourhood values and codes come later. A type of -1 means
// nothing to model, and such a record returns early with its remaining numeric fields untouched.
void DNAModelData::extractFeatures(const VariantContext& vc, const VCFHeader& header, Record& r) const {
    const std::string sample = header.samples.empty() ? std::string() : header.samples[0];
    // Position and QUAL first: a record with nothing to model still counts as
    // a neighbour of the others.
    r.pos = vc.pos;
    r.qual = vc.qual;
    r.ref = alleleString(vc.ref);
    // Length alone decides the type: any REF or chosen ALT that is not one character makes the
    // record an INDEL, so a two-base substitution counts as one too.
    r.type = r.ref.size() != 1 ? 1 : 0;
    r.alt.clear();
    r.ac.clear();
    r.ru.clear();
    r.mleaf.clear();
    const int n = static_cast<int>(vc.alts.size()) + 1;
    std::vector<int> counts(n, 0);
    r.ploidy = countGenotypeAlleles(joined(formatValues(vc, sample, "GT")), counts, name, vc);
    r.alt_count = 0;
    r.non_ref = false;
    // n is one past the last allele and stands for "no such ALT". Lookups with it run off the end
    // of the per-allele lists and return their defaults. With one ALT, n is 2: AD has entries 0
    // and 1, so ad[2] becomes 0, and the PLs of the second ALT become -999.
    r.a1 = r.a2 = n;
    if (vc.alts.empty()) {
        r.type = -1;
        return;
    }
    int last = n - 1;
    // A trailing <NON_REF> is a placeholder and not an allele to model, so it is kept out of the
    // range: "C,<NON_REF>" has n = 3 and last = 1. Nothing is left to model when it is the sole
    // ALT, when the genotype is 0/0, or when GT is absent and both counts are 0.
    if (alleleString(vc.alts.back()) == "<NON_REF>") {
        r.non_ref = true;
        last = n - 2;
        if (last < 1 || counts[0] == r.ploidy) {
            r.type = -1;
            return;
        }
    }
    // Picks at most two ALTs in ascending order, so a1 < a2 when both are found. Beside <NON_REF>
    // only called alleles qualify: genotype 1/3 gives a1 = 1 and a2 = 3. Without it the first two
    // listed are taken, called or not.
    for (int i = 1; i <= last; ++i) {
        if (r.non_ref && counts[i] == 0) continue;
        if (r.alt_count == 0)
            r.a1 = i;
        else if (r.alt_count == 1)
            r.a2 = i;
        else
            break;
        ++r.alt_count;
        std::string a = alleleString(vc.alts[i - 1]);
        if (a.size() != 1) r.type = 1;
        if (!r.alt.empty()) r.alt += ',';
        r.alt += a;
    }
    // The number parsers throw subclasses of logic_error, so one handler covers all the fields and
    // can name the position, which is 0-based here and printed 1-based.
    try {
        // With <NON_REF> present the AC text is derived from the genotype and not from INFO: 0/1
        // gives "1", 1/1 gives "2", and two different ALTs give "1,1".
        if (r.non_ref) {
            if (r.alt_count == 2)
                r.ac = "1,1";
            else if (r.alt_count == 1)
                r.ac = counts[0] != 0 ? "1" : "2";
        } else {
            r.ac = joined(vc.getInfo("AC"));
        }
        r.mq_rank_sum = infoDouble(vc, "MQRankSum");
        r.fs = infoDouble(vc, "FS");
        r.mq = infoDouble(vc, "MQ");
        r.mq0 = infoInt(vc, "MQ0", 0, -999);
        r.sor = infoDouble(vc, "SOR");
        r.dp = infoInt(vc, "DP", 0, -999);
        r.qd = infoDouble(vc, "QD");
        r.nbq = infoDouble(vc, "NBQ");
        r.gq = formatInt(vc, sample, "GQ", 0, -999);
        r.gc = infoDouble(vc, "GC");
        r.sample_dp = formatInt(vc, sample, "DP", 0, -999);
        r.udp = infoInt(vc, "UDP", 0, -999);
        r.read_pos_end_dist = infoDouble(vc, "ReadPosEndDist");
        r.entropy = infoDouble(vc, "Entropy");
        r.db = vc.info.count("DB") != 0;
        // Records with <NON_REF> may lack finished annotations, so absent ones are rebuilt from
        // raw values where possible. A negative value is taken to mean absent.
        if (r.non_ref) {
            if (r.mq < 0 && r.dp > 0) {
                double raw = infoDouble(vc, "RAW_MQ");
                // RAW_MQ is treated as a sum of squares over the reads: 108000 at depth 30 gives
                // sqrt(3600) = 60.
                if (raw >= 0) r.mq = std::sqrt(raw / r.dp);
            }
            // Uses the sample's depth, not the INFO depth: QUAL 600 over 30 reads gives 20.
            if (r.qd < 0 && r.sample_dp > 0) r.qd = r.qual / r.sample_dp;
            if (r.fs < 0 && r.sor < 0) {
                int sb[4];
                bool ok = true;
                // Needs all four strand counts and stops at the first one absent, in which case
                // both statistics stay at -999.
                for (int j = 0; j < 4 && ok; ++j) {
                    sb[j] = formatInt(vc, sample, "SB", j, -999);
                    ok = sb[j] >= 0;
                }
                if (ok) {
                    r.sor = modelStrandOddsRatio(sb);
                    // With fewer than 3 reads only the odds ratio is set and fs stays -999. The
                    // sum is 64-bit so that four large counts cannot overflow.
                    if (static_cast<int64_t>(sb[0]) + sb[1] + sb[2] + sb[3] >= 3)
                        r.fs = modelFisherStrand(sb);
                }
            }
        }
        // MLEAF has one value per ALT and none for REF, hence the minus one; an allele without a
        // value counts as 0.
        const ValueList& mleaf = vc.getInfo("MLEAF");
        double m1 =
            r.a1 - 1 >= 0 && static_cast<size_t>(r.a1 - 1) < mleaf.size() ? std::stod(mleaf[r.a1 - 1]) : 0;
        double m2 =
            r.a2 - 1 >= 0 && static_cast<size_t>(r.a2 - 1) < mleaf.size() ? std::stod(mleaf[r.a2 - 1]) : 0;
        double d = m1 - m2;
        // The difference identifies the genotype pattern: 0.5 and 0.5 give 0, a single
        // heterozygous ALT gives 0.5 - 0, and a homozygous one gives 1 - 0. Without MLEAF the
        // difference is 0 as well, so the first text is used.
        r.mleaf = d == 0 ? "[0.5, 0.5]" : d == 0.5 ? "[0.5]" : "[1.0]";
        r.ru = joined(vc.getInfo("RU"));
        r.rpa[0] = infoInt(vc, "RPA", 0, 0);
        // RPA starts with the REF count, so allele numbers index it directly, unlike MLEAF.
        r.rpa[1] = infoInt(vc, "RPA", r.a1, 0);
        r.rpa[2] = infoInt(vc, "RPA", r.a2, 0);
        r.rpa_1_d = sub32(r.rpa[1], r.rpa[0]);
        r.rpa_2_d = sub32(r.rpa[2], r.rpa[0]);
        r.ad[0] = formatInt(vc, sample, "AD", 0, 0);
        r.ad[1] = formatInt(vc, sample, "AD", r.a1, 0);
        r.ad[2] = formatInt(vc, sample, "AD", r.a2, 0);
        // VCF stores the likelihood of diploid genotype j/k, j <= k, at k(k+1)/2 + j. The six
        // slots are ref/ref, ref/a1, a1/a1, ref/a2, a1/a2 and a2/a2. For a1 = 1 and a2 = 3 they
        // read PL entries 0, 1, 2, 6, 7 and 9.
        auto t = [](int k) { return static_cast<size_t>(k) * (k + 1) / 2; };
        const size_t plIndex[6] = {0, t(r.a1), t(r.a1) + r.a1, t(r.a2), t(r.a2) + r.a1, t(r.a2) + r.a2};
        for (int k = 0; k < 6; ++k) r.pl[k] = formatInt(vc, sample, "PL", plIndex[k], -999);
    } catch (const std::logic_error& e) {
        throw RuntimeError(err_msg("%s: Invalid number (%s) at %s:%d", name.c_str(), e.what(),
                                   vc.chrom.c_str(), vc.pos + 1));
    }
    // Kept in its own function because mirrorRecord must repeat it. The values set below do not
    // depend on which ALT comes first; ad_diff_dp, for one, uses the larger of the two ALT depths.
    deriveAlleleValues(r);
    // A percentage of the INFO depth: DP 99 with a sample depth of 89 gives 10 * 100 / 100 = 10.
    r.dp_diff_ratio = static_cast<double>(sub32(r.dp, r.sample_dp)) * 100 / (static_cast<double>(r.dp) + 1);
    r.ad_diff_dp = sub32(std::max(r.ad[1], r.ad[2]), r.ad[0]) / static_cast<double>(r.dp);
    r.mq_by_nbq = (r.mq + 1) / (r.nbq + 1);
    r.mqrs_by_dp = (r.mq_rank_sum + 1) / (static_cast<double>(r.dp) + 1);
    r.udp_diff = sub32(r.udp, r.dp);
    r.udp_r = static_cast<double>(r.dp) / r.udp;
    r.gq_by_dp = (static_cast<double>(r.gq) + 1) / (static_cast<double>(r.dp) + 1);
}

// Sets one value for the whole batch; fullFeatures passes it on as the last column.
void DNAModelData::setDbPresent(std::vector<Record>& records, int value) const {
    for (Record& r : records) r.db_present = value;
}

// Compares each record with its direct neighbours and then with everything in four window widths.
// A Record has no contig field, so the vector must hold one contig only. Working in place is fine
// because the fields read here (position, quality and the like) are never among those written.
void DNAModelData::computeNeighborFeatures(std::vector<Record>& records) const {
    const size_t n = records.size();
    // 9999 is the position tracker's mark for "no previous position": such a
    // neighbour gives no distance, though its values still count.
    const int32_t kNoPosition = 9999;
    for (size_t i = 0; i < n; ++i) {
        Record& r = records[i];
        // A neighbour exactly 1000 bases away still counts.
        bool prevNear = i > 0 && sub32(r.pos, records[i - 1].pos) <= 1000;
        bool nextNear = i + 1 < n && sub32(records[i + 1].pos, r.pos) <= 1000;
        bool prevValues = i > 0 && (prevNear || records[i - 1].pos == kNoPosition);
        bool nextValues = i + 1 < n && (nextNear || records[i + 1].pos == kNoPosition);
        int32_t dprev =
            prevNear && records[i - 1].pos != kNoPosition ? sub32(r.pos, records[i - 1].pos) : -999;
        int32_t dnext =
            nextNear && records[i + 1].pos != kNoPosition ? sub32(records[i + 1].pos, r.pos) : -999;
        // A missing side goes into the mean as -999: a neighbour 40 bases away on one side only
        // gives (40 - 999) * 0.5 = -479.5.
        r.pos_dist_mean = add32(dprev, dnext) * 0.5;
        double gp = -999, gn = -999, qp = -999, qn = -999;
        if (prevValues) {
            // The neighbour's values are truncated to integers before the comparison, while the
            // record's own stay fractional: MQ 60 beside 59.7 differs by 1. A neighbour value of
            // -999 yields no difference.
            int32_t m = trunc32(records[i - 1].mq), q = trunc32(records[i - 1].qual);
            if (m != -999) gp = r.mq - m;
            if (q != -999) qp = r.qual - q;
        }
        if (nextValues) {
            int32_t m = trunc32(records[i + 1].mq), q = trunc32(records[i + 1].qual);
            if (m != -999) gn = r.mq - m;
            if (q != -999) qn = r.qual - q;
        }
        r.mq_diff_mean = (gp + gn) * 0.5;
        r.mq_prev_diff_r = gp / r.mq;
        r.mq_after_diff_r = gn / r.mq;
        r.qual_prev_diff_r = qp / r.qual;
        r.qual_after_diff_r = qn / r.qual;
    }
    const uint32_t widths[4] = {20, 100, 200, 1000};
    // The window sums are integers in millionths, so 30.5 becomes 30500000. Taking a record out
    // then cancels exactly what it added, and no rounding error builds up as the window slides.
    auto fixed = [](double v) { return trunc32(v * 1000 * 1000); };
    for (int wi = 0; wi < 4; ++wi) {
        const uint32_t w = widths[wi];
        size_t front = 0, back = 0;
        int32_t sq = 0, smq = 0, snbq = 0, sgq = 0, srp = 0, sad = 0;
        // Adds a record to the running sums for sign 1 and removes it for sign -1. gq is already
        // an integer and is summed unscaled.
        auto enter = [&](const Record& x, int sign) {
            auto acc = [sign](int32_t& s, int32_t v) { s = sign > 0 ? add32(s, v) : sub32(s, v); };
            acc(sq, fixed(x.qual));
            acc(smq, fixed(x.mq));
            acc(snbq, fixed(x.nbq));
            acc(sgq, x.gq);
            acc(srp, fixed(x.read_pos_end_dist));
            acc(sad, fixed(x.ad_diff_dp));
        };
        // The window is the range from back up to, but not including, front, and both ends only
        // move forward, so a width costs time linear in n. For positions 100, 150, 400 and width
        // 100: at 100 front takes two records, at 150 both remain, and at 400 front takes the
        // third while back drops the first two. The neighbour counts are 1, 1 and 0.
        for (size_t k = 0; k < n; ++k) {
            const uint32_t c = static_cast<uint32_t>(records[k].pos);
            const uint32_t hi = c + w, lo = c - w;
            while (front < n) {
                uint32_t p = static_cast<uint32_t>(records[front].pos);
                if (p < c || p > hi) break;
                enter(records[front++], 1);
            }
            while (back < k) {
                uint32_t p = static_cast<uint32_t>(records[back].pos);
                if (p >= lo && p <= c) break;
                enter(records[back++], -1);
            }
            // A record that the front has not reached (a position out of
            // order) still counts as its own window.
            const size_t count = front > back ? front - back : 1;
            Record& r = records[k];
            // The count leaves out the record itself, whereas the means below include it.
            r.nb[wi] = static_cast<int32_t>(count) - 1;
            // The 20-base window supplies only a count, so the means of the 100, 200 and 1000
            // windows go to slots 0, 1 and 2.
            if (wi == 0) continue;
            const int m = wi - 1;
            const double cnt = static_cast<double>(count);
            r.nb_qual_mean[m] = sq / cnt / 1000 / 1000;
            r.nb_mq_mean[m] = smq / cnt / 1000 / 1000;
            r.nb_nbq_mean[m] = snbq / cnt / 1000 / 1000;
            r.nb_gq_mean[m] = sgq / cnt;
            r.nb_read_pos_end_dist_mean[m] = srp / cnt / 1000 / 1000;
            r.nb_ad_diff_dp_mean[m] = sad / cnt / 1000 / 1000;
        }
    }
}

// Run this once per record, after any mirroring. It overwrites ru with a size class, and a second
// run would measure "multi" as a five-letter unit.
void DNAModelData::completeRecord(Record& r) const {
    if (r.type != 0) {
        // The length and the base counts must be taken before ru is replaced below.
        r.ru_length = static_cast<int32_t>(r.ru.size());
        int cnt[4] = {0, 0, 0, 0};
        for (char ch : r.ru) {
            const char* p = strchr(kBases, ch);
            // strchr also matches the terminating zero of kBases, so a zero character has to be
            // ruled out separately.
            if (ch && p) ++cnt[p - kBases];
        }
        // Adds a quarter per base, so the four shares of a unit made of A, C, G and T sum to 1.
        // For "AC", A and C get 1.25 / 3 and G and T get 0.25 / 3.
        for (int b = 0; b < 4; ++b) r.ru_base_r[b] = (cnt[b] + 0.25) / (r.ru_length + 1);
        if (r.ru_length >= 15)
            r.ru = "multi";
        else if (r.ru_length >= 4)
            r.ru = std::to_string(r.ru_length);
        const IndelEncoders& e = indel_encoders;
        r.ac_code = e.ac.encode(r.ac);
        r.db_code = e.db.encode(r.db);
        // Texts over three characters share the "multi" code. For ALT the comma counts too, so
        // "AT,G" is "multi".
        r.ref_code = e.ref.encode(r.ref.size() <= 3 ? r.ref : "multi");
        r.alt_code = e.alt.encode(r.alt.size() <= 3 ? r.alt : "multi");
        r.ru_code = e.ru.encode(r.ru);
    } else {
        // Both joined texts must be spelled as in the constructor's vocabularies, such as "A_C,G"
        // and "1_[0.5]"; any other spelling gets the unknown code.
        r.ref_alt = r.ref + "_" + r.alt;
        r.ac_mleaf = r.ac + "_" + r.mleaf;
        const SnpEncoders& e = snp_encoders;
        r.ac_code = e.ac.encode(r.ac);
        r.db_code = e.db.encode(r.db);
        r.ref_code = e.ref.encode(r.ref);
        r.alt_code = e.alt.encode(r.alt);
        r.ac_mleaf_code = e.ac_mleaf.encode(r.ac_mleaf);
        r.ref_alt_code = e.ref_alt.encode(r.ref_alt);
    }
}

// Only diploid records with two chosen ALTs can be mirrored. Mode 1 further limits this to indels
// with a repeat unit. A false return leaves the record unchanged. The codes are not refreshed
// here, so completeRecord has to follow.
bool DNAModelData::mirrorRecord(Record& r) const {
    if (mirror_mode == 0 || r.ploidy != 2 || r.alt_count != 2) return false;
    if (mirror_mode == 1 && (r.type != 1 || r.ru.empty())) return false;
    size_t i = r.alt.find(',');
    if (i == std::string::npos) return false; // two ALTs taken always have a comma
    std::swap(r.a1, r.a2);
    r.alt = r.alt.substr(i + 1) + "," + r.alt.substr(0, i);
    std::swap(r.rpa[1], r.rpa[2]);
    std::swap(r.rpa_1_d, r.rpa_2_d);
    std::swap(r.ad[1], r.ad[2]);
    // Exchanging the ALTs swaps ref/a1 with ref/a2 and a1/a1 with a2/a2. Slots 0 (ref/ref) and 4
    // (a1/a2) are symmetric and stay put.
    std::swap(r.pl[1], r.pl[3]);
    std::swap(r.pl[2], r.pl[5]);
    deriveAlleleValues(r);
    return true;
}

// Expects a completed record: the AC, DB, REF, ALT, RU and joined columns take the codes, not the
// text. Too few initialisers would compile and leave zeros at the end, so a new feature needs an
// entry both here and in kFeatureNames.
void DNAModelData::fullFeatures(const Record& r, double f[kFeatureCount]) const {
    const double v[kFeatureCount] = {
        r.qual,
        r.mq_rank_sum,
        r.fs,
        r.mq,
        static_cast<double>(r.mq0),
        r.sor,
        static_cast<double>(r.dp),
        r.qd,
        r.nbq,
        static_cast<double>(r.gq),
        r.entropy,
        r.read_pos_end_dist,
        static_cast<double>(r.ac_code),
        static_cast<double>(r.db_code),
        static_cast<double>(r.ref_code),
        static_cast<double>(r.alt_code),
        static_cast<double>(r.ad[0]),
        static_cast<double>(r.ad[2]),
        static_cast<double>(r.pl[1]),
        static_cast<double>(r.pl[2]),
        static_cast<double>(r.pl[3]),
        r.pl_r[0],
        r.pl_r[4],
        r.pl_diff_over_dp,
        r.dp_diff_ratio,
        r.ad_1_r,
        r.ad_2_r,
        r.ad_diff_dp,
        r.pl_12_diff_r,
        static_cast<double>(r.ad_12_diff),
        r.pl_12_diff_dp,
        r.mq_by_nbq,
        r.mqrs_by_dp,
        r.udp_r,
        r.gq_by_dp,
        r.pl_34_diff_r,
        r.pl_35_diff_r,
        static_cast<double>(r.pl_01_diff),
        static_cast<double>(r.pl_02_diff),
        r.pl_23_diff_dp,
        r.pl_13_diff_dp,
        r.mq_prev_diff_r,
        r.mq_after_diff_r,
        r.pos_dist_mean,
        r.mq_diff_mean,
        r.qual_prev_diff_r,
        r.qual_after_diff_r,
        static_cast<double>(r.udp_diff),
        r.gc,
        static_cast<double>(r.nb[0]),
        static_cast<double>(r.nb[1]),
        static_cast<double>(r.nb[2]),
        static_cast<double>(r.nb[3]),
        r.nb_qual_mean[0],
        r.nb_qual_mean[1],
        r.nb_qual_mean[2],
        r.nb_mq_mean[0],
        r.nb_mq_mean[1],
        r.nb_mq_mean[2],
        r.nb_nbq_mean[0],
        r.nb_nbq_mean[1],
        r.nb_nbq_mean[2],
        r.nb_gq_mean[0],
        r.nb_gq_mean[1],
        r.nb_gq_mean[2],
        r.nb_read_pos_end_dist_mean[0],
        r.nb_read_pos_end_dist_mean[1],
        r.nb_read_pos_end_dist_mean[2],
        r.nb_ad_diff_dp_mean[0],
        r.nb_ad_diff_dp_mean[1],
        r.nb_ad_diff_dp_mean[2],
        static_cast<double>(r.ref_alt_code),
        static_cast<double>(r.ac_mleaf_code),
        r.ru_base_r[0],
        r.ru_base_r[1],
        r.ru_base_r[2],
        r.ru_base_r[3],
        static_cast<double>(r.ru_code),
        static_cast<double>(r.rpa[0]),
        static_cast<double>(r.rpa_1_d),
        static_cast<double>(r.rpa_2_d),
        static_cast<double>(r.db_present),
    };
    std::copy(v, v + kFeatureCount, f);
}

double modelStrandOddsRatio(const int sb[4]) {
    return strandOddsRatio(sb);
}

double modelFisherStrand(const int sb[4]) {
    // A copy, because deep tables are scaled in place below while the caller's counts must stay as
    // they are.
    int t[4] = {sb[0], sb[1], sb[2], sb[3]};
    const int64_t n = static_cast<int64_t>(t[0]) + t[1] + t[2] + t[3];
    // Deep sites are scaled to about 200 reads in doubles, so 290 of 464
    // reads count as 124.
    if (n > 400)
        for (int& c : t) c = static_cast<int>(c * (200.0 / n));
    const double p = fisherStrandTest(0, t, 0);
    // Phred scale: p = 0.001 gives 30. For p = 1 the product is -0.0, and a p rounded slightly
    // above 1 would give a negative number; the final test turns both into plain 0.
    const double v = -10.0 * std::log10(p);
    return v > 0 ? v : 0.0;
}

// Adds to counts without clearing it, so the caller supplies zeros. For "0/1" it reads 0 at offset
// 0 and 1 at offset 2, then returns 2. "./." also returns 2 but leaves counts alone, and an empty
// text returns 0.
int countGenotypeAlleles(const std::string& gt, std::vector<int>& counts, const std::string& name,
                         const VariantContext& vc) {
    auto bad = [&] {
        return RuntimeError(
            err_msg("%s: Invalid GT %s at %s:%d", name.c_str(), gt.c_str(), vc.chrom.c_str(), vc.pos + 1));
    };
    int alleles = 0;
    for (size_t off = 0; off < gt.size();) {
        ++alleles;
        if (gt[off] == '.') {
            // Skips the dot and the separator after it. The separator is not examined, so "/" and
            // "|" are treated alike.
            off += 2;
            continue;
        }
        size_t used = 0;
        int k;
        try {
            // stoi reports how many characters it used, which lets indices of several digits such
            // as "10|2" work.
            k = std::stoi(gt.substr(off), &used);
        } catch (const std::logic_error&) {
            throw bad();
        }
        // An allele index with no slot is a malformed record.
        if (k < 0 || static_cast<size_t>(k) >= counts.size()) throw bad();
        ++counts[k];
        off += used + 1;
    }
    return alleles;
}

} // namespace quiravel
