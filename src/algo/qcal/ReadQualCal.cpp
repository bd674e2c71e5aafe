/*
 * Turns the counts of a recalibration table into per-read-group lookups and applies them to reads.
 * buildGroup works from coarse to fine: a read-group estimate becomes the prior of the estimate
 * per reported quality, which in turn is the prior of the context and cycle estimates. The last
 * two are stored as differences, so recalibrateRead gets a new quality by adding them to the base
 * value, clamping the sum and mapping it to a quantization level. ensureInit does the building and
 * sets ready_, without which recalibrateRead leaves a read untouched.
 */
#include "algo/qcal/ReadQualCal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <future>

#include "base/thread_coop.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

// The precomputed values of one read group: per event and reported quality
// the value before the covariates, and the covariate corrections. Context
// corrections are kept per quality that has Context rows (4^k keys each);
// cycle corrections per event as one table of [cycle][quality], since
// consecutive bases of a read visit consecutive cycles.
struct ReadQualCal::Lookup {
    static constexpr int kQuals = qcal::kMaxQual + 1;
    bool hasEvent[3] = {false, false, false};
    // The second index spans a whole byte, so any reported quality can be looked up without a
    // range check.
    int16_t base[3][256] = {};
    // Offset of the first key of a quality's block in contextDeltas, or -1 when that quality has
    // no Context rows.
    int32_t contextAt[3][kQuals];
    std::vector<int16_t> contextDeltas;  // 4^k per quality with Context rows
    int cycleSpan[3] = {0, 0, 0};        // largest |cycle| with rows; 0 for none
    // Row cycle + span holds the corrections of a cycle. With span 100, cycle -100 is row 0 and
    // cycle 1 is row 101; row 100 stays zero unless the table has a cycle 0.
    std::vector<int16_t> cycleDeltas[3]; // (2 span + 1) x kQuals

    // Zero is a valid offset, that of the first block, so "none" has to be marked by -1.
    Lookup() { std::fill(&contextAt[0][0], &contextAt[0][0] + 3 * kQuals, -1); }
};

ReadQualCal::ReadQualCal(std::string path) : path_(std::move(path)) {}

ReadQualCal::~ReadQualCal() = default;

void ReadQualCal::setQuantizationLevels(std::vector<int> levels) {
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    levels_ = std::move(levels);
    quantize_ = !levels_.empty();
    if (!quantize_) fprintf(stderr, "Warning: the static quantization level is 0!\n");
}

void ReadQualCal::init() {
    table_ = readQualCalTable(path_);
    platforms_.assign(table_.readGroups.size(), std::string());
}

// Platform names are compared in upper case. An unknown one returns -1 and leaves the recorded
// platform as it was.
int ReadQualCal::addReadGroup(const char* id, const char* platform) {
    if (!id) return -1;
    const auto it = table_.groupIndex.find(id);
    if (it == table_.groupIndex.end()) return -1;
    if (!platform) return it->second;
    std::string upper(platform);
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (qcal::kPlatformCodes.find(upper) == qcal::kPlatformCodes.end()) return -1;
    platforms_[static_cast<size_t>(it->second)] = upper;
    return it->second;
}

