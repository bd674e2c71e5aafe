/*
 * Decides which variants are worth phasing and groups them into regions. VCF records pass through
 * assignFromVcf and isHetGt, which needs the alternatives the former filled in, while pileup
 * positions are judged by pileupSite. makeLocus adds the read span and the link count to an
 * accepted event, and nextRegion uses both to choose a cut and to decide whether the region can be
 * released yet.
 */
#include "algo/phaser/VariantSelection.h"

#include <cstdlib>
#include <cstring>

namespace quiravel {

bool assignFromVcf(const VCFCache::Event& record, SNPEvent& ev) {
    ev.chr = record.chrom();
    ev.pos = static_cast<uint32_t>(record.pos);
    ev.flags = 0;
    ev.alts.clear();
    const char* ref = record.column(VCFCache::Event::REF);
    if (strlen(ref) != 1) return false;
    ev.ref = ref[0];
    const char* alt = record.column(VCFCache::Event::ALT);
    if (strcmp(alt, ".") == 0) return true;
    const char* p = alt;
    while (true) {
        const char* comma = strchr(p, ',');
        const size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
        // An empty piece fails as well as a long one. For A,CT the result is false with A already
        // in ev.alts, so ev is usable only after true.
        if (n != 1) return false;
        ev.alts.push_back(p[0]);
        if (!comma) return true;
        p = comma + 1;
    }
}

std::string getGtString(const VCFCache::Event& record) {
    if (record.columnCount() < 10) return std::string();
    // Columns before the samples number nine, so ten are needed for a first sample.
    for (VCFCache::FieldIterator it(record, 0); !it.done(); it.next())
        if (it.keyLength == 2 && memcmp(it.key, "GT", 2) == 0)
            return it.value ? std::string(it.value, static_cast<size_t>(it.valueLength)) : std::string();
    return std::string();
}

std::vector<int> gtAlleles(const std::string& gt) {
    std::vector<int> out;
    if (gt.empty()) return out;
    size_t b = 0;
    while (true) {
        const size_t sep = gt.find_first_of("/|", b);
        const std::string piece = gt.substr(b, sep == std::string::npos ? std::string::npos : sep - b);
        int allele = -1;
        // At most nine digits keep atoi within int. The text 0|1 gives 0 and 1, while ./1 gives -1
        // and 1.
        if (!piece.empty() && piece.find_first_not_of("0123456789") == std::string::npos && piece.size() < 10)
            allele = atoi(piece.c_str());
        out.push_back(allele);
        if (sep == std::string::npos) break;
        b = sep + 1;
    }
    return out;
}

bool isHetGt(const VCFCache::Event& record, const SNPEvent& ev) {
    if (ev.alts.size() > 2) return false;
    const std::vector<int> a = gtAlleles(getGtString(record));
    return a.size() == 2 && a[0] >= 0 && a[1] >= 0 && a[0] != a[1];
}

bool pileupSite(const PileupCounts& c, char refBase, SNPEvent& site) {
    const int d = c.baseDepth;
    if (d <= 9) return false;
    const double x = 0.15 * d;
    const double y = 0.85 * d;
    // With 20 bases x is 3 and y is 17: 4 deletions, 2 mismatches or 17 equal bases each rule the
    // position out.
    if (c.deletions > x || c.mismatches < x) return false;
    for (int b = 0; b < 4; ++b)
        if (c.counts[b] >= y) return false;
    const char r = indexToBase[baseToIndex[static_cast<uint8_t>(refBase)]];
    site.ref = r;
    site.flags = 0;
    site.alts.clear();
    for (int b = 0; b < 4; ++b)
        if (indexToBase[b] != r && c.counts[b] >= x) site.alts.push_back(indexToBase[b]);
    return !site.alts.empty();
}

PhaseLocus makeLocus(const SNPEvent& ev, const std::vector<ReadSpan>& reads, bool hasPrev, uint32_t prevPos) {
    PhaseLocus l;
    l.event = ev;
    l.event.flags = 0;
    bool any = false;
    for (const ReadSpan& r : reads) {
        if (r.start > ev.pos || r.end < ev.pos) continue;
        if (!any || r.start < l.rs) l.rs = r.start;
        if (!any || r.end > l.re) l.re = r.end;
        any = true;
        // The read also reaches ev.pos, so it spans both loci. With prevPos 100 and pos 150, reads
        // 90-160 and 120-200 give one link and the span 90 to 200.
        if (hasPrev && r.start <= prevPos) ++l.link;
    }
    if (!any) {
        l.rs = ev.pos;
        l.re = ev.pos + 1;
    }
    return l;
}

bool nextRegion(std::deque<PhaseLocus>& queue, int maxSize, int maxVars, int minLink, bool final,
                uint32_t trackedEnd, std::vector<SNPEvent>& events, uint32_t& start, uint32_t& end) {
    QV_CHECK(!queue.empty());
    QV_CHECK(maxSize >= 2 && maxVars >= 2);
    const size_t n = queue.size();
    const size_t vars = static_cast<size_t>(maxVars);
    const uint32_t limit = queue[0].event.pos + static_cast<uint32_t>(maxSize);
    uint32_t e = queue[0].event.pos + 1;
    size_t f = 1, best = 0;
    int weakest = 2147483647;
    size_t count = 0;
    bool testComplete = false;
    bool cutAtLink = false;
    if (n >= 2) {
        while (e < limit && f < vars) {
            if (queue[f].link < minLink) {
                cutAtLink = true;
                break;
            }
            e = queue[f].event.pos + 1;
            if (queue[f].link < weakest) {
                best = f;
                weakest = queue[f].link;
            }
            if (++f == n) break;
        }
    }
    // A weak link or the queue's end closes the region at f. Otherwise a limit was hit: with
    // maxVars 4 and links 5, 2, 3 on loci 1 to 3, best is 2, so loci 0 and 1 leave and locus 2
    // starts the next region.
    if (cutAtLink || (f < vars && e < limit)) {
        count = f;
        testComplete = true;
    } else {
        count = best;
    }
    QV_CHECK(count >= 1);
    // Returning before the first pop lets the caller retry with the same queue.
    if (testComplete && queue[count - 1].re > trackedEnd && !final) return false;
    start = queue[0].rs;
    end = queue[count - 1].re;
    events.clear();
    for (size_t i = 0; i < count; ++i) {
        events.push_back(queue.front().event);
        events.back().flags = 0;
        queue.pop_front();
    }
    return true;
}

} // namespace quiravel
