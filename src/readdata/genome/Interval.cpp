#include "readdata/genome/Interval.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace quiravel {

const char* const kNoCoorName = "NO_COOR";

namespace {

// Reads an unsigned decimal number of at most 32 bits at p. Signs and
// blanks before it are refused: a negative coordinate is a typing error,
// never a huge position, and "C: 1-20000" was meant as something else.
bool readNumber(const char*& p, uint64_t& value) {
    if (!isdigit((unsigned char)*p)) return false;
    uint64_t v = 0;
    while (isdigit((unsigned char)*p)) {
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > kLocusMax) return false;
        ++p;
    }
    value = v;
    return true;
}

// Parses the range text after the last ':' into [start, end).
bool parseRange(const char* p, Locus& start, Locus& end) {
    const char* q = p;
    while (*q && isspace((unsigned char)*q)) ++q;
    if (*q == '\0') { // "name:" is the whole contig
        start = 0;
        end = kLocusMax;
        return true;
    }
    uint64_t first = 0;
    q = p;
    if (!readNumber(q, first)) return false;
    if (first == 0) return false;
    start = (Locus)(first - 1);
    if (*q == '\0') { // a single base
        end = (Locus)first;
        return true;
    }
    char sep = *q++;
    if (sep != '-' && sep != '+') return false;
    uint64_t second = 0;
    if (!readNumber(q, second)) {
        // "name:100-" or "name:100+" is open to the end of the contig; any
        // other text after the separator (a typing error, a blank, a number
        // too large) is refused rather than read as an open range.
        if (*q != '\0') return false;
        end = kLocusMax;
    } else if (*q != '\0') {
        return false; // "C:1-20000x": the range is the whole text
    } else if (sep == '-') {
        end = (Locus)second;
    } else {
        uint64_t e = (uint64_t)start + second;
        if (e > kLocusMax) return false;
        end = (Locus)e;
    }
    return start < end;
}

} // namespace

bool Interval::parse(Interval& iv, char* text, const ContigNameMap* dict) {
    iv.name = text;
    iv.start = 0;
    iv.end = kLocusMax;
    if (dict && dict->count(text)) return true;
    char* colon = strrchr(text, ':');
    if (!colon) return true;
    *colon = '\0';
    bool ok;
    if (strcmp(text, kNoCoorName) == 0) {
        ok = true; // the unplaced reads have no positions to select from
    } else {
        ok = parseRange(colon + 1, iv.start, iv.end);
    }
    if (!ok) {
        *colon = ':';
        iv.start = 0;
        iv.end = kLocusMax;
    }
    return ok;
}

std::string Interval::toString() const {
    if (strcmp(name, kNoCoorName) == 0) return name;
    char nums[32];
    snprintf(nums, sizeof(nums), ":%u-%u", start + 1, end);
    return std::string(name) + nums;
}

bool parseIntervalStrings(char* text, IntervalMap& map, const ContigNameMap* dict) {
    if (!text) return true;
    char* item = text;
    for (;;) {
        char* comma = strchr(item, ',');
        if (comma) *comma = '\0';
        Interval iv;
        if (!Interval::parse(iv, item, dict)) {
            fprintf(stderr, "Failed to parse interval string %s\n", item);
            return false;
        }
        if (iv.name[0] != '\0') {
            auto it = map.emplace(iv.name, std::vector<Interval>()).first;
            iv.name = it->first.c_str();
            it->second.push_back(iv);
        }
        if (!comma) break;
        item = comma + 1;
    }
    return true;
}

void mergeIntervals(IntervalMap& map) {
    for (auto it = map.begin(); it != map.end();) {
        std::vector<Interval>& v = it->second;
        if (v.empty()) {
            it = map.erase(it);
            continue;
        }
        std::sort(v.begin(), v.end(), intervalLess);
        std::vector<Interval> out;
        out.reserve(v.size());
        for (const Interval& iv : v) {
            if (iv.empty()) continue;
            if (out.empty() || iv.start > out.back().end) {
                out.push_back(iv);
            } else if (iv.end > out.back().end) {
                out.back().end = iv.end;
            }
        }
        if (out.empty()) { // nothing but empty ranges: nothing to select
            it = map.erase(it);
            continue;
        }
        v.swap(out);
        ++it;
    }
}

} // namespace quiravel
