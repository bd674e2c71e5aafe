/*
 * Builds candidate haplotypes for one region from the differences its reads show against the
 * reference. Accepted reads are walked locus by locus into counted strings: one base, an empty
 * string for a deleted locus, or a longer one for an insertion. Soft clips are realigned and add
 * theirs. A locus keeping one non-reference string puts it into every haplotype built here. Loci
 * keeping several are linked through the reads that span them, and compatible links are merged
 * greedily into scored combinations. The steps must run in order, because scaffolds hold positions
 * in the tables that feature selection makes.
 */
#include "algo/assembler/FeatureGraphAssembler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/SmithWaterman.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

Logger& fgLogger() {
    static Logger logger("FeatureGraphAssembler");
    return logger;
}
const Logger& kFgLoggerAtStart = fgLogger(); // made before main

// Means "no locus" in both walks below, so a feature can never be held for this value itself.
constexpr Locus kNone = kLocusMax;
// Lies above the 16 flag bits that a BAM record stores, so it cannot clash with one of them.
constexpr uint32_t kMateOtherContig = 0x10000; // derived flag bit: mate on another contig

// The soft-clip alignment: long clips with a few differences still align.
const SMITHWATERMAN::Parameters& clipParameters() {
    static const SMITHWATERMAN::Parameters p(25, -50, -110, -6);
    return p;
}

// A clip's qualities addressed by query offset: the read's own, or the
// mate-capped copy in a buffer that starts at soff.
class ClipQuals {
public:
    // Call this before the first lookup for a clip, and keep the clip alive during the lookups,
    // since only its address is held. The buffer grows but never shrinks, so one object can serve
    // a whole loop over reads.
    void reset(const ReadClip& c) {
        c_ = &c;
        own_ = c.read->getQuals();
        if (c.mate) {
            if (buf_.size() < static_cast<size_t>(c.length())) buf_.resize(static_cast<size_t>(c.length()));
            capped_ = c.getQuals(buf_.data());
        } else {
            capped_ = nullptr;
        }
    }
    uint8_t operator()(int32_t q) const {
        // Capped values cover only [soff, eoff) and are stored from index 0: with soff 10, query
        // offset 12 reads capped_[2]. Offsets outside that range fall through to the read's own
        // qualities.
        if (capped_ && q >= c_->soff && q < c_->eoff) return capped_[q - c_->soff];
        return own_[q];
    }

private:
    const ReadClip* c_ = nullptr;
    const uint8_t* own_ = nullptr;
    const uint8_t* capped_ = nullptr;
    std::vector<uint8_t> buf_;
};

// In 5H10S80M the clip is element 1 and nextOp is 2, so only the 5H is tested and the clip is
// leading. In 80M10S the 80M is tested, which makes the clip trailing.
bool leadingElement(const Read& r, uint32_t nextOp) {
    // The soft clip just reported is element nextOp - 1; only hard clips may
    // come before a leading one.
    for (uint32_t k = 0; k + 1 < nextOp; ++k)
        if (bam_cigar_op(r.cigar[k]) != BAM_CIGAR_H) return false;
    return true;
}

const char* contigOf(const Haplotype& h) {
    return h.loc.contigName ? h.loc.contigName : "";
}

void printFeatures(const char* prefix, const char* contig, const LocusFeatureSet& s,
                   const std::vector<int32_t>* tally) {
    fprintf(stderr, "%s%s:%u(%c,%d) ", prefix, contig, s.pos, s.refBase, s.depth);
    for (size_t k = 0; k < s.features.size(); ++k) {
        // A tally replaces the stored counts, so it needs an entry for each feature, in the same
        // order.
        const int32_t n = tally ? (*tally)[k] : s.features[k].count;
        if (s.features[k].seq.empty())
            fprintf(stderr, "-(%d) ", n);
        else
            fprintf(stderr, "%s(%d) ", s.features[k].seq.c_str(), n);
    }
    fprintf(stderr, "\n");
}

void printClips(const char* contig, Locus pos, const char* kind, const std::vector<SoftClipInfo>& infos) {
    // A leading clip is printed as it is stored, with the base nearest the aligned part first, so
    // it reads backwards compared with the read.
    for (const SoftClipInfo& s : infos) {
        fprintf(stderr, "%s softclip at %s:%u %s generates ", kind, contig, pos, s.clip.c_str());
        for (const ClipFeature& f : s.features)
            fprintf(stderr, "%d:%s ", static_cast<int>(f.pos), f.seq.c_str());
        fprintf(stderr, "\n");
    }
}

// A negative entry means that nothing is known at that locus, and it never conflicts. Over the
// full range {0,-1,2} and {0,1,2} are compatible, while {0,1} and {0,0} conflict at index 1.
bool conflicts(const std::vector<int32_t>& a, const std::vector<int32_t>& b, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i)
        if (a[static_cast<size_t>(i)] >= 0 && b[static_cast<size_t>(i)] >= 0 &&
            a[static_cast<size_t>(i)] != b[static_cast<size_t>(i)])
            return true;
    return false;
}

// The pending feature of a read walk: a locus (or none) and its string.
struct Pending {
    // The locus decides whether something is pending, not the string: an empty string with a real
    // locus is a deleted base.
    Locus v = kNone;
    std::string t;
};

