#include "algo/demo/RepeatStat.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/MetricFile.h"
#include "algo/OptionParser.h"
#include "algo/vcall/RepeatKey.h"
#include "algo/vcall/RepeatSimulation.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<RepeatStat> repeatStatBuilder(kRepeatStatName, "");

RepeatStat& statOf(Algo& a) {
    return static_cast<RepeatStat&>(a);
}

const NumberRule kRepeatNumbers(optionValueMessages("%s: invalid option", IntSyntax::Strict));

const AlgoOptionTable& repeatTable() {
    static const AlgoOptionTable table(
        {
            {{"max_repeat_unit_size", 1, 0, "Maximum repeat unit size (default: 3)"},
             ValueKind::Int,
             1,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 statOf(a).options.maxUnit = static_cast<int32_t>(v.integer);
             }},
            {{"min_repeat_count", 1, 0, "Minimum repeat count (default: 3)"},
             ValueKind::Int,
             1,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 statOf(a).options.minCount = static_cast<int32_t>(v.integer);
             }},
            {{"max_repeat_count", 1, 0, "Maximum repeat count (default: 100)"},
             ValueKind::Int,
             1,
             100000,
             [](Algo& a, const OptionValue& v) {
                 statOf(a).options.maxCount = static_cast<int32_t>(v.integer);
             }},
            {{"min_map_qual", 1, 0, "Minimum mapping quality (default: 20)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 statOf(a).options.minMapQual = static_cast<int32_t>(v.integer);
             }},
            {{"min_depth", 1, 0, "Minimum depth (default: 1)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 statOf(a).options.minDepth = static_cast<int32_t>(v.integer);
             }},
            {{"max_allele_frac", 1, 0, "Maximum allele fraction (default: 0.1)"},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             [](Algo& a, const OptionValue& v) { statOf(a).options.maxAlleleFrac = v.real; }},
            {{"detail", 1, 0, nullptr}, ValueKind::PlainText, 0, 0, storeValue<&RepeatStat::detailPath>},
        },
        kRepeatNumbers);
    return table;
}

constexpr const char* kUsage = "Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
                               "         --algo %s [algo_options]\n\n";

// The fit covers the reference count and up to kRange units more or fewer.
constexpr int kRange = 7;

// Detail columns: from 7 or more units deleted, through the reference
// allele, to 7 or more units inserted.
constexpr int kColumns[15] = {15, 14, 13, 12, 11, 10, 9, 1, 2, 3, 4, 5, 6, 7, 8};

int64_t depthOf(const RepeatCounts& c) {
    int64_t t = 0;
    for (int i = 1; i < 16; ++i) t += c[static_cast<size_t>(i)];
    return t;
}

int clampCap(double v) {
    if (!(v == v)) return 254;
    const long r = std::lround(std::max(-1e6, std::min(1e6, v)));
    return static_cast<int>(std::max(10L, std::min(254L, r)));
}

} // namespace

std::set<std::string> repeatUnitClass(const std::string& unit) {
    // The classes RepeatModel fits by; an empty unit is a class of its own.
    if (unit.empty()) return {unit};
    return repeatUnitMembers(unit);
}

void repeatCapEstimate(int L, int n, int64_t T, int64_t I1, int64_t D1, int& insCap, int& delCap) {
    const double c = std::pow(0.1, L);
    const double N = static_cast<double>(static_cast<int64_t>(L) * n * T);
    double p = 0, q = 0, p1 = 0, q1 = 0;
    for (int it = 0; it < 100; ++it) {
        const double s = 1 - p - q;
        p1 = static_cast<double>(I1) / (N * std::pow(s - c * p, n - 1));
        q1 = static_cast<double>(D1) / (N * std::pow(s - c * q, n - 1));
        if (std::fabs(p1 - p) < 0.001 * p1 && std::fabs(q1 - q) < 0.001 * q1) break;
        p = p1;
        q = q1;
    }
    insCap = clampCap(-10 * std::log10(p1 / (9 * c)));
    delCap = clampCap(-10 * std::log10(q1 / (9 * c)));
}

// ---------------------------------------------------------------------------
// RepeatStat

