// Fuzz target of the Dedup score-file lines: each line's INFO text (the
// eighth tab-separated column, or the whole line when it has fewer) parsed
// as the mate description Dedup reads.
#include "FuzzTarget.h"
#include "algo/dedup/MateInfoByVcf.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(dedup_score) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        size_t from = 0, tabs = 0;
        for (size_t i = 0; i < line.size() && tabs < 7; ++i)
            if (line[i] == '\t' && ++tabs == 7) from = i + 1;
        const size_t to = tabs == 7 ? std::min(line.find('\t', from), line.size()) : line.size();
        // The text is handed over without its terminator, as the reader
        // hands over a column of its line buffer.
        const std::vector<char> info(line.begin() + static_cast<std::ptrdiff_t>(from),
                                     line.begin() + static_cast<std::ptrdiff_t>(to));
        MateScore m;
        std::string name;
        MateInfoByVcf::parseInfo(info.data(), info.size(), m, name);
    }
}
