// ParallelBamWriter: the final BAM output of a sharded run, assembled from
// part files by raw block copies, with its index merged from the parts'.
#include "readdata/bam/ParallelBamWriter.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFile.h"

namespace quiravel {

namespace {

constexpr int kBufferCount = 16;
constexpr int32_t kBufferSize = 262144;
constexpr int kEofSize = BGZFHandle::kEofSize;

// Writes all n bytes to fd: 0, or the errno of the failure.
int writeAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno ? errno : EIO;
        }
        if (w == 0) return ENOSPC;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// Reads up to n bytes (fewer only at the end of the file); -1 on failure.
ssize_t readUpTo(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// A FIFO of pointers shared by two threads. Pushing null closes it: pops
// then drain what is left and return null.
template <class T>
class BlockingQueue {
public:
    void push(T* item) {
        if (!item) {
            close();
            return;
        }
        std::lock_guard<std::mutex> lk(m_);
        if (closed_) return;
        items_.push_back(item);
        notEmpty_.notify_one();
    }
    T* pop() {
        std::unique_lock<std::mutex> lk(m_);
        notEmpty_.wait(lk, [this] { return !items_.empty() || closed_; });
        if (items_.empty()) return nullptr;
        T* item = items_.front();
        items_.pop_front();
        return item;
    }
    void close() {
        std::lock_guard<std::mutex> lk(m_);
        closed_ = true;
        notEmpty_.notify_all();
    }
    bool closed() const {
        std::lock_guard<std::mutex> lk(m_);
        return closed_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable notEmpty_;
    std::deque<T*> items_;
    bool closed_ = false;
};

} // namespace

// The writer thread of a ParallelBamWriter and its buffers. The owner fills
// buffers taken with getBuffer() and queues them with push(); the writer
// thread writes them to the output in queue order and hands them back. The
// first write failure is sticky: nothing after it is written (a later
// success would leave a hole in the file) and the owner learns of it at its
// next getBuffer() or at finish().
class AsyncWriteHelper {
public:
    struct Buffer {
        std::unique_ptr<char[]> data{new char[kBufferSize]};
        int32_t capacity = kBufferSize;
        int32_t length = 0;
        int32_t written = 0;
        int32_t error = 0;
    };

    AsyncWriteHelper(int out, const std::string& name) : out_(out), name_(name), pool_(thread_coop::kLevels) {
        for (int i = 0; i < kBufferCount; ++i) {
            buffers_.emplace_back(new Buffer);
            freeQueue_.push(buffers_.back().get());
        }
        pool_.start([this] { run(); });
    }

    // Joins the writer thread without reporting: the owner has failed or is
    // abandoning the output, so what is still queued is dropped unwritten.
    ~AsyncWriteHelper() {
        if (finished_) return;
        int expected = 0;
        firstError_.compare_exchange_strong(expected, ECANCELED);
        stop();
    }

    Buffer* getBuffer();

    void push(Buffer* b) { writeQueue_.push(b); }
    // Gives back a buffer that will not be written.
    void release(Buffer* b) {
        b->length = b->written = 0;
        freeQueue_.push(b);
    }

    // Waits until every queued buffer is written, so that the owner may
    // write to the output itself; throws the first failure.
    void drain() {
        std::vector<Buffer*> all;
        for (int i = 0; i < kBufferCount; ++i) all.push_back(getBuffer());
        for (Buffer* b : all) freeQueue_.push(b);
    }

    // Waits until every queued buffer is written; throws the first failure.
    void finish() {
        stop();
        throwIfFailed();
    }

private:
    void stop() {
        finished_ = true;
        writeQueue_.close();
        // Joins the writer thread once it has written everything queued.
        pool_.shutdown();
        freeQueue_.close();
    }

    void throwIfFailed();

    void run() {
        while (Buffer* b = writeQueue_.pop()) {
            int e = firstError_.load(std::memory_order_relaxed);
            if (!e) e = writeAll(out_, b->data.get(), static_cast<size_t>(b->length));
            if (e) {
                b->written = 0;
                b->error = e;
                int expected = 0;
                firstError_.compare_exchange_strong(expected, e, std::memory_order_release);
            } else {
                b->written = b->length;
                b->error = 0;
            }
            freeQueue_.push(b);
        }
    }

    int out_;
    std::string name_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    BlockingQueue<Buffer> freeQueue_;
    BlockingQueue<Buffer> writeQueue_;
    std::atomic<int> firstError_{0};
    bool finished_ = false;
    // Last: destroyed (threads joined) before the queues and buffers.
    thread_coop pool_;
};

// Out of the class body: the error formats must not sit in inline functions.
AsyncWriteHelper::Buffer* AsyncWriteHelper::getBuffer() {
    throwIfFailed();
    Buffer* b = freeQueue_.pop();
    if (!b) throw RuntimeError(err_msg("Failed to write to file %s, %s\n", name_.c_str(), "writer stopped"));
    if (b->written != b->length) {
        int e = b->error ? b->error : EIO;
        freeQueue_.push(b);
        throw RuntimeError(err_msg("Failed to write to file %s, %s\n", name_.c_str(), strerror(e)));
    }
    throwIfFailed();
    return b;
}

void AsyncWriteHelper::throwIfFailed() {
    int e = firstError_.load(std::memory_order_acquire);
    if (e) throw RuntimeError(err_msg("Failed to write to file %s, %s\n", name_.c_str(), strerror(e)));
}

// ---------------------------------------------------------------------------
// ParallelReadWriter

// ---------------------------------------------------------------------------
// ParallelBamWriter

ParallelBamWriter::ParallelBamWriter(const std::string& n, const ReadWriterOptions& opts)
    : ParallelReadWriter(n, opts) {}

ParallelBamWriter::~ParallelBamWriter() {
    if (!closed_) abandon();
}

void ParallelBamWriter::open(bam_header_t* header) {
    if (opened_)
        throw RuntimeError(
            err_msg("Failed to open file %s, %s\n", name.c_str(), "the output is already open"));
    if (!header)
        throw InvalidArgument(err_msg("Failed to open file %s, %s\n", name.c_str(), "no header given"));
    auto it = options.find("output_index_file");
    indexName_ = it != options.end() ? it->second : name + ".bai";

    // The output and its index are written under working names and
    // published by close().
    std::string indexWorking = indexName_;
    if (name != "-") {
        output_ = OutputFile::open(name);
        if (!output_)
            throw InvalidArgument(err_msg("Failed to open file %s, %s\n", name.c_str(), strerror(errno)));
        indexWorking = output_->addCompanion(indexName_);
    }

    // The header is compressed in memory; its blocks are the start of the
    // output and its end is where the first part goes.
    std::string headerBytes;
    {
        auto* mem = new MallocIOHandle();
        std::unique_ptr<BAMImpl> h =
            BamWriter::openOutput(mem, name, header, 1, level, indexWorking, 1, bamIndex_, indexHelper_);
        headerBytes.assign(mem->data(), static_cast<size_t>(mem->length()));
    }
    offset_ = static_cast<int64_t>(headerBytes.size());

    if (name == "-") {
        out_ = dup(STDOUT_FILENO);
    } else {
        out_ = ::open(output_->workingPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (out_ < 0) {
        int e = errno;
        indexHelper_.reset();
        bamIndex_.reset();
        output_.reset();
        throw InvalidArgument(err_msg("Failed to open file %s, %s\n", name.c_str(), strerror(e)));
    }
    opened_ = true;
    int e = writeAll(out_, headerBytes.data(), headerBytes.size());
    if (e) {
        abandon();
        throw InvalidArgument(err_msg("Failed to write to file %s, %s\n", name.c_str(), strerror(e)));
    }
    helper_.reset(new AsyncWriteHelper(out_, name));
}

void ParallelBamWriter::addResult(Result* r) {
    std::unique_ptr<Result> result(r);
    if (!result) return;
    if (!helper_ || failed_)
        throw RuntimeError(err_msg("Failed to append %s to %s: %s\n", result->path.c_str(), name.c_str(),
                                   failed_ ? "an earlier write failed" : "the output is not open"));
    const std::string& part = result->path;
    int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failed_ = true;
        throw RuntimeError(err_msg("Failed to open file %s: %s\n", part.c_str(), strerror(errno)));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    try {
        struct stat st;
        if (fstat(fd, &st) < 0)
            throw RuntimeError(
                err_msg("Failed to get stat for file %s: %s\n", part.c_str(), strerror(errno)));
        const int64_t size = st.st_size;
        if (size < kEofSize) throw RuntimeError(err_msg("Corrupted file %s\n", part.c_str()));
        // A part that does not end with the end-of-file block was not
        // finished; appending it would hide the loss.
        unsigned char tail[kEofSize];
        if (pread(fd, tail, kEofSize, size - kEofSize) != kEofSize ||
            memcmp(tail, BGZFHandle::kEofBlock, kEofSize) != 0)
            throw RuntimeError(err_msg("Corrupted file %s\n", part.c_str()));
        const int64_t n = size - kEofSize;
        if (indexHelper_) {
            if (auto* data = dynamic_cast<BamIndexData*>(result->indexData.get()))
                BamWriter::mergeIndexData(indexHelper_.get(), data, static_cast<uint64_t>(offset_) << 16);
        }
        append(part, fd, n);
        offset_ += n;
    } catch (...) {
        failed_ = true;
        throw;
    }
    unlink(part.c_str());
}

void ParallelBamWriter::append(const std::string& part, int fd, int64_t n) {
    if (copyInKernel_ && copyInKernel(part, fd, n)) return;
    int64_t remaining = n;
    while (remaining > 0) {
        AsyncWriteHelper::Buffer* b = helper_->getBuffer();
        const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, b->capacity));
        ssize_t got = readUpTo(fd, b->data.get(), want);
        if (got <= 0) {
            int e = errno;
            helper_->release(b);
            if (got < 0)
                throw RuntimeError(err_msg("Failed to read file %s: %s\n", part.c_str(), strerror(e)));
            // The part shrank after it was measured.
            throw RuntimeError(err_msg("Failed to read file %s: it ended %ld bytes early\n", part.c_str(),
                                       static_cast<long>(remaining)));
        }
        b->length = static_cast<int32_t>(got);
        b->written = 0;
        b->error = 0;
        helper_->push(b);
        remaining -= got;
    }
}

bool ParallelBamWriter::copyInKernel(const std::string& part, int fd, int64_t n) {
    // What is queued goes to the output first.
    helper_->drain();
    int64_t done = 0;
    while (done < n) {
        const ssize_t c = copy_file_range(fd, nullptr, out_, nullptr, static_cast<size_t>(n - done), 0);
        if (c < 0 && errno == EINTR) continue;
        if (c < 0 && done == 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
            // Not between these files (a pipe, another file system): the
            // buffers take over from the part's start.
            copyInKernel_ = false;
            return false;
        }
        if (c < 0)
            throw RuntimeError(err_msg("Failed to write to file %s, %s\n", name.c_str(), strerror(errno)));
        if (c == 0)
            throw RuntimeError(err_msg("Failed to read file %s: it ended %ld bytes early\n", part.c_str(),
                                       static_cast<long>(n - done)));
        done += c;
    }
    return true;
}

void ParallelBamWriter::close() {
    if (closed_) return;
    if (!opened_) {
        closed_ = true;
        return;
    }
    if (failed_) {
        abandon();
        throw RuntimeError(err_msg("Failed to finish %s: %s\n", name.c_str(), "an earlier write failed"));
    }
    try {
        if (helper_) {
            helper_->finish();
            helper_.reset();
        }
        if (out_ >= 0) {
            if (indexHelper_) indexHelper_->endContig(static_cast<uint64_t>(offset_) << 16, false);
            int e = writeAll(out_, BGZFHandle::kEofBlock, kEofSize);
            if (e)
                throw InvalidArgument(err_msg("Failed to write to file %s, %s\n", name.c_str(), strerror(e)));
            int fd = out_;
            out_ = -1;
            if (::close(fd) < 0)
                throw RuntimeError(err_msg("Failed to close file %s: %s\n", name.c_str(), strerror(errno)));
        }
        if (indexHelper_) {
            indexHelper_->finish();
            indexHelper_.reset(); // stores the count of unplaced reads in the index
        }
        if (bamIndex_) {
            bamIndex_->finish();
            bamIndex_.reset();
        }
        if (output_) output_->publish();
    } catch (...) {
        failed_ = true;
        abandon();
        throw;
    }
    output_.reset();
    closed_ = true;
}

void ParallelBamWriter::abandon() {
    helper_.reset();
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
    indexHelper_.reset();
    bamIndex_.reset();
    output_.reset();
    closed_ = true;
}

} // namespace quiravel
