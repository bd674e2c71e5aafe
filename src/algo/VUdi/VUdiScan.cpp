// The evidence scan of one window: pair evidence, soft-clip collection and
// clustering, support checks against the unclipped reads, and the final
// filtering of breakpoint candidates.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <string_view>

#include "algo/VUdi/VUdi.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

constexpr uint32_t kOpM = 0, kOpI = 1, kOpD = 2, kOpN = 3, kOpS = 4, kOpH = 5, kOpEq = 7, kOpX = 8;

uint32_t opOf(uint32_t c) {
    return c & 0xF;
}
uint32_t lenOf(uint32_t c) {
    return c >> 4;
}
bool consumesRef(uint32_t op) {
    return op == kOpM || op == kOpD || op == kOpN || op == kOpEq || op == kOpX;
}

bool isTumor(const Read& r, int32_t tumorIndex) {
    return r.rg && r.rg->sampleIndex == tumorIndex;
}

// The reference span a read's clips and blocks are taken from: narrowed for
// a pair on opposite strands so that a read running past its mate's end
// (adapter read-through) gives no clip there.
void narrowedSpan(const Read& r, int64_t& s, int64_t& e) {
    s = r.pos;
    e = r.end;
    const bool opposite = ((r.flag & 0x10) != 0) != ((r.flag & 0x20) != 0);
    if ((r.flag & 0x1) && !(r.flag & 0xC) && opposite && r.isize != 0) {
        if (!(r.flag & 0x10)) {
            if (static_cast<int64_t>(r.pos) <= static_cast<int64_t>(r.mpos) + r.isize)
                e = std::min<int64_t>(e,
                                      static_cast<int64_t>(r.pos) + std::abs(static_cast<int64_t>(r.isize)));
        } else if (static_cast<int64_t>(r.mpos) + 1 < static_cast<int64_t>(r.end)) {
            s = std::max<int64_t>(s, r.mpos);
        }
    }
}

struct Block {
    int64_t rstart, rend, qoff;
};

// Match blocks of a read inside its narrowed span, each mapping reference
// positions to the read offset of the base aligned there.
std::vector<Block> matchBlocks(const Read& r) {
    int64_t s, e;
    narrowedSpan(r, s, e);
    std::vector<Block> out;
    int64_t rp = r.pos, q = 0;
    for (int32_t i = 0; i < r.cigar_ops; ++i) {
        const uint32_t op = opOf(r.cigar[i]), n = lenOf(r.cigar[i]);
        if (op == kOpM || op == kOpEq || op == kOpX) {
            const int64_t bs = std::max(rp, s), be = std::min<int64_t>(rp + n, e);
            if (bs < be) out.push_back({bs, be, q + (bs - rp)});
            rp += n;
            q += n;
        } else if (op == kOpI || op == kOpS) {
            q += n;
        } else if (consumesRef(op)) {
            rp += n;
        }
    }
    return out;
}

std::string_view view(const char* p, uint32_t n) {
    return std::string_view(p, n);
}

} // namespace

