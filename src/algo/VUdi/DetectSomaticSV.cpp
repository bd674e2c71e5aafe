/*
 * Turns soft-clip breakpoint records into a sorted VCF of structural variants. loadBreakpoints
 * packs the records into SVDetectState, dedupAll may tie records that show one junction into
 * groups, and the passes then look for partner records and write lines to an unsorted scratch
 * file, which is sorted into the output at the end. The passes share that state: a record used by
 * one is switched off with its whole group, so the order of the passes affects the result. Pairs
 * with a poorly mapped side are set aside for remapPass, which therefore runs after the passes
 * that collect them.
 */
#include "algo/VUdi/DetectSomaticSV.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "algo/VUdi/ClusterPairs.h"
#include "algo/VUdi/DetectInversionFromClips.h"
#include "algo/VUdi/PairBreakendsTask.h"
#include "algo/VUdi/RPRangeIndex.h"
#include "algo/VUdi/SVRemap.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/ProcessInfo.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"

namespace quiravel {

namespace {

struct TypeName {
    const char* name;
    uint32_t bits;
};
// Serves both for parsing and for the "SV detections with" message. ALL is an entry so that it can
// be parsed, and the message skips it by its bits.
const TypeName kTypes[] = {{"DEL", SVType::DEL},
                           {"INV", SVType::INV},
                           {"DUP", SVType::DUP},
                           {"FUS", SVType::FUS},
                           {"ALL", SVType::ALL}};

// The value of key in a ';'-separated INFO text, or false when absent.
bool infoValue(const char* info, const char* key, std::string& out) {
    const size_t kl = strlen(key);
    for (const char* p = info; *p;) {
        const char* e = strchr(p, ';');
        const size_t n = e ? static_cast<size_t>(e - p) : strlen(p);
        // The length test keeps p[kl] inside the field, and the '=' test stops a key from matching
        // a longer one that starts with it. "ref=" is found with an empty value, while a flag
        // without '=' counts as absent.
        if (n > kl && strncmp(p, key, kl) == 0 && p[kl] == '=') {
            out.assign(p + kl + 1, n - kl - 1);
            return true;
        }
        if (!e) break;
        // After a trailing ';' p stands on the terminating zero, which ends the loop.
        p = e + 1;
    }
    return false;
}

// Wall-clock time, so a clock adjustment during the run shows up in the differences. The results
// feed the elapsed times of the debug output and no decision.
double nowSeconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

// The shift by 20 turns bytes into whole mebibytes, rounded down.
std::string memLine() {
    return "Current mem: " + std::to_string(currentMemoryBytes() >> 20) +
           "; peak mem: " + std::to_string(peakMemoryBytes() >> 20) + "\n";
}

} // namespace

// Names match in any letter case. An unknown name is reported on stderr and yields 0, so
// parseSvType carries on and the token neither adds nor removes a type.
uint32_t svTypeToken(const std::string& token) {
    for (const TypeName& t : kTypes)
        if (strcasecmp(token.c_str(), t.name) == 0) return t.bits;
    std::cerr << "Error: unrecognized SV Type: " << token << "\n";
    return 0;
}

// Collects additions and removals separately and picks one set at the end, so the order of the
// tokens does not matter. With ALL present the result is everything except the removed types, and
// without it the removals have no effect: "ALL,-INV" gives ALL without the INV bit, while
// "DEL,-INV" gives just DEL. Empty text gives 0.
uint32_t parseSvType(const std::string& text) {
    uint32_t added = 0, remaining = SVType::ALL;
    bool all = false;
    size_t start = 0;
    // With "<=" a text ending in a comma gets one more round, whose empty token is skipped.
    // Without a comma left, start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string tok = text.substr(start, comma - start);
        start = comma + 1;
        if (tok.empty()) continue;
        const bool removal = tok[0] == '-';
        if (removal) tok.erase(0, 1);
        const uint32_t bits = svTypeToken(tok);
        if (strcasecmp(tok.c_str(), "ALL") == 0) all = true;
        if (removal)
            remaining &= ~bits;
        else
            added |= bits;
    }
    return all ? remaining : added;
}

// p is 1-based while fetch takes a zero-based half-open range, so base 100 is read as [99, 100).
// The fallback is returned without a reference, for p below 1, and when fetch does not deliver
// exactly one base.
char referenceBase(const SVDetectState& st, const std::string& contig, int64_t p, char fallback) {
    char base = 0;
    if (st.reference && p >= 1 &&
        st.reference->fetch(contig.c_str(), static_cast<Locus>(p - 1), static_cast<Locus>(p), &base) == 1)
        return base;
    return fallback;
}

// For a grouped record the flag of the group decides and the record's own active field is ignored.
// SwitchOff writes the same flag that is read here, so the two must change together.
bool IsEnabled(const PointMtStruct& r, const std::vector<PMUGroup>& groups) {
    return r.group < 0 ? r.active == 1 : groups[static_cast<size_t>(r.group)].active == 1;
}

// Switching off one member of a group disables all its members, on other contigs too, so a
// junction seen in several records is used once.
void SwitchOff(PointMtStruct& r, std::vector<PMUGroup>& groups) {
    if (r.group < 0)
        r.active = 0;
    else
        groups[static_cast<size_t>(r.group)].active = 0;
}

// Members are found by contig name and index, so after grouping the record vectors must not be
// sorted, nor have elements removed or inserted in the middle. A member whose contig is missing
// from the map makes at() throw.
uint32_t GroupSupport(const std::vector<PMUGroup>& groups, const RecordMap& records, const PointMtStruct& r) {
    if (r.group < 0) return r.rct;
    uint32_t sum = 0;
    for (const PMUGroup::Member& m : groups[static_cast<size_t>(r.group)].members)
        sum += records.at(m.contig)[m.index].rct;
    return sum;
}

