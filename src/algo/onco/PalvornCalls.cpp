// Palvorn's call of one scored region: per site the allele likelihoods of
// the reads, contamination downsampling, the tumor/normal summary (TNInfo),
// the allele choice and one record per called allele with TLOD, NLOD,
// NLODF, the tumor's and the normal's allele fractions and high-confidence
// counts, the FILTER reasons, the dbSNP ID and QUAL.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "algo/annotator/BuggyPhaser.h"
#include "algo/annotator/FisherStrandTest.h"
#include "algo/onco/AnnotationContextTNnovo.h"
#include "algo/onco/BuggyTNPhaser.h"
#include "algo/onco/PalvornEngine.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "base/LogMath.h"
#include "base/StringUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

constexpr double kLog10Two = 0.3010299956639812;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

void traceList(const char* title, const std::vector<double>& v) {
    fputs(title, stderr);
    for (double x : v) fprintf(stderr, "\t%.6f", x);
    fputc('\n', stderr);
}

std::string alleleText(const Allele& a) {
    return std::string(a.bases, (size_t)std::max(a.length, 0));
}

} // namespace

void novoBestTwo(const double* row, size_t m, int& c, int& s) {
    c = 0;
    s = -1;
    double best = row[0];
    for (size_t a = 1; a < m; ++a) {
        if (row[a] > best + 1e-6) {
            s = c;
            c = (int)a;
            best = row[a];
        } else if (s < 0 || row[a] > row[(size_t)s] + 1e-6) {
            s = (int)a;
        }
    }
}

void classRows(SiteRows& rows, const std::vector<int32_t>& status, int32_t bit) {
    rows.counts.assign(status.size(), 0);
    rows.usable.assign(status.size(), 0);
    for (size_t j = 0; j < status.size(); ++j) {
        rows.counts[j] = (status[j] & bit) ? 1 : 0;
        rows.usable[j] = rows.counts[j] && !(status[j] & CLIP_MATE_MERGED);
    }
}

const char* synFilter(const NovoCall& c, const double* t, bool hasNormal) {
    enum {
        kTlod,
        kTaf,
        kNlodf,
        kNlodDb,
        kPv,
        kPv2,
        kQss,
        kNafhc,
        kNhc,
        kClEcnt,
        kClEd,
        kHomEcnt,
        kMeEcnt,
        kMeNhc
    };
    if (c.tlodLowmq < t[kTlod] || c.afLowmq < t[kTaf]) return "t_lod_fstar";
    if (hasNormal) {
        if (c.nlodfLowmq < (c.germlineSite ? t[kNlodDb] : t[kNlodf]) || c.pv > t[kPv] || c.pv2 > t[kPv2])
            return "germline_risk";
        if (c.normalAltQss > t[kQss] &&
            (c.normalAltHcLowmq > std::max(c.normalDpLowmq, 1) * t[kNafhc] || c.normalAltHcLowmq > t[kNhc]))
            return "alt_allele_in_normal";
    }
    if (c.ecnt > t[kClEcnt] && t[kClEd] > c.minEd && c.minEd != 0) return "clustered_events";
    if (c.ecnt >= t[kHomEcnt]) return "homologous_mapping_event";
    if (hasNormal && c.ecnt > t[kMeEcnt] && c.normalAltHcLowmq > t[kMeNhc])
        return "multi_event_alt_allele_in_normal";
    return nullptr;
}

void TNInfo::reset(size_t n) {
    besti = bestj = -1;
    count = 0;
    af.assign(n, 0.0);
    refCnt.assign(n, 0);
    altCnt.assign(n, 0);
    tumorGLs.assign(n + 1, 0.0);
    normalGLs.assign(n + 1, 0.0);
    normalGLFs.assign(n + 1, 0.0);
}

void calcTNInfo(const SiteRows& s, TNInfo& info, bool multi, double tumorFloor, double normalFloor,
                bool trace) {
    const size_t m = s.m, n = m - 1;
    std::vector<double> G(m * m, 0.0), B(s.R, 0.0);
    for (size_t i = 0; i < s.R; ++i) {
        if (!s.usable[i] || s.tumor[i]) continue;
        const double* L = s.L + i * m;
        for (size_t a = 0; a < m; ++a)
            for (size_t b = a; b < m; ++b) G[a * m + b] += log10Add(L[a] - kLog10Two, L[b] - kLog10Two);
    }
    size_t bi = 0, bj = 0;
    double bestL = G[0];
    for (size_t a = 0; a < m; ++a)
        for (size_t b = a; b < m; ++b)
            if (G[a * m + b] > bestL) {
                bestL = G[a * m + b];
                bi = a;
                bj = b;
            }
    info.besti = (int32_t)bi;
    info.bestj = (int32_t)bj;
    if (trace) fprintf(stderr, "besti=%d bestj=%d bestL=%f\n", (int)bi, (int)bj, bestL);
    for (size_t i = 0; i < s.R; ++i) {
        const double* L = s.L + i * m;
        B[i] = L[0];
        if ((bi != 0 || bj != 0) && s.tumor[i] && s.counts[i])
            B[i] = bi == bj ? L[bi] : log10Add(L[bi] - kLog10Two, L[bj] - kLog10Two);
    }
    for (size_t i = 0; i < s.R; ++i) {
        if (!s.tumor[i] || !s.counts[i]) continue;
        const double* L = s.L + i * m;
        if (!multi) {
            for (size_t k = 0; k < n; ++k)
                if (std::fabs(B[i] - L[k + 1]) >= 0.1) ++(B[i] > L[k + 1] ? info.refCnt[k] : info.altCnt[k]);
            continue;
        }
        int c, d;
        novoBestTwo(L, m, c, d);
        if (d >= 0 && L[c] - L[d] > 0.2) {
            ++info.count;
            if (c > 0 && L[c] > B[i]) ++info.altCnt[(size_t)c - 1];
        }
    }
    for (size_t k = 0; k < n; ++k) {
        if (info.count != 0)
            info.af[k] = (double)info.altCnt[k] / info.count;
        else if (info.altCnt[k] + info.refCnt[k] > 0)
            info.af[k] = (double)info.altCnt[k] / (info.altCnt[k] + info.refCnt[k]);
    }
    for (size_t i = 0; i < s.R; ++i) {
        if (!s.usable[i]) continue;
        const double* L = s.L + i * m;
        if (s.tumor[i]) {
            info.tumorGLs[0] += B[i];
            for (size_t k = 0; k < n; ++k) {
                const double f = std::max(info.af[k], tumorFloor);
                info.tumorGLs[k + 1] += log10Add(std::log10(f) + L[k + 1], B[i] + std::log10(1 - f));
            }
            continue;
        }
        info.normalGLFs[0] += B[i];
        if (!s.mq0[i]) info.normalGLs[0] += B[i];
        for (size_t k = 0; k < n; ++k) {
            if (!s.mq0[i]) info.normalGLs[k + 1] += log10Add(L[k + 1], B[i]) - kLog10Two;
            const double f = std::max(info.af[k], normalFloor);
            info.normalGLFs[k + 1] += log10Add(std::log10(f) + L[k + 1], B[i] + std::log10(1 - f));
        }
    }
    if (trace) {
        traceList("Calculated allelic fraction :", info.af);
        traceList("Calculated tumorGLs :", info.tumorGLs);
        traceList("Calculated normalGLs :", info.normalGLs);
        traceList("Calculated normalGLFs :", info.normalGLFs);
    }
}

