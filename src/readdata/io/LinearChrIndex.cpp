#include "readdata/io/LinearChrIndex.h"

#include "base/Exception.h"
#include "readdata/io/detail/BinaryIO.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace quiravel {

using namespace binio;

bool LinearChrIndex::query(uint32_t start, uint32_t, std::vector<Chunk>& out) const {
    if (bins.empty()) return false;
    uint32_t a = start > (uint32_t)std::max(longest, 0) ? start - (uint32_t)longest : 0;
    int64_t b = (int64_t)(a / (uint32_t)binWidth) - (int64_t)firstBin;
    if (b >= (int64_t)bins.size()) return false;
    out.push_back(Chunk{bins[(size_t)std::max<int64_t>(b, 0)], bins.back()});
    return true;
}

int64_t LinearChrIndex::firstOffsetAt(uint32_t pos) const {
    // The last entry is the contig's end offset, not a bin.
    const int64_t b = (int64_t)(pos / (uint32_t)binWidth) - (int64_t)firstBin;
    if (b < 0 || b + 1 >= (int64_t)bins.size()) return 0;
    return bins[(size_t)b];
}

void LinearChrIndex::finish() {
    bins.push_back(endOffset);
}

void LinearChrIndex::add(uint32_t s, uint32_t e, int64_t off) {
    checkOrder(s);
    longest = std::max(longest, (int)(e - s));
    uint32_t b = s / (uint32_t)binWidth;
    size_t needed = 1;
    if (bins.empty())
        firstBin = b;
    else if (b >= firstBin)
        needed = (size_t)(b - firstBin) + 1;
    // New bins start where this record begins; fewer bins than held happens
    // only after a merge, which does not move pos.
    bins.resize(needed, endOffset);
    ++recordCount;
    endOffset = off;
    pos = s;
}

void LinearChrIndex::add(const ContigIndex& other, const BlockMap& map) {
    const auto* o = dynamic_cast<const LinearChrIndex*>(&other);
    if (!o)
        throw RuntimeError(
            err_msg("Index of contig %s: cannot merge an index of another kind\n", name.c_str()));
    // Pieces binned at other widths (parts whose indexes were coarsened by
    // different factors) join at the finer one.
    if (recordCount == 0)
        binWidth = o->binWidth;
    else if (o->binWidth < binWidth)
        rebin(o->binWidth);
    OffsetTranslator tr(map, o->startOffset, endOffset);
    recordCount += o->recordCount;
    longest = std::max(longest, o->longest);
    if (!o->bins.empty()) {
        // The other's last element is its end offset, not a bin. Each bin
        // here takes the offset of the other's bin holding its start: no
        // record of the other's bin starts before it.
        const int64_t w = binWidth, ow = o->binWidth;
        const int64_t count = (int64_t)o->bins.size() - 1;
        const int64_t last = (((int64_t)o->firstBin + count) * ow + w - 1) / w;
        const int64_t i = (int64_t)firstBin + (int64_t)bins.size();
        if (i < last) {
            bins.resize((size_t)(last - firstBin));
            for (int64_t j = i; j < last; ++j) {
                const int64_t b = j * w / ow - (int64_t)o->firstBin;
                bins[(size_t)(j - firstBin)] =
                    tr(o->bins[(size_t)std::min(std::max<int64_t>(b, 0), std::max<int64_t>(count - 1, 0))]);
            }
        }
    }
    endOffset = tr(o->endOffset);
}

void LinearChrIndex::rebin(int width) {
    // The contig is being written: bins holds bins only. A bin at the new
    // width takes the offset of the old bin that holds its start.
    const int64_t w = width, old = binWidth;
    const int64_t first = (int64_t)firstBin * old / w;
    const int64_t stop = (((int64_t)firstBin + (int64_t)bins.size()) * old + w - 1) / w;
    std::vector<int64_t> out;
    if (!bins.empty()) {
        out.resize((size_t)(stop - first));
        for (int64_t t = first; t < stop; ++t) {
            const int64_t b = t * w / old - (int64_t)firstBin;
            out[(size_t)(t - first)] =
                bins[(size_t)std::min(std::max<int64_t>(b, 0), (int64_t)bins.size() - 1)];
        }
    }
    bins = std::move(out);
    firstBin = (uint32_t)first;
    binWidth = width;
}

void LinearChrIndex::trim(int64_t n, int64_t offset) {
    recordCount -= n;
    for (int64_t& b : bins) {
        if (b >= offset) break;
        b = offset;
    }
    startOffset = offset;
}

void LinearChrIndex::clipEnd(int64_t offset) {
    for (int64_t& b : bins) b = std::min(b, offset);
    endOffset = offset;
}

void LinearChrIndex::optimize(double factor) {
    if (bins.size() < 2 || binWidth == kGvcfBinWidth) return;
    // Offsets of a loaded index are untrusted: differences are taken without
    // overflowing (a gap that does not fit counts as the largest).
    int64_t maxBytes = 0;
    for (size_t i = 1; i < bins.size(); ++i) {
        int64_t d;
        if (__builtin_sub_overflow(bins[i], bins[i - 1], &d)) d = INT64_MAX;
        maxBytes = std::max(maxBytes, d);
    }
    double total = (double)bins.back() - (double)bins.front();
    double x = total * factor / ((double)maxBytes * (double)recordCount);
    if (!std::isfinite(x) || x >= 2147483648.0) return;
    int64_t k = (int64_t)std::floor(x);
    if (k <= 1) return;
    k = std::min<int64_t>(k, INT_MAX / binWidth);
    if (k <= 1) return;
    size_t n = bins.size();
    size_t m = (size_t)(((int64_t)n + firstBin + k - 2) / k);
    std::vector<int64_t> merged(m + 1);
    for (size_t j = 0; j < m; ++j) merged[j] = bins[(size_t)std::max<int64_t>(0, (int64_t)j * k - firstBin)];
    merged[m] = bins.back();
    bins = std::move(merged);
    binWidth *= (int)k;
    firstBin = 0;
}

bool LinearChrIndex::read(IOHandle* h) {
    int32_t width, nBins, len, reserved, count;
    if (!getString(h, name) || !get(h, width) || !get(h, nBins) || !get(h, len) || !get(h, reserved) ||
        !get(h, count))
        return false;
    // A width of 0 could not be queried; a negative count cannot be read.
    if (width <= 0 || nBins < 0) return false;
    binWidth = width;
    longest = len;
    recordCount = count;
    firstBin = 0;
    if (!getArray(h, bins, (uint64_t)nBins + 1)) return false;
    startOffset = bins.front();
    endOffset = bins.back();
    return true;
}

bool LinearChrIndex::write(IOHandle* h) const {
    // Bins before firstBin repeat the first stored offset.
    int64_t nBins = bins.empty() ? 0 : (int64_t)firstBin + (int64_t)bins.size() - 1;
    if (!putString(h, name) || !put(h, (int32_t)binWidth) || !put(h, (int32_t)nBins) ||
        !put(h, (int32_t)longest) || !put(h, (int32_t)0) || !put(h, (int32_t)recordCount))
        return false;
    for (int64_t j = 0; j < nBins; ++j)
        if (!put(h, bins[(size_t)std::max<int64_t>(0, j - firstBin)])) return false;
    return put(h, bins.empty() ? endOffset : bins.back());
}

} // namespace quiravel
