// Morvelan::ModelApply: the pump and the runner of --apply (Morvelan.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "algo/vcall/Morvelan.h"
#include "algo/vmodel/DNAModelApplyStreamer.h"
#include "base/Exception.h"
#include "base/thread_coop.h"

namespace quiravel {

namespace {

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

Morvelan::ModelApply::ModelApply(const std::string& output, const std::string& applyOutput,
                                 const std::string& modelPath, const std::string& name)
    : output_(output), applyOutput_(applyOutput), modelPath_(modelPath), name_(name) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw RuntimeError(err_msg("%s: Failed to create socket pair: %s", name_.c_str(), strerror(errno)));
}

Morvelan::ModelApply::~ModelApply() {
    join();
    // Without finish the applied VCF stays unpublished: the streamer goes
    // without close, which abandons its working file.
    streamer_.reset();
    closeFd(sockets[0]);
    closeFd(sockets[1]);
}

void Morvelan::ModelApply::start(thread_coop* coop, const std::string& readPath) {
    readPath_ = readPath;
    runner_ = std::thread([this, coop]() { run(coop); });
}

void Morvelan::ModelApply::signalEnd() {
    if (ended_.exchange(true) || sockets[1] < 0) return;
    const char b = 1;
    ssize_t n;
    do {
        n = send(sockets[1], &b, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
}

void Morvelan::ModelApply::fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!failure_) failure_ = e;
}

void Morvelan::ModelApply::rethrowFailure() {
    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> g(mutex_);
        e = failure_;
    }
    if (e) std::rethrow_exception(e);
}

void Morvelan::ModelApply::join() {
    if (!runner_.joinable()) return;
    signalEnd();
    runner_.join();
}

void Morvelan::ModelApply::finish() {
    join();
    rethrowFailure();
    if (streamer_) streamer_->close();
    streamer_.reset();
    closeFd(sockets[1]);
}

void Morvelan::ModelApply::run(thread_coop* coop) {
    // Waiting Walkers run the applier's batches before new shards.
    thread_coop::prioritize();
    pump_ = std::thread([this]() { pump(); });
    try {
        // The streamer owns a descriptor of its own; socket 1 stays here for
        // the end byte.
        const int fd = fcntl(sockets[1], F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw RuntimeError(
                err_msg("%s: Failed to create socket pair: %s", name_.c_str(), strerror(errno)));
        std::string input = "&" + std::to_string(fd);
        if (endsWith(output_, ".gz")) input += ".gz";
        // The streamer takes the descriptor over first thing, also when it
        // then fails.
        streamer_ = std::make_unique<DNAModelApply::Streamer>(input, applyOutput_, modelPath_, name_, "");
        const int workers = coop ? coop->numThreads() : 0;
        streamer_->run(coop, 16 * (workers > 0 ? workers : 1));
    } catch (...) {
        fail(std::current_exception());
        // The applier is gone: its input closes, and the pump's next write
        // finds no reader.
        streamer_.reset();
        shutdown(sockets[1], SHUT_RD);
    }
    pump_.join();
}

void Morvelan::ModelApply::pump() {
    const int in = ::open(readPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        fail(std::make_exception_ptr(RuntimeError(
            err_msg("%s: Failed to read %s: %s", name_.c_str(), readPath_.c_str(), strerror(errno)))));
        shutdown(sockets[0], SHUT_RDWR);
        return;
    }
    std::vector<char> buf(65536);
    bool endSeen = false;
    auto finishPump = [&]() {
        ::close(in);
        // Closing socket 0 ends the applier's input.
        shutdown(sockets[0], SHUT_RDWR);
    };
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(std::make_exception_ptr(RuntimeError(
                err_msg("%s: Failed to read %s: %s", name_.c_str(), readPath_.c_str(), strerror(errno)))));
            finishPump();
            return;
        }
        if (n > 0) {
            for (ssize_t at = 0; at < n;) {
                const ssize_t w = send(sockets[0], buf.data() + at, (size_t)(n - at), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    // EPIPE: the applier has gone and reports its own failure.
                    if (errno != EPIPE)
                        fail(std::make_exception_ptr(RuntimeError(
                            err_msg("%s: Failed to poll socket: %s", name_.c_str(), strerror(errno)))));
                    finishPump();
                    return;
                }
                at += w;
            }
            continue;
        }
        if (endSeen) {
            finishPump();
            return;
        }
        pollfd p{sockets[0], POLLIN, 0};
        const int r = poll(&p, 1, 10);
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(std::make_exception_ptr(
                RuntimeError(err_msg("%s: Failed to poll socket: %s", name_.c_str(), strerror(errno)))));
            finishPump();
            return;
        }
        if (r == 0) continue;
        if (p.revents & POLLIN) {
            char b;
            const ssize_t k = ::read(sockets[0], &b, 1);
            if (k > 0) {
                endSeen = true;
            } else if (k == 0 || errno != EINTR) {
                // The other end is closed: nothing will read what follows.
                finishPump();
                return;
            }
        } else if (p.revents & (POLLHUP | POLLERR)) {
            finishPump();
            return;
        }
    }
}

} // namespace quiravel