void calcAltRefCnt(const SiteRows& s, int alt, bool hasNormal, double factor, bool multi, int cnt[9],
                   bool trace) {
    const size_t m = s.m, c = (size_t)alt + 1;
    std::fill(cnt, cnt + 9, 0);
    double sum = 0;
    int used = 0;
    for (size_t i = 0; i < s.R; ++i) {
        if (!s.tumor[i]) continue;
        const double* L = s.L + i * m;
        if (!multi) {
            const double d = L[c] - L[0];
            if (d >= 0.1) {
                sum += d;
                ++used;
            }
            continue;
        }
        int b, t;
        novoBestTwo(L, m, b, t);
        if ((size_t)b == c && t >= 0 && L[b] - L[t] > 0.2) {
            sum += L[b] - L[t];
            ++used;
        }
    }
    const double thresh = std::max(used ? sum / used * factor : 0.0, 0.1);
    if (trace) fprintf(stderr, "call_alt_idx = %d sig_thresh = %f\n", alt, thresh);
    for (size_t i = 0; i < s.R; ++i) {
        if (!s.tumor[i]) continue;
        const double* L = s.L + i * m;
        if (!multi) {
            if (std::fabs(L[c] - L[0]) >= thresh) {
                ++cnt[6];
                ++cnt[L[c] > L[0] ? 0 : 1];
            }
            continue;
        }
        int b, t;
        novoBestTwo(L, m, b, t);
        if (t < 0 || L[b] - L[t] < thresh) continue;
        ++cnt[6];
        if (b == 0)
            ++cnt[1];
        else if ((size_t)b == c)
            ++cnt[0];
    }
    if (trace) fprintf(stderr, "high confidence tumor alt cnt = %d, depth = %d\n", cnt[0], cnt[6]);
    if (!hasNormal) return;
    for (size_t i = 0; i < s.R; ++i) {
        if (s.tumor[i] || !s.counts[i]) continue;
        const double* L = s.L + i * m;
        if (!multi) {
            const double ref = L[0], a = L[c];
            if (!(std::fabs(ref - a) >= 0.1)) continue;
            ++cnt[7];
            ++cnt[ref > a ? 3 : 2];
            if (std::fabs(a - ref) >= thresh) {
                ++cnt[8];
                ++cnt[a > ref ? 4 : 5];
            }
            continue;
        }
        int b, t;
        novoBestTwo(L, m, b, t);
        if (t < 0) continue;
        const double margin = L[b] - L[t];
        if (!(margin > 0.2)) continue;
        ++cnt[7];
        const bool hc = margin >= thresh;
        if (b == 0) {
            ++cnt[3];
            if (hc) ++cnt[5];
        } else if ((size_t)b == c) {
            ++cnt[2];
            if (hc) ++cnt[4];
        }
        if (hc) ++cnt[8];
    }
    if (trace) fprintf(stderr, "high confidence normal alt cnt = %d, depth = %d\n", cnt[4], cnt[4] + cnt[5]);
}

double novoQual(double tlodMargin, double nlodMargin, bool hasNormal) {
    const double a = std::pow(10.0, -tlodMargin);
    double q;
    if (hasNormal) {
        const double b = std::pow(10.0, -nlodMargin);
        q = (a + b) / (a + 1 + b);
    } else {
        q = a / (1 + a);
    }
    return q == 0 ? 10 * tlodMargin : -10 * std::log10(q);
}

