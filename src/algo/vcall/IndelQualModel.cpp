/*
 * Caps the insertion and deletion gap-open values of a read position by a bound looked up from the
 * repeat's copy count. Each model fills its table once, in init or in the constructor, and
 * adjustQuals then only reads it. The fixed curve ignores the repeat unit, while the file-based
 * one leaves values untouched for units it does not list.
 */
#include "algo/vcall/IndelQualModel.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Exception.h"

namespace quiravel {

IndelQualModel::~IndelQualModel() = default;

void OriginalIndelQualModel::init(double pcrErrorRate) {
    assert(pcrErrorRate > 0);
    table_.assign(21, 0);
    for (int i = 0; i <= 20; ++i) {
        // With pcrErrorRate 1, i = 10 gives 41 - 24.1 = 16.9, stored as 17, and i = 11 gives 7.8,
        // raised to 10. Raising happens before the cast, so a huge negative value never reaches
        // uint8_t.
        const double x = 40 - std::exp(i / (pcrErrorRate * M_PI)) + 1;
        const double v = std::round(x);
        table_[i] = static_cast<uint8_t>(v < 10 ? 10 : v);
    }
}

void OriginalIndelQualModel::adjustQuals(const char*, int, int copies, uint8_t* ins, uint8_t* del) const {
    // Needs init to have run, since table_ is empty before it. 35 copies use entry 20.
    const uint8_t v = table_[copies < 0 ? 0 : copies > 20 ? 20 : copies];
    if (*ins > v) *ins = v;
    if (*del > v) *del = v;
}

IndelQualCalTable::IndelQualCalTable(const char* path) {
    struct Closer {
        void operator()(FILE* f) const { fclose(f); }
    };
    std::unique_ptr<FILE, Closer> f(fopen(path, "r"));
    if (!f)
        throw RuntimeError(
            err_msg("PairHMM failed to load PCR indel model file %s: %s", path, strerror(errno)));
    char line[1024];
    unsigned lineNo = 0;
    while (fgets(line, sizeof line, f.get())) {
        ++lineNo;
        int keyLen = 0;
        unsigned copies = 0, ins = 0, del = 0;
        const int got = sscanf(line, "%*s%n%u%u%u", &keyLen, &copies, &ins, &del);
        auto it = got == 3 ? table_.find(std::string(line, keyLen)) : table_.end();
        const size_t have = it == table_.end() ? 0 : it->second.size();
        // A count that does not go beyond its unit's previous lines (repeated,
        // decreasing or 0) would leave the unit's curve ambiguous or empty.
        if (got != 3 || copies <= have || copies > kMaxCopies) {
            fprintf(stderr, "Invalid data format at line %u of PCR indel model file %s\n", lineNo, path);
            ++skipped_;
            continue;
        }
        auto& v = table_[std::string(line, keyLen)];
        // Only the new entries take this line's pair: after "A 3 45 45", the line "A 5 40 40"
        // leaves counts 1 to 3 at 45 and gives 4 and 5 the bound 40.
        v.resize(copies, std::make_pair(static_cast<uint8_t>(ins), static_cast<uint8_t>(del)));
    }
}

void IndelQualCalTable::adjustQuals(const char* unit, int unitLen, int copies, uint8_t* ins,
                                    uint8_t* del) const {
    if (copies <= 0) return;
    auto it = table_.find(std::string(unit, unitLen));
    if (it == table_.end()) return;
    const auto& v = it->second;
    // Counts past the curve's end use its last entry.
    const auto& e = v[std::min<size_t>(copies, v.size()) - 1];
    if (*ins > e.first) *ins = e.first;
    if (*del > e.second) *del = e.second;
}

} // namespace quiravel
