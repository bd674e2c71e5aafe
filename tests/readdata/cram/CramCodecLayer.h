// CRAM files written straight through the codec layer, without CramWriter:
// for the put rules themselves and for layouts the writers do not offer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "readdata/cram/cram_encode.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {
namespace testutil {

// Fetches the reference windows container `c` needs from `fa`, encodes it and
// appends its bytes to `file`; -1 with `err` set when either fails.
inline int appendCramContainer(const cram_enc_file& f, FAHandle& fa, cram_enc_container& c,
                               std::vector<uint8_t>& file, std::string& err) {
    std::map<int, std::pair<int64_t, int64_t>> ranges;
    cram_container_ref_ranges(f, c, ranges);
    for (const auto& r : ranges) {
        CramRefWindow& w = c.refs[r.first];
        w.start = r.second.first;
        w.bases.resize(static_cast<size_t>(r.second.second - r.second.first));
        const int got =
            fa.fetch(f.refNames[static_cast<size_t>(r.first)].c_str(), static_cast<Locus>(r.second.first),
                     static_cast<Locus>(r.second.second), &w.bases[0]);
        if (got < 0) {
            err = "cannot fetch contig " + f.refNames[static_cast<size_t>(r.first)];
            return -1;
        }
        w.bases.resize(static_cast<size_t>(got));
    }
    if (cram_encode_container(f, c, err) < 0) return -1;
    std::vector<uint8_t> out;
    cram_container_bytes(c, f.opt.version, out);
    file.insert(file.end(), out.begin(), out.end());
    return 0;
}

} // namespace testutil
} // namespace quiravel
