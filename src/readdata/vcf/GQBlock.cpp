/*
 * Keeps GQ, DP and base values for a run of adjacent positions, stores such a block as one tagged
 * text line, and settles the overlap of two blocks. The range is zero-based and half-open, and the
 * three per-position lists run parallel to it, while lowGQ, highGQ and minPL describe the block as
 * a whole. clearAt(), cutTo() and dropBefore() change a bound together with the lists, and
 * mergeGQBlock() is built on them. write() and read() share one field order, so a change to either
 * needs the same change in the other.
 */
#include "readdata/vcf/GQBlock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "readdata/io/IOHandle.h"
#include "readdata/vcf/RunLengthInts.h"

namespace quiravel {

namespace {

template <class T>
void keepFirst(std::vector<T>& v, size_t n) {
    if (v.size() > n) v.resize(n);
}

template <class T>
void dropFirst(std::vector<T>& v, size_t n) {
    v.erase(v.begin(), v.begin() + (ptrdiff_t)std::min(n, v.size()));
}

// b2 takes b1's whole content; b1 becomes empty at b2's former end.
void moveBlock(GQBlock& b1, GQBlock& b2) {
    // Saved before the swap, after which b2.end is b1's old end.
    const uint32_t at = b2.end;
    std::swap(b1, b2);
    b1.clearAt(at);
}

// Parses an unsigned decimal at p; advances p. False when there is none.
bool parseNumber(const char*& p, long& v) {
    char* e;
    // strtol reports overflow only through errno, so it is cleared first. A minus sign is accepted
    // too, which lets the -1 GQ bounds of an empty block be read back.
    errno = 0;
    v = strtol(p, &e, 10);
    if (e == p || errno) return false;
    p = e;
    return true;
}

} // namespace

void GQBlock::clearAt(uint32_t at) {
    // An empty block still has a position, which mergeGQBlock() compares like that of a filled
    // one.
    start = end = at;
    lowGQ = highGQ = -1;
    minPL.clear();
    GQs.clear();
    DPs.clear();
    refBases.clear();
}

void GQBlock::cutTo(uint32_t newEnd) {
    // An end before start would wrap around in unsigned arithmetic, so it counts as zero entries.
    // The GQ bounds and minPL are not recomputed for the shorter range.
    const size_t n = newEnd >= start ? newEnd - start : 0;
    keepFirst(GQs, n);
    keepFirst(DPs, n);
    keepFirst(refBases, n);
    end = newEnd;
}

void GQBlock::dropBefore(uint32_t newStart) {
    // The same guard as in cutTo(): a newStart before start drops no entries.
    const size_t n = newStart >= start ? newStart - start : 0;
    dropFirst(GQs, n);
    dropFirst(DPs, n);
    dropFirst(refBases, n);
    start = newStart;
}

bool GQBlock::write(IOHandle* out, const char* contig) const {
    std::string line = "#FGQB\t";
    char num[96];
    snprintf(num, sizeof num, "%u\t%d\t%d\t", end - start, lowGQ, highGQ);
    line += num;
    line += contig ? contig : "";
    snprintf(num, sizeof num, "\t%u\t", start + 1);
    line += num;
    // A run is its base followed by the number of repeats, left out when zero: AAAAC becomes
    // "A3C".
    for (size_t i = 0; i < refBases.size();) {
        size_t j = i + 1;
        while (j < refBases.size() && refBases[j] == refBases[i]) ++j;
        // A base that could be read as a count or a separator is escaped.
        const char c = refBases[i];
        if (c == '\0' || (c >= '0' && c <= '9') || c == '\t' || c == '\n') line += '\0';
        line += c;
        if (j - i > 1) line += std::to_string(j - i - 1);
        i = j;
    }
    line += '\t';
    out->write(line.data(), line.size());
    writeRunLengthInts(out, DPs);
    writeRunLengthInts(out, GQs);
    line.clear();
    for (size_t i = 0; i < minPL.size(); ++i) {
        if (i) line += ',';
        line += std::to_string(minPL[i]);
    }
    line += '\n';
    out->write(line.data(), line.size());
    return out->error() == 0;
}

bool GQBlock::read(IOHandle* in, char* contigBuf, int contigBufSize) {
    const int64_t mark = in->seek(0, SEEK_CUR);
    char tag[8];
    const ssize_t n = in->read_until(tag, 6, '\t');
    if (n != 6 || memcmp(tag, "#FGQB\t", 6) != 0) {
        // No block here is a success, not a failure: the input goes back to where it was, and the
        // caller sees an empty contig and an empty block at the old end. This needs a seekable
        // input.
        if (mark < 0 || in->seek(mark, SEEK_SET) < 0) return false;
        clearAt(end);
        if (contigBufSize > 0) contigBuf[0] = '\0';
        return true;
    }
    // The rest of the line, whatever its length.
    std::string line;
    char buf[4096];
    for (;;) {
        const ssize_t k = in->read_until(buf, sizeof buf, '\n');
        if (k < 0) return false;
        if (k == 0) return false; // no line end: cut short
        line.append(buf, (size_t)k);
        if (buf[k - 1] == '\n') break;
    }
    const char* p = line.c_str();
    const char* stop = p + line.size();
    long len, lo, hi, position;
    auto field = [&](long& v) {
        if (!parseNumber(p, v) || *p != '\t') return false;
        ++p;
        return true;
    };
    if (!field(len) || !field(lo) || !field(hi) || len < 0) return false;
    const char* tab = (const char*)memchr(p, '\t', (size_t)(stop - p));
    // The name must fit with its terminator: a buffer of 4 takes "chr" but not "chr1".
    if (!tab || tab - p >= contigBufSize) return false;
    memcpy(contigBuf, p, (size_t)(tab - p));
    contigBuf[tab - p] = '\0';
    p = tab + 1;
    if (!field(position) || position < 1) return false;
    lowGQ = (int32_t)lo;
    highGQ = (int32_t)hi;
    // The text counts positions from 1, the block from 0: position 101 with length 5 gives the
    // range 100 to 105.
    start = (uint32_t)(position - 1);
    end = start + (uint32_t)len;
    refBases.assign((size_t)len, '.');
    DPs.assign((size_t)len, 0);
    GQs.assign((size_t)len, 0);
    minPL.clear();
    // Bases: runs up to the tab.
    size_t filled = 0;
    while (p < stop && *p != '\t') {
        if (*p == '\0') {
            if (++p >= stop) return false;
        }
        const char c = *p++;
        long count = 0;
        if (p < stop && *p >= '0' && *p <= '9' && !parseNumber(p, count)) return false;
        // Checked before filling, so a run cannot pass the end of refBases: with length 5 and 3
        // filled, "A3" needs 4 places where 2 are left.
        if (count < 0 || (size_t)count + 1 > (size_t)len - filled) return false;
        for (long k = 0; k <= count; ++k) refBases[filled++] = c;
    }
    if (p >= stop || filled != (size_t)len) return false;
    ++p;
    // Depths and qualities end with their own tabs; PL runs to the newline.
    MemoryIOHandle rest(p, stop - p, 0);
    // DPs come first, as write() puts them; the handle's position then tells how far p has to
    // move.
    if (!readRunLengthInts(&rest, DPs) || !readRunLengthInts(&rest, GQs)) return false;
    p += rest.position();
    if (p >= stop) return false;
    if (*p == '\n') return p + 1 == stop;
    for (;;) {
        long v;
        if (!parseNumber(p, v)) return false;
        minPL.push_back((int)v);
        if (p >= stop) return false;
        if (*p == '\n') return p + 1 == stop;
        if (*p++ != ',') return false;
    }
}

bool parseGQBlock(GQBlock& gqblk, const char* keys, const char* vals) {
    // The caller sets start and end beforehand; the sample's single DP and GQ are repeated over
    // that whole range.
    const size_t len = gqblk.end >= gqblk.start ? gqblk.end - gqblk.start : 0;
    bool haveDP = false, haveGQ = false;
    const char* k = keys;
    const char* v = vals;
    for (;;) {
        const char* ke = k + strcspn(k, ":\t\n");
        const char* ve = v + strcspn(v, ":\t\n");
        const std::string key(k, (size_t)(ke - k)), val(v, (size_t)(ve - v));
        if (key == "DP" || key == "GQ") {
            char* e;
            const long x = strtol(val.c_str(), &e, 10);
            // A value that is not entirely a number, such as ".", rejects the sample.
            if (e == val.c_str() || *e) return false;
            if (key == "DP") {
                gqblk.DPs.assign(len, (int)x);
                haveDP = true;
            } else {
                gqblk.GQs.assign(len, (int)x);
                gqblk.lowGQ = gqblk.highGQ = (int32_t)x;
                haveGQ = true;
            }
        } else if (key == "PL") {
            gqblk.minPL.clear();
            const char* p = val.c_str();
            while (*p) {
                char* e;
                gqblk.minPL.push_back((int)strtol(p, &e, 10));
                if (e == p) return false;
                p = *e == ',' ? e + 1 : e;
            }
        }
        const bool kEnd = *ke != ':', vEnd = *ve != ':';
        // Keys and values are walked in step and must run out together: "GT:DP:GQ" with "0/0:30"
        // fails.
        if (kEnd != vEnd) return false;
        if (kEnd) break;
        k = ke + 1;
        v = ve + 1;
    }
    if (!haveDP || !haveGQ) return false;
    gqblk.refBases.assign(len, '.');
    return true;
}

bool mergeGQBlock(GQBlock& b1, GQBlock& b2) {
    const uint32_t s1 = b1.start, e1 = b1.end, s2 = b2.start, e2 = b2.end;
    // A block whose start lies past its end takes part by one bound only, in the branches further
    // down.
    const bool wf1 = s1 <= e1, wf2 = s2 <= e2;
    if (wf1 && wf2) {
        if (e2 <= s1) {
            moveBlock(b1, b2);
        } else if (e2 <= e1) {
            // b1's values win and its tail past e2 is dropped: b1 100-200 with b2 150-180 leaves
            // 100-180 in b2 and b1 empty at 180.
            b1.cutTo(e2);
            moveBlock(b1, b2);
        } else if (s2 > e1) {
            // a gap: nothing joins
        } else if (b1.lowGQ == b2.lowGQ) {
            // Tested before anything changes, so a false return leaves both blocks as they were.
            // An empty PL list matches any size.
            if (!b1.minPL.empty() && !b2.minPL.empty() && b1.minPL.size() != b2.minPL.size()) return false;
            // The overlap is kept from b1 alone: 100-200 and 150-250 drop 50 entries of b2 and
            // join to 150 entries for 100-250.
            b2.dropBefore(e1);
            GQBlock joined;
            joined.lowGQ = b1.lowGQ;
            joined.highGQ = b1.highGQ;
            joined.start = s1;
            joined.end = e2;
            auto cat = [](std::vector<int>& a, const std::vector<int>& b) {
                std::vector<int> r(a);
                r.insert(r.end(), b.begin(), b.end());
                return r;
            };
            joined.GQs = cat(b1.GQs, b2.GQs);
            joined.DPs = cat(b1.DPs, b2.DPs);
            joined.refBases = b1.refBases;
            joined.refBases.insert(joined.refBases.end(), b2.refBases.begin(), b2.refBases.end());
            if (b1.minPL.empty()) {
                joined.minPL = b2.minPL;
            } else {
                joined.minPL = b1.minPL;
                for (size_t i = 0; i < b2.minPL.size(); ++i)
                    joined.minPL[i] = std::min(joined.minPL[i], b2.minPL[i]);
            }
            b2 = std::move(joined);
            b1.clearAt(e2);
        } else {
            // Different lowGQ values keep the blocks apart; b2 merely gives up the positions b1
            // already covers.
            b2.dropBefore(e1);
        }
    } else if (!wf1 && wf2) {
        // Only b1's start counts here: with a start of 200, a b2 of 180-260 loses 20 entries and
        // becomes 200-260.
        if (e2 <= s1)
            moveBlock(b1, b2);
        else if (s2 > s1) {
            // nothing
        } else
            b2.dropBefore(s1);
    } else if (wf1 && !wf2) {
        // Only b2's end counts here: an end of 150 cuts a b1 of 100-200 to 100-150, and the result
        // stays in b1.
        if (e2 < s1)
            moveBlock(b1, b2);
        else if (e2 > e1) {
            // nothing
        } else
            b1.cutTo(e2);
    } else {
        if (e2 <= e1 || s2 <= s1) moveBlock(b1, b2);
    }
    return true;
}

} // namespace quiravel
