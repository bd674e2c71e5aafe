// The pieces of an active-region caller that the germline and the somatic
// haplotype callers share: reading a window of the reference, cutting a
// region to the work list, the given alleles of a region, running per-read
// chunks of a region on the task queue, and the haplotype BAM (its writer
// and a region's haplotypes and realigned reads in it).
//
// All functions work on what they are given; chunk functions run on other
// workers and must only touch their own rows.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/Shard.h"
#include "algo/vcall/HaplotyperParam.h"
#include "algo/vcall/VariantCallAlgo.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class HapBamWriter;
class Haplotype;
class ReadFileHeader;
class thread_coop;

// Reads the reference of [start, end) on `contig` into the engine's window
// under the "fetch_ref" timer: refBases sized end - start, and refStart and
// refEnd around what was read. Returns the number of bases read; with none
// (an empty window or one past the contig's end) refStart and refEnd keep
// their values. A read error throws RuntimeError "<name>: Failed to read the
// reference at <contig>:<start + 1>-<end>".
int fetchReferenceWindow(VariantCallAlgo::Engine& engine, const char* contig, Locus start, Locus end);

// The reference of a region's window `w` (fetchReferenceWindow), refBases
// cut to what was read; false, with refBases empty, when nothing was.
bool fetchRegionReference(VariantCallAlgo::Engine& engine, const Interval& w);

// The parts of `region` that lie in the work-list entries of the shard, from
// the earliest entry before the shard's own that still reaches the region up
// to the shard's own, each cut into pieces of at most `maxSize` bases, in
// order. Nothing when the shard has no work-list entry.
void splitByIntervals(const Shard& shard, const Interval& region, int maxSize, std::vector<Interval>& out);

// Runs fn(first, last) over [0, n) in chunks of `chunk` as queued tasks,
// helping while waiting; the first failure in chunk order is rethrown.
void runChunks(thread_coop* coop, size_t n, size_t chunk, const std::function<void(size_t, size_t)>& fn);

// The mark of a likelihood row left out of the scoring: a NaN with the sign
// bit set (a NaN without it marks a read the model rejected).
double leftOutMark();
bool isLeftOut(double v);

// How a caller reads the records of a given-alleles source.
struct GivenAlleleRule {
    // Records whose FILTER is neither "." nor "PASS" are used too.
    bool keepFiltered = false;
    // A symbolic REF ("<...>") stands for its one-byte code.
    bool symbolicRef = false;
    // An alternate that changes the length keeps the shortest form of its
    // own pair: the bases it shares at the end with a longer REF come off
    // (one base of each stays), and a pair that differs there is left out.
    bool shortestIndels = false;
};

// The given alleles of `events` (a source's records) that start in `region`,
// by position, their texts kept in `texts` (stable addresses). The callable
// ALTs are plain bases (ACGTN in any case; not "*", symbolic or empty); the
// bases every ALT shares with REF at the end, then at the start, come off
// (one base of each stays; the position moves with the start), and a record
// whose ALTs all equal REF, or that ends past `paddedEnd`, is left out. A
// record without a callable ALT gives one reference allele of one base and
// an empty alternate.
void collectGivenAlleles(const std::vector<const VCFCache::Event*>& events, const Interval& region,
                         Locus paddedEnd, const GivenAlleleRule& rule, VarMap& out,
                         std::list<std::string>& texts);

// Refuses a haplotype BAM output `path` whose directory does not exist
// (InvalidArgument "<name>: cannot write bam output <path>: no such
// directory") or which, or whose index, is one of the caller's `outputs`
// ("<name>: bam output <path> collides with the vcf output").
void checkHapBamOutput(const std::string& name, const std::string& path,
                       const std::vector<std::string>& outputs);

// The haplotype BAM writer of a caller: the input's header with the program
// line "quiravel-<name>" and the caller's command line.
std::unique_ptr<HapBamWriter> makeHapBamWriter(const ReadFileHeader& input, const std::string& name,
                                               const std::string& commandLine);

// Flushes the writer's records before `flushBefore`, then adds a record per
// haplotype (tag ZH "A<s>_<e>_H<i>", s and e the reference haplotype's span)
// and per clip (ZH and ZR "A<s>_<e>_H<h>_R<k>", h its haplotype or -1 when
// it was not realigned, written as RealignedRead(clip, trimEndInsertions))
// with mapping quality round(10 x (best - second best)) of its row, capped
// at 254, 0 for a rejected row.
void writeRegionHapBam(HapBamWriter& writer, Locus flushBefore, const std::vector<const Haplotype*>& haps,
                       int refIndex, const std::vector<ReadClip>& realigned,
                       const std::vector<double>& likelihoods, bool trimEndInsertions);

} // namespace quiravel
