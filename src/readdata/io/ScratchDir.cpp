#include "readdata/io/ScratchDir.h"

#include "base/ExitCleanup.h"
#include "readdata/io/TempFiles.h"

namespace quiravel {

ScratchDir::~ScratchDir() {
    remove();
}

void ScratchDir::create(const std::string& jobDir, const std::string& output) {
    remove();
    const std::string named = output == "-" || output.empty() ? "./stdout" : output;
    const std::string beside = jobDir.empty() ? named : jobDir + "/" + TempFiles::baseOf(named);
    path_ = TempFiles::makeTempDir(beside);
    ExitCleanup::watchDirectory(path_, true);
}

void ScratchDir::remove() {
    if (path_.empty()) return;
    ExitCleanup::removeDirectory(path_);
    ExitCleanup::watchDirectory(path_, false);
    path_.clear();
}

} // namespace quiravel