// Walks each contig in windows of 1000 bases and appends the kept records in the order they are
// met. The return value counts every well-formed record, including those the mapping quality
// filter then drops; a malformed record ends the load with an exception naming its 1-based
// position.
int64_t loadBreakpoints(VCFCache& cache, const std::string& path, const std::vector<Contig>& contigs,
                        float mapqThreshold, bool synMode, RecordMap& out, WordPool& pool) {
    int64_t read = 0;
    std::vector<const VCFCache::Event*> events;
    std::string v;
    for (const Contig& c : contigs) {
        cache.setContig(c.name);
        for (Locus s = c.start; s < c.end; s += 1000) {
            const Locus e = std::min<Locus>(c.end, s + 1000);
            cache.advance(s, e);
            events.clear();
            cache.fetch(s, e, events);
            for (const VCFCache::Event* ev : events) {
                // A fetch may also return events that began before the window. Skipping them by
                // start position keeps an event that spans two windows from being loaded twice.
                if (ev->pos < static_cast<int32_t>(s)) continue;
                const char* info = ev->column(VCFCache::Event::INFO);
                auto bad = [&](const char* what) {
                    return RuntimeError(path + ": " + what + " in the breakpoint record at " + c.name + ":" +
                                        std::to_string(ev->pos + 1));
                };
                // Accepts a plain decimal number that fits 32 bits and throws for anything else.
                // It overwrites the shared string v, so a value needed from v must be taken out
                // before the call.
                auto number = [&](const char* key) -> uint64_t {
                    if (!infoValue(info, key, v)) throw bad((std::string("missing ") + key).c_str());
                    char* endp = nullptr;
                    // strtoull sets errno on overflow but does not clear it on success, so a stale
                    // value would reject a good number.
                    errno = 0;
                    const unsigned long long x = strtoull(v.c_str(), &endp, 10);
                    // strtoull accepts a minus sign and returns the wrapped value, hence the
                    // separate test for '-'. A non-zero *endp means that text follows the digits.
                    if (v.empty() || *endp || errno || v[0] == '-' || x > 0xFFFFFFFFull)
                        throw bad((std::string("bad ") + key + " value " + v).c_str());
                    return x;
                };
                PointMtStruct r;
                if (!infoValue(info, "type", v) || (v != "L" && v != "R")) throw bad("missing or bad type");
                r.orient = v[0];
                std::string anchor, clip;
                if (!infoValue(info, "ref", anchor)) throw bad("missing ref");
                if (!infoValue(info, "alt", clip)) throw bad("missing alt");
                // repack applies the same bound of 65535 bases to each part of a record.
                if (anchor.size() > 0xFFFF || clip.size() > 0xFFFF) throw bad("sequence too long");
                r.tmapq = static_cast<uint32_t>(number("tmapq"));
                r.rct = static_cast<uint32_t>(number("rct"));
                r.rd = static_cast<uint32_t>(number("rd"));
                // rct is the divisor of the mean mapping quality, both just below and in
                // DetectDelDupFromClips.
                if (r.rct == 0) throw bad("rct 0");
                ++read;
                // tmapq / rct is the mean mapping quality per read and has to be strictly above
                // the threshold: with threshold 6, 60 over 10 reads is dropped and 61 over 10 is
                // kept. Syn mode keeps all records.
                if (!synMode && !(mapqThreshold < static_cast<float>(r.tmapq) / static_cast<float>(r.rct)))
                    continue;
                // The clip becomes the head and the anchored sequence the tail. fullText and
                // DetectDelDupFromClips rely on this: an L record reads head then tail, an R
                // record tail then head.
                packPointMt(r, clip, anchor, pool);
                // The cached event is zero-based; from here on positions are 1-based.
                r.pos = static_cast<uint32_t>(ev->pos) + 1;
                r.end = static_cast<uint32_t>(ev->end) + 1;
                out[c.name].push_back(std::move(r));
            }
        }
    }
    return read;
}

// Numbers the contigs that have records densely, in the iteration order of the record map, so that
// a contig's number is its position in out. out points into contigs, which must therefore outlive
// it unchanged. A record contig that is not in the list gets no number.
std::map<std::string, int> IndexContigsByName(const std::vector<Contig>& contigs,
                                              std::vector<const Contig*>& out, const RecordMap& records) {
    std::map<std::string, int> index;
    for (const auto& kv : records) {
        for (const Contig& c : contigs) {
            if (kv.first == c.name) {
                index[kv.first] = static_cast<int>(out.size());
                out.push_back(&c);
                break;
            }
        }
    }
    return index;
}

// Slides b along a and takes the placement nearest to coinciding junctions at which the whole
// overlap is equal, without mismatches. Offset u means that b starts at base u of a. Both texts
// are then extended to their union, and each is cut at its own junction. Example: ACGTAC with jA 3
// and GTACGG with jB 2 fail at u = 1 and match at u = 2 on GTAC; the union ACGTACGG is cut into
// ACG + TACGG for a and ACGT + ACGG for b.
bool overlapSearch(const std::string& a, const std::string& b, int jA, int jB, OverlapPieces& out) {
    const int lA = static_cast<int>(a.size()), lB = static_cast<int>(b.size());
    // The offset at which the two junctions fall on the same base; the search moves outwards from
    // here.
    const int u0 = jA - jB;
    // These bounds keep each junction inside the other text, with bases on both sides of it.
    // Without them the substr positions below could fall outside the strings.
    const int posBound = std::min(jA, lA - jB - 1), negBound = std::min(jB, lB - jA - 1);
    const int limit = std::max(std::min(jB, lA - jA - 1), std::min(lB - jB - 1, jA));
    auto admissible = [&](int u) { return u >= 0 ? u < posBound : u > -negBound; };
    auto matches = [&](int u) {
        const int sa = std::max(u, 0), sb = std::max(-u, 0);
        const int n = std::min(lA - sa, lB - sb);
        return n >= 0 && a.compare(static_cast<size_t>(sa), static_cast<size_t>(n), b,
                                   static_cast<size_t>(sb), static_cast<size_t>(n)) == 0;
    };
    for (int i = 0; i < limit; ++i) {
        // At equal distance the larger offset is tried first, which settles ties when both would
        // match.
        for (int u : {u0 + i, u0 - i}) {
            if (i == 0 && u != u0 + i) continue;
            if (!admissible(u) || !matches(u)) continue;
            // A negative u means that b starts first, so the left parts come from b, where a's
            // junction lies at jA - u. Otherwise they come from a, where b's junction lies at u +
            // jB.
            if (u < 0) {
                out.a1 = b.substr(0, static_cast<size_t>(jA - u));
                out.b1 = b.substr(0, static_cast<size_t>(jB));
            } else {
                out.a1 = a.substr(0, static_cast<size_t>(jA));
                out.b1 = a.substr(0, static_cast<size_t>(u + jB));
            }
            // In b's coordinates a ends at lA - u. The text that reaches further right supplies
            // the right parts, independently of which one supplied the left.
            if (lA - u < lB) {
                out.a2 = b.substr(static_cast<size_t>(jA - u));
                out.b2 = b.substr(static_cast<size_t>(jB));
            } else {
                out.a2 = a.substr(static_cast<size_t>(jA));
                out.b2 = a.substr(static_cast<size_t>(u + jB));
            }
            return true;
        }
    }
    return false;
}

