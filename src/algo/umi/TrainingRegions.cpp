/*
 * Turns the intervals of a region list into contig-index regions for the inputs' header, matching
 * contigs by name. Contigs without intervals are skipped first, so only contigs that carry
 * intervals need to exist in the header.
 */
#include "algo/umi/TrainingRegions.h"

#include <map>
#include <string>

#include "base/Exception.h"
#include "readdata/genome/IntervalList.h"

namespace quiravel {
namespace UMI_MODEL {

std::shared_ptr<std::vector<TidInterval>> loadTrainingRegions(const char* text, const IntervalList& intervals,
                                                              const std::vector<Contig>& contigs) {
    std::map<std::string, int32_t> index;
    // emplace keeps the first entry, so a name listed twice resolves to the lower index.
    for (size_t i = 0; i < contigs.size(); ++i) index.emplace(contigs[i].name, (int32_t)i);
    // The list's contigs holding intervals, by name.
    std::map<std::string, size_t> byName;
    // targets runs parallel to listed: entry i holds the intervals of contig i.
    const auto& listed = intervals.contigs();
    const auto& targets = intervals.targets();
    for (size_t i = 0; i < listed.size() && i < targets.size(); ++i)
        if (!targets[i].empty()) byName.emplace(listed[i].name, i);
    if (byName.empty()) throw InvalidArgument(err_msg("Empty interval %s\n", text));
    auto out = std::make_shared<std::vector<TidInterval>>();
    // Iterating the map gives name order, not header order: chr10 comes before chr2.
    for (const auto& c : byName) {
        auto f = index.find(c.first);
        if (f == index.end())
            throw InvalidArgument(
                err_msg("Invalid interval %s: %s not found in input header\n", text, c.first.c_str()));
        for (const IntervalList::Target& t : targets[c.second]) {
            TidInterval ti;
            ti.tid = f->second;
            ti.start = t.start;
            // An open-ended interval runs to the contig's end, not to the
            // largest position.
            ti.end = t.end > contigs[f->second].end ? contigs[f->second].end : t.end;
            out->push_back(ti);
        }
    }
    return out;
}

} // namespace UMI_MODEL
} // namespace quiravel