// Walks the aligned part of one accepted clip, calling `done(locus, string)`
// where a feature is complete. Collection and scaffold building differ only
// in what they do with a feature and at a deletion with nothing pending.
template <class Done, class SoftClip>
void walkRead(const ReadClip& c, Locus start, Locus end, const ClipQuals& qual, int32_t minBaseQual,
              bool deletionNeedsPending, uint32_t extraClasses, Done done, SoftClip onSoftClip) {
    // One feature is held back at a time, because a locus is complete only when the walk moves
    // past it: an insertion opens the locus and the next aligned base still has to join it. Both
    // passes go through this walk, so the strings looked up while building scaffolds are formed in
    // the same way as those that were counted.
    const Read& r = *c.read;
    const char* bases = r.getBases();
    CigarIterator it;
    // Bounds the walk to the overlap of the clip and the region, which the callers need because
    // they subtract start from each locus to get an index.
    it.init(r, std::max(c.sloc, start), std::min(c.eloc, end),
            CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion | extraClasses);
    Pending p;
    auto flush = [&] {
        if (p.v != kNone) done(p.v, p.t);
    };
    while (it.next(r)) {
        if (it.cls == CigarIterator::kMatch) {
            const Locus stop = std::min<Locus>(it.rend, end);
            for (Locus i = it.rstart; i < stop; ++i) {
                const int32_t j = static_cast<int32_t>(it.qstart + (i - it.rstart));
                // The locus is still open from an insertion, so its base completes the same string
                // without a quality test. Inserted GT before locus 105 with base A gives "GTA" at
                // 105.
                if (i == p.v) {
                    p.t.push_back(bases[j]); // the base after an insertion
                    continue;
                }
                flush();
                // The test is strict, so a base whose quality equals the minimum is dropped. A
                // dropped base leaves nothing pending, and the read then says nothing about that
                // locus.
                if (qual(j) > minBaseQual) {
                    p.t.assign(1, bases[j]);
                    p.v = i;
                } else {
                    p.t.clear();
                    p.v = kNone;
                }
            }
        } else if (it.cls == CigarIterator::kInsertion) {
            const Locus x = it.rstart;
            if (x >= end) break;
            // Inserted bases belong to the locus that follows them. If that locus is already open
            // they extend its string, otherwise they start a new one. Their qualities are not
            // looked at.
            if (x == p.v) {
                p.t.append(bases + it.qstart, it.qend - it.qstart);
            } else {
                flush();
                p.t.assign(bases + it.qstart, it.qend - it.qstart);
                p.v = x;
            }
        } else if (it.cls == CigarIterator::kDeletion) {
            // Scaffold building ignores a deletion when no feature is pending, for instance right
            // after a low-quality base. Collection passes false and counts such a deletion all the
            // same.
            if (deletionNeedsPending && p.v == kNone) continue;
            const Locus stop = std::min<Locus>(it.rend, end);
            // Each deleted locus becomes its own empty feature, so a deletion of three bases gives
            // three. If an insertion has just opened the first deleted locus, its string is kept:
            // inserted AC followed by a deletion of 100 and 101 gives "AC" at 100 and "" at 101.
            for (Locus i = it.rstart; i < stop; ++i)
                if (i != p.v) {
                    flush();
                    p.t.clear();
                    p.v = i;
                }
        } else if (it.cls == CigarIterator::kSoftClip) {
            // A clip before the region is skipped because later elements may still lie inside it,
            // while one at or past the end stops the walk.
            if (it.rstart < start) continue;
            if (it.rstart >= end) break;
            onSoftClip(it, leadingElement(r, it.next_op));
        }
    }
    // The last locus has no successor to push it out, so without this call the final feature of
    // each read would be lost.
    flush();
}

} // namespace

// ---------------------------------------------------------------------------
// Parameters and tables

void checkFeatureGraphParam(const FeatureGraphParam& p) {
    // With 255 no base can pass, since the walk asks for a quality strictly above the minimum and
    // qualities are 8-bit.
    if (p.fg_min_base_qual < 0 || p.fg_min_base_qual > 255)
        throw InvalidArgument(
            err_msg("fg_min_base_qual must be between 0 and 255, not %d", p.fg_min_base_qual));
    const std::pair<const char*, double> ratios[] = {{"fg_min_indel_ratio", p.fg_min_indel_ratio},
                                                     {"fg_min_snp_ratio", p.fg_min_snp_ratio}};
    // Testing for "not inside the range" also rejects NaN, for which both comparisons are false.
    for (const auto& r : ratios)
        if (!(r.second >= 0 && r.second <= 1))
            throw InvalidArgument(err_msg("%s must be between 0 and 1, not %g", r.first, r.second));
}

void LocusFeatureSet::add(const std::string& seq, int32_t n) {
    ++depth;
    const int32_t k = find(seq);
    if (k >= 0) {
        features[static_cast<size_t>(k)].count += n;
        return;
    }
    // A new string takes the next free position and existing ones never move. Scaffolds store
    // these positions, so a feature must not be removed or reordered once scaffolds have been
    // built on the set.
    featureIndex.emplace(seq, static_cast<int32_t>(features.size()));
    features.push_back({seq, n});
}

int32_t LocusFeatureSet::find(const std::string& seq) const {
    // A locus holds a handful of features: a scan beats the map.
    for (size_t k = 0; k < features.size(); ++k)
        if (features[k].seq == seq) return static_cast<int32_t>(k);
    return -1;
}

bool SoftClipInfo::holds(const Read* r) const {
    // The binary search needs reads sorted with the same comparison, which handleSoftClips sees
    // to. std::less is used because a plain < on unrelated pointers has no guaranteed order.
    return std::binary_search(reads.begin(), reads.end(), r, std::less<const Read*>());
}

// An unset entry sorts after a set one, so scaffolds that begin at an earlier locus come first:
// {0,-1} goes before {-1,0}. colorScaffolds needs its vertices in that order. When one vector is a
// prefix of the other, the shorter goes first.
bool ScaffoldOrder::operator()(const std::vector<int32_t>& a, const std::vector<int32_t>& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        if (b[i] < 0) return true;
        if (a[i] < 0) return false;
        return a[i] < b[i];
    }
    return a.size() < b.size();
}

// ---------------------------------------------------------------------------
// Features and soft clips

bool FeatureGraphAssembler::acceptRead(const ReadClip& c, Locus start, Locus end, int32_t minClipLen,
                                       int32_t minMapQual) {
    // Collection and scaffold building both filter with this test and the same limits, so the
    // reads that link features are the ones that were counted. The loci are half-open: a clip that
    // ends exactly at start does not overlap.
    return c.eoff - c.soff >= minClipLen && static_cast<int32_t>(c.read->mapq) >= minMapQual &&
           !(c.read->getFlag() & kMateOtherContig) && c.sloc < end && c.eloc > start;
}

