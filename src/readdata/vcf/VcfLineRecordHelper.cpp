#include "readdata/vcf/VcfLineRecordHelper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Env.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/Timer.h"
#include "readdata/io/TempFiles.h"

namespace quiravel {

VcfLineRecordHelper::VcfLineRecordHelper(const std::string& name, const std::string& base,
                                         const std::string& dir, int64_t memLimit)
    : name_(name), base_(base), dir_(dir), memLimit_(memLimit) {}

VcfLineRecordHelper::~VcfLineRecordHelper() {
    io_.reset();
    for (const std::string& f : files_) {
        unlink(f.c_str());
        ExitCleanup::watchFile(f, false);
    }
}

std::vector<int32_t> VcfLineRecordHelper::blockSizes() const {
    std::vector<int32_t> sizes;
    for (const Block& b : blocks_) sizes.push_back(b.size);
    return sizes;
}

void VcfLineRecordHelper::add(int contig, int pos, const char* line, int len) {
    if (blocks_.empty() || blocks_.back().size - blockUsed_ < len + 1) {
        const int32_t size = len >= kBlockSize - 1 ? len + 1 : kBlockSize;
        blocks_.push_back(Block{std::unique_ptr<char[]>(new char[(size_t)size]), size});
        blockUsed_ = 0;
    }
    char* text = blocks_.back().data.get() + blockUsed_;
    memcpy(text, line, (size_t)len);
    text[len] = '\0';
    VcfLineRecord rec;
    rec.contig = contig;
    rec.pos = pos;
    rec.len = len;
    rec.text = text;
    records_.push_back(rec);
    blockUsed_ += len + 1;
    total_ += len + 1;
    if (total_ >= memLimit_) sort();
}

void VcfLineRecordHelper::closeRunFile() {
    if (!io_) return;
    const int r = io_->close();
    const std::string err = io_->error() ? io_->strerror() : strerror(errno);
    io_.reset();
    if (r < 0)
        throw RuntimeError(
            err_msg("%s: Failed to write to file %s: %s\n", name_.c_str(), path_.c_str(), err.c_str()));
}

void VcfLineRecordHelper::sort() {
    if (records_.empty()) return;
    if (!io_) {
        path_ = TempFiles::tempfile(dir_, base_, 0);
        files_.push_back(path_);
        ExitCleanup::watchFile(path_, true);
        io_ = IOHandle::openGz(path_.c_str(), "w");
        if (!io_) {
            const int e = errno;
            throw RuntimeError(
                err_msg("%s: Cannot not open file %s, %s", name_.c_str(), path_.c_str(), strerror(e)));
        }
        runStart_ = 0;
    }
    {
        static Timer* timer = Timer::get("VcfLineRecordHelper::sort");
        ScopedTimer st(timer);
        std::sort(records_.begin(), records_.end());
    }
    for (const VcfLineRecord& r : records_) io_->write(r.text, (size_t)r.len);
    io_->flush();
    const int64_t end = io_->seek(0, SEEK_CUR);
    if (end < 0 || io_->error())
        throw RuntimeError(err_msg("%s: Failed to write to file %s: %s\n", name_.c_str(), path_.c_str(),
                                   io_->error() ? io_->strerror() : strerror(errno)));
    runs_[path_].emplace_back(runStart_, end);
    runStart_ = end;
    static const int32_t oneFile = Env::getInt("vcf_merge_one_file_per_worker", 1);
    if (oneFile == 0) closeRunFile();
    records_.clear();
    blocks_.clear();
    blockUsed_ = 0;
    total_ = 0;
}

void VcfLineRecordHelper::close() {
    sort();
    closeRunFile();
}

} // namespace quiravel
