// TrimPrimer: matches reads of amplicon sequencing to the amplicon (PCR
// product) they copy and removes the primer bases at its ends, by giving them
// a low quality or by soft- or hard-clipping them; it counts the outcomes.
//
// A read is matched when both ends of its fragment (the read, or for a
// proper pair the span the insert size gives) lie within the tolerance of an
// amplicon's PCR start and end. When one end is further away but carries a
// soft clip, the clip is aligned with that end's primer (Smith-Waterman) to
// find where the primer really ends. The bases before the insert start and
// from the insert end on are primer bases.
//
// Ownership: the object the filter's builder makes (the template) loads the
// amplicon table in prepare; each thread works on its own clone, which shares
// the table and the alignment parameters read-only and counts into its own
// statistics. A clone adds its counts to the object it was cloned from in
// finish (or, when never finished, as it is destroyed), under one
// process-wide mutex; the template's finish, called after every clone's,
// reports the totals on standard error and writes the metrics file. So the
// template must outlive its clones.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BamRecord.h"

namespace quiravel {

class FAHandle;
class Read;

namespace SMITHWATERMAN {
struct Parameters;
}

// One line of the amplicon table: the PCR product [pcrStart, pcrEnd) and the
// insert [insertStart, insertEnd) between its primers, 0-based.
struct Amplicon {
    std::string contig;
    uint32_t pcrStart = 0;
    uint32_t pcrEnd = 0;
    std::string ampliconName;
    std::string score;
    std::string strand;
    uint32_t insertStart = 0;
    uint32_t insertEnd = 0;
    std::vector<char> refBases; // reference of [pcrStart, pcrEnd), upper case
    int32_t index = 0;          // position in the table; the amplicon tag's value
};

// Insert bounds found by aligning a soft clip with a primer.
struct PrimerAlignment {
    const Amplicon* amplicon = nullptr;
    uint32_t insertStart = 0;
    uint32_t insertEnd = 0;
    int32_t startDistance = 0;
    int32_t endDistance = 0;
};

struct AmpliconStats {
    int64_t total = 0;      // reads attributed to the amplicon
    int64_t matchStart = 0; // by the start end only
    int64_t matchEnd = 0;   // by the end only
    int64_t matchBoth = 0;  // by both ends
};

struct TrimStats {
    std::vector<AmpliconStats> ampliconStats; // by amplicon index
    int64_t unmatched = 0;
    int64_t skipped = 0;
    std::map<std::pair<int32_t, int32_t>, int64_t> crossMatches;

    // Adds another object's counts (same number of amplicons).
    void add(const TrimStats& other);
};

class TrimPrimer {
public:
    // Contig name -> amplicons by PCR start and by PCR end.
    using ContigIndex = std::multimap<uint32_t, const Amplicon*>;
    using AmpliconIndex = std::map<std::string, ContigIndex>;

    explicit TrimPrimer(const std::string& name);
    virtual ~TrimPrimer();
    TrimPrimer& operator=(const TrimPrimer&) = delete;

    // A copy for one thread: settings and the shared table, zero counts.
    virtual std::unique_ptr<TrimPrimer> clone() const;
    // A clone adds its counts to its source (once); the template reports
    // (once), and throws RuntimeError when the metrics file cannot be
    // written, leaving nothing under its name.
    void finish();
    // The filter's parameter text (null: nothing to set). Messages go to
    // standard error; false when any parameter was refused or the table is
    // missing.
    virtual bool setParams(const char* params);
    // Loads the table, checks its contigs against the reference and fetches
    // every amplicon's bases. False after the message.
    virtual bool prepare(FAHandle* ref);

    // The read unchanged, a trimmed copy (the caller owns it) or null
    // (dropped). The input is never deleted.
    Read* trim(Read* read);
    // Reads are counted only when they start in [start, end), the shard of
    // this copy's thread; the others are trimmed alike but counted by the
    // copy whose shard they start in.
    void setCountRange(int64_t start, int64_t end) {
        countFrom_ = start;
        countTo_ = end;
    }

    // Reads the table into `amplicons` and builds the index; false after the
    // messages when the table is unusable.
    bool loadAmpliconTable(const char* path);

    // Aligns the read's soft clip at one end (the start side when
    // startSide) with amplicon x's primer there; dS and dE are the distances
    // of the read's ends from the amplicon's. True with `out` filled when the
    // primer was found in the clip.
    bool alignPrimerClip(const Read& read, const Amplicon& x, bool startSide, int64_t dS, int64_t dE,
                         PrimerAlignment& out);

    const std::vector<Amplicon>& getAmplicons() const { return *amplicons_; }
    const TrimStats& stats() const { return stats_; }
    // The statistics report ("Amplicon stat:" and seven lines).
    std::string statText() const;
    // The whole metrics file.
    std::string metricsText() const;

    std::string name;
    std::string amplicon_table;
    std::string amplicon_tag = "ZA";
    std::string metrics;
    int32_t trim_base_qual = 0;
    int32_t align_tol = 5;
    int32_t match_mode = 1;
    int32_t trim_mode = 1;
    int32_t discard_unmatched = -1;
    int32_t advanced_match = 1;
    int32_t clip = -1;
    int32_t calc_stat = 1;

private:
    TrimPrimer(const TrimPrimer& other);

    struct Fragment;
    const ContigIndex* lookupContig(const char* contig);
    const Amplicon* searchBothEnds(const Read& read, uint32_t p, uint32_t q);
    const Amplicon* searchOneEnd(uint32_t x, bool atStart);
    Read* trimRead(Read* read, const Amplicon& a, int sides);
    Read* unmatched(Read* read);
    void report();
    void addToParent();

    bool isClone_ = false;
    bool prepared_ = false;
    bool reported_ = false;
    std::shared_ptr<std::vector<Amplicon>> amplicons_;
    std::shared_ptr<const AmpliconIndex> ampliconIndex_;
    std::shared_ptr<const SMITHWATERMAN::Parameters> swParams_;
    TrimStats stats_;
    TrimStats* parent_ = nullptr;

    // Per-clone working state.
    std::string cachedContig_;
    const ContigIndex* cachedIndex_ = nullptr;
    int64_t countFrom_ = INT64_MIN;
    int64_t countTo_ = INT64_MAX;
    bool counting_ = false; // calc_stat, and the read under way is counted here
    bool hasKept_ = false;
    PrimerAlignment kept_;
    BamRecordPtr scratch_;
};

} // namespace quiravel
