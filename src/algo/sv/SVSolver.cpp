#include "algo/sv/SVSolver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/assembler/Cigar.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<SVSolver> svSolverBuilder("SVSolver", "");

const char kUsage[] = "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] output.vcf[.gz]\n\n";

const char* const kIndexSuffixes[] = {".tbi", ".idx", ".csi"};

constexpr Locus kWindow = 1000;

// Complement of a base through its 4-bit BAM code.
struct ComplementTable {
    char c[256];
    ComplementTable() {
        static const char codes[] = "=ACMGRSVTWYHKDBN";
        static const char comp[] = "=TGKCYWBASRDMHVN";
        for (int i = 0; i < 256; ++i) c[i] = 'N';
        for (int k = 0; k < 16; ++k) {
            c[static_cast<unsigned char>(codes[k])] = comp[k];
            c[static_cast<unsigned char>(tolower(codes[k]))] = comp[k];
        }
    }
};

char complement(char x) {
    static const ComplementTable table;
    return table.c[static_cast<unsigned char>(x)];
}

// A single-breakend ALT piece: at least two characters, a dot at one end.
bool isSingleBreakend(const char* s, size_t n) {
    return n >= 2 && (s[0] == '.' || s[n - 1] == '.');
}

// ALT pieces as [begin, end) offsets into the text.
std::vector<std::pair<size_t, size_t>> splitPieces(const char* text) {
    std::vector<std::pair<size_t, size_t>> out;
    const size_t n = strlen(text);
    size_t b = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || text[i] == ',') {
            out.emplace_back(b, i);
            b = i + 1;
        }
    }
    return out;
}

// Walks the records of an indexed VCF, contig by contig in index order and
// window by window, visiting each record once (at the window of its start).
// A contig whose length neither the index nor the header gives takes the
// reference's; without it the records could not be walked, so the run fails
// rather than drop them.
template <class Begin, class Visit, class End>
void walkRecords(VCFCache& cache, const std::map<std::string, Locus>& refLengths, const std::string& owner,
                 Begin beginContig, Visit visit, End endContig) {
    std::vector<Contig> contigs = cache.getContigs();
    for (Contig& c : contigs) {
        if (c.end > c.start) continue;
        const auto r = refLengths.find(c.name);
        if (r == refLengths.end())
            throw RuntimeError(owner + ": the length of contig " + c.name + " of " + cache.path() +
                               " is unknown (no contig line and not in the reference)");
        c.end = r->second;
    }
    std::vector<const VCFCache::Event*> events;
    for (const Contig& c : contigs) {
        cache.setContig(c.name);
        beginContig(c.name);
        for (Locus w = c.start; w < c.end; w += kWindow) {
            const Locus we = std::min(c.end, w + kWindow);
            cache.advance(w, we);
            events.clear();
            cache.fetch(w, we, events);
            for (const VCFCache::Event* ev : events) {
                if (static_cast<Locus>(ev->pos) < w) continue;
                if (static_cast<Locus>(ev->pos) >= we) break;
                visit(*ev);
            }
        }
        endContig();
    }
}

// KMP: every occurrence of p in t[from, to), left to right.
template <class Found>
void findAll(const std::string& p, const std::string& t, size_t from, size_t to, Found found) {
    const size_t m = p.size();
    if (to < from + m) return;
    if (m == 0) {
        for (size_t o = from; o <= to; ++o)
            if (!found(o)) return;
        return;
    }
    std::vector<size_t> fail(m, 0);
    for (size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && p[i] != p[k]) k = fail[k - 1];
        if (p[i] == p[k]) ++k;
        fail[i] = k;
    }
    for (size_t i = from, k = 0; i < to; ++i) {
        while (k > 0 && t[i] != p[k]) k = fail[k - 1];
        if (t[i] == p[k]) ++k;
        if (k == m) {
            if (!found(i + 1 - m)) return;
            k = fail[k - 1];
        }
    }
}

} // namespace

