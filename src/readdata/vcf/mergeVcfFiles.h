// Merging sorted VCF text into one indexed VCF file: whole files, or byte
// ranges of files that each hold one sorted run (VcfLineRecordHelper).
//
// Records are merged by (contig, POS, line text) and copied as text; each
// is indexed as it is written. The inputs are split into groups of
// consecutive ranges, each merged on a read-ahead thread of its own
// (threads / 2 groups when threads > 3, else one); the calling thread merges
// the group heads and writes. Equal records are equal byte for byte, so the
// output is the same at any thread count.
//
// Lines whose CHROM is not in the contig list are left out, counted, and
// reported in one warning per call.
//
// Failures throw RuntimeError named after `name`: an input that cannot be
// opened or read, a corrupted line (no tab after CHROM, POS or ID, a POS
// that is not a positive number, a line longer than VCF_MAX_LEN - 1 bytes),
// a record out of (contig, POS) order, a write failure. The output appears
// under its name only when complete; after a failure the file that was
// there stays, and the inputs are never changed. An output that is also an
// input is refused (InvalidArgument) before anything is opened.
//
// Settings: VcfMergeSkipWrite (any value) indexes nothing and writes only
// the header, for timing the reading side; VCF_MAX_LEN (see
// VcfRecordStream.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

class VCFHeader;
class thread_coop;

// Input path -> its ranges (start, end) in the positions its handle reports
// (BGZF virtual offsets for ".gz" files); end 0 or below runs to the end.
using VcfRanges = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;

// header null: the first input's header lines, if it has any. Returns the
// number of records written.
int64_t mergeVcfFiles(const std::string& name, const std::vector<Contig>* contigs, const VcfRanges& inputs,
                      const char* output, const VCFHeader* header, int threads, thread_coop* coop);

// Each file whole, in list order; a file listed twice is read twice.
int64_t mergeVcfFileList(const std::string& name, const std::vector<Contig>* contigs,
                         const std::vector<std::string>& files, const char* output, const VCFHeader* header,
                         int threads, thread_coop* coop);

// Reads the header of a VCF file (BGZF when its name ends in ".gz"); a file
// without header lines gives an empty header and false. Throws RuntimeError
// "Failed to open file %s: %s" or "Failed to read file %s: %s".
bool readVcfHeaderFile(const char* path, VCFHeader& header);

// The group sizes of `n` ranges under `threads` (empty groups left out).
std::vector<int> vcfMergeGroups(int n, int threads);

} // namespace quiravel
