/*
 * Matches the merged contigs to the reference by name, start and end, then renumbers them in
 * reference order and rebuilds each input's table from merged index to its own index. The first
 * pass only collects matches, so a mismatch returns before the header is touched. The last pass
 * relies on the new numbers already being in contigIds.
 */
#include "readdata/reads/ContigCheck.h"

#include <cstdio>
#include <map>
#include <string>

#include "base/Exception.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

int checkContigsAgainstReference(ReadFileHeader& header, const std::vector<Contig>& reference) {
    std::map<std::string, size_t> refIndex;
    for (size_t k = 0; k < reference.size(); ++k)
        refIndex[reference[k].name ? reference[k].name : ""] = k; // a repeated name keeps its later position

    bool failed = false;
    // Keyed by reference position, so iterating gives reference order. With reference A, B, C and
    // merged contigs C, A, the keys are 0 and 2, and A becomes index 0 and C index 1.
    std::map<size_t, Contig> byRefPos;
    for (const Contig& c : header.contigs) {
        auto it = refIndex.find(c.name);
        if (it == refIndex.end()) {
            fprintf(stderr, err_fmt("Contig %s from the bam files is not present in the reference\n"),
                    c.name);
            failed = true;
            continue;
        }
        const Contig& r = reference[it->second];
        if (r.start != c.start || r.end != c.end) {
            fprintf(stderr, err_fmt("Contig %s has different size in the bam files than in the reference\n"),
                    c.name);
            failed = true;
            continue;
        }
        byRefPos[it->second] = c;
    }
    if (failed) return -1;

    header.contigs.clear();
    for (const auto& kv : byRefPos) header.contigs.push_back(kv.second);
    // The result of find is used unchecked: contigIds must hold the name of every merged contig.
    for (size_t m = 0; m < header.contigs.size(); ++m)
        header.contigIds.find(std::string_view(header.contigs[m].name))->second = static_cast<int32_t>(m);

    int result = 0;
    for (size_t i = 0; i < header.inputs.size(); ++i) {
        auto& toInput = header.contigToInput[i];
        // -1 marks merged contigs that this input does not have.
        toInput.assign(header.contigs.size(), -1);
        const auto& names = header.inputContigNames[i];
        int32_t prev = -1;
        for (size_t j = 0; j < names.size(); ++j) {
            auto it = header.contigIds.find(std::string_view(names[j]));
            if (it == header.contigIds.end()) continue; // cannot happen: every input contig was merged
            int32_t m = it->second;
            toInput[m] = static_cast<int32_t>(j);
            // An input whose contigs map to 0, 2, 1 is reported at the 1. The loop goes on, so the
            // table is still filled completely.
            if (m < prev) {
                fprintf(stderr,
                        "Contigs in bam file %s are not in the same order as the reference contigs. The "
                        "input bam "
                        "file need be sorted in the reference order.\n",
                        header.inputName(static_cast<int>(i)));
                result = -1;
            }
            prev = m;
        }
    }
    return result;
}

} // namespace quiravel
