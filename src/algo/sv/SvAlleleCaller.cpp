#include "algo/sv/SvAlleleCaller.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/SmithWaterman.h"

namespace quiravel {

namespace {

const SMITHWATERMAN::Parameters& haplotypeScoring() {
    static const SMITHWATERMAN::Parameters p(4, -3, -50, -1);
    return p;
}

int largestIndel(const Cigar& c) {
    int m = 0;
    for (uint32_t e : c)
        if (Cigar::getOp(e) == I || Cigar::getOp(e) == D)
            m = std::max(m, static_cast<int>(Cigar::getLength(e)));
    return m;
}

struct EventAllele {
    int hap;
    const char* refText;
    int refLen;
    const char* altText;
    int altLen;
};

} // namespace

void SvAlleleCaller::anchorLeadingIndel(Cigar& cigar) {
    if (cigar.size() < 2) return;
    const CigarOperator first = Cigar::getOp(cigar[0]);
    if ((first != I && first != D) || Cigar::getOp(cigar[1]) != M) return;
    Cigar out;
    out.add(1, M);
    out.add(static_cast<int>(Cigar::getLength(cigar[0])), first);
    const int second = static_cast<int>(Cigar::getLength(cigar[1]));
    if (second > 1) out.add(second - 1, M);
    for (size_t i = 2; i < cigar.size(); ++i)
        out.add(static_cast<int>(Cigar::getLength(cigar[i])), Cigar::getOp(cigar[i]));
    cigar.swap(out);
}

bool SvAlleleCaller::hasLinkedIndel(const Cigar& cigar, int minSvSize) {
    for (size_t i = 1; i < cigar.size(); ++i) {
        const CigarOperator a = Cigar::getOp(cigar[i - 1]), b = Cigar::getOp(cigar[i]);
        if ((a == I || a == D) && (b == I || b == D) &&
            static_cast<int>(std::min(Cigar::getLength(cigar[i - 1]), Cigar::getLength(cigar[i]))) >=
                minSvSize)
            return true;
    }
    return false;
}

void SvAlleleCaller::callFromConsensus(int32_t tid, const char* contigName, uint32_t s, uint32_t e,
                                       const std::string& ref, const std::vector<ConsensusCluster>& clusters,
                                       bool combineHaplotypes, bool withoutBaseCheck, bool countReads,
                                       const SvAlleleCallSettings& settings,
                                       std::deque<SVCalledCandidate>& out, const SvHapBamSink* hapBam) {
    GenomeLoc loc;
    loc.start = static_cast<int32_t>(s);
    loc.end = static_cast<int32_t>(e);
    loc.contigName = contigName;
    std::vector<std::unique_ptr<Haplotype>> haps;
    std::vector<std::vector<const AlignedClip*>> hapClips(1);
    haps.push_back(std::make_unique<Haplotype>(ref.data(), ref.size(), loc, true));
    haps[0]->cigar.add(static_cast<int>(ref.size()), M);
    for (const ConsensusCluster& cl : clusters) {
        std::vector<const AlignedClip*> clips;
        for (const AlignedClip& c : cl.clips) clips.push_back(&c);
        if (cl.consensus == ref) {
            hapClips[0] = clips; // the reference's own reads
            continue;
        }
        haps.push_back(std::make_unique<Haplotype>(cl.consensus.data(), cl.consensus.size(), loc, false));
        hapClips.push_back(clips);
    }
    // One or two alternatives are aligned; with none or more, no event arises
    // (the haplotype BAM still shows the window).
    const bool aligned = haps.size() == 2 || haps.size() == 3;
    SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::GAP_OVERHANG);
    auto align = [&](const Haplotype& query, const char* target, int targetLen, Cigar& cigar) {
        cigar.clear();
        SMITHWATERMAN::SWPairwiseAlignmentResult res;
        res.reset(&cigar);
        // The many-alts interface gives the pair's own alignment, with the
        // pruned fills and bounded trace it has for long pairs.
        SMITHWATERMAN::SWAlt alt{query.bases, static_cast<int>(query.len), &res};
        sw.alignMany(target, targetLen, &alt, 1, haplotypeScoring());
        return std::make_pair(res.score, res.alignment_offset);
    };
    std::vector<int> score(haps.size(), 0), maxIndel(haps.size(), 0);
    for (size_t h = 1; aligned && h < haps.size(); ++h) {
        score[h] = align(*haps[h], ref.data(), static_cast<int>(ref.size()), haps[h]->cigar).first;
        maxIndel[h] = largestIndel(haps[h]->cigar);
        if (settings.debug > 1)
            fprintf(stderr, "hap %d align to ref, cigar %s, matching score (%d), maxindel %d \n",
                    static_cast<int>(h), haps[h]->cigar.toString().c_str(), score[h], maxIndel[h]);
    }
    if (combineHaplotypes && haps.size() == 3) {
        // The haplotype with the smaller largest indel, when better explained
        // through the other, takes the other's description of the event.
        const size_t big = maxIndel[1] >= maxIndel[2] ? 1 : 2, small = big == 1 ? 2 : 1;
        Cigar via;
        const auto r = align(*haps[small], haps[big]->bases, static_cast<int>(haps[big]->len), via);
        if (score[small] < r.first) {
            Cigar combined;
            const int start = CigarUtils::projectCigar(via, haps[big]->cigar, combined, r.second);
            if (start == 0 && !hasLinkedIndel(combined, settings.min_sv_size))
                haps[small]->cigar = combined;
            else if (settings.debug > 1)
                fprintf(stderr, "newStart!=0 or hasLinkedIndel in combined cigar, skip\n");
        }
    }
    for (auto& h : haps) anchorLeadingIndel(h->cigar);
    if (hapBam) {
        std::vector<const Haplotype*> view;
        for (const auto& h : haps) view.push_back(h.get());
        SvHapBam::windowRecords(s, e, view, hapClips, *hapBam);
    }
    if (!aligned) return;

