// The walk of one read over a sorted list of population sites, shared by the
// contamination estimates: the read's aligned segments (cut to the window
// and to its own DNA fragment, adapterClip) are matched to the sites they
// cover, and each covered site is handed to the caller with the read's
// query offset there and the class of the segment (a deletion has no base).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "readdata/io/Locus.h"
#include "readdata/reads/Read.h"

namespace quiravel {

// Sites: a vector sorted by position; positionOf(site) gives a site's
// position; visit(site, queryOffset, segmentClass) is called for every site
// the read covers in [start, end) with a segment of the classes wanted
// (CigarIterator classes), in position order.
template <class Site, class PositionOf, class Visit>
void pileUpSites(const Read& r, Locus start, Locus end, uint32_t classes, std::vector<Site>& sites,
                 PositionOf positionOf, Visit visit) {
    const Locus lo = std::max(r.pos, start), hi = std::min(r.end, end);
    auto cursor = std::lower_bound(sites.begin(), sites.end(), lo,
                                   [&](const Site& s, Locus p) { return positionOf(s) < p; });
    if (cursor == sites.end() || positionOf(*cursor) >= hi) return;
    CigarIterator it;
    it.init(r, lo, hi, classes);
    adapterClip(r, it);
    while (it.next(r)) {
        while (cursor != sites.end() && positionOf(*cursor) < it.rstart) ++cursor;
        for (; cursor != sites.end() && positionOf(*cursor) < it.rend; ++cursor)
            visit(*cursor, it.qstart + (positionOf(*cursor) - it.rstart), it.cls);
    }
}

} // namespace quiravel