namespace {

// The record's text in read orientation and its junction in that text.
std::string fullText(const PointMtStruct& r, int& junction) {
    junction = r.orient == 'L' ? r.headLen : r.tailLen;
    return r.orient == 'L' ? decodeHead(r) + decodeTail(r) : decodeTail(r) + decodeHead(r);
}

// Reverses the order used by fullText: first is the text before the junction, which is the head of
// an L record and the tail of an R record. If a part exceeds the bound the record keeps its old
// text, though DedupPair still puts it in the group.
void repack(PointMtStruct& r, const std::string& first, const std::string& second, WordPool& pool) {
    if (first.size() > 0xFFFF || second.size() > 0xFFFF) return;
    if (r.orient == 'L')
        packPointMt(r, first, second, pool);
    else
        packPointMt(r, second, first, pool);
}

} // namespace

// Ties two records into one group when their texts overlap exactly with nearby junctions, on the
// same or the opposite strand, and gives both the extended text. Two records that already have
// groups are left alone, so existing groups are not merged with each other. Returns true when the
// pair was joined.
bool DedupPair(PointMtStruct& A, PointMtStruct& B, std::vector<PMUGroup>& groups,
               const PMUGroup::Member& memA, const PMUGroup::Member& memB, WordPool& pool) {
    if (A.group >= 0 && B.group >= 0) return false;
    int jA, jB;
    const std::string ta = fullText(A, jA), tb = fullText(B, jB);
    OverlapPieces pc;
    if (!overlapSearch(ta, tb, jA, jB, pc)) {
        const std::string rb = reverseComplement(tb);
        // Reversing the text also mirrors the junction: one at base 2 of a 5-base text lies at
        // base 3 of its reverse complement.
        if (!overlapSearch(ta, rb, jA, static_cast<int>(tb.size()) - jB, pc)) return false;
        // The pieces of the reversed text go back to B's own strand, so they change places as well
        // as being complemented: ACG + TT becomes AA + CGT. Both results are computed before pc is
        // overwritten, as each needs the other's old value.
        const std::string b1 = reverseComplement(pc.b2), b2 = reverseComplement(pc.b1);
        pc.b1 = b1;
        pc.b2 = b2;
    }
    int32_t g = A.group >= 0 ? A.group : B.group;
    if (g < 0) {
        // This can reallocate groups, so no reference to a group may be held across it.
        groups.push_back(PMUGroup());
        g = static_cast<int32_t>(groups.size() - 1);
    }
    repack(A, pc.a1, pc.a2, pool);
    if (A.group != g) {
        groups[static_cast<size_t>(g)].members.push_back(memA);
        A.group = g;
    }
    repack(B, pc.b1, pc.b2, pool);
    if (B.group != g) {
        groups[static_cast<size_t>(g)].members.push_back(memB);
        B.group = g;
    }
    return true;
}

// Compares every record with every later one, across contigs as well, so the cost grows with the
// square of the count: 1000 records make 499500 calls. Each call decodes the current texts, so an
// extension made by an early pair can let a later pair match, and the order of the records
// matters.
void dedupAll(SVDetectState& st, bool debug) {
    // Holds pointers to the keys of the record map, so no contig may be erased from it while the
    // loops run.
    std::vector<std::pair<const std::string*, uint32_t>> all;
    for (auto& kv : st.records)
        for (uint32_t i = 0; i < kv.second.size(); ++i) all.emplace_back(&kv.first, i);
    const std::string* current = nullptr;
    for (size_t x = 0; x < all.size(); ++x) {
        if (debug && all[x].first != current) {
            current = all[x].first;
            std::cerr << "\rDedup " << *current << "........              ";
        }
        for (size_t y = x + 1; y < all.size(); ++y) {
            PointMtStruct& A = st.records[*all[x].first][all[x].second];
            PointMtStruct& B = st.records[*all[y].first][all[y].second];
            DedupPair(A, B, st.groups, {*all[x].first, all[x].second}, {*all[y].first, all[y].second},
                      st.pool);
        }
    }
}

// Lays t over s with its first base at position o of s, or -o bases before s when o is negative,
// and compares the shared part. The result is 0 for equal and 1 for anything else, not an
// ordering. Example: ACGT and GTAA at o = 2 share GT and give 0.
int CompareAtOffset(const std::string& s, const std::string& t, int o, int m) {
    const int64_t sa = std::max(o, 0), ta = std::max(-o, 0);
    const int64_t n = std::min(static_cast<int64_t>(s.size()) - sa, static_cast<int64_t>(t.size()) - ta);
    // An offset beyond either text makes n negative. It has to be caught here, because compare
    // throws when its start position is past the end.
    if (n < m || n < 0) return 1;
    return s.compare(static_cast<size_t>(sa), static_cast<size_t>(n), t, static_cast<size_t>(ta),
                     static_cast<size_t>(n)) == 0
               ? 0
               : 1;
}

