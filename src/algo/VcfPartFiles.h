// VcfPartDir and VcfPartFile: a VCF output written shard by shard. Each
// engine writes its shard to a part file of its own, and the algorithm
// appends the parts to the output in shard order (VCFWriter::merge).
//
// The parts live in the run's temporary directory, or, when the run has
// none, in a directory made beside the output, which goes when the
// algorithm does (if it is empty) or at exit. A part file not handed to the
// algorithm goes with its engine, so a run that fails leaves none behind.
#pragma once

#include <string>

#include "algo/Algo.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

class VcfPartDir {
public:
    VcfPartDir() = default;
    // Removes a directory of its own once it is empty.
    ~VcfPartDir();
    VcfPartDir(const VcfPartDir&) = delete;
    VcfPartDir& operator=(const VcfPartDir&) = delete;

    // Chooses the directory for the parts of `output` ("-": standard
    // output): the run's temporary directory, else a new one beside it.
    void open(const AlgoContext& ctx, const std::string& output);
    const std::string& path() const { return path_; }

    // Appends a part to `out` and removes the part file.
    static void append(VCFWriter& out, VCFWriter::Result* result, const std::string& part);

private:
    std::string path_;
    bool owned_ = false;
};

class VcfPartFile {
public:
    VcfPartFile() = default;
    // Removes a part file not handed over.
    ~VcfPartFile();
    VcfPartFile(const VcfPartFile&) = delete;
    VcfPartFile& operator=(const VcfPartFile&) = delete;

    // Opens `writer` on a new part file of `output` in `dir` for the
    // engine's shard and begins the shard's contig.
    void open(const Algo::Engine& engine, const VcfPartDir& dir, const std::string& output,
              VCFWriter& writer);
    // Ends the shard's contig into `result`, closes `writer` and hands the
    // part file over: its path, which the engine no longer removes.
    std::string handOver(VCFWriter& writer, VCFWriter::Result* result);

private:
    std::string path_;
};

} // namespace quiravel
