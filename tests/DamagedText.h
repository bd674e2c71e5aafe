// Damaged copies of a text table, for the damage tables of its reader: the
// text cut inside its first line, inside a middle line and inside its last
// line, its last line feed dropped, and one bit flipped in a field separator
// of the middle line (fields run together) and in the line feed after it
// (two lines joined). None of them is a table any reader may take.
#pragma once

#include <string>
#include <vector>

namespace quiravel {
namespace testutil {

struct DamagedText {
    std::string name, text;
};

// `good` must end in a line feed and have at least two lines; `separator`
// is the field separator of its lines.
inline std::vector<DamagedText> damagedCopies(const std::string& good, char separator = '\t') {
    std::vector<size_t> starts = {0};
    for (size_t i = 0; i + 1 < good.size(); ++i)
        if (good[i] == '\n') starts.push_back(i + 1);
    auto lineEnd = [&](size_t k) { return good.find('\n', starts[k]); };
    auto cutInside = [&](size_t k) { return good.substr(0, starts[k] + (lineEnd(k) - starts[k] + 1) / 2); };
    const size_t mid = starts.size() / 2;
    std::vector<DamagedText> out = {
        {"cut inside the first line", cutInside(0)},
        {"cut inside a middle line", cutInside(mid)},
        {"cut inside the last line", cutInside(starts.size() - 1)},
        {"last line feed dropped", good.substr(0, good.size() - 1)},
    };
    const size_t sep = good.find(separator, starts[mid]);
    if (sep < lineEnd(mid)) {
        std::string t = good;
        t[sep] ^= 0x01;
        out.push_back({"separator flipped", t});
    }
    std::string joined = good;
    joined[lineEnd(mid)] ^= 0x01;
    out.push_back({"line feed flipped", joined});
    return out;
}

} // namespace testutil
} // namespace quiravel