std::vector<VUdi::SoftClipStruct> VUdi::getSoftClips(const Read& read, Locus winStart, Locus winEnd,
                                                     const RefContext& ref, bool synMode, bool& rejected) {
    std::vector<SoftClipStruct> out;
    const char* bases = read.getBases();
    const uint32_t len = static_cast<uint32_t>(read.len);
    int64_t spanS, spanE;
    narrowedSpan(read, spanS, spanE);
    int endClips = 0;
    int64_t rp = read.pos;
    bool onlyHardBefore = true;
    const int32_t nops = read.cigar_ops;
    for (int32_t i = 0; i < nops; ++i) {
        const uint32_t op = opOf(read.cigar[i]), n = lenOf(read.cigar[i]);
        const bool reported = (op == kOpS || op == kOpI) && rp >= spanS && rp <= spanE;
        if (reported) {
            const bool leading = onlyHardBefore, trailing = i == nops - 1;
            if (!leading && !trailing) {
                if (op == kOpS) fprintf(stderr, "Read %s has soft clips in the middle!", read.name);
            } else if (leading) {
                ++endClips;
                if (read.pos >= winStart && read.pos < winEnd) {
                    uint32_t L = n;
                    if (i + 1 < nops && opOf(read.cigar[i + 1]) == kOpI && op == kOpS)
                        L += lenOf(read.cigar[i + 1]);
                    L = std::min(L, len);
                    uint32_t cs = 0;
                    for (uint32_t k = 0; k < L; ++k)
                        if (bases[k] == 'N') cs = k + 1;
                    SoftClipStruct c;
                    c.side = 0;
                    c.bp = read.pos;
                    c.clip = bases + cs;
                    c.clipLen = L - cs;
                    c.anchor = bases + L;
                    c.anchorLen = len - L;
                    if (c.anchorLen > 0 && c.anchor[0] != ref.at(c.bp)) {
                        uint32_t k = 1;
                        const uint32_t cap = std::min<uint32_t>(c.anchorLen, 10);
                        while (k < cap && c.anchor[k] != ref.at(static_cast<int64_t>(c.bp) + k)) ++k;
                        k = std::min(k, cap);
                        c.bp += k;
                        c.clipLen += k;
                        c.anchor += k;
                        c.anchorLen -= k;
                    } else if (c.clipLen > 0 &&
                               c.clip[c.clipLen - 1] == ref.at(static_cast<int64_t>(c.bp) - 1)) {
                        uint32_t k = 0;
                        const uint32_t cap = std::min<uint32_t>(c.clipLen, 10);
                        while (k < cap &&
                               c.clip[c.clipLen - 1 - k] == ref.at(static_cast<int64_t>(c.bp) - 1 - k))
                            ++k;
                        c.bp -= k;
                        c.clipLen -= k;
                        c.anchor -= k;
                        c.anchorLen += k;
                    }
                    for (uint32_t k = 0; k < c.anchorLen; ++k)
                        if (c.anchor[k] == 'N') {
                            c.anchorLen = k;
                            break;
                        }
                    c.mapq_sum = read.mapq;
                    if (c.clipLen > 0 && c.anchorLen > 0 &&
                        static_cast<float>(c.clipLen) < 1.5f * static_cast<float>(c.anchorLen))
                        out.push_back(c);
                    else
                        rejected = true;
                }
            } else {
                ++endClips;
                if (read.end >= winStart && read.end <= winEnd) {
                    uint32_t L = n;
                    if (i > 0 && opOf(read.cigar[i - 1]) == kOpI && op == kOpS) L += lenOf(read.cigar[i - 1]);
                    L = std::min(L, len);
                    uint32_t as = 0;
                    for (uint32_t k = 0; k < len - L; ++k)
                        if (bases[k] == 'N') as = k + 1;
                    SoftClipStruct c;
                    c.side = 1;
                    c.bp = read.end;
                    c.anchor = bases + as;
                    c.anchorLen = len - L - as;
                    c.clip = bases + (len - L);
                    c.clipLen = L;
                    if (c.anchorLen > 0 &&
                        c.anchor[c.anchorLen - 1] != ref.at(static_cast<int64_t>(c.bp) - 1)) {
                        uint32_t k = 1;
                        const uint32_t cap = std::min<uint32_t>(c.anchorLen, 10);
                        while (k < cap &&
                               c.anchor[c.anchorLen - 1 - k] != ref.at(static_cast<int64_t>(c.bp) - 1 - k))
                            ++k;
                        k = std::min(k, cap);
                        c.bp -= k;
                        c.clip -= k;
                        c.clipLen += k;
                        c.anchorLen -= k;
                    } else if (c.clipLen > 0 && c.clip[0] == ref.at(c.bp)) {
                        uint32_t k = 0;
                        const uint32_t cap = std::min<uint32_t>(c.clipLen, 10);
                        while (k < cap && c.clip[k] == ref.at(static_cast<int64_t>(c.bp) + k)) ++k;
                        c.bp += k;
                        c.anchorLen += k;
                        c.clip += k;
                        c.clipLen -= k;
                    }
                    for (uint32_t k = 0; k < c.clipLen; ++k)
                        if (c.clip[k] == 'N') {
                            c.clipLen = k;
                            break;
                        }
                    c.mapq_sum = read.mapq;
                    if (c.clipLen > 0 && c.anchorLen > 0 &&
                        static_cast<float>(c.clipLen) < 1.5f * static_cast<float>(c.anchorLen))
                        out.push_back(c);
                    else
                        rejected = true;
                }
            }
        }
        if (op != kOpH) onlyHardBefore = false;
        if (consumesRef(op)) rp += n;
    }
    if (synMode) {
        if (endClips >= 2) out.clear();
    } else if (endClips > 0 && out.empty()) {
        rejected = true;
    }
    return out;
}

