#include "algo/onco/ThresholdChooser.h"

#include "readdata/vcf/VariantContext.h"

#include <algorithm>
#include <set>

namespace quiravel {

void combineProbabilities(const TNFilter::ProbMap& probs, size_t n, std::vector<double>& combined,
                          std::vector<std::vector<double>>& perCategory) {
    combined.assign(n, 0.0);
    perCategory.resize(3);
    for (auto& c : perCategory) c.assign(n, 0.0);
    for (const auto& f : probs) {
        if (f.second.empty()) continue;
        std::vector<double>& cat = perCategory[static_cast<size_t>(f.first->errorCategory())];
        for (size_t i = 0; i < f.second.size() && i < n; ++i)
            if (f.second[i] > cat[i]) cat[i] = f.second[i];
    }
    for (size_t i = 0; i < n; ++i)
        combined[i] = 1 - (1 - perCategory[0][i]) * (1 - perCategory[1][i]) * (1 - perCategory[2][i]);
}

void applyFilters(VariantContext& out, const TNFilter::ProbMap& probs, double t) {
    const size_t n = out.alts.size();
    if (n == 0) {
        out.filters = {"FAIL"};
        return;
    }
    std::vector<std::set<std::string>> alleles(n);
    std::map<std::string, double> site;
    for (const auto& f : probs) {
        if (f.second.empty()) continue;
        const std::vector<std::string> status = f.first->alleleFilterStatus(f.second, t);
        for (size_t i = 0; i < status.size() && i < n; ++i) alleles[i].insert(status[i]);
        for (const auto& s : f.first->siteFilterStatus(f.second, t)) site.emplace(s.first, s.second);
    }
    std::string as;
    bool anySite = false;
    for (size_t i = 0; i < n; ++i) {
        std::set<std::string>& s = alleles[i];
        if (s.size() > 1) s.erase("SITE");
        std::string text;
        if (isSymbolicAllele(out.alts[i].bases, out.alts[i].length) || s.empty()) {
            text = "SITE";
        } else {
            for (const std::string& x : s) {
                if (!text.empty()) text += ',';
                text += x;
            }
        }
        if (text == "SITE") anySite = true;
        if (i) as += '|';
        as += text;
    }
    out.addInfo("AS_FilterStatus", "%s", as.c_str());
    if (site.empty() && !anySite) site["FAIL"] = 1.0;
    std::set<std::string> filters;
    for (const auto& s : site)
        if (s.second > 0.1) filters.insert(s.first);
    if (filters.empty()) filters.insert("PASS");
    out.filters = std::move(filters);
}

double fScoreThreshold(const std::vector<double>& p, double beta) {
    const size_t N = p.size();
    if (N == 0) return 0;
    double S = 0;
    for (double v : p) S += 1 - v;
    const double b2 = beta * beta;
    double TP = 0, FP = 0, bestF = 0;
    long best = -1;
    for (size_t i = 0; i < N; ++i) {
        TP += 1 - p[i];
        FP += p[i];
        const double FN = S - TP;
        const double F = (1 + b2) * TP / ((1 + b2) * TP + b2 * FN + FP);
        if (F >= bestF) {
            bestF = F;
            best = static_cast<long>(i);
        }
    }
    if (best < 0) return 0;
    return static_cast<size_t>(best) == N - 1 ? 1.0 : p[static_cast<size_t>(best)];
}

void ThresholdChooser::merge(const ThresholdChooser& other, const std::vector<Contig>& contigs) {
    for (const Contig& c : contigs) {
        auto it = other.probs.find(c.name);
        if (it == other.probs.end()) continue;
        auto& mine = probs[c.name];
        for (const auto& e : it->second) mine.emplace(e.first, e.second);
    }
}

void ThresholdChooser::choose(const std::vector<Contig>& contigs) {
    std::vector<double> p;
    for (const Contig& c : contigs) {
        auto it = probs.find(c.name);
        if (it == probs.end()) continue;
        for (const auto& e : it->second) p.push_back(e.second);
    }
    if (p.empty()) return;
    std::sort(p.begin(), p.end());
    if (strategy == FScore) {
        threshold = fScoreThreshold(p, beta);
    } else if (strategy == Precision) {
        double sum = 0;
        threshold = 1;
        for (size_t i = 0; i < p.size(); ++i) {
            sum += p[i];
            if (sum / static_cast<double>(i + 1) > max_fp_rate) {
                threshold = i == 0 ? 0 : p[i - 1];
                break;
            }
        }
    }
}

void FilterStats::accumulate(const TNFilter::ProbMap& probs, const std::vector<double>& combined, double t) {
    for (double c : combined) {
        if (c > t) {
            FN += 1 - c;
        } else {
            ++count;
            FP += c;
            TP += 1 - c;
        }
    }
    for (const auto& f : probs) {
        if (f.second.empty()) continue;
        const std::string name = f.first->name();
        for (size_t i = 0; i < f.second.size() && i < combined.size(); ++i) {
            const double v = f.second[i];
            if (v > 1e-10 && v > t - 1e-10)
                shares[name].second += 1 - combined[i];
            else if (combined[i] <= t)
                shares[name].first += v;
        }
    }
}

void FilterStats::merge(const FilterStats& other) {
    count += other.count;
    TP += other.TP;
    FP += other.FP;
    FN += other.FN;
    for (const auto& s : other.shares) {
        auto& mine = shares[s.first];
        mine.first += s.second.first;
        mine.second += s.second.second;
    }
}

void FilterStats::write(FILE* f) const {
    fprintf(f, "#<METADATA>fdr=%.3f\n", count ? FP / count : 0.0);
    fprintf(f, "#<METADATA>sensitivity=%.3f\n", TP + FN != 0 ? TP / (TP + FN) : 0.0);
    fprintf(f, "filter\tFP\tFDR\tFN\tFNR\n");
    for (const auto& s : shares) {
        const double fp = s.second.first, fn = s.second.second;
        if (fp + fn < 1e-10) continue;
        fprintf(f, "%s\t%.2f\t%.2f\t%.2f\t%.2f\n", s.first.c_str(), fp, count ? fp / count : 0.0, fn,
                TP + FN != 0 ? fn / (TP + FN) : 0.0);
    }
}

} // namespace quiravel
