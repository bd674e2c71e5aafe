// ReadWriterAlgo, the algorithm registered as ReadWriter: writes every input
// read (after the driver's read filters and its own output filters) into one
// coordinate-sorted, indexed BAM file (or a CRAM file with its .crai and
// .bai, for output_format=cram or a name ending in ".cram"; the reference is
// then required) with this program's @PG record, and is
// the base of the algorithms that rewrite reads, which reuse its output
// handling, its program record and its engines.
//
//     driver -i input.bam [driver_options] --algo ReadWriter [algo_options] output.bam
//
// How a run writes the output:
//
//   init()      builds the output header (the merged input header plus this
//               algorithm's @PG record, fillHeader) and opens the final
//               output with a ParallelReadWriter, which writes the header;
//   engines     one per Walker; for every shard an engine opens a part file
//               (a headerless BAM piece that keeps its index data in memory),
//               writes the reads that begin in the shard and hands the closed
//               part over as a ReadWriterAlgo::Result;
//   merge()     on the merger thread, in shard order, appends each part to
//               the final output and merges its index data (the part file is
//               removed);
//   finish()    ends the output and writes its .bai.
//
// Each read is written exactly once although reads overlapping several
// windows, shards and intervals are fetched several times: it is written in
// the window that holds its start, or, when it starts before the first
// work-list entry it overlaps, with that entry's first window (see
// Engine::lowerBound).
//
// Part files go into the run's temporary directory (--temp_dir); without one,
// into a private directory made beside the output, removed after the last
// merge. If the run fails, the process-exit hooks remove the unfinished
// output and the part directory, so nothing under the output name looks
// complete.
//
// Derived algorithms construct the base with ReadWriterAlgo(ctx, name), parse
// their own options (applyWriterOption takes the writer options they share),
// set `output` and `commandLine` (setCommandLine), add mode bits, and
// override createEngine and usually the engine's operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/ParallelBamWriter.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

struct OptionSpec;
class OutputHeader;
class Read;
class ReadFileHeader;
class ReadFilter;
class Timer;

// The --algo name of the algorithm.
constexpr const char* kReadWriterAlgoName = "ReadWriter";

// "Usage for <name>:" and the command line of a read-writing algorithm whose
// only argument after its options is the output BAM, followed by a blank
// line, with every %s the algorithm's name (AlgoOptionTable::read); the
// read-rewriting algorithms print the same usage.
constexpr const char* kReadWriterUsage = "Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
                                         "         --algo %s [algo_options] output.bam\n\n";

class ReadWriterAlgo : public Algo {
public:
    class Engine;
    class Result;

    // Base for derived algorithms: traversal mode only, everything empty,
    // readFlagMask 0.
    ReadWriterAlgo(const AlgoContext& ctx, const char* name);
    // The ReadWriter algorithm itself, from its argument group (name,
    // options, output); built by its registered builder.
    ReadWriterAlgo(const AlgoContext& ctx, int argc, char** argv);
    // An output that was opened but not finished is abandoned (removed), and
    // a private part directory is removed with whatever it still holds.
    ~ReadWriterAlgo() override;

    // Mode check; refuses the output "-", a run without inputs and an output
    // that is one of the inputs; prepares the output filters; builds the
    // header; chooses the format ("bam"/"cram" from output_format without
    // regard to case, else "cram" for a name ending in ".cram", else "bam");
    // opens the final output and sets up the part directory.
    void init() override;
    // Refuses CRAM write options that a CRAM output could not take (the
    // driver calls it right after the build).
    void checkOutputNames() const override;
    // Ends the output and its index; removes a private part directory.
    void finish() override;
    // Appends the shard's part to the output (the result must be a
    // ReadWriterAlgo::Result; it is taken over).
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // Unmapped reads are written too, after all mapped reads.
    bool ignoreNoCoor() const override { return false; }
    // "output file size": the size of the output ("%ld", -1 when unreadable).
    void getMetadata(std::map<std::string, std::vector<std::string>>& metadata) override;