void VUdi::checkSupport(const std::vector<const Read*>& reads, SoftClipStruct& cand, const uint32_t ext[4],
                        int32_t minMutLen, int32_t tumorIndex, bool synMode) {
    cand.state = 1;
    const int s = cand.side;
    const int64_t lo = ext[s], hi = ext[s + 2];
    if (lo >= hi) return;
    const uint32_t mm = static_cast<uint32_t>(minMutLen);
    // The junction: clip bases nearest the breakpoint with the anchor bases
    // beside them.
    const uint32_t m = std::min(cand.clipLen, mm), a = std::min(m, cand.anchorLen);
    std::string junction;
    if (s == 0)
        junction.assign(cand.clip + cand.clipLen - m, m).append(cand.anchor, a);
    else
        junction.assign(cand.anchor + cand.anchorLen - a, a).append(cand.clip, m);
    for (const Read* r : reads) {
        if (static_cast<int64_t>(r->pos) > hi || static_cast<int64_t>(r->end) < lo) continue;
        const std::vector<Block> blocks = matchBlocks(*r);
        if (blocks.empty()) continue;
        const bool tumor = isTumor(*r, tumorIndex);
        const char* b = r->getBases();
        const uint32_t len = static_cast<uint32_t>(r->len);
        const std::string_view rb(b, len);
        int64_t evidence = -1; // normal evidence length
        if (!tumor && !junction.empty() && rb.find(junction) != std::string_view::npos) {
            evidence = m;
        } else {
            int64_t q = -1;
            if (s == 0) {
                if (r->pos <= cand.bp && cand.bp < r->end)
                    for (const Block& k : blocks)
                        if (k.rstart <= cand.bp && cand.bp < k.rend) q = k.qoff + (cand.bp - k.rstart);
            } else {
                if (r->pos < cand.bp && cand.bp <= r->end)
                    for (const Block& k : blocks)
                        if (k.rstart <= cand.bp - 1 && cand.bp - 1 < k.rend)
                            q = k.qoff + (cand.bp - 1 - k.rstart) + 1;
            }
            if (q <= 0 || q >= len) continue;
            const uint32_t uq = static_cast<uint32_t>(q);
            uint32_t n, j = 0;
            if (s == 0) {
                if (tumor) {
                    const uint32_t w = std::min(len - uq, cand.anchorLen);
                    if (rb.substr(uq, w) != view(cand.anchor, w)) continue;
                }
                n = std::min(uq, cand.clipLen);
                while (j < n && b[uq - 1 - j] == cand.clip[cand.clipLen - 1 - j]) ++j;
            } else {
                if (tumor) {
                    const uint32_t w = std::min(uq, cand.anchorLen);
                    if (rb.substr(uq - w, w) != view(cand.anchor + cand.anchorLen - w, w)) continue;
                }
                n = std::min(len - uq, cand.clipLen);
                while (j < n && b[uq + j] == cand.clip[j]) ++j;
            }
            if (j == 0) continue;
            if (tumor) {
                if (j == n) {
                    ++cand.count;
                    cand.mapq_sum += r->mapq;
                } else {
                    ++cand.partial_matches[j];
                }
                continue;
            }
            evidence = j;
        }
        const uint32_t v = static_cast<uint32_t>(evidence);
        if (synMode) {
            bool reject = v >= mm || v >= cand.kth_clip_len;
            if (!reject) {
                if (s == 0)
                    reject = blocks.front().qoff > minMutLen && blocks.front().rstart == cand.bp;
                else
                    reject = static_cast<int64_t>(len) - blocks.back().qoff > minMutLen &&
                             blocks.back().rend == cand.bp;
            }
            if (reject) {
                cand.state = 2;
                cand.count = 0;
                return;
            }
        }
        ++cand.partial_matches[v];
    }
}