void removeOverlap(Locus pos, const std::vector<ReadClip>& clips, const std::vector<double>& L, size_t m,
                   const std::vector<char>& tumor, bool trace, std::vector<int>& mates,
                   std::vector<int32_t>& status) {
    const size_t n = clips.size();
    auto bestOf = [&](size_t r) {
        size_t b = 0;
        for (size_t a = 1; a < m; ++a)
            if (L[r * m + a] > L[r * m + b] + 2e-6) b = a;
        return b;
    };
    for (size_t i = 0; i < n; ++i)
        if (mates[i] >= (int)i) mates[i] = -1;
    for (size_t i = 0; i < n; ++i) {
        if (!(status[i] & CLIP_PASS_DOWNSAMPLE)) continue;
        status[i] |= CLIP_ALLELE_PASS_OVERLAP;
        if (mates[i] < 0) {
            mates[i] = (int)i;
            continue;
        }
        const size_t mt = (size_t)mates[i];
        if (mates[mt] < 0) {
            mates[mt] = (int)i;
            continue;
        }
        const ReadClip &ci = clips[i], &cm = clips[mt];
        if (!(ci.sloc <= pos && pos < ci.eloc && cm.sloc <= pos && pos < cm.eloc)) continue;
        const size_t a = bestOf(i), b = bestOf(mt);
        if (a == b) {
            status[L[mt * m + b] > L[i * m + a] ? i : mt] &= ~CLIP_ALLELE_PASS_OVERLAP;
        } else if (tumor[i]) {
            status[i] &= ~CLIP_ALLELE_PASS_OVERLAP;
            status[mt] &= ~CLIP_ALLELE_PASS_OVERLAP;
        } else {
            status[b != 0 ? i : mt] &= ~CLIP_ALLELE_PASS_OVERLAP;
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (mates[i] >= 0) mates[(size_t)mates[i]] = (int)i;
    if (!trace) return;
    for (int pass = 0; pass < 2; ++pass) {
        fputs(pass == 0 ? "tumor read filtered by overlapping reads\n"
                        : "normal read filtered by overlapping reads\n",
              stderr);
        for (size_t i = 0; i < n; ++i) {
            if ((tumor[i] != 0) != (pass == 0) || !(status[i] & CLIP_PASS_DOWNSAMPLE) ||
                (status[i] & CLIP_ALLELE_PASS_OVERLAP))
                continue;
            const ReadClip& c = clips[i];
            fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", (int)i, c.read->name, c.sloc + 1, c.eoff - c.soff,
                    c.read->getCigarString().c_str(), pass == 0 ? 'T' : 'N');
        }
    }
}

bool Palvorn::Engine::sameChange(Locus p, const VarRecord& a, Locus q, const VarRecord& b) const {
    const Locus lo = std::min(p, q), hi = std::max(p + (Locus)a.ref.length, q + (Locus)b.ref.length);
    if (lo < refStart || hi > refEnd) return false;
    auto applied = [&](Locus at, const VarRecord& v) {
        std::string t(&refBases[lo - refStart], at - lo);
        t.append(v.alt.bases, (size_t)v.alt.length);
        const Locus after = at + (Locus)v.ref.length;
        t.append(&refBases[after - refStart], hi - after);
        return t;
    };
    return applied(p, a) == applied(q, b);
}

bool Palvorn::Engine::isGermlineAtRisk(Locus p, bool trace) {
    auto startsAt = [&](VCFCache& cache) {
        found_.clear();
        cache.advance(p, p + 1);
        cache.fetch(p, p + 1, found_);
        for (const VCFCache::Event* e : found_)
            if ((Locus)e->pos == p) return true;
        return false;
    };
    const bool db = dbsnp && startsAt(*dbsnp);
    bool cos = false;
    for (auto& c : cosmic_) cos = startsAt(*c) || cos;
    const bool risk = db && !cos;
    if (trace)
        fprintf(stderr, "dbsnp %c cosmic %c germlineAtRisk %c\n", db ? 't' : 'f', cos ? 't' : 'f',
                risk ? 't' : 'f');
    return risk;
}

void Palvorn::Engine::annotateDbsnp(Locus p, VariantContext& vc, const std::string& ref,
                                    const std::string& alt) {
    found_.clear();
    if (!dbsnp) return;
    dbsnp->advance(p, p + 1);
    dbsnp->fetch(p, p + 1, found_);
    auto mapped = [](std::string t) {
        if (t.size() > 2 && t.front() == '<' && t.back() == '>')
            t = std::string(symbolicAlleleCode(t.c_str(), (int)t.size()), 1);
        return t;
    };
    for (const VCFCache::Event* e : found_) {
        if ((Locus)e->pos > p) break;
        if ((Locus)e->pos < p) continue;
        if (mapped(e->column(VCFCache::Event::REF)) != ref) continue;
        for (const std::string& a : splitByChar(e->column(VCFCache::Event::ALT), ','))
            if (mapped(a) == alt) {
                vc.id = e->column(VCFCache::Event::ID);
                vc.setInfoFlag("DB", true);
                return;
            }
    }
}

void Palvorn::Engine::genotypeRegion(const Interval& region, const Interval& trimmed,
                                     const std::vector<ReadClip>& clips, const std::vector<int32_t>& statusIn,
                                     const std::vector<double>& Lh, const std::vector<const Haplotype*>& haps,
                                     VarMap& haplotypeEvents, const VarMap& given) {
    const size_t R = clips.size(), H = haps.size();
    if (R == 0 || H == 0) return;
    const Shard& sh = ctx->shard;
    const bool trace =
        (HaplotyperDebug::levelFor(trimmed.name, trimmed.start, trimmed.end, true) & 0x100) != 0;
    const bool hasNormal = !pal_.tumorOnly();
    const bool givenMode = static_cast<bool>(this->given);
    std::vector<int32_t> status(statusIn);
    SiteRows rows;
    rows.R = R;
    rows.tumor.assign(R, 0);
    rows.mq0.assign(R, 0);
    std::vector<int64_t> spanStart(R), spanEnd(R);
    for (size_t j = 0; j < R; ++j) {
        const ReadClip& c = clips[j];
        spanStart[j] = (int64_t)c.sloc - c.soff;
        spanEnd[j] = (int64_t)c.eloc + (c.read->len - c.eoff);
        rows.tumor[j] = isTumor(c.read) ? 1 : 0;
        rows.mq0[j] = c.read->mapq == 0 ? 1 : 0;
    }
    // Each read's mate in the list: the other primary read of its name
    // whose clip overlaps its own.
    std::vector<int> mates(R, -1);
    {
        std::unordered_map<std::string, int> first;
        for (size_t j = 0; j < R; ++j) {
            const Read* r = clips[j].read;
            if (r->flag & 0x900) continue;
            auto [it, fresh] = first.emplace(r->name, (int)j);
            if (fresh) continue;
            const ReadClip& a = clips[(size_t)it->second];
            const ReadClip& b = clips[j];
            if (mates[(size_t)it->second] < 0 && a.sloc < b.eloc && b.sloc < a.eloc) {
                mates[(size_t)it->second] = (int)j;
                mates[j] = it->second;
            }
        }
    }
    // The area-info row of a region whose span starts in this shard; it is
    // written after the calls, which give it the phaser's span.
    AreaInfo area;
    const bool areaRow = areaFile_ && region.start >= sh.start && region.start < sh.end &&
                         calcAreaInfo(R, H, Lh, status, std::vector<char>(R, 1), area);
    // Per-sample entropies of the region for HENTROPY.
    AreaInfo tumorArea, normalArea;
    if (novo_.ann_entropy) {
        std::vector<char> take(rows.tumor.begin(), rows.tumor.end());
        calcAreaInfo(R, H, Lh, status, take, tumorArea);
        for (char& t : take) t = !t;
        calcAreaInfo(R, H, Lh, status, take, normalArea);
    }
    std::unique_lock<std::mutex> debugLock;
    if (trace) debugLock = std::unique_lock<std::mutex>(HaplotyperDebug::printMutex());

    // In given mode only the given alleles are called, at every given site
    // of the region; a haplotype carries a given allele when one of its
    // events makes the same sequence (another spelling of an indel in a
    // repeat included).
    const Locus from = givenMode ? region.start : trimmed.start, to = givenMode ? region.end : trimmed.end;
    VarMap givenSites;
    VarMap& events = givenMode ? givenSites : haplotypeEvents;
    if (givenMode)
        for (auto it = given.lower_bound(from); it != given.end() && it->first < to; ++it) {
            std::vector<VarRecord>& site = givenSites[it->first];
            for (const VarRecord& g : it->second) {
                if (g.alt.length <= 0) continue;
                site.push_back(g);
                const Locus P = it->first;
                for (auto h = haplotypeEvents.lower_bound(P < 100 ? 0 : P - 100);
                     h != haplotypeEvents.end() && h->first < P + 100; ++h)
                    for (const VarRecord& e : h->second)
                        if (e.index >= 0 && e.alt.length > 0 && sameChange(P, g, h->first, e))
                            site.push_back(VarRecord{e.index, g.ref, g.alt});
            }
        }
    std::vector<char> text(SiteGenotyper::regionTextSize(events, from, to, false) + 1, '\0');
    size_t used = 0;
    std::vector<Allele> alts;
    std::vector<std::vector<double>> siteRows;
    std::vector<Read*> regionReads;
    for (const ReadClip& c : clips) regionReads.push_back(c.read);
    const bool syn = novo_.syn_mode >= 1;
    TNInfo info, lowInfo;
    SiteRows lowRows;
    int cnt[9], lowCnt[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The region's calls, in call order, and what the region stages read.
    std::vector<VariantContext> records;
    std::vector<NovoCall> calls;
    const double normalThresholdPlain = novo_.min_normal_lod;
    // The first-generation call phases as it goes, anchored on the
    // reference haplotype.
    std::unique_ptr<BuggyPhaser> firstGenPhaser;
    if (firstGen_ && pal_.param.phasing) {
        int refIndex = -1;
        for (size_t h = 0; h < H && refIndex < 0; ++h)
            if (haps[h]->isRef) refIndex = (int)h;
        firstGenPhaser = std::make_unique<BuggyPhaser>((int)H, refIndex, records, BuggyPhaser::kModeGroups);
    }

    for (auto it = events.lower_bound(from); it != events.end() && it->first < to; ++it) {
        const Locus P = it->first;
        if (P < refStart || P >= refEnd) continue;
        const char* refAtP = &refBases[P - refStart];
        bool allSnp = true;
        const int M = sites_.buildSite(it->second, refAtP, (int)H, false, text, used, alts, allSnp, true);
        if (M <= 0 || P + (Locus)M > refEnd || alts.empty()) continue;
        const size_t n = alts.size(), m = n + 1;
        sites_.readAlleleMatrix(Lh, R, H, P, M, spanStart, spanEnd);
        std::vector<double>& L = sites_.matrix;
        // Reads reaching within 2 bases of the site cover it; only reads
        // that passed the filters and are modelled well keep their row.
        bool covered = false;
        for (size_t j = 0; j < R; ++j) {
            status[j] &= 3;
            if (spanStart[j] < (int64_t)P + M + 2 && (int64_t)P < spanEnd[j] + 2) {
                status[j] |= CLIP_COVER_SITE;
                covered = true;
            }
            if ((status[j] & 7) != 7) L[j * m] = kNaN;
        }
        if (!covered && !givenMode) continue;
        if (trace) {
            enableNovoAnnotatorDump(firstGen_);
            fprintf(stderr, "Events at loc %d\n[%.*s*", (int)P + 1, M, refAtP);
            for (const Allele& a : alts) fprintf(stderr, ", %s", alleleText(a).c_str());
            fputs("]\n", stderr);
            for (const std::vector<int>& list : sites_.hapLists) {
                for (size_t i = 0; i < list.size(); ++i) fprintf(stderr, i ? " %d" : "%d", list[i]);
                fputc('\n', stderr);
            }
        }
        // Overlapping mates count as one observation: both rows hold the
        // sum, the mate of lower mapping quality (the later on a tie) leaves
        // the likelihood sums.
        if (novo_.keep_overlap) {
            if (trace) fputs("combine read pair likelihoods per allele\n", stderr);
            for (size_t r = 0; r < R; ++r) {
                const int mi = mates[r];
                if (mi <= (int)r || (status[r] & 7) != 7 || (status[(size_t)mi] & 7) != 7) continue;
                double* a = &L[r * m];
                double* b = &L[(size_t)mi * m];
                const Read* ra = clips[r].read;
                const Read* rb = clips[(size_t)mi].read;
                if (trace) {
                    fprintf(stderr, "R%d,%d %s\t%c\t%u,%u\n", (int)r, mi, ra->name, rows.tumor[r] ? 'T' : 'N',
                            (unsigned)ra->mapq, (unsigned)rb->mapq);
                    for (size_t c = 0; c < m; ++c) fprintf(stderr, "\t%f,%f", a[c], b[c]);
                    fputc('\n', stderr);
                }
                for (size_t c = 0; c < m; ++c) a[c] = b[c] = a[c] + b[c];
                status[ra->mapq < rb->mapq ? r : (size_t)mi] |= CLIP_MATE_MERGED;
            }
        }
        if (trace) {
            fputs("org read likelihoods per allele\n", stderr);
            for (int pass = 0; pass < 2; ++pass)
                for (size_t j = 0; j < R; ++j) {
                    if ((status[j] & 7) != 7 || (rows.tumor[j] != 0) != (pass == 0)) continue;
                    const ReadClip& c = clips[j];
                    fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", (int)j, c.read->name, c.sloc + 1,
                            c.eoff - c.soff, c.read->getCigarString().c_str(), pass == 0 ? 'T' : 'N');
                    for (size_t k = 0; k < m; ++k) fprintf(stderr, "\t%f", L[j * m + k]);
                    fputc('\n', stderr);
                }
        }
        // Contamination: each sample's fraction of informative reads leaves
        // the counts.
        {
            std::vector<std::pair<std::string, int>> names;
            names.emplace_back(std::string(refAtP, (size_t)M), 0);
            for (size_t k = 0; k < n; ++k) names.emplace_back(alleleText(alts[k]), (int)k + 1);
            std::sort(names.begin() + 1, names.end());
            std::vector<char> inSample(R);
            for (int pass = 0; pass < 2; ++pass) {
                const bool t = pass == 0;
                const double frac = t ? tumor_contamination_frac : normal_contamination_frac;
                for (size_t j = 0; j < R; ++j) inSample[j] = (rows.tumor[j] != 0) == t;
                if (frac > 0) {
                    contaminationDownsample(L, m, status, 7, inSample, frac, contamination_downsample_mode,
                                            names, trace ? &clips : nullptr,
                                            (t ? pal_.tumor_sample : pal_.normal_sample).c_str());
                } else {
                    for (size_t j = 0; j < R; ++j)
                        if (inSample[j] && (status[j] & 7) == 7) status[j] |= CLIP_PASS_DOWNSAMPLE;
                }
            }
        }
        // Overlapping mates are kept: every downsampled read counts.
        rows.m = m;
        rows.L = L.data();
        if (syn) {
            // Two classes: every downsampled read (LOWMQ), and those of them
            // mapped at least min_map_qual (the main class).
            for (size_t j = 0; j < R; ++j)
                if (status[j] & CLIP_PASS_DOWNSAMPLE) {
                    status[j] |= CLIP_ALLELE_PASS_OVERLAP_LOWMQ;
                    if ((int)clips[j].read->mapq >= min_map_qual_filter)
                        status[j] |= CLIP_ALLELE_PASS_OVERLAP;
                }
        } else if (novo_.keep_overlap) {
            for (size_t j = 0; j < R; ++j)
                if (status[j] & CLIP_PASS_DOWNSAMPLE) status[j] |= CLIP_ALLELE_PASS_OVERLAP;
        } else {
            removeOverlap(P, clips, L, m, rows.tumor, trace, mates, status);
        }
        classRows(rows, status, CLIP_ALLELE_PASS_OVERLAP);
        NovoSite site;
        site.P = P;
        site.M = M;
        site.refAtP = refAtP;
        site.alts = &alts;
        site.L = &L;
        site.m = m;
        site.rows = &rows;
        site.status = &status;
        site.mates = &mates;
        site.clips = &clips;
        site.regionReads = &regionReads;
        site.annotatorRows = &siteRows;
        site.hasNormal = hasNormal;
        site.trace = trace;
        siteRows.clear();
        if (firstGen_) {
            callFirstGenSite(site, records, calls, firstGenPhaser.get());
            continue;
        }
        if (syn) {
            lowRows = rows;
            classRows(lowRows, status, CLIP_ALLELE_PASS_OVERLAP_LOWMQ);
        }
        if (trace) fputs("Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP:\n", stderr);
        info.reset(n);
        calcTNInfo(rows, info, false, novo_.tumor_af_floor, novo_.normal_af_floor, trace);
        lowInfo.reset(n);
        if (syn) {
            if (trace) fputs("Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n", stderr);
            calcTNInfo(lowRows, lowInfo, false, novo_.tumor_af_floor, novo_.normal_af_floor, trace);
        }

        bool germlineRisk = false;
        double threshold = -std::numeric_limits<double>::max();
        if (hasNormal) {
            germlineRisk = isGermlineAtRisk(P, trace);
            threshold = germlineRisk ? (double)novo_.min_dbsnp_normal_lod : normalThresholdPlain;
            if (trace) fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", threshold);
        }
        auto tlodOf = [&](size_t k) { return info.tumorGLs[k + 1] - info.tumorGLs[0]; };
        auto nlodOf = [&](size_t k) { return info.normalGLs[0] - info.normalGLs[k + 1]; };
        auto passes = [&](size_t k) {
            return givenMode || (tlodOf(k) >= (double)min_init_tumor_lod &&
                                 (!hasNormal || nlodOf(k) >= novo_.min_init_normal_lod));
        };
        int numPass = 0, callAlt = 0;
        for (size_t k = 0; k < n; ++k)
            if (passes(k)) {
                ++numPass;
                callAlt = (int)k;
            } else {
                alts[k].length = 0;
            }
        if (trace) fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, callAlt);
        if (numPass == 0) continue;
        bool multi = false;
        if (numPass > 1) {
            if (trace) fputs("Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP at triallelic sites:\n", stderr);
            info.reset(n);
            calcTNInfo(rows, info, true, novo_.tumor_af_floor, novo_.normal_af_floor, trace);
            lowInfo.reset(n);
            if (syn) {
                if (trace)
                    fputs("Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP_LOWMQ at triallelic sites:\n",
                          stderr);
                calcTNInfo(lowRows, lowInfo, true, novo_.tumor_af_floor, novo_.normal_af_floor, trace);
            }
            numPass = 0;
            for (size_t k = 0; k < n; ++k)
                if (passes(k) && alts[k].length != 0) {
                    ++numPass;
                    callAlt = (int)k;
                } else {
                    alts[k].length = 0;
                }
            if (trace)
                fprintf(stderr, "Recalc at triallelic sites, numPass %d call_alt_idx %d\n", numPass, callAlt);
            multi = numPass > 1;
        }
        const std::string siteRef(refAtP, (size_t)M);
        for (size_t k = 0; k < n; ++k) {
            if (!passes(k) || alts[k].length <= 0) continue;
            if (trace) fputs("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP:\n", stderr);
            calcAltRefCnt(rows, (int)k, hasNormal, novo_.hc_thresh_factor, multi, cnt, trace);
            if (syn) {
                if (trace) fputs("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n", stderr);
                calcAltRefCnt(lowRows, (int)k, hasNormal, novo_.hc_thresh_factor, multi, lowCnt, trace);
            }
            if (info.altCnt[k] + info.refCnt[k] == 0 && !givenMode) continue;
            // The allele's own REF and ALT: the site's padding comes off.
            const std::string paddedAlt = alleleText(alts[k]);
            int32_t normalAltQss = 0, ruLength = 0, refRpa = 0, altRpa = 0;
            int T = 0;
            VariantContext v = siteRecord(site, k, T);
            const Allele& written = v.alts[0];
            const double tlod = tlodOf(k), nlod = nlodOf(k);
            const double nlodf = info.normalGLFs[0] - info.normalGLFs[k + 1];
            std::set<std::string> filters;
            if (hasNormal && threshold > nlod) filters.insert("germline_risk");
            if (multi) filters.insert("triallelic_site");
            const std::string& tumorName = pal_.tumor_sample;
            if (novo_.ann_entropy) {
                v.addFormat(tumorName, "HENTROPY", "%0.3f", tumorArea.entropy);
                if (hasNormal) v.addFormat(pal_.normal_sample, "HENTROPY", "%0.3f", normalArea.entropy);
            }
            v.addFormat(tumorName, "GT", "%s", "0/1");
            const std::vector<int>& carriers = sites_.hapLists[k + 1];
            v.addInfo("HCNT",
                      (int)std::count_if(carriers.begin(), carriers.end(), [](int h) { return h >= 0; }));
            v.addInfo("NLOD", "%.2f", nlod);
            v.addInfo("NLODF", "%.2f", nlodf);
            v.addInfo("TLOD", "%.2f", tlod);
            const double tlodLow = lowInfo.tumorGLs[k + 1] - lowInfo.tumorGLs[0];
            const double nlodLow = lowInfo.normalGLs[0] - lowInfo.normalGLs[k + 1];
            const double nlodfLow = lowInfo.normalGLFs[0] - lowInfo.normalGLFs[k + 1];
            const double afLow = lowInfo.af[k];
            const int afdpLow = lowInfo.count != 0 ? lowInfo.count : lowInfo.altCnt[k] + lowInfo.refCnt[k];
            const double normalAfLow = lowCnt[7] < 1 ? 0.0 : (double)lowCnt[2] / lowCnt[7];
            if (syn) {
                v.addInfo("TLODLOWMQ", "%.2f", tlodLow);
                v.addInfo("NLODLOWMQ", "%.2f", nlodLow);
                v.addInfo("NLODFLOWMQ", "%.2f", nlodfLow);
            }
            const double af = info.af[k];
            const int afdp = info.count != 0 ? info.count : info.altCnt[k] + info.refCnt[k];
            v.addFormat(tumorName, "AF", "%g", af);
            v.addFormat(tumorName, "AFDP", afdp);
            v.addFormat(tumorName, "ALTHC", cnt[0]);
            v.addFormat(tumorName, "DPHC", cnt[6]);
            if (syn) {
                v.addFormat(tumorName, "AFLOWMQ", "%0.3f", afLow);
                v.addFormat(tumorName, "AFDPLOWMQ", afdpLow);
                v.addFormat(tumorName, "ALTHCLOWMQ", lowCnt[0]);
                v.addFormat(tumorName, "DPHCLOWMQ", lowCnt[6]);
            }
            if (hasNormal) {
                const double normalAf = cnt[7] < 1 ? 0.0 : (double)cnt[2] / cnt[7];
                const std::string& normalName = pal_.normal_sample;
                v.addFormat(normalName, "GT", "%s", "0/0");
                v.addFormat(normalName, "AF", "%g", normalAf);
                v.addFormat(normalName, "AFDP", cnt[7]);
                v.addFormat(normalName, "ALTHC", cnt[4]);
                v.addFormat(normalName, "DPHC", cnt[8]);
                if (syn) {
                    v.addFormat(normalName, "AFLOWMQ", "%0.3f", normalAfLow);
                    v.addFormat(normalName, "AFDPLOWMQ", lowCnt[7]);
                    v.addFormat(normalName, "ALTHCLOWMQ", lowCnt[4]);
                    v.addFormat(normalName, "DPHCLOWMQ", lowCnt[8]);
                }
            }
            // The annotators see the reads covering the site that passed
            // the base filter and the model, and this allele only.
            for (size_t j = 0; j < R; ++j) {
                status[j] &= ~CLIP_ANNOTATE;
                if ((status[j] & CLIP_COVER_SITE) && (!(status[j] & 1) || (status[j] & 3) == 3))
                    status[j] |= CLIP_ANNOTATE;
            }
            if (!annotators.empty()) {
                AnnotationContextTNnovo actx;
                annotateRecord(v, site, k, multi, actx);
                normalAltQss = actx.normalAltQss;
                ruLength = actx.ruLength;
                refRpa = actx.refRpa;
                altRpa = actx.altRpa;
            }
            const double tlodMargin = tlod - min_tumor_lod;
            if (tlod < min_tumor_lod) filters.insert("t_lod_fstar");
            if (novo_.filter_t_alt_frac > af) filters.insert("low_t_alt_frac");
            if (!detect_pon && inPanel(P)) filters.insert("panel_of_normals");
            if (!detect_pon && hasNormal) {
                const double normalAf = cnt[7] < 1 ? 0.0 : (double)cnt[2] / cnt[7];
                if ((cnt[2] >= novo_.max_normal_alt_cnt || normalAf >= novo_.max_normal_alt_frac) &&
                    normalAltQss > novo_.max_normal_alt_qsum)
                    filters.insert("alt_allele_in_normal");
            }
            if (!detect_pon && novo_.filter_str_contraction && ruLength > 1 && refRpa - altRpa == 1)
                filters.insert("str_contraction");
            annotateDbsnp(P, v, siteRef, paddedAlt);
            v.qual = novoQual(tlodMargin, nlod - threshold, hasNormal);
            NovoCall call;
            call.inShard = P >= sh.start && P < sh.end;
            call.germlineRisk = filters.count("germline_risk") != 0;
            call.afdp = afdp;
            call.given = givenMode;
            call.germlineSite = germlineRisk;
            call.snv = M - T == written.length;
            call.tlod = tlod;
            call.nlodf = nlodf;
            call.tlodLowmq = tlodLow;
            call.nlodfLowmq = nlodfLow;
            call.afLowmq = afLow;
            call.afdpLowmq = afdpLow;
            call.normalDpLowmq = lowCnt[7];
            call.normalAfLowmq = normalAfLow;
            call.altHcLowmq = lowCnt[0];
            call.normalAltHcLowmq = lowCnt[4];
            call.normalAltQss = normalAltQss;
            call.normalDp = cnt[7];
            call.altHc = cnt[0];
            call.normalAltHc = cnt[4];
            call.af = af;
            call.normalAf = cnt[7] < 1 ? 0.0 : (double)cnt[2] / cnt[7];
            call.filters = std::move(filters);
            call.alts = alts;
            for (size_t o = 0; o < n; ++o)
                if (o != k) call.alts[o].length = 0;
            call.carriers = sites_.hapLists;
            records.push_back(std::move(v));
            calls.push_back(std::move(call));
        }
    }
    if (firstGen_) {
        if (firstGenPhaser && !records.empty()) {
            firstGenPhaser->phase(pal_.tumor_sample);
            if (hasNormal) firstGenPhaser->phase(pal_.normal_sample);
            area.phase_span += firstGenPhaser->phase_span;
        }
        firstGenStages(records, calls, detect_pon);
    } else if (!records.empty()) {
        regionStages(records, calls, hasNormal, trace);
    }
    if (records.empty() && !areaRow) return;
    if (pal_.param.phasing && !firstGen_) {
        std::vector<int> support;
        selectSupportedHaplotypes(R, H, Lh, support, pal_.param.prune_factor);
        BuggyTNPhaser phaser((int)H, records, support);
        for (size_t i = 0; i < calls.size(); ++i)
            phaser.add(calls[i].alts, calls[i].carriers, calls[i].germlineRisk, i);
        if (!records.empty()) {
            phaser.phase(pal_.tumor_sample);
            if (hasNormal) phaser.phase(pal_.normal_sample);
        }
        area.phase_span = phaser.phase_span;
    }
    if (areaRow) {
        const double T = area.tot_read_cnt;
        fprintf(areaFile_, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", region.name, (int)region.start + 1,
                (int)region.end, area.tot_read_cnt, area.diploid_read_cnt, area.poor_read_cnt,
                area.diploid_read_cnt / T, area.poor_read_cnt / T, area.entropy, area.hap_cnt,
                area.phase_span);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (!calls[i].inShard) continue;
        std::set<std::string>& filters = calls[i].filters;
        if (novo_.syn_mode == 4) {
            const int row = Palvorn::synRow(records[i].chrom, calls[i].snv);
            if (const char* reason = synFilter(calls[i], Palvorn::synTable()[row], hasNormal))
                filters.insert(reason);
        }
        if (filters.empty()) filters.insert("PASS");
        records[i].filters.insert(filters.begin(), filters.end());
        writeVariant(records[i]);
    }
}