void FeatureGraphAssembler::collectReadFeatures(Locus start, Locus end, const std::vector<ReadClip>& reads,
                                                const char* ref, std::vector<LocusFeatureSet>& featureSets,
                                                std::vector<LocusSoftClip>& softClips, int32_t minBaseQual,
                                                bool extendSoftClip, int32_t minClipLen, int32_t minMapQual) {
    // An empty region returns before the outputs are touched, so they keep what they held. A
    // reversed one gives n = 0 and clears them.
    if (start == end) return;
    const size_t n = end > start ? end - start : 0;
    featureSets.assign(n, LocusFeatureSet());
    softClips.assign(n, LocusSoftClip());
    for (size_t i = 0; i < n; ++i) {
        featureSets[i].pos = start + static_cast<Locus>(i);
        featureSets[i].refBase = ref[i];
    }
    ClipQuals qual;
    for (const ReadClip& c : reads) {
        if (!acceptRead(c, start, end, minClipLen, minMapQual)) continue;
        qual.reset(c);
        const Read& r = *c.read;
        const char* bases = r.getBases();
        auto addFeature = [&](Locus v, const std::string& t) { featureSets[v - start].add(t, 1); };
        auto onSoftClip = [&](const CigarIterator& it, bool leading) {
            LocusSoftClip& here = softClips[it.rstart - start];
            if (leading) {
                // Only the run of good bases touching the aligned part is kept, found by moving
                // left from the clip's inner end. For ACGT with a poor C, p stops at 2 and leaves
                // GT. The key is then reversed to "TG", so that clips at one locus share a prefix
                // when they agree next to the alignment.
                const int32_t y = static_cast<int32_t>(it.qend);
                if (y > c.eoff) return;
                const int32_t lo = std::max(c.soff, static_cast<int32_t>(it.qstart));
                int32_t p = y;
                while (p > lo && qual(p - 1) > minBaseQual) --p;
                if (p < y) {
                    std::string key(bases + p, static_cast<size_t>(y - p));
                    std::reverse(key.begin(), key.end());
                    here.leading[key].push_back(&r);
                }
            } else {
                const int32_t lo = static_cast<int32_t>(it.qstart);
                // The clip is keyed from the base next to the alignment, so it is of no use if
                // that base lies outside the usable part of the read.
                if (lo < c.soff) return;
                const int32_t hi = std::min(static_cast<int32_t>(it.qend), c.eoff);
                int32_t u = lo;
                while (u < hi && qual(u) > minBaseQual) ++u;
                if (u > lo) here.trailing[std::string(bases + lo, static_cast<size_t>(u - lo))].push_back(&r);
            }
        };
        // Passing false counts a deletion even with nothing pending. The soft-clip class is
        // requested only when clips are to be extended, so otherwise the clip maps stay empty.
        walkRead(c, start, end, qual, minBaseQual, false, extendSoftClip ? CigarIterator::kSoftClip : 0,
                 addFeature, onSoftClip);
    }
}

namespace {

// Replays one used clip alignment forward from locus `from` (the clip's
// bases in read order), emitting a feature per locus it covers; inserted
// bases join the base of the locus before them. Returns the locus after the
// last one covered.
template <class Emit>
Locus replayClip(const Cigar& cigar, bool backwards, const std::string& clip, Locus from, Locus start,
                 const char* ref, Emit emit) {
    // As in walkRead, one locus is held in Q and t until the next one begins, because an insertion
    // can still add to it. R is the next reference locus and c the next unused base of the clip.
    Locus R = from;
    size_t c = 0;
    Locus Q = kNone;
    std::string t;
    const size_t n = cigar.size();
    for (size_t k = 0; k < n; ++k) {
        const uint32_t e = cigar[backwards ? n - 1 - k : k];
        const uint32_t len = Cigar::getLength(e);
        switch (Cigar::getOp(e)) {
            case M:
            case D:
                for (uint32_t j = 0; j < len; ++j) {
                    if (Q != kNone) emit(Q, t);
                    Q = R;
                    t.clear();
                    if (Cigar::getOp(e) == M) t.push_back(clip[c++]);
                    ++R;
                }
                break;
            case I:
                // An insertion that comes first has no held locus to join, so it takes the
                // reference base before it: at R = 105 with reference A at 104, inserted GT gives
                // "AGT" at 104. At the region start there is no such base, and the inserted bases
                // stand alone.
                if (Q == kNone) {
                    if (R > start) {
                        t.assign(1, ref[R - 1 - start]);
                        Q = R - 1;
                    } else {
                        t.clear();
                        Q = R;
                    }
                }
                t.append(clip, c, len);
                c += len;
                break;
            default: QV_CHECK(0);
        }
    }
    if (Q != kNone) emit(Q, t);
    return R;
}

// Shorter clips join the first longer clip they begin; equal lengths never
// merge.
ClipReads mergeByPrefix(const ClipReads& clips) {
    // A clip can join only one that is already in the merged map, so this relies on the input map
    // giving longer clips before the shorter ones that begin them. If ACGT with 2 reads is
    // followed by ACG with 3, the result is ACGT with 5.
    ClipReads merged;
    for (const auto& w : clips) {
        auto hit = merged.end();
        for (auto m = merged.begin(); m != merged.end(); ++m)
            if (m->first.size() > w.first.size() && m->first.compare(0, w.first.size(), w.first) == 0) {
                hit = m;
                break;
            }
        if (hit != merged.end())
            hit->second.insert(hit->second.end(), w.second.begin(), w.second.end());
        else
            merged.emplace(w.first, w.second);
    }
    return merged;
}

} // namespace

