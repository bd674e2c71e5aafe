/*
 * Tries single-indel versions of the reference around one target and works out new places for the
 * reads that fit the winner better. realign collects candidates through readIndels, scores the
 * reads with bestPlacement on the plain window and on the candidates, then projects the improved
 * reads through the winner. Nothing is kept between calls and the reads are not changed: the
 * Outcome lists the moves for the caller. Placement offsets count from the window's start cs, not
 * from the contig's.
 */
#include "algo/realign/IndelRealigner.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <tuple>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/CigarUtils.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// One read as scored: its aligned letters and qualities.
struct Scored {
    // bases and quals point into the Read, past its leading soft clip, so a Scored must not
    // outlive it.
    const char* bases = nullptr;
    const uint8_t* quals = nullptr;
    int n = 0; // aligned length
    int lead = 0;
    Locus pos = 0;
};

inline bool mismatch(char a, char b) {
    // toupper is undefined for negative values, hence the casts to unsigned char.
    return toupper(static_cast<unsigned char>(a)) != toupper(static_cast<unsigned char>(b));
}

// The least summed mismatch quality of an ungapped placement of the read on
// seq at offsets [lo, hi]; *at the offset (nearest `center` among equals,
// then the leftmost).
int64_t bestPlacement(const Scored& r, const char* seq, int seqLen, int center, int reach, int* at) {
    // If the read does not fit, lo exceeds hi, the loop never runs and the caller gets INT64_MAX
    // with offset -1.
    const int lo = std::max(0, center - reach), hi = std::min(seqLen - r.n, center + reach);
    int64_t best = INT64_MAX;
    int bestAt = -1;
    for (int o = lo; o <= hi; ++o) {
        int64_t s = 0;
        const char* p = seq + o;
        // Gives up once the sum passes best but goes on while equal, so that ties are judged by
        // distance: with center 10, equal placements at 8 and 12 leave 8, the first found.
        for (int j = 0; j < r.n && s <= best; ++j)
            if (mismatch(r.bases[j], p[j])) s += r.quals[j];
        if (s < best || (s == best && std::abs(o - center) < std::abs(bestAt - center))) {
            best = s;
            bestAt = o;
        }
    }
    *at = bestAt;
    return best;
}

bool endsInMatch(const Cigar& c) {
    return !c.empty() && Cigar::getOp(c.front()) == M && Cigar::getOp(c.back()) == M;
}

} // namespace

bool RealignIndel::operator<(const RealignIndel& o) const {
    return std::tie(pos, deleted, inserted) < std::tie(o.pos, o.deleted, o.inserted);
}

void IndelRealigner::readIndels(const Read& read, std::vector<RealignIndel>& out) {
    Locus p = read.pos;
    int q = 0;
    const char* bases = nullptr;
    for (int k = 0; k < read.cigar_ops; ++k) {
        // q includes soft-clipped bases, as the read's bases do; hard clips move neither counter.
        // In a read at 100 with 2S10M1I, the insertion gets pos 110 and its base is at index 12.
        const uint32_t op = read.cigar[k] & 0xf;
        const int l = static_cast<int>(read.cigar[k] >> 4);
        if (op == 1) {
            if (!bases) bases = read.getBases();
            RealignIndel d;
            d.pos = p;
            d.inserted.assign(bases + q, static_cast<size_t>(l));
            out.push_back(d);
            q += l;
        } else if (op == 2) {
            RealignIndel d;
            d.pos = p;
            d.deleted = l;
            out.push_back(d);
            p += l;
        } else if (op == 0 || op == 7 || op == 8) {
            p += l;
            q += l;
        } else if (op == 4) {
            q += l;
        } else if (op == 3) {
            p += l;
        }
    }
}

