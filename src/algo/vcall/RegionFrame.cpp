#include "algo/vcall/RegionFrame.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>

#include "algo/assembler/Haplotype.h"
#include "algo/vcall/HapBamWriter.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/sameFile.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

int fetchReferenceWindow(VariantCallAlgo::Engine& e, const char* contig, Locus start, Locus end) {
    static Timer* const timer = Timer::get("fetch_ref");
    int cnt;
    {
        ScopedTimer st(timer);
        e.refBases.resize(end - start);
        cnt = end > start ? e.ctx->reference->fetch(contig, start, end, e.refBases.data()) : 0;
    }
    if (cnt < 0)
        throw RuntimeError(err_msg("%s: Failed to read the reference at %s:%u-%u", e.vca.name.c_str(), contig,
                                   start + 1, end));
    if (cnt > 0) {
        e.refStart = start;
        e.refEnd = start + (Locus)cnt;
    }
    return cnt;
}

bool fetchRegionReference(VariantCallAlgo::Engine& e, const Interval& w) {
    const int cnt = fetchReferenceWindow(e, w.name, w.start, w.end);
    if (cnt == 0) {
        e.refBases.clear();
        return false;
    }
    e.refBases.resize((size_t)cnt);
    return true;
}

namespace {

bool isSymbolic(const std::string& t) {
    return t.size() > 2 && t.front() == '<' && t.back() == '>';
}

// The callable ALTs of a record's ALT column.
std::vector<std::string> callableAlts(const char* altText) {
    std::vector<std::string> alts;
    if (strcmp(altText, ".") == 0) return alts;
    for (const char* p = altText;;) {
        const char* comma = strchr(p, ',');
        std::string a = comma ? std::string(p, comma) : std::string(p);
        bool ok = !a.empty() && a != "*";
        for (char c : a)
            if (!strchr("ACGTNacgtn", c)) ok = false;
        if (ok) alts.push_back(a);
        if (!comma) break;
        p = comma + 1;
    }
    return alts;
}

// The bases every ALT shares with REF at the end, then at the start, off;
// one base of each stays.
void trimSharedBases(std::string& ref, std::vector<std::string>& alts, uint32_t& pos) {
    size_t suffix = 0;
    for (;;) {
        bool same = suffix + 1 < ref.size();
        for (const std::string& a : alts)
            same = same && suffix + 1 < a.size() && a[a.size() - 1 - suffix] == ref[ref.size() - 1 - suffix];
        if (!same) break;
        ++suffix;
    }
    ref.resize(ref.size() - suffix);
    for (std::string& a : alts) a.resize(a.size() - suffix);
    size_t prefix = 0;
    for (;;) {
        bool same = prefix + 1 < ref.size();
        for (const std::string& a : alts) same = same && prefix + 1 < a.size() && a[prefix] == ref[prefix];
        if (!same) break;
        ++prefix;
    }
    ref.erase(0, prefix);
    for (std::string& a : alts) a.erase(0, prefix);
    pos += (uint32_t)prefix;
}

// The shortest form of one length-changing pair; false when its ends differ.
bool shortestPair(std::string& ref, std::string& alt) {
    if (ref.size() <= 1 || alt.size() <= 1 || ref.size() == alt.size()) return true;
    const size_t t = std::min(ref.size(), alt.size()) - 1;
    if (ref.compare(ref.size() - t, t, alt, alt.size() - t, t) != 0) return false;
    ref.resize(ref.size() - t);
    alt.resize(alt.size() - t);
    return true;
}

} // namespace

void collectGivenAlleles(const std::vector<const VCFCache::Event*>& events, const Interval& r, Locus pe,
                         const GivenAlleleRule& rule, VarMap& out, std::list<std::string>& texts) {
    for (const VCFCache::Event* e : events) {
        if ((Locus)e->pos < r.start || (Locus)e->pos >= r.end) continue;
        const char* f = e->column(VCFCache::Event::FILTER);
        if (!rule.keepFiltered && strcmp(f, ".") != 0 && strcmp(f, "PASS") != 0) continue;
        std::string ref = e->column(VCFCache::Event::REF);
        if (rule.symbolicRef && isSymbolic(ref))
            ref = std::string(symbolicAlleleCode(ref.c_str(), (int)ref.size()), 1);
        if (ref.empty()) continue;
        std::vector<std::string> alts = callableAlts(e->column(VCFCache::Event::ALT));
        uint32_t pos = (uint32_t)e->pos;
        if (alts.empty()) {
            if (pos + 1 > pe) continue;
            texts.push_back(ref.substr(0, 1));
            out[pos].push_back(VarRecord{-1, Allele{texts.back().c_str(), 1, 0}, Allele{"", 0, 0}});
            continue;
        }
        trimSharedBases(ref, alts, pos);
        bool varies = false;
        for (const std::string& a : alts) varies = varies || a != ref;
        if (!varies || pos + ref.size() > pe) continue;
        for (std::string a : alts) {
            std::string rt = ref;
            if (rule.shortestIndels && !shortestPair(rt, a)) continue;
            texts.push_back(rt);
            const std::string& rs = texts.back();
            texts.push_back(a);
            const std::string& as = texts.back();
            out[pos].push_back(VarRecord{-1, Allele{rs.c_str(), (int32_t)rs.size(), 0},
                                         Allele{as.c_str(), (int32_t)as.size(), 0}});
        }
    }
}

void checkHapBamOutput(const std::string& name, const std::string& path,
                       const std::vector<std::string>& outputs) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw InvalidArgument(
            err_msg("%s: cannot write bam output %s: no such directory", name.c_str(), path.c_str()));
    const std::string bai = path + ".bai";
    for (const std::string& o : outputs)
        if (sameFile(path, o) || sameFile(bai, o))
            throw InvalidArgument(
                err_msg("%s: bam output %s collides with the vcf output", name.c_str(), path.c_str()));
}

std::unique_ptr<HapBamWriter> makeHapBamWriter(const ReadFileHeader& input, const std::string& name,
                                               const std::string& commandLine) {
    OutputHeader oh(&input);
    oh.addProgramRecord("quiravel-" + name, commandLine, "");
    return std::make_unique<HapBamWriter>(input, oh, std::map<std::string, std::string>());
}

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