SVSolver::SVSolver(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "SVSolver") {
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    output = requireOutput(*this, argc, argv);
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (vcf.empty()) throw InvalidArgument(name + ": missing input vcf file (--vcf)");
    VCFWriter::checkOutputName(name, output);
    // Writing over the input or its index would destroy what is read.
    for (const char* suffix : {"", ".tbi", ".idx", ".csi"})
        if (output == vcf + suffix || output + suffix == vcf)
            throw InvalidArgument(name + ": output " + output + " would overwrite the input vcf " + vcf);
    RunInputs::add(vcf);
    for (const char* suffix : kIndexSuffixes) RunInputs::add(vcf + suffix);
    // The calls are written only when the run ends: another name of the
    // input (a link, a path through ".."), or a folder they cannot be made
    // in, is refused now.
    RunInputs::checkOutputAhead(output);
    std::vector<Contig> refContigs;
    std::map<std::string, int> refIndex;
    ctx.reference->getContigs(refContigs, refIndex);
    for (const Contig& c : refContigs) refLengths_[c.name] = c.end;
    // Opening checks the file and its index now, before any output exists;
    // every contig must have a length to be walked.
    std::vector<std::string> unknownLength; // copied: the names live in the probe
    try {
        VCFCache probe(vcf.c_str());
        for (const Contig& c : probe.getContigs())
            if (c.end <= c.start) unknownLength.emplace_back(c.name);
    } catch (const Exception& e) {
        throw InvalidArgument(name + ": cannot read the input vcf " + vcf + ": " + e.what());
    }
    for (const std::string& c : unknownLength)
        if (!refLengths_.count(c))
            throw InvalidArgument(name + ": the length of contig " + c + " of " + vcf +
                                  " is unknown (no contig line and not in the reference)");
}

SVSolver::~SVSolver() = default;

const AlgoOptionTable& SVSolver::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"vcf", 1, 'v', "Input VCF file"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&SVSolver::vcf>,
             kVcfIndexSuffixes},
            {{"min_support", 1, 0, nullptr},
             ValueKind::Int,
             0,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { static_cast<SVSolver&>(a).param.min_support = v.integer; }},
            // An empty seed would match everywhere.
            {{"min_match", 1, 0, nullptr},
             ValueKind::Int,
             1,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { static_cast<SVSolver&>(a).param.min_match = v.integer; }},
            {{"max_insertion", 1, 0, nullptr},
             ValueKind::Int,
             0,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 static_cast<SVSolver&>(a).param.max_insertion = v.integer;
             }},
            {{"max_overlap", 1, 0, nullptr},
             ValueKind::Int,
             0,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { static_cast<SVSolver&>(a).param.max_overlap = v.integer; }},
            {{"dump_matches", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { static_cast<SVSolver&>(a).param.dump_matches = true; }},
        },
        NumberRule(optionValueMessages("%s: unknown option")));
    return table;
}

void SVSolver::merge(const Shard&, Algo::Result* result) {
    delete result;
}

Algo::Engine* SVSolver::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void SVSolver::Engine::exec(Locus, Locus e) {
    end = e;
}

Algo::Result* SVSolver::Engine::result() {
    return new Algo::Result();
}

void SVSolver::finish() {
    load();
    solve();
    save();
}

bool SVSolver::before(const Breakend& a, const Breakend& b) {
    const int c = a.contig.compare(b.contig);
    if (c != 0) return c < 0;
    if (a.pos != b.pos) return static_cast<uint32_t>(a.pos) < static_cast<uint32_t>(b.pos);
    if (a.end != b.end) return static_cast<uint32_t>(a.end) < static_cast<uint32_t>(b.end);
    return a.alleleIndex < b.alleleIndex;
}

std::string SVSolver::reverseComplement(const std::string& s) {
    std::string out(s.rbegin(), s.rend());
    for (char& x : out) x = complement(x);
    return out;
}

