#include "algo/phaser/PhaserTypes.h"

#include "algo/Algo.h"

namespace quiravel {

namespace {

std::array<uint8_t, 256> makeBaseToIndex() {
    std::array<uint8_t, 256> t{};
    t.fill(4);
    t['A'] = 0;
    t['C'] = 1;
    t['G'] = 2;
    t['T'] = 3;
    return t;
}

} // namespace

const std::array<uint8_t, 256> baseToIndex = makeBaseToIndex();
const char indexToBase[6] = "ACGTN";

int SNPEvent::alleleOf(char base) const {
    int code = base == ref ? 0 : -1;
    for (size_t d = 0; d < alts.size(); ++d)
        if (alts[d] == base) return static_cast<int>(d) + 1;
    return code;
}

void PhaseBlock::check() const {
    QV_CHECK(s < e);
    QV_CHECK(rs <= s);
    QV_CHECK(re >= e);
    QV_CHECK(ext_s <= s);
    QV_CHECK(ext_e >= e);
}

void PhaseBlock::checkShape() const {
    QV_CHECK(variant_tags.size() == variants.size());
    for (const std::vector<int>& h : haps) QV_CHECK(h.size() == variants.size());
    for (size_t i = 1; i < variants.size(); ++i) QV_CHECK(variants[i - 1].pos < variants[i].pos);
}

void PhaseBlock::trimToExt() {
    size_t a = 0;
    while (a < variants.size() && variants[a].pos < ext_s) ++a;
    size_t b = a < variants.size() ? a + 1 : a;
    while (b < variants.size() && variants[b].pos < ext_e) ++b;
    if (a == 0 && b == variants.size()) return;
    auto keep = [&](auto& v) {
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(b), v.end());
        v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(a));
    };
    keep(variants);
    keep(variant_tags);
    for (std::vector<int>& h : haps) keep(h);
}

void ReadVariantTracker::reset(uint32_t p) {
    depth.clear();
    events.clear();
    readSpans.clear();
    start = p;
}

void ReadVariantTracker::moveStart(uint32_t p) {
    if (p <= start) return;
    if (p > getEnd()) {
        depth.clear();
        events.clear();
        readSpans.clear();
    } else {
        depth.erase(depth.begin(), depth.begin() + (p - start));
        while (!events.empty() && events.front().pos < p) events.pop_front();
        while (!readSpans.empty() && readSpans.front().end <= p) readSpans.pop_front();
    }
    start = p;
}

} // namespace quiravel