int VUdi::pairClass(const Read& r, const Param& p) {
    if (r.mapq == 255 || r.mapq < p.min_maq_sv) return -1;
    if (!(r.flag & 0x1) || (r.flag & 0x4)) return -1;
    if (r.flag & 0x8) return 2;
    if (((r.flag & 0x10) != 0) == ((r.flag & 0x20) != 0)) return 1;
    const int64_t d =
        (r.flag & 0x10) ? static_cast<int64_t>(r.pos) - r.mpos : static_cast<int64_t>(r.mpos) - r.pos;
    return d <= p.min_isize || d >= p.max_isize ? 0 : -1;
}

std::string VUdi::mateLine(const Read& r, int cls, bool tumor) {
    const char* mate = r.getMateContigName();
    const char* own = r.getContigName();
    char head[128];
    snprintf(head, sizeof(head), "\t%u\t", static_cast<uint32_t>(r.mpos + 1));
    std::string line = mate ? mate : "*";
    line += head;
    line += r.name;
    char tail[160];
    snprintf(tail, sizeof(tail), "\t*\t*\t%d\t.\tAR=%d;TN=%d;OR=%d;aprrname=", r.flag, cls, tumor ? 1 : 0,
             (r.flag & 0x10) ? 0 : 1);
    line += tail;
    line += own ? own : "*";
    snprintf(tail, sizeof(tail), ";aprpos=%u;aprmapq=%d;aprend=%u\n", static_cast<uint32_t>(r.pos), r.mapq,
             static_cast<uint32_t>(r.end));
    line += tail;
    return line;
}

std::string VUdi::breakpointLine(const char* contig, const BreakpointRecord& r) {
    char num[96];
    std::string line = contig;
    snprintf(num, sizeof(num), "\t%u\t*\t*\t*\t.\t.\tend=%u;rct=%u;type=%c;ref=", r.pos + 1, r.pos + 2,
             r.count, r.side == 0 ? 'L' : 'R');
    line += num;
    line += r.ref;
    line += ";alt=";
    line += r.alt;
    snprintf(num, sizeof(num), ";tmapq=%u;rd=%u\n", r.mapq_sum, r.depth);
    line += num;
    return line;
}

