/*
 * Turns summed repeat counts into the lines of the model and fits their qualities by simulation.
 * repeatModelText maps each unit to the first member of its class, adds up the counts, and for a
 * row that passes the decay test takes starting qualities from repeatRateFit, which a
 * RepeatSimulation then refines. The constructor builds the reads and the allele once; predict
 * rescores them under new caps, and refine drives predict and score as a descent. Predicted and
 * observed shares both start at copy count lo, which lets score compare them by index.
 */
#include "algo/vcall/RepeatSimulation.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "algo/vcall/PairHMM.h"
#include "algo/vcall/RepeatKey.h"

namespace quiravel {

namespace {

// Unit AC with 2 copies gives 012345ACAC543210: the flanks add 12 characters, the 12 that the
// quality string allows for.
std::string flanked(const std::string& unit, int copies) {
    std::string t = "012345";
    for (int k = 0; k < copies; ++k) t += unit;
    return t + "543210";
}

} // namespace

RepeatSimulation::RepeatSimulation(const std::string& unit, int n, int lo, int hi)
    : hmm_(new PairHMM(0)), n_(n), lo_(lo), hi_(hi) {
    // One quality string serves all reads, so it is sized for the longest, hi copies: 22
    // characters for hi 5 and a unit of 2.
    quals_.assign(static_cast<size_t>(hi) * unit.size() + 12, static_cast<char>(40));
    // No read can show fewer than no copies: those counts get no read.
    for (int c = std::max(lo, 0); c <= hi; ++c) texts_.push_back(flanked(unit, c));
    // The texts stay in place from here on: the reads point into them.
    for (std::string& t : texts_) {
        std::unique_ptr<SimRead> r(new SimRead);
        r->bases = &t[0];
        r->quals = reinterpret_cast<uint8_t*>(&quals_[0]);
        r->len = static_cast<int32_t>(t.size());
        r->mapq = 254;
        r->pos = 0;
        r->end = static_cast<Locus>(t.size());
        ReadClip c;
        c.read = r.get();
        c.soff = 0;
        c.eoff = r->len;
        c.sloc = 0;
        c.eloc = r->end;
        c.astart = 0;
        c.aend = r->end;
        clips_.push_back(c);
        reads_.push_back(std::move(r));
    }
    // The haplotype keeps a pointer into allele_, so allele_ must not change after this.
    allele_ = flanked(unit, n);
    haplotype_.push_back(Allele{allele_.c_str(), static_cast<int32_t>(allele_.size()), 0});
}

RepeatSimulation::~RepeatSimulation() = default;

bool RepeatSimulation::predict(int insQual, int delQual, std::vector<double>& out) {
    if (insQual < 10 || insQual > 254 || delQual < 10 || delQual > 254) return false;
    // One thread sets the caps and then scores; nothing else uses this
    // pair-HMM, so each call may set them anew.
    hmm_->setParams({{"insQualCap", insQual}, {"delQualCap", delQual}, {"filterPoorlyModeledRead", 0}});
    row_.assign(clips_.size(), 0.0);
    if (!clips_.empty())
        hmm_->calc(clips_, haplotype_, row_.data(), 0, static_cast<unsigned>(clips_.size()), 0);
    // The copy counts below zero come first and keep a share of 0.
    const size_t none = static_cast<size_t>(std::max(0, std::min(hi_, -1) - lo_ + 1));
    // With lo -2 and hi 5, none is 2: two zeros, then the six scored counts 0 to 5, so entry c -
    // lo holds for every count.
    out.assign(none + row_.size(), 0.0);
    double sum = 0;
    for (size_t i = 0; i < row_.size(); ++i) {
        // The scores are log10 values; one that is not finite becomes a share of 0 so that it
        // cannot spoil the sum.
        out[none + i] = std::isfinite(row_[i]) ? std::pow(10.0, row_[i]) : 0.0;
        sum += out[none + i];
    }
    // When no read scored, the shares stay 0 instead of becoming 0/0.
    if (sum > 0)
        for (double& v : out) v /= sum;
    return true;
}

double RepeatSimulation::score(const std::vector<double>& predicted,
                               const std::vector<double>& observed) const {
    double e = 0;
    // With n 10 and lo 7, entry 3 is the reference count and is skipped.
    for (size_t i = 0; i < predicted.size() && i < observed.size(); ++i)
        if (static_cast<int>(i) != n_ - lo_) e += (predicted[i] - observed[i]) * (predicted[i] - observed[i]);
    return e;
}

void RepeatSimulation::refine(int& insQual, int& delQual, const std::vector<double>& observed) {
    std::vector<double> p;
    // Starting caps outside the range predict accepts are left as they came.
    if (!predict(insQual, delQual, p)) return;
    double best = score(p, observed);
    const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    // Each round tries the four steps from the same point and takes the one with the lowest
    // distance, the earlier on a tie. The distance must fall strictly and the caps are bounded, so
    // the loop ends.
    for (;;) {
        int pick = -1;
        for (int s = 0; s < 4; ++s) {
            // A step out of range is passed over, which keeps the caps within 10..254.
            if (!predict(insQual + steps[s][0], delQual + steps[s][1], p)) continue;
            const double e = score(p, observed);
            if (e < best) {
                best = e;
                pick = s;
            }
        }
        if (pick < 0) return;
        insQual += steps[pick][0];
        delQual += steps[pick][1];
    }
}

std::string repeatModelText(const std::map<uint32_t, std::vector<uint32_t>>& counts, double minDecay,
                            int64_t minGroupCount) {
    std::map<RepeatKey, std::string> canonicalOf; // unit part -> canonical unit
    std::map<std::string, std::set<std::string>> members;
    std::map<std::string, std::map<int, std::vector<uint32_t>>> classes;
    for (const auto& e : counts) {
        const RepeatKey unitPart = repeatKeyUnitPart(e.first);
        // The first unit seen of a class registers all its members, so the others need no second
        // lookup.
        if (canonicalOf.count(unitPart)) continue;
        const std::set<std::string> m = repeatUnitMembers(repeatKeyUnit(e.first));
        for (const std::string& u : m) canonicalOf[repeatKeyUnitPart(makeRepeatKey(u, 1))] = *m.begin();
        members[*m.begin()] = m;
    }
    for (const auto& e : counts) {
        std::vector<uint32_t>& v = classes[canonicalOf[repeatKeyUnitPart(e.first)]][repeatKeyCopies(e.first)];
        // Rows of one class may differ in length: {0,5,9} and {1,2} add up to {1,7,9}.
        if (v.size() < e.second.size()) v.resize(e.second.size(), 0);
        for (size_t i = 0; i < e.second.size(); ++i) v[i] += e.second[i];
    }
    std::string text;
    char buf[64];
    for (const auto& cls : classes) {
        const std::string& unit = cls.first;
        for (const auto& row : cls.second) {
            const int n = row.first;
            const std::vector<uint32_t>& m = row.second;
            const RepeatDecay d = repeatDecayWalk(m, n, minDecay);
            // The walk must reach at least one count on each side of n, or there is nothing to fit
            // an insertion or a deletion quality to.
            if (d.total < static_cast<double>(minGroupCount) || d.lo >= n || d.hi <= n) continue;
            int ins = 0, del = 0;
            repeatRateFit(m, n, static_cast<int>(unit.size()), d.total, ins, del);
            std::vector<double> observed;
            for (int64_t c = d.lo; c <= d.hi; ++c) observed.push_back(m[static_cast<size_t>(c)] / d.total);
            RepeatSimulation sim(unit, n, static_cast<int>(d.lo), static_cast<int>(d.hi));
            sim.refine(ins, del, observed);
            std::string tail =
                "\t" + std::to_string(n) + "\t" + std::to_string(ins) + "\t" + std::to_string(del);
            char sep = '\t';
            for (int64_t c = d.lo; c <= d.hi; ++c) {
                std::snprintf(buf, sizeof buf, "%c%" PRId64 ":%f", sep, c,
                              -10 * std::log10(m[static_cast<size_t>(c)] / d.total));
                tail += buf;
                sep = ',';
            }
            // Every member of the class gets the same line, even one that had no counts of its
            // own.
            for (const std::string& u : members[unit]) text += u + tail + "\n";
        }
    }
    return text;
}

} // namespace quiravel
