// The boosting calls over the C interface of the xgboost library. Every
// library status is checked and turned into a negative status with the
// library's own reason; nothing here throws past the interface.
#include "external/booster/Booster.h"

#include <nlohmann/json.hpp>
#include <xgboost/c_api.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "external/json/LimitedJson.h"

namespace quiravel {

namespace {

thread_local std::string last_error;

int fail(const std::string& why) {
    last_error = why;
    return -1;
}

int failLibrary(const char* what) {
    return fail(std::string(what) + ": " + XGBGetLastError());
}

// ---------------------------------------------------------------------------
// The parameter table: every name the boosting calls may pass, what it
// becomes in the library, and how its value is checked.

enum class Kind {
    Copy,        // a number passed on under the library's name
    Objective,   // "multiclass" or "binary"
    Boosting,    // "gbdt" only
    Metric,      // metric names separated by ","
    NumLeaves,   // leaves of a tree grown leaf-wise
    MaxDepth,    // -1 (no limit) becomes 0
    BaggingFreq, // rows resampled every round when above 0
    BaggingFraction,
    Verbosity,
    Threads,
    NumClass,
    Categorical, // categorical feature columns of a data set
    LoopOnly,    // read by the training loop, not by the library
    MustBe,      // a data set property with one supported value
    NotHonoured, // accepted with no effect
};

struct ParamRule {
    const char* name;
    Kind kind;
    const char* library; // library name (Copy) or the one supported value (MustBe)
};

const ParamRule kParamRules[] = {
    {"objective", Kind::Objective, "objective"},
    {"num_class", Kind::NumClass, "num_class"},
    {"boosting", Kind::Boosting, "booster"},
    {"metric", Kind::Metric, "eval_metric"},
    {"num_trees", Kind::LoopOnly, ""},
    {"early_stopping_round", Kind::LoopOnly, ""},
    {"learning_rate", Kind::Copy, "eta"},
    {"num_leaves", Kind::NumLeaves, "max_leaves"},
    {"feature_fraction", Kind::Copy, "colsample_bytree"},
    {"bagging_freq", Kind::BaggingFreq, ""},
    {"bagging_fraction", Kind::BaggingFraction, ""},
    {"min_data_in_leaf", Kind::NotHonoured, ""},
    {"max_depth", Kind::MaxDepth, "max_depth"},
    {"min_child_weight", Kind::Copy, "min_child_weight"},
    {"min_split_gain", Kind::Copy, "gamma"},
    {"reg_alpha", Kind::Copy, "alpha"},
    {"reg_lambda", Kind::Copy, "lambda"},
    {"seed", Kind::Copy, "seed"},
    {"verbosity", Kind::Verbosity, "verbosity"},
    {"num_threads", Kind::Threads, "nthread"},
    {"header", Kind::MustBe, "false"},
    {"label_column", Kind::MustBe, "0"},
    {"two_round", Kind::NotHonoured, ""},
    {"subsample_for_bin", Kind::NotHonoured, ""},
    {"bin_construct_sample_cnt", Kind::NotHonoured, ""},
    {"scale_pos_weight", Kind::Copy, "scale_pos_weight"},
    {"categorical_feature", Kind::Categorical, ""},
};

struct MetricName {
    const char* name;
    const char* library;
};
const MetricName kMetrics[] = {{"multi_logloss", "mlogloss"},
                               {"multi_error", "merror"},
                               {"binary_logloss", "logloss"},
                               {"binary_error", "error"}};

bool parseNumber(const std::string& v, double* out) {
    if (v.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double d = strtod(v.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(d)) return false;
    *out = d;
    return true;
}

bool parseInt(const std::string& v, long* out) {
    if (v.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long n = strtol(v.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE) return false;
    *out = n;
    return true;
}

std::vector<std::string> splitAt(const std::string& s, char sep) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    size_t b = 0;
    while (true) {
        size_t e = s.find(sep, b);
        out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) break;
        b = e + 1;
    }
    return out;
}

void setLibrary(BoosterParams* p, const std::string& name, const std::string& value) {
    for (auto& kv : p->library) {
        if (kv.first == name) {
            kv.second = value;
            return;
        }
    }
    p->library.emplace_back(name, value);
}

// ---------------------------------------------------------------------------
// Handles.

struct Dataset {
    DMatrixHandle m = nullptr;
    int32_t rows = 0;
    int32_t cols = 0;
    ~Dataset() {
        if (m) XGDMatrixFree(m);
    }
};

struct Model {
    ::BoosterHandle h = nullptr;
    BoosterParams params;
    DMatrixHandle train = nullptr;   // borrowed; null for a loaded model
    std::vector<DMatrixHandle> sets; // training first, then the evaluation sets
    int rounds = 0;
    int built = 0; // rounds the library's booster holds; above rounds after rollbacks
    int num_class = 1;
    int threads = 0;  // the library's thread count now set
    int32_t cols = 0; // feature columns of the training set
    ~Model() {
        if (h) XGBoosterFree(h);
    }
};

int applyParams(Model* b) {
    for (auto& kv : b->params.library) {
        if (XGBoosterSetParam(b->h, kv.first.c_str(), kv.second.c_str()) != 0)
            return failLibrary("Booster parameter");
    }
    for (auto& m : b->params.library_eval) {
        if (XGBoosterSetParam(b->h, "eval_metric", m.c_str()) != 0) return failLibrary("Booster metric");
    }
    return 0;
}

// A fresh library booster over the training set with the mapped parameters.
int makeTrainingBooster(Model* b) {
    ::BoosterHandle h = nullptr;
    if (XGBoosterCreate(b->sets.data(), b->sets.size(), &h) != 0) return failLibrary("Booster creation");
    if (b->h) XGBoosterFree(b->h);
    b->h = h;
    return applyParams(b);
}

int setThreads(Model* b, int n) {
    if (n <= 0 || n == b->threads) return 0;
    if (XGBoosterSetParam(b->h, "nthread", std::to_string(n).c_str()) != 0)
        return failLibrary("Booster threads");
    b->threads = n;
    return 0;
}

// Drops the rounds rolled back since the model was last used.
int settle(Model* b) {
    if (b->built == b->rounds) return 0;
    if (b->rounds == 0) {
        // A slice to no rounds means the whole model to the library; an
        // untrained booster is made afresh instead.
        b->built = 0;
        return makeTrainingBooster(b);
    }
    ::BoosterHandle sliced = nullptr;
    if (XGBoosterSlice(b->h, 0, b->rounds, 1, &sliced) != 0) return failLibrary("Booster rollback");
    XGBoosterFree(b->h);
    b->h = sliced;
    b->built = b->rounds;
    return 0;
}

// Number of classes a loaded model was trained for, from its configuration.
int configNumClass(::BoosterHandle h, int* out) {
    bst_ulong len = 0;
    const char* cfg = nullptr;
    if (XGBoosterSaveJsonConfig(h, &len, &cfg) != 0) return failLibrary("Booster configuration");
    std::string text(cfg, len);
    size_t k = text.find("\"num_class\"");
    if (k == std::string::npos) return fail("Booster configuration has no class count");
    k = text.find(':', k);
    size_t d = text.find_first_of("0123456789", k);
    if (k == std::string::npos || d == std::string::npos)
        return fail("Booster configuration has no class count");
    int n = atoi(text.c_str() + d);
    *out = n < 1 ? 1 : n;
    return 0;
}

// Reads a data file into row-major floats and labels.
int readRows(const char* filename, std::vector<float>* values, std::vector<float>* labels, int32_t* cols) {
    FILE* f = fopen(filename, "r");
    if (!f) return fail(std::string("Cannot open data file ") + filename + ": " + strerror(errno));
    std::vector<char> line(1 << 16);
    std::string text;
    long lineno = 0;
    int32_t width = -1;
    std::vector<float> row;
    int rc = 0;
    while (true) {
        text.clear();
        bool got = false;
        while (fgets(line.data(), line.size(), f)) {
            got = true;
            text += line.data();
            if (!text.empty() && text.back() == '\n') break;
        }
        if (!got) break;
        ++lineno;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty()) continue;
        row.clear();
        const char* p = text.c_str();
        bool bad = false;
        while (true) {
            char* end = nullptr;
            double v = strtod(p, &end);
            if (end == p || (*end != ',' && *end != '\0')) {
                bad = true;
                break;
            }
            row.push_back(boosterFloat(v));
            if (*end == '\0') break;
            p = end + 1;
        }
        if (bad || row.size() < 2 || std::isnan(row[0])) {
            rc = fail(std::string("Bad value in data file ") + filename + " line " + std::to_string(lineno));
            break;
        }
        if (width < 0) width = static_cast<int32_t>(row.size()) - 1;
        if (static_cast<int32_t>(row.size()) - 1 != width) {
            rc = fail(std::string("Wrong number of values in data file ") + filename + " line " +
                      std::to_string(lineno));
            break;
        }
        labels->push_back(row[0]);
        values->insert(values->end(), row.begin() + 1, row.end());
    }
    if (rc == 0 && ferror(f))
        rc = fail(std::string("Cannot read data file ") + filename + ": " + strerror(errno));
    fclose(f);
    if (rc == 0 && labels->empty()) rc = fail(std::string("No rows in data file ") + filename);
    *cols = width;
    return rc;
}

template <typename F>
int guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return fail("Out of memory");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

} // namespace

