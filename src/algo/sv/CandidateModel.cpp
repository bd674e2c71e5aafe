/*
 * Turns structural variant candidates into rows of ten features and judges them with a
 * boosted-tree model, and also loads, saves and evaluates such models. Rows come from
 * buildCandidateData or from a training CSV; the columns chosen by selectFeatures then go to the
 * booster as a matrix, and the thresholded answers return to the rows. Matrix, labels and
 * predictions visit the rows in one shared order, which is what keeps them matched. A saved model
 * names its features, so loading restores the same columns before the booster is read.
 */
#include "algo/sv/CandidateModel.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "algo/ModelFile.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "base/StringUtils.h"
#include "external/booster/Booster.h"
#include "external/json/LimitedJson.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

using nlohmann::json;

// The 13 columns stand in the order row writes and parseRow reads. readTrainingCsv compares the
// whole line, so changing a name or the order here turns away existing CSV files.
const char CandidateModel::kCsvHeader[] =
    "flag,label,type,len,cnt,dp,var_pos0,var_pos1,var_svlen,var_pos0_r,var_pos1_r,var_svlen_r,predict";

namespace {

const char kAlgo[] = "LongReadSV";

// The text follows the algorithm's name directly, so callers begin it with a colon and a space.
[[noreturn]] void modelError(const std::string& text) {
    throw RuntimeError(std::string(kAlgo) + text);
}

// A string member of a JSON object; a member of another type is refused,
// naming the file and the key.
bool stringMember(const json& j, const char* key, std::string& out, const std::string& path) {
    // An absent key is no error here: false leaves out untouched, and the caller decides whether
    // the member was required.
    if (!j.is_object() || !j.contains(key)) return false;
    const json& v = j.at(key);
    if (!v.is_string()) modelError(": The model file " + path + " is invalid, " + key + " is not a string");
    out = v.get<std::string>();
    return true;
}

// The options a model carries for calling, each with its highest
// setting; other keys are the model reader's to judge.
struct OtherOptionSetting {
    const char* key;
    long hi;
};
const OtherOptionSetting kOtherOptionSettings[] = {
    {"call_mode", 1},  // 0 or the long-deletion mode
    {"group_mode", 2}, // greedy, and the two clusterings
};

} // namespace