void FeatureGraphAssembler::handleSoftClips(Locus start, Locus end, const char* ref,
                                            const std::vector<LocusSoftClip>& softClips,
                                            std::vector<LocusFeatureSet>& featureSets,
                                            std::vector<LocusSoftClipInfo>& clipInfos, int thresh) {
    // Cleared even when the region is empty, so no results of an earlier region remain.
    clipInfos.clear();
    if (end <= start) return;
    const size_t n = end - start;
    // Leading clips are keyed outwards from the alignment, so they are aligned to a reversed
    // reference; both sequences then start at the clip's inner end.
    std::string revRef(ref, n);
    std::reverse(revRef.begin(), revRef.end());
    clipInfos.assign(n, LocusSoftClipInfo());
    SMITHWATERMAN::SWPairwiseAlignmentWithAlterPath aligner(SMITHWATERMAN::LEADING_GAP_OVERHANG);
    Cigar cigar;
    for (size_t i = 0; i < n && i < softClips.size(); ++i) {
        const Locus L = start + static_cast<Locus>(i);
        for (const bool leading : {true, false}) {
            const ClipReads& clips = leading ? softClips[i].leading : softClips[i].trailing;
            if (clips.empty()) continue;
            std::vector<SoftClipInfo>& out = leading ? clipInfos[i].leading : clipInfos[i].trailing;
            for (auto& entry : mergeByPrefix(clips)) {
                // The entry is made before the alignment is tried, so a clip that fails it is
                // still listed with its reads but has no features. Such reads gain nothing from
                // the clip when scaffolds are built.
                out.emplace_back();
                SoftClipInfo& info = out.back();
                info.clip = entry.first;
                info.reads = entry.second;
                std::sort(info.reads.begin(), info.reads.end(), std::less<const Read*>());
                // A leading clip at the region's first locus has no reference
                // before it to align to.
                const int refLen = leading ? static_cast<int>(i) : static_cast<int>(n - i);
                if (refLen <= 0 || info.clip.empty()) continue;
                // For a leading clip this points at the base just before the locus and runs
                // backwards. With n = 10 and i = 4, revRef + 6 is ref[3], followed by ref[2],
                // ref[1] and ref[0], which matches refLen = 4.
                const char* refSeq = leading ? revRef.data() + (n - i) : ref + i;
                cigar.clear();
                SMITHWATERMAN::SWPairwiseAlignmentResult res;
                res.reset(&cigar);
                aligner.align(res, refSeq, refLen, info.clip.data(), static_cast<int>(info.clip.size()),
                              clipParameters());
                // The threshold is per clip base, so with thresh 10 a clip of 20 bases needs a
                // score of at least 200. The product is taken in 64 bits to avoid overflow.
                if (cigar.empty() ||
                    static_cast<int64_t>(res.score) <
                        static_cast<int64_t>(thresh) * static_cast<int64_t>(info.clip.size()))
                    continue;
                const int32_t count = static_cast<int32_t>(entry.second.size());
                // The feature is credited with all reads of the merged clip at once, and is also
                // stored with the clip so that buildScaffolds can give it back to each of those
                // reads.
                auto emit = [&](Locus Q, const std::string& t) {
                    featureSets[Q - start].add(t, count);
                    info.features.push_back({Q, t});
                };
                if (leading) {
                    // The alignment ran outwards, so the clip is turned back into read order and
                    // the cigar is replayed from its last element. The replay starts as many loci
                    // before L as the cigar covers and must end at L: with L = 110 and 5M it
                    // starts at 105, emits 105 to 109 and returns 110.
                    const std::string forward(info.clip.rbegin(), info.clip.rend());
                    const Locus s = start;
                    const Locus from = L - static_cast<Locus>(cigar.getReferenceLength());
                    const Locus pos = replayClip(cigar, true, forward, from, start, ref, emit);
                    QV_CHECK((Locus)pos == s + i);
                } else {
                    replayClip(cigar, false, info.clip, L, start, ref, emit);
                }
            }
        }
    }
}

void FeatureGraphAssembler::selectFeatures(const std::vector<LocusFeatureSet>& featureSets,
                                           std::vector<LocusFeatureSet>& multi,
                                           std::vector<LocusFeatureSet>& single, const FeatureGraphParam& p) {
    for (const LocusFeatureSet& s : featureSets) {
        // Works on the counts after soft clips have been added, so handleSoftClips has to run
        // first. Loci seen too rarely are left out of both lists, and the haplotypes then carry
        // the reference base there.
        if (s.depth < p.fg_min_depth) continue;
        LocusFeatureSet k;
        k.pos = s.pos;
        k.refBase = s.refBase;
        k.depth = s.depth;
        for (const LocusFeature& f : s.features) {
            // A string of one base is held to the SNP limits, even when it is the reference base.
            // Empty and longer strings use the indel limits.
            const bool snp = f.seq.size() == 1;
            const int32_t support = snp ? p.fg_min_snp_support : p.fg_min_indel_support;
            const double ratio = snp ? p.fg_min_snp_ratio : p.fg_min_indel_ratio;
            // Both limits must hold. At depth 40 with a ratio of 0.1, a feature needs 4 reads, or
            // more if the minimum support is higher.
            if (f.count >= support && static_cast<double>(f.count) >= static_cast<double>(s.depth) * ratio)
                k.add(f.seq, f.count);
        }
        if (k.features.empty()) continue;
        // A locus where only the reference base survives shows no variation and is dropped. Any
        // other lone feature is treated as common to all haplotypes, so it needs no linking.
        if (k.features.size() == 1) {
            const std::string& only = k.features[0].seq;
            if (only.size() == 1 && only[0] == s.refBase) continue;
            single.push_back(std::move(k));
        } else {
            multi.push_back(std::move(k));
        }
    }
}

// ---------------------------------------------------------------------------
// Scaffolds and colours

void FeatureGraphAssembler::setScaffoldFeature(const std::vector<LocusFeatureSet>& multi,
                                               FeatureSetScaffold& s, int32_t index,
                                               const std::string& feature) {
    // A string that selection dropped is not found and leaves the entry as it was. One that is
    // found overwrites an earlier entry, so the last report for a locus wins.
    const int32_t k = multi[static_cast<size_t>(index)].find(feature);
    if (k >= 0) s.scaffold[static_cast<size_t>(index)] = k;
}

