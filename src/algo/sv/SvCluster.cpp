#include "algo/sv/SvCluster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>

#include "base/Exception.h"
#include "base/ProcessInfo.h"
#include "base/thread_coop.h"

namespace quiravel {

bool isMainContig(const char* name) {
    return strlen(name) <= 5;
}

std::vector<bool> mainContigs(const std::vector<Contig>& contigs) {
    std::vector<bool> main(contigs.size());
    bool any = false;
    for (size_t i = 0; i < contigs.size(); ++i) {
        main[i] = isMainContig(contigs[i].name);
        any = any || main[i];
    }
    if (!any) main.assign(contigs.size(), true);
    return main;
}

namespace {

uint32_t absDiff(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

void printCandidate(const SvCluster& cl, const SVCandidate& c) {
    std::string s;
    c.print(s, *cl.contigs);
    fputs(s.c_str(), stderr);
}

void printSignature(const SvCluster& cl, const SvEdgeSignature& sig) {
    std::string s;
    sig.print(s, *cl.contigs);
    fputs(s.c_str(), stderr);
}

// Same contig, opposite strands, and a span below the larger of the length
// and the largest deletion: an insertion or a deletion.
bool indelLike(const SvEdge& s, int32_t maxSvSize) {
    return s.bnds[0].tid == s.bnds[1].tid && s.bnds[0].strand != s.bnds[1].strand &&
           static_cast<int32_t>(s.bnds[1].pos - s.bnds[0].pos) < std::max(s.svlen, maxSvSize);
}

SVCandidate oneRead(const SvEdgeSignature& s, int32_t size) {
    SVCandidate c;
    static_cast<SvEdge&>(c) = s;
    c.cnt = 1;
    SvReadInfo& info = c.rname_svlen[s.rname];
    info.pos0 = s.bnds[0].pos;
    info.pos1 = s.bnds[1].pos;
    info.svlen = s.svlen;
    info.len = size;
    return c;
}

bool headLess(const SVCandidate& a, const SVCandidate& b) {
    return static_cast<const SvEdge&>(a) < static_cast<const SvEdge&>(b);
}

// True when both maps hold the same read with the same values.
bool shareRead(const std::map<std::string, SvReadInfo>& a, const std::map<std::string, SvReadInfo>& b) {
    const auto& small = a.size() <= b.size() ? a : b;
    const auto& large = a.size() <= b.size() ? b : a;
    for (const auto& e : small) {
        const auto it = large.find(e.first);
        if (it != large.end() && it->second == e.second) return true;
    }
    return false;
}

} // namespace

double SvCluster::distance(const SVCandidate& a, const SVCandidate& b) const {
    if (a.bnds[0].tid != b.bnds[0].tid || a.bnds[1].tid != b.bnds[1].tid ||
        a.bnds[0].strand != b.bnds[0].strand || a.bnds[1].strand != b.bnds[1].strand || a.kind != b.kind)
        return 1000;
    int32_t sa = 0, sb = 0;
    const int32_t ta = a.svType(param->max_sv_size, sa), tb = b.svType(param->max_sv_size, sb);
    if (ta != tb) return 1000;
    const double la = a.svlen, lb = b.svlen;
    if (ta == SV_SIG_INS || ta == SV_SIG_DEL) {
        const double spanA = absDiff(a.bnds[1].pos, a.bnds[0].pos),
                     spanB = absDiff(b.bnds[1].pos, b.bnds[0].pos);
        const uint32_t ca = (a.bnds[0].pos + a.bnds[1].pos) >> 1, cb = (b.bnds[0].pos + b.bnds[1].pos) >> 1;
        const double m = std::max(std::max(la, spanA), std::max(lb, spanB));
        return (std::fabs(la - lb) + std::fabs(spanA - spanB)) * 0.5 / m * 10 + absDiff(ca, cb) / m;
    }
    return std::fabs(la - lb) / 500 * 10 + (static_cast<double>(absDiff(a.bnds[0].pos, b.bnds[0].pos)) +
                                            absDiff(a.bnds[1].pos, b.bnds[1].pos)) *
                                               0.5 / 500;
}

void SvCluster::annotate(SVCandidate& c) const {
    if (!c.kind) return;
    int32_t size = 0;
    const int32_t type = c.svType(param->max_sv_size, size);
    const uint32_t B = static_cast<uint32_t>(param->cov_bin_size);
    const uint32_t F = static_cast<uint32_t>(param->cov_flank_bins);
    for (int ib = 0; ib < 2; ++ib) {
        const SvBreakend& b = c.bnds[ib];
        const std::vector<uint64_t>& v = (*contig_coverage)[static_cast<size_t>(b.tid)];
        c.bnd_dp[ib] = c.bnd_dp_flank[ib] = 0;
        // A contig without bins has no depth to give.
        if (v.empty()) continue;
        const uint64_t last = v.size() - 1;
        uint64_t k, kc;
        if (b.strand) {
            if (b.pos == 0) {
                c.bnd_dp[ib] = c.bnd_dp_flank[ib] = v[0];
                continue;
            }
            k = (b.pos - 1) / B;
            kc = std::min(k, last);
            c.bnd_dp[ib] = v[kc];
            c.bnd_dp_flank[ib] = kc > F ? v[kc - F] : v[0];
        } else {
            k = b.pos / B + 1;
            kc = std::min(k, last);
            c.bnd_dp[ib] = v[kc];
            c.bnd_dp_flank[ib] = v[std::min(kc + F, last)];
        }
        if (debug && k > last) {
            fprintf(stderr,
                    "fail to annotate bnd[%d] idx %d, contig_coverage[c.bnds[ib].tid].size() %d : ", ib,
                    static_cast<int>(k), static_cast<int>(v.size()));
            printCandidate(*this, c);
            fputc('\n', stderr);
        }
    }
    if (type == SV_SIG_DEL) {
        const std::vector<uint64_t>& v = (*contig_coverage)[static_cast<size_t>(c.bnds[0].tid)];
        const uint32_t mid = ((c.bnds[0].pos + c.bnds[1].pos) >> 1) / B;
        c.mid_dp = v.empty() ? 0 : v[std::min<uint64_t>(mid, v.size() - 1)];
    }
    std::vector<uint64_t> depths = {c.bnd_dp[0], c.bnd_dp_flank[0], c.bnd_dp[1], c.bnd_dp_flank[1]};
    if (type == SV_SIG_DEL) depths.push_back(c.mid_dp);
    uint64_t count = 0, sum = 0, mx = 0;
    for (uint64_t d : depths) {
        if (d) ++count, sum += d;
        mx = std::max(mx, d);
    }
    const uint64_t mean = count ? sum / count : 0;
    if (c.rname_svlen.size() >= 2) {
        std::vector<int32_t> p0, p1, len;
        for (const auto& e : c.rname_svlen) {
            p0.push_back(static_cast<int32_t>(e.second.pos0));
            p1.push_back(static_cast<int32_t>(e.second.pos1));
            len.push_back(e.second.len);
        }
        double m;
        meanAndSd(p0, m, c.var_pos0);
        meanAndSd(p1, m, c.var_pos1);
        meanAndSd(len, m, c.var_svlen);
    }
    c.filter = 0;
    if (count == 0 || static_cast<int32_t>(mean) < param->min_dp) c.filter |= 2;
    if (static_cast<int32_t>(mx) >= param->max_depth) c.filter |= 1;
    double t = static_cast<double>(mean) * 0.1 + 1.5;
    if (type == SV_SIG_INS)
        t *= std::max(0.0, 1 - static_cast<double>(size + 2000) / static_cast<double>(avg_read_len));
    if (c.cnt < t) c.filter |= 4;
}

std::deque<std::pair<int32_t, int32_t>> SvCluster::groups(const std::deque<SvEdgeSignature>& sigs) const {
    std::deque<std::pair<int32_t, int32_t>> out;
    const int32_t n = static_cast<int32_t>(sigs.size());
    if (n < param->min_sv_cluster || n == 0) return out;
    int32_t d = 0;
    for (int32_t k = 1; k < n; ++k) {
        if (k - d < param->group_min_sigs) continue;
        const SvEdgeSignature& a = sigs[static_cast<size_t>(k - 1)];
        const SvEdgeSignature& b = sigs[static_cast<size_t>(k)];
        const double gap0 = std::fabs(static_cast<double>(b.bnds[0].pos) - a.bnds[0].pos);
        const double gap1 = std::fabs(static_cast<double>(b.bnds[1].pos) - a.bnds[1].pos);
        if (a.bnds[0].tid != b.bnds[0].tid || a.bnds[1].tid != b.bnds[1].tid || a.kind != b.kind ||
            gap0 > param->group_max_gap || gap1 > param->group_max_gap) {
            out.emplace_back(d, k);
            d = k;
        }
    }
    out.emplace_back(d, n);
    return out;
}

void SvCluster::cluster(const std::deque<SvEdgeSignature>& sigs, std::deque<SVCandidate>& out) const {
    const std::deque<std::pair<int32_t, int32_t>> grp = groups(sigs);
    if (grp.empty()) return;
    if (debug) fprintf(stderr, "SvCluster::cluster : %d groups\n", static_cast<int>(grp.size()));
    if (param->debug_group >= 0) {
        if (static_cast<size_t>(param->debug_group) >= grp.size())
            throw RuntimeError(err_msg("LongReadSV: debug_group %d names no group: there are %d\n",
                                       param->debug_group, static_cast<int>(grp.size())));
        const auto& g = grp[static_cast<size_t>(param->debug_group)];
        cluster_fine(param->debug_group, sigs, g.first, g.second, out);
        return;
    }
    if (coop && coop->numThreads() > 1) {
        std::vector<std::deque<SVCandidate>> parts(grp.size());
        std::vector<std::future<void>> futures;
        futures.reserve(grp.size());
        for (size_t i = 0; i < grp.size(); ++i) {
            const int32_t first = grp[i].first, end = grp[i].second;
            std::deque<SVCandidate>* part = &parts[i];
            futures.push_back(coop->submit([this, i, &sigs, first, end, part] {
                cluster_fine(static_cast<int32_t>(i), sigs, first, end, *part);
            }));
        }
        // Every task is waited for before a failure is passed on: the tasks
        // read the signatures by reference.
        std::exception_ptr failure;
        for (auto& f : futures) {
            try {
                coop->get(f);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return;
    }
    for (size_t i = 0; i < grp.size(); ++i)
        cluster_fine(static_cast<int32_t>(i), sigs, grp[i].first, grp[i].second, out);
}

void SvCluster::cluster_fine(int32_t group, const std::deque<SvEdgeSignature>& sigs, int32_t begin,
                             int32_t end, std::deque<SVCandidate>& out) const {
    const double started = wallClockSeconds();
    if (debug) {
        fprintf(stderr, "cluster_fine group %d begin, %d signatures : ", group, end - begin);
        printSignature(*this, sigs[static_cast<size_t>(begin)]);
        fputs(" ===> ", stderr);
        printSignature(*this, sigs[static_cast<size_t>(end - 1)]);
        fputc('\n', stderr);
    }
    if (end - begin < param->min_sv_cluster) {
        if (debug > 1) fputs("Skip due to low cov\n", stderr);
        return;
    }
    std::map<std::string, std::vector<const SvEdgeSignature*>> byRead;
    for (int32_t i = begin; i < end; ++i)
        byRead[sigs[static_cast<size_t>(i)].rname].push_back(&sigs[static_cast<size_t>(i)]);

    std::vector<SvEdgeSignature> blocks, indels, others;
    for (const auto& read : byRead) {
        std::vector<SvEdgeSignature> rb, ri, ro;
        for (const SvEdgeSignature* s : read.second) {
            if (!s->kind) {
                if (s->svlen > param->min_block_len) rb.push_back(*s);
            } else if (indelLike(*s, param->max_sv_size)) {
                if (!ri.empty() &&
                    s->bnds[0].pos < ri.back().bnds[1].pos + static_cast<uint32_t>(param->min_block_len)) {
                    SvEdgeSignature& last = ri.back();
                    if (debug > 1) {
                        fputs("Merge ", stderr);
                        printSignature(*this, last);
                        fputs(" and ", stderr);
                        printSignature(*this, *s);
                    }
                    last.svlen = static_cast<int32_t>(static_cast<uint32_t>(last.svlen) + s->bnds[0].pos +
                                                      static_cast<uint32_t>(s->svlen) - last.bnds[1].pos);
                    last.bnds[1] = s->bnds[1];
                    if (debug > 1) {
                        fputs("\nGet ", stderr);
                        printSignature(*this, last);
                        fputc('\n', stderr);
                    }
                } else {
                    ri.push_back(*s);
                }
            } else {
                ro.push_back(*s);
            }
        }
        blocks.insert(blocks.end(), rb.begin(), rb.end());
        indels.insert(indels.end(), ri.begin(), ri.end());
        others.insert(others.end(), ro.begin(), ro.end());
    }
    std::stable_sort(indels.begin(), indels.end());
    if (debug > 1) {
        fprintf(stderr, "After filtering/merge  %d indels\n", static_cast<int>(indels.size()));
        for (const auto& s : indels) {
            printSignature(*this, s);
            fputc('\n', stderr);
        }
    }
    std::deque<SVCandidate> ins, del;
    for (const SvEdgeSignature& s : indels) {
        const int32_t L = s.svlen;
        const int32_t span = static_cast<int32_t>(s.bnds[1].pos - s.bnds[0].pos);
        if (span < L) {
            SVCandidate c = oneRead(s, L - span);
            c.svlen = L - span;
            const uint32_t lo = std::min(s.bnds[0].pos, s.bnds[1].pos),
                           hi = std::max(s.bnds[0].pos, s.bnds[1].pos);
            c.bnd_pos_lo[0] = c.bnd_pos_lo[1] = lo;
            c.bnd_pos_hi[0] = c.bnd_pos_hi[1] = hi;
            c.bnds[0].pos = c.bnds[1].pos = (s.bnds[0].pos + s.bnds[1].pos) >> 1;
            ins.push_back(std::move(c));
        } else if (span < param->max_sv_size) {
            SVCandidate c = oneRead(s, span - L);
            c.svlen = 0;
            c.bnd_pos_lo[0] = s.bnds[0].pos;
            c.bnd_pos_lo[1] = s.bnds[1].pos - static_cast<uint32_t>(L);
            c.bnd_pos_hi[0] = s.bnds[0].pos + static_cast<uint32_t>(L);
            c.bnd_pos_hi[1] = s.bnds[1].pos;
            c.bnds[0].pos += static_cast<uint32_t>(L / 2);
            c.bnds[1].pos -= static_cast<uint32_t>(L / 2);
            del.push_back(std::move(c));
        }
    }
    auto run = [&](std::deque<SVCandidate>& list, const char* what) {
        std::stable_sort(list.begin(), list.end(), headLess);
        if (debug > 1 && what) {
            fprintf(stderr, "After normalize  %d %s\n", static_cast<int>(list.size()), what);
            for (const auto& c : list) {
                printCandidate(*this, c);
                fputc('\n', stderr);
            }
        }
        std::deque<SVCandidate> scanned, finals;
        cluster_scan(list, scanned);
        cluster_tree(scanned, finals);
        out.insert(out.end(), finals.begin(), finals.end());
    };
    run(ins, "ins");
    run(del, "del");
    std::deque<SVCandidate> blk;
    for (const SvEdgeSignature& s : blocks) {
        SVCandidate c = oneRead(s, 0);
        c.bnd_pos_lo[0] = c.bnd_pos_hi[0] = s.bnds[0].pos;
        c.bnd_pos_lo[1] = c.bnd_pos_hi[1] = s.bnds[1].pos;
        blk.push_back(std::move(c));
    }
    run(blk, nullptr);
    std::deque<SVCandidate> bnd;
    for (const SvEdgeSignature& s : others) {
        SVCandidate c = oneRead(s, 0);
        const uint32_t L = static_cast<uint32_t>(s.svlen);
        const uint32_t p0 = s.bnds[0].pos, p1 = s.bnds[1].pos;
        c.bnd_pos_lo[0] = std::min(p0, p0 + L);
        c.bnd_pos_hi[0] = std::max(p0, p0 + L);
        c.bnd_pos_lo[1] = std::min(p1, p1 - L);
        c.bnd_pos_hi[1] = std::max(p1, p1 - L);
        bnd.push_back(std::move(c));
    }
    run(bnd, nullptr);
    if (debug)
        fprintf(stderr, "cluster_fine group %d end, elapsed %.1fs\n", group, wallClockSeconds() - started);
}

void SvCluster::cluster_scan(const std::deque<SVCandidate>& in, std::deque<SVCandidate>& out) const {
    if (debug > 1) fputs("cluster_scan\n", stderr);
    const size_t n = in.size();
    const size_t before = out.size();
    for (size_t o = 0; o < n;) {
        size_t i = o + 1;
        while (i < n && distance(in[i - 1], in[i]) <= param->max_cluster_dist) ++i;
        SVCandidate c = in[o];
        for (size_t k = o + 1; k < i; ++k) c.merge(in[k]);
        out.push_back(std::move(c));
        o = i;
    }
    if (debug > 1) {
        fprintf(stderr, "After merge, tot candidates %d, results %d : \n", static_cast<int>(n),
                static_cast<int>(out.size() - before));
        for (size_t k = before; k < out.size(); ++k) {
            printCandidate(*this, out[k]);
            fputc('\n', stderr);
        }
    }
}

void SvCluster::cluster_tree(std::deque<SVCandidate>& c, std::deque<SVCandidate>& out) const {
    if (debug > 1) fputs("cluster_tree\n", stderr);
    if (c.empty()) return;
    const size_t n = c.size();
    std::vector<int64_t> parent(n);
    for (size_t k = 0; k < n; ++k) parent[k] = static_cast<int64_t>(k);
    struct Pair {
        int64_t i, j;
        double d;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const double d = distance(c[i], c[j]);
            if (d <= param->max_cluster_dist)
                pairs.push_back({static_cast<int64_t>(i), static_cast<int64_t>(j), d});
        }
    // Ties keep the (i, j) order, so the tree does not depend on the sort.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });
    std::set<std::pair<int64_t, int64_t>> blacklist;
    auto root = [&parent](int64_t x) {
        while (parent[static_cast<size_t>(x)] != x) x = parent[static_cast<size_t>(x)];
        return x;
    };
    for (size_t k = 0; k < pairs.size(); ++k) {
        const Pair& p = pairs[k];
        const int64_t r0 = root(p.i), r1 = root(p.j);
        if (debug > 1)
            fprintf(stderr, "SigDist %d : id0 %d id1 %d org-dist %f  root0 %d root1 %d ", static_cast<int>(k),
                    static_cast<int>(p.i), static_cast<int>(p.j), p.d, static_cast<int>(r0),
                    static_cast<int>(r1));
        if (r0 == r1) {
            if (debug > 1) fputs("already merged \n", stderr);
            continue;
        }
        if (blacklist.count({r0, r1})) {
            if (debug > 1) fputs("in blacklist\n", stderr);
            continue;
        }
        const SVCandidate& a = c[static_cast<size_t>(r0)];
        const SVCandidate& b = c[static_cast<size_t>(r1)];
        const double rd = distance(a, b);
        if (debug > 1) fprintf(stderr, " root-dist %f ", rd);
        if (rd > param->max_cluster_dist) {
            if (debug > 1) fputs(" >Thresh \n", stderr);
            continue;
        }
        if (!a.rname_svlen.empty() && !b.rname_svlen.empty() && shareRead(a.rname_svlen, b.rname_svlen)) {
            blacklist.insert({r0, r1});
            blacklist.insert({r1, r0});
            if (debug > 1) fputs(" failed due to readname check\n", stderr);
            continue;
        }
        SVCandidate m = a;
        m.merge(b);
        const int64_t idx = static_cast<int64_t>(c.size());
        c.push_back(std::move(m));
        parent[static_cast<size_t>(r0)] = idx;
        parent[static_cast<size_t>(r1)] = idx;
        parent.push_back(idx);
        if (debug > 1) {
            fputs(" to ", stderr);
            printCandidate(*this, c.back());
            fprintf(stderr, " by dist %f\n", p.d);
        }
    }
    if (debug > 1)
        fprintf(stderr, "After merge, tot candidates %d, tree node %d\n", static_cast<int>(c.size()),
                static_cast<int>(parent.size()));
    size_t finals = 0;
    for (size_t u = 0; u < parent.size(); ++u) {
        if (parent[u] != static_cast<int64_t>(u)) continue;
        SVCandidate f = c[u];
        annotate(f);
        out.push_back(std::move(f));
        ++finals;
        if (debug > 1) {
            printCandidate(*this, out.back());
            fprintf(stderr, " id=%d\n", static_cast<int>(u));
        }
    }
    if (debug > 1)
        fprintf(stderr, "%d org candidates, %d dist, %d tree nodes and %d final candidates\n",
                static_cast<int>(n), static_cast<int>(pairs.size()), static_cast<int>(parent.size()),
                static_cast<int>(finals));
}

BreakendIndex::BreakendIndex(const std::deque<SVCandidate>& cands, size_t contigCount)
    : cands_(&cands), byContig_(contigCount) {
    for (size_t i = 0; i < cands.size(); ++i) add(static_cast<int32_t>(i));
}

void BreakendIndex::add(int32_t index) {
    const SVCandidate& c = (*cands_)[static_cast<size_t>(index)];
    for (int32_t side = 0; side < 2; ++side) {
        const SvBreakend& b = c.bnds[side];
        if (b.tid < 0 || static_cast<size_t>(b.tid) >= byContig_.size()) continue;
        byContig_[static_cast<size_t>(b.tid)][b.pos].emplace_back(index, side);
    }
}

void BreakendIndex::findSplit(int32_t tid, uint32_t lo, uint32_t hi, bool strand,
                              std::set<int32_t>& out) const {
    out.clear();
    if (tid < 0 || static_cast<size_t>(tid) >= byContig_.size() || lo > hi) return;
    const auto& m = byContig_[static_cast<size_t>(tid)];
    for (auto it = m.lower_bound(lo); it != m.end() && it->first <= hi; ++it)
        for (const auto& e : it->second) {
            const SVCandidate& c = (*cands_)[static_cast<size_t>(e.first)];
            if (c.kind && c.bnds[e.second].strand == strand) out.insert(e.first);
        }
}

void BreakendIndex::findAny(int32_t tid, uint32_t lo, uint32_t hi, std::set<int32_t>& out,
                            bool splitOnly) const {
    out.clear();
    if (tid < 0 || static_cast<size_t>(tid) >= byContig_.size() || lo > hi) return;
    const auto& m = byContig_[static_cast<size_t>(tid)];
    for (auto it = m.lower_bound(lo); it != m.end() && it->first <= hi; ++it)
        for (const auto& e : it->second)
            if (!splitOnly || (*cands_)[static_cast<size_t>(e.first)].kind) out.insert(e.first);
}

namespace {

// The highest support, the lowest index on ties.
int32_t bestSupported(const std::deque<SVCandidate>& cands, const std::set<int32_t>& set) {
    int32_t best = -1;
    for (int32_t i : set)
        if (best < 0 || cands[static_cast<size_t>(i)].cnt > cands[static_cast<size_t>(best)].cnt) best = i;
    return best;
}

} // namespace

int generate_sv(const SvCluster& cl, std::deque<SVCandidate>& cands) {
    const LongReadSvParam& p = *cl.param;
    const std::vector<bool> main = mainContigs(*cl.contigs);
    BreakendIndex index(cands, cl.contigs->size());
    std::vector<SVCandidate> linked;
    std::set<int32_t> left, right;
    const size_t n = cands.size();
    for (size_t hi = 0; hi < n; ++hi) {
        const SVCandidate& h = cands[hi];
        if (h.kind || h.cnt < p.min_sv_cluster) continue;
        if (cl.debug > 1) {
            fputs("generate_sv for link:", stderr);
            printCandidate(cl, h);
            fputc('\n', stderr);
        }
        const uint32_t w = p.link_window;
        index.findSplit(h.bnds[0].tid, h.bnd_pos_lo[0] > w ? h.bnd_pos_lo[0] - w : 0, h.bnd_pos_hi[0] + w,
                        h.bnds[0].strand, left);
        index.findSplit(h.bnds[1].tid, h.bnd_pos_lo[1] > w ? h.bnd_pos_lo[1] - w : 0, h.bnd_pos_hi[1] + w,
                        h.bnds[1].strand, right);
        if (left.empty() || right.empty()) {
            if (cl.debug > 1) fputs("Skip due to bnd sizes\n", stderr);
            continue;
        }
        const SVCandidate& L = cands[static_cast<size_t>(bestSupported(cands, left))];
        const SVCandidate& R = cands[static_cast<size_t>(bestSupported(cands, right))];
        const int nearL = L.bnds[0].tid == h.bnds[0].tid ? 0 : 1;
        const int nearR = R.bnds[0].tid == h.bnds[0].tid ? 0 : 1;
        const SvBreakend& farL = L.bnds[1 - nearL];
        const SvBreakend& farR = R.bnds[1 - nearR];
        if (farL.tid != farR.tid || !main[static_cast<size_t>(farL.tid)]) {
            if (cl.debug > 1) fputs("Skip due to left/right bnd chrome check\n", stderr);
            continue;
        }
        if (farL.strand == farR.strand) {
            if (cl.debug > 1) fputs("Skip due to left/right bnd orientaiton check\n", stderr);
            continue;
        }
        const bool lIsP = farL.strand;
        const SvBreakend& P = lIsP ? farL : farR;
        const SvBreakend& M = lIsP ? farR : farL;
        const SVCandidate& pc = lIsP ? L : R;
        const SVCandidate& mc = lIsP ? R : L;
        const int pSide = lIsP ? 1 - nearL : 1 - nearR;
        const int mSide = lIsP ? 1 - nearR : 1 - nearL;
        // Int32 arithmetic, wrapping as the sum of its parts does.
        const uint32_t sum = (h.bnds[0].pos - h.bnds[1].pos) + (R.bnds[nearR].pos - L.bnds[nearL].pos) +
                             (P.pos - M.pos) + static_cast<uint32_t>(L.svlen) +
                             static_cast<uint32_t>(R.svlen) + static_cast<uint32_t>(h.svlen);
        const int32_t size = static_cast<int32_t>(sum);
        if (!(size > p.min_sv_size && size < p.max_sv_size)) continue;
        SVCandidate c;
        const uint32_t mid = (P.pos + M.pos) >> 1;
        c.bnds[0] = {P.tid, mid, P.strand};
        c.bnds[1] = {M.tid, mid, M.strand};
        c.svlen = size;
        c.kind = true;
        const uint32_t lo = std::min({mid, pc.bnd_pos_lo[pSide], mc.bnd_pos_lo[mSide]});
        const uint32_t hiPos = std::max({mid, pc.bnd_pos_hi[pSide], mc.bnd_pos_hi[mSide]});
        c.bnd_pos_lo[0] = c.bnd_pos_lo[1] = lo;
        c.bnd_pos_hi[0] = c.bnd_pos_hi[1] = hiPos;
        c.rname_svlen = h.rname_svlen;
        c.cnt = static_cast<int32_t>(c.rname_svlen.size());
        if (cl.debug > 1) {
            fputs("new sv : ", stderr);
            printCandidate(cl, c);
            fputc('\n', stderr);
        }
        linked.push_back(std::move(c));
    }
    fprintf(stderr, "Recovered sv : %d\n", static_cast<int>(linked.size()));
    std::set<int32_t> near;
    for (SVCandidate& c : linked) {
        if (cl.debug > 1) {
            fputs("Merge : ", stderr);
            printCandidate(cl, c);
        }
        index.findAny(c.bnds[0].tid, c.bnd_pos_lo[1], std::max(c.bnd_pos_hi[0], c.bnd_pos_hi[1]), near, true);
        int32_t match = -1;
        double best = 0;
        for (int32_t i : near) {
            const double d = cl.distance(c, cands[static_cast<size_t>(i)]);
            if (d <= p.max_cluster_dist && (match < 0 || d < best)) {
                match = i;
                best = d;
            }
        }
        if (match >= 0) {
            SVCandidate& m = cands[static_cast<size_t>(match)];
            if (cl.debug > 1) {
                fputs(" to : ", stderr);
                printCandidate(cl, m);
                fputc('\n', stderr);
            }
            if (m.rname_svlen.size() < c.rname_svlen.size()) {
                m.bnds[0] = c.bnds[0];
                m.bnds[1] = c.bnds[1];
                m.svlen = c.svlen;
            }
            for (int i = 0; i < 2; ++i) {
                m.bnd_pos_lo[i] = std::min(m.bnd_pos_lo[i], c.bnd_pos_lo[i]);
                m.bnd_pos_hi[i] = std::max(m.bnd_pos_hi[i], c.bnd_pos_hi[i]);
            }
            for (const auto& e : c.rname_svlen) m.rname_svlen.insert(e);
            m.cnt = static_cast<int32_t>(m.rname_svlen.size());
            cl.annotate(m);
        } else {
            if (cl.debug > 1) fputs(" failed, insert\n", stderr);
            cl.annotate(c);
            cands.push_back(c);
            index.add(static_cast<int32_t>(cands.size() - 1));
        }
    }
    return static_cast<int>(linked.size());
}

} // namespace quiravel