bool SVSolver::isRepeat(const std::string& h, int64_t copies, int64_t span, int64_t unit) {
    const int64_t L = static_cast<int64_t>(h.size());
    if (L < copies || unit == 0 || copies <= 0) return false;
    const int64_t maxUnit = std::min(L / copies, unit);
    for (int64_t u = 1; u <= maxUnit; ++u) {
        const int64_t limit = std::min(L, std::max(span, copies * u));
        int64_t c = 1;
        for (int64_t p = u; p < limit; p += u) {
            const int64_t n = std::min(u, L - p);
            if (h.compare(static_cast<size_t>(p), static_cast<size_t>(n), h, 0, static_cast<size_t>(n)) != 0)
                break;
            ++c;
        }
        if (c >= copies && u * c >= span) return true;
    }
    return false;
}

int32_t SVSolver::cigarOffset(const Breakend& b, int32_t n) {
    const Cigar cigar(b.cigar);
    const int size = static_cast<int>(cigar.size());
    int64_t a = n, sum = 0;
    const bool forward = b.orient == 0;
    for (int k = forward ? 1 : size - 2; forward ? k < size : k >= 0; k += forward ? 1 : -1) {
        const CigarOperator op = Cigar::getOp(cigar[k]);
        const int64_t len = Cigar::getLength(cigar[k]);
        if (Cigar::consumesRead(op)) {
            if (a < len) {
                const int64_t r = Cigar::consumesReference(op) ? sum + a : sum;
                return static_cast<int32_t>(forward ? r : -r);
            }
            a -= len;
        }
        if (Cigar::consumesReference(op)) sum += len;
    }
    return static_cast<int32_t>(forward ? sum : -sum);
}

bool SVSolver::matedAlt(const Breakend& b, const Adjacency& a, bool bIsB1, const Breakend& mate,
                        std::string& out) {
    const int64_t ov = a.homology;
    const int64_t ins = static_cast<int64_t>(b.allele.size()) - 2;
    const int64_t hl = static_cast<int64_t>(b.hap.size());
    std::string t;
    if (ov >= 0) {
        if (ins < 0 || ins >= hl) return false;
        t = b.hap.substr(static_cast<size_t>(ins), 1);
    } else if (ins + ov >= 0) {
        if (ins + ov + (1 - ov) > hl) return false;
        t = b.hap.substr(static_cast<size_t>(ins + ov), static_cast<size_t>(1 - ov));
    } else {
        const int64_t f = -ov - ins;
        const int64_t from = static_cast<int64_t>(mate.allele.size()) - 2 - f;
        if (from < 0 || from + f > static_cast<int64_t>(mate.hap.size()) || ins + 1 > hl) return false;
        t = reverseComplement(mate.hap.substr(static_cast<size_t>(from), static_cast<size_t>(f))) +
            b.hap.substr(0, static_cast<size_t>(ins + 1));
    }
    // The mate's own offset: b2's when b is b1 (a breakend mated to itself is both).
    const int32_t mateCi = bIsB1 ? a.ci2 : a.ci1;
    const char bracket = mate.orient == 0 ? '[' : ']';
    const std::string part = std::string(1, bracket) + mate.contig + ":" +
                             std::to_string(static_cast<uint32_t>(mate.pos + mateCi + 1)) + bracket;
    out = b.orient == 0 ? part + t : reverseComplement(t) + part;
    return true;
}

int32_t SVSolver::find(const char* contig, int32_t pos, int32_t end, int32_t alleleIndex) const {
    Breakend key;
    key.contig = contig;
    key.pos = pos;
    key.end = end;
    key.alleleIndex = alleleIndex;
    auto it = std::lower_bound(breakends.begin(), breakends.end(), key, before);
    if (it == breakends.end() || before(key, *it)) return -1;
    return static_cast<int32_t>(it - breakends.begin());
}