    // commandLine = programCommandLine of the driver's command line and the
    // given argument group.
    virtual void setCommandLine(int argc, char** argv);
    // Adds this algorithm's program record: ID "quiravel-" + name (made
    // unique against the inputs' records), PN the same, CL commandLine.
    virtual void fillHeader(OutputHeader& header);
    // Runs the output filters in order: the read to write, or null to skip
    // it. Called from several Walker threads at once; the output filters only
    // keep or drop.
    virtual Read* filterRead(Read* read);

    // The CL text of an algorithm group's program record: the driver's text
    // without its "--shard" options (each with its value and the blanks after
    // it), then " --algo", then " " and each word of the group except the
    // last, then " " and the last word (the output), or " " and
    // "QUIRAVEL_SHARDED_BAM_OUTPUT" when the driver text held "--shard": a
    // sharded run writes only a piece of the final file under a name of its
    // own.
    static std::string programCommandLine(const std::string& driverCommandLine, int argc, char** argv);

    // The writer options every read-writing algorithm accepts, in table
    // order (bam_compression, output_format, cram_write_options,
    // output_flag_filter, output_mapq_filter).
    static const AlgoOptionTable& writerOptionTable();
    // Takes one of the writer options; false when `option` is not one of
    // them. Throws InvalidArgument "<name>: invalid output_flag_filter
    // <value>" (or output_mapq_filter) when the filter cannot be built, and
    // the number messages for a compression level that is not 0 to 9.
    bool applyWriterOption(const char* option, const char* value);

    // Where the engines put their parts: the run's temporary directory, or
    // the private directory made by init.
    const std::string& partDirectory() const { return partDir_; }

    BamHeaderPtr header;                              // built by init, released by finish
    std::string commandLine;                          // CL text of the program record
    std::string output;                               // the output file name
    std::string outputFormat;                         // after init: "bam" or "cram"
    ReadWriterOptions writeOptions;                   // "bam_compression" and the CRAM options
    std::unique_ptr<ParallelReadWriter> writer;       // the final output, from init to finish
    uint32_t readFlagMask = 0;                        // reads with any of these bits are not fetched
    std::vector<std::unique_ptr<ReadFilter>> filters; // output filters, in order

protected:
    // Refuses, before any read is taken, an output whose directory is missing
    // or not writable: InvalidArgument "<name>: Failed to open file <output>,
    // <system error text>".
    void checkOutputDirectory() const;
    // The output's index file: option output_index_file, else output + ".bai".
    std::string indexPath() const;

    // The steps of init, in order.
    void refuseInputAsOutput(const ReadFileHeader& inputs) const;
    void prepareFilters(const ReadFileHeader& inputs);
    void chooseOutputFormat();
    void openOutput();
    void choosePartDirectory();

    std::string partDir_;
    bool ownsPartDir_ = false;
};

// The per-Walker engine: one part file per shard.
class ReadWriterAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, ReadWriterAlgo& algo);
    ~Engine() override;

    // Opens the shard's part file (named after the output with "_" and the
    // shard number, unique in the part directory).
    void init() override;
    // Writes the reads of the window [a, b) that begin in it (see lowerBound).
    void exec(Locus a, Locus b) override;
    // Writes the batch of unmapped reads now in the read cache.
    void exec_no_coor() override;
    // Closes the part and hands it over.
    Algo::Result* result() override;

    // Hands one record to the part writer: 0, or negative on failure.
    // Derived engines may divert or hold records.
    virtual int write(bam1_t* record);

    // The smallest start of a read written in the window starting at `a`:
    // `a` itself, except for the first window of a work-list entry, where it
    // is 0, or the end of the previous entry when that one is on the same
    // contig (reads overlapping both were written with it).
    Locus lowerBound(Locus a) const;

protected:
    // Converts the read and writes it; throws on a write failure.
    void writeRead(const Read* read);

    ReadWriterAlgo& rw;
    std::unique_ptr<ReadWriter> partWriter;
    std::vector<Read*> reads_; // reused for every window
    BamRecordPtr record_;      // reused for every read
};

// One closed part: its file and the index data collected while writing it.
// The reads are in the file, so the result counts the default size.
class ReadWriterAlgo::Result : public Algo::Result, public ParallelReadWriter::Result {};

} // namespace quiravel
