#include "algo/vcall/RepeatKey.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/AcgtCode.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

int baseCode(char c) {
    const int code = kAcgtCodesUpper[static_cast<uint8_t>(c)];
    return code == kNotAcgt ? -1 : code;
}

} // namespace

RepeatKey makeRepeatKey(const std::string& unit, int copies) {
    const size_t L = unit.size();
    if (L == 0 || L > static_cast<size_t>(kMaxRepeatKeyUnit)) return 0;
    if (copies < 1 || copies > kMaxRepeatKeyCopies) return 0;
    RepeatKey key = static_cast<RepeatKey>(copies) | static_cast<RepeatKey>(L) << 8;
    for (size_t k = 1; k <= L; ++k) {
        const int code = baseCode(unit[k - 1]);
        if (code < 0) return 0;
        key |= static_cast<RepeatKey>(code) << (10 + 2 * k);
    }
    return key;
}

std::string repeatKeyUnit(RepeatKey key) {
    static const char kBases[] = "ACGT";
    const size_t L = (key >> 8) & 0xf;
    std::string unit;
    for (size_t k = 1; k <= L && k <= static_cast<size_t>(kMaxRepeatKeyUnit); ++k)
        unit += kBases[(key >> (10 + 2 * k)) & 3];
    return unit;
}

int repeatKeyCopies(RepeatKey key) {
    return static_cast<int>(key & 0xff);
}

std::set<std::string> repeatUnitMembers(const std::string& unit) {
    std::string rc(unit.rbegin(), unit.rend());
    for (char& c : rc) {
        switch (c) {
            case 'A': c = 'T'; break;
            case 'C': c = 'G'; break;
            case 'G': c = 'C'; break;
            case 'T': c = 'A'; break;
            default: break;
        }
    }
    std::set<std::string> members;
    for (size_t i = 0; i < unit.size(); ++i) {
        members.insert(unit.substr(i) + unit.substr(0, i));
        members.insert(rc.substr(i) + rc.substr(0, i));
    }
    return members;
}

std::vector<RepeatSite> scanRepeats(const std::string& window, int64_t winStart, int64_t start, int64_t end,
                                    int maxUnit, int minCount) {
    std::vector<RepeatSite> sites(static_cast<size_t>(std::max<int64_t>(0, end - start)));
    const int64_t refEnd = winStart + static_cast<int64_t>(window.size());
    auto base = [&](int64_t pos) { return window[static_cast<size_t>(pos - winStart)]; };
    int64_t p = winStart;
    while (p <= end && p < refEnd) {
        if (base(p) == 'N') {
            ++p;
            continue;
        }
        int64_t next = p + 1;
        for (int64_t L = 1; L <= maxUnit && p + minCount * L <= refEnd; ++L) {
            int64_t j = 1;
            if (p + 2 * L <= refEnd) {
                while (p + (j + 1) * L <= refEnd) {
                    bool same = true;
                    for (int64_t k = 0; k < L && same; ++k) same = base(p + j * L + k) == base(p + k);
                    if (!same) break;
                    ++j;
                }
            }
            if (j < minCount) continue;
            if (j > 1 && p > start) {
                RepeatSite& s = sites[static_cast<size_t>(p - 1 - start)];
                s.unit = window.substr(static_cast<size_t>(p - winStart), static_cast<size_t>(L));
                s.copies = static_cast<int>(std::min<int64_t>(j, INT32_MAX));
            }
            // Resume at the repeat's last copy; never stand still (a count
            // limit of 1 makes every single base a "repeat" of one copy).
            next = std::max(p + 1, p + L * (j - 1));
            break;
        }
        p = next;
    }
    return sites;
}

