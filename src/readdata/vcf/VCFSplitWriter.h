// Split-by-sample output: the site columns of every record (CHROM to INFO)
// go to the main output, and each sample group's columns go to the group's
// own output. An INFO value RECID, the record's number in output order,
// links a group line to its main line:
//
//   main:  CHROM POS ID REF ALT QUAL FILTER RECID=n;INFO
//   group: CHROM POS . . . . . RECID=n FORMAT <the group's samples>
//
// It is a GVCFWriter, so shard results are merged and reference blocks
// joined as there; only the copy of a shard's records is replaced by the
// split. Engines write whole records with every sample to their shard files
// through plain GVCFWriter clones. The owner declares RECID in the header
// and checks the groups before open.
//
// Every output keeps its own index; a record is indexed at its 0-based
// start in every output, like any other writer's records. A record whose
// sample columns do not match the header stops the split.
//
// Threading as for VCFWriter: the merging thread drives copy; the group
// writers' caches and block callbacks run on that thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/GVCFWriter.h"

namespace quiravel {

class VCFSplitWriter : public GVCFWriter {
public:
    using GVCFWriter::GVCFWriter;
    ~VCFSplitWriter() override;

    // Opens the main output and one output per group: `groups` maps each
    // group's path to the header positions of its samples.
    void open(const char* path, const std::map<std::string, std::vector<int>>& groups);
    // A sites-only copy of `h` to the main output, each group's samples to
    // its output.
    void writeHeader(const VCFHeader& h) override;
    // Splits the records of a shard region into the outputs.
    void copy(IOHandle* in, GenomeIndex::ContigIndex* ci) override;
    // Closes the main output, then every group output, with their indexes.
    void close() override;
    void setCoop(thread_coop* coop) override;

    const std::vector<std::string>& groupPaths() const { return groupPaths_; }

private:
    // The base's one-path open stays out of reach: a split writer needs its
    // groups.
    using GVCFWriter::open;

    static constexpr int kLastOfGroup = 1 << 30;

    std::vector<std::string> groupPaths_;
    std::vector<int> smgrps_; // per header sample: its group, kLastOfGroup on the group's last; -1: none
    std::vector<std::unique_ptr<VCFWriter>> groupWriters_;
    int recordCount_ = 0;
    size_t sampleCount_ = 0;
    std::vector<std::string> lines_; // per group, the line being built
};

} // namespace quiravel