IndelRealigner::Outcome IndelRealigner::realign(Locus targetStart, Locus targetEnd,
                                                const std::vector<const Read*>& reads,
                                                const std::vector<bool>& movable,
                                                const std::vector<RealignIndel>& known, const char* ref,
                                                Locus refStart, Locus refEnd) {
    Outcome out;
    if (reads.empty()) return out;

    // Consensus indels: those inside the target, the most often seen first.
    std::map<RealignIndel, int> seen;
    std::vector<RealignIndel> indels;
    for (const Read* r : reads) {
        indels.clear();
        readIndels(*r, indels);
        for (const RealignIndel& d : indels)
            if (d.pos >= targetStart && d.pos <= targetEnd) ++seen[d];
    }
    // emplace leaves an existing count alone, so a known indel also seen in reads keeps its rank;
    // one seen in none enters with 0 and sorts last.
    for (const RealignIndel& d : known)
        if (d.pos >= targetStart && d.pos <= targetEnd) seen.emplace(d, 0);
    if (seen.empty()) return out;
    std::vector<std::pair<RealignIndel, int>> order(seen.begin(), seen.end());
    // Equal counts stay in the map's order, so the cut at kMaxConsensuses does not depend on the
    // order of the reads.
    std::stable_sort(order.begin(), order.end(),
                     [](const std::pair<RealignIndel, int>& a, const std::pair<RealignIndel, int>& b) {
                         return a.second > b.second;
                     });
    if (order.size() > kMaxConsensuses) order.resize(kMaxConsensuses);

    // The search has to reach past the longest indel: a 25-base deletion gives reach 35.
    // maxDeleted extends the window to the right, since a deletion shortens the consensus.
    int reach = 10, maxDeleted = 0;
    for (const auto& c : order) {
        reach =
            std::max(reach, 10 + std::max(c.first.deleted, static_cast<int32_t>(c.first.inserted.size())));
        maxDeleted = std::max(maxDeleted, c.first.deleted);
    }

    // The reference window of all reads.
    std::vector<Scored> scored(reads.size());
    Locus lo = refEnd, hi = refStart;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = *reads[i];
        int lead = 0, trail = 0;
        r.getSoftClips(lead, trail);
        Scored& s = scored[i];
        s.bases = r.getBases() + lead;
        s.quals = r.getQuals() + lead;
        s.n = r.len - lead - trail;
        s.lead = lead;
        s.pos = r.pos;
        lo = std::min(lo, r.pos);
        hi = std::max(hi, r.end);
    }
    const Locus cs = std::max(refStart, lo - reach);
    const Locus ce = std::min(refEnd, hi + maxDeleted + reach);
    if (ce <= cs) return out;
    const std::string window(ref + (cs - refStart), static_cast<size_t>(ce - cs));

    // Scoring is ungapped whatever the present CIGAR, so a read already aligned with an indel pays
    // for it here and can recover on the consensus.
    std::vector<int64_t> refScore(reads.size());
    int64_t refTotal = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        int at = 0;
        refScore[i] = scored[i].n > 0
                          ? bestPlacement(scored[i], window.data(), static_cast<int>(window.size()),
                                          static_cast<int>(scored[i].pos - cs), reach, &at)
                          : 0;
        // INT64_MAX would overflow refTotal. A score of 0 also keeps the read from being placed on
        // a consensus.
        if (at < 0) refScore[i] = 0;
        refTotal += refScore[i];
    }
    if (refTotal == 0) return out;

    int64_t bestTotal = refTotal;
    int bestConsensus = -1;
    std::vector<int64_t> bestScores;
    std::vector<int> bestAt;
    std::vector<int64_t> scores(reads.size());
    std::vector<int> ats(reads.size());
    for (size_t c = 0; c < order.size(); ++c) {
        const RealignIndel& d = order[c].first;
        if (d.pos < cs || d.pos + d.deleted > ce) continue;
        // With cs = 100, a 3-base deletion at 110 joins the first 10 bases to those from offset
        // 13. shift is -3, so a read at 120 is centred on 17 instead of 20.
        const std::string seq = window.substr(0, static_cast<size_t>(d.pos - cs)) + d.inserted +
                                window.substr(static_cast<size_t>(d.pos + d.deleted - cs));
        const int shift = static_cast<int>(d.inserted.size()) - d.deleted;
        int64_t total = 0;
        // No term is negative, so a total that has reached bestTotal cannot win and the loop
        // stops. scores is copied only after a full pass, so entries left from an earlier
        // candidate are never taken.
        for (size_t i = 0; i < reads.size() && total < bestTotal; ++i) {
            const Scored& s = scored[i];
            const int center = static_cast<int>(s.pos - cs) + (s.pos >= d.pos ? shift : 0);
            scores[i] =
                s.n > 0 && refScore[i] > 0
                    ? bestPlacement(s, seq.data(), static_cast<int>(seq.size()), center, reach, &ats[i])
                    : INT64_MAX;
            if (ats[i] < 0) scores[i] = INT64_MAX;
            total += std::min(scores[i], refScore[i]);
        }
        if (total < bestTotal) {
            bestTotal = total;
            bestConsensus = static_cast<int>(c);
            bestScores = scores;
            bestAt = ats;
        }
    }
    // A drop from 120 to 80 is refused, one from 120 to 70 is taken.
    if (bestConsensus < 0 || refTotal - bestTotal < kMinImprovement) return out;
    out.realigned = true;

    const RealignIndel& d = order[static_cast<size_t>(bestConsensus)].first;
    Cigar hap;
    // Writes the consensus as a CIGAR against the window: cs = 100, ce = 160 and a 3-base deletion
    // at 110 give 10M3D47M.
    if (d.pos > cs) hap.add(static_cast<int>(d.pos - cs), M);
    if (d.deleted)
        hap.add(d.deleted, D);
    else
        hap.add(static_cast<int>(d.inserted.size()), I);
    if (ce > d.pos + d.deleted) hap.add(static_cast<int>(ce - d.pos - d.deleted), M);

    for (size_t i = 0; i < reads.size(); ++i) {
        if (bestScores[i] >= refScore[i]) continue;
        if (!movable[i]) {
            out.heldBack.push_back(static_cast<int>(i));
            continue;
        }
        const Scored& s = scored[i];
        const Read& r = *reads[i];
        Cigar readCigar;
        readCigar.add(s.n, M);
        Cigar projected;
        // On that consensus, 20 bases placed at offset 5 become 5M3D15M with refOff 5, so newPos
        // is 105.
        const int refOff = CigarUtils::projectCigar(readCigar, hap, projected, bestAt[i]);
        while (!projected.empty() && Cigar::getOp(projected.back()) == D) projected.pop_back();
        const Locus newPos = cs + refOff;
        // A read that starts or ends within inserted bases has no match to anchor that end and is
        // held back.
        bool ok = endsInMatch(projected) && newPos >= refStart &&
                  newPos + projected.getReferenceLength() <= refEnd &&
                  std::abs(static_cast<int64_t>(newPos) - static_cast<int64_t>(r.pos)) <= kMaxShift;
        Cigar aligned;
        if (ok) {
            CigarUtils::leftAlignCigarSequentially(projected, ref, static_cast<int>(refEnd - refStart),
                                                   s.bases, s.n, static_cast<int>(newPos - refStart), 0,
                                                   aligned, true);
            // Left-aligning can push an indel to the read's start, where newPos would no longer
            // name a matched base, so the ends are tested again.
            ok = endsInMatch(aligned);
        }
        if (!ok) {
            out.heldBack.push_back(static_cast<int>(i));
            continue;
        }
        // The clips stay as they were.
        RealignMove m;
        m.pos = newPos;
        int k = 0;
        for (; k < r.cigar_ops && ((r.cigar[k] & 0xf) == 4 || (r.cigar[k] & 0xf) == 5); ++k)
            m.cigar.push_back(r.cigar[k]);
        int tail = r.cigar_ops;
        while (tail > k && ((r.cigar[tail - 1] & 0xf) == 4 || (r.cigar[tail - 1] & 0xf) == 5)) --tail;
        // Only the part between the clips is replaced: 5S30M may become 5S10M3D20M. pos names the
        // first aligned base, so clips do not shift it.
        m.cigar.insert(m.cigar.end(), aligned.begin(), aligned.end());
        for (int t = tail; t < r.cigar_ops; ++t) m.cigar.push_back(r.cigar[t]);
        // A read whose place comes out the same goes into neither list.
        if (m.pos == r.pos && m.cigar.size() == static_cast<size_t>(r.cigar_ops) &&
            std::equal(m.cigar.begin(), m.cigar.end(), r.cigar))
            continue;
        out.moved.push_back(static_cast<int>(i));
        out.moves.push_back(std::move(m));
    }
    return out;
}

} // namespace quiravel
