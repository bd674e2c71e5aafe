#include "algo/dedup/DedupMetrics.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "algo/CopiedInputs.h"
#include "base/Exception.h"
#include "readdata/io/OutputFile.h"

namespace quiravel {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// The line of a partial file that names one stretch its run walked.
constexpr char kShardLine[] = "#SHARD ";

} // namespace

int64_t estimateLibrarySize(int64_t pairs, int64_t duped, int64_t optical) {
    const int64_t c = pairs - duped, n = pairs - optical;
    if (std::max<int64_t>(c, 0) >= n) return 0;
    // Every examined pair a duplicate: no distinct pair to extrapolate from.
    if (c <= 0) return 0;
    const double r = (double)c / (double)n;
    const double a = -1.0 / std::log(r);
    auto f = [r](double x) { return r / x - 1.0 + std::exp(-1.0 / x); };
    double lo = r, hi = a;
    double flo = f(lo);
    if (flo <= 0 || f(hi) >= 0) {
        fprintf(stderr, "range (%f, %f) doesn't bracket a root for c = %f\n", r, a, r);
        return -1;
    }
    // Bisection until the bracket is at most 1e-10 wide.
    while (hi - lo > 1e-10) {
        const double mid = (lo + hi) / 2;
        const double fm = f(mid);
        if (fm == 0) {
            lo = hi = mid;
            break;
        }
        if ((fm > 0) == (flo > 0)) {
            lo = mid;
            flo = fm;
        } else {
            hi = mid;
        }
    }
    return (int64_t)std::nearbyint((double)n * (lo + hi) / 2);
}

void DedupMetrics::write(const std::string& path, bool partial, const std::string& commandLine,
                         const std::vector<std::string>& libraries, const std::vector<DupCounters>& totals,
                         const std::vector<std::string>& shards) {
    // Written under a working name and published once complete.
    std::unique_ptr<OutputFile> file = OutputFile::open(path);
    std::unique_ptr<FILE, FileCloser> f(file ? fopen(file->workingPath().c_str(), "w") : nullptr);
    if (!f) {
        const int e = errno;
        throw RuntimeError(err_msg("Failed to open file %s for write, %s\n", path.c_str(), strerror(e)));
    }
    FILE* out = f.get();
    fprintf(out, "#QuiravelCommandLine: %s\n", commandLine.c_str());
    if (partial) {
        for (const std::string& s : shards) fprintf(out, "%s%s\n", kShardLine, s.c_str());
        for (const std::string& l : libraries) fprintf(out, "#LIBRARY %s\n", l.c_str());
        for (size_t i = 0; i < totals.size(); ++i)
            for (int k = 0; k < DupCounters::kCount; ++k)
                if (totals[i][k] != 0)
                    fprintf(out, "%zu %s %zu\n", i, DupCounters::kLabels[k], (size_t)totals[i][k]);
    } else {
        uint32_t qc = 0;
        for (const DupCounters& c : totals) qc += (uint32_t)c[DupCounters::qcfail];
        fprintf(out,
                qc ? "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tQCFAIL_READS\t"
                     "SECONDARY_OR_SUPPLEMENTARY_RDS\tUNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\t"
                     "READ_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\t"
                     "ESTIMATED_LIBRARY_SIZE\n"
                   : "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\t"
                     "UNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\t"
                     "READ_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n");
        for (size_t i = 0; i < totals.size(); ++i) {
            const DupCounters& c = totals[i];
            const std::string name =
                i < libraries.size() && !libraries[i].empty() ? libraries[i] : "Unknown Library";
            const int64_t p = (int64_t)c[DupCounters::paired] / 2,
                          d = (int64_t)c[DupCounters::duped_paired] / 2,
                          o = (int64_t)c[DupCounters::optical_dup];
            const uint64_t examined = c[DupCounters::paired] + c[DupCounters::unpaired];
            const double pct = examined ? (double)c[DupCounters::duped] / (double)examined : 0.0;
            const int64_t size = estimateLibrarySize(p, d, o);
            if (qc)
                fprintf(out, "%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n", name.c_str(),
                        (long)c[DupCounters::unpaired], (long)p, (long)c[DupCounters::qcfail],
                        (long)c[DupCounters::secondary_supplementary], (long)c[DupCounters::unmapped],
                        (long)c[DupCounters::duped_unpaired], (long)d, (long)o, pct, (long long)size);
            else
                fprintf(out, "%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n", name.c_str(),
                        (long)c[DupCounters::unpaired], (long)p,
                        (long)c[DupCounters::secondary_supplementary], (long)c[DupCounters::unmapped],
                        (long)c[DupCounters::duped_unpaired], (long)d, (long)o, pct, (long long)size);
            if (size > 0 && totals.size() == 1) {
                const double l = (double)size, distinct = (double)(p - d);
                fprintf(out, "\n#HISTOGRAM\nBIN\tVALUE\n");
                for (int j = 1; j <= 100; ++j)
                    fprintf(out, "%.1f\t%f\n", (double)j,
                            l * (1 - std::exp(-(double)j * (double)p / l)) / distinct);
            }
        }
    }
    if (fclose(f.release()) != 0) {
        const int e = errno;
        throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", "Dedup", path.c_str(), strerror(e)));
    }
    file->publish();
}

