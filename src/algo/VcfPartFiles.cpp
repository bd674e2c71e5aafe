/*
 * Manages the temporary part files of a sharded VCF output: a part is opened, written, handed over
 * as a path, then merged and deleted. Ownership of a part follows path_, and whoever holds the
 * path last removes the file.
 */
#include "algo/VcfPartFiles.h"

#include <unistd.h>

#include "base/ExitCleanup.h"

namespace quiravel {

VcfPartDir::~VcfPartDir() {
    // rmdir refuses a directory that still has files; the exit watch then stays on.
    if (owned_ && rmdir(path_.c_str()) == 0) ExitCleanup::watchDirectory(path_, false);
}

void VcfPartDir::open(const AlgoContext& ctx, const std::string& output) {
    if (!ctx.tempDir.empty()) {
        path_ = ctx.tempDir;
        return;
    }
    path_ = Algo::makeTempDir(output == "-" ? "./stdout.vcf" : output);
    owned_ = true;
    ExitCleanup::watchDirectory(path_, true);
}

void VcfPartDir::append(VCFWriter& out, VCFWriter::Result* result, const std::string& part) {
    out.merge(result, part.c_str());
    unlink(part.c_str());
}

VcfPartFile::~VcfPartFile() {
    if (!path_.empty()) unlink(path_.c_str());
}

void VcfPartFile::open(const Algo::Engine& engine, const VcfPartDir& dir, const std::string& output,
                       VCFWriter& writer) {
    const std::string base = output == "-" ? "stdout.vcf" : output;
    path_ = engine.tempfileIn(dir.path(), base, VCFWriter::partSuffixLength(base));
    writer.open(path_.c_str());
    writer.beginContig(engine.ctx->shard.contig);
}

std::string VcfPartFile::handOver(VCFWriter& writer, VCFWriter::Result* result) {
    writer.finishContig(result);
    writer.close();
    std::string path;
    // The swap empties path_, so the destructor no longer deletes the part.
    path.swap(path_);
    return path;
}

} // namespace quiravel