std::vector<VUdi::BreakpointRecord> VUdi::scanBreakpoints(const ScanInput& in,
                                                          const std::vector<Read*>& reads) {
    static Timer* collectTimer = Timer::get("TranCount1");
    static Timer* clusterTimer = Timer::get("TranCount");
    static Timer* hapTimer = Timer::get("HAPCMP");
    static Timer* finalTimer = Timer::get("VARFINALFILTERING");
    const Param& p = *in.param;
    const bool syn = p.syn_mode != 0;
    std::vector<BreakpointRecord> out;

    // Tumor coverage over the read window.
    const Locus fs = in.fetchStart, fe = std::max(in.fetchEnd, in.fetchStart);
    std::vector<uint64_t> cover(fe - fs, 0);
    for (const Read* r : reads) {
        if (!isTumor(*r, in.tumorIndex)) continue;
        const Locus a = std::max(r->pos, fs), b = std::min(r->end, fe);
        for (Locus x = a; x < b; ++x) ++cover[x - fs];
    }

    struct LocusData {
        std::vector<SoftClipStruct> sides[2];
        uint32_t ext[4] = {0x7FFFFFFF, 0x7FFFFFFF, 0, 0};
        std::vector<SoftClipStruct> cands;
    };
    std::map<uint32_t, LocusData> loci;
    std::vector<const Read*> plain;
    {
        ScopedTimer t(collectTimer);
        const uint32_t gap = static_cast<uint32_t>(p.max_locus_gap);
        for (const Read* r : reads) {
            if (!isTumor(*r, in.tumorIndex)) {
                plain.push_back(r);
                continue;
            }
            if (r->end <= in.winStart || r->pos >= in.winEnd) continue;
            if (!syn && r->mapq == 255) continue;
            bool rejected = false;
            std::vector<SoftClipStruct> clips =
                getSoftClips(*r, in.winStart, in.winEnd, *in.ref, syn, rejected);
            for (SoftClipStruct& c : clips) {
                uint32_t key = c.bp;
                if (c.bp >= gap) {
                    auto it = loci.lower_bound(c.bp - gap);
                    if (it != loci.end() && it->first <= c.bp + gap) key = it->first;
                }
                loci[key].sides[c.side].push_back(c);
            }
            if (clips.empty() && (syn || !rejected)) plain.push_back(r);
        }
    }

    uint32_t maxWidth = 0;
    {
        ScopedTimer t(clusterTimer);
        for (auto& kv : loci) {
            LocusData& L = kv.second;
            for (int s = 0; s < 2; ++s) {
                std::vector<SoftClipStruct>& list = L.sides[s];
                uint32_t lo = 0x7FFFFFFF, hi = 0, maxBp = 0, minBp = 0xFFFFFFFF;
                for (const SoftClipStruct& c : list) {
                    if (s == 0) {
                        lo = std::min(lo, c.bp > c.clipLen ? c.bp - c.clipLen : 0);
                        hi = std::max(hi, c.bp + c.anchorLen);
                    } else {
                        lo = std::min(lo, c.bp > c.anchorLen ? c.bp - c.anchorLen : 0);
                        hi = std::max(hi, c.bp + c.clipLen);
                    }
                    maxBp = std::max(maxBp, c.bp);
                    minBp = std::min(minBp, c.bp);
                }
                L.ext[s] = lo;
                L.ext[s + 2] = hi;
                if (list.empty()) continue;
                const uint32_t width = s == 0 ? (maxBp > lo ? maxBp - lo : 0) : (hi > minBp ? hi - minBp : 0);
                if (width == 0) continue;
                maxWidth = std::max(maxWidth, width);
                const uint32_t common = s == 0 ? maxBp : minBp;
                for (SoftClipStruct& c : list) {
                    const uint32_t d = s == 0 ? common - c.bp : c.bp - common;
                    if (d == 0) continue;
                    if (d > c.anchorLen) {
                        c.state = 2;
                        continue;
                    }
                    if (s == 0) {
                        c.clipLen += d;
                        c.anchor += d;
                    } else {
                        c.clip -= d;
                        c.clipLen += d;
                    }
                    c.anchorLen -= d;
                    c.bp = common;
                    c.state = 0;
                }
                if (static_cast<int64_t>(list.size()) <= p.init_min_read_support) continue;
                std::stable_sort(
                    list.begin(), list.end(),
                    [](const SoftClipStruct& x, const SoftClipStruct& y) { return x.clipLen > y.clipLen; });
                const uint32_t mm = static_cast<uint32_t>(p.min_mut_len);
                if (list[0].clipLen < mm) continue;
                SoftClipStruct best;
                bool haveBest = false;
                for (size_t i = 0; i < list.size(); ++i) {
                    if (list[i].clipLen < mm) break;
                    if (list[i].state != 0) continue;
                    SoftClipStruct w = list[i];
                    w.kth_clip_len = 0;
                    int64_t k = 1;
                    for (size_t j = i + 1; j < list.size(); ++j) {
                        SoftClipStruct& o = list[j];
                        if (o.state == 2) continue;
                        const bool clipEq =
                            s == 0 ? view(o.clip, o.clipLen) ==
                                         view(list[i].clip + list[i].clipLen - o.clipLen, o.clipLen)
                                   : view(o.clip, o.clipLen) == view(list[i].clip, o.clipLen);
                        if (!clipEq) continue;
                        uint32_t m = std::min(w.anchorLen, o.anchorLen);
                        if (!syn) m = std::min<uint32_t>(m, 25);
                        const bool anchorEq = s == 0 ? view(o.anchor, m) == view(w.anchor, m)
                                                     : view(o.anchor + o.anchorLen - m, m) ==
                                                           view(w.anchor + w.anchorLen - m, m);
                        if (!anchorEq) continue;
                        ++w.count;
                        w.mapq_sum += o.mapq_sum;
                        if (o.anchorLen > w.anchorLen) {
                            w.anchor = o.anchor;
                            w.anchorLen = o.anchorLen;
                        }
                        if (k == p.init_min_read_support) w.kth_clip_len = o.clipLen;
                        o.state = 1;
                        ++k;
                    }
                    if (w.count > static_cast<uint32_t>(std::max(p.init_min_read_support, 0)) &&
                        (!haveBest || w.count > best.count)) {
                        best = w;
                        haveBest = true;
                    }
                }
                if (haveBest) L.cands.push_back(best);
            }
        }
    }
    if (maxWidth == 0) return out;

    {
        ScopedTimer t(hapTimer);
        size_t ncand = 0;
        for (auto& kv : loci) ncand += kv.second.cands.size();
        if (in.coop && ncand > 100) {
            // Each task changes only its own candidate; the bases of every
            // read are decoded first so that the tasks only read them.
            for (const Read* r : plain) r->getBases();
            std::vector<std::future<void>> futures;
            futures.reserve(ncand);
            for (auto& kv : loci)
                for (SoftClipStruct& c : kv.second.cands) {
                    const uint32_t* ext = kv.second.ext;
                    const int32_t mm = p.min_mut_len, ti = in.tumorIndex;
                    futures.push_back(in.coop->submit(
                        [&plain, &c, ext, mm, ti, syn] { checkSupport(plain, c, ext, mm, ti, syn); }));
                }
            std::exception_ptr first;
            for (std::future<void>& f : futures) {
                in.coop->work(0);
                try {
                    f.get();
                } catch (...) {
                    if (!first) first = std::current_exception();
                }
            }
            if (first) std::rethrow_exception(first);
        } else {
            for (auto& kv : loci)
                for (SoftClipStruct& c : kv.second.cands)
                    checkSupport(plain, c, kv.second.ext, p.min_mut_len, in.tumorIndex, syn);
        }
    }

    ScopedTimer t(finalTimer);
    const uint32_t thres = p.SVIntrusionThres_set ? static_cast<uint32_t>(p.SVIntrusionThres) : 1;
    const uint32_t mm = static_cast<uint32_t>(p.min_mut_len);
    for (auto& kv : loci) {
        if (syn) {
            int64_t sum = 0;
            for (const SoftClipStruct& c : kv.second.cands) sum += c.count;
            if (sum <= p.min_read_support) continue;
        }
        for (SoftClipStruct& c : kv.second.cands) {
            uint32_t sum = 0;
            for (auto it = c.partial_matches.rbegin(); it != c.partial_matches.rend(); ++it) {
                sum += it->second;
                if (sum >= thres || sum >= 0.8 * c.count) {
                    c.intrusion = it->first;
                    break;
                }
            }
            if (c.state != 1 || c.intrusion >= mm || !(0.8 * c.clipLen > c.intrusion) ||
                c.clipLen < c.intrusion + mm || c.bp < c.intrusion)
                continue;
            BreakpointRecord rec;
            rec.pos = c.bp;
            rec.count = c.count;
            rec.side = c.side;
            rec.mapq_sum = c.mapq_sum;
            std::string anchor(c.anchor, c.anchorLen), clip(c.clip, c.clipLen);
            uint32_t nrun = 0;
            if (in.fetchRef && *in.fetchRef && c.anchorLen > 1) {
                const uint32_t maxRun = c.anchorLen - 1;
                if (c.side == 0) {
                    const std::string rs = (*in.fetchRef)(c.bp, c.bp + maxRun);
                    while (nrun < rs.size() && rs[nrun] == 'N') ++nrun;
                } else {
                    const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(c.bp) - maxRun);
                    const std::string rs = (*in.fetchRef)(from, c.bp);
                    while (nrun < rs.size() && rs[rs.size() - 1 - nrun] == 'N') ++nrun;
                }
            }
            if (c.side == 0) {
                rec.pos += nrun;
                rec.ref = anchor.substr(nrun);
                rec.alt = clip + anchor.substr(0, nrun);
            } else {
                rec.pos -= nrun;
                rec.ref = anchor.substr(0, anchor.size() - nrun);
                rec.alt = anchor.substr(anchor.size() - nrun) + clip;
            }
            const Locus at = std::min<Locus>(std::max<Locus>(rec.pos, fs), fe > fs ? fe - 1 : fs);
            rec.depth = cover.empty() ? 0 : static_cast<uint32_t>(cover[at - fs]);
            out.push_back(std::move(rec));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const BreakpointRecord& x, const BreakpointRecord& y) { return x.pos < y.pos; });
    return out;
}