void SVSolver::load() {
    static Timer* timer = Timer::get("svsolver_load");
    ScopedTimer scoped(timer);
    VCFCache cache(vcf.c_str());
    VCFHeader header;
    cache.readHeader(header);
    const int samples = static_cast<int>(header.samples.size());
    std::vector<Breakend> all;
    std::vector<Breakend> rec;
    walkRecords(
        cache, refLengths_, name, [](const char*) {},
        [&](const VCFCache::Event& ev) {
            const char* alt = ev.column(VCFCache::Event::ALT);
            if (strcmp(alt, ".") == 0) return;
            rec.clear();
            const auto pieces = splitPieces(alt);
            for (size_t j = 0; j < pieces.size(); ++j) {
                const size_t n = pieces[j].second - pieces[j].first;
                if (!isSingleBreakend(alt + pieces[j].first, n)) continue;
                Breakend b;
                b.contig = ev.chrom();
                b.pos = ev.pos;
                b.end = ev.end;
                b.allele.assign(alt + pieces[j].first, n);
                b.alleleIndex = static_cast<int32_t>(j);
                b.orient = b.allele[0] == '.' ? 0 : 1;
                rec.push_back(std::move(b));
            }
            if (rec.empty()) return;
            auto byIndex = [&](size_t j) -> Breakend* {
                for (Breakend& b : rec)
                    if (b.alleleIndex == static_cast<int32_t>(j)) return &b;
                return nullptr;
            };
            for (VCFCache::FieldIterator it(ev, -1); !it.done(); it.next()) {
                if (!it.value) continue;
                const std::string key(it.key, static_cast<size_t>(it.keyLength));
                const std::string value(it.value, static_cast<size_t>(it.valueLength));
                if (key == "BNDHAP") {
                    const auto hp = splitPieces(value.c_str());
                    for (size_t j = 0; j < hp.size(); ++j) {
                        Breakend* b = byIndex(j);
                        if (!b) continue;
                        std::string piece = value.substr(hp[j].first, hp[j].second - hp[j].first);
                        const size_t bar = piece.find('|');
                        if (bar != std::string::npos) {
                            b->cigar = piece.substr(bar + 1);
                            piece.resize(bar);
                        }
                        const std::string ins = b->allele.substr(1, b->allele.size() - 2);
                        b->hap = b->orient == 1 ? reverseComplement(piece + ins) : ins + piece;
                    }
                } else if (key == "MQ") {
                    const double mq = strtod(value.c_str(), nullptr);
                    for (Breakend& b : rec) b.mq = mq;
                } else if (key == "DP") {
                    const int32_t dp = static_cast<int32_t>(strtol(value.c_str(), nullptr, 10));
                    for (Breakend& b : rec) b.dp = dp;
                }
            }
            if (ev.columnCount() > 8) {
                for (int s = 0; s < samples; ++s) {
                    for (VCFCache::FieldIterator it(ev, s); !it.done(); it.next()) {
                        if (it.keyLength != 2 || strncmp(it.key, "AD", 2) != 0 || !it.value) continue;
                        const std::string value(it.value, static_cast<size_t>(it.valueLength));
                        const auto vp = splitPieces(value.c_str());
                        for (size_t k = 1; k < vp.size(); ++k) {
                            Breakend* b = byIndex(k - 1);
                            if (b)
                                b->support +=
                                    static_cast<int32_t>(strtol(value.c_str() + vp[k].first, nullptr, 10));
                        }
                    }
                }
            }
            for (Breakend& b : rec) {
                if (static_cast<int64_t>(b.hap.size()) < param.min_match || b.support < param.min_support)
                    continue;
                if (isRepeat(b.hap, param.repeatCopies, param.repeatSpan, param.repeatUnit)) continue;
                all.push_back(std::move(b));
            }
        },
        [] {});
    // Map order; a key already present keeps its first breakend.
    std::stable_sort(all.begin(), all.end(), before);
    breakends.clear();
    for (Breakend& b : all)
        if (breakends.empty() || before(breakends.back(), b)) breakends.push_back(std::move(b));
    mates.assign(breakends.size(), -1);
}

namespace {

// FNV-1a of a seed; equal hashes are confirmed on the bases.
uint64_t seedHash(const char* s, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
    return h;
}

} // namespace

void SVSolver::searchWindow(const Breakend& b2, int64_t e1, int64_t& from, int64_t& to) const {
    const int64_t L2 = static_cast<int64_t>(b2.hap.size());
    const int64_t ins2 = b2.ins();
    const int64_t x2 = ins2 - std::min(ins2, param.max_insertion);
    const int64_t h2 = std::min(ins2 + param.max_overlap, L2);
    from = x2 - std::min(e1, x2);
    to = std::min(L2, h2 - std::min(h2, e1) + seedLength());
}