// Both numbers are rounded before they are compared, so the filter agrees with the printed
// quality: against a threshold of 30, a score of 29.6 prints 30 and passes, while 29.4 prints 29
// and gets q30.
std::pair<int, std::string> qualAndFilter(double score, double threshold) {
    const int q = static_cast<int>(score + 0.5), t = static_cast<int>(threshold + 0.5);
    return {q, q >= t ? std::string("PASS") : "q" + std::to_string(t)};
}

std::string svHeader(bool synMode, uint32_t types, const std::vector<Contig>& contigs,
                     const std::string& tumor, const std::string& normal) {
    std::string h = "##fileformat=VCFv4.1\n";
    const char* info[][4] = {
        {"CIPOS", "2", "Integer", "Confidence interval around POS for imprecise variants"},
        {"CIEND", "2", "Integer", "Confidence interval around END for imprecise variants"},
        {"END", "1", "Integer", "End position of the variant described in this record"},
        {"IMPRECISE", "0", "Flag", "Imprecise structural variation"},
        {"SVTYPE", "1", "String", "Type of structural variant"},
        {"SVLEN", ".", "Integer", "Difference in length between REF and ALT alleles"},
        {"SOMATIC", "0", "Flag", "Somatic mutation in primary"},
        {"VAF", "1", "Float", "Variant Allele Frequency"},
        {"DPR", "1", "Float", "Avg Depth in Region (+/- 1bp)"},
        {"MATEID", "1", "String", "Breakend mate"},
    };
    for (const auto& i : info)
        h += std::string("##INFO=<ID=") + i[0] + ",Number=" + i[1] + ",Type=" + i[2] + ",Description=\"" +
             i[3] + "\">\n";
    h += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
    h += "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Reference and alternate read counts\">\n";
    h += "##FILTER=<ID=q30,Description=\"Quality below 30\">\n";
    for (const Contig& c : contigs)
        h += std::string("##contig=<ID=") + c.name + ",length=" + std::to_string(c.end) + ">\n";
    struct Alt {
        const char* id;
        const char* descr;
        bool on;
    };
    // Header B (syn mode) names the symbolic events; header A the breakend
    // and insertion forms, plus whichever symbolic events are enabled.
    const Alt alts[] = {
        {"BND", "Breakend", !synMode},
        {"INV", "Inversion", synMode || (types & SVType::INV)},
        {"DUP", "Duplication", synMode || (types & SVType::DUP)},
        {"DEL", "Deletion", synMode || (types & SVType::DEL)},
        {"INS", "Insertion", true},
    };
    for (const Alt& a : alts)
        if (a.on) h += std::string("##ALT=<ID=") + a.id + ",Description=\"" + a.descr + "\">\n";
    // The normal column exists just when a normal sample is named. The line builders add theirs by
    // normalColumn, which the caller derives from the same name; if the two differed, rows and
    // header would have different column counts.
    h += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + tumor;
    if (!normal.empty()) h += "\t" + normal;
    h += "\n";
    return h;
}

// Takes the two ends in either order and treats the larger as the last base inside the event, so
// END is one past it and SVLEN is END - POS. For 100 and 199 it writes POS 100, END 200 and SVLEN
// 100; the length is positive for deletions too. The counter tallies lines and does not appear in
// the record.
std::string impreciseLine(const char* type, const std::string& contig, int64_t a, int64_t b, char refBase,
                          bool normalColumn, uint32_t& counter) {
    ++counter;
    const int64_t lo = std::min(a, b), end = std::max(a, b) + 1;
    // Lengths of any size: the line is built, never cut at a buffer.
    char num[256];
    snprintf(num, sizeof(num),
             "\t%" PRId64 "\t.\t%c\t<%s>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=%s;SVLEN=%" PRId64
             ";SOMATIC;CIEND=-100,100;END=%" PRId64 "\tGT\t./.%s\n",
             lo, refBase, type, type, end - lo, end, normalColumn ? "\t./." : "");
    // The contig name has no length bound and is therefore joined outside num. type is written
    // into num twice and must stay short.
    return contig + num;
}

// Adds up both sides of the insertion into a single AD pair: depths 30 and 28 with supports 5 and
// 4 give 49,9. The counter's value before the increment becomes the ID.
std::string insertionLine(const std::string& contig, int64_t pos, char refBase, double score,
                          double threshold, uint32_t support1, uint32_t depth1, uint32_t support2,
                          uint32_t depth2, bool normalColumn, uint32_t& counter) {
    const auto qf = qualAndFilter(score, threshold);
    // Computed in signed 64 bits so that support above depth becomes negative and is raised to 0
    // instead of wrapping.
    const int64_t refCount =
        std::max<int64_t>(static_cast<int64_t>(depth1) + depth2 - support1 - support2, 0);
    const std::string line = contig + "\t" + std::to_string(pos) + "\tins_" + std::to_string(counter) + "\t" +
                             refBase + "\t<INS>\t" + std::to_string(qf.first) + "\t" + qf.second +
                             "\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:" + std::to_string(refCount) + "," +
                             std::to_string(static_cast<uint64_t>(support1) + support2) +
                             (normalColumn ? "\t./.:." : "") + "\n";
    ++counter;
    return line;
}