void ReadQualCal::ensureInit(thread_coop* queue) {
    if (ready_) return;
    // The rounding rule may be set after the levels, so the level map is
    // made here.
    if (quantize_) {
        for (int q = 0; q <= qcal::kMaxQual; ++q) {
            int level;
            if (roundingDown) {
                // The level just before the first one above q is the largest not above it. With
                // levels 10, 20 and 30, quality 25 gives 20; quality 5 lies below them all and
                // gives the lowest, 10.
                auto it = std::upper_bound(levels_.begin(), levels_.end(), q);
                level = it == levels_.begin() ? levels_.front() : *(it - 1);
            } else {
                // Here the first level not below q competes with the one before it. With levels 10
                // and 20, quality 14 goes to 10 and quality 15, at equal distance, to 20.
                auto it = std::lower_bound(levels_.begin(), levels_.end(), q);
                if (it == levels_.end())
                    level = levels_.back();
                else if (it == levels_.begin() || *it - q <= q - *(it - 1))
                    level = *it; // the higher of two at equal distance
                else
                    level = *(it - 1);
            }
            quantized_[q] = static_cast<uint8_t>(std::min(level, qcal::kMaxQual));
        }
    }
    lookups_.clear();
    // Sized before any task starts: each task then fills only its own element, and the vector does
    // not move under them.
    lookups_.resize(table_.groups.size());
    if (queue) {
        std::vector<std::future<void>> parts;
        for (size_t g = 0; g < table_.groups.size(); ++g)
            parts.push_back(queue->submit([this, g] { buildGroup(static_cast<int>(g)); }));
        // Every task must finish before a failure leaves: they write lookups_.
        std::exception_ptr failure;
        for (auto& f : parts) {
            try {
                queue->get(f);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    } else {
        for (size_t g = 0; g < table_.groups.size(); ++g) buildGroup(static_cast<int>(g));
    }
    // Set only after every group is built. When a task throws, the flag stays false and another
    // call starts again from cleared lookups.
    ready_ = true;
}

// The three stages must run in this order, since each reads out.base as the stage before left it.
// Rows of an event without a read-group row are passed over, and recalibrateRead then leaves that
// event's qualities alone.
void ReadQualCal::buildGroup(int group) {
    const QualCalGroupRows& rows = table_.groups[static_cast<size_t>(group)];
    Lookup& out = lookups_[static_cast<size_t>(group)];
    for (int e = 0; e < 3; ++e) {
        if (!rows.hasGroupRow[e]) continue;
        out.hasEvent[e] = true;
        const double prior0 = prior > 0 && e == qcal::kEventBase ? prior : rows.estimated[e];
        const int a =
            qcal::estimateQuality(rows.groupCount[e].observations, rows.groupCount[e].errors, prior0);
        // Every reported quality starts with the group's estimate, so one without a row of its own
        // falls back to it.
        for (int r = 0; r < 256; ++r) out.base[e][r] = static_cast<int16_t>(a);
    }
    for (const auto& row : rows.quality) {
        const int r = row.first.first, e = row.first.second;
        if (!out.hasEvent[e]) continue;
        out.base[e][r] = static_cast<int16_t>(
            qcal::estimateQuality(row.second.observations, row.second.errors, out.base[e][r]));
    }
    for (const auto& row : rows.contextRows) {
        const int r = std::get<0>(row.first), e = std::get<1>(row.first), key = std::get<2>(row.first);
        if (!out.hasEvent[e]) continue;
        if (out.contextAt[e][r] < 0) {
            const int k =
                e == qcal::kEventBase ? table_.args.mismatchesContextSize : table_.args.indelsContextSize;
            // The new block has 4^k zeros, 16 for k = 2 and 64 for k = 3. An offset is kept rather
            // than a pointer because the vector may move when it grows.
            out.contextAt[e][r] = static_cast<int32_t>(out.contextDeltas.size());
            out.contextDeltas.resize(out.contextDeltas.size() + (size_t{1} << (2 * k)), 0);
        }
        const int b = out.base[e][r];
        // With a base value of 30 and an estimate of 27, -3 is stored. Keys without a row keep 0
        // and change nothing.
        out.contextDeltas[static_cast<size_t>(out.contextAt[e][r] + key)] =
            static_cast<int16_t>(qcal::estimateQuality(row.second.observations, row.second.errors, b) - b);
    }
    const int maxCycle = table_.args.maximumCycleValue;
    // A first pass finds the widest cycle, because the size of the table and the place of each row
    // depend on the span.
    for (const auto& row : rows.cycleRows) {
        const int e = std::get<1>(row.first), cycle = std::get<2>(row.first);
        if (out.hasEvent[e] && cycle <= maxCycle && cycle >= -maxCycle)
            out.cycleSpan[e] = std::max(out.cycleSpan[e], cycle < 0 ? -cycle : cycle);
    }
    for (int e = 0; e < 3; ++e)
        out.cycleDeltas[e].assign((2 * static_cast<size_t>(out.cycleSpan[e]) + 1) * Lookup::kQuals, 0);
    for (const auto& row : rows.cycleRows) {
        const int r = std::get<0>(row.first), e = std::get<1>(row.first), cycle = std::get<2>(row.first);
        if (!out.hasEvent[e] || cycle > maxCycle || cycle < -maxCycle) continue;
        const int b = out.base[e][r];
        out.cycleDeltas[e][static_cast<size_t>(cycle + out.cycleSpan[e]) * Lookup::kQuals +
                           static_cast<size_t>(r)] =
            static_cast<int16_t>(qcal::estimateQuality(row.second.observations, row.second.errors, b) - b);
    }
}

// Each event is handled in a pass of its own. Base qualities come from quals, insertion and
// deletion qualities from the characters of bi and bd; a null text skips its event.
void ReadQualCal::recalibrateRead(const Read& read, uint8_t* quals, char* bi, char* bd,
                                  const QualCalGroup& entry) const {
    if (!read.rg || entry.group < 0 || !ready_ || static_cast<size_t>(entry.group) >= lookups_.size()) return;
    const Lookup& l = lookups_[static_cast<size_t>(entry.group)];
    const int len = read.len;
    if (len <= 0) return;
    const char* bases = read.getBases();
    const bool reverse = (read.flag & BAM_FLAG_REVERSE) != 0;
    const bool second = (read.flag & BAM_FLAG_PAIRED) && (read.flag & BAM_FLAG_READ2);
    const QualCalArguments& args = table_.args;

    // The low-quality tails count as N for the context keys; they come from
    // the reported base qualities, so they are settled before any change.
    int tailLo = 0, tailHi = len;
    while (tailLo < len && quals[tailLo] <= args.lowQualityTail) ++tailLo;
    while (tailHi > tailLo && quals[tailHi - 1] <= args.lowQualityTail) --tailHi;

    for (int e = 0; e < 3; ++e) {
        if (!l.hasEvent[e]) continue;
        char* text = e == qcal::kEventInsertion ? bi : e == qcal::kEventDeletion ? bd : nullptr;
        if (e != qcal::kEventBase && !text) continue;
        const int k = e == qcal::kEventBase ? args.mismatchesContextSize : args.indelsContextSize;
        // Keeps the last k bases at two bits each: for k = 2 the mask is 15.
        const int keyMask = (1 << (2 * k)) - 1;
        // Everything the loop reads is held in locals: its stores go through
        // byte pointers, which could otherwise alias the tables' fields.
        const int span = l.cycleSpan[e];
        const int16_t* cycles = l.cycleDeltas[e].data();
        const int16_t* baseOf = l.base[e];
        const int32_t* contextAt = l.contextAt[e];
        const int16_t* contexts = l.contextDeltas.data();
        const int32_t* baseIndex = qcal::kBaseIndex;
        const uint8_t* levels = quantize_ ? quantized_ : nullptr;
        const int minQ = minQual;
        const bool cycleHere = e == qcal::kEventBase;
        // Offsets are visited in sequencing order, so that the context of
        // each is the last k bases seen: a rolling key, and the number of
        // valid bases it holds.
        int key = 0, valid = 0;
        for (int step = 0; step < len; ++step) {
            // Step counts bases as they were sequenced, while i is the offset in the stored read,
            // which runs backwards on the reverse strand.
            const int i = reverse ? len - 1 - step : step;
            const char base = bases[i];
            const int code =
                i >= tailLo && i < tailHi && base != '*' ? baseIndex[static_cast<uint8_t>(base)] : 4;
            // A base that cannot be part of a context restarts the count. The old key bits may
            // stay, as k valid bases push them out before the key is used again.
            if (code > 3) {
                valid = 0;
            } else {
                // With A, C, G, T as 0 to 3, 3 - code is the complement. A reverse read stored as
                // "GA" is visited as A, then G, which gives 3 and 1: key 13 for k = 2, the context
                // TC.
                key = ((key << 2) | (reverse ? 3 - code : code)) & keyMask;
                ++valid;
            }
            const int r = text ? static_cast<uint8_t>(text[i]) - 33 : quals[i];
            // Tested after the key is updated, so a base whose quality stays unchanged still
            // counts in the context of the bases after it.
            if (r < minQ || r < 0) continue;
            int c = baseOf[r];
            if (r <= qcal::kMaxQual) {
                const int32_t ctxAt = contextAt[r];
                if (ctxAt >= 0 && valid >= k) c += contexts[static_cast<size_t>(ctxAt + key)];
                // The span test keeps the row index inside the table and turns the lookup off when
                // the span is 0. Insertion and deletion qualities get no cycle correction in the
                // first four and last four bases of the read.
                if (span > step && (cycleHere || (i >= 4 && i <= len - 5))) {
                    const int cycle = second ? -(step + 1) : step + 1;
                    c += cycles[static_cast<size_t>(cycle + span) * Lookup::kQuals + static_cast<size_t>(r)];
                }
            }
            // Summed corrections can leave the range. The clamp keeps c a valid index into levels
            // and, in a text, v + 33 at 126 or below.
            c = c < 1 ? 1 : c > qcal::kMaxQual ? qcal::kMaxQual : c;
            const int v = levels ? levels[c] : c;
            if (text)
                text[i] = static_cast<char>(v + 33);
            else
                quals[i] = static_cast<uint8_t>(v);
        }
    }
}

} // namespace quiravel