// Empty pieces in the middle are kept, but a separator at the end adds none: "a,,b," gives "a", ""
// and "b". An empty text gives an empty list.
std::vector<std::string> splitList(const std::string& text, char sep) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    size_t b = 0;
    while (b < text.size()) {
        const size_t e = text.find(sep, b);
        if (e == std::string::npos) {
            out.push_back(text.substr(b));
            break;
        }
        out.push_back(text.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

// The order must match featureNames, because selectFeatures finds a value by the position of its
// name there.
void CandidateModel::CandidateData::features(double out[kFeatures]) const {
    out[0] = type;
    out[1] = len;
    out[2] = cnt;
    out[3] = dp;
    out[4] = var_pos0;
    out[5] = var_pos1;
    out[6] = var_svlen;
    out[7] = var_pos0_r;
    out[8] = var_pos1_r;
    out[9] = var_svlen_r;
}

// The real values are written with %f, six decimals, so a row read back can differ slightly from
// the one in memory.
std::string CandidateModel::CandidateData::row() const {
    std::string s;
    appendf(s, "%d,%s,%d,%d,", flag, label.c_str(), type, len);
    appendf(s, "%d,%d,", cnt, dp);
    appendf(s, "%f,%f,%f,", var_pos0, var_pos1, var_svlen);
    appendf(s, "%f,%f,%f,", var_pos0_r, var_pos1_r, var_svlen_r);
    appendf(s, "%d\n", predict);
    return s;
}

// Cuts the line up in place, so the caller's buffer is changed. Fewer than 13 columns leave the
// object as it was and return false; columns past the 13th are ignored. Text that is not a number
// reads as 0 rather than failing.
bool CandidateModel::CandidateData::parseRow(char* line) {
    const std::vector<char*> f = splitInPlace(line, ',');
    if (f.size() < 13) {
        fprintf(stderr, "parse candidate data failed due to column size %d\n", static_cast<int>(f.size()));
        return false;
    }
    auto i32 = [](const char* t) { return static_cast<int32_t>(strtol(t, nullptr, 10)); };
    flag = i32(f[0]);
    label = f[1];
    type = i32(f[2]);
    len = i32(f[3]);
    cnt = i32(f[4]);
    dp = i32(f[5]);
    var_pos0 = strtod(f[6], nullptr);
    var_pos1 = strtod(f[7], nullptr);
    var_svlen = strtod(f[8], nullptr);
    var_pos0_r = strtod(f[9], nullptr);
    var_pos1_r = strtod(f[10], nullptr);
    var_svlen_r = strtod(f[11], nullptr);
    predict = i32(f[12]);
    return true;
}

CandidateModel::CandidateData buildCandidateData(const SVCandidate& c, const std::vector<Contig>& contigs,
                                                 int32_t maxSvSize) {
    CandidateModel::CandidateData d;
    appendf(d.label, "%s:%d-%d", contigs[static_cast<size_t>(c.bnds[0].tid)].name,
            static_cast<int32_t>(c.bnds[0].pos), static_cast<int32_t>(c.bnds[1].pos));
    // Only the label is shortened; the numeric fields do not depend on it.
    if (d.label.size() > 127) d.label.resize(127);
    const int32_t span = static_cast<int32_t>(c.bnds[1].pos - c.bnds[0].pos);
    const bool sameOpposite = c.bnds[0].tid == c.bnds[1].tid && c.bnds[0].strand != c.bnds[1].strand;
    // Type 1 needs a nonzero kind, both ends on one contig with opposite strands, and an svlen
    // above the span between them; everything else is type 0.
    d.type = c.kind && sameOpposite && c.svlen > span ? 1 : 0;
    if (c.kind) {
        // The fallback for ends on different contigs or on equal strands, and for a span of
        // maxSvSize or more that svlen does not exceed. Otherwise the difference is used: span 100
        // with svlen 400 gives 300, and span 500 with svlen 100 gives 400.
        d.len = maxSvSize;
        if (sameOpposite) {
            if (c.svlen > span)
                d.len = c.svlen - span;
            else if (maxSvSize > span)
                d.len = span - c.svlen;
        }
    }
    d.cnt = c.cnt;
    const uint64_t depths[5] = {c.bnd_dp[0], c.bnd_dp[1], c.bnd_dp_flank[0], c.bnd_dp_flank[1], c.mid_dp};
    // The mean is over nonzero depths only, so a missing one does not pull it down: 30, 0, 20, 0,
    // 10 gives 60 / 3 = 20. With all five at zero the depth is 0.
    uint64_t sum = 0, n = 0;
    for (uint64_t v : depths)
        if (v) sum += v, ++n;
    d.dp = n ? static_cast<int32_t>(sum / n) : 0;
    d.var_pos0 = c.var_pos0;
    d.var_pos1 = c.var_pos1;
    d.var_svlen = c.var_svlen;
    // Dividing needs a positive length; without one the three relative values keep their initial
    // state.
    if (d.len > 0) {
        d.var_pos0_r = d.var_pos0 / d.len;
        d.var_pos1_r = d.var_pos1 / d.len;
        d.var_svlen_r = d.var_svlen / d.len;
    }
    return d;
}

CandidateModel::CandidateModel() {
    // An empty set selects all ten features.
    selectFeatures({});
}

// The model owns its booster handle, which is null when none was loaded or trained.
CandidateModel::~CandidateModel() {
    if (booster) BoosterFree(booster);
}

// A name's position is its index in features(), so a new feature must be added at the same place
// in both, with kFeatures raised.
const std::vector<std::string>& CandidateModel::featureNames() {
    static const std::vector<std::string> names = {"type",       "len",        "cnt",       "dp",
                                                   "var_pos0",   "var_pos1",   "var_svlen", "var_pos0_r",
                                                   "var_pos1_r", "var_svlen_r"};
    return names;
}

// Columns follow the order of featureNames, whatever order the names were given in: "len,type"
// still selects type, then len. Unknown names are passed over silently; loadModel checks for a
// list with nothing known in it.
void CandidateModel::selectFeatures(const std::set<std::string>& names) {
    selected_.clear();
    for (int32_t i = 0; i < kFeatures; ++i) {
        const std::string& n = featureNames()[static_cast<size_t>(i)];
        if (!names.empty() && !names.count(n)) continue;
        selected_.push_back({i, n == "type"});
    }
}

// Returns positions among the selected columns, not feature indexes. As type is the first feature
// and the only categorical one, the result is either {0} or empty.
std::vector<int> CandidateModel::categoricalColumns() const {
    std::vector<int> out;
    for (size_t k = 0; k < selected_.size(); ++k)
        if (selected_[k].categorical) out.push_back(static_cast<int>(k));
    return out;
}

namespace {

// Visits every row in order, or, for labelledOnly, first all rows with flag 1 and then all with
// flag 7, skipping other flags. Flags 7, 0, 1 are visited as rows 2 and 0. The functions below
// pair values by this order, so they must be given the same rows and the same labelledOnly.
template <class F>
void forTakingPart(const std::deque<CandidateModel::CandidateData>& rows, bool labelledOnly, F&& f) {
    if (!labelledOnly) {
        for (size_t i = 0; i < rows.size(); ++i) f(i);
        return;
    }
    for (int32_t want : {1, 7})
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].flag == want) f(i);
}

} // namespace

