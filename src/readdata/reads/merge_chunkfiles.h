// merge_chunkfiles: merges a set of chunk files (BamChunkImpl.h), each a BAM
// file of several coordinate-sorted runs, or whole sorted BAM files, into one
// coordinate-sorted, indexed output.
//
// Every chunk of every file is opened on its own handle and merged by a
// HierarchicalReadStream over BamCoordLess on a task queue of the merge's
// own with `threads` workers; a BlockStream moves the records to the writer
// in order, `threads` blocks in flight. Records that compare equal leave in
// the order of their chunks (file after file, chunk after chunk), so the
// output is the same at any thread count and grouping.
//
// The output is published only when complete (OutputFile.h through the
// writer): after any failure the file that was under the name before stays
// and no new index appears. Inputs are removed (removeInputs) only after a
// merge that succeeded.
//
// Settings: "debug_multichunk" (any value) writes the chunk index of the
// inputs beside the output as OUTPUT.chunks.idx and keeps the inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam/ReadWriter.h"
#include "readdata/reads/BamChunkImpl.h"

namespace quiravel {

// Returns the number of records merged. `header` is the output's header
// (null: the first file's). Entries with fewer than two offsets are skipped.
//
// Refused before anything is opened or written: no entry with two offsets
// (InvalidArgument), an output that is one of the inputs (InvalidArgument
// "Output file %s is also an input of this run (%s)\n"), a format the writer
// factory does not know. Refused before anything is written: a file that
// does not open as BAM or whose chunks cannot be opened, and a file whose
// contig dictionary (names, lengths, order) differs from the first file's
// (RuntimeError naming it). Read errors of the inputs (a damaged or cut
// chunk) and write errors throw RuntimeError naming the file, at any thread
// count; the output is then abandoned.
int64_t merge_chunkfiles(const std::string& reference, const std::vector<MultiChunkFileInfo>& files,
                         const std::string& output, bam_header_t* header, const ReadWriterOptions& options,
                         const std::string& format, int threads, bool removeInputs);

} // namespace quiravel
