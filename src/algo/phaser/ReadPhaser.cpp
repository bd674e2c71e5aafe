/*
 * Scores one read at a time by comparing the bases it shows at phased variants with the two
 * alleles of each genotype. filter runs the steps in a fixed order: updateWindow brings the events
 * around the read into memory, phaseRead scores the read against them, and the result either
 * selects the read or goes to tagRead. Events and their positions sit in two deques that grow and
 * shrink together, so one index serves both, and the binary searches rely on the positions staying
 * sorted.
 */
#include "algo/phaser/ReadPhaser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

// Quality 20 weighs 100 and quality 30 weighs 1000, while 40 to 254 all weigh 10000. With 256
// entries a raw quality byte can index the table without a range check.
const std::array<double, 256> qualWeights = [] {
    std::array<double, 256> w{};
    for (int q = 0; q < 255; ++q) w[static_cast<size_t>(q)] = std::pow(10.0, std::min(q, 40) / 10.0);
    w[255] = 0.0;
    return w;
}();

namespace {

// Reads that cannot be placed on their alignment: unmapped, or a CIGAR the
// decoder found unusable.
constexpr uint32_t kUnphasableFlags =
    BAM_FLAG_UNMAPPED | BAM_FLAG_MALFORMED | BAM_FLAG_BADCIGAR | BAM_FLAG_NCIGAR;

// How far the window reaches around the reads, in bases.
constexpr uint32_t kWindowMargin = 1000;

// The text is a slice given by pointer and length, such as the 0 in 0|1, so it is copied to get
// the terminator strtol needs. Text that does not begin with a number, also empty text, gives 0.
long parseLong(const char* text, int length) {
    const std::string s(text, static_cast<size_t>(length));
    return strtol(s.c_str(), nullptr, 10);
}

// Exactly one entry is added per call, even for empty text, so that allele numbers keep matching
// the indices of the list.
void addAllele(const char* text, size_t length, std::vector<std::string>& out) {
    if (length >= 3 && text[0] == '<' && text[length - 1] == '>')
        out.emplace_back(symbolicAlleleCode(text, static_cast<int>(length)));
    else
        out.emplace_back(text, length);
}

// The first byte of an allele; an empty allele has none and matches no base.
int firstByte(const std::string& allele) {
    return allele.empty() ? -1 : static_cast<unsigned char>(allele[0]);
}

// Frees the record on each way out of tagRead, also when a tag update throws.
struct BamFree {
    void operator()(bam1_t* b) const { bam_record_free(b); }
};

} // namespace

ReadPhaser::ReadPhaser(uint32_t phaseMask, const std::string& phaseTag, VCFCache* vcfcache, bool dbg)
    : phaseMask_(phaseMask), vcfcache_(vcfcache), dbg_(dbg) {
    // The two bytes have no terminator, so phaseTag_ must not be used as a C string. A missing
    // character takes its default: "X" becomes XP.
    phaseTag_[0] = phaseTag.size() > 0 ? phaseTag[0] : 'H';
    phaseTag_[1] = phaseTag.size() > 1 ? phaseTag[1] : 'P';
}