int CandidateModel::buildFeatureMatrix(const std::deque<CandidateData>& rows, std::vector<double>& matrix,
                                       bool labelledOnly) const {
    matrix.clear();
    // An upper bound when labelledOnly skips rows.
    matrix.reserve(rows.size() * selected_.size());
    int n = 0;
    double row[kFeatures];
    forTakingPart(rows, labelledOnly, [&](size_t i) {
        rows[i].features(row);
        // Values are laid out row by row, which is how predict describes the matrix to the
        // booster.
        for (const Selected& s : selected_) matrix.push_back(row[s.index]);
        ++n;
    });
    return n;
}

// Flag 7 is the positive class. Without labelledOnly, rows with any other flag, labelled or not,
// get 0.
void buildLabelVector(const std::deque<CandidateModel::CandidateData>& rows, std::vector<float>& labels,
                      bool labelledOnly) {
    labels.clear();
    forTakingPart(rows, labelledOnly, [&](size_t i) { labels.push_back(rows[i].flag == 7 ? 1.0f : 0.0f); });
}

void CandidateModel::predict(std::deque<CandidateData>& rows, bool labelledOnly) const {
    std::vector<double> matrix;
    const int n = buildFeatureMatrix(rows, matrix, labelledOnly);
    if (n == 0) return;
    // Starting at 1.0 means that a model without a booster accepts every candidate, since each
    // value then passes the 0.5 threshold.
    std::vector<double> prob(static_cast<size_t>(n), 1.0);
    if (booster) {
        int64_t outLen = 0;
        if (BoosterPredictForMat(booster, matrix.data(), BOOSTER_DTYPE_FLOAT64, n,
                                 static_cast<int32_t>(selected_.size()), 1, BOOSTER_PREDICT_NORMAL, 0, -1,
                                 "num_threads=1", &outLen, prob.data()) != 0)
            modelError(std::string(": The candidate model failed to predict: ") + BoosterGetLastError());
        // The loop below reads one probability for each row, so another count would pair rows with
        // the wrong values.
        if (outLen != n) modelError(": The candidate model gave another number of predictions than rows");
    }
    size_t k = 0;
    // k advances once per visited row, in the order the matrix was filled. A probability of
    // exactly 0.5 gives 0.
    forTakingPart(rows, labelledOnly, [&](size_t i) { rows[i].predict = prob[k++] > 0.5 ? 1 : 0; });
}

