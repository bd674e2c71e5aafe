// The somatic model set: one random forest for single-base substitutions
// ("SNP") and one for everything else ("INDEL"), each with its feature
// expressions and its probability cutoff, read from a model file.
//
// Model file: "#" header lines, then the model bundle (algo/ModelFile.h)
// whose payload is the model description, one JSON object:
//   {"Models": {"SNP": {...}, "INDEL": {...}}, "Features": "f1,f2"}
// A model holds "cutoff" (a number), "ModelType" (the key of its forest,
// "RF" by default), "Features" (its expression texts joined by ","; the
// top-level list when absent) and its forest, a YAML document with the
// forest under "my_model".
//
// Model type of a record: "SNP" when its REF is one character (a symbolic
// REF counts one) and its first ALT is one character; "INDEL" otherwise,
// records without ALT included.
//
// Scoring adds INFO ML_PROB (the forest's share of votes for a true call,
// "%.2f") and the verdict: above the cutoff the record keeps its filters
// (PASS when it has none); at or below it, or NaN, it gains MLrejected. The
// comparison uses the full probability.
//
// Threading: load once on one thread; predict is then called from every
// engine at once and changes nothing shared.
#pragma once

#include "algo/tnmodel/VariantExpression.h"
#include "algo/tnmodel/VariantModel.h"
#include "external/rtrees/CvRTrees.h"

#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class VariantContext;

// "SNP" then "INDEL".
extern const std::vector<std::string> modelTypes;

class TNModel {
public:
    struct Entry {
        CvRTrees forest;
        std::vector<std::string> features;
        float cutoff = 0;
        std::string modelType;
    };

    explicit TNModel(const ModelInputs& inputs);
    virtual ~TNModel();
    TNModel(const TNModel&) = delete;
    TNModel& operator=(const TNModel&) = delete;

    // Reads and compiles the model file; RuntimeError naming the file for
    // every failure ("Failed to load the model file." when it is no model
    // file at all).
    void load(const std::string& path);
    // Fills the entries from a model description and compiles the features
    // against every input header. `source` names the description in errors.
    void fromJson(const std::string& text, const std::string& source = std::string());
    // Converts and scores one raw record.
    void predict(const VCFCache::Event& record, VariantContext& out) const;
    // The conversion step: the record's fields as text, sample columns paired
    // with the first input header's samples (columns beyond them ignored).
    void toVariantContext(const VCFCache::Event& record, VariantContext& out) const;

    // 0 for "SNP", 1 for "INDEL".
    static int modelTypeOf(const VariantContext& record);
    // The same rule on a record's REF and ALT column texts.
    static int modelTypeOf(const char* ref, const char* alt);
    // A feature list split at every ","; a trailing "," adds nothing.
    static std::vector<std::string> splitFeatures(const std::string& text);

    const ModelInputs& inputs;
    // Per input header, one per model type; the first two score.
    std::vector<std::unique_ptr<VariantExpression>> expressions;
    std::vector<Entry> models;
};

} // namespace quiravel