void FeatureGraphAssembler::buildScaffolds(Locus start, Locus end, const std::vector<ReadClip>& reads,
                                           int32_t minBaseQual, const std::vector<LocusFeatureSet>& multi,
                                           const std::vector<LocusSoftClipInfo>& clipInfos,
                                           ScaffoldMap& scaffolds, int32_t minScaffoldSupport,
                                           bool extendSoftClip, int32_t minClipLen, int32_t minMapQual) {
    scaffolds.clear();
    const size_t n = end > start ? end - start : 0;
    // Maps an offset in the region to a position in multi, with -1 for loci that have no choice to
    // make, so each reported feature is placed without a search.
    std::vector<int32_t> indexOf(n, -1);
    for (size_t m = 0; m < multi.size(); ++m)
        if (multi[m].pos >= start && multi[m].pos < end)
            indexOf[multi[m].pos - start] = static_cast<int32_t>(m);
    FeatureSetScaffold cur;
    cur.scaffold.assign(multi.size(), -1);
    auto anySet = [&] {
        for (int32_t e : cur.scaffold)
            if (e != -1) return true;
        return false;
    };
    // Adds one read to its combination and resets all entries to -1 for the next. A read with
    // feature 1 at the first of three loci and feature 0 at the last counts towards {1,-1,0}.
    auto count = [&] {
        ++scaffolds[cur.scaffold];
        std::fill(cur.scaffold.begin(), cur.scaffold.end(), -1);
    };
    auto record = [&](Locus g, const std::string& t) {
        if (g == kNone || g < start || g >= end) return;
        const int32_t m = indexOf[g - start];
        if (m >= 0) setScaffoldFeature(multi, cur, m, t);
    };
    // Stops at the first clip that lists the read, even if that clip has no features.
    auto recordClip = [&](const std::vector<SoftClipInfo>& infos, const Read* r) {
        for (const SoftClipInfo& s : infos)
            if (s.holds(r)) {
                for (const ClipFeature& f : s.features) record(f.pos, f.seq);
                return;
            }
    };
    ClipQuals qual;
    const Read* previous = nullptr;
    for (const ReadClip& c : reads) {
        if (!acceptRead(c, start, end, minClipLen, minMapQual)) continue;
        const Read& r = *c.read;
        // Neighbouring clips of the same read fill one scaffold, which is counted only when
        // another read begins. Clips of one read must therefore be adjacent in the input, or the
        // read is counted once per run. If nothing was set there is nothing to reset.
        if (previous && previous != &r && anySet()) count();
        previous = &r;
        qual.reset(c);
        // Leading clip, aligned part and trailing clip are recorded in that order, so later parts
        // overwrite earlier ones. The size test also covers an empty clipInfos.
        if (extendSoftClip && r.pos >= start && r.pos < end && r.pos > start && r.pos > c.sloc &&
            r.pos - start < clipInfos.size())
            recordClip(clipInfos[r.pos - start].leading, &r);
        // Soft clips are not requested from the walk, as their features come from clipInfos.
        // Passing true skips deletions that have no pending feature before them.
        walkRead(c, start, end, qual, minBaseQual, true, 0, record, [](const CigarIterator&, bool) {});
        const Locus tail = std::max(start, r.end);
        if (extendSoftClip && tail < std::min(end, c.eloc) && tail - start < clipInfos.size())
            recordClip(clipInfos[tail - start].trailing, &r);
    }
    // The last read has no successor to trigger its count.
    if (anySet()) count();
    // Rare combinations are removed only after all reads are in, since support keeps growing until
    // then.
    for (auto it = scaffolds.begin(); it != scaffolds.end();)
        it = it->second < minScaffoldSupport ? scaffolds.erase(it) : std::next(it);
}

void FeatureGraphAssembler::makeVertices(const ScaffoldMap& scaffolds,
                                         std::vector<ScaffoldGraph_Vertex>& vertices) {
    vertices.clear();
    for (const auto& e : scaffolds) {
        ScaffoldGraph_Vertex v;
        v.vertexInfo.scaffold = e.first;
        v.support = e.second;
        v.firstIndex = -1;
        // Finds the half-open span that holds all set entries: {-1,2,-1,0,-1} gives firstIndex 1
        // and endIndex 4. Gaps inside the span are allowed.
        for (size_t i = 0; i < e.first.size(); ++i)
            if (e.first[i] != -1) {
                if (v.firstIndex < 0) v.firstIndex = static_cast<int32_t>(i);
                v.endIndex = static_cast<int32_t>(i) + 1;
            }
        // A scaffold with nothing set gets an empty span at the end, an index that the loop in
        // colorScaffolds never reaches.
        if (v.firstIndex < 0) v.firstIndex = v.endIndex = static_cast<int32_t>(e.first.size());
        vertices.push_back(std::move(v));
    }
}

