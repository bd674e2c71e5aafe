/*
 * Gathers per-shard area tables into one tab-separated file. open() writes the column line to a
 * working file, append() copies a shard's rows behind it and deletes the shard, and publish()
 * closes the file before OutputFile publishes it. Rows stand in the order of the append() calls.
 * With an empty path nothing is opened, and append() and publish() do nothing.
 */
#include "algo/onco/AreaInfoFile.h"

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "readdata/io/OutputFile.h"

namespace quiravel {

AreaInfoFile::AreaInfoFile() = default;

AreaInfoFile::~AreaInfoFile() {
    if (file_) fclose(file_);
}

void AreaInfoFile::open(const std::string& owner, const std::string& path) {
    owner_ = owner;
    path_ = path;
    if (path.empty()) return;
    out_ = std::make_unique<OutputFile>(path);
    file_ = fopen(out_->workingPath().c_str(), "w");
    if (!file_) {
        // The system's reason on a line of its own, before the message.
        const int e = errno;
        throw RuntimeError(path + ": " + strerror(e) + "\n" + owner + ": failed to create area info file.");
    }
    if (fputs("#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\t"
              "poor_read_ratio\tentropy\thap_cnt\tphase_span\n",
              file_) < 0)
        throw RuntimeError(owner + ": failed to create area info file.");
}

void AreaInfoFile::append(const std::string& shardPath) {
    if (!file_ || shardPath.empty()) return;
    FILE* in = fopen(shardPath.c_str(), "r");
    if (!in) {
        perror(shardPath.c_str());
        throw RuntimeError(owner_ + ": failed to open temp file");
    }
    char buf[16384];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, got, file_) != got) {
            // Saved before fclose(), which may overwrite errno.
            const int e = errno;
            fclose(in);
            throw RuntimeError(err_msg("%s: Failed to write to file %s: %s\n", owner_.c_str(),
                                       shardPath.c_str(), strerror(e)));
        }
    fclose(in);
    remove(shardPath.c_str());
}

void AreaInfoFile::publish() {
    if (!out_) return;
    FILE* f = file_;
    // Cleared before closing, so the destructor does not close the file again if the error below
    // is thrown.
    file_ = nullptr;
    if (fclose(f) != 0)
        throw RuntimeError(
            err_msg("%s: Failed to close file %s: %s\n", owner_.c_str(), path_.c_str(), strerror(errno)));
    out_->publish();
}

} // namespace quiravel