void VUdi::Engine::scanReads(const std::vector<Read*>& reads) {
    const Param& p = owner->params;
    // Pair evidence, in record order within the window.
    std::vector<std::pair<const Read*, int>> pairs;
    for (const Read* r : reads) {
        if (r->pos < win_start || r->pos >= win_end) continue;
        const int cls = pairClass(*r, p);
        if (cls >= 0) pairs.emplace_back(r, cls);
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) {
        if (x.first->pos != y.first->pos) return x.first->pos < y.first->pos;
        return x.first->compare(*y.first) < 0;
    });
    for (const auto& pr : pairs) {
        // A mate on no known contig has no place in the sorted file.
        if (!pr.first->getMateContigName()) continue;
        const std::string line = mateLine(*pr.first, pr.second, isTumor(*pr.first, owner->tumor_index));
        fwrite(line.data(), 1, line.size(), mate_file);
    }

    RefContext ref;
    ref.start = static_cast<int64_t>(win_start) - 10;
    const int64_t refEnd = static_cast<int64_t>(win_end) + 10;
    ref.bases.assign(static_cast<size_t>(refEnd - ref.start), 'N');
    const char* contig = ctx->shard.contig;
    if (ctx->reference) {
        const int64_t a = std::max<int64_t>(0, ref.start);
        const int n = ctx->reference->fetch(contig, static_cast<Locus>(a), static_cast<Locus>(refEnd),
                                            &ref.bases[static_cast<size_t>(a - ref.start)]);
        (void)n; // bases past the contig stay 'N'
    }
    std::function<std::string(int64_t, int64_t)> fetchRef;
    if (ctx->reference) {
        FAHandle* fa = ctx->reference;
        fetchRef = [fa, contig](int64_t a, int64_t b) {
            std::string s(static_cast<size_t>(std::max<int64_t>(b - a, 0)), 'N');
            if (!s.empty()) {
                const int n = fa->fetch(contig, static_cast<Locus>(a), static_cast<Locus>(b), &s[0]);
                s.resize(static_cast<size_t>(std::max(n, 0)));
            }
            return s;
        };
    }
    ScanInput in;
    in.contig = contig;
    in.winStart = win_start;
    in.winEnd = win_end;
    in.fetchStart = fetch_start;
    in.fetchEnd = fetch_end;
    in.param = &p;
    in.tumorIndex = owner->tumor_index;
    in.ref = &ref;
    in.fetchRef = &fetchRef;
    in.coop = ctx->coop;
    for (const BreakpointRecord& r : scanBreakpoints(in, reads)) {
        const std::string line = breakpointLine(contig, r);
        fwrite(line.data(), 1, line.size(), data_file);
    }
}

} // namespace quiravel
