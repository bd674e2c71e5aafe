// The boosting calls over the C interface of the xgboost library. Every
// library status is checked and turned into a negative status with the
// library's own reason; nothing here throws past the interface.
#include "external/booster/Booster.h"

#include <nlohmann/json.hpp>
#include <xgboost/c_api.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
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

// The library loads the trees of a model on several threads, each into the
// slot its "id" names: two trees of one id would be loaded into one slot at
// once (and its memory freed twice), a missing tree leaves a slot empty.
// So the trees must be as many as the model says, each id once.
int checkTreeIds(const char* text, size_t length) {
    using nlohmann::json;
    // The library writes NaN and Infinity as bare words, which JSON has
    // not: for this check they read as 0.
    std::string plain;
    plain.reserve(length);
    bool quoted = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (quoted) {
            plain += c;
            if (c == '\\' && i + 1 < length) plain += text[++i];
            if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
            plain += c;
        } else if (strncmp(text + i, "NaN", 3) == 0 || strncmp(text + i, "Infinity", 8) == 0) {
            plain += '0';
            i += text[i] == 'N' ? 2 : 7;
        } else {
            plain += c;
        }
    }
    json doc;
    try {
        doc = LimitedJson::parse(plain);
    } catch (const json::exception& e) {
        return fail(std::string("Booster model text: ") + e.what());
    }
    const json* gb = doc.contains("learner") && doc["learner"].is_object() ? &doc["learner"] : nullptr;
    gb = gb && gb->contains("gradient_booster") ? &(*gb)["gradient_booster"] : nullptr;
    if (!gb || !gb->is_object()) return fail("Booster model text: no gradient booster");
    // A linear booster has no trees; a dart booster keeps its trees inside.
    if (gb->contains("gbtree") && (*gb)["gbtree"].is_object()) gb = &(*gb)["gbtree"];
    if (!gb->contains("model")) return 0;
    const json& model = (*gb)["model"];
    if (!model.is_object() || !model.contains("trees")) return 0;
    const json& trees = model["trees"];
    const json* param = model.contains("gbtree_model_param") ? &model["gbtree_model_param"] : nullptr;
    const json* count =
        param && param->is_object() && param->contains("num_trees") ? &(*param)["num_trees"] : nullptr;
    if (!trees.is_array() || !count || !count->is_string()) return fail("Booster model text: no tree list");
    char* end = nullptr;
    const long n = strtol(count->get_ref<const std::string&>().c_str(), &end, 10);
    if (*end || n < 0 || static_cast<size_t>(n) != trees.size())
        return fail("Booster model text: " + std::to_string(trees.size()) + " trees where the model has " +
                    count->get<std::string>());
    std::vector<bool> seen(trees.size(), false);
    for (const json& t : trees) {
        const json* id = t.is_object() && t.contains("id") ? &t["id"] : nullptr;
        if (!id || !id->is_number_integer() || id->get<long>() < 0 || id->get<long>() >= n ||
            seen[static_cast<size_t>(id->get<long>())])
            return fail("Booster model text: a tree id missing, repeated or beyond the trees");
        seen[static_cast<size_t>(id->get<long>())] = true;
    }
    return 0;
}

} // namespace

int BoosterLoadModelFromString(const char* model_str, int* out_num_iterations, BoosterHandle* out) {
    return guarded([&] {
        *out = nullptr;
        if (!model_str) return fail("No model text");
        const char* p = model_str;
        while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
        // Only the JSON documents written by BoosterSaveModelToString are
        // models; anything else is refused before the library parses it.
        if (*p != '{' || !strstr(p, "\"learner\"")) return fail("Not a model text of this program");
        if (checkTreeIds(p, strlen(p)) != 0) return -1;
        auto b = std::make_unique<Model>();
        if (XGBoosterCreate(nullptr, 0, &b->h) != 0) return failLibrary("Booster creation");
        if (XGBoosterLoadModelFromBuffer(b->h, p, strlen(p)) != 0) return failLibrary("Booster model text");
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