// Fills a model whose version is still 0. Each problem in the file throws, and members are set as
// the checks go by, so an object whose load threw can be partly filled.
void CandidateModel::loadModel(const std::string& path) {
    QV_CHECK(version == 0);
    RunInputs::add(path);
    std::string header, payload;
    if (!readModelFile(path, header, payload)) modelError(": Failed to load the model file.");
    json j;
    try {
        j = LimitedJson::parse(payload);
    } catch (const json::exception& e) {
        modelError(": The model file " + path + " is corrupted, " + e.what());
    }
    if (!j.is_object() || !j.contains("model_id"))
        modelError(": The model file " + path + " is invalid, model_id is missing");
    stringMember(j, "model_id", id, path);
    if (!j.contains("model_version"))
        modelError(": The model file " + path + " is invalid, model_version is missing");
    const json& v = j.at("model_version");
    if (!v.is_number() || v.get<double>() < 0)
        modelError(": The model file " + path + " is invalid, model_version is not a version number");
    // A version written as a real number is cut to its whole part, so 1.0 reads as 1. Negative
    // values were refused above, before the conversion to unsigned could turn them into something
    // else.
    const uint64_t ver = v.is_number_float() ? static_cast<uint64_t>(v.get<double>()) : v.get<uint64_t>();
    if (ver > kVersion)
        modelError(": The model file " + path + " version " + std::to_string(ver) + " is not supported");
    version = ver;
    std::string features;
    if (!stringMember(j, "features", features, path))
        modelError(": The model file " + path + " is invalid, features is missing");
    // An empty features text gives no pieces, and selectFeatures then takes all ten.
    const std::vector<std::string> pieces = splitList(features, ',');
    selectFeatures(std::set<std::string>(pieces.begin(), pieces.end()));
    // A text that names only unknown features would leave a model that
    // cannot predict.
    {
        std::set<std::string> known;
        for (const std::string& p : pieces)
            for (const std::string& n : featureNames())
                if (p == n) known.insert(p);
        if (!features.empty() && known.empty())
            modelError(": The model file " + path + " is invalid, features names no known feature");
    }
    std::string text;
    // The booster is optional: without this member the model still loads, and predict accepts all
    // rows.
    if (stringMember(j, "LGBM", text, path)) {
        // The booster predicts on the selected features, one probability a
        // candidate: a text of another shape is refused before it is read.
        void* b = nullptr;
        // The shape is checked against selected_, so the features must have been read before this
        // point.
        if (BoosterLoadModelForShape(text.c_str(), static_cast<int32_t>(selected_.size()), 1, nullptr, &b) !=
            0)
            modelError(": The model file " + path + " is corrupted, " + BoosterGetLastError());
        // Ownership passes to the object only once loading has succeeded; the destructor frees it.
        booster = b;
    }
    if (j.contains("other_options")) {
        const json& o = j.at("other_options");
        if (!o.is_object())
            modelError(": The model file " + path + " is invalid, other_options is not an object");
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!it.value().is_string())
                modelError(": The model file " + path + " is invalid, other_options." + it.key() +
                           " is not a string");
            // Kept as text and not judged here; otherOptionProblem checks and converts a value.
            otherOptions[it.key()] = it.value().get<std::string>();
        }
    }
}

// An empty return means no complaint, and that includes keys not in the table, for which out is
// left alone. For group_mode, "2" sets out to 2, while "3" and "02" are refused.
std::string CandidateModel::otherOptionProblem(const std::string& key, const std::string& value,
                                               int32_t& out) {
    long hi = -1;
    for (const OtherOptionSetting& s : kOtherOptionSettings)
        if (key == s.key) hi = s.hi;
    if (hi < 0) return std::string();
    // Written as training writes it: "+1" and "01" are no settings, so a
    // value reads one way wherever it is read.
    long v = 0;
    const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    const bool padded = value.size() > 1 && value[0] == '0';
    if (!digits || padded || parseWholeLongInRange(value.c_str(), IntDigits::Strict, 0, hi, v) != 0)
        return "is not a setting from 0 to " + std::to_string(hi);
    out = static_cast<int32_t>(v);
    return std::string();
}

// Accepts what otherOptionProblem refuses for its form alone: "+1" and "01" both give 1. A plain
// "1" returns false, as do a lone "+" and a value above the key's limit, such as "+2" for
// call_mode.
bool CandidateModel::earlierOptionForm(const std::string& key, const std::string& value, int32_t& out) {
    long hi = -1;
    for (const OtherOptionSetting& s : kOtherOptionSettings)
        if (key == s.key) hi = s.hi;
    const std::string digits = !value.empty() && value[0] == '+' ? value.substr(1) : value;
    if (hi < 0 || digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // Only the forms the program no longer writes: the plain ones are read
    // by otherOptionProblem.
    if (digits.size() == value.size() && (digits.size() < 2 || digits[0] != '0')) return false;
    long v = 0;
    if (parseWholeLongInRange(digits.c_str(), IntDigits::Decimal, 0, hi, v) != 0) return false;
    out = static_cast<int32_t>(v);
    return true;
}

const std::vector<std::string>& CandidateModel::otherOptionKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const OtherOptionSetting& s : kOtherOptionSettings) k.push_back(s.key);
        return k;
    }();
    return keys;
}