RepeatStat::RepeatStat(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : kRepeatStatName) {
    if (!repeatTable().read(*this, argc, argv, kUsage)) return;
    output = requireOutput(*this, argc, argv);
    if (!ctx.reads && detailPath.empty()) throw InvalidArgument(name + ": missing bam input");
    // Without reads the detail file of an earlier run is read, not written; it
    // is read at the end, but one that cannot be read is refused now.
    if (!ctx.reads) {
        AlgoOptionTable::checkReadPath(name, "detail", detailPath.c_str());
        if (FILE* f = openDetail()) fclose(f);
    }
    if (ctx.reads && !ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    // The outputs are made with the algorithm: a place they cannot be
    // written ends the run before any read is taken, and they appear only
    // when complete.
    out_.reset(new MetricFile(output, name + ": Failed open output file " + output + ": "));
    if (ctx.reads && !detailPath.empty())
        detail_.reset(new MetricFile(detailPath, name + ": Failed open detail file " + detailPath + ": "));
}

RepeatStat::~RepeatStat() = default;

void RepeatStat::init() {
    modeMask |= modeBit(RunMode::NonTraversal);
    Algo::init();
}

void RepeatStat::addInto(RepeatStatMap& into, RepeatStatMap& from) {
    for (auto& e : from) {
        std::vector<RepeatCounts>& rows = into[e.first];
        if (rows.empty()) {
            rows.swap(e.second);
            continue;
        }
        for (size_t r = 0; r < e.second.size() && r < rows.size(); ++r)
            for (size_t i = 0; i < 16; ++i) rows[r][i] += e.second[r][i];
    }
}

void RepeatStat::merge(const Shard&, Algo::Result* result) {
    if (!result) return;
    std::unique_ptr<Algo::Result> owned(result);
    if (auto* r = dynamic_cast<Result*>(result)) addInto(stats, r->stats);
}

void RepeatStat::writeDetail() {
    std::string text;
    char buf[64];
    for (const auto& e : stats)
        for (size_t r = 0; r < e.second.size(); ++r) {
            const RepeatCounts& c = e.second[r];
            if (c[1] == 0) continue;
            text += e.first;
            snprintf(buf, sizeof buf, "\t%u\t%ld", static_cast<unsigned>(r + 1), static_cast<long>(c[0]));
            text += buf;
            for (int k : kColumns) {
                snprintf(buf, sizeof buf, "\t%lu", static_cast<unsigned long>(c[static_cast<size_t>(k)]));
                text += buf;
            }
            text += '\n';
        }
    detail_->write(text);
    detail_->close(name);
}

FILE* RepeatStat::openDetail() const {
    FILE* f = fopen(detailPath.c_str(), "r");
    if (!f) throw RuntimeError(name + ": Failed open detail file " + detailPath + ": " + strerror(errno));
    return f;
}

void RepeatStat::readDetail() {
    FILE* f = openDetail();
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
    char line[4096];
    int number = 0;
    auto bad = [&](const char* why) {
        throw RuntimeError(
            err_msg("%s: %s in line %d of detail file %s", name.c_str(), why, number, detailPath.c_str()));
    };
    while (fgets(line, sizeof line, f)) {
        ++number;
        const size_t len = strlen(line);
        if (len + 1 == sizeof line && line[len - 1] != '\n') bad("a line too long");
        // Word, copy count, net change and fifteen counters, tab-separated,
        // and nothing else.
        std::vector<std::string> fields;
        std::string cur;
        for (size_t i = 0; i < len; ++i) {
            const char c = line[i];
            if (c == '\n' || c == '\r') break;
            if (c == '\t') {
                fields.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        fields.push_back(cur);
        if (fields.size() == 1 && fields[0].empty()) continue;
        if (fields.size() != 18 || fields[0].empty()) bad("not a unit, a copy count and 16 counters");
        int64_t values[17];
        for (size_t i = 1; i < 18; ++i) {
            const std::string& t = fields[i];
            const bool sign = i == 2 && !t.empty() && t[0] == '-';
            bool ok = t.size() > (sign ? 1u : 0u) && t.size() <= 19;
            for (size_t k = sign ? 1 : 0; k < t.size(); ++k)
                if (t[k] < '0' || t[k] > '9') ok = false;
            if (!ok) bad("a value that is not a count");
            values[i - 1] = strtoll(t.c_str(), nullptr, 10);
        }
        if (values[0] < 1 || values[0] > options.maxCount) bad("a copy count out of range");
        std::vector<RepeatCounts>& rows = stats[fields[0]];
        if (rows.empty()) rows.assign(static_cast<size_t>(options.maxCount), RepeatCounts{});
        RepeatCounts& row = rows[static_cast<size_t>(values[0] - 1)];
        row[0] = values[1];
        for (int k = 0; k < 15; ++k) row[static_cast<size_t>(kColumns[k])] = values[2 + k];
    }
    if (ferror(f))
        throw RuntimeError(name + ": Failed to read detail file " + detailPath + ": " + strerror(errno));
}

std::string RepeatStat::fitText(RepeatStatMap& stats) {
    std::map<std::string, std::string> alias;
    std::map<std::string, std::set<std::string>> classes;
    for (const auto& e : stats) {
        if (alias.count(e.first)) continue;
        std::set<std::string> members = repeatUnitClass(e.first);
        const std::string canonical = *members.begin();
        for (const std::string& m : members) alias[m] = canonical;
        classes[canonical] = members;
    }
    std::map<std::string, std::vector<RepeatCounts>> classRows;
    for (auto& e : stats) {
        std::vector<RepeatCounts>& rows = classRows[alias[e.first]];
        if (rows.empty()) {
            rows = e.second;
            continue;
        }
        for (size_t r = 0; r < e.second.size() && r < rows.size(); ++r)
            for (size_t i = 0; i < 16; ++i) rows[r][i] += e.second[r][i];
        // A longer vector keeps its own rows beyond.
        for (size_t r = rows.size(); r < e.second.size(); ++r) rows.push_back(e.second[r]);
    }
    std::string text;
    char buf[64];
    for (auto& cls : classRows) {
        const std::string& unit = cls.first;
        const int L = static_cast<int>(unit.size());
        std::vector<RepeatCounts>& rows = cls.second;
        struct Fitted {
            int del, ins, n;
        };
        std::vector<Fitted> results;
        for (size_t r = 0; r < rows.size(); ++r) {
            RepeatCounts row = rows[r];
            if (row[1] == 0) continue;
            const int n = static_cast<int>(r + 1);
            if (n > 20) break;
            int64_t T = depthOf(row);
            bool last = false;
            if (T < 10000) {
                for (size_t k = r + 1; k < rows.size(); ++k)
                    for (size_t i = 1; i < 16; ++i) row[i] += rows[k][i];
                T = depthOf(row);
                last = true;
            }
            if (row[2] > 9 && row[9] > 9) {
                int ins = 0, del = 0;
                repeatCapEstimate(L, n, T, row[2], row[9], ins, del);
                std::vector<double> observed(15);
                for (int k = 0; k < 15; ++k)
                    observed[static_cast<size_t>(k)] =
                        static_cast<double>(row[static_cast<size_t>(kColumns[k])]) / static_cast<double>(T);
                RepeatSimulation sim(unit, n, n - kRange, n + kRange);
                sim.refine(ins, del, observed);
                results.push_back(Fitted{del, ins, n});
            }
            if (last) break;
        }
        for (const std::string& m : classes[unit])
            for (const Fitted& f : results) {
                snprintf(buf, sizeof buf, "\t%d\t%d\t%d\n", f.n, f.ins, f.del);
                text += m;
                text += buf;
            }
    }
    return text;
}

void RepeatStat::finish() {
    static Timer* fitTimer = Timer::get("repeat_fit");
    if (!detailPath.empty()) {
        if (ctx->reads)
            writeDetail();
        else
            readDetail();
    }
    std::string text;
    {
        ScopedTimer t(fitTimer);
        text = fitText(stats);
    }
    out_->write(text);
    out_->close(name);
}

Algo::Engine* RepeatStat::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// ---------------------------------------------------------------------------
// Engine

RepeatStat::Engine::Engine(const AlgoContext& ctx, RepeatStat& algo)
    : Algo::Engine(ctx, algo), opt_(algo.options) {}

void RepeatStat::Engine::exec(Locus a, Locus b) {
    static Timer* fetchRefTimer = Timer::get("fetch_ref");
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* repeatTimer = Timer::get("repeat");
    static Timer* statTimer = Timer::get("stat");
    start = b;
    if (!ctx->reads) return;
    const int64_t U = opt_.maxUnit, M = opt_.minCount, K = opt_.maxCount;
    const int64_t S = a >= U ? a - U : 0;
    int64_t E;
    {
        ScopedTimer t(fetchRefTimer);
        const int64_t to = std::min<int64_t>(static_cast<int64_t>(b) + U * K, kLocusMax);
        ref_.resize(static_cast<size_t>(to - S));
        const int n =
            ctx->reference->fetch(ctx->shard.contig, static_cast<Locus>(S), static_cast<Locus>(to), &ref_[0]);
        // A contig of the reads that the reference cannot give would leave
        // its repeats out without a word.
        if (n < 0)
            throw RuntimeError(err_msg("%s: cannot fetch the reference of %s:%lld-%lld", algo->name.c_str(),
                                       ctx->shard.contig, static_cast<long long>(S),
                                       static_cast<long long>(to)));
        if (n == 0) return;
        E = S + n;
    }
    reads_.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(a, b, 0x704, reads_);
    }
    if (reads_.empty()) return;
    const size_t width = b - a;
    const char* ref = ref_.data();
    auto at = [&](int64_t p) { return ref + (p - S); };
    sites_.assign(width, Site());
    {
        ScopedTimer t(repeatTimer);
        int64_t P = S;
        while (P < static_cast<int64_t>(b)) {
            if (*at(P) == 'N' || U == 0 || E < P + M) {
                ++P;
                continue;
            }
            bool found = false;
            for (int64_t L = 1; L <= U && P + M * L <= E; ++L) {
                int64_t i = 1;
                if (P + 2 * L <= E)
                    while (P + (i + 1) * L <= E && memcmp(at(P), at(P + i * L), static_cast<size_t>(L)) == 0)
                        ++i;
                if (i >= 2 && i >= M) {
                    if (P >= static_cast<int64_t>(a))
                        sites_[static_cast<size_t>(P - a)] =
                            Site{static_cast<uint32_t>(L), static_cast<uint32_t>(i)};
                    P += L * (i - 1) + 1;
                    found = true;
                    break;
                }
            }
            if (!found) ++P;
        }
    }
    ScopedTimer t(statTimer);
    counts_.assign(width, RepeatCounts{});
    for (const Read* r : reads_) {
        if (r->mapq < opt_.minMapQual) continue;
        CigarIterator it;
        it.init(*r, r->pos, r->end,
                CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion);
        const bool oneReverse = ((r->flag & 0x10) != 0) != ((r->flag & 0x20) != 0);
        if (r->isize != 0 && r->isize <= 100 && (r->flag & 0xD) == 1 && oneReverse) {
            if (r->flag & 0x10) {
                if (static_cast<int64_t>(r->end) > static_cast<int64_t>(r->mpos) + 1 && r->mpos >= 0 &&
                    static_cast<uint32_t>(r->mpos) > it.wstart)
                    it.wstart = static_cast<uint32_t>(r->mpos);
            } else if (static_cast<int64_t>(r->pos) <= static_cast<int64_t>(r->mpos) + r->isize) {
                const int64_t e = static_cast<int64_t>(r->pos) + std::abs(r->isize);
                if (e < it.wend) it.wend = static_cast<uint32_t>(std::max<int64_t>(e, 0));
            }
        }
        while (it.next(*r)) {
            const int64_t s = it.rstart, e = it.rend;
            if (s >= static_cast<int64_t>(b)) break;
            if (it.cls == CigarIterator::kMatch) {
                if (e <= static_cast<int64_t>(a)) continue;
                for (int64_t h = std::max<int64_t>(s, a); h < std::min<int64_t>(e, b); ++h) {
                    const Site& site = sites_[static_cast<size_t>(h - a)];
                    if (site.unitLen && s < h && h + static_cast<int64_t>(site.unitLen) * site.count < e)
                        ++counts_[static_cast<size_t>(h - a)][1];
                }
                continue;
            }
            // An insertion at the interval's first position counts there,
            // so that counts never depend on where intervals are cut.
            if (s < static_cast<int64_t>(a)) continue;
            const Site& site = sites_[static_cast<size_t>(s - a)];
            if (!site.unitLen) continue;
            const int64_t n =
                it.cls == CigarIterator::kInsertion ? static_cast<int64_t>(it.qend) - it.qstart : e - s;
            if (n <= 0 || n % site.unitLen) continue;
            const int64_t k = n / site.unitLen;
            RepeatCounts& c = counts_[static_cast<size_t>(s - a)];
            if (it.cls == CigarIterator::kInsertion) {
                ++c[static_cast<size_t>(1 + std::min<int64_t>(k, 7))];
                c[0] += k;
            } else {
                ++c[static_cast<size_t>(8 + std::min<int64_t>(k, 7))];
                c[0] -= k;
            }
        }
    }
    for (size_t h = 0; h < width; ++h) {
        const Site& site = sites_[h];
        if (!site.unitLen) continue;
        const RepeatCounts& c = counts_[h];
        const int64_t T = depthOf(c);
        if (!(static_cast<double>(T) < static_cast<double>(c[1]) * (1 + opt_.maxAlleleFrac)) ||
            T < opt_.minDepth)
            continue;
        const std::string unit(at(static_cast<int64_t>(a + h)), site.unitLen);
        std::vector<RepeatCounts>& rows = stats_[unit];
        if (rows.empty()) rows.assign(static_cast<size_t>(K), RepeatCounts{});
        RepeatCounts& row = rows[static_cast<size_t>(std::min<int64_t>(site.count, K) - 1)];
        for (size_t i = 0; i < 16; ++i) row[i] += c[i];
    }
}

Algo::Result* RepeatStat::Engine::result() {
    std::unique_ptr<Result> r(new Result);
    r->stats.swap(stats_);
    return r.release();
}

} // namespace quiravel