VariantContext Palvorn::Engine::siteRecord(const NovoSite& site, size_t k, int& trimmed) const {
    const Allele& alt = (*site.alts)[k];
    std::vector<Allele> one{alt};
    trimmed = sharedSuffixTrim(site.M, one);
    VariantContext v;
    v.clear();
    v.chrom = ctx->shard.contig;
    v.pos = (int32_t)site.P;
    v.end = site.P + (uint32_t)(site.M - trimmed);
    v.ref = Allele{site.refAtP, site.M - trimmed, 0};
    Allele written = alt;
    written.length -= trimmed;
    written.tag = 0;
    v.alts.push_back(written);
    return v;
}

void Palvorn::Engine::annotateRecord(VariantContext& v, const NovoSite& site, size_t k, bool triallelic,
                                     AnnotationContextTNnovo& actx) {
    const size_t R = site.clips->size(), m = site.m, n = site.alts->size();
    const std::vector<double>& L = *site.L;
    std::vector<std::vector<double>>& rows = *site.annotatorRows;
    if (rows.size() != R) {
        rows.resize(R);
        for (size_t j = 0; j < R; ++j) rows[j].assign(&L[j * m], &L[j * m] + m);
    }
    actx.contig = ctx->shard.contig;
    actx.pos = (int32_t)site.P;
    actx.ref = v.ref;
    actx.alts = *site.alts;
    for (size_t o = 0; o < n; ++o)
        if (o != k) actx.alts[o].length = 0;
    actx.varType = getVariantType(Allele{site.refAtP, site.M, 0}, actx.alts);
    actx.reads = site.regionReads;
    actx.clips = site.clips;
    actx.readAllele = &rows;
    actx.refStart = refStart;
    actx.refEnd = refEnd;
    actx.refBases = refBases.data();
    actx.sampleNames = &vca.sampleNames;
    actx.outputToSample = &vca.outputToSample;
    actx.sampleToOutput = &vca.sampleToOutput;
    actx.normalIndex = site.hasNormal ? pal_.normalIndex : -1;
    actx.tumorIndex = pal_.tumorIndex;
    actx.siteRef.assign(site.refAtP, (size_t)site.M);
    actx.paddedAlt = alleleText((*site.alts)[k]);
    actx.status = site.status;
    actx.annotatedAllele = (int32_t)k;
    actx.triallelic = triallelic;
    actx.firstGen = firstGen_;
    for (auto& a : annotators) a->annotate(v, actx);
}