// The event is reset before anything is read, so when the result is false it holds no alleles, no
// genotype and a ps of -1.
bool ReadPhaser::parseEvent(const VCFCache::Event& record, PhasedEvent& event) {
    event.pos = static_cast<uint32_t>(record.pos);
    event.alleles.clear();
    event.gt.clear();
    event.ps = -1;

    const char* gtValue = nullptr;
    int gtLength = 0;
    bool hasPs = false;
    for (VCFCache::FieldIterator it(record, 0); !it.done(); it.next()) {
        if (it.keyLength != 2) continue;
        if (!hasPs && memcmp(it.key, "PS", 2) == 0) {
            hasPs = true;
            event.ps =
                static_cast<int32_t>(parseLong(it.value ? it.value : "", it.value ? it.valueLength : 0));
        } else if (!gtValue && memcmp(it.key, "GT", 2) == 0) {
            // A field without a value becomes empty text instead of null, because the non-null
            // pointer also marks GT as seen and keeps a second GT from replacing it.
            gtValue = it.value ? it.value : "";
            gtLength = it.value ? it.valueLength : 0;
        }
    }
    // A PS that reads as -1 is treated as absent, since phaseRead uses -1 to say that no phase set
    // was found.
    if (!hasPs || event.ps == -1) {
        event.ps = -1;
        return false;
    }

    // REF goes in first so that a genotype number is directly an index: REF A with ALT G,T gives
    // A, G, T for 0, 1, 2.
    const char* ref = record.column(VCFCache::Event::REF);
    addAllele(ref, strlen(ref), event.alleles);
    const char* alt = record.column(VCFCache::Event::ALT);
    if (strcmp(alt, ".") != 0) {
        for (const char* p = alt;;) {
            const char* comma = strchr(p, ',');
            const size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
            addAllele(p, n, event.alleles);
            if (!comma) break;
            p = comma + 1;
        }
    }

    if (gtValue) {
        const char* p = gtValue;
        const char* end = gtValue + gtLength;
        // Each number is pushed before the end is tested, so 0|1 gives 0 and 1, and an empty value
        // gives a single 0, which phaseRead skips because it needs two alleles. Both separators
        // are treated alike.
        while (true) {
            const char* q = p;
            while (q < end && *q != '|' && *q != '/') ++q;
            event.gt.push_back(static_cast<int32_t>(parseLong(p, static_cast<int>(q - p))));
            if (q >= end) break;
            p = q + 1;
        }
    }
    return true;
}

void ReadPhaser::updateWindow(const Read& read) {
    const char* name = read.getContigName();
    const std::string contig = name ? name : "";
    const bool hasContig = name != nullptr;
    uint32_t newEnd;
    // The flag is compared as well as the text, because a read without a contig is stored with an
    // empty name.
    if (hasContig != hasContig_ || contig != contig_) {
        vcfcache_->setContig(name);
        contig_ = contig;
        hasContig_ = hasContig;
        events_.clear();
        totLocus_.clear();
        // Zero bounds mark the window as empty, so only the forward fetch below can run, and it
        // begins at newStart.
        winStart_ = winEnd_ = 0;
        newEnd = read.end + kWindowMargin;
    } else {
        // The end stays put until a read reaches it and then jumps 1000 bases past that read, so
        // one fetch serves many reads. For a window 49000-51150 and a read 50200-50350, the end
        // stays and the start moves up to 49200.
        newEnd = winEnd_ > read.end ? winEnd_ : read.end + kWindowMargin;
    }
    uint32_t newStart;
    if (read.pos < winStart_)
        newStart = read.pos;
    else if (winStart_ + kWindowMargin < read.pos)
        newStart = read.pos - kWindowMargin;
    else
        newStart = winStart_;

    vcfcache_->advance(newStart, newEnd);

    // Events leave only at the front. Both deques are popped together to keep their indices equal.
    if (newStart > winStart_) {
        while (!totLocus_.empty() && totLocus_.front() < newStart) {
            totLocus_.pop_front();
            events_.pop_front();
        }
    }
    // Records are taken by their position, so that one spanning a border of
    // the window (a long REF) enters it once and the positions stay sorted.
    if (newStart < winStart_) {
        // The new records lie in front of the old ones, so they are walked from last to first;
        // pushing each to the front then leaves the positions ascending.
        fetched_.clear();
        vcfcache_->fetch(newStart, winStart_, fetched_);
        for (auto it = fetched_.rbegin(); it != fetched_.rend(); ++it) {
            const uint32_t pos = static_cast<uint32_t>((*it)->pos);
            if (pos < newStart || pos >= winStart_) continue;
            auto event = std::make_unique<PhasedEvent>();
            if (!parseEvent(**it, *event)) continue;
            totLocus_.push_front(event->pos);
            events_.push_front(std::move(event));
        }
    }
    if (winEnd_ < newEnd) {
        // After a jump beyond the old end, reading starts at newStart, and the stretch in between
        // is not fetched.
        const uint32_t from = std::max(winEnd_, newStart);
        fetched_.clear();
        vcfcache_->fetch(from, newEnd, fetched_);
        for (const VCFCache::Event* e : fetched_) {
            const uint32_t pos = static_cast<uint32_t>(e->pos);
            if (pos < from || pos >= newEnd) continue;
            auto event = std::make_unique<PhasedEvent>();
            if (!parseEvent(*e, *event)) continue;
            totLocus_.push_back(event->pos);
            events_.push_back(std::move(event));
        }
    }
    // These pointers lead into the reader's cached lines, so they are not kept beyond this call.
    fetched_.clear();
    winStart_ = newStart;
    winEnd_ = newEnd;
}

