#include "algo/tnmodel/TNModel.h"

#include "algo/ModelFile.h"
#include "base/Exception.h"
#include "external/json/LimitedJson.h"
#include "readdata/vcf/VariantContext.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace quiravel {

const std::vector<std::string> modelTypes = {"SNP", "INDEL"};

namespace {

// The text of a caught error without the "Error: " its builder put first.
std::string bareMessage(const std::exception& e) {
    const char* m = e.what();
    return strncmp(m, "Error: ", 7) == 0 ? m + 7 : m;
}

} // namespace

TNModel::TNModel(const ModelInputs& inputs) : inputs(inputs), models(modelTypes.size()) {}

TNModel::~TNModel() = default;

std::vector<std::string> TNModel::splitFeatures(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

void TNModel::load(const std::string& path) {
    std::string header, body;
    if (!readModelFile(path, header, body)) throw RuntimeError(err_msg("Failed to load the model file."));
    fromJson(body, path);
}

void TNModel::fromJson(const std::string& text, const std::string& source) {
    const char* where = source.empty() ? "the model description" : source.c_str();
    // A description may end in NUL bytes; they are no JSON text.
    size_t length = text.size();
    while (length > 0 && text[length - 1] == '\0') --length;
    try {
        nlohmann::json doc = LimitedJson::parse(text.data(), text.data() + length);
        for (size_t i = 0; i < modelTypes.size(); ++i) {
            nlohmann::json& m = doc["Models"][modelTypes[i]];
            Entry& e = models[i];
            e.cutoff = m["cutoff"].get<float>();
            e.modelType = m.contains("ModelType") ? m["ModelType"].get<std::string>() : std::string("RF");
            e.features = splitFeatures(m.contains("Features") ? m["Features"].get<std::string>()
                                                              : doc["Features"].get<std::string>());
            const std::string forest = m[e.modelType].get<std::string>();
            try {
                e.forest.read(forest, "my_model");
            } catch (const std::exception& err) {
                throw RuntimeError(err_msg("Failed to read the %s forest of %s: %s", modelTypes[i].c_str(),
                                           where, err.what()));
            }
            if (e.forest.getVarCount() != (int)e.features.size())
                throw RuntimeError(err_msg("The %s forest of %s takes %d values, not the %d features listed",
                                           modelTypes[i].c_str(), where, e.forest.getVarCount(),
                                           (int)e.features.size()));
        }
    } catch (const nlohmann::json::exception& err) {
        throw RuntimeError(err_msg("Failed to read the model description of %s: %s", where, err.what()));
    }
    expressions.clear();
    for (const auto& h : inputs.inputHeaders) {
        for (const Entry& e : models) {
            try {
                expressions.push_back(std::make_unique<VariantExpression>(*h, e.features));
            } catch (const RuntimeError& err) {
                throw RuntimeError(err_msg("%s. Please use Quiravel Palvorn tumor/normal vcf as input.",
                                           bareMessage(err).c_str()));
            }
        }
    }
}

int TNModel::modelTypeOf(const VariantContext& record) {
    bool snp = record.ref.length == 1 && !record.alts.empty() && record.alts[0].length == 1;
    return snp ? 0 : 1;
}

int TNModel::modelTypeOf(const char* ref, const char* alt) {
    size_t refLength = strlen(ref);
    bool symbolicRef = refLength > 2 && ref[0] == '<' && ref[refLength - 1] == '>';
    if (refLength != 1 && !symbolicRef) return 1;
    if (strcmp(alt, ".") == 0) return 1;
    size_t firstAlt = strcspn(alt, ",");
    return firstAlt == 1 ? 0 : 1;
}

void TNModel::toVariantContext(const VCFCache::Event& record, VariantContext& out) const {
    using Col = VCFCache::Event;
    out.clear();
    out.chrom = record.chrom();
    out.pos = record.pos;
    out.end = (uint32_t)record.end;
    const char* ref = record.column(Col::REF);
    int refLength = (int)strlen(ref);
    out.ref.bases = ref;
    out.ref.length = refLength;
    if (refLength > 2 && ref[0] == '<' && ref[refLength - 1] == '>') {
        out.ref.bases = symbolicAlleleCode(ref, refLength);
        out.ref.length = 1;
    }
    out.alts.clear();
    const char* alt = record.column(Col::ALT);
    if (strcmp(alt, ".") != 0) {
        for (const char* p = alt;;) {
            const char* comma = strchr(p, ',');
            Allele a;
            a.bases = p;
            a.length = (int32_t)(comma ? comma - p : (ptrdiff_t)strlen(p));
            out.alts.push_back(a);
            if (!comma) break;
            p = comma + 1;
        }
    }
    const char* qual = record.column(Col::QUAL);
    out.qual = strcmp(qual, ".") == 0 ? NAN : strtod(qual, nullptr);
    out.id = record.column(Col::ID);
    const char* filter = record.column(Col::FILTER);
    if (strcmp(filter, "PASS") != 0 && strcmp(filter, ".") != 0) {
        for (const char* p = filter;;) {
            const char* semi = strchr(p, ';');
            out.filters.insert(semi ? std::string(p, semi) : std::string(p));
            if (!semi) break;
            p = semi + 1;
        }
    }
    const char* info = record.column(Col::INFO);
    if (strcmp(info, ".") != 0) {
        for (const char* p = info;;) {
            const char* semi = strchr(p, ';');
            std::string item = semi ? std::string(p, semi) : std::string(p);
            size_t eq = item.find('=');
            if (eq != std::string::npos && eq + 1 < item.size())
                out.info[item.substr(0, eq)].push_back(item.substr(eq + 1));
            else
                out.info[item].clear();
            if (!semi) break;
            p = semi + 1;
        }
    }
    // FORMAT and samples: present only when the line has those columns.
    if (record.col[9] < 8) return;
    std::vector<std::string> keys;
    for (const char* p = record.column(Col::FORMAT);;) {
        const char* colon = strchr(p, ':');
        keys.push_back(colon ? std::string(p, colon) : std::string(p));
        if (!colon) break;
        p = colon + 1;
    }
    const std::vector<std::string>& names = inputs.inputHeaders.front()->samples;
    const char* s = record.column(Col::SAMPLES);
    for (size_t j = 0; j < names.size() && s; ++j) {
        const char* tab = strchr(s, '\t');
        const char* stop = tab ? tab : s + strlen(s);
        const char* v = s;
        for (size_t k = 0; k < keys.size() && v <= stop; ++k) {
            const char* vEnd = v;
            while (vEnd < stop && *vEnd != ':') ++vEnd;
            out.format[names[j]][keys[k]].push_back(std::string(v, vEnd));
            if (vEnd == stop) break;
            v = vEnd + 1;
        }
        s = tab ? tab + 1 : nullptr;
    }
}

void TNModel::predict(const VCFCache::Event& record, VariantContext& out) const {
    toVariantContext(record, out);
    int i = modelTypeOf(out);
    std::vector<double> values;
    expressions[(size_t)i]->evaluator->evaluateRecord(out, values);
    std::vector<float> sample(values.begin(), values.end());
    float p = models[(size_t)i].forest.predict_prob(sample.data());
    out.addInfo("ML_PROB", (double)p);
    if (p > models[(size_t)i].cutoff) {
        if (out.filters.empty()) out.filters.insert("PASS");
    } else {
        out.filters.insert("MLrejected");
    }
}

} // namespace quiravel
