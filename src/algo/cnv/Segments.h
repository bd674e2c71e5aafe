// Circular binary segmentation of one sample's per-target values (log2 copy
// ratios in genome order): each contig is cut where the maximal arc
// statistic of a piece is significant, recursively, until no piece splits;
// optionally splits that explain little are undone afterwards. Runs on one
// thread; the generator is reseeded at the start of every segmentContigs, so
// the segments depend only on the inputs and on the order of samples.
#pragma once

#include "readdata/genome/IntervalList.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

class Segments;
struct JointSegment;

struct Segment {
    std::string contig;
    const Segments* owner = nullptr;
    int start = 0;
    int end = 0;
    int length = 0;
    double maxStat = -1;
    double tss = 0;
    std::vector<double> work; // working copy, centred by the recursion
    double ratio = 0;
    double sum = 0;
    double median = 0;
    int call = 0;
};

// The statistics of a centred piece; a0 is minWidth.
struct ArcResult {
    int i = 0; // the arc is x[i + 1 .. j]
    int j = 0;
    double stat = 0; // after the t conversion
};
ArcResult maxArcStatistic(const double* x, int n, int a0, double tss);
double smallArcMaximum(const double* x, int n, int a0, int kmax, double tss);
double trimmedStdDev(const double* x, int n, double trim);
// The sample standard deviation (n - 1 in the denominator): -0.0 for no
// values and NaN for one.
double sampleStdDev(const double* x, int n);

// Below this log2 ratio a target has no reads: tangent normalisation puts
// such a target at its floor log2(1e-9) = -29.9, which its projection moves
// by a few units at most, while one read against a mean of a million gives
// -20 only.
constexpr double kNoReadsLog2 = -20;

class Segments {
public:
    typedef IntervalList::Target TargetRecord;
    virtual ~Segments() = default;

    void setData(const std::vector<const TargetRecord*>& targets, const double* source);
    void init(int minWidth, int nperm, int kmax, int nmin, const std::string& undoSplits, double alpha,
              double eta, double trim, double undoPrune, double undoSD);
    // After setData: values below `below` are targets without reads. They
    // are left out of the smoothing, the change-point search, the undo steps,
    // the segment means and the neutral pool, so they move nothing around
    // them; afterwards every run of them on a contig is a segment of its own
    // (a deletion of both copies), every target keeping its place in the
    // segments. A run shorter than minWidth (on a contig with other targets)
    // is one only when setFloorCounts shows that chance does not explain it;
    // otherwise it joins the segment before it (the one after it at a
    // contig's start). Between prepare and the end of segmentContigs the
    // values and targets are those of the other targets.
    void setFloorBelow(double below);
    // The same, with the targets without reads named by the caller (one
    // flag per target given to setData, from the sample's counts: those with
    // none, and those far below the sample's depth, a failed capture's)
    // instead of found by their values. Not with prepare's log2, which drops targets.
    void setNoReads(std::vector<char> noReads);
    // The read count of each target given to setData and the count it has
    // at ratio 1 (after the sample's own corrections). A short run of
    // targets without reads is a segment of its own when a count as low as
    // its total is less likely at the ratio of the segment it would join
    // than once in twenty samples over all the targets, the reads counted
    // as pairs (N reads vary as N / 2 fragments do); without them (or where
    // that count is not known), always.
    void setFloorCounts(std::vector<double> counts, std::vector<double> expected);
    void prepare(bool smooth, bool log2);
    void segmentContigs();
    // Calls every segment gained (+1), lost (-1) or neutral (0) against a
    // threshold taken from the caller's values of the segments whose log2
    // ratio is below outlierCutoff.
    void callSegments(double outlierCutoff, double neutralThreshold);
    // After segmentContigs: one warning line on standard error per segment
    // whose values spread far beyond their noise (from neighbour
    // differences), a sign that the tests found no change where there are
    // some; returns how many.
    int warnCollapsedSegments(const std::string& sample) const;
    // Whether target i (an index of the targets given to setData) is a
    // target without reads under setFloorBelow or setNoReads.
    bool atFloor(int i) const { return !floor_.empty() && floor_[i]; }
    // The segment file: a header, then the segments of each listed contig.
    void write(const std::string& path, const std::string& sample,
               const std::vector<std::string>& contigs) const;
    void write(FILE* f, const std::string& sample, const std::vector<std::string>& contigs) const;
    // One segment per line of a segment file written for these targets;
    // values is copied as with setData.
    static std::unique_ptr<Segments> readSegmentFile(const std::string& sample, const std::string& path,
                                                     const std::vector<const TargetRecord*>& targets,
                                                     const double* values);

    // Joins each run of neighbouring neutral segments of one contig.
    void mergeNeutral();
    // One segment per record: the record's site range of this list.
    void setSegments(const std::vector<JointSegment>& list);

    int count() const { return count_; }
    const std::vector<double>& values() const { return values_; }
    const std::vector<const TargetRecord*>& targets() const { return targets_; }
    const std::vector<Segment>& segments() const { return segments_; }
    std::vector<Segment>& segments() { return segments_; }
    double trimmedSD() const { return trimmedSD_; }

private:
    void segmentPiece(Segment& p, std::vector<Segment>& out);
    double permutationPValue(const double* x, int nLeft, int nRight);
    Segment makeSegment(const std::string& contig, int start, int end) const;
    void prune(std::vector<Segment>& list);
    void sdUndo(std::vector<Segment>& list);
    void smoothOutliers();
    void restoreFloorTargets();

    int count_ = 0;
    std::vector<const TargetRecord*> targets_;
    const double* sourceValues_ = nullptr;
    std::vector<double> values_;
    std::string name_ = "CNV";
    int minWidth_ = 2;
    double alpha_ = 0.01;
    int nperm_ = 10000;
    std::string pMethod_ = "hybrid";
    int kmax_ = 25;
    int nmin_ = 200;
    double eta_ = 0.05;
    double trim_ = 0.025;
    double undoPrune_ = 0.05;
    int undoSD_ = 3;
    int outlierSDScale_ = 4;
    int smoothSDScale_ = 2;
    int smoothRegion_ = 10;
    double trimmedSD_ = 0;
    std::string undoSplits_;
    std::vector<Segment> segments_;
    std::vector<std::pair<std::string, int>> contigRuns_;
    bool floorApart_ = false;
    double floorBelow_ = 0;
    std::vector<char> noReads_;
    std::vector<double> floorCounts_;
    std::vector<double> floorExpected_;
    // With targets without reads: one flag per target given to setData, the
    // index there of every other target, and all targets and values, put
    // back after segmenting. Empty otherwise.
    std::vector<char> floor_;
    std::vector<int> kept_;
    std::vector<const TargetRecord*> allTargets_;
    std::vector<double> allValues_;
};

} // namespace quiravel
