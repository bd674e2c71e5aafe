// Shared body of the .tbi and .idx fuzz targets: load the bytes as the index
// of a data file, then query every contig and save the index again.
#pragma once

#include "FuzzUtil.h"
#include "readdata/io/GenomeIndex.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace quiravel {
namespace fuzz {

inline void writeFile(const std::string& path, const std::string& bytes) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

inline void loadQuerySave(GenomeIndex& idx, const std::string& dataPath) {
    try {
        if (!idx.load(dataPath.c_str())) return;
        std::vector<std::string> names;
        for (const Contig& c : idx.contigs()) names.emplace_back(c.name);
        std::vector<Chunk> out;
        const uint32_t ranges[][2] = {{0, 1}, {0, 4294967295u}, {100000, 200000}, {536870911, 536870913}};
        for (const std::string& n : names) {
            GenomeIndex::ContigIndex* ci = idx.getContigIndex(n.c_str());
            if (!ci) continue;
            for (const auto& r : ranges) ci->query(r[0], r[1], out);
            idx.releaseContigIndex(ci);
        }
        idx.save(dataPath.c_str());
    } catch (const std::exception&) {
        // A failed lazy reload is reported by exception.
    }
}

} // namespace fuzz
} // namespace quiravel