std::pair<int32_t, int> ReadPhaser::phaseRead(const Read& read) {
    int32_t phaseId = -1;
    int phase = 0;
    if (read.getFlag() & kUnphasableFlags) return {phaseId, phase};

    const size_t iEvtS = static_cast<size_t>(std::lower_bound(totLocus_.begin(), totLocus_.end(), read.pos) -
                                             totLocus_.begin());
    const size_t iEvtE = static_cast<size_t>(std::lower_bound(totLocus_.begin(), totLocus_.end(), read.end) -
                                             totLocus_.begin());

    // The read's base and quality at each record of its span; 'N' of
    // quality 10 where the read has no aligned base (a deletion).
    basequals_.clear();
    // Each event of the span gets exactly one entry, in event order, so the entry of event i is
    // basequals_[i - iEvtS]. An event 5 bases into an aligned block takes the read base at qstart
    // + 5.
    if (iEvtS < iEvtE) {
        const char* bases = read.getBases();
        const uint8_t* quals = read.getQuals();
        size_t i = iEvtS;
        CigarIterator it;
        it.init(read, read.pos, read.end, CigarIterator::kMatch);
        while (i < iEvtE && it.next(read)) {
            for (; i < iEvtE && totLocus_[i] < it.rstart; ++i) basequals_.emplace_back('N', 10);
            for (; i < iEvtE && totLocus_[i] < it.rend; ++i) {
                const uint32_t q = it.qstart + (totLocus_[i] - it.rstart);
                basequals_.emplace_back(bases[q], quals[q]);
            }
        }
        for (; i < iEvtE; ++i) basequals_.emplace_back('N', 10);
    }

    // The phase set of the longest run of records, the earliest on ties.
    int validEvt = 0;
    // Runs are not added up: for phase sets 7, 7, 9, 9, 9, 7 the choice is 9 with validEvt 3. The
    // scoring below still uses all events of the chosen set, also those outside the run.
    for (size_t i = iEvtS; i < iEvtE;) {
        size_t j = i + 1;
        while (j < iEvtE && events_[j]->ps == events_[i]->ps) ++j;
        if (static_cast<int>(j - i) > validEvt) {
            validEvt = static_cast<int>(j - i);
            phaseId = events_[i]->ps;
        }
        i = j;
    }

    double mism1 = 0.0, mism2 = 0.0;
    if (phaseId != -1) {
        for (size_t i = iEvtS; i < iEvtE; ++i) {
            const PhasedEvent& ev = *events_[i];
            const auto& bq = basequals_[i - iEvtS];
            // The 'N' entries have quality 10 and so pass this limit. They add 10 to both sums
            // when neither allele begins with N, which leaves the difference unchanged.
            if (ev.ps != phaseId || bq.second <= 9 || ev.gt.size() < 2) continue;
            const int32_t n = static_cast<int32_t>(ev.alleles.size());
            const int32_t a = ev.gt[0], b = ev.gt[1];
            const bool ua = a >= 0 && a < n, ub = b >= 0 && b < n;
            // An allele number outside the list is replaced by the other one, or by REF when both
            // are outside. Both haplotypes then compare alike, and the event cannot favour either.
            const std::string* h1 = &ev.alleles[0];
            const std::string* h2 = &ev.alleles[0];
            if (ua && ub) {
                h1 = &ev.alleles[static_cast<size_t>(a)];
                h2 = &ev.alleles[static_cast<size_t>(b)];
            } else if (ua) {
                h1 = h2 = &ev.alleles[static_cast<size_t>(a)];
            } else if (ub) {
                h1 = h2 = &ev.alleles[static_cast<size_t>(b)];
            }
            const int base = static_cast<unsigned char>(bq.first);
            const double w = qualWeights[bq.second];
            const bool same1 = base == firstByte(*h1), same2 = base == firstByte(*h2);
            if (!same1) mism1 += w;
            if (!same2) mism2 += w;
            if (dbg_) {
                const char c1 = h1->empty() ? '\0' : (*h1)[0], c2 = h2->empty() ? '\0' : (*h2)[0];
                fprintf(stderr, "%d/%d/%c%s/%c%s ", static_cast<int>(i), static_cast<int>(ev.pos), c1,
                        same1 ? "*" : "", c2, same2 ? "*" : "");
            }
        }
    }

    // A difference of 100 is what one quality 20 base contributes. The haplotype with the smaller
    // mismatch sum wins.
    if (std::fabs(mism1 - mism2) >= 100.0) phase = mism1 < mism2 ? 1 : 2;
    const double least = std::min(mism1, mism2);
    // A read that fits neither haplotype loses its phase but keeps its phase set. With 150 bases
    // and validEvt 2, the smaller sum must reach both 300 and 6000, so a single quality 40 base
    // that matches neither allele is enough.
    const bool poor =
        static_cast<int32_t>(least) >= 2 * read.len && least >= validEvt * qualWeights[40] * 0.3;
    if (dbg_)
        fprintf(stderr, "Read %s validEvt %d, mismatch %f %f, phaseId %d phase_ret %d poor_read %c\n",
                read.name ? read.name : "", validEvt, mism1, mism2, phaseId, phase, poor ? 't' : 'f');
    if (poor) phase = 0;
    return {phaseId, phase};
}