const char* BoosterGetLastError() {
    return last_error.c_str();
}

float boosterFloat(double v) {
    if (std::isnan(v)) return static_cast<float>(v);
    if (v >= static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (v <= -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(v);
}

int mapBoosterParameters(const char* parameters, BoosterParams* out) {
    return guarded([&] {
        BoosterParams p;
        // The library grows trees leaf-wise over histograms, the way the
        // parameters mean them; categorical splits need the histograms too.
        setLibrary(&p, "tree_method", "hist");
        setLibrary(&p, "grow_policy", "lossguide");
        setLibrary(&p, "max_depth", "0");
        setLibrary(&p, "verbosity", "0");
        long bagging_freq = 0;
        double bagging_fraction = 1.0;
        std::string text = parameters ? parameters : "";
        for (const std::string& word : splitAt(text, ' ')) {
            if (word.empty()) continue;
            size_t eq = word.find('=');
            std::string name = word.substr(0, eq);
            std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
            const ParamRule* rule = nullptr;
            for (const ParamRule& r : kParamRules) {
                if (name == r.name) rule = &r;
            }
            if (!rule) return fail("Unknown booster parameter " + name);
            auto bad = [&] { return fail("Invalid value " + value + " of booster parameter " + name); };
            double d = 0;
            long n = 0;
            switch (rule->kind) {
                case Kind::Copy:
                    if (!parseNumber(value, &d)) return bad();
                    setLibrary(&p, rule->library, value);
                    break;
                case Kind::Objective:
                    if (value == "multiclass")
                        setLibrary(&p, rule->library, "multi:softprob");
                    else if (value == "binary")
                        setLibrary(&p, rule->library, "binary:logistic");
                    else
                        return bad();
                    break;
                case Kind::Boosting:
                    if (value != "gbdt") return bad();
                    setLibrary(&p, rule->library, "gbtree");
                    break;
                case Kind::Metric:
                    p.eval_names.clear();
                    p.library_eval.clear();
                    for (const std::string& m : splitAt(value, ',')) {
                        const MetricName* found = nullptr;
                        for (const MetricName& k : kMetrics) {
                            if (m == k.name) found = &k;
                        }
                        if (!found) return bad();
                        p.eval_names.push_back(found->name);
                        p.library_eval.push_back(found->library);
                    }
                    break;
                case Kind::NumLeaves:
                    if (!parseInt(value, &n) || n < 2) return bad();
                    setLibrary(&p, rule->library, value);
                    break;
                case Kind::MaxDepth:
                    if (!parseInt(value, &n) || n < -1) return bad();
                    setLibrary(&p, rule->library, n <= 0 ? "0" : value);
                    break;
                case Kind::BaggingFreq:
                    if (!parseInt(value, &n) || n < 0) return bad();
                    bagging_freq = n;
                    break;
                case Kind::BaggingFraction:
                    if (!parseNumber(value, &d) || d <= 0 || d > 1) return bad();
                    bagging_fraction = d;
                    break;
                case Kind::Verbosity:
                    if (!parseInt(value, &n)) return bad();
                    setLibrary(&p, rule->library, n <= 0 ? "0" : n == 1 ? "1" : "2");
                    break;
                case Kind::Threads:
                    if (!parseInt(value, &n) || n < 0) return bad();
                    p.num_threads = static_cast<int>(n);
                    if (n > 0) setLibrary(&p, rule->library, value);
                    break;
                case Kind::NumClass:
                    if (!parseInt(value, &n) || n < 1) return bad();
                    p.num_class = static_cast<int>(n);
                    if (n > 1) setLibrary(&p, rule->library, value);
                    break;
                case Kind::Categorical:
                    p.categorical.clear();
                    for (const std::string& c : splitAt(value, ',')) {
                        if (!parseInt(c, &n) || n < 0) return bad();
                        p.categorical.push_back(static_cast<int>(n));
                    }
                    break;
                case Kind::LoopOnly:
                    if (!parseInt(value, &n)) return bad();
                    break;
                case Kind::MustBe:
                    if (value != rule->library) return bad();
                    break;
                case Kind::NotHonoured: p.not_honoured.push_back(name); break;
            }
        }
        // The library resamples rows every round; a longer period cannot be
        // kept, so the fraction applies to every round.
        if (bagging_freq > 1) p.not_honoured.push_back("bagging_freq");
        setLibrary(&p, "subsample", bagging_freq > 0 ? std::to_string(bagging_fraction) : "1");
        *out = std::move(p);
        return 0;
    });
}

int BoosterDatasetCreateFromFile(const char* filename, const char* parameters, BoosterDatasetHandle reference,
                                 BoosterDatasetHandle* out) {
    return guarded([&] {
        *out = nullptr;
        BoosterParams p;
        if (mapBoosterParameters(parameters, &p) != 0) return -1;
        std::vector<float> values, labels;
        int32_t cols = 0;
        if (readRows(filename, &values, &labels, &cols) != 0) return -1;
        auto d = std::make_unique<Dataset>();
        d->rows = static_cast<int32_t>(labels.size());
        d->cols = cols;
        if (XGDMatrixCreateFromMat(values.data(), d->rows, cols, NAN, &d->m) != 0)
            return failLibrary("Booster data set");
        if (XGDMatrixSetFloatInfo(d->m, "label", labels.data(), labels.size()) != 0)
            return failLibrary("Booster labels");
        if (!p.categorical.empty()) {
            std::vector<const char*> types(cols, "q");
            for (int c : p.categorical) {
                if (c >= cols)
                    return fail(std::string("Categorical column ") + std::to_string(c) +
                                " beyond the columns of data file " + filename);
                types[c] = "c";
            }
            if (XGDMatrixSetStrFeatureInfo(d->m, "feature_type", types.data(), types.size()) != 0)
                return failLibrary("Booster feature types");
        }
        *out = d.release();
        return 0;
    });
}

int BoosterDatasetSetField(BoosterDatasetHandle handle, const char* field_name, const void* field_data,
                           int num_element, int type) {
    return guarded([&] {
        auto* d = static_cast<Dataset*>(handle);
        if (!d) return fail("No data set");
        std::string field = field_name ? field_name : "";
        if (field != "weight" && field != "label") return fail("Unknown data set field " + field);
        if (num_element != d->rows)
            return fail("The " + field + " count " + std::to_string(num_element) +
                        " differs from the row count " + std::to_string(d->rows));
        std::vector<float> v(num_element);
        for (int i = 0; i < num_element; ++i) {
            if (type == BOOSTER_DTYPE_FLOAT32)
                v[i] = static_cast<const float*>(field_data)[i];
            else if (type == BOOSTER_DTYPE_FLOAT64)
                v[i] = boosterFloat(static_cast<const double*>(field_data)[i]);
            else
                return fail("Unknown element type of field " + field);
        }
        if (XGDMatrixSetFloatInfo(d->m, field.c_str(), v.data(), v.size()) != 0)
            return failLibrary("Booster field");
        return 0;
    });
}

int BoosterDatasetGetNumData(BoosterDatasetHandle handle, int* out) {
    auto* d = static_cast<Dataset*>(handle);
    if (!d) return fail("No data set");
    *out = d->rows;
    return 0;
}

int BoosterDatasetFree(BoosterDatasetHandle handle) {
    delete static_cast<Dataset*>(handle);
    return 0;
}

int BoosterCreate(BoosterDatasetHandle train_data, const char* parameters, BoosterHandle* out) {
    return guarded([&] {
        *out = nullptr;
        auto* d = static_cast<Dataset*>(train_data);
        if (!d) return fail("No training data set");
        auto b = std::make_unique<Model>();
        if (mapBoosterParameters(parameters, &b->params) != 0) return -1;
        b->num_class = b->params.num_class;
        b->threads = b->params.num_threads;
        b->train = d->m;
        b->cols = d->cols;
        b->sets.push_back(d->m);
        if (makeTrainingBooster(b.get()) != 0) return -1;
        *out = b.release();
        return 0;
    });
}

namespace {

using nlohmann::json;

// The bare words the library writes for the numbers JSON has no spelling
// of.
enum class Bare { None, NaN, Infinity, NegativeInfinity };

// The number tokens of a model text, outside its strings, in the order of
// the text; a bare word NaN, Infinity or -Infinity counts as one. In a text
// that parses, each run of number characters is one token of the parser,
// so the k-th token here is the parser's k-th number.
class NumberTokens {
public:
    NumberTokens(const char* text, size_t length) : text_(text), length_(length) {}

    // The next token: [*begin, *end) of the text and the bare word it is.
    // False when there is none left.
    bool next(size_t* begin, size_t* end, Bare* bare) {
        while (at_ < length_) {
            const char c = text_[at_];
            if (c == '"') {
                skipString();
                continue;
            }
            if (!isWordChar(c)) {
                ++at_;
                continue;
            }
            const size_t b = at_;
            while (at_ < length_ && isWordChar(text_[at_])) ++at_;
            const Bare w = bareWord(text_ + b, at_ - b);
            if (w == Bare::None && c != '-' && (c < '0' || c > '9')) continue; // true, false, null
            *begin = b;
            *end = at_;
            *bare = w;
            return true;
        }
        return false;
    }

private:
    static bool isWordChar(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
               c == '+' || c == '.';
    }
    static Bare bareWord(const char* w, size_t n) {
        if (n == 3 && memcmp(w, "NaN", 3) == 0) return Bare::NaN;
        if (n == 8 && memcmp(w, "Infinity", 8) == 0) return Bare::Infinity;
        if (n == 9 && memcmp(w, "-Infinity", 9) == 0) return Bare::NegativeInfinity;
        return Bare::None;
    }
    void skipString() {
        for (++at_; at_ < length_; ++at_) {
            if (text_[at_] == '\\')
                ++at_;
            else if (text_[at_] == '"')
                break;
        }
        ++at_;
    }

    const char* text_;
    size_t length_;
    size_t at_ = 0;
};

// Builds the document of a model text from the parser's events, within the
// nesting every reader of the program keeps to, and writes, event by event,
// the text the library is given: the same document, compact, each number
// spelt as in the original text (so that the library reads the same 32-bit
// value from it, whatever a double would round to), bare words as written,
// strings with only the escapes the library decodes. A key given twice in
// one object stops it: the library keeps one of the two and the check
// would have to guess which. Keys are compared as the parser reads them,
// escapes decoded, since the text written holds none.
class ModelTextBuilder {
public:
    // `text` is the original of the text parsed (the parser reads it with
    // its bare words as 0).
    ModelTextBuilder(json& root, const char* text, size_t length, std::string* out)
        : root_(root), text_(text), tokens_(text, length), out_(*out) {
        out_.clear();
        // As long as the original or shorter: its white space goes.
        out_.reserve(length);
    }

    // Why the parse stopped, when it did.
    const std::string& error() const { return error_; }
    // Every number of the text has had its event.
    bool allNumbersRead() {
        size_t b = 0, e = 0;
        Bare w = Bare::None;
        return !tokens_.next(&b, &e, &w);
    }

    bool null() {
        separate();
        out_ += "null";
        return put(nullptr);
    }
    bool boolean(bool v) {
        separate();
        out_ += v ? "true" : "false";
        return put(v);
    }
    bool number_integer(json::number_integer_t v) { return number(v); }
    bool number_unsigned(json::number_unsigned_t v) { return number(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return number(v); }
    bool string(json::string_t& v) {
        separate();
        return write(v) && put(std::move(v));
    }
    bool binary(json::binary_t&) {
        error_ = "binary data";
        return false;
    }
    bool start_object(std::size_t) { return open(json::value_t::object, '{'); }
    bool key(json::string_t& k) {
        json& top = *open_.back().value;
        if (top.find(k) != top.end()) {
            error_ = where() + " holds the key " + LimitedJson::shown(k) + " twice";
            return false;
        }
        if (!open_.back().first) out_ += ',';
        open_.back().first = false;
        if (!write(k)) return false;
        out_ += ':';
        element_ = &top[k];
        elementName_ = k;
        return true;
    }
    bool end_object() { return close('}'); }
    bool start_array(std::size_t) { return open(json::value_t::array, '['); }
    bool end_array() { return close(']'); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        error_ = e.what();
        return false;
    }

private:
    struct Level {
        json* value;
        std::string name; // where it sits in its parent: "key", ".key" or "[index]"
        bool first = true;
    };

    // The comma before a value in an array (in an object the key wrote it).
    void separate() {
        if (open_.empty() || !open_.back().value->is_array()) return;
        if (!open_.back().first) out_ += ',';
        open_.back().first = false;
    }
    template <class V>
    bool number(V v) {
        separate();
        size_t b = 0, e = 0;
        Bare w = Bare::None;
        if (!tokens_.next(&b, &e, &w)) {
            error_ = "a number the text does not hold";
            return false;
        }
        out_.append(text_ + b, e - b);
        if (w == Bare::None) return put(v);
        return put(w == Bare::NaN        ? std::numeric_limits<double>::quiet_NaN()
                   : w == Bare::Infinity ? std::numeric_limits<double>::infinity()
                                         : -std::numeric_limits<double>::infinity());
    }
    // A string as the library reads it back: it decodes \" and \\ but not
    // \u, and no model holds a control character.
    bool write(const std::string& s) {
        out_ += '"';
        for (const char c : s) {
            if (static_cast<unsigned char>(c) < 0x20) {
                error_ = where() + " holds a string with a control character";
                return false;
            }
            if (c == '"' || c == '\\') out_ += '\\';
            out_ += c;
        }
        out_ += '"';
        return true;
    }
    // Where a new value goes, as in the plain builder of LimitedJson: the
    // root, the end of the open array, or the member the last key named.
    template <class V>
    json* place(V&& v, std::string* name) {
        if (open_.empty()) {
            root_ = json(std::forward<V>(v));
            return &root_;
        }
        json& top = *open_.back().value;
        if (top.is_array()) {
            if (name) *name = "[" + std::to_string(top.size()) + "]";
            top.emplace_back(std::forward<V>(v));
            return &top.back();
        }
        if (name) *name = (open_.size() == 1 ? "" : ".") + LimitedJson::shown(elementName_);
        *element_ = json(std::forward<V>(v));
        return element_;
    }
    template <class V>
    bool put(V&& v) {
        place(std::forward<V>(v), nullptr);
        return true;
    }
    bool open(json::value_t type, char bracket) {
        if (open_.size() >= static_cast<size_t>(LimitedJson::kMaxDepth)) throw LimitedJson::TooDeep();
        separate();
        out_ += bracket;
        std::string name;
        json* v = place(type, &name);
        open_.push_back(Level{v, std::move(name)});
        return true;
    }
    bool close(char bracket) {
        out_ += bracket;
        open_.pop_back();
        return true;
    }
    // The path of the open container: learner.gradient_booster.model.trees[0].
    std::string where() const {
        std::string path;
        for (const Level& l : open_) path += l.name;
        return path.empty() ? "the document" : path;
    }

    json& root_;
    const char* text_;
    NumberTokens tokens_;
    std::string& out_;
    std::vector<Level> open_;
    json* element_ = nullptr;
    std::string elementName_;
    std::string error_;
};

// The library trusts every index of a model text: it follows children and
// split features as they stand, sizes its outputs by the class count the
// text gives, and walks a tree until it meets a leaf. So a text is read once
// here, checked whole against the shape the caller predicts with (the
// feature columns it passes and the classes it reads back), and the library
// is given the text written from that reading: no second reading of the
// original can differ from the one checked.
class ModelTextCheck {
public:
    // features and classes below 1 take the text's own counts.
    ModelTextCheck(int64_t features, int64_t classes) : features_(features), classes_(classes) {}

    // 0 with the library's text in *checked, or -1.
    int run(const char* text, size_t length, std::string* checked) {
        json doc;
        try {
            const std::string plain = plainNumbers(text, length);
            ModelTextBuilder builder(doc, text, length, checked);
            if (!json::sax_parse(plain.data(), plain.data() + plain.size(), &builder))
                return bad(builder.error());
            if (!builder.allNumbersRead()) return bad("a number the parser did not read");
        } catch (const json::exception& e) {
            return fail(std::string("Booster model text: ") + e.what());
        }
        const json* learner = member(doc, "learner");
        // Only the documents written by BoosterSaveModelToString are models.
        if (!learner) return fail("Not a model text of this program");
        if (!learner->is_object()) return bad("no learner");
        if (checkLearner(*learner) != 0) return -1;
        const json* gb = member(*learner, "gradient_booster");
        if (!gb || !gb->is_object()) return bad("no gradient booster");
        // Linear and dropout boosters are not trained here; their layouts
        // are not checked, so they are not read.
        const json* kind = member(*gb, "name");
        if (!kind || !kind->is_string() || kind->get_ref<const std::string&>() != "gbtree")
            return bad("a booster other than the trees this program trains");
        const json* model = member(*gb, "model");
        if (!model || !model->is_object()) return bad("no tree list");
        return checkTrees(*model);
    }

private:
    int64_t features_;
    int64_t classes_;

    int bad(const std::string& why) { return fail("Booster model text: " + why); }

    static const json* member(const json& j, const char* key) {
        if (!j.is_object()) return nullptr;
        auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    }

    // The text for the parser: each bare word becomes 0; the builder puts
    // the value it names in the document.
    static std::string plainNumbers(const char* text, size_t length) {
        std::string plain;
        plain.reserve(length);
        NumberTokens tokens(text, length);
        size_t copied = 0, b = 0, e = 0;
        Bare w = Bare::None;
        while (tokens.next(&b, &e, &w)) {
            if (w == Bare::None) continue;
            plain.append(text + copied, b - copied);
            plain += '0';
            copied = e;
        }
        plain.append(text + copied, length - copied);
        return plain;
    }

    // A count the library keeps as text ("num_class": "4").
    static bool countOf(const json* v, int64_t* out) {
        if (!v || !v->is_string()) return false;
        const std::string& s = v->get_ref<const std::string&>();
        if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *out = strtoll(s.c_str(), nullptr, 10);
        return true;
    }

    // Values beyond the float range round to infinity where the library
    // stores them as 32-bit floats: the bound is FLT_MAX and half of its last
    // unit.
    static bool finiteFloat(double v) { return std::isfinite(v) && std::fabs(v) < 0x1.ffffffp127; }
    static bool finiteFloat(const json& v) { return v.is_number() && finiteFloat(v.get<double>()); }

    // A number written as text: all of it, finite within float range.
    static bool floatText(const std::string& s) {
        if (s.empty() || s.size() > 64 || isspace(static_cast<unsigned char>(s[0]))) return false;
        char* end = nullptr;
        const double v = strtod(s.c_str(), &end);
        return *end == '\0' && finiteFloat(v);
    }

    // A value as a message shows it; NaN and the infinities by their bare
    // words, which the JSON writer would show as null.
    static std::string shownValue(const json& v) {
        if (v.is_number_float()) {
            const double d = v.get<double>();
            if (std::isnan(d)) return "NaN";
            if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
        }
        return LimitedJson::shown(v.dump());
    }

    static bool integerAt(const json& a, size_t i, int64_t* out) {
        const json& v = a[i];
        if (v.is_number_unsigned()) {
            if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
            *out = static_cast<int64_t>(v.get<uint64_t>());
            return true;
        }
        if (!v.is_number_integer()) return false;
        *out = v.get<int64_t>();
        return true;
    }

    int checkLearner(const json& learner) {
        static const json kNone;
        const json* found = member(learner, "learner_model_param");
        const json& param = found ? *found : kNone;
        int64_t classes = 0, features = 0, targets = 1;
        if (!countOf(member(param, "num_class"), &classes)) return bad("no class count");
        if (!countOf(member(param, "num_feature"), &features)) return bad("no feature count");
        if (member(param, "num_target") && (!countOf(member(param, "num_target"), &targets) || targets != 1))
            return bad("more than one target");
        // A binary model keeps 0 classes: one probability a row.
        classes = std::max<int64_t>(classes, 1);
        // The sum every tree adds to, as the library keeps it: a 32-bit
        // float.
        const json* base = member(param, "base_score");
        if (base && !(base->is_string() && floatText(base->get_ref<const std::string&>())))
            return bad(
                "base_score " +
                (base->is_string() ? LimitedJson::shown(base->get<std::string>()) : shownValue(*base)) +
                " is no number within the range of a 32-bit float");
        if (classes_ < 1) classes_ = classes;
        if (features_ < 1) features_ = features;
        if (classes != classes_)
            return bad(std::to_string(classes) + " classes where " + std::to_string(classes_) +
                       (classes_ == 1 ? " is read" : " are read"));
        if (features != features_)
            return bad("a model of " + std::to_string(features) + " features where " +
                       std::to_string(features_) + " are given");
        // The objective turns the trees' sums into the probabilities read
        // back, class by class.
        const json* objective = member(learner, "objective");
        const json* name = objective ? member(*objective, "name") : nullptr;
        const std::string kind = name && name->is_string() ? name->get<std::string>() : std::string();
        if (kind == "multi:softprob") {
            const json* soft = member(*objective, "softmax_multiclass_param");
            int64_t n = 0;
            if (!countOf(soft ? member(*soft, "num_class") : nullptr, &n) || n != classes)
                return bad("an objective of another class count than the model's " + std::to_string(classes));
        } else if (kind != "binary:logistic" || classes != 1) {
            return bad("an objective this program does not train");
        }
        return 0;
    }

    int checkTrees(const json& model) {
        const json* trees = member(model, "trees");
        const json* param = member(model, "gbtree_model_param");
        const json* count = param ? member(*param, "num_trees") : nullptr;
        if (!trees || !trees->is_array() || !count || !count->is_string()) return bad("no tree list");
        int64_t n = 0;
        if (!countOf(count, &n) || static_cast<size_t>(n) != trees->size())
            return bad(std::to_string(trees->size()) + " trees where the model has " +
                       count->get<std::string>());
        // A round adds one tree to each class (one tree for a binary
        // model): a tree missing from its round would leave its class
        // behind the others.
        if (n == 0) return bad("no tree");
        if (n % classes_ != 0)
            return bad(std::to_string(n) + (n == 1 ? " tree" : " trees") + ", not whole rounds of " +
                       std::to_string(classes_));
        int64_t parallel = 1;
        if (member(*param, "num_parallel_tree") &&
            (!countOf(member(*param, "num_parallel_tree"), &parallel) || parallel != 1))
            return bad("trees grown in parallel, which this program does not train");
        // The library loads the trees on several threads, each into the
        // slot its "id" names: two trees of one id would be loaded into one
        // slot at once (and its memory freed twice), a missing tree leaves
        // a slot empty. So each id comes once.
        std::vector<bool> seen(trees->size(), false);
        for (const json& t : *trees) {
            const json* id = member(t, "id");
            if (!id || !id->is_number_integer() || id->get<int64_t>() < 0 || id->get<int64_t>() >= n ||
                seen[static_cast<size_t>(id->get<int64_t>())])
                return bad("a tree id missing, repeated or beyond the trees");
            seen[static_cast<size_t>(id->get<int64_t>())] = true;
        }
        // The library keeps the trees in the order of their ids and the
        // classes in the order of the list: each tree in its own place.
        for (size_t i = 0; i < trees->size(); ++i) {
            const int64_t id = (*trees)[i]["id"].get<int64_t>();
            if (id != static_cast<int64_t>(i))
                return bad("tree " + std::to_string(i) + " has id " + std::to_string(id));
        }
        // Each tree adds to the class its entry names.
        const json* info = member(model, "tree_info");
        if (!info || !info->is_array() || info->size() != trees->size())
            return bad("tree_info has " + std::to_string(info && info->is_array() ? info->size() : 0) +
                       " entries for " + std::to_string(trees->size()) + " trees");
        for (size_t i = 0; i < info->size(); ++i) {
            int64_t c = -1;
            if (!integerAt(*info, i, &c) || c < 0 || c >= classes_)
                return bad("tree " + std::to_string(i) + " adds to class " + (*info)[i].dump() +
                           ", outside the model's " + std::to_string(classes_) +
                           (classes_ == 1 ? " class" : " classes"));
            if (c != static_cast<int64_t>(i) % classes_)
                return bad("tree " + std::to_string(i) + " adds to class " + std::to_string(c) +
                           " in place of class " + std::to_string(static_cast<int64_t>(i) % classes_));
        }
        for (const json& t : *trees)
            if (checkTree(t, t["id"].get<int64_t>()) != 0) return -1;
        return 0;
    }

    int checkTree(const json& tree, int64_t id) {
        const std::string at = "tree " + std::to_string(id) + ": ";
        const json* param = member(tree, "tree_param");
        int64_t n = 0;
        if (!countOf(param ? member(*param, "num_nodes") : nullptr, &n) || n < 1)
            return bad(at + "no node count");
        // The library reads every array entry by entry, one a node.
        static const char* const kArrays[] = {
            "left_children", "right_children", "parents",      "split_indices", "split_conditions",
            "default_left",  "split_type",     "base_weights", "loss_changes",  "sum_hessian"};
        for (const char* key : kArrays) {
            const json* a = member(tree, key);
            if (!a || !a->is_array() || a->size() != static_cast<size_t>(n))
                return bad(at + key + " has " + std::to_string(a && a->is_array() ? a->size() : 0) +
                           " entries for " + std::to_string(n) + (n == 1 ? " node" : " nodes"));
        }
        const json& left = tree["left_children"];
        const json& right = tree["right_children"];
        const json& parents = tree["parents"];
        const json& split = tree["split_indices"];
        const json& type = tree["split_type"];
        const json& conditions = tree["split_conditions"];
        if (checkCategories(tree, at, n) != 0) return -1;
        // From the root, without recursion: a node reached twice is its own
        // ancestor (the library's walk would never end) or shared by two
        // parents.
        std::vector<char> reached(static_cast<size_t>(n), 0);
        std::vector<std::pair<int64_t, int64_t>> todo = {{0, -1}}; // node, parent
        reached[0] = 1;
        while (!todo.empty()) {
            const int64_t i = todo.back().first, up = todo.back().second;
            todo.pop_back();
            const size_t k = static_cast<size_t>(i);
            const std::string node = "node " + std::to_string(i);
            int64_t parent = 0, l = 0, r = 0;
            // The root's parent is the library's "none", 2^31 - 1.
            if (!integerAt(parents, k, &parent) ||
                (up < 0 ? parent != 2147483647 && parent != -1 : parent != up))
                return bad(at + node +
                           (up < 0 ? std::string(", the root,") : " of node " + std::to_string(up)) +
                           " names parent " + parents[k].dump());
            if (!integerAt(left, k, &l) || !integerAt(right, k, &r))
                return bad(at + node + " has a child that is no node number");
            if (l == -1 && r == -1) {
                // A leaf's condition is the value it adds.
                if (!finiteFloat(conditions[k]))
                    return bad(at + node + ", a leaf, adds " + shownValue(conditions[k]) +
                               ", which is no number within the range of a 32-bit float");
                continue;
            }
            for (const int64_t c : {l, r}) {
                if (c == -1) continue;
                if (c < 0 || c >= n)
                    return bad(at + node + " has child " + std::to_string(c) + ", outside the tree's " +
                               std::to_string(n) + (n == 1 ? " node" : " nodes"));
                if (reached[static_cast<size_t>(c)])
                    return bad(at + "node " + std::to_string(c) +
                               " is reached twice from the root, again from " + node);
                reached[static_cast<size_t>(c)] = 1;
            }
            if (l == -1 || r == -1) return bad(at + node + " has one child");
            int64_t f = -1, t = -1;
            if (!integerAt(split, k, &f) || f < 0 || f >= features_)
                return bad(at + node + " splits on feature " + split[k].dump() + ", outside the model's " +
                           std::to_string(features_) + (features_ == 1 ? " feature" : " features"));
            if (!integerAt(type, k, &t) || t < 0 || t > 1)
                return bad(at + node + " has split type " + type[k].dump());
            // A categorical split reads its categories, not its condition,
            // and the library writes NaN there.
            if (t == 0 && !finiteFloat(conditions[k]))
                return bad(at + node + " splits at " + shownValue(conditions[k]) +
                           ", which is no number within the range of a 32-bit float");
            todo.emplace_back(r, i);
            todo.emplace_back(l, i);
        }
        return 0;
    }

    // A categorical split keeps its categories as a run of the tree's
    // category list: the nodes in order, each run within the list, each
    // category a small whole number (the library makes a bit set of it).
    int checkCategories(const json& tree, const std::string& at, int64_t n) {
        const json* nodes = member(tree, "categories_nodes");
        const json* starts = member(tree, "categories_segments");
        const json* sizes = member(tree, "categories_sizes");
        const json* cats = member(tree, "categories");
        const json& type = tree["split_type"];
        size_t categorical = 0;
        for (size_t i = 0; i < type.size(); ++i) categorical += type[i].is_number_integer() && type[i] == 1;
        if (!nodes && !starts && !sizes && !cats && categorical == 0) return 0;
        if (!nodes || !starts || !sizes || !cats || !nodes->is_array() || !starts->is_array() ||
            !sizes->is_array() || !cats->is_array() || nodes->size() != categorical ||
            starts->size() != categorical || sizes->size() != categorical)
            return bad(at + "the category lists do not match its " + std::to_string(categorical) +
                       " categorical splits");
        int64_t last = -1;
        for (size_t k = 0; k < categorical; ++k) {
            int64_t node = -1, b = -1, z = -1;
            if (!integerAt(*nodes, k, &node) || node <= last || node >= n ||
                type[static_cast<size_t>(node)] != 1)
                return bad(at + "categorical split " + nodes->at(k).dump() +
                           " is no categorical node in order");
            last = node;
            if (!integerAt(*starts, k, &b) || !integerAt(*sizes, k, &z) || b < 0 || z < 1 ||
                static_cast<uint64_t>(b) > cats->size() || static_cast<uint64_t>(z) > cats->size() - b)
                return bad(at + "the categories of node " + std::to_string(node) + " lie outside its list");
            for (int64_t j = b; j < b + z; ++j) {
                int64_t c = -1;
                if (!integerAt(*cats, static_cast<size_t>(j), &c) || c < 0 || c >= (1 << 24))
                    return bad(at + "node " + std::to_string(node) + " names category " +
                               (*cats)[static_cast<size_t>(j)].dump());
            }
        }
        return 0;
    }
};

int loadChecked(const char* model_str, int64_t features, int64_t classes, int* out_num_iterations,
                BoosterHandle* out) {
    return guarded([&] {
        *out = nullptr;
        if (!model_str) return fail("No model text");
        const char* p = model_str;
        while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
        // Only the JSON documents written by BoosterSaveModelToString are
        // models; anything else is refused before the library parses it.
        if (*p != '{') return fail("Not a model text of this program");
        std::string checked;
        if (ModelTextCheck(features, classes).run(p, strlen(p), &checked) != 0) return -1;
        auto b = std::make_unique<Model>();
        if (XGBoosterCreate(nullptr, 0, &b->h) != 0) return failLibrary("Booster creation");
        if (XGBoosterLoadModelFromBuffer(b->h, checked.data(), checked.size()) != 0)
            return failLibrary("Booster model text");
        if (XGBoosterSetParam(b->h, "verbosity", "0") != 0) return failLibrary("Booster parameter");
        if (setThreads(b.get(), 1) != 0) return -1;
        if (XGBoosterBoostedRounds(b->h, &b->rounds) != 0) return failLibrary("Booster rounds");
        b->built = b->rounds;
        if (configNumClass(b->h, &b->num_class) != 0) return -1;
        if (out_num_iterations) *out_num_iterations = b->rounds;
        *out = b.release();
        return 0;
    });
}

} // namespace

int BoosterLoadModelFromString(const char* model_str, int* out_num_iterations, BoosterHandle* out) {
    return loadChecked(model_str, 0, 0, out_num_iterations, out);
}

int BoosterLoadModelForShape(const char* model_str, int32_t num_feature, int num_class,
                             int* out_num_iterations, BoosterHandle* out) {
    if (num_feature < 1 || num_class < 1) {
        if (out) *out = nullptr;
        return fail("A model is read for at least one feature and one class");
    }
    return loadChecked(model_str, num_feature, num_class, out_num_iterations, out);
}

int BoosterFree(BoosterHandle handle) {
    delete static_cast<Model*>(handle);
    return 0;
}

int BoosterAddValidData(BoosterHandle handle, BoosterDatasetHandle valid_data) {
    auto* b = static_cast<Model*>(handle);
    auto* d = static_cast<Dataset*>(valid_data);
    if (!b || !d) return fail("No booster or data set");
    if (!b->train) return fail("A loaded model takes no evaluation data");
    b->sets.push_back(d->m);
    // The library keeps the predictions of the sets it was made with from
    // round to round; a set added later would be predicted from scratch at
    // every evaluation. Before the first round the booster is made again
    // over all sets.
    if (b->rounds == 0) return guarded([&] { return makeTrainingBooster(b); });
    return 0;
}

int BoosterGetNumClasses(BoosterHandle handle, int* out_len) {
    auto* b = static_cast<Model*>(handle);
    if (!b) return fail("No booster");
    *out_len = b->num_class;
    return 0;
}

int BoosterUpdateOneIter(BoosterHandle handle, int* is_finished) {
    return guarded([&] {
        auto* b = static_cast<Model*>(handle);
        if (!b || !b->train) return fail("No booster to train");
        if (settle(b) != 0) return -1;
        if (XGBoosterUpdateOneIter(b->h, b->rounds, b->train) != 0) return failLibrary("Booster round");
        ++b->rounds;
        b->built = b->rounds;
        if (is_finished) *is_finished = 0;
        return 0;
    });
}

int BoosterRollbackOneIter(BoosterHandle handle) {
    auto* b = static_cast<Model*>(handle);
    if (!b) return fail("No booster");
    if (b->rounds == 0) return 0;
    if (b->rounds == 1 && !b->train) return fail("Cannot roll back the only round of a loaded model");
    // Rounds are dropped when the model is next used, all at once: a slice
    // copies the whole model.
    --b->rounds;
    return 0;
}

int BoosterGetCurrentIteration(BoosterHandle handle, int* out_iteration) {
    auto* b = static_cast<Model*>(handle);
    if (!b) return fail("No booster");
    *out_iteration = b->rounds;
    return 0;
}

int BoosterGetEvalCounts(BoosterHandle handle, int* out_len) {
    auto* b = static_cast<Model*>(handle);
    if (!b) return fail("No booster");
    *out_len = static_cast<int>(b->params.eval_names.size());
    return 0;
}

int BoosterGetEvalNames(BoosterHandle handle, int len, int* out_len, size_t buffer_len,
                        size_t* out_buffer_len, char** out_strs) {
    auto* b = static_cast<Model*>(handle);
    if (!b) return fail("No booster");
    size_t need = 0;
    int n = static_cast<int>(b->params.eval_names.size());
    for (int i = 0; i < n; ++i) {
        const std::string& s = b->params.eval_names[i];
        need = std::max(need, s.size() + 1);
        if (i < len && out_strs && out_strs[i] && buffer_len > 0) {
            size_t k = std::min(s.size(), buffer_len - 1);
            memcpy(out_strs[i], s.data(), k);
            out_strs[i][k] = '\0';
        }
    }
    if (out_len) *out_len = n;
    if (out_buffer_len) *out_buffer_len = need;
    return 0;
}

int BoosterGetEval(BoosterHandle handle, int data_idx, int* out_len, double* out_results) {
    return guarded([&] {
        auto* b = static_cast<Model*>(handle);
        if (!b) return fail("No booster");
        if (data_idx < 0 || data_idx >= static_cast<int>(b->sets.size()))
            return fail("No data set of index " + std::to_string(data_idx));
        size_t n = b->params.eval_names.size();
        if (out_len) *out_len = static_cast<int>(n);
        if (n == 0) return 0;
        if (settle(b) != 0) return -1;
        DMatrixHandle m = b->sets[data_idx];
        const char* name = "d";
        const char* text = nullptr;
        if (XGBoosterEvalOneIter(b->h, b->rounds, &m, &name, 1, &text) != 0)
            return failLibrary("Booster evaluation");
        // "[round]\td-metric:value\td-metric:value"
        std::string s = text;
        for (size_t i = 0; i < n; ++i) {
            std::string key = std::string("\td-") + b->params.library_eval[i] + ":";
            size_t k = s.find(key);
            if (k == std::string::npos) return fail("Booster evaluation lacks " + b->params.eval_names[i]);
            out_results[i] = strtod(s.c_str() + k + key.size(), nullptr);
        }
        return 0;
    });
}

int BoosterSaveModelToString(BoosterHandle handle, int start_iteration, int num_iteration, int64_t buffer_len,
                             int64_t* out_len, char* out_str) {
    return guarded([&] {
        auto* b = static_cast<Model*>(handle);
        if (!b) return fail("No booster");
        if (settle(b) != 0) return -1;
        ::BoosterHandle h = b->h;
        ::BoosterHandle sliced = nullptr;
        int end = num_iteration > 0 ? start_iteration + num_iteration : b->rounds;
        if (start_iteration < 0 || end > b->rounds || start_iteration > end)
            return fail("Rounds out of the model's range");
        if (start_iteration > 0 || end < b->rounds) {
            if (start_iteration == end) return fail("An empty range of rounds");
            if (XGBoosterSlice(b->h, start_iteration, end, 1, &sliced) != 0)
                return failLibrary("Booster slice");
            h = sliced;
        }
        bst_ulong len = 0;
        const char* text = nullptr;
        int rc = XGBoosterSaveModelToBuffer(h, "{\"format\": \"json\"}", &len, &text);
        if (rc != 0) {
            rc = failLibrary("Booster model text");
        } else {
            *out_len = static_cast<int64_t>(len) + 1;
            if (out_str && buffer_len >= *out_len) {
                memcpy(out_str, text, len);
                out_str[len] = '\0';
            }
        }
        if (sliced) XGBoosterFree(sliced);
        return rc;
    });
}

int BoosterPredictForMat(BoosterHandle handle, const void* data, int data_type, int32_t nrow, int32_t ncol,
                         int is_row_major, int predict_type, int start_iteration, int num_iteration,
                         const char* parameter, int64_t* out_len, double* out_result) {
    return guarded([&] {
        auto* b = static_cast<Model*>(handle);
        if (!b) return fail("No booster");
        if (predict_type != BOOSTER_PREDICT_NORMAL) return fail("Unsupported prediction kind");
        if (settle(b) != 0) return -1;
        if (nrow < 0 || ncol <= 0) return fail("Bad matrix shape");
        if (parameter && *parameter) {
            BoosterParams p;
            if (mapBoosterParameters(parameter, &p) != 0) return -1;
            if (setThreads(b, p.num_threads) != 0) return -1;
        }
        std::vector<float> m(static_cast<size_t>(nrow) * ncol);
        for (int32_t r = 0; r < nrow; ++r) {
            for (int32_t c = 0; c < ncol; ++c) {
                size_t src =
                    is_row_major ? static_cast<size_t>(r) * ncol + c : static_cast<size_t>(c) * nrow + r;
                double v;
                if (data_type == BOOSTER_DTYPE_FLOAT64)
                    v = static_cast<const double*>(data)[src];
                else if (data_type == BOOSTER_DTYPE_FLOAT32)
                    v = static_cast<const float*>(data)[src];
                else
                    return fail("Unknown element type of the matrix");
                m[static_cast<size_t>(r) * ncol + c] = boosterFloat(v);
            }
        }
        DMatrixHandle dm = nullptr;
        if (XGDMatrixCreateFromMat(m.data(), nrow, ncol, NAN, &dm) != 0) return failLibrary("Booster matrix");
        int end = num_iteration > 0 ? start_iteration + num_iteration : 0;
        std::string config =
            "{\"type\": 0, \"training\": false, \"iteration_begin\": " + std::to_string(start_iteration) +
            ", \"iteration_end\": " + std::to_string(end) + ", \"strict_shape\": false}";
        const bst_ulong* shape = nullptr;
        bst_ulong dim = 0;
        const float* result = nullptr;
        int rc = XGBoosterPredictFromDMatrix(b->h, dm, config.c_str(), &shape, &dim, &result);
        if (rc != 0) {
            rc = failLibrary("Booster prediction");
        } else {
            size_t n = 1;
            for (bst_ulong i = 0; i < dim; ++i) n *= shape[i];
            if (n != static_cast<size_t>(nrow) * b->num_class) {
                rc = fail("Booster prediction has " + std::to_string(n) + " values for " +
                          std::to_string(nrow) + " rows");
            } else {
                for (size_t i = 0; i < n; ++i) out_result[i] = result[i];
                *out_len = static_cast<int64_t>(n);
            }
        }
        XGDMatrixFree(dm);
        return rc;
    });
}

// Sets the column types of a new data set from the parameters' categorical
// columns.
namespace {

int setCategorical(Dataset* d, const BoosterParams& p, const std::string& what) {
    if (p.categorical.empty()) return 0;
    std::vector<const char*> types(static_cast<size_t>(d->cols), "q");
    for (int c : p.categorical) {
        if (c >= d->cols)
            return fail(std::string("Categorical column ") + std::to_string(c) + " beyond the columns of " +
                        what);
        types[static_cast<size_t>(c)] = "c";
    }
    if (XGDMatrixSetStrFeatureInfo(d->m, "feature_type", types.data(), types.size()) != 0)
        return failLibrary("Booster feature types");
    return 0;
}

} // namespace

int BoosterDatasetCreateFromMat(const void* data, int data_type, int32_t nrow, int32_t ncol, int is_row_major,
                                const char* parameters, BoosterDatasetHandle reference,
                                BoosterDatasetHandle* out) {
    return guarded([&] {
        *out = nullptr;
        (void)reference;
        BoosterParams p;
        if (mapBoosterParameters(parameters, &p) != 0) return -1;
        if (nrow <= 0) return fail("The matrix has no rows");
        if (ncol <= 0) return fail("The matrix has no columns");
        if (data_type != BOOSTER_DTYPE_FLOAT64 && data_type != BOOSTER_DTYPE_FLOAT32)
            return fail("Unknown element type of the matrix");
        std::vector<float> m(static_cast<size_t>(nrow) * static_cast<size_t>(ncol));
        for (int32_t r = 0; r < nrow; ++r)
            for (int32_t c = 0; c < ncol; ++c) {
                const size_t src = is_row_major ? static_cast<size_t>(r) * static_cast<size_t>(ncol) + c
                                                : static_cast<size_t>(c) * static_cast<size_t>(nrow) + r;
                const double v = data_type == BOOSTER_DTYPE_FLOAT64 ? static_cast<const double*>(data)[src]
                                                                    : static_cast<const float*>(data)[src];
                m[static_cast<size_t>(r) * static_cast<size_t>(ncol) + c] = boosterFloat(v);
            }
        auto d = std::make_unique<Dataset>();
        d->rows = nrow;
        d->cols = ncol;
        if (XGDMatrixCreateFromMat(m.data(), nrow, ncol, NAN, &d->m) != 0)
            return failLibrary("Booster data set");
        if (setCategorical(d.get(), p, "the matrix") != 0) return -1;
        *out = d.release();
        return 0;
    });
}

int BoosterFeatureImportance(BoosterHandle handle, int num_iteration, int importance_type,
                             double* out_results) {
    return guarded([&] {
        auto* b = static_cast<Model*>(handle);
        if (!b) return fail("No booster");
        if (importance_type != 0) return fail("Only split counts are reported");
        if (num_iteration > 0 && num_iteration != b->rounds) return fail("Importance of all rounds only");
        if (settle(b) != 0) return -1;
        bst_ulong cols = static_cast<bst_ulong>(b->cols);
        if (cols == 0 && XGBoosterGetNumFeature(b->h, &cols) != 0) return failLibrary("Booster features");
        std::fill(out_results, out_results + cols, 0.0);
        if (b->rounds == 0) return 0;
        bst_ulong n = 0, dim = 0;
        const char** names = nullptr;
        const bst_ulong* shape = nullptr;
        const float* scores = nullptr;
        if (XGBoosterFeatureScore(b->h, "{\"importance_type\": \"weight\"}", &n, &names, &dim, &shape,
                                  &scores) != 0)
            return failLibrary("Booster feature importance");
        // Features are named f0, f1, ... by their column; unused ones are
        // not listed.
        for (bst_ulong i = 0; i < n; ++i) {
            const long c = names[i][0] == 'f' ? strtol(names[i] + 1, nullptr, 10) : -1;
            if (c >= 0 && static_cast<bst_ulong>(c) < cols) out_results[c] = scores[i];
        }
        return 0;
    });
}

} // namespace quiravel