void FeatureGraphAssembler::colorScaffolds(const std::vector<LocusFeatureSet>& multi,
                                           const std::vector<ScaffoldGraph_Vertex>& vertices,
                                           int maxHaplotypes, std::vector<ScaffoldWithScore>& colors) {
    colors.clear();
    // The position only moves forward, so the vertices are passed once; one that came out of
    // firstIndex order would be skipped.
    size_t next = 0;
    std::vector<const ScaffoldGraph_Vertex*> group;
    for (int32_t i = 0; i < static_cast<int32_t>(multi.size()); ++i) {
        group.clear();
        // The vertices come in ascending firstIndex.
        while (next < vertices.size() && vertices[next].firstIndex < i) ++next;
        while (next < vertices.size() && vertices[next].firstIndex == i) group.push_back(&vertices[next++]);
        // Stronger vertices choose first, as each choice limits those that follow. Equal support
        // is settled by the higher feature number at the first difference, which keeps the result
        // repeatable.
        if (group.size() > 1)
            std::stable_sort(group.begin(), group.end(),
                             [](const ScaffoldGraph_Vertex* a, const ScaffoldGraph_Vertex* b) {
                                 if (a->support != b->support) return a->support > b->support;
                                 const auto& x = a->vertexInfo.scaffold;
                                 const auto& y = b->vertexInfo.scaffold;
                                 for (size_t k = 0; k < x.size() && k < y.size(); ++k)
                                     if (x[k] != y[k]) return x[k] > y[k];
                                 return false;
                             });
        for (const ScaffoldGraph_Vertex* v : group) {
            const ScaffoldGraph_Vertex& s = *v;
            // Picks the best-scoring colour that does not contradict the vertex, the earliest one
            // on a tie. Sharing a feature is not required: {0,1,-1} with support 10 and {-1,1,0}
            // with support 6 join as {0,1,0} with score 16, and {0,-1} would take in {-1,1} as
            // well. The pointer stays valid because colors grows only when no match was found.
            ScaffoldWithScore* best = nullptr;
            for (ScaffoldWithScore& c : colors)
                if (!conflicts(c.vertexInfo.scaffold, s.vertexInfo.scaffold, s.firstIndex, s.endIndex) &&
                    (!best || c.score > best->score))
                    best = &c;
            if (!best) {
                colors.push_back({s.vertexInfo, static_cast<double>(s.support)});
                continue;
            }
            for (size_t iF = 0; iF < s.vertexInfo.scaffold.size(); ++iF) {
                if (s.vertexInfo.scaffold[iF] < 0) continue;
                const int32_t f_dst = best->vertexInfo.scaffold[iF];
                // Entries outside the vertex's span are unset, so the span test above already
                // excluded a clash; this guards that assumption before the colour is changed.
                QV_CHECK(f_dst < 0 || f_dst == s.vertexInfo.scaffold[iF]);
                best->vertexInfo.scaffold[iF] = s.vertexInfo.scaffold[iF];
            }
            best->score += s.support;
        }
    }
    // Sorted upwards and then reversed, so the highest score comes first and the cut below removes
    // the weakest colours. The scaffold order on ties makes the choice of survivors repeatable.
    std::sort(colors.begin(), colors.end(), [](const ScaffoldWithScore& a, const ScaffoldWithScore& b) {
        if (a.score != b.score) return a.score < b.score;
        return ScaffoldOrder()(a.vertexInfo, b.vertexInfo);
    });
    std::reverse(colors.begin(), colors.end());
    // A negative maximum turns into a very large unsigned number, so nothing is cut; zero removes
    // all colours.
    if (colors.size() > static_cast<uint32_t>(maxHaplotypes))
        colors.resize(static_cast<uint32_t>(maxHaplotypes));
}

void FeatureGraphAssembler::completeColors(const std::vector<LocusFeatureSet>& multi,
                                           std::vector<ScaffoldWithScore>& colors) {
    // Gives each open entry the highest-numbered feature that has reads, and feature 0 only if
    // none of the others has any. With three counted features the default is 2. Run this after
    // colouring, because a filled entry could conflict with vertices that an open one accepts.
    for (size_t m = 0; m < multi.size(); ++m) {
        int32_t dflt = 0;
        for (size_t k = multi[m].features.size(); k-- > 1;)
            if (multi[m].features[k].count > 0) {
                dflt = static_cast<int32_t>(k);
                break;
            }
        for (ScaffoldWithScore& c : colors)
            if (c.vertexInfo.scaffold[m] == -1) c.vertexInfo.scaffold[m] = dflt;
    }
}

Haplotype* FeatureGraphAssembler::createHaplotype(const std::vector<LocusFeatureSet>& multi,
                                                  const FeatureSetScaffold& s,
                                                  const std::vector<LocusFeatureSet>& single,
                                                  const Interval& region, const uint8_t* ref,
                                                  bool useSwCigar) {
    // Points at strings owned by multi and single, so neither may change while the haplotype is
    // being put together.
    struct Choice {
        Locus pos;
        const std::string* seq;
    };
    std::vector<Choice> chosen;
    // Features in single are never the plain reference base, so one of them is enough to make this
    // a non-reference haplotype. Open scaffold entries keep the reference base and do not change
    // the flag.
    bool isRef = single.empty();
    for (const LocusFeatureSet& l : single) chosen.push_back({l.pos, &l.features[0].seq});
    for (size_t m = 0; m < multi.size() && m < s.scaffold.size(); ++m) {
        const int32_t e = s.scaffold[m];
        if (e < 0) continue;
        const std::string& f = multi[m].features[static_cast<size_t>(e)].seq;
        if (f.size() != 1 || f[0] != multi[m].refBase) isRef = false;
        chosen.push_back({multi[m].pos, &f});
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const Choice& a, const Choice& b) { return a.pos < b.pos; });
    // Two choices at one locus would leave the second silently skipped below, as the cursor has
    // already moved past it.
    for (size_t k = 1; k < chosen.size(); ++k) QV_CHECK(chosen[k].pos != chosen[k - 1].pos);

    std::string bases;
    Cigar built;
    const char* refBases = reinterpret_cast<const char*>(ref);
    Locus cur = region.start;
    for (const Choice& c : chosen) {
        if (c.pos < cur || c.pos >= region.end) continue;
        // Copies the reference between the last handled locus and this one, and records it as
        // aligned.
        if (c.pos > cur) {
            bases.append(refBases + (cur - region.start), c.pos - cur);
            built.add(static_cast<int>(c.pos - cur), M);
        }
        const std::string& f = *c.seq;
        // Each feature uses up one reference locus. In region 100 to 110, "ACG" at 103 gives 3M,
        // 2I, 1M and 6M with 12 bases, while an empty string there gives 3M, 1D and 6M with 9.
        if (f.empty()) {
            built.add(1, D);
        } else {
            bases += f;
            if (f.size() > 1) built.add(static_cast<int>(f.size() - 1), I);
            built.add(1, M);
        }
        cur = c.pos + 1;
    }
    if (region.end > cur) {
        bases.append(refBases + (cur - region.start), region.end - cur);
        built.add(static_cast<int>(region.end - cur), M);
    }

    auto h = std::make_unique<Haplotype>();
    // strndup allocates with malloc, so this buffer has to be released with free and not with
    // delete.
    h->bases = strndup(bases.data(), bases.size());
    QV_CHECK(h->bases != nullptr);
    h->ownsBases = true;
    h->len = bases.size();
    h->isRef = isRef;
    h->score = 0;
    Cigar aligned;
    const int refLen = static_cast<int>(region.end - region.start);
    // The cigar built from the features serves as the fallback when realignment is turned off or
    // does not succeed.
    if (useSwCigar && alignToReference(refBases, refLen, h->bases, static_cast<int>(h->len), aligned))
        h->cigar = aligned;
    else
        h->cigar = built;
    return h.release(); // the caller deletes it
}

