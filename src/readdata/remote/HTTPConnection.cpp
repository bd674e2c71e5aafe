/*
 * Moves bytes between one non-blocking socket and its caller, in the clear or through OpenSSL once
 * startTLS has set ssl_. rawRead reduces the many outcomes of a read to a count, 0 for a closed
 * peer or -1; refill puts those bytes into in_, where the part from inPos_ to inEnd_ is still
 * unread, and readLine and readExact take them from there. When the socket is not ready, waitFor
 * blocks in poll and the operation is tried again. Reads and writes pick their path by ssl_, so
 * startTLS belongs between the last plain byte and the first encrypted one.
 */
#include "readdata/remote/HTTPConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Env.h"

namespace quiravel {

namespace {

constexpr size_t kInputBuffer = 65536;

bool isIPLiteral(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Empties this thread's OpenSSL error queue, oldest entry first, joined by "; ". The result is
// empty when nothing was queued, so callers need a text of their own for that case.
std::string sslQueueText() {
    std::string out;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out;
}

} // namespace

namespace {
thread_local int threadTimeout = 0;
} // namespace

// A positive value set for the calling thread wins. The environment is read once, on the first
// call, and a zero or negative setting counts as 60.
int httpTimeoutSeconds() {
    static const int seconds = [] {
        int v = Env::getInt("QUIRAVEL_HTTP_TIMEOUT", 60);
        return v > 0 ? v : 60;
    }();
    return threadTimeout > 0 ? threadTimeout : seconds;
}

ScopedHTTPTimeout::ScopedHTTPTimeout(int seconds) : saved_(threadTimeout) {
    threadTimeout = seconds;
}

// Putting back the saved value rather than 0 lets scopes nest: the inner one ends and the outer
// one's time-out holds again.
ScopedHTTPTimeout::~ScopedHTTPTimeout() {
    threadTimeout = saved_;
}

HTTPConnection::HTTPConnection(int fd) : fd_(fd), in_(kInputBuffer) {}

HTTPConnection::~HTTPConnection() {
    // SSL_set_fd does not hand the socket over to OpenSSL, so the descriptor still has to be
    // closed separately, after the object that uses it is gone.
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
}

// An interrupted poll starts over with the full time-out. A socket in error also counts as ready,
// because the read or write that follows will report the cause.
bool HTTPConnection::waitFor(short events) {
    pollfd p{fd_, events, 0};
    for (;;) {
        int r = poll(&p, 1, httpTimeoutSeconds() * 1000);
        if (r > 0) return true;
        if (r == 0) {
            error_ = "timed out after " + std::to_string(httpTimeoutSeconds()) + " s";
            return false;
        }
        if (errno != EINTR) {
            error_ = strerror(errno);
            return false;
        }
    }
}

bool HTTPConnection::startTLS(ssl_ctx_st* ctx, const std::string& host) {
    if (!ctx) {
        error_ = "no TLS context";
        return false;
    }
    // SSL_get_error looks at the thread's error queue, so an entry left by earlier work would make
    // a mere "want read" look like a failure. The reads and writes below clear it for the same
    // reason.
    ERR_clear_error();
    ssl_ = SSL_new(ctx);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
        error_ = "TLS set-up failed: " + sslQueueText();
        return false;
    }
    if (isIPLiteral(host)) {
        // Names only: a server name indication never carries an address.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
    }
    for (;;) {
        int r = SSL_connect(ssl_);
        if (r == 1) return true;
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ && waitFor(POLLIN)) continue;
        if (e == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT)) continue;
        // Getting here with a "want" code means waitFor failed and has set error_, which is
        // extended, not replaced: "TLS handshake timed out after 60 s".
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            error_ = "TLS handshake " + error_;
            return false;
        }
        // A refused certificate is reported by its verify result, which says more than the queued
        // handshake error; the queue is then dropped so that it cannot colour a later call.
        long v = SSL_get_verify_result(ssl_);
        if (v != X509_V_OK) {
            error_ = std::string("certificate refused: ") + X509_verify_cert_error_string(v);
            X509* cert = SSL_get0_peer_certificate(ssl_);
            if (cert) {
                char name[512];
                X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
                error_ += std::string(" (subject ") + name + ")";
            }
            ERR_clear_error();
        } else {
            std::string q = sslQueueText();
            error_ = "TLS handshake failed: " +
                     (q.empty() ? std::string(e == SSL_ERROR_SYSCALL && errno ? strerror(errno)
                                                                              : "connection closed")
                                : q);
        }
        return false;
    }
}

// Linux does not keep TCP_QUICKACK set, so rawRead asks again before each attempt. The result is
// ignored because a refusal costs speed, not correctness.
void HTTPConnection::quickAck() {
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

ssize_t HTTPConnection::rawRead(char* dst, size_t n) {
    for (;;) {
        if (ssl_) {
            size_t got = 0;
            ERR_clear_error();
            quickAck();
            int r = SSL_read_ex(ssl_, dst, n, &got);
            if (r == 1) return (ssize_t)got;
            int e = SSL_get_error(ssl_, r);
            if (e == SSL_ERROR_WANT_READ) {
                if (!waitFor(POLLIN)) return -1;
                continue;
            }
            // TLS may have to send something of its own before it can read on, so a read can wait
            // for room to write.
            if (e == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(POLLOUT)) return -1;
                continue;
            }
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            // Peeking leaves the entry in the queue for sslQueueText below; an empty queue means
            // the cause is in errno.
            if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                // The peer closed without a TLS close notice: an end for
                // the framing of the exchange to judge.
                if (errno == 0 || errno == ECONNRESET) return 0;
                error_ = strerror(errno);
                return -1;
            }
            std::string q = sslQueueText();
            // OpenSSL 3 reports a close without notice as this error.
            if (q.find("unexpected eof") != std::string::npos) return 0;
            error_ = "TLS read failed: " + q;
            return -1;
        }
        quickAck();
        ssize_t r = ::recv(fd_, dst, n, 0);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLIN)) return -1;
            continue;
        }
        if (errno == ECONNRESET) return 0;
        error_ = strerror(errno);
        return -1;
    }
}

