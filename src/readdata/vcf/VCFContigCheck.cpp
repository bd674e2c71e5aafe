/*
 * Compares the contigs a VCF header declares with those of the reference, and completes the
 * index's contig list with lengths from that header. Both paths read the header into a local
 * VCFHeader, group its contigs by assembly and let selectContigGroup choose one group. The chosen
 * pointer refers to the local map and the contig names in it refer to the header, so both must
 * outlive the comparison.
 */
#include "readdata/vcf/VCFContigCheck.h"

#include "readdata/genome/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

#include <cstdio>
#include <set>

namespace quiravel {

namespace {

// VCFHeader::getContigs gives this end to a contig declared without length=, which then matches by
// name alone.
constexpr Locus kNoLength = 0xFFFFFFFF;

} // namespace

const std::vector<Contig>* selectContigGroup(const std::vector<Contig>& indexContigs,
                                             const std::map<std::string, std::vector<Contig>>& groups) {
    if (groups.empty()) return nullptr;
    if (groups.size() == 1) return &groups.begin()->second;
    std::set<std::string> names;
    for (const Contig& c : indexContigs) names.insert(c.name);
    const std::vector<Contig>* best = &groups.begin()->second;
    size_t bestCount = 0;
    for (const auto& kv : groups) {
        size_t n = 0;
        for (const Contig& c : kv.second) n += names.count(c.name);
        // Strictly greater keeps the earlier group in map order: index names A and B against
        // groups x {A}, y {A, B} and z {A, B} count 1, 2 and 2, so y is chosen.
        if (n > bestCount) {
            best = &kv.second;
            bestCount = n;
        }
    }
    return best;
}

bool VCFCache::compareContigs(const VCFHeader& header, const std::vector<Contig>& refContigs,
                              const std::map<std::string, int>& refIndex, bool reportMissing) const {
    const auto groups = header.getContigs();
    const std::vector<Contig>* group = selectContigGroup(index_->contigs(), groups);
    if (!group || group->empty()) return true;
    bool ok = true;
    size_t matched = 0;
    // A failure does not end the loop, so one run reports every contig that differs.
    for (const Contig& c : *group) {
        auto it = refIndex.find(c.name);
        if (it == refIndex.end()) {
            if (reportMissing) {
                fprintf(stderr, "Contig %s from the vcf file %s is not present in the reference\n", c.name,
                        path_.c_str());
                ok = false;
            }
            continue;
        }
        const Contig& ref = refContigs[(size_t)it->second];
        if (c.end == kNoLength || (c.start == ref.start && c.end == ref.end)) {
            ++matched;
            continue;
        }
        fprintf(stderr, "Contig %s has a different size in the vcf file %s than in the reference\n", c.name,
                path_.c_str());
        ok = false;
    }
    // This warns without changing the result: when no name is shared and reportMissing is false,
    // the check still passes.
    if (matched == 0)
        fprintf(stderr, "Warning: Contigs in the vcf file %s do not match any contigs in the reference\n",
                path_.c_str());
    return ok;
}

bool VCFCache::checkContigs(const std::vector<Contig>& refContigs, const std::map<std::string, int>& refIndex,
                            bool reportMissing) {
    VCFHeader header;
    readHeader(header);
    return compareContigs(header, refContigs, refIndex, reportMissing);
}

const std::vector<Contig>& VCFCache::getContigs() {
    const std::vector<Contig>& list = index_->contigs();
    // An end of 0 on the first contig is taken to mean that the index holds no lengths; otherwise
    // the header need not be read.
    if (isClone_ || list.empty() || list.front().end != 0) return list;
    VCFHeader header;
    readHeader(header);
    const auto groups = header.getContigs();
    const std::vector<Contig>* group = selectContigGroup(list, groups);
    if (!group) return list;
    std::map<std::string, Locus> ends;
    for (const Contig& c : *group) ends[c.name] = c.end;
    std::vector<Contig> copy = list;
    // Only ends are taken over. The names stay those of the index's list, because the header's
    // names die with it on return.
    for (Contig& c : copy) {
        auto it = ends.find(c.name);
        if (it != ends.end()) c.end = it->second;
    }
    index_->setContigs(copy);
    return index_->contigs();
}

bool checkVcfContigs(FAHandle* reference, const char* path, bool reportMissing) {
    // Tested first, so without a reference the file is not even opened.
    if (!reference) return true;
    std::vector<Contig> contigs;
    std::map<std::string, int> nameMap;
    reference->getContigs(contigs, nameMap);
    VCFCache cache(path, GenomeIndex::Param{});
    return cache.checkContigs(contigs, nameMap, reportMissing);
}

} // namespace quiravel
