// The ReadWriter algorithm (--algo ReadWriter): copies every input read,
// after the driver's read filters and its own output filters, into one
// coordinate-sorted, indexed BAM file with this program's @PG record.
//
//     driver -i input.bam [driver_options] --algo ReadWriter [algo_options] output.bam
//
// The algorithm class is ReadWriterAlgo itself (ReadWriterAlgo.h), which the
// read-rewriting algorithms derive from; this unit holds what belongs to the
// ReadWriter algorithm proper: its construction from the argument group, its
// help and its registration under the name "ReadWriter". (The writer
// interface that writes one file of reads is the unrelated class ReadWriter
// of readdata/BamWriter.h.)
#pragma once

#include <cstdio>
#include <string>

#include "algo/ReadWriterAlgo.h"

namespace quiravel {

// The --algo name of the algorithm.
constexpr const char* kReadWriterAlgoName = "ReadWriter";

// "Usage for <name>:" and the command line of a read-writing algorithm whose
// only argument after its options is the output BAM, followed by a blank
// line; the read-rewriting algorithms print the same usage.
void printReadWriterUsage(FILE* out, const std::string& name);

} // namespace quiravel