void CandidateModel::saveModel(const std::string& path) const {
    json j;
    j["model_id"] = id;
    j["model_version"] = version;
    std::string features;
    // Written in column order, which loading reproduces, so the booster meets the columns it was
    // built on.
    for (const Selected& s : selected_) {
        if (!features.empty()) features += ',';
        features += featureNames()[static_cast<size_t>(s.index)];
    }
    j["features"] = features;
    if (!otherOptions.empty()) {
        json o = json::object();
        for (const auto& kv : otherOptions) o[kv.first] = kv.second;
        j["other_options"] = o;
    }
    if (booster) {
        // Two calls: the first, with no buffer, only asks for the length, and the second fills a
        // string of that size.
        int64_t len = 0;
        if (BoosterSaveModelToString(booster, 0, 0, 0, &len, nullptr) != 0)
            modelError(std::string(": Failed to save the model to file.: ") + BoosterGetLastError());
        std::string text(static_cast<size_t>(len), '\0');
        int64_t len2 = 0;
        if (BoosterSaveModelToString(booster, 0, 0, len, &len2, &text[0]) != 0)
            modelError(std::string(": Failed to save the model to file.: ") + BoosterGetLastError());
        // Kept without the terminating NUL the length counts.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        j["ModelType"] = "LGBM";
        j["LGBM"] = text;
    }
    char header[256] = "";
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(header, sizeof header, "##Created on %F by Quiravel Inc\n", &local);
    // Written aside and renamed into place: a model that could not be
    // written whole never stands under the final name.
    OutputFile file(path);
    if (!writeModelFile(file.workingPath(), header, j.dump()))
        modelError(": Failed to save the model to file.");
    // Reached only after a complete write; a failure above throws first and never gets to the
    // rename.
    file.publish();
}

// Returns false for a wrong or missing header and for a last line without a line end. Rows read
// before that point stay in rows. A row with too few columns is reported and skipped without
// making the result false.
bool readTrainingCsv(const std::string& path, std::deque<CandidateModel::CandidateData>& rows) {
    RunInputs::add(path);
    FILE* fp = fopen(path.c_str(), "r");
    if (!fp) throw InvalidArgument(std::string(kAlgo) + ": can't open signature align file " + path);
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    int lineNo = 0;
    bool ok = true;
    // Reused for each line; parseRow sets every field on success, so nothing carries over from the
    // row before.
    CandidateModel::CandidateData d;
    while ((n = getline(&buf, &cap, fp)) > 0) {
        // A line without its line end suggests a file that was cut short, where the last number
        // could be incomplete yet still parse.
        if (buf[n - 1] != '\n') {
            fprintf(stderr, "Incomplete line (without EOL) for line %d %s\n", lineNo, buf);
            ok = false;
            break;
        }
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
        // Compared after the line end is stripped, so files with CRLF endings match too.
        if (lineNo == 0) {
            if (strcmp(buf, CandidateModel::kCsvHeader) != 0) {
                fprintf(stderr, "Mismatched header\n");
                ok = false;
                break;
            }
        } else if (d.parseRow(buf)) {
            rows.push_back(d);
        }
        ++lineNo;
    }
    // An empty file never enters the loop, so its missing header is reported here.
    if (ok && lineNo == 0) {
        fprintf(stderr, "Mismatched header\n");
        ok = false;
    }
    // getline allocates and grows this one buffer over all lines, so it is freed once, after the
    // loop.
    free(buf);
    fclose(fp);
    return ok;
}

// counts holds flag 1 predicted 0, flag 1 predicted 1, flag 7 predicted 0 and flag 7 predicted 1,
// in that order; the middle two are the errors. Counts of 90, 10, 5 and 95 give 15 / 200 = 0.075.
// Rows with other flags are left out, and with no labelled row the rate is 0.
double evalErrorRate(const std::deque<CandidateModel::CandidateData>& rows, int64_t counts[4]) {
    counts[0] = counts[1] = counts[2] = counts[3] = 0;
    for (const auto& r : rows) {
        if (r.flag == 1) ++counts[r.predict ? 1 : 0];
        if (r.flag == 7) ++counts[r.predict ? 3 : 2];
    }
    const int64_t total = counts[0] + counts[1] + counts[2] + counts[3];
    return total ? static_cast<double>(counts[1] + counts[2]) / static_cast<double>(total) : 0.0;
}

} // namespace quiravel