std::string FeatureGraphAssembler::scaffoldToString(const std::vector<LocusFeatureSet>& multi,
                                                    const std::vector<int32_t>& s) {
    std::string out;
    char buf[64];
    for (size_t i = 0; i < s.size() && i < multi.size(); ++i) {
        // Open entries are left out. Feature AC at index 0, locus 103, and a deletion at index 2,
        // locus 110, print as "0:103_AC+2:110_-+".
        if (s[i] == -1) continue;
        snprintf(buf, sizeof buf, "%lu:%d_", static_cast<unsigned long>(i), static_cast<int>(multi[i].pos));
        out += buf;
        const std::string& f = multi[i].features[static_cast<size_t>(s[i])].seq;
        out += f.empty() ? "-" : f;
        out += "+";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Assembly

void FeatureGraphAssembler::assemble(const Haplotype& refHaplotype, const std::vector<ReadClip>& reads,
                                     AssemblyResultSet& result) {
    const FeatureGraphParam& p = *params;
    const bool trace = (debugFlags & 4) != 0;
    const char* contig = contigOf(refHaplotype);
    // The region as far as the reference bases reach.
    const Locus start = static_cast<Locus>(std::max(refHaplotype.loc.start, 0));
    // If the end lies before the start, the region becomes empty instead of wrapping around in the
    // unsigned type.
    const Locus locEnd = static_cast<Locus>(std::max(refHaplotype.loc.end, refHaplotype.loc.start));
    const Locus end = std::min<Locus>(locEnd, start + static_cast<Locus>(refHaplotype.len));
    const char* ref = refHaplotype.bases;

    // Candidates are gathered here first, so that they can be ordered as a whole before any of
    // them reaches the caller's result.
    AssemblyResultSet local;
    local.add(&refHaplotype);

    std::vector<LocusFeatureSet> featureSets, multi, single;
    std::vector<LocusSoftClip> softClips;
    std::vector<LocusSoftClipInfo> clipInfos;
    collectReadFeatures(start, end, reads, ref, featureSets, softClips, p.fg_min_base_qual,
                        p.fg_extend_softclip, p.min_clip_len, p.min_map_qual);
    // Runs before selection because clip features add to the same counts. When it is skipped,
    // clipInfos stays empty and buildScaffolds takes nothing from it.
    if (p.fg_extend_softclip)
        handleSoftClips(start, end, ref, softClips, featureSets, clipInfos, p.fg_extend_softclip_thresh);
    selectFeatures(featureSets, multi, single, p);

    if (trace) {
        for (size_t i = 0; i < clipInfos.size(); ++i) {
            printClips(contig, start + static_cast<Locus>(i), "leading", clipInfos[i].leading);
            printClips(contig, start + static_cast<Locus>(i), "trailing", clipInfos[i].trailing);
        }
        for (const auto& s : multi) printFeatures("Features at ", contig, s, nullptr);
        for (const auto& s : single) printFeatures("Single Features at ", contig, s, nullptr);
    }

    const Interval region{contig, start, end};
    const uint8_t* refBytes = reinterpret_cast<const uint8_t*>(ref);
    // The new haplotype is deleted when this lambda returns, so nothing may hold on to the raw
    // pointer afterwards. Location and score are set before it is added.
    auto addHaplotype = [&](const FeatureSetScaffold& s, double score) {
        std::unique_ptr<Haplotype> h(createHaplotype(multi, s, single, region, refBytes, p.use_sw_cigar));
        h->loc = refHaplotype.loc;
        h->score = score;
        if (trace) fprintf(stderr, "haplotype: %s \n", h->toString(true).c_str());
        local.add(h.get());
    };

    // Without a locus to choose at, one haplotype carries all the single features; if there are
    // none either, it spells out the reference.
    if (multi.empty()) {
        addHaplotype(FeatureSetScaffold(), 0);
    } else if (multi.size() == 1) {
        // A single locus needs no linking, so each of its features gives one haplotype with score
        // 0. No scaffolds are built and fg_max_haplotype is not applied.
        for (size_t k = 0; k < multi[0].features.size(); ++k) {
            FeatureSetScaffold s;
            s.scaffold.assign(1, static_cast<int32_t>(k));
            addHaplotype(s, 0);
        }
    } else {
        ScaffoldMap scaffolds;
        buildScaffolds(start, end, reads, p.fg_min_base_qual, multi, clipInfos, scaffolds,
                       p.fg_min_scaffold_support, p.fg_extend_softclip, p.min_clip_len, p.min_map_qual);
        if (trace)
            for (const auto& e : scaffolds)
                fprintf(stderr, "%s(%d)\n", scaffoldToString(multi, e.first).c_str(), e.second);
        std::vector<ScaffoldGraph_Vertex> vertices;
        makeVertices(scaffolds, vertices);
        std::vector<ScaffoldWithScore> colors;
        colorScaffolds(multi, vertices, p.fg_max_haplotype, colors);
        // Runs before completeColors, while open entries are still -1. A vertex is credited to the
        // first colour it fits in score order, which need not be the one it was merged into, and
        // to none if its colours were cut.
        if (debugFlags != 0) {
            // Which colour each vertex's reads would land in, per feature.
            std::vector<std::vector<int32_t>> tally(multi.size());
            for (size_t m = 0; m < multi.size(); ++m) tally[m].assign(multi[m].features.size(), 0);
            for (const auto& v : vertices)
                for (const auto& c : colors)
                    if (!conflicts(c.vertexInfo.scaffold, v.vertexInfo.scaffold, v.firstIndex, v.endIndex)) {
                        for (size_t m = 0; m < multi.size(); ++m)
                            if (v.vertexInfo.scaffold[m] >= 0)
                                tally[m][static_cast<size_t>(v.vertexInfo.scaffold[m])] += v.support;
                        break;
                    }
            fprintf(stderr, "Features covered by color:\n");
            for (size_t m = 0; m < multi.size(); ++m)
                printFeatures("Features at ", contig, multi[m], &tally[m]);
        }
        completeColors(multi, colors);
        for (const auto& c : colors) addHaplotype(c.vertexInfo, c.score);
        if (trace)
            fgLogger().info(
                "%lu features, %lu scaffolds, %lu colors", static_cast<unsigned long>(multi.size()),
                static_cast<unsigned long>(vertices.size()), static_cast<unsigned long>(colors.size()));
    }
    if (trace) fprintf(stderr, "total haplotype: %d \n", static_cast<int>(local.haplotypes.size()));

    // This copies only the pointers, so local must stay alive until the last one has been added.
    // The stable sort keeps candidates that rank equal in the order they were added.
    std::vector<Haplotype*> ordered = local.haplotypes;
    std::stable_sort(ordered.begin(), ordered.end(), HaplotypeOrder());
    for (const Haplotype* h : ordered) result.add(h);
    if (trace) {
        fprintf(stderr, "select %d haplotypes\n", static_cast<int>(result.haplotypes.size()));
        for (size_t k = 0; k < result.haplotypes.size(); ++k)
            fprintf(stderr, "haplotype %d : %s \n", static_cast<int>(k),
                    result.haplotypes[k]->toString(true).c_str());
    }
}

void FeatureGraphAssembler::selfTest(const Haplotype& refHaplotype, const std::vector<ReadClip>& reads,
                                     uint64_t regions[5], uint64_t bases[5], uint64_t observations[5],
                                     std::vector<Interval>& failed) {
    const FeatureGraphParam& p = *params;
    // The signed cast means that a value with the top bit set does not turn the messages on.
    const bool verbose = static_cast<int32_t>(debugFlags) > 0;
    const char* contig = contigOf(refHaplotype);
    const Locus start = static_cast<Locus>(std::max(refHaplotype.loc.start, 0));
    const Locus locEnd = static_cast<Locus>(std::max(refHaplotype.loc.end, refHaplotype.loc.start));
    const Locus end = std::min<Locus>(locEnd, start + static_cast<Locus>(refHaplotype.len));
    const char* ref = refHaplotype.bases;

    std::vector<LocusFeatureSet> featureSets, multi, single;
    std::vector<LocusSoftClip> softClips;
    std::vector<LocusSoftClipInfo> clipInfos;
    collectReadFeatures(start, end, reads, ref, featureSets, softClips, p.fg_min_base_qual,
                        p.fg_extend_softclip, p.min_clip_len, p.min_map_qual);
    // Called whether or not clips are extended; when they are not, the clip maps are empty and
    // this adds no features.
    handleSoftClips(start, end, ref, softClips, featureSets, clipInfos, p.fg_extend_softclip_thresh);
    const int64_t length = refHaplotype.loc.end - refHaplotype.loc.start;
    const uint64_t len = length > 0 ? static_cast<uint64_t>(length) : 0;
    uint64_t obs = 0;
    for (const auto& s : featureSets) obs += static_cast<uint64_t>(std::max(s.depth, 0));
    // The arrays are added to and never reset, so the caller clears them once and can sum over
    // many regions. Slot 0 counts each region, and exactly one of slots 1 to 4 counts it again by
    // outcome.
    auto outcome = [&](int slot) {
        regions[slot] += 1;
        bases[slot] += len;
        observations[slot] += obs;
    };
    outcome(0);
    selectFeatures(featureSets, multi, single, p);
    if (verbose) {
        for (size_t i = 0; i < clipInfos.size(); ++i)
            printClips(contig, start + static_cast<Locus>(i), "trailing", clipInfos[i].trailing);
        for (const auto& s : multi) printFeatures("Features at ", contig, s, nullptr);
        for (const auto& s : single) printFeatures("Features at ", contig, s, nullptr);
    }
    // Slot 1: no locus offers a choice, so there is nothing to contradict.
    if (multi.empty()) {
        outcome(1);
        return;
    }
    ScaffoldMap scaffolds;
    buildScaffolds(start, end, reads, p.fg_min_base_qual, multi, clipInfos, scaffolds,
                   p.fg_min_scaffold_support, p.fg_extend_softclip, p.min_clip_len, p.min_map_qual);
    if (verbose)
        for (const auto& e : scaffolds)
            fprintf(stderr, "%s(%d)\n", scaffoldToString(multi, e.first).c_str(), e.second);
    const Interval here{refHaplotype.loc.contigName, start, end};
    // Slot 2: two haplotypes can show at most two different features at a locus, so a third fails
    // the region.
    for (const auto& s : multi)
        if (s.features.size() > 2) {
            if (verbose) fprintf(stderr, "NOT PASS TEST : feature size > 2 at %s:%u\n", contig, s.pos);
            outcome(2);
            failed.push_back(here);
            return;
        }
    for (auto a = scaffolds.begin(); a != scaffolds.end(); ++a)
        for (auto b = std::next(a); b != scaffolds.end(); ++b) {
            // Slot 3: with two features per locus and two haplotypes, two scaffolds must match at
            // all shared loci or differ at all of them. {0,1} and {1,0} are fine, but {0,1} and
            // {0,0} agree at one locus and differ at the next, which takes a third haplotype. Loci
            // set in only one of them are ignored.
            bool agree = false, disagree = false;
            for (size_t i = 0; i < a->first.size(); ++i) {
                if (a->first[i] < 0 || b->first[i] < 0) continue;
                if (a->first[i] == b->first[i])
                    agree = true;
                else
                    disagree = true;
            }
            if (agree && disagree) {
                if (verbose)
                    fprintf(stderr, "NOT PASS TEST : scaffolds conflict ( %s ) vs ( %s )\n",
                            scaffoldToString(multi, a->first).c_str(),
                            scaffoldToString(multi, b->first).c_str());
                outcome(3);
                failed.push_back(here);
                return;
            }
        }
    if (verbose) fprintf(stderr, "PASS TEST\n");
    // Slot 4: the region had choices, and its scaffolds fit two haplotypes pair by pair.
    outcome(4);
}

} // namespace quiravel