// Writes the two records of one adjacency, each naming the other as its mate. Each flag sets the
// layout of its own line and the bracket direction in the other one: bracketFirst puts the bracket
// before the base in the first line, mateOrient puts it after the base in the second. With both
// false, no inserted bases, A at chr1:100 and G at chr2:200, the ALTs are A[chr2:200[ and
// ]chr1:100]G.
std::string breakendPairLines(bool bracketFirst, bool mateOrient, const std::string& ins1,
                              const std::string& ins2, const std::string& contig1, double score,
                              double threshold, const std::string& contig2, int64_t pos1, int64_t pos2,
                              char ref1, char ref2, uint32_t support1, uint32_t depth1, uint32_t support2,
                              uint32_t depth2, bool normalColumn, uint32_t& counter) {
    const char c1 = mateOrient ? ']' : '[', c2 = bracketFirst ? '[' : ']';
    const std::string mate2 = contig2 + ":" + std::to_string(pos2),
                      mate1 = contig1 + ":" + std::to_string(pos1);
    // No fixed buffers: a long inserted sequence keeps its bracket.
    const std::string alt1 = bracketFirst ? c1 + mate2 + c1 + ins1 + ref1 : ref1 + ins1 + c1 + mate2 + c1;
    const std::string alt2 = mateOrient ? ref2 + ins2 + c2 + mate1 + c2 : c2 + mate1 + c2 + ins2 + ref2;
    const auto qf = qualAndFilter(score, threshold);
    const std::string normal = normalColumn ? "\t./.:." : "";
    auto line = [&](const std::string& contig, int64_t pos, uint32_t id, uint32_t mate, char ref,
                    const std::string& alt, uint32_t support, uint32_t depth) {
        return contig + "\t" + std::to_string(pos) + "\tbnd_" + std::to_string(id) + "\t" + ref + "\t" + alt +
               "\t" + std::to_string(qf.first) + "\t" + qf.second + "\tSVTYPE=BND;MATEID=bnd_" +
               std::to_string(mate) +
               ";SOMATIC\tGT:AD\t./.:" + std::to_string(depth > support ? depth - support : 0) + "," +
               std::to_string(support) + normal + "\n";
    };
    // A pair takes two consecutive numbers: from 7 it writes bnd_7 with mate bnd_8 and bnd_8 with
    // mate bnd_7, and the next pair starts at 9.
    const uint32_t B = counter;
    counter += 2;
    return line(contig1, pos1, B, B + 1, ref1, alt1, support1, depth1) +
           line(contig2, pos2, B + 1, B, ref2, alt2, support2, depth2);
}

// Tests whether an R and an L record show the same junction, by laying their full texts over each
// other. True means that the pair matched and was used up, even if its size or type kept it from
// being written; false leaves both records unchanged. The caller can stop looking for a partner of
// R on true.
bool DetectDelDupFromClips(PointMtStruct& R, PointMtStruct& L, const std::string& contig, FILE* out,
                           SVDetectState& st, int32_t minSvSize, int64_t maxSvSize) {
    if (!IsEnabled(R, st.groups) || !IsEnabled(L, st.groups) || R.orient != 'R' || L.orient != 'L')
        return false;
    const std::string aR = decodeTail(R), aL = decodeTail(L);
    const std::string FR = aR + decodeHead(R), FL = decodeHead(L) + aL;
    // At this offset of FL within FR the end of R's anchored sequence meets the start of L's.
    const int o0 = static_cast<int>(R.tailLen) - static_cast<int>(L.headLen);
    int shift = 1;
    // Bases shared by both sides of the junction let the aligner extend each anchor over them, so
    // the anchors may overlap by up to 10 bases. The smallest overlap that makes the texts agree
    // wins; shift stays 1 when none does.
    for (int n = 0; n >= -10; --n)
        if (CompareAtOffset(FR, FL, o0 + n, 0) == 0) {
            shift = n;
            break;
        }
    if (shift > 0) return false;
    // Done before the quality, size and type tests, so a matched pair cannot be taken again by a
    // later call whatever becomes of it.
    SwitchOff(R, st.groups);
    SwitchOff(L, st.groups);
    st.junctions.emplace_back(aR + aL, static_cast<int32_t>(R.tailLen));
    const double mR = static_cast<double>(R.tmapq) / R.rct, mL = static_cast<double>(L.tmapq) / L.rct;
    const uint32_t support = GroupSupport(st.groups, st.records, R);
    char refBase = aL.empty() ? 'N' : aL[0];
    // With a mean mapping quality below 5 on either side the position is not reported directly,
    // and the pair is kept as a remapping candidate. No size or type test is applied to it here.
    // remapPass runs just when a mapping command is given.
    if (mR < 5 || mL < 5) {
        SVRemapStruct c;
        c.contig = contig;
        c.support = support;
        c.offL = shift;
        c.mapq[0] = mR;
        c.mapq[2] = mL;
        c.refBase = refBase;
        // One side is well mapped: its position goes into pos1, and seq holds the anchored
        // sequence of the other side, the one to be placed again. orient is 1 when R is the
        // well-mapped side and -1 when L is.
        if (mR >= 5) {
            c.seq = aL;
            c.orient = 1;
            c.pos1 = static_cast<int32_t>(R.pos);
            c.pos2 = static_cast<int32_t>(L.pos);
            st.DS.push_back(c);
        } else if (mL >= 5) {
            c.seq = aR;
            c.orient = -1;
            c.pos1 = static_cast<int32_t>(L.pos);
            c.pos2 = static_cast<int32_t>(R.pos);
            st.DS.push_back(c);
        } else {
            // Both sides are poorly mapped, so both anchored sequences are kept, R's in seq and
            // L's in seqR, in a list of their own.
            c.seq = aR;
            c.seqR = aL;
            c.orient = 1;
            c.pos1 = static_cast<int32_t>(R.pos);
            c.pos2 = static_cast<int32_t>(L.pos);
            st.DD.push_back(c);
        }
        return true;
    }
    // Moves L's end by the overlap of the anchors, as shift is zero or negative. With R.pos 100,
    // L.pos 500 and shift -3, G is 504 and d is 404.
    const int64_t G = static_cast<int64_t>(L.pos) + 1 - shift, rp = R.pos;
    const int64_t d = std::llabs(G - rp);
    // An R record left of its L partner means that the bases between them are skipped, a deletion;
    // the other order is a duplication. The recorded positions decide this, not the shifted G.
    const bool del = R.pos < L.pos;
    if (d >= minSvSize && d <= maxSvSize && (st.types & (del ? SVType::DEL : SVType::DUP))) {
        const char* type = del ? "DEL" : "DUP";
        // impreciseLine adds one to the larger end, so it is lowered by one here. In the example a
        // is 100 and b is 503, which gives END 504 and SVLEN 404, equal to d.
        const int64_t a = std::min(G, rp), b = std::max(G, rp) - 1;
        // REF is the reference base at POS when there is a reference.
        if (st.reference) {
            char base = 0;
            // The same minimum that impreciseLine writes as POS, so that REF and POS describe one
            // base.
            const int64_t p = std::min(a, b);
            if (p >= 1 && st.reference->fetch(contig.c_str(), static_cast<Locus>(p - 1),
                                              static_cast<Locus>(p), &base) == 1)
                refBase = base;
        }
        const std::string line =
            impreciseLine(type, contig, a, b, refBase, st.normalColumn, st.impreciseCount);
        fwrite(line.data(), 1, line.size(), out);
    }
    return true;
}