void maskKnownSites(std::vector<RepeatSite>& sites, const std::vector<VCFCache*>& known, int64_t start,
                    int64_t end) {
    std::vector<const VCFCache::Event*> events;
    for (VCFCache* cache : known) {
        cache->advance(start, end);
        events.clear();
        cache->fetch(start, end, events);
        for (const VCFCache::Event* e : events) {
            if (e->pos < start || e->pos >= end) continue;
            const size_t i = static_cast<size_t>(e->pos - start);
            if (i < sites.size()) sites[i] = RepeatSite{};
        }
    }
}

std::vector<int> countReadErrors(const std::vector<Read*>& reads,
                                 const std::function<bool(const Read&)>& keep, const std::string& window,
                                 int64_t winStart) {
    std::vector<int> errors(window.size(), 0);
    const int64_t refEnd = winStart + static_cast<int64_t>(window.size());
    for (const Read* r : reads) {
        if (keep && !keep(*r)) continue;
        const char* bases = r->getBases();
        CigarIterator it;
        it.init(*r, winStart, refEnd,
                CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion);
        while (it.next(*r)) {
            const int64_t rs = it.rstart, re = it.rend;
            if (it.cls == CigarIterator::kMatch) {
                if (!bases) continue;
                for (int64_t p = rs; p < re; ++p)
                    if (bases[it.qstart + static_cast<uint32_t>(p - rs)] !=
                        window[static_cast<size_t>(p - winStart)])
                        ++errors[static_cast<size_t>(p - winStart)];
            } else if (it.cls == CigarIterator::kInsertion) {
                if (rs >= winStart && rs < refEnd) ++errors[static_cast<size_t>(rs - winStart)];
            } else {
                for (int64_t p = rs; p < re; ++p) ++errors[static_cast<size_t>(p - winStart)];
            }
        }
    }
    return errors;
}

namespace {

// The read's bases over [a, b) are aligned base for base and equal the
// reference.
bool flankAgrees(const Read& read, int64_t a, int64_t b, const std::string& window, int64_t winStart) {
    const char* bases = read.getBases();
    if (!bases || a < winStart || b > winStart + static_cast<int64_t>(window.size())) return false;
    int64_t covered = 0;
    CigarIterator it;
    it.init(read, a, b, CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion);
    while (it.next(read)) {
        // An insertion at an edge lies outside the flank: before it, or
        // between it and the repeat, where the repeat's measure judges it.
        if (it.cls == CigarIterator::kInsertion && (it.rstart == a || it.rstart == b)) continue;
        if (it.cls != CigarIterator::kMatch) return false;
        for (int64_t p = it.rstart; p < it.rend; ++p)
            if (bases[it.qstart + (p - it.rstart)] != window[static_cast<size_t>(p - winStart)]) return false;
        covered += it.rend - it.rstart;
    }
    return covered == b - a;
}

} // namespace

bool readSpansRepeat(const Read& read, int64_t first, int64_t end, const std::string& window,
                     int64_t winStart) {
    if (read.pos > first - kRepeatFlank || read.end < end + kRepeatFlank) return false;
    return flankAgrees(read, first - kRepeatFlank, first, window, winStart) &&
           flankAgrees(read, end, end + kRepeatFlank, window, winStart);
}

