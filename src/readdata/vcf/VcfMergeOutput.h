// The writing end of the VCF sorts and merges: sorted line records go to a
// VCFWriter as text, each indexed right after it is written, one contig
// block after another.
//
// Records must arrive in (contig, POS) order of the contig list; one that
// would go back fails, naming the output and its CHROM:POS, before it is
// written, so no contig is begun twice in the index.
//
// One thread: the caller's. The output appears under its name only after
// close(); a failure before leaves the previous file under the name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/io/Locus.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfRecordStream.h"

namespace quiravel {

class VCFHeader;
class thread_coop;

class VcfMergeOutput {
public:
    // Opens output (BGZF with .tbi when it ends in ".gz", else text with
    // .idx); coop, when given, indexes BGZF blocks as they are written.
    VcfMergeOutput(const std::string& name, const std::vector<Contig>* contigs, const char* output,
                   thread_coop* coop);
    void writeHeader(const VCFHeader& h);
    // Indexes rec and, unless skipWrite, writes its text.
    void add(const VcfLineRecord& rec, bool skipWrite = false);
    void close();

    int64_t records() const { return count_; }

private:
    void finishContig();

    std::string name_;
    const std::vector<Contig>* contigs_;
    std::string output_;
    VCFWriter writer_;
    int32_t lastContig_ = -1;
    int32_t lastPos_ = 0;
    int64_t count_ = 0;
};

} // namespace quiravel
