/*
 * Ranks haplotypes by how much of the read evidence depends on each of them. A substring search,
 * sped up by an index of eight-byte seeds, fills a table of haplotypes against read sequences. A
 * greedy loop then removes the weakest haplotype round by round and passes the credit for a
 * sequence on once a single holder is left. The removal order is reversed at the end, so the
 * strongest comes first and the running sum tells how much the leading haplotypes cover together.
 */
#include "algo/assembler/AssemblerBase.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/Check.h"

namespace quiravel {

namespace {

constexpr size_t kSeedLength = 8;

// Loads eight bytes in the machine's own byte order. The values serve only for equality and a
// consistent sort, so that order does not matter, but eight readable bytes must start at p.
uint64_t seedAt(const char* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Whether `seq` occurs in `hap`, whose seeds are `starts` (sorted).
bool contains(std::string_view hap, const std::vector<std::pair<uint64_t, int32_t>>& starts,
              std::string_view seq) {
    if (seq.size() < kSeedLength) return hap.find(seq) != std::string_view::npos;
    if (seq.size() > hap.size()) return false;
    const uint64_t seed = seedAt(seq.data());
    // Positions are never negative, so pairing the seed with 0 lands on its first occurrence.
    auto it = std::lower_bound(starts.begin(), starts.end(), std::make_pair(seed, int32_t(0)));
    for (; it != starts.end() && it->first == seed; ++it) {
        const size_t p = static_cast<size_t>(it->second);
        if (p + seq.size() > hap.size()) break; // later positions are later still
        if (memcmp(hap.data() + p + kSeedLength, seq.data() + kSeedLength, seq.size() - kSeedLength) == 0)
            return true;
    }
    return false;
}

} // namespace

void AssemblerBase::evaluateHaps(const GRAPH::ReadSequenceList& reads,
                                 const std::vector<const char*>& haplotypes,
                                 std::vector<HapCoverInfo>& result) {
    result.clear();
    const int nHap = static_cast<int>(haplotypes.size());
    const size_t R = reads.sequences.size();
    std::vector<std::vector<int32_t>> cover(static_cast<size_t>(nHap), std::vector<int32_t>(R, 0));
    std::vector<int32_t> readCovCnt(R, 0);
    std::vector<HapCoverInfo> info(static_cast<size_t>(nHap));
    // Every read is looked for in every haplotype. A scan per pair costs a
    // pass over the haplotype, so each haplotype gets its positions sorted by
    // the eight bytes that start there, and a read of at least eight bases is
    // compared only where its own first eight bytes occur.
    std::vector<std::pair<uint64_t, int32_t>> starts;
    for (int h = 0; h < nHap; ++h) {
        info[h].hapIndex = h;
        const std::string_view hap(haplotypes[h]);
        starts.clear();
        for (size_t p = 0; p + kSeedLength <= hap.size(); ++p)
            starts.emplace_back(seedAt(hap.data() + p), static_cast<int32_t>(p));
        std::sort(starts.begin(), starts.end());
        for (size_t r = 0; r < R; ++r) {
            const GRAPH::ReadSequence& s = reads.sequences[r];
            const std::string_view seq(s.bases + s.start, static_cast<size_t>(s.stop - s.start));
            if (!contains(hap, starts, seq)) continue;
            cover[h][r] = s.count;
            ++readCovCnt[r];
            info[h].o_cover += s.count;
        }
    }
    for (size_t r = 0; r < R; ++r)
        if (readCovCnt[r] == 1)
            for (int h = 0; h < nHap; ++h)
                if (cover[h][r]) info[h].o_distinct += cover[h][r];
    for (auto& i : info) i.p_distinct = i.o_distinct;
    std::vector<char> removed(static_cast<size_t>(nHap), 0);
    std::vector<HapCoverInfo> orderedHapCoverInfo;
    // Say A contains sequences of count 5 and 3, and B only the second. They start with p_distinct
    // 5 and 0, so B goes first with 0; the shared sequence is then A's alone and A rises to 8.
    // Reversed, p_cover is 8 for A and still 8 for B.
    for (int round = 0; round < nHap; ++round) {
        int worst_iH = -1;
        for (int h = 0; h < nHap; ++h) {
            if (removed[h]) continue;
            if (worst_iH < 0 || info[h].p_distinct < info[worst_iH].p_distinct ||
                (info[h].p_distinct == info[worst_iH].p_distinct && info[h].o_cover < info[worst_iH].o_cover))
                worst_iH = h;
        }
        QV_CHECK(worst_iH >= 0);
        orderedHapCoverInfo.push_back(info[worst_iH]);
        removed[worst_iH] = 1;
        for (size_t r = 0; r < R; ++r) {
            if (!cover[worst_iH][r]) continue;
            // The count drops to 1 only once, so a shared sequence is credited to a single
            // haplotype, the last of its holders to go. The worst one must already be marked
            // removed here, or it could take the credit itself.
            if (--readCovCnt[r] == 1)
                for (int h = 0; h < nHap; ++h)
                    if (!removed[h] && cover[h][r]) {
                        info[h].p_distinct += cover[h][r];
                        break;
                    }
        }
    }
    QV_CHECK((int)orderedHapCoverInfo.size() == nHap);
    std::reverse(orderedHapCoverInfo.begin(), orderedHapCoverInfo.end());
    int32_t sum = 0;
    for (auto& i : orderedHapCoverInfo) {
        sum += i.p_distinct;
        i.p_cover = sum;
    }
    result = std::move(orderedHapCoverInfo);
}

} // namespace quiravel
