/*
 * Takes candidate haplotypes to genotype likelihoods, one site at a time. collectHaplotypeEvents
 * files each haplotype's differences from the reference under their positions, and buildSite turns
 * the records of one position into distinct alternates plus hapLists, the haplotypes behind each
 * allele. readAlleleMatrix uses hapLists to reduce read-by-haplotype likelihoods to a
 * read-by-allele matrix, limitAlternates may drop columns from it, and sampleLikelihoods reads
 * what is left, so the calls must come in that order. The members matrix, cols, scores and
 * hapLists carry the state between them and have to stay in step. regionTextSize sizes, ahead of
 * buildSite, the buffer that the allele texts are written to.
 */
#include "algo/vcall/SiteGenotyper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/assembler/Haplotype.h"
#include "base/LogMath.h"

namespace quiravel {

namespace {

// Lower case, N and any other letter fail; an empty run passes.
bool upperACGT(const char* b, int n) {
    for (int i = 0; i < n; ++i)
        if (b[i] != 'A' && b[i] != 'C' && b[i] != 'G' && b[i] != 'T') return false;
    return true;
}

} // namespace

// Adds to map one record per kept event, tagged with the haplotype's index, and fills hapAlleles
// with one entry per haplotype in the same order. Returns the index of the first reference
// haplotype; without one it returns -1, with hapAlleles empty and map untouched.
int collectHaplotypeEvents(const std::vector<const Haplotype*>& haps, bool givenOnly, VarMap& map,
                           std::vector<Allele>& hapAlleles, int varTypes, int maxMnpDistance,
                           bool spanningEntries) {
    int refIndex = -1;
    for (size_t i = 0; i < haps.size(); ++i)
        if (haps[i]->isRef) {
            refIndex = (int)i;
            break;
        }
    hapAlleles.clear();
    if (refIndex < 0) return -1;
    const Haplotype& ref = *haps[(size_t)refIndex];
    std::vector<Event> events;
    for (size_t i = 0; i < haps.size(); ++i) {
        const Haplotype& h = *haps[i];
        events.clear();
        h.getEvents(ref, events, maxMnpDistance);
        int64_t prevPos = -1;
        // The positions inside the last kept event that the haplotype
        // crosses with a deletion or a multi-base substitution.
        std::vector<uint32_t> insertionStarts;
        // Gathered before the main loop, because a deletion's positions are written out before the
        // insertion that follows it is reached.
        if (spanningEntries)
            for (const Event& ev : events)
                if (ev.type == Event::EVENT_INSERTION) insertionStarts.push_back((uint32_t)ev.loc.start);
        VarRecord* lastKept = nullptr;
        uint32_t lastPos = 0;
        auto addSpanning = [&]() {
            if (!spanningEntries || !lastKept) return;
            // A deletion of 5 reference bases to 2 at position 100 gives entries at 102, 103 and
            // 104; a substitution of 3 bases by 3 gives entries at 101 and 102. Single-base
            // changes and insertions cross nothing and return here.
            const int n = lastKept->ref.length, k = lastKept->alt.length;
            const bool substitution = lastKept->alt.tag != kIndelFlag;
            if (n <= 1 || (k >= n && !substitution)) return;
            const VarRecord rec = *lastKept;
            for (int j = k >= n ? 1 : k; j <= n - 1; ++j) {
                const uint32_t p = lastPos + (uint32_t)j;
                // An insertion starting at the last crossed position has a record of its own
                // there, so no spanning entry is added.
                if (j == n - 1 &&
                    std::find(insertionStarts.begin(), insertionStarts.end(), p) != insertionStarts.end())
                    continue;
                map[p].push_back(VarRecord{rec.index, Allele{rec.ref.bases + j, 1, 0}, kEmptyAllele});
            }
            lastKept = nullptr;
        };
        for (const Event& ev : events) {
            const bool clip = ev.type == Event::EVENT_SOFTCLIP;
            const int kind = clip ? kVarBreakend : ev.type == Event::EVENT_SNP ? kVarSubstitution : kVarIndel;
            const uint32_t pos = (uint32_t)ev.loc.start;
            // Looked up with find, since map[pos] would create the very position being tested for.
            if (givenOnly && map.find(pos) == map.end()) continue;
            if (!(varTypes & kind)) continue;
            // An event at 1000 on a reference haplotype that starts at 900 has its bases at offset
            // 100.
            const char* rb = ref.bases + (ev.loc.start - ref.loc.start);
            const int rl = ev.loc.end - ev.loc.start;
            const char* ab = h.bases + ev.altOffset;
            if (!upperACGT(rb, rl) || !upperACGT(ab, ev.altLength)) continue;
            // Held back while the event shares the previous one's position, as the merge below may
            // still lengthen that record.
            if (!(prevPos == (int64_t)pos && !map[pos].empty())) addSpanning();
            std::vector<VarRecord>& entry = map[pos];
            if (clip) {
                // A breakend stands alone: it is merged with no neighbour.
                const int32_t flag = ev.altOffset == 0 ? kLeadBreakendFlag : kTrailBreakendFlag;
                entry.push_back(VarRecord{(int32_t)i, Allele{rb, rl, 0}, Allele{ab, ev.altLength, flag}});
                // Resetting prevPos keeps a following event at this position from being merged
                // into the breakend.
                prevPos = -1;
                continue;
            }
            if (prevPos == (int64_t)pos && !entry.empty()) {
                VarRecord& last = entry.back();
                // A substitution (1 and 1) followed by a deletion (4 and 1) at the same position
                // becomes one record of 4 and 1. It keeps the first event's bases and tag, so
                // buildSite still takes its first base from the haplotype.
                last.ref.length = std::max(last.ref.length, rl);
                last.alt.length = std::max(last.alt.length, ev.altLength);
            } else {
                const bool indel = ev.type == Event::EVENT_INSERTION || ev.type == Event::EVENT_DELETION;
                entry.push_back(VarRecord{(int32_t)i, Allele{rb, rl, 0},
                                          Allele{ab, ev.altLength, indel ? kIndelFlag : 0}});
                lastKept = spanningEntries ? &entry.back() : nullptr;
                lastPos = pos;
            }
            prevPos = pos;
        }
        addSpanning();
        // A haplotype without a stored length is measured up to its terminating null.
        int32_t len = (int32_t)h.len;
        if (len == 0 && h.bases) len = (int32_t)strlen(h.bases);
        Allele a{h.bases, len, h.isRef ? 1 : 0};
        // A symbolic allele in angle brackets is replaced by its one-character code when it has
        // one; the tag, 1 for the reference, is kept.
        if (len >= 3 && h.bases[0] == '<' && h.bases[len - 1] == '>') {
            const char* code = symbolicAlleleCode(h.bases, len);
            if (code && *code) a = Allele{code, 1, a.tag};
        }
        hapAlleles.push_back(a);
    }
    return refIndex;
}

// Adds up, for each haplotype in list, the likelihoods of the reads that clearly favour allele
// column col, and returns the best haplotype with its sum, the earlier one on a tie. An empty list
// gives {-1, 0}; if no read supports the allele, the first haplotype is returned with 0.
std::pair<int, double> pickBndHaplotype(size_t col, size_t cols, size_t R, size_t H,
                                        const std::vector<int>& list, const std::vector<double>& L,
                                        const std::vector<double>& RA) {
    if (list.empty()) return {-1, 0.0};
    std::vector<double> score(list.size(), 0.0);
    for (size_t j = 0; j < R; ++j) {
        const double* row = &RA[j * cols];
        if (std::isnan(row[0])) continue;
        // A gap of 0.2 counts: a hair of tolerance keeps cells such as
        // -0.8 against -1.0, whose difference rounds below 0.2, supporting.
        bool supports = true;
        // The comparison is negated so that a NaN in another column also counts as no support.
        for (size_t c = 0; c < cols && supports; ++c)
            if (c != col && !(row[col] - row[c] >= 0.2 - 1e-9)) supports = false;
        if (!supports) continue;
        for (size_t k = 0; k < list.size(); ++k) score[k] += L[j * H + (size_t)list[k]];
    }
    size_t best = 0;
    for (size_t k = 1; k < list.size(); ++k)
        if (score[k] > score[best]) best = k;
    return {list[best], score[best]};
}

std::string breakendHaplotypeText(const Haplotype& h, const Allele& alt) {
    // alt is a breakend text as buildSite makes it: the clipped bases plus an anchor base and a
    // dot. For a haplotype of 100 and a text of 12, 10 bases are clipped and 90 aligned; with the
    // dot in front the aligned part starts at offset 10, otherwise at 0.
    const size_t aligned = h.len + 2 - (size_t)alt.length;
    const size_t from = alt.bases[0] == '.' ? (size_t)alt.length - 2 : 0;
    std::string text(h.bases + from, aligned);
    text += '|';
    text += h.cigar.toString();
    return text;
}

// With givenOpen only the given records, those with a negative index, set the span; if there are
// none it is 0.
int SiteGenotyper::siteRefLength(const std::vector<VarRecord>& records, bool givenOpen) {
    int M = 0;
    for (const VarRecord& r : records)
        if (!givenOpen || r.index < 0) M = std::max(M, r.ref.length);
    return M;
}

// An upper bound for positions in [from, to). buildSite writes at most alt + M - ref characters,
// or alt + 1 for a breakend, and alt + M + 1 covers both.
size_t SiteGenotyper::regionTextSize(const VarMap& map, uint32_t from, uint32_t to, bool givenOpen) {
    size_t n = 0;
    for (auto it = map.lower_bound(from); it != map.end() && it->first < to; ++it) {
        const int M = siteRefLength(it->second, givenOpen);
        for (const VarRecord& r : it->second)
            if (r.alt.length > 0) n += (size_t)r.alt.length + (size_t)M + 1;
    }
    return n;
}

// Rewrites the alternates so that all of them replace the same M reference bases, and returns M.
// On return hapLists[0] holds the haplotypes of the reference allele and hapLists[k + 1] those of
// alts[k]. The texts live in buf, so it must not be resized while the alleles are in use.
int SiteGenotyper::buildSite(std::vector<VarRecord>& records, const char* refAtP, int H, bool givenOpen,
                             std::vector<char>& buf, size_t& used, std::vector<Allele>& alts, bool& allSnp,
                             bool emptyMarks) {
    const int M = siteRefLength(records, givenOpen);
    alts.clear();
    hapLists.assign(1, std::vector<int>());
    marked_.assign((size_t)std::max(H, 0), 0);
    allSnp = true;
    for (VarRecord& rec : records) {
        if (rec.alt.length == 0) {
            // Such a haplotype then belongs to no allele at all: it is kept out of the reference
            // list and gets no alternate.
            if (emptyMarks && rec.index >= 0 && (size_t)rec.index < marked_.size())
                marked_[(size_t)rec.index] = 1;
            continue;
        }
        if (rec.index < 0) {
            rec.ref.bases = refAtP;
        } else {
            // Marked before the record can be skipped below, so a haplotype whose event is dropped
            // does not pass for a reference carrier.
            if ((size_t)rec.index < marked_.size()) marked_[(size_t)rec.index] = 1;
            if (givenOpen && rec.ref.length > M) continue;
        }
        const int r = rec.ref.length, n = rec.alt.length;
        if (rec.alt.tag & (kLeadBreakendFlag | kTrailBreakendFlag)) {
            // The clipped bases with the anchor base and a dot on the side
            // of the unaligned sequence; no reference bases follow.
            const size_t need = (size_t)n + 1;
            if (used + need > buf.size()) continue;
            char* t = &buf[used];
            // With anchor T, the leading bases ACGT become .ACGT and the trailing bases TACG
            // become TACG. with the dot last.
            if (rec.alt.tag & kLeadBreakendFlag) {
                t[0] = '.';
                if (n > 1) memcpy(t + 1, rec.alt.bases, (size_t)(n - 1));
                t[n] = refAtP[0];
            } else {
                t[0] = refAtP[0];
                if (n > 1) memcpy(t + 1, rec.alt.bases + 1, (size_t)(n - 1));
                t[n] = '.';
            }
            used += need;
            rec.alt = Allele{t, n + 1, M - r};
        } else if (!(r == M && !(rec.alt.tag & kIndelFlag))) {
            // Over the reference ACGT (M 4), a substitution of A by G is written as GCGT, and an
            // insertion of GG after A as AGGCGT.
            const size_t need = (size_t)(n + M - r);
            if (used + need > buf.size()) continue; // sized by regionTextSize; never short
            char* t = &buf[used];
            t[0] = (rec.alt.tag & kIndelFlag) ? rec.ref.bases[0] : rec.alt.bases[0];
            if (n > 1) memcpy(t + 1, rec.alt.bases + 1, (size_t)(n - 1));
            if (M > r) memcpy(t + n, refAtP + r, (size_t)(M - r));
            used += need;
            // From here on the tag is the number of reference bases appended, no longer the flags.
            rec.alt = Allele{t, n + M - r, M - r};
        } else {
            rec.alt.tag = 0;
        }
        // Records that spell the same text share one allele, whichever haplotype they came from.
        size_t k = 0;
        for (; k < alts.size(); ++k)
            if (alts[k].length == rec.alt.length &&
                memcmp(alts[k].bases, rec.alt.bases, (size_t)rec.alt.length) == 0)
                break;
        if (k < alts.size()) {
            if (rec.index >= 0) hapLists[k + 1].push_back(rec.index);
        } else {
            // A haplotype's allele that matches no given one is left out, so the given records
            // must come before the haplotypes' records.
            if (givenOpen && rec.index >= 0) continue;
            alts.push_back(rec.alt);
            hapLists.push_back(rec.index >= 0 ? std::vector<int>{rec.index} : std::vector<int>());
        }
        // Tested on the event's own lengths, so a single-base change stretched to M bases still
        // counts as a SNP.
        if (!(r == 1 && n == 1)) allSnp = false;
    }
    for (int h = 0; h < H; ++h)
        if (!marked_[(size_t)h]) hapLists[0].push_back(h);
    return M;
}

// Fills one row per read and one column per allele, a cell being the best likelihood among the
// allele's haplotypes. With nonRef a last column stands for any other allele.
void SiteGenotyper::readAlleleMatrix(const std::vector<double>& L, size_t R, size_t H, uint32_t P, int M,
                                     const std::vector<int64_t>& S, const std::vector<int64_t>& E,
                                     bool nonRef) {
    const size_t A1 = hapLists.size();
    const size_t C = A1 + (nonRef ? 1 : 0);
    cols = C;
    matrix.assign(R * C, 0.0);
    scores.assign(C, 0.0);
    const int64_t p = P;
    for (size_t j = 0; j < R; ++j) {
        double* row = &matrix[j * C];
        // A NaN for the first haplotype marks the whole read as unusable; it is passed on to every
        // cell and adds nothing to the scores.
        const double first = L[j * H];
        // The read does not reach within 2 bases of the site.
        const bool away = S[j] >= p + M + 2 || p >= E[j] + 2;
        for (size_t a = 0; a < A1; ++a) {
            double& cell = row[a];
            if (away) {
                cell = std::nan("");
            } else if (std::isnan(first)) {
                cell = first;
            } else {
                double best = -INFINITY;
                // An allele without haplotypes keeps minus infinity, which also pulls its score to
                // the bottom for limitAlternates.
                for (int h : hapLists[a]) best = std::max(best, L[j * H + (size_t)h]);
                cell = best;
                scores[a] += best;
            }
        }
        if (!nonRef) continue;
        double& cell = row[A1];
        if (away) {
            cell = std::nan("");
        } else if (std::isnan(first)) {
            cell = first;
        } else {
            // Any other allele: the second-best of the alleles at hand.
            double b1 = -INFINITY, b2 = -INFINITY;
            // Cells of -1, -3 and -7 give -3; two equal best cells give that same value.
            for (size_t a = 0; a < A1; ++a) {
                if (row[a] > b1) {
                    b2 = b1;
                    b1 = row[a];
                } else if (row[a] > b2) {
                    b2 = row[a];
                }
            }
            cell = b1 > -INFINITY ? b2 : std::nan("");
        }
    }
    // Sums of log10 likelihoods at or below 0 cannot beat this, so the reference sorts first in
    // limitAlternates and sorted[X] is the X-th best alternate.
    scores[0] = 0;
}

// Keeps at most X alternates by score, in their former order, and returns their indices; X of 0
// means no limit. The caller has to thin its own list of alternates to match.
std::vector<int> SiteGenotyper::limitAlternates(int X, size_t R, bool nonRef) {
    const size_t extra = nonRef ? 1 : 0;
    const size_t A = cols - 1 - extra;
    std::vector<int> kept;
    if (X == 0 || (size_t)X >= A) {
        for (size_t a = 0; a < A; ++a) kept.push_back((int)a);
        return kept;
    }
    std::vector<double> sorted(scores.begin(), scores.begin() + (long)(A + 1));
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    const double U = sorted[(size_t)X];
    // For X 2 and scores 0, -5, -8, -8 the cutoff is -8 with one place left, so the first -8 is
    // kept and the second dropped.
    int places = 0;
    for (int i = 0; i <= X; ++i)
        if (sorted[(size_t)i] == U) ++places;
    for (size_t a = 0; a < A; ++a) {
        const double s = scores[a + 1];
        if (s < U) continue;
        if (s == U) {
            if (places == 0) continue;
            --places;
        }
        kept.push_back((int)a);
    }
    // When the cutoff equals the reference's score, the reference was counted among the places,
    // and one alternate too many can get through.
    if (kept.size() > (size_t)X) kept.resize((size_t)X);
    const size_t nc = kept.size() + 1 + extra;
    std::vector<double> m(R * nc);
    for (size_t j = 0; j < R; ++j) {
        m[j * nc] = matrix[j * cols];
        for (size_t k = 0; k < kept.size(); ++k) m[j * nc + k + 1] = matrix[j * cols + (size_t)kept[k] + 1];
        // The last column is carried over as computed, so it still reflects the alternates being
        // dropped.
        if (nonRef) m[j * nc + nc - 1] = matrix[j * cols + cols - 1];
    }
    matrix.swap(m);
    std::vector<std::vector<int>> lists{hapLists[0]};
    std::vector<double> sc{scores[0]};
    for (int k : kept) {
        lists.push_back(hapLists[(size_t)k + 1]);
        sc.push_back(scores[(size_t)k + 1]);
    }
    if (nonRef) sc.push_back(scores[cols - 1]);
    hapLists.swap(lists);
    scores.swap(sc);
    // Set last, because the copying above still needs the old column count.
    cols = nc;
    return kept;
}

// Gives one value per genotype for the reads of one sample, scaled so that the best is 0.
// Genotypes run 0/0, 0/1, 1/1, 0/2 and so on, with the last allele varying slowest; 3 alleles at
// ploidy 2 give 6 values.
void SiteGenotyper::sampleLikelihoods(size_t R, int sample, const std::vector<int>& rowSample, int ploidy,
                                      std::vector<double>& out) const {
    out.clear();
    const size_t n = cols;
    if (ploidy == 2) {
        for (size_t k = 0; k < n; ++k)
            for (size_t i = 0; i <= k; ++i) {
                double sum = 0;
                for (size_t j = 0; j < R; ++j) {
                    if (rowSample[j] != sample) continue;
                    const double* row = &matrix[j * n];
                    if (std::isnan(row[0])) continue;
                    // Each read comes from either copy with equal chance, so the two likelihoods
                    // are averaged.
                    sum += log10Add(row[k], row[i]) - log10Int(2);
                }
                out.push_back(sum);
            }
    } else {
        // c[a] is the number of copies of allele a, and the counts always add up to the ploidy.
        std::vector<int> c(n, 0);
        c[0] = ploidy;
        const double lp = log10Int(ploidy);
        while (true) {
            double sum = 0;
            for (size_t j = 0; j < R; ++j) {
                if (rowSample[j] != sample) continue;
                const double* row = &matrix[j * n];
                if (std::isnan(row[0])) continue;
                double acc = -INFINITY;
                // Alleles are weighted by their copies: counts of 2 and 1 at ploidy 3 give (2 x L0
                // + L1) / 3.
                for (size_t a = 0; a < n; ++a)
                    if (c[a] > 0) acc = log10Add(acc, log10Int(c[a]) + row[a]);
                sum += acc - lp;
            }
            out.push_back(sum);
            if (n < 2) break;
            if (c[0] > 0) {
                --c[0];
                ++c[1];
                continue;
            }
            if (n < 3) break;
            // With no copy left on allele 0, the first allele in use passes one copy to the next
            // and returns the rest to allele 0. For ploidy 3 and 3 alleles the counts run 300,
            // 210, 120, 030, 201, 111, 021, 102, 012, 003.
            size_t q = 1;
            while (q < n && c[q] == 0) ++q;
            // All copies sit on the last allele, which is the final genotype.
            if (q >= n - 1) break;
            c[0] = c[q] - 1;
            c[q] = 0;
            ++c[q + 1];
        }
    }
    double m = -INFINITY;
    for (double v : out) m = std::max(m, v);
    // Rounded to tenths of a log10 unit: a value 3.27 below the best becomes -3.3.
    for (double& v : out) v = std::round((v - m) * -10.0) * -0.1;
}

} // namespace quiravel