RepeatLength measureRepeatLength(const Read& read, int64_t first, const std::string& unit, int copies,
                                 const std::string& window, int64_t winStart,
                                 const std::vector<int>& errors) {
    RepeatLength out;
    const int64_t L = static_cast<int64_t>(unit.size());
    const int64_t last = first + L * copies;
    if (L == 0 || first < winStart || last > winStart + static_cast<int64_t>(window.size())) return out;
    auto errAt = [&](int64_t p) { return errors[static_cast<size_t>(p - winStart)]; };
    const char* bases = read.getBases();
    if (!bases) return out;
    bool any = false;
    CigarIterator it;
    it.init(read, first, last, CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion);
    while (it.next(read)) {
        const int64_t rs = it.rstart, re = it.rend;
        const int64_t qs = it.qstart, qe = it.qend;
        if (it.cls == CigarIterator::kMatch) {
            for (int64_t p = rs; p < re; ++p)
                if (bases[qs + (p - rs)] != window[static_cast<size_t>(p - winStart)] && errAt(p) > 1)
                    return out;
        } else if (it.cls == CigarIterator::kInsertion) {
            const int64_t n = qe - qs;
            if (rs == last) continue; // after the last copy: not part of the repeat
            if (rs == first) {
                if (n % L != 0) return out;
                for (int64_t k = 0; k < n; ++k)
                    if (bases[qs + k] != unit[static_cast<size_t>(k % L)]) return out;
            } else if (n >= L || errAt(rs) > 1) {
                return out;
            }
            out.delta += n;
        } else {
            const int64_t n = re - rs;
            // A deletion running on past the repeat's end is no slip of it.
            if (re == last && it.next_cls == CigarIterator::kDeletion) return out;
            if (rs == first) {
                if (it.prev_cls == CigarIterator::kDeletion) return out;
            } else {
                if (n >= L) return out;
                for (int64_t p = rs; p < re; ++p)
                    if (errAt(p) >= 2) return out;
            }
            out.delta -= n;
        }
        if (!any || qs < out.qstart) out.qstart = qs;
        if (!any || qe > out.qend) out.qend = qe;
        any = true;
    }
    out.accepted = true;
    return out;
}

bool repeatHistogramIsClean(const std::map<int64_t, int64_t>& hist, int64_t accepted, int64_t rejected, int n,
                            bool phased, double minDecay) {
    if (hist.empty() || accepted < 2 * rejected) return false;
    if (!phased && accepted < 10 * rejected) return false;
    if (hist.size() == 1) return hist.begin()->first == n;
    int64_t top = -1, topReads = 0, second = -1, secondReads = 0;
    for (const auto& h : hist) {
        if (h.second > topReads) {
            second = top;
            secondReads = topReads;
            top = h.first;
            topReads = h.second;
        } else if (h.second > secondReads) {
            second = h.first;
            secondReads = h.second;
        }
    }
    if (top != n || second < 0 || std::llabs(second - top) > 1) return false;
    return static_cast<double>(topReads) >= static_cast<double>(secondReads) * minDecay;
}

void addRepeatHistogram(RepeatCountMap& into, RepeatKey key, const std::map<int64_t, int64_t>& hist) {
    const size_t size = 3 * static_cast<size_t>((key >> 8) & 0xf) * static_cast<size_t>(repeatKeyCopies(key));
    std::vector<uint32_t>& v = into[key];
    if (v.size() < size) v.resize(size, 0);
    for (const auto& h : hist)
        if (h.first >= 0 && static_cast<size_t>(h.first) < v.size())
            v[static_cast<size_t>(h.first)] += static_cast<uint32_t>(h.second);
}

void mergeRepeatCounts(RepeatCountMap& into, RepeatCountMap& from) {
    for (auto& e : from) {
        std::vector<uint32_t>& v = into[e.first];
        if (v.empty()) {
            v = std::move(e.second);
            continue;
        }
        // One key, one length: the length follows from the key.
        if (v.size() < e.second.size()) v.resize(e.second.size(), 0);
        for (size_t i = 0; i < e.second.size(); ++i) v[i] += e.second[i];
    }
}

