#include "algo/sv/SvTruth.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include "base/Exception.h"
#include "readdata/genome/Interval.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

void printCounts(const char* title, const std::vector<size_t>& counts, bool total) {
    fputs(title, stderr);
    size_t sum = 0;
    for (size_t n : counts) {
        fprintf(stderr, "%d\t", static_cast<int>(n));
        sum += n;
    }
    if (total)
        fprintf(stderr, "\nTotal %d\n", static_cast<int>(sum));
    else
        fputc('\n', stderr);
}

// The text of one INFO item, or null.
const char* infoValue(const VCFCache::Event& e, const char* key, int& len) {
    const size_t klen = strlen(key);
    for (VCFCache::FieldIterator it(e, -1); !it.done(); it.next())
        if (static_cast<size_t>(it.keyLength) == klen && strncmp(it.key, key, klen) == 0 && it.value) {
            len = it.valueLength;
            return it.value;
        }
    return nullptr;
}

bool infoInt(const VCFCache::Event& e, const char* key, long& out) {
    int len = 0;
    const char* v = infoValue(e, key, len);
    if (!v || len <= 0 || len > 20) return false;
    const std::string text(v, static_cast<size_t>(len));
    char* end = nullptr;
    out = strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

} // namespace

bool sizesAgree(int32_t e, int32_t s) {
    // Both sides bounded: a deletion-shaped candidate never matches a true
    // insertion.
    return std::abs(static_cast<double>(e) - s) < 0.2 * std::abs(static_cast<double>(s));
}

void SvTruth::mergeRegions(std::vector<std::pair<uint32_t, uint32_t>>& r) {
    std::sort(r.begin(), r.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& x : r) {
        if (!merged.empty() && x.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, x.second);
        else
            merged.push_back(x);
    }
    r.swap(merged);
}

void SvTruth::load(const std::string& bed, const std::string& vcf, const std::vector<Contig>& contigs,
                   const ContigNameMap& names, int debug) {
    regions.assign(contigs.size(), {});
    svs.assign(contigs.size(), {});
    RunInputs::add(bed);
    IntervalList list;
    if (!list.load(bed.c_str())) throw RuntimeError("LongReadSV: cannot load the truth_bed file " + bed);
    IntervalMap map;
    list.getIntervals(map);
    for (const auto& contig : map) {
        const auto it = names.find(contig.first);
        if (it == names.end()) {
            fprintf(stderr, "Unknown contig %s in bed file %s\n", contig.first.c_str(), bed.c_str());
            continue;
        }
        for (const Interval& iv : contig.second) {
            const Locus end = iv.end == kLocusMax ? contigs[static_cast<size_t>(it->second)].end : iv.end;
            regions[static_cast<size_t>(it->second)].emplace_back(iv.start, end);
        }
    }
    std::vector<size_t> counts;
    if (debug > 0) {
        for (const auto& r : regions) counts.push_back(r.size());
        printCounts("load bed, org regions numbers\n", counts, false);
    }
    for (auto& r : regions) mergeRegions(r);
    if (debug > 0) {
        counts.clear();
        for (const auto& r : regions) counts.push_back(r.size());
        printCounts("After merge, regions numbers\n", counts, false);
    }
    std::unique_ptr<VCFCache> cache;
    try {
        cache.reset(new VCFCache(vcf.c_str()));
    } catch (const RuntimeError& e) {
        throw RuntimeError(std::string("LongReadSV: cannot read the truth_vcf file ") + vcf +
                           " by region: " + e.what());
    }
    RunInputs::add(vcf);
    std::vector<const VCFCache::Event*> events;
    for (size_t t = 0; t < contigs.size(); ++t) {
        cache->setContig(contigs[t].name);
        cache->advance(0, contigs[t].end);
        events.clear();
        cache->fetch(0, contigs[t].end, events);
        for (const VCFCache::Event* e : events) {
            const char* filter = e->column(VCFCache::Event::FILTER);
            if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) continue;
            std::string gt;
            bool haveGt = false;
            if (e->columnCount() > 9) {
                for (VCFCache::FieldIterator it(*e, 0); !it.done(); it.next())
                    if (it.keyLength == 2 && strncmp(it.key, "GT", 2) == 0) {
                        gt.assign(it.value ? it.value : "", static_cast<size_t>(it.valueLength));
                        haveGt = true;
                        break;
                    }
            }
            if (!haveGt) {
                fprintf(stderr, "Can't get gt for sv at %s:%d\n", contigs[t].name, e->pos);
                continue;
            }
            if (gt.size() != 3) {
                fprintf(stderr, "Invalid gt for sv at %s:%d\n", contigs[t].name, e->pos);
                continue;
            }
            TruthSv sv;
            sv.pos = static_cast<uint32_t>(e->pos);
            const char* ref = e->column(VCFCache::Event::REF);
            const char* alt = e->column(VCFCache::Event::ALT);
            const int32_t refLen = static_cast<int32_t>(strlen(ref));
            if (alt[0] == '<') {
                // A symbolic allele says its size in INFO only.
                long svlen = 0, end = 0;
                if (!infoInt(*e, "SVLEN", svlen) || !infoInt(*e, "END", end)) {
                    ++skippedSymbolic;
                    continue;
                }
                sv.svlen = static_cast<int32_t>(svlen);
                sv.end = static_cast<int32_t>(end);
            } else {
                sv.end = static_cast<int32_t>(sv.pos) + refLen;
                sv.svlen = static_cast<int32_t>(strcspn(alt, ",")) - refLen;
            }
            sv.gt0 = static_cast<int32_t>(strtol(gt.substr(0, 1).c_str(), nullptr, 10));
            sv.gt1 = static_cast<int32_t>(strtol(gt.substr(2, 1).c_str(), nullptr, 10));
            svs[t].push_back(sv);
        }
        std::sort(svs[t].begin(), svs[t].end(), [](const TruthSv& a, const TruthSv& b) {
            return std::tie(a.pos, a.svlen, a.gt0, a.gt1) < std::tie(b.pos, b.svlen, b.gt0, b.gt1);
        });
    }
    if (skippedSymbolic)
        fprintf(stderr, "LongReadSV: %d symbolic truth records without SVLEN and END are left out\n",
                skippedSymbolic);
    if (debug > 0) {
        counts.clear();
        for (const auto& s : svs) counts.push_back(s.size());
        printCounts("After loading, sv numbers:\n", counts, true);
    }
}

size_t findOverlappingCandidates(const std::vector<LabelledCandidate>& c, size_t hint, uint32_t start,
                                 uint32_t end, std::vector<size_t>& out) {
    out.clear();
    if (c.empty()) return 0;
    size_t i = std::min(hint, c.size() - 1);
    while (i > 0 && c[i].cand.bnds[1].pos >= start) --i;
    while (i < c.size() && c[i].cand.bnds[1].pos <= start) ++i;
    if (i == c.size()) return c.size();
    for (; i < c.size(); ++i) {
        if (c[i].cand.bnds[0].pos >= end) return i + 1;
        if (c[i].cand.filter == 0) out.push_back(i);
    }
    return c.size();
}

void printPercentiles(const std::vector<int32_t>& v) {
    if (v.empty()) {
        fputs("NA\n", stderr);
        return;
    }
    const size_t n = v.size();
    for (size_t p : {0, 1, 2, 3, 4, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 96, 97, 98, 99, 100})
        fprintf(stderr, "%d%%:%d\t", static_cast<int>(p), v[std::min(n - 1, n * p / 100)]);
    fputc('\n', stderr);
}

} // namespace quiravel