// Pairs each R record first with L records after it and then, in a second sweep, with L records
// before it. Both sweeps go outwards from R, so the nearest match in record order wins, and pairs
// of the first sweep are no longer available to the second. Wrong orientations are turned away by
// DetectDelDupFromClips.
void delDupPasses(FILE* out, SVDetectState& st, int32_t minSvSize, int64_t maxSvSize) {
    for (auto& kv : st.records) {
        std::vector<PointMtStruct>& recs = kv.second;
        const size_t n = recs.size();
        if (n <= 1) continue;
        for (size_t i = 0; i + 1 < n; ++i) {
            if (!IsEnabled(recs[i], st.groups)) continue;
            for (size_t j = i + 1; j < n; ++j)
                if (DetectDelDupFromClips(recs[i], recs[j], kv.first, out, st, minSvSize, maxSvSize)) break;
        }
        for (size_t j = 1; j < n; ++j) {
            if (!IsEnabled(recs[j], st.groups)) continue;
            // Counts down from j - 1 to 0; the decrement inside the test keeps the unsigned index
            // from wrapping at zero.
            for (size_t i = j; i-- > 0;)
                if (DetectDelDupFromClips(recs[j], recs[i], kv.first, out, st, minSvSize, maxSvSize)) break;
        }
    }
}

