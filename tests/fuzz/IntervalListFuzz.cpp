// Fuzz target of the interval list readers: the bytes as a file of whatever
// format they look like (BED, Picard, VCF, interval strings) and as
// comma-separated interval strings, then padded, merged, split and exported.
#include "FuzzTarget.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/IOHandle.h"

#include <algorithm>
#include <cstdint>
#include <string>

using namespace quiravel;

namespace {

// The operations a run applies to a loaded list, with amounts from the
// input's first byte so that they vary with it.
void exercise(IntervalList& list, uint8_t knob) {
    list.pad(static_cast<int32_t>(knob % 7) - 3);
    list.merge();
    // Pieces of at least a hundred-thousandth of the bases held: a run asks
    // for pieces of thousands of bases, not for billions of pieces.
    uint64_t bases = 0;
    for (const auto& v : list.targets())
        for (const auto& t : v)
            if (t.start < t.end && t.end != kLocusMax) bases += t.end - t.start;
    list.split(std::max<uint64_t>(1 + knob % 50, bases / 100000));
    list.splitOverlaps();
    IntervalMap map;
    list.getIntervals(map);
    IntervalList::TargetMap out;
    list.exportRecords(out);
    volatile uint64_t n = list.size() + list.total();
    (void)n;
}

} // namespace

QUIRAVEL_FUZZ_TARGET(interval_list) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint8_t knob = size ? data[0] : 0;
    {
        MemoryIOHandle in(text.data(), static_cast<int64_t>(text.size()), 0);
        const int format = IntervalList::detectFormat(&in);
        IntervalList list;
        // Each reader is given the stream at its start, whatever the format
        // detected, so that every reader sees every input.
        for (int kind = 0; kind < 4; ++kind) {
            MemoryIOHandle h(text.data(), static_cast<int64_t>(text.size()), 0);
            IntervalList one;
            switch (kind) {
                case 0: one.loadBED(&h); break;
                case 1: one.loadPicard(&h); break;
                case 2: one.loadVCF(&h); break;
                default: one.loadStrings(&h); break;
            }
            exercise(one, knob);
        }
        (void)format;
        exercise(list, knob);
    }
    {
        IntervalList list;
        std::string strings = text;
        for (char& c : strings)
            if (c == '\0') c = ',';
        list.addIntervals(strings.c_str());
        exercise(list, knob);
    }
}
