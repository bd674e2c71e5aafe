#include "algo/assembler/AssemblerBase.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "algo/assembler/detail/SWCheck.h"

namespace quiravel {

void AssemblerBase::evaluateHaps(const GRAPH::ReadSequenceList& reads,
                                 const std::vector<const char*>& haplotypes,
                                 std::vector<HapCoverInfo>& result) {
    result.clear();
    const int nHap = static_cast<int>(haplotypes.size());
    const size_t R = reads.sequences.size();
    std::vector<std::vector<int32_t>> cover(static_cast<size_t>(nHap), std::vector<int32_t>(R, 0));
    std::vector<int32_t> readCovCnt(R, 0);
    std::vector<HapCoverInfo> info(static_cast<size_t>(nHap));
    for (int h = 0; h < nHap; ++h) {
        info[h].hapIndex = h;
        const std::string_view hap(haplotypes[h]);
        for (size_t r = 0; r < R; ++r) {
            const GRAPH::ReadSequence& s = reads.sequences[r];
            const std::string_view seq(s.bases + s.start, static_cast<size_t>(s.stop - s.start));
            if (hap.find(seq) == std::string_view::npos) continue;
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
    for (int round = 0; round < nHap; ++round) {
        int worst_iH = -1;
        for (int h = 0; h < nHap; ++h) {
            if (removed[h]) continue;
            if (worst_iH < 0 || info[h].p_distinct < info[worst_iH].p_distinct ||
                (info[h].p_distinct == info[worst_iH].p_distinct && info[h].o_cover < info[worst_iH].o_cover))
                worst_iH = h;
        }
        SW_CHECK(worst_iH >= 0, "AssemblerBase::evaluateHaps");
        orderedHapCoverInfo.push_back(info[worst_iH]);
        removed[worst_iH] = 1;
        for (size_t r = 0; r < R; ++r) {
            if (!cover[worst_iH][r]) continue;
            if (--readCovCnt[r] == 1)
                for (int h = 0; h < nHap; ++h)
                    if (!removed[h] && cover[h][r]) {
                        info[h].p_distinct += cover[h][r];
                        break;
                    }
        }
    }
    SW_CHECK((int)orderedHapCoverInfo.size() == nHap, "AssemblerBase::evaluateHaps");
    std::reverse(orderedHapCoverInfo.begin(), orderedHapCoverInfo.end());
    int32_t sum = 0;
    for (auto& i : orderedHapCoverInfo) {
        sum += i.p_distinct;
        i.p_cover = sum;
    }
    result = std::move(orderedHapCoverInfo);
}

} // namespace quiravel