void SVSolver::buildSeedIndex() {
    const int64_t S = seedLength();
    seeds_.clear();
    for (size_t i = 0; i < breakends.size(); ++i) {
        // The widest window: no seed reaches beyond e1 = S on the left or
        // e1 = 0 on the right.
        int64_t from, to, from0, to0;
        searchWindow(breakends[i], S, from, to);
        searchWindow(breakends[i], 0, from0, to0);
        from = std::max<int64_t>(0, std::min(from, from0));
        to = std::max(to, to0);
        const std::string& h = breakends[i].hap;
        for (int64_t o = from; o + S <= to; ++o)
            seeds_.push_back({seedHash(h.data() + o, static_cast<size_t>(S)), static_cast<int32_t>(i),
                              static_cast<int32_t>(o)});
    }
    std::sort(seeds_.begin(), seeds_.end(), [](const SeedEntry& x, const SeedEntry& y) {
        if (x.hash != y.hash) return x.hash < y.hash;
        if (x.b2 != y.b2) return x.b2 < y.b2;
        return x.offset < y.offset;
    });
    haveSeedIndex_ = true;
}

bool SVSolver::occurrence(std::vector<Adjacency>& out, size_t i1, size_t i2, int64_t o) const {
    const Breakend& b1 = breakends[i1];
    const Breakend& b2 = breakends[i2];
    const std::string& h1 = b1.hap;
    const std::string& h2 = b2.hap;
    const int64_t S = seedLength();
    const int64_t L1 = static_cast<int64_t>(h1.size());
    const int64_t L2 = static_cast<int64_t>(h2.size());
    const int64_t ins1 = b1.ins();
    const int64_t ins2 = b2.ins();
    const int64_t s1 = ins1 - std::min(ins1, S);
    const int64_t r1 = L1 - S - s1;
    int64_t j, i;
    if (o <= r1) {
        j = 0;
        i = L1 + o - r1;
    } else {
        j = o - r1;
        i = L1;
    }
    for (int64_t t = 0; i - 1 - t >= 0 && j + t < L2; ++t)
        if (h2[static_cast<size_t>(j + t)] != complement(h1[static_cast<size_t>(i - 1 - t)])) return true;
    Adjacency a;
    a.overlap = static_cast<int32_t>(std::min(L2 - j, i));
    if (a.overlap < param.min_match) return true;
    a.homology = static_cast<int32_t>(j + i - ins1 - ins2);
    if (a.homology >= 1) {
        a.ci1 = cigarOffset(b1, a.homology);
        a.ci2 = cigarOffset(b2, a.homology);
    }
    // The two sides of the reference itself, not a novel junction.
    if (b1.contig == b2.contig && b1.orient != b2.orient && a.ci1 + a.ci2 == 0 &&
        b1.pos + a.ci1 == b2.pos - 1 + 2 * b2.orient)
        return false;
    a.b1 = static_cast<int32_t>(i1);
    a.b2 = static_cast<int32_t>(i2);
    out.push_back(a);
    return true;
}