bool Palvorn::Engine::inPanel(Locus p) {
    bool in = false;
    for (auto& pon : ponsCall_) {
        found_.clear();
        pon->advance(p, p + 1);
        pon->fetch(p, p + 1, found_);
        for (const VCFCache::Event* e : found_) in = in || (Locus)e->pos == p;
    }
    return in;
}

void Palvorn::Engine::regionStages(std::vector<VariantContext>& records, std::vector<NovoCall>& calls,
                                   bool hasNormal, bool trace) {
    // The p-values: the tumor's depth and alternate count against the
    // normal's, by allele fraction (PV) and by high-confidence reads (PV2),
    // in both read classes at syn levels 3 and 4.
    const int level = novo_.syn_mode;
    auto pvalue = [](int a, int b, int c, int d) {
        int t[4] = {a, b, c, d};
        return fisherStrandTest(2000, t, 1);
    };
    auto pvalues = [&](NovoCall& c) {
        c.pv = pvalue(c.afdp, c.normalDp, (int)std::lround(c.afdp * c.af),
                      (int)std::lround(c.normalDp * c.normalAf));
        c.pv2 = pvalue(c.afdp, c.normalDp, c.altHc, c.normalAltHc);
        c.pvLowmq = pvalue(c.afdpLowmq, c.normalDpLowmq, (int)std::lround(c.afdpLowmq * c.afLowmq),
                           (int)std::lround(c.normalDpLowmq * c.normalAfLowmq));
        c.pvLowmq2 = pvalue(c.afdpLowmq, c.normalDpLowmq, c.altHcLowmq, c.normalAltHcLowmq);
    };
    std::vector<char> keep(calls.size(), 1), withPv(calls.size(), 0);
    for (size_t i = 0; i < calls.size(); ++i) {
        NovoCall& c = calls[i];
        if (level < 2) {
            if (!hasNormal) continue;
            pvalues(c);
            records[i].addInfo("PV", "%.4f", c.pv);
            records[i].addInfo("PV2", "%.4f", c.pv2);
            if (trace) fprintf(stderr, "PV %d %.6f %.6f\n", (int)records[i].pos + 1, c.pv, c.pv2);
            continue;
        }
        const bool weak = (c.tlod < 4.0 && c.tlodLowmq < 4.0) || (c.af < 0.04 && c.afLowmq < 0.04);
        const bool suspicious =
            hasNormal && (c.nlodf < 0.5 || c.nlodfLowmq < 0.5 || c.normalAltHc > 2 || c.normalAf > 0.05);
        if (c.given) {
            withPv[i] = level >= 3 && hasNormal;
        } else if (suspicious || weak) {
            keep[i] = 0;
        } else if (level >= 3 && hasNormal) {
            withPv[i] = 1;
            pvalues(c);
            keep[i] = c.pv <= 0.2 && c.pv2 <= 0.2;
        }
        if (withPv[i] && keep[i]) {
            if (c.given) pvalues(c);
            records[i].addInfo("PV", "%.2f", c.pv);
            records[i].addInfo("PV2", "%.2f", c.pv2);
            records[i].addInfo("PVLOWMQ", "%.2f", c.pvLowmq);
            records[i].addInfo("PVLOWMQ2", "%.2f", c.pvLowmq2);
        }
    }
    size_t w = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (keep[i]) {
            if (w != i) {
                records[w] = std::move(records[i]);
                calls[w] = std::move(calls[i]);
            }
            ++w;
        }
    records.resize(w);
    calls.resize(w);
    // Event count and distances of the region's calls.
    const size_t c = calls.size();
    for (size_t j = 0; j < c; ++j) {
        calls[j].ecnt = (int32_t)c;
        records[j].addInfo("ECNT", (int)c);
        if (c == 1) {
            records[j].addInfo("MIN_ED", "%s", ".");
            records[j].addInfo("MAX_ED", "%s", ".");
            continue;
        }
        int32_t minEd = std::numeric_limits<int32_t>::max();
        if (j > 0) minEd = records[j].pos - records[j - 1].pos;
        if (j + 1 < c) minEd = std::min(minEd, records[j + 1].pos - records[j].pos);
        calls[j].minEd = minEd;
        calls[j].maxEd = records[c - 1].pos - records[0].pos;
        records[j].addInfo("MIN_ED", (int)minEd);
        records[j].addInfo("MAX_ED", (int)calls[j].maxEd);
    }
}

} // namespace quiravel
