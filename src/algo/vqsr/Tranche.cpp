#include "algo/vqsr/Tranche.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/vqsr/VariantDatum.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

const char* const kModelNames[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};

bool byTarget(const Tranche* a, const Tranche* b) {
    return a->ts < b->ts;
}

} // namespace

const char* variantModelName(int model) {
    return model >= 0 && model <= 4 ? kModelNames[model] : "";
}

Tranche::Tranche(double t, double cut, int32_t nKnown, double kTiTv, int32_t nNovel, double nTiTv,
                 int32_t accessible, int32_t calls, int32_t m, const std::string& n)
    : name(n), ts(t), minVQSLod(cut), knownTiTv(kTiTv), novelTiTv(nTiTv), numKnown(nKnown), numNovel(nNovel),
      model(m), accessibleTruthSites(accessible), callsAtTruthSites(calls) {}

double Tranche::truthSensitivity() const {
    return accessibleTruthSites > 0 ? static_cast<double>(callsAtTruthSites) / accessibleTruthSites : 0.0;
}

TrancheList computeTranches(const std::vector<VariantDatum*>& data, const std::vector<double>& targets,
                            int model) {
    TrancheList out;
    std::vector<const VariantDatum*> sorted(data.begin(), data.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const VariantDatum* a, const VariantDatum* b) { return a->lod < b->lod; });
    int32_t truthSites = 0;
    for (const VariantDatum* d : sorted) truthSites += d->truth;
    // One minus the share of truth sites at or above each position.
    std::vector<double> running(sorted.size());
    int32_t c = 0;
    for (size_t i = sorted.size(); i-- > 0;) {
        if (sorted[i]->truth) ++c;
        running[i] = 1 - static_cast<double>(c) / truthSites;
    }
    std::vector<double> ts(targets);
    std::sort(ts.begin(), ts.end());
    for (double target : ts) {
        if (sorted.empty()) continue;
        const double threshold = 1 - target / 100;
        size_t i = 0;
        while (i < sorted.size() && !(running[i] >= threshold)) ++i;
        if (i == sorted.size()) continue;
        const double cut = sorted[i]->lod;
        int32_t accessible = 0, numKnown = 0, numNovel = 0, calls = 0;
        int64_t knownTi = 0, knownTv = 0, novelTi = 0, novelTv = 0;
        for (const VariantDatum* d : sorted) {
            if (d->truth) ++accessible;
            if (!(d->lod >= cut)) continue;
            if (d->known) {
                ++numKnown;
                if (d->snp) ++(d->ti ? knownTi : knownTv);
            } else {
                ++numNovel;
                ++(d->ti ? novelTi : novelTv);
            }
            if (d->truth) ++calls;
        }
        const double knownTiTv =
            knownTv > 0 ? static_cast<double>(knownTi) / static_cast<double>(knownTv) : 0.0;
        const double novelTiTv =
            novelTv > 0 ? static_cast<double>(novelTi) / static_cast<double>(novelTv) : 0.0;
        out.push_back(std::make_unique<Tranche>(target, cut, numKnown, knownTiTv, numNovel, novelTiTv,
                                                accessible, calls, model, "anonymous"));
    }
    return out;
}

std::string tranchesFileText(const TrancheList& tranches) {
    std::vector<const Tranche*> sorted;
    for (const auto& t : tranches) sorted.push_back(t.get());
    std::sort(sorted.begin(), sorted.end(), byTarget);
    std::string text =
        "# Variant quality score tranches file\n# Version number 5\n"
        "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
        "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n";
    double previous = 0.0;
    char row[1024];
    for (const Tranche* t : sorted) {
        const char* m = variantModelName(t->model);
        snprintf(row, sizeof row, "%.2f,%d,%d,%.4f,%.4f,%.4f,VQSRTranche%s%.2fto%.2f,%s,%d,%d,%.4f\n", t->ts,
                 t->numKnown, t->numNovel, t->knownTiTv, t->novelTiTv, t->minVQSLod, m, previous, t->ts, m,
                 t->accessibleTruthSites, t->callsAtTruthSites, t->truthSensitivity());
        text += row;
        previous = t->ts;
    }
    return text;
}

TrancheList loadTranchesFile(const std::string& path) {
    FILE* fp = fopen(path.c_str(), "r");
    if (!fp) throw InvalidArgument("cannot open file " + path + ", " + strerror(errno));
    std::unique_ptr<FILE, int (*)(FILE*)> closer(fp, fclose);
    TrancheList out;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    std::unique_ptr<char*, void (*)(char**)> freer(&line, [](char** p) { free(*p); });
    while ((len = getline(&line, &cap, fp)) >= 0) {
        if (len == 0 || line[0] == '#' || strncmp(line, "targetTruthSensitivity", 22) == 0) continue;
        double ts, knownTiTv, novelTiTv, cut, sensitivity;
        int numKnown, numNovel, accessible, calls;
        char filterName[256], model[64];
        if (sscanf(line, "%lf,%d,%d,%lf,%lf,%lf,%255[^,],%63[^,],%d,%d,%lf", &ts, &numKnown, &numNovel,
                   &knownTiTv, &novelTiTv, &cut, filterName, model, &accessible, &calls, &sensitivity) != 11)
            throw InvalidArgument("Unsupported tranche file " + path);
        int code = -1;
        for (int m = 1; m <= 3; ++m)
            if (strcasecmp(model, kModelNames[m]) == 0) code = m;
        if (code < 0)
            throw InvalidArgument(std::string("Unsupported model=") + model + " in tranche file " + path);
        if (!(ts >= 0 && ts <= 100)) {
            char msg[1024];
            snprintf(msg, sizeof msg,
                     "Invalid targetTruthSensitivity %f: should be in range [0.0, 100.0] in tranch file %s",
                     ts, path.c_str());
            throw InvalidArgument(msg);
        }
        out.push_back(std::make_unique<Tranche>(ts, cut, numKnown, knownTiTv, numNovel, novelTiTv, accessible,
                                                calls, code, filterName));
    }
    if (ferror(fp)) throw InvalidArgument("cannot open file " + path + ", " + strerror(errno));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->ts < b->ts; });
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace quiravel
