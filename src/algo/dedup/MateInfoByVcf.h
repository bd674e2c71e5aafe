// MateInfoByVcf: the score-file lines of one window as mate information.
// Each line describes the mate of the read that starts at its POS - 1 and
// is found by that read's start, the mateKey of its name and flag, and the
// name itself.
//
// One per engine; load() replaces the content window by window.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algo/dedup/MateInfoBase.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class MateInfoByVcf : public MateInfoBase {
public:
    // Adds the events of one score file; throws RuntimeError "Dedup: score
    // info fie is in incorrect format or corrupted" for a line whose INFO
    // column does not hold five 32-bit integers and a name, after printing
    // the file and the line's CHROM:POS to standard error.
    void add(const std::vector<const VCFCache::Event*>& events, const std::string& path);
    void clear();
    const MateScore* lookup(const Read& read) const override;
    size_t size() const { return entries_.size(); }

    // Parses an INFO text "a;b;c;d;e;name"; false when malformed.
    static bool parseInfo(const char* info, size_t len, MateScore& m, std::string& name);

private:
    struct Entry {
        uint32_t start;
        int32_t key;
        std::string name;
        MateScore score;
        bool operator<(const Entry& o) const {
            if (start != o.start) return start < o.start;
            if (key != o.key) return key < o.key;
            return name < o.name;
        }
    };
    std::set<Entry> entries_;
};

} // namespace quiravel
