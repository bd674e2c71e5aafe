#include "algo/vcall/RegionFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>

#include "algo/assembler/Haplotype.h"
#include "algo/vcall/HapBamWriter.h"
#include "base/Check.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

void splitByIntervals(const Shard& sh, const Interval& region, int maxSize, std::vector<Interval>& out) {
    if (!sh.entry || sh.workIndex < 0) return;
    int32_t k = 0;
    while (k < sh.workIndex) {
        const Interval& prev = *(sh.entry - (k + 1));
        if (!prev.name || strcmp(prev.name, region.name) != 0 || prev.end <= region.start) break;
        ++k;
    }
    for (int32_t i = k; i >= 0; --i) {
        const Interval& iv = *(sh.entry - i);
        const Locus lo = std::max(iv.start, region.start), hi = std::min(iv.end, region.end);
        for (Locus p = lo; p < hi; p += (Locus)maxSize)
            out.push_back(Interval{region.name, p, std::min<Locus>(hi, p + (Locus)maxSize)});
    }
}

void runChunks(thread_coop* coop, size_t n, size_t chunk, const std::function<void(size_t, size_t)>& fn) {
    std::vector<std::future<void>> futures;
    for (size_t b = 0; b < n; b += chunk) {
        const size_t e = std::min(n, b + chunk);
        futures.push_back(coop->submit([&fn, b, e]() { fn(b, e); }));
    }
    for (auto& f : futures) coop->wait(f);
    for (auto& f : futures) f.get();
}

double leftOutMark() {
    return -std::numeric_limits<double>::quiet_NaN();
}

bool isLeftOut(double v) {
    return std::isnan(v) && std::signbit(v);
}

void writeRegionHapBam(HapBamWriter& writer, Locus flushBefore, const std::vector<const Haplotype*>& haps,
                       int refIndex, const std::vector<ReadClip>& realigned, const std::vector<double>& L,
                       bool trimEndInsertions) {
    if (realigned.empty()) return;
    writer.flush((int)flushBefore);
    const Haplotype* ref = haps[(size_t)refIndex];
    const unsigned s = (unsigned)ref->loc.start, e = (unsigned)ref->loc.end;
    const size_t H = haps.size();
    char text[128];
    auto tag = [](bam1_t* b, const char* name, const char* t) {
        bam_tag_append(b, name, 'Z', (int)strlen(t) + 1, reinterpret_cast<const uint8_t*>(t));
    };
    auto checkPos = [s](const bam1_t* b) {
        if (b->core.pos < (int)s) contractFailed("b->core.pos >= (int)s", __FILE__, __LINE__, __func__);
    };
    for (size_t h = 0; h < H; ++h) {
        HapRead hr(*haps[h], *realigned[0].read);
        BamRecordPtr b(bam_record_alloc());
        hr.toBam(b.get());
        checkPos(b.get());
        snprintf(text, sizeof text, "A%u_%u_H%zu", s, e, h);
        tag(b.get(), "ZH", text);
        writer.push(std::move(b));
    }
    for (size_t k = 0; k < realigned.size(); ++k) {
        const ReadClip& c = realigned[k];
        std::unique_ptr<RealignedRead> own;
        const RealignedRead* rr = dynamic_cast<const RealignedRead*>(c.read);
        if (!rr) {
            own = std::make_unique<RealignedRead>(c, trimEndInsertions);
            rr = own.get();
        }
        BamRecordPtr b(bam_record_alloc());
        rr->toBam(b.get());
        checkPos(b.get());
        snprintf(text, sizeof text, "A%u_%u_H%d", s, e, rr->hapIndex);
        tag(b.get(), "ZH", text);
        snprintf(text, sizeof text, "A%u_%u_H%d_R%zu", s, e, rr->hapIndex, k);
        tag(b.get(), "ZR", text);
        const double* row = &L[k * H];
        if (!std::isnan(row[0])) {
            double b1 = -INFINITY, b2 = -INFINITY;
            for (size_t h = 0; h < H; ++h) {
                if (row[h] > b1) {
                    b2 = b1;
                    b1 = row[h];
                } else if (row[h] > b2) {
                    b2 = row[h];
                }
            }
            // The field holds 8 bits; 255 means unknown.
            const double q = std::round(10.0 * (b1 - b2));
            b->core.qual = (uint8_t)(std::isnan(q) || q > 254 ? 254 : (q < 0 ? 0 : q));
        } else if (!isLeftOut(row[0])) {
            b->core.qual = 0;
        }
        writer.push(std::move(b));
    }
}

} // namespace quiravel