void SVSolver::solveChunk(std::vector<Adjacency>& out, size_t first, size_t last) const {
    static Timer* timer = Timer::get("svsolver_solve");
    ScopedTimer scoped(timer);
    const int64_t S = seedLength();
    for (size_t i1 = first; i1 < last; ++i1) {
        const Breakend& b1 = breakends[i1];
        const std::string& h1 = b1.hap;
        const int64_t L1 = static_cast<int64_t>(h1.size());
        const int64_t ins1 = b1.ins();
        if (L1 < S) continue;
        const int64_t k1 = std::min(ins1, S);
        const int64_t e1 = S - k1;
        const int64_t s1 = ins1 - k1;
        if (s1 < 0 || s1 + S > L1) continue;
        const std::string pattern =
            reverseComplement(h1.substr(static_cast<size_t>(s1), static_cast<size_t>(S)));
        if (haveSeedIndex_) {
            const uint64_t hash = seedHash(pattern.data(), pattern.size());
            auto it =
                std::lower_bound(seeds_.begin(), seeds_.end(), std::make_pair(hash, static_cast<int32_t>(i1)),
                                 [](const SeedEntry& e, const std::pair<uint64_t, int32_t>& k) {
                                     return e.hash != k.first ? e.hash < k.first : e.b2 < k.second;
                                 });
            int32_t left = -1; // a breakend left for good
            int32_t windowOf = -1;
            int64_t from = 0, to = 0;
            for (; it != seeds_.end() && it->hash == hash; ++it) {
                if (it->b2 == left) continue;
                const Breakend& b2 = breakends[it->b2];
                if (it->b2 != windowOf) {
                    searchWindow(b2, e1, from, to);
                    windowOf = it->b2;
                }
                if (it->offset < from || it->offset + S > to) continue;
                if (b2.hap.compare(static_cast<size_t>(it->offset), static_cast<size_t>(S), pattern) != 0)
                    continue;
                if (!occurrence(out, i1, static_cast<size_t>(it->b2), it->offset)) left = it->b2;
            }
            continue;
        }
        for (size_t i2 = i1; i2 < breakends.size(); ++i2) {
            int64_t from, to;
            searchWindow(breakends[i2], e1, from, to);
            if (from < 0 || to <= from) continue;
            findAll(pattern, breakends[i2].hap, static_cast<size_t>(from), static_cast<size_t>(to),
                    [&](size_t o) { return occurrence(out, i1, i2, static_cast<int64_t>(o)); });
        }
    }
}