void countRepeatLengths(const std::vector<RepeatSite>& sites, int64_t start, const std::vector<Read*>& reads,
                        const std::function<bool(const Read&)>& keep, const std::string& window,
                        int64_t winStart, const RepeatCountOptions& opt, RepeatCountMap& counts) {
    const std::vector<int> errors = countReadErrors(reads, keep, window, winStart);
    const int64_t refEnd = winStart + static_cast<int64_t>(window.size());
    std::map<int64_t, int64_t> hist;
    for (size_t i = 0; i < sites.size(); ++i) {
        const RepeatSite& s = sites[i];
        if (s.unit.empty()) continue;
        // A repeat without a key of its own must not count under another's.
        const RepeatKey key = makeRepeatKey(s.unit, s.copies);
        if (key == 0) continue;
        const int64_t L = static_cast<int64_t>(s.unit.size());
        const int64_t f = start + static_cast<int64_t>(i) + 1;
        const int64_t e = f + L * s.copies;
        if (e > refEnd) continue;
        hist.clear();
        int64_t accepted = 0, rejected = 0;
        for (const Read* r : reads) {
            if (!readSpansRepeat(*r, f, e, window, winStart)) continue;
            if (keep && !keep(*r)) continue;
            const RepeatLength m = measureRepeatLength(*r, f, s.unit, s.copies, window, winStart, errors);
            if (m.accepted) {
                ++hist[m.copies(static_cast<int>(L), s.copies)];
                ++accepted;
            } else {
                ++rejected;
            }
        }
        if (repeatHistogramIsClean(hist, accepted, rejected, s.copies, opt.phased, opt.minDecay))
            addRepeatHistogram(counts, key, hist);
    }
}

std::string repeatDetailText(const RepeatCountMap& counts) {
    std::string text;
    for (const auto& e : counts) {
        text += repeatKeyUnit(e.first) + "\t" + std::to_string(repeatKeyCopies(e.first));
        char sep = '\t';
        for (size_t i = 0; i < e.second.size(); ++i) {
            if (e.second[i] == 0) continue;
            text += sep + std::to_string(i) + ":" + std::to_string(e.second[i]);
            sep = ',';
        }
        text += '\n';
    }
    return text;
}

RepeatDecay repeatDecayWalk(const std::vector<uint32_t>& m, int64_t n, double minDecay) {
    RepeatDecay d;
    d.lo = d.hi = n;
    const int64_t S = static_cast<int64_t>(m.size());
    if (n < 0 || n >= S) return d;
    d.total = m[static_cast<size_t>(n)];
    auto joins = [&](int64_t i, int64_t inner) {
        const double v = m[static_cast<size_t>(i)];
        return v >= 10 && v * minDecay <= static_cast<double>(m[static_cast<size_t>(inner)]);
    };
    for (int64_t i = n - 1; i >= 0 && joins(i, i + 1); --i) {
        d.total += m[static_cast<size_t>(i)];
        d.lo = i;
    }
    for (int64_t i = n + 1; i < S && joins(i, i - 1); ++i) {
        d.total += m[static_cast<size_t>(i)];
        d.hi = i;
    }
    return d;
}

namespace {

// A quality as an int in [10, 254]; NaN (no number to convert) is 254.
int clampQuality(double q) {
    if (std::isnan(q)) return 254;
    q = std::min(254.0, std::max(10.0, q));
    return static_cast<int>(std::lround(q));
}

} // namespace

void repeatRateFit(const std::vector<uint32_t>& m, int64_t n, int L, double total, int& insQual,
                   int& delQual) {
    const double q = std::pow(0.1, L);
    const double N = total * L * static_cast<double>(n);
    const double above = n + 1 < static_cast<int64_t>(m.size()) ? m[static_cast<size_t>(n + 1)] : 0;
    const double below = n >= 1 && n - 1 < static_cast<int64_t>(m.size()) ? m[static_cast<size_t>(n - 1)] : 0;
    double x = 0, y = 0;
    for (int it = 0; it < 100; ++it) {
        const double s = 1 - x - y;
        const double nx = above / (N * std::pow(s - q * x, static_cast<double>(n - 1)));
        const double ny = below / (N * std::pow(s - q * y, static_cast<double>(n - 1)));
        const bool settled = std::fabs(nx - x) < 0.001 * nx && std::fabs(ny - y) < 0.001 * ny;
        x = nx;
        y = ny;
        if (settled) break;
    }
    const double r = (1.0 / 9.0) / q;
    insQual = clampQuality(-10 * std::log10(x * r));
    delQual = clampQuality(-10 * std::log10(y * r));
}

} // namespace quiravel
