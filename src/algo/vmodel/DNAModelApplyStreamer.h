// DNAModelApply::Streamer: applies the genotype model to one whole VCF read as
// a stream, front to back, with no index: records are grouped by contig, each
// contig cut into windows of 10,000 bases (with 1,000 bases of neighbours on
// each side), each window predicted as a task on a task queue, and the
// windows written in input order from the thread that calls run().
//
// Order of use: construct (input open, header read, model loaded and checked,
// output open with its header), run() once, close() to publish the output.
// A streamer destroyed without close() abandons its output: nothing that
// looks finished is left. Input names: empty or "-" is standard input, "&N"
// descriptor N, anything else a file; a name ending in ".gz" is read as
// blocked gzip.
#pragma once

#include <memory>
#include <string>

#include "algo/vmodel/DNAModelApply.h"

namespace quiravel {

class IOHandle;
class thread_coop;

class DNAModelApply::Streamer {
public:
    Streamer(const std::string& input, const std::string& output, const std::string& modelPath,
             const std::string& name, const std::string& commandLine);
    ~Streamer();
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

    // Reads the input to its end and writes every record, in input order.
    // Predictions run on coop's workers (on the calling thread when coop is
    // null or has none); at most nslots (at least 1) windows are in flight.
    // On failure every queued window is awaited before the error leaves.
    void run(thread_coop* coop, int nslots);
    // Closes the output and saves its index.
    void close();

    std::string name;
    VCFHeader header;
    Model model;

private:
    struct State;
    std::unique_ptr<IOHandle> input;
    std::unique_ptr<VCFWriter> output;
    std::string input_name;
};

} // namespace quiravel