    std::map<uint32_t, std::vector<EventAllele>> loci;
    for (size_t h = 0; h < haps.size(); ++h) {
        std::vector<Event> events;
        if (withoutBaseCheck)
            haps[h]->getEventsWithoutBaseCheck(*haps[0], events, 0);
        else
            haps[h]->getEvents(*haps[0], events, 0);
        bool havePrev = false;
        uint32_t prevStart = 0;
        for (const Event& ev : events) {
            if (ev.type != Event::EVENT_INSERTION && ev.type != Event::EVENT_DELETION) continue;
            const uint32_t p = static_cast<uint32_t>(ev.loc.start);
            const char* refText = ref.data() + (p - s);
            const int refLen = ev.loc.end - ev.loc.start;
            const char* altText = haps[h]->bases + ev.altOffset;
            if (!withoutBaseCheck) {
                auto acgt = [](const char* t, int n) {
                    for (int i = 0; i < n; ++i)
                        if (t[i] != 'A' && t[i] != 'C' && t[i] != 'G' && t[i] != 'T') return false;
                    return true;
                };
                if (!acgt(refText, refLen) || !acgt(altText, ev.altLength)) continue;
            }
            if (havePrev && prevStart == p) {
                EventAllele& last = loci[p].back();
                last.refLen = std::max(last.refLen, refLen);
                last.altLen = std::max(last.altLen, ev.altLength);
                continue;
            }
            loci[p].push_back({static_cast<int>(h), refText, refLen, altText, ev.altLength});
            havePrev = true;
            prevStart = p;
        }
    }

    char phaseId[256];
    snprintf(phaseId, sizeof phaseId, "%s_%u_%u", contigName, s, e);
    for (const auto& kv : loci) {
        const uint32_t p = kv.first;
        int R = 0, D = 0;
        for (const EventAllele& a : kv.second) {
            R = std::max(R, a.refLen);
            D = std::max(D, std::abs(a.refLen - a.altLen));
        }
        if (D < settings.min_sv_size) continue;
        std::vector<std::string> alts;
        std::vector<std::vector<int32_t>> alleleHaps(1);
        std::vector<bool> marked(haps.size(), false);
        for (const EventAllele& a : kv.second) {
            if (a.altLen <= 0) continue;
            marked[static_cast<size_t>(a.hap)] = true;
            std::string text(1, ref[p - s]);
            text.append(a.altText + 1, static_cast<size_t>(a.altLen - 1));
            text.append(ref, p - s + static_cast<size_t>(a.refLen), static_cast<size_t>(R - a.refLen));
            const auto it = std::find(alts.begin(), alts.end(), text);
            if (it == alts.end()) {
                alts.push_back(text);
                alleleHaps.push_back({a.hap});
            } else {
                alleleHaps[static_cast<size_t>(it - alts.begin()) + 1].push_back(a.hap);
            }
        }
        for (size_t h = 0; h < haps.size(); ++h)
            if (!marked[h]) alleleHaps[0].push_back(static_cast<int32_t>(h));
        std::vector<int32_t> depths;
        for (const auto& list : alleleHaps) {
            int64_t n = 0;
            for (int32_t h : list)
                for (const AlignedClip* c : hapClips[static_cast<size_t>(h)])
                    n += countReads ? (c->twoSided ? 2 : 1) : 1;
            depths.push_back(static_cast<int32_t>(countReads ? n / 2 : n));
        }
        SVCalledCandidate c;
        c.bnds[0] = {tid, p, true};
        c.bnds[1] = {tid, p + static_cast<uint32_t>(R), false};
        c.kind = true;
        c.consensuses = std::move(alts);
        c.allele_depths = std::move(depths);
        c.phase_id = phaseId;
        c.hap_count = static_cast<int32_t>(haps.size());
        c.allele_haps = std::move(alleleHaps);
        out.push_back(std::move(c));
    }
}

} // namespace quiravel