Read* ReadPhaser::filter(Read* read) {
    if (!read) return nullptr;
    updateWindow(*read);
    const std::pair<int32_t, int> result = phaseRead(*read);
    const int32_t phaseId = result.first;
    const int phase = result.second;
    // Phase 0 is selectable too: mask 1 keeps the unphased reads, mask 6 those of phase 1 or 2.
    if (phaseMask_ != 0) return (phaseMask_ >> phase) & 1u ? read : nullptr;
    return tagRead(read, phaseId, phase);
}

Read* ReadPhaser::tagRead(Read* read, int32_t phaseId, int phase) {
    BAMRead* br = dynamic_cast<BAMRead*>(read);
    if (!br) return read;
    const bool assigned = phase != 0 && phaseId != -1;
    // An unassigned read is rebuilt only when it carries both tags, to remove them; otherwise the
    // input itself is returned.
    if (!assigned && !(bam_tag_find(&br->bam, "PS") && bam_tag_find(&br->bam, phaseTag_))) return read;

    std::unique_ptr<bam1_t, BamFree> rec(bam_record_alloc());
    if (!rec || read->toBam(rec.get()) != 0) throw RuntimeError(err_msg("Out of memory\n"));
    if (assigned) {
        int32_t ps = phaseId, hp = phase;
        uint8_t value[4];
        memcpy(value, &ps, 4);
        if (bam_tag_update(rec.get(), "PS", 'i', 4, value) != 0)
            throw RuntimeError(err_msg("Out of memory\n"));
        memcpy(value, &hp, 4);
        if (bam_tag_update(rec.get(), phaseTag_, 'i', 4, value) != 0)
            throw RuntimeError(err_msg("Out of memory\n"));
    } else {
        // Each tag is looked up right before its deletion, so no pointer is held across a change
        // to the record.
        bam_tag_delete(rec.get(), bam_tag_find(rec.get(), "PS"));
        bam_tag_delete(rec.get(), bam_tag_find(rec.get(), phaseTag_));
    }
    auto out = std::make_unique<BAMRead>(rec.get(), read->rg, 0);
    // The record's contig fields are already in the run's merged numbering;
    // the derived flag bits are the read's, not recomputed.
    out->tid = read->tid;
    out->mtid = read->mtid;
    out->flag_ext = read->flag_ext;
    out->checkContigEnd();
    return out.release();
}

} // namespace quiravel