// Runs the whole detection and returns 0; failures leave as exceptions. Grouping has to follow
// loading and precede the passes, the remapping needs the candidates the passes collect, and the
// sort needs the closed scratch file.
int DetectSomaticSV(const std::string& name, thread_coop* coop, const char* dataFile, const char* mateFile,
                    const char* output, VUdi::Param& param, const std::string samples[2], const char* mapCmd,
                    const char* refPath, const char* mapTmp, const std::vector<std::string>& pileups,
                    const std::vector<Contig>* contigs, int debug, FAHandle* ref, ReadCache* reads,
                    int tumorIndex, const VUdi::Param& stageParam, const std::string& tempDir) {
    const bool syn = param.syn_mode != 0;
    // Without a user setting the threshold is 6, or -1 in syn mode, where loadBreakpoints does not
    // apply it anyway.
    const float mapqThreshold =
        param.min_maq_sv_set ? static_cast<float>(param.min_maq_sv) : (syn ? -1.f : 6.f);
    const int64_t maxSv = param.MaxSVSize_set ? param.MaxSVSize : (syn ? 1000000 : 2147483647);
    if (debug) {
        std::cerr << "Input params: \n"
                  << "\tsyn_mode=" << param.syn_mode << "\n\tpairend_mode=" << param.pairend_mode
                  << "\n\tsv_type=" << param.sv_type << "\n\tmin_mapQ=" << param.min_maq_sv
                  << "\n\tNormal sample=" << samples[0] << "\n\tTumor_sample=" << samples[1]
                  << "\n\tgaptolinit=" << param.gaptolinit << "\n\tMinSVSize=" << param.MinSVSize
                  << "\n\tMaxSVSize=" << maxSv << "\n\tMinMutLen=" << param.MinMutLen
                  << "\n\tMinReadSupport=" << param.MinReadSupport
                  << "\n\tInitMinMutLen=" << param.InitMinMutLen
                  << "\n\tInitMinReadSupport=" << param.InitMinReadSupport
                  << "\n\tminMatchLen=" << param.minMatchLen << "\n\tMaxGap=" << param.max_isize
                  << "\n\tMinGap=" << param.min_isize << "\n\tisize_margin=" << param.isize_margin
                  << "\n\tminReadPairSupport=" << param.minReadPairSupport
                  << "\n\tmin_read_support=" << param.sv_min_read_support << "\n"
                  << memLine();
    }
    uint32_t types = param.sv_type.empty() ? (syn ? SVType::DEL | SVType::INV | SVType::DUP : SVType::FUS)
                                           : parseSvType(param.sv_type);
    std::string detections = "SV detections with ";
    for (const TypeName& t : kTypes)
        if (t.bits != SVType::ALL && (types & t.bits)) detections += std::string(t.name) + " ";
    std::cerr << detections << "\n";

    SVDetectState st;
    st.reference = ref;
    st.types = types;
    VCFCache data(dataFile);
    // indexed will hold pointers into this vector, so it must not be changed after
    // IndexContigsByName.
    std::vector<Contig> ownContigs = contigs ? *contigs : std::vector<Contig>();
    if (debug) ownContigs = data.getContigs();
    VCFHeader dataHeader;
    data.readHeader(dataHeader);
    const int64_t nread =
        loadBreakpoints(data, dataFile, ownContigs, mapqThreshold, syn, st.records, st.pool);
    std::vector<const Contig*> indexed;
    const std::map<std::string, int> contigIndex = IndexContigsByName(ownContigs, indexed, st.records);
    (void)contigIndex;
    if (debug) std::cerr << "Read " << nread << " records\n";
    // Opened now so that a missing or unindexed mate file fails before any
    // output exists; the read-pair stages read it.
    VCFCache mate(mateFile);
    int64_t all = 0, p3 = 0;
    for (const auto& kv : st.records)
        for (const PointMtStruct& r : kv.second) {
            ++all;
            if (r.rct > 3) ++p3;
        }
    // The default minimum support rises with the number of records having more than 3 reads, which
    // limits the work on deep data: 1200000 such records give 7. A setting in sv_min_read_support
    // replaces this value further down.
    int32_t M = st.records.empty() || p3 <= 100000 ? 3
                : p3 <= 1000000                    ? 5
                : p3 <= 1500000                    ? 7
                : p3 <= 1800000                    ? 10
                                                   : 12;
    if (debug) {
        int64_t aboveM = 0;
        for (const auto& kv : st.records)
            for (const PointMtStruct& r : kv.second)
                if (r.rct > static_cast<uint32_t>(M)) ++aboveM;
        std::cerr << "With default min_read_support (3), there are " << p3 << " breaking points\n"
                  << "With min_read_support " << M << ", there are " << aboveM << " breaking points\n"
                  << "With MapQ threshold " << mapqThreshold << ", there are " << all << " breaking points\n"
                  << memLine() << "\rLoad " << all << ".                     \n";
    }
    if (syn && !st.records.empty()) {
        static Timer* dedupTimer = Timer::get("SVDedup");
        ScopedTimer t(dedupTimer);
        dedupAll(st, debug != 0);
    }
    if (debug) std::cerr << "\rDetecting                                 ";

    // The unsorted calls are a scratch file of the run, removed whatever
    // happens.
    const std::string unsorted = Algo::tempfile(tempDir, std::string(output) + ".unsorted", 9);
    // The caller's remapping scratch name goes too, with or without a
    // mapping command; both also when the run is stopped.
    const std::string scratch = mapTmp ? mapTmp : "";
    // Removes a scratch file on every way out of the function, and through ExitCleanup when the
    // process is stopped. It keeps a reference, so the path string must be declared before it. An
    // empty path is ignored.
    struct Remove {
        const std::string& path;
        explicit Remove(const std::string& p) : path(p) {
            if (!path.empty()) ExitCleanup::watchFile(path, true);
        }
        ~Remove() {
            if (path.empty()) return;
            // The file is unlinked before its watch ends, so a stop between the two steps still
            // finds it registered.
            unlink(path.c_str());
            ExitCleanup::watchFile(path, false);
        }
    } removeUnsorted{unsorted}, removeScratch{scratch};
    FILE* out = fopen(unsorted.c_str(), "w");
    if (!out) throw RuntimeError(err_msg("Failed to open file %s: %s", unsorted.c_str(), strerror(errno)));
    st.normalColumn = !samples[0].empty();
    // The header is written before any call is known, so a mapping command adds DEL and DUP to the
    // declared types whatever was asked for.
    const std::string header =
        svHeader(syn, mapCmd ? types | SVType::DEL | SVType::DUP : types, ownContigs, samples[1], samples[0]);
    fwrite(header.data(), 1, header.size(), out);
    st.contigIndex = contigIndex;
    st.indexedContigs = indexed;
    st.pileupPrefixes = pileups;
    st.pileups.resize(pileups.size());
    double stageStart = nowSeconds();
    // out is a plain FILE pointer, so an exception from any stage must be caught to close it. The
    // guards above then delete the scratch files while the exception travels on.
    try {
        // Inversions go first and can use up records that the deletion and duplication sweeps
        // would otherwise pair.
        if (types & SVType::INV) inversionPasses(out, st, param.MinSVSize, maxSv, param.gaptolinit);
        if (types & (SVType::DEL | SVType::DUP)) delDupPasses(out, st, param.MinSVSize, maxSv);
        // Values below -999 mean that no minimum was set and leave the one chosen by record count.
        if (param.sv_min_read_support >= -999) M = param.sv_min_read_support;
        if (debug) std::cerr << "\rmin_read_support = " << M << "                \n";
        uint32_t longest = 0;
        RPRangeIndex ranges;
        BNDMap breakends, insertions;
        const bool pairend = param.pairend_mode != 0;
        if (types & SVType::FUS) {
            PairingSettings ps;
            ps.minSupport = M;
            ps.minMatchLen = param.minMatchLen;
            ps.K = pairingKmerSize(param.minMatchLen);
            ps.minSvSize = param.MinSVSize;
            const PairingMap pm = preparePairing(st.records, M, param.minMatchLen, ps.K, ps.bufferWords);
            if (debug)
                std::cerr << "Elapsed time in preparation " << nowSeconds() - stageStart
                          << " seconds; KmerSize = " << ps.K << "; After setassem: " << memLine();
            stageStart = nowSeconds();
            {
                static Timer* timer = Timer::get("BRNTrav");
                ScopedTimer t(timer);
                breakends = pairBreakends(pm, st.groups, contigIndex, ps, coop);
            }
            static Timer* resolTimer = Timer::get("BRNResol1");
            ScopedTimer t(resolTimer);
            ranges = GenerateIntervalsFromConnectedBNDs(breakends, st, pairend, out, longest);
        }
        if (debug) {
            std::cerr << "Final params: \n"
                      << "\tsyn_mode=" << param.syn_mode << "\n\tpairend_mode=" << param.pairend_mode
                      << "\n\tmin_mapQ=" << mapqThreshold << "\n\tgaptolinit=" << param.gaptolinit
                      << "\n\tMinSVSize=" << param.MinSVSize << "\n\tMaxSVSize=" << maxSv
                      << "\n\tMinMutLen=" << param.MinMutLen << "\n\tMinReadSupport=" << param.MinReadSupport
                      << "\n\tInitMinMutLen=" << param.InitMinMutLen
                      << "\n\tInitMinReadSupport=" << param.InitMinReadSupport
                      << "\n\tminMatchLen=" << param.minMatchLen << "\n\tMaxGap=" << param.max_isize
                      << "\n\tMinGap=" << param.min_isize << "\n\tisize_margin=" << param.isize_margin
                      << "\n\tminReadPairSupport=" << param.minReadPairSupport << "\n\tmin_read_support=" << M
                      << "\nAfter BND pairng: " << memLine() << "Elapsed time in BND pairing "
                      << nowSeconds() - stageStart << " seconds; \n\r";
        }
        // Insertions and the clustering of read pairs are left out in syn mode, even when
        // pairend_mode is set.
        if (!syn) {
            {
                static Timer* timer = Timer::get("INSTrav");
                ScopedTimer t(timer);
                insertions = PairInsertions(st.records, contigIndex, st.groups, M);
            }
            insertionIntervals(insertions, st, pairend, out, ranges, longest);
            if (debug) std::cerr << "After INS pairng: " << memLine();
            if (pairend) {
                if (debug)
                    std::cerr << "Cluster pairs\nElapsed time before clustering " << nowSeconds() - stageStart
                              << " seconds; After INS pairng: " << memLine();
                const double clusterStart = nowSeconds();
                static Timer* timer = Timer::get("DCResolve");
                ScopedTimer t(timer);
                // One entry per side of a call. Counts are added, so positions that become equal
                // in 32 bits are summed, not overwritten. This is a copy: calls noted in st.called
                // afterwards do not appear in it.
                CalledPositions called(2);
                for (int side = 0; side < 2; ++side)
                    for (const auto& c : st.called[side])
                        for (const auto& at : c.second)
                            called[static_cast<size_t>(side)][c.first][static_cast<uint32_t>(at.first)] +=
                                at.second;
                // Most of the inputs are pointers to locals of this function, which stay alive
                // until ClusterPairs returns.
                ClusterPairsInputs in;
                in.coop = coop;
                in.mates = &mate;
                in.reads = reads;
                in.reference = ref;
                in.contigs = &indexed;
                in.contigNumbers = &contigIndex;
                in.breakends = &st.records;
                in.groups = &st.groups;
                in.resolveBreakends = (types & SVType::FUS) != 0;
                in.isizeMargin = param.isize_margin;
                in.minIsize = param.min_isize;
                in.maxIsize = param.max_isize;
                in.minPairDistance = static_cast<uint32_t>(param.MinSVSize);
                // A user limit above 32 bits is cut to the largest value the field holds instead
                // of wrapping to a small one.
                in.maxPairDistance = static_cast<uint32_t>(std::min<int64_t>(maxSv, 0xffffffff));
                // The junction match compares whole words of bases.
                QV_CHECK(param.minMatchLen >= 32);
                in.minOverlap = static_cast<uint32_t>(param.minMatchLen);
                in.minSeedSupport = p3 > 1000000 ? 5 : 2;
                in.score = &st.qual;
                in.called = &called;
                in.out = out;
                in.insertionCounter = &st.insCount;
                in.breakendCounter = &st.bndCount;
                in.breakendPairs = &breakends;
                in.insertionPairs = &insertions;
                in.ranges = &ranges;
                in.longestRange = longest;
                // A negative setting counts as 0; a direct cast would turn it into a huge minimum.
                in.minPairSupport = static_cast<uint32_t>(std::max(param.minReadPairSupport, 0));
                in.tumorSample = tumorIndex;
                // The read filters come from stageParam, not from param as the settings above do.
                // The quality is reduced to its low eight bits, the width of a mapping quality in
                // BAM.
                in.flagMask = stageParam.flag_mask;
                in.minMapq = stageParam.min_maq_sv & 0xff;
                in.hasNormal = st.normalColumn;
                in.debug = debug != 0;
                ClusterPairs(in);
                if (debug)
                    std::cerr << "Elapsed time during clustering " << nowSeconds() - clusterStart
                              << " seconds; \n";
            }
        }
        if (mapCmd) {
            if (debug) std::cerr << "\rRealigning...   \r";
            RemapSettings rs;
            rs.command = mapCmd;
            rs.reference = refPath ? refPath : "";
            rs.scratch = mapTmp ? mapTmp : "";
            rs.debug = debug != 0;
            rs.minSvSize = param.MinSVSize;
            // maxSvSize is the limit in force, with the mode's default filled in, while MaxSVSize
            // on the next line is the parameter as given. The two can differ when the user set no
            // maximum.
            rs.maxSvSize = maxSv;
            rs.MaxSVSize = param.MaxSVSize;
            rs.MinMutLen = param.MinMutLen;
            rs.MinReadSupport = param.MinReadSupport;
            rs.InitMinMutLen = param.InitMinMutLen;
            rs.InitMinReadSupport = param.InitMinReadSupport;
            rs.tempDir = tempDir;
            remapPass(out, st, rs);
        }
    } catch (...) {
        fclose(out);
        throw;
    }
    // The single writes are not checked; a failed one leaves the stream's error flag set. It must
    // be read before fclose, after which the stream is gone. fclose can fail too, when it flushes
    // the last buffered lines.
    const bool bad = ferror(out) != 0;
    if (fclose(out) != 0 || bad)
        throw RuntimeError(
            err_msg("Failed to close file %s: %s", unsorted.c_str(), strerror(errno ? errno : EIO)));
    vcfSortMerge(name, &ownContigs, {unsorted}, output, tempDir, nullptr, coop);
    for (PileupCoverageCache& p : st.pileups) p.close();
    if (debug) std::cerr << "\rIdentified " << st.impreciseCount << " SVs             \n" << memLine();
    return 0;
}

} // namespace quiravel