bool HTTPConnection::writeAll(const char* data, size_t n) {
    // After a wait the loop repeats the write with the same data and n, as OpenSSL requires for a
    // retried write; both move on only by what was accepted.
    while (n > 0) {
        if (ssl_) {
            size_t put = 0;
            ERR_clear_error();
            int r = SSL_write_ex(ssl_, data, n, &put);
            if (r == 1) {
                data += put;
                n -= put;
                continue;
            }
            int e = SSL_get_error(ssl_, r);
            if (e == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT)) continue;
            if (e == SSL_ERROR_WANT_READ && waitFor(POLLIN)) continue;
            if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ)
                error_ = "TLS write failed: " + sslQueueText();
            return false;
        }
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and by
        // default end the process; this way it is an ordinary error.
        ssize_t r = ::send(fd_, data, n, MSG_NOSIGNAL);
        if (r > 0) {
            data += r;
            n -= (size_t)r;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(POLLOUT)) return false;
            continue;
        }
        error_ = r < 0 ? strerror(errno) : "connection closed";
        return false;
    }
    return true;
}

bool HTTPConnection::refill() {
    if (inPos_ == inEnd_) inPos_ = inEnd_ = 0;
    // Unread bytes move to the front only when the end of the buffer is reached: with inPos_ 65000
    // and inEnd_ 65536, 536 bytes are moved and 65000 become free. Offsets and pointers into in_
    // taken before a refill may therefore be stale.
    if (inEnd_ == in_.size()) {
        memmove(in_.data(), in_.data() + inPos_, inEnd_ - inPos_);
        inEnd_ -= inPos_;
        inPos_ = 0;
    }
    ssize_t r = rawRead(in_.data() + inEnd_, in_.size() - inEnd_);
    if (r <= 0) {
        if (r == 0 && error_.empty()) error_ = "connection closed by the server";
        return false;
    }
    inEnd_ += (size_t)r;
    return true;
}

// Serves buffered bytes first and returns at once with what there is, without topping up from the
// socket. With an empty buffer it reads straight into dst, which spares a copy.
ssize_t HTTPConnection::readSome(char* dst, size_t n) {
    if (inPos_ < inEnd_) {
        size_t k = std::min(n, inEnd_ - inPos_);
        memcpy(dst, in_.data() + inPos_, k);
        inPos_ += k;
        return (ssize_t)k;
    }
    ssize_t r = rawRead(dst, n);
    if (r == 0 && error_.empty()) error_ = "connection closed by the server";
    return r;
}

int HTTPConnection::readLine(std::string& line) {
    line.clear();
    size_t scanned = inPos_;
    for (;;) {
        const char* start = in_.data() + inPos_;
        const void* nl = memchr(in_.data() + scanned, '\n', inEnd_ - scanned);
        if (nl) {
            size_t len = (size_t)(static_cast<const char*>(nl) - start);
            inPos_ += len + 1;
            // For "Host: a\r\n" len is 8 and drops to 7; inPos_ has already passed the whole line,
            // end included.
            if (len > 0 && start[len - 1] == '\r') --len;
            if (len > kMaxLine) {
                error_ = "header line longer than " + std::to_string(kMaxLine) + " bytes";
                return -1;
            }
            line.assign(start, len);
            return 1;
        }
        if (inEnd_ - inPos_ > kMaxLine + 1) {
            error_ = "header line longer than " + std::to_string(kMaxLine) + " bytes";
            return -1;
        }
        size_t had = inEnd_ - inPos_;
        if (!refill()) return had == 0 && error_ == "connection closed by the server" ? 0 : -1;
        // refill may have moved the unread bytes, so the position is rebuilt from inPos_ instead
        // of being kept.
        scanned = inPos_ + had; // go on after what was scanned
    }
}

// On failure the bytes that did arrive stay in `out` and are gone from the buffer.
bool HTTPConnection::readExact(std::string& out, size_t n) {
    while (n > 0) {
        if (inPos_ == inEnd_ && !refill()) return false;
        size_t k = std::min(n, inEnd_ - inPos_);
        out.append(in_.data() + inPos_, k);
        inPos_ += k;
        n -= k;
    }
    return true;
}

bool HTTPConnection::idleAndOpen() {
    // A leftover byte would be taken for the start of the next answer.
    if (inPos_ != inEnd_ || !reusable_) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r == 0) return true;
    // On a plain socket, being readable while idle means a close or unasked data, so it is not
    // reused.
    if (r < 0 || !ssl_ || (p.revents & (POLLERR | POLLHUP))) return false;
    // A TLS peer may send records that carry no data (session tickets):
    // consume them; anything else means the connection is of no further use.
    char c;
    size_t got = 0;
    ERR_clear_error();
    int k = SSL_read_ex(ssl_, &c, 1, &got);
    if (k == 1) return false;
    bool open = SSL_get_error(ssl_, k) == SSL_ERROR_WANT_READ;
    ERR_clear_error();
    return open;
}

} // namespace quiravel