void SVSolver::solve() {
    adjacencies.clear();
    if (useSeedIndex) buildSeedIndex();
    const size_t n = breakends.size();
    const size_t chunk = static_cast<size_t>(param.chunkSize);
    if (ctx->coop && chunk != 0 && n > chunk) {
        const size_t runs = (n + chunk - 1) / chunk;
        std::vector<std::vector<Adjacency>> parts(runs);
        std::vector<std::future<void>> futures;
        futures.reserve(runs);
        for (size_t r = 0; r < runs; ++r) {
            thread_coop::task_type task([this, &parts, r, chunk, n] {
                solveChunk(parts[r], r * chunk, std::min(n, (r + 1) * chunk));
            });
            futures.push_back(task.get_future());
            ctx->coop->enqueue(std::move(task));
        }
        // Every task is waited for before a failure is rethrown: they write
        // into `parts`.
        std::exception_ptr failure;
        for (auto& f : futures) {
            ctx->coop->wait(f);
            try {
                f.get();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        for (auto& p : parts) adjacencies.insert(adjacencies.end(), p.begin(), p.end());
    } else {
        solveChunk(adjacencies, 0, n);
    }
    // Ties in overlap go by breakend order, then by the order found, so the
    // result does not depend on the sort's implementation.
    std::stable_sort(adjacencies.begin(), adjacencies.end(), [](const Adjacency& x, const Adjacency& y) {
        if (x.overlap != y.overlap) return x.overlap > y.overlap;
        if (x.b1 != y.b1) return x.b1 < y.b1;
        return x.b2 < y.b2;
    });
    seeds_.clear();
    seeds_.shrink_to_fit();
    haveSeedIndex_ = false;
    std::string t1, t2;
    for (size_t k = 0; k < adjacencies.size(); ++k) {
        const Adjacency& a = adjacencies[k];
        const Breakend& b1 = breakends[a.b1];
        const Breakend& b2 = breakends[a.b2];
        if (param.dump_matches)
            fprintf(stderr, "%d\t%d\t%s:%u:%c\t%d\t%s:%u:%c\t%d\n", a.overlap, a.homology, b1.contig.c_str(),
                    static_cast<uint32_t>(b1.pos + 1), b1.orient ? 'R' : 'L', b1.support, b2.contig.c_str(),
                    static_cast<uint32_t>(b2.pos + 1), b2.orient ? 'R' : 'L', b2.support);
        if (mates[a.b1] >= 0 || mates[a.b2] >= 0) continue;
        // A pair whose mated texts cannot be cut from the haplotypes is not
        // written, so it takes no mate either.
        if (!matedAlt(b1, a, true, b2, t1) || !matedAlt(b2, a, a.b1 == a.b2, b1, t2)) continue;
        mates[a.b1] = static_cast<int32_t>(k);
        mates[a.b2] = static_cast<int32_t>(k);
    }
}

void SVSolver::save() {
    static Timer* timer = Timer::get("svsolver_save");
    ScopedTimer scoped(timer);
    VCFCache cache(vcf.c_str());
    VCFHeader header;
    cache.readHeader(header);
    const bool haveSamples = !header.samples.empty();
    VCFWriter writer(name);
    writer.open(output.c_str());
    writer.genomeIndex()->setContigs(cache.getContigs());
    header.addInfo("CIPOS", "2", "Integer", "\"Confidence interval around POS for imprecise variants\"");
    header.addInfo("BNDOVL", "A", "Integer", "\"Overlapped bases between breakend mates\"");
    writer.writeHeader(header);
    std::string line, mated;
    walkRecords(
        cache, refLengths_, name, [&](const char* contig) { writer.beginContig(contig); },
        [&](const VCFCache::Event& ev) {
            const char* alt = ev.column(VCFCache::Event::ALT);
            std::string altOut;
            std::vector<int32_t> overlaps;
            int32_t lo = 0, hi = 0;
            bool replaced = false;
            if (strcmp(alt, ".") != 0) {
                const auto pieces = splitPieces(alt);
                for (size_t j = 0; j < pieces.size(); ++j) {
                    const size_t n = pieces[j].second - pieces[j].first;
                    std::string piece(alt + pieces[j].first, n);
                    int32_t ovl = 0;
                    if (isSingleBreakend(piece.c_str(), n)) {
                        const int32_t b = find(ev.chrom(), ev.pos, ev.end, static_cast<int32_t>(j));
                        if (b >= 0 && mates[b] >= 0) {
                            const Adjacency& a = adjacencies[mates[b]];
                            const bool isB1 = a.b1 == b;
                            const int32_t other = isB1 ? a.b2 : a.b1;
                            if (matedAlt(breakends[b], a, isB1, breakends[other], mated)) {
                                piece = mated;
                                ovl = a.overlap;
                                replaced = true;
                                if (a.homology > 0) {
                                    const int32_t c = isB1 ? a.ci1 : a.ci2;
                                    lo = std::min(lo, c);
                                    hi = std::max(hi, c);
                                }
                            }
                        }
                    }
                    if (j) altOut += ',';
                    altOut += piece;
                    overlaps.push_back(ovl);
                }
            }
            line.clear();
            line += ev.chrom();
            line += '\t';
            line += std::to_string(static_cast<uint32_t>(ev.pos) + 1);
            for (int c = VCFCache::Event::ID; c <= VCFCache::Event::INFO; ++c) {
                line += '\t';
                if (c == VCFCache::Event::ALT && replaced)
                    line += altOut;
                else
                    line += ev.column(static_cast<VCFCache::Event::Column>(c));
            }
            if (replaced) {
                if (lo != 0 || hi != 0) line += ";CIPOS=" + std::to_string(lo) + "," + std::to_string(hi);
                line += ";BNDOVL";
                for (size_t j = 0; j < overlaps.size(); ++j) {
                    line += j ? ',' : '=';
                    line += std::to_string(overlaps[j]);
                }
            }
            // A record of eight columns stays so: an empty FORMAT column
            // would make the line invalid.
            if (ev.columnCount() > 8) {
                line += '\t';
                line += ev.column(VCFCache::Event::FORMAT);
                if (haveSamples && ev.columnCount() > 9) {
                    line += '\t';
                    line += ev.column(VCFCache::Event::SAMPLES);
                }
            }
            line += '\n';
            VCFWriter::RecordGuard g(writer, static_cast<uint32_t>(ev.pos), static_cast<uint32_t>(ev.end));
            g.write(line.data(), line.size());
        },
        [&] {
            VCFWriter::Result r;
            writer.finishContig(&r);
            if (r.ci) writer.genomeIndex()->addContigIndex(r.ci.release());
        });
    writer.close();
}

} // namespace quiravel