std::string DedupMetrics::partialKey(const std::string& path, uint64_t* examinedOut) {
    std::string shards;
    uint64_t examined = 0;
    const std::string digest = CopiedInputs::digestOfLines(path, [&](const std::string& line, size_t) {
        if (line.compare(0, sizeof kShardLine - 1, kShardLine) == 0) shards += line + "\n";
        if (line.empty() || line[0] == '#') return false;
        std::istringstream words(line);
        long long index;
        std::string label;
        unsigned long long value = 0;
        if (words >> index >> label >> value) {
            const int k = DupCounters::indexOf(label);
            if (k == DupCounters::paired || k == DupCounters::unpaired) examined += value;
        }
        return true;
    });
    if (examinedOut) *examinedOut = examined;
    return examined == 0 || digest.empty() ? std::string() : shards + digest;
}

std::vector<std::string> DedupMetrics::partialShards(const std::string& path, bool* counts) {
    std::vector<std::string> out;
    std::ifstream in(path);
    if (counts) *counts = false;
    for (std::string line; std::getline(in, line);) {
        if (counts && !line.empty() && line[0] != '#') *counts = true;
        if (line.compare(0, sizeof kShardLine - 1, kShardLine) == 0)
            out.push_back(line.substr(sizeof kShardLine - 1));
    }
    return out;
}

void DedupMetrics::mergePartial(const std::string& file, std::vector<std::string>& libraries,
                                std::vector<DupCounters>& totals, const std::string& shown) {
    std::ifstream in(file);
    const std::string& path = shown.empty() ? file : shown;
    if (!in) {
        const int e = errno;
        throw InvalidArgument("Dedup: cannot open file " + path + ", " + strerror(e));
    }
    std::vector<std::string> names;
    std::vector<std::pair<size_t, std::pair<int, uint64_t>>> counts;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 8, "#LIBRARY") == 0) {
            // The whole rest of the line: library names may hold spaces.
            size_t at = 8;
            if (at < line.size() && line[at] == ' ') ++at;
            names.push_back(line.substr(at));
            continue;
        }
        if (!line.empty() && line[0] == '#') continue;
        std::istringstream words(line);
        long long index;
        std::string label, value, rest;
        if (!(words >> index >> label >> value) || (words >> rest))
            throw InvalidArgument("Dedup: cannot read file " + path);
        char* end;
        errno = 0;
        const unsigned long long v = strtoull(value.c_str(), &end, 10);
        if (*end || errno == ERANGE || value[0] == '-')
            throw InvalidArgument("Dedup: cannot read file " + path);
        const int k = DupCounters::indexOf(label);
        if (k < 0 || index < 0) throw InvalidArgument("Dedup: cannot merge file " + path);
        counts.push_back({(size_t)index, {k, (uint64_t)v}});
    }
    if (in.bad()) throw InvalidArgument("Dedup: cannot read file " + path);
    if (libraries.empty()) libraries = names;
    // A counter of a library that no file names would be written without a
    // name, or under another library's.
    for (const auto& c : counts) {
        if (c.first >= libraries.size()) throw InvalidArgument("Dedup: cannot merge file " + path);
        if (totals.size() <= c.first) totals.resize(c.first + 1);
        totals[c.first][c.second.first] += c.second.second;
    }
    if (totals.size() < libraries.size()) totals.resize(libraries.size());
}

} // namespace quiravel
