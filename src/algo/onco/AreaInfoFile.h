// AreaInfoFile: the per-region read summary file of the novo callers
// (`--area_info`): made with its header line before the work starts, so
// that a place it cannot be written fails the run at once; the engines'
// shard files appended in shard order; published when the run finishes.
//
// Threading: open and publish on the main thread, append on the merger
// thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace quiravel {

class OutputFile;

class AreaInfoFile {
public:
    AreaInfoFile();
    ~AreaInfoFile();

    // Nothing happens with an empty path. `owner` names the caller in
    // messages.
    void open(const std::string& owner, const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    // Copies a shard's rows to the file and removes the shard's file.
    void append(const std::string& shardPath);
    // Closes and publishes the file; nothing when it was not opened.
    void publish();

private:
    std::string owner_, path_;
    std::unique_ptr<OutputFile> out_;
    FILE* file_ = nullptr;
};

} // namespace quiravel
