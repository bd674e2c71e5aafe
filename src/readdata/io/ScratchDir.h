// A private folder for one owner's scratch files (sort runs, intermediate
// VCFs, training data), so that whatever a run leaves half-written lies in
// one place that is removed whole, however the run ends.
//
// The folder is made with mode 0700 under a new name: inside the run's job
// directory when one is set, otherwise beside the owner's output under the
// owner-tagged name of TempFiles::makeTempDir. It is registered with
// ExitCleanup from the moment it exists, so a failing or stopped run removes
// it with everything in it; after a kill -9 the next run that makes an
// output or a scratch folder in the same folder, for any output (or uses
// the same job directory root), removes it, once its owner is provably gone.
//
// Not thread-safe: the owner creates and removes it on one thread; files
// inside may be made from any thread.
#pragma once

#include <string>

namespace quiravel {

class ScratchDir {
public:
    ScratchDir() = default;
    // Removes the folder with everything in it.
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Makes the folder for the scratch files of `output`: in `jobDir` when
    // it is not empty, else beside `output` ("-" counts as a file of the
    // working directory). A folder made before is removed first. Throws
    // RuntimeError "Failed to create temporary directory %s: %s\n".
    void create(const std::string& jobDir, const std::string& output);

    // The folder; empty before create and after remove.
    const std::string& path() const { return path_; }

    // Removes the folder with everything in it now; idempotent.
    void remove();

private:
    std::string path_;
};

} // namespace quiravel
