/*
 * Walks a haplotype's cigar to list its differences from the reference haplotype, formats and
 * orders haplotypes, and stores unique copies of them. Both event getters run the same walk, which
 * keeps one offset into the reference bases and one into the haplotype's and moves each by what a
 * cigar element consumes. The result set detects duplicates by length and bases, so score, cigar
 * and location play no part. Its set and its vector hold the same pointers, and the vector is used
 * to delete them.
 */
#include "algo/assembler/Haplotype.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Check.h"

namespace quiravel {

namespace {
bool acgt(const char* s, int n) {
    for (int k = 0; k < n; ++k)
        if (baseCode[s[k]] > 3) return false;
    return true;
}
} // namespace

std::string GenomeLoc::toString() const {
    QV_CHECK(contigName);
    char buf[1024];
    snprintf(buf, sizeof buf, "%s:%d-%d", contigName, start + 1, end);
    return buf;
}

Haplotype::~Haplotype() {
    if (ownsBases) free(bases);
}

void Haplotype::getEvents(const Haplotype& ref, std::vector<Event>& events, int mnpDistance) const {
    walkEvents(ref, events, mnpDistance, true);
}

void Haplotype::getEventsWithoutBaseCheck(const Haplotype& ref, std::vector<Event>& events,
                                          int mnpDistance) const {
    walkEvents(ref, events, mnpDistance, false);
}

void Haplotype::walkEvents(const Haplotype& ref, std::vector<Event>& events, int mnpDistance,
                           bool check) const {
    // Both are offsets into the base arrays, not genome positions: with ref.loc.start 100 and
    // loc.start 110 the walk begins at reference offset 10.
    int refPos = loc.start - ref.loc.start, hapPos = 0;
    const int32_t r0 = ref.loc.start;
    auto push = [&](int32_t type, int32_t s, int32_t e, int32_t off, int32_t n) {
        Event ev;
        ev.type = type;
        ev.loc.start = r0 + s;
        ev.loc.end = r0 + e;
        ev.loc.contigName = ref.loc.contigName;
        ev.haplotype = this;
        ev.altOffset = off;
        ev.altLength = n;
        events.push_back(ev);
    };
    const size_t nElem = cigar.size();
    for (size_t iC = 0; iC < nElem; ++iC) {
        const CigarOperator op = Cigar::getOp(cigar[iC]);
        const int n = static_cast<int>(Cigar::getLength(cigar[iC]));
        switch (op) {
            case M:
            case EQ:
            case X: {
                int first = -1, last = -1;
                for (int j = 0; j < n; ++j) {
                    char a = ref.bases[refPos + j], b = bases[hapPos + j];
                    bool mismatch = a != b && (!check || (baseCode[a] <= 3 && baseCode[b] <= 3));
                    if (mnpDistance <= 0) {
                        if (mismatch) push(Event::EVENT_SNP, refPos + j, refPos + j + 1, hapPos + j, 1);
                        continue;
                    }
                    if (mismatch) {
                        if (first < 0) first = j;
                        last = j;
                    } else if (first >= 0 && j - last == mnpDistance) {
                        // The run closes at the matching base that lies mnpDistance past the last
                        // mismatch. With distance 2, mismatches at 2 and 4 become one event of
                        // three bases, while 2 and 5 stay apart because base 4 closes the first
                        // run.
                        push(Event::EVENT_SNP, refPos + first, refPos + last + 1, hapPos + first,
                             last - first + 1);
                        first = -1;
                    }
                }
                if (first >= 0)
                    push(Event::EVENT_SNP, refPos + first, refPos + last + 1, hapPos + first,
                         last - first + 1);
                refPos += n;
                hapPos += n;
                break;
            }
            case I:
                // The anchor is the base before the insertion: 5M2I5M from offset 0 gives
                // reference 4 to 5 and three haplotype bases from offset 4. An insertion at either
                // end of the cigar makes no event, yet hapPos still moves past it.
                if (iC != 0 && iC != nElem - 1 && refPos > 0 &&
                    (!check || (baseCode[ref.bases[refPos - 1]] <= 3 && acgt(bases + hapPos, n))))
                    push(Event::EVENT_INSERTION, refPos - 1, refPos, hapPos - 1, n + 1);
                hapPos += n;
                break;
            case D:
                // The range covers the anchor and the deleted bases, the alternative just the
                // anchor: 5M2D5M gives reference 4 to 7 and one base at haplotype offset 4.
                if (refPos >= 1 &&
                    (!check || (baseCode[ref.bases[refPos - 1]] <= 3 && acgt(ref.bases + refPos, n))))
                    push(Event::EVENT_DELETION, refPos - 1, refPos + n, hapPos - 1, 1);
                refPos += n;
                break;
            case S: {
                QV_CHECK(iC == 0 || iC == nElem - 1);
                // A leading clip is anchored on the aligned base after it, a trailing one on the
                // base before it, so altLength is n + 1 either way. 3S5M gives four bases from
                // offset 0, 5M3S four from offset 4.
                const int delta = iC == 0 ? 0 : -1;
                QV_CHECK(refPos + delta >= 0);
                if (!check || (baseCode[ref.bases[refPos + delta]] <= 3 && acgt(bases + hapPos, n)))
                    push(Event::EVENT_SOFTCLIP, refPos + delta, refPos + delta + 1, hapPos + delta, n + 1);
                hapPos += n;
                break;
            }
            default:
                if (Cigar::consumesReference(op)) refPos += n;
                if (Cigar::consumesRead(op)) hapPos += n;
        }
    }
}

std::string Haplotype::toString(bool withScore) const {
    std::string s = "bases=";
    s.append(bases, len);
    int printed = withScore ? static_cast<int>(std::round(score * 1000)) : 0;
    char buf[1024];
    snprintf(buf, sizeof buf, ",len=%zu,GenomeLoc=%s,isRef=%c,score=%d*.001,cigar=%s", len,
             loc.toString().c_str(), isRef ? 't' : 'f', printed, cigar.toString().c_str());
    return s + buf;
}

void Haplotype::print(FILE* out, const Haplotype& ref, bool withScore) const {
    std::vector<Event> events;
    getEvents(ref, events, 0);
    fprintf(out, "%s,events=EventMap{", toString(withScore).c_str());
    for (const Event& e : events)
        fprintf(out, "%s/%.*s,", e.loc.toString().c_str(), e.altLength, bases + e.altOffset);
    fputs("}", out);
}

bool HaplotypeLengthThenBases::operator()(const Haplotype* a, const Haplotype* b) const {
    if (a == b) return false;
    if (a->len != b->len) return a->len < b->len;
    if (a->bases == b->bases) return false;
    // The lengths are equal here, so the bound keeps the comparison inside both buffers, which
    // need no terminating zero.
    return strncmp(a->bases, b->bases, a->len) < 0;
}

bool HaplotypeOrder::operator()(const Haplotype* x, const Haplotype* y) const {
    // The reference first; two reference haplotypes are equivalent here, so
    // the order stays a strict weak ordering.
    if (x->isRef || y->isRef) return x->isRef && !y->isRef;
    // Comparing whole millionths instead of using a tolerance keeps ties transitive, which sorting
    // needs: 0.5000001 and 0.5000004 both become 500000 and fall through to length and bases.
    int32_t sx = static_cast<int32_t>(x->score * 1e6), sy = static_cast<int32_t>(y->score * 1e6);
    if (sx != sy) return sx > sy;
    return HaplotypeLengthThenBases()(x, y);
}

AssemblyResultSet::~AssemblyResultSet() {
    for (Haplotype* h : haplotypes) delete h;
}

bool AssemblyResultSet::add(const Haplotype* h) {
    QV_CHECK(h != nullptr);
    if (uniqueHaplotypes.count(const_cast<Haplotype*>(h))) return false;
    auto copy = std::make_unique<Haplotype>();
    copy->bases = strndup(h->bases, h->len);
    copy->ownsBases = true;
    copy->len = h->len;
    copy->loc = h->loc;
    copy->isRef = h->isRef;
    copy->score = h->score;
    copy->cigar = h->cigar;
    Haplotype* raw = copy.release(); // owned by `haplotypes`, deleted in the destructor
    // The set orders by len and bases through the pointer, so these must not change while the
    // haplotype is in it.
    uniqueHaplotypes.insert(raw);
    haplotypes.push_back(raw);
    if (raw->isRef && !refHaplotype) refHaplotype = raw;
    return true;
}

AssemblyResult::AssemblyResult(AssemblyStatus s, GRAPH::SeqStringGraph* g) : status(s), pGraph_(g) {
    // Only a failed assembly may come without a graph.
    QV_CHECK(status == FAILED || pGraph_ != nullptr);
}

} // namespace quiravel
