// One client connection of the HTTP stack: a connected TCP socket, TLS over
// it when the scheme asks for it, and an input buffer that serves lines and
// counted bytes.
//
// Every wait is bounded: connecting, and each wait for bytes to read or room
// to write, gives up after QUIRAVEL_HTTP_TIMEOUT seconds (default 60), so a
// stalled server fails the exchange instead of hanging the run while a slow
// but steady one is served. A failure leaves its cause in error(). The socket
// is non-blocking and closed with the object; a connection is used by one
// thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace quiravel {

class HTTPConnection {
public:
    // Status and header lines longer than this fail the exchange.
    static constexpr size_t kMaxLine = 65536;

    // Takes over a connected socket.
    explicit HTTPConnection(int fd);
    ~HTTPConnection();
    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;

    // Runs the TLS handshake over the connection with the context's trust and
    // checks the peer's certificate against `host` (a DNS name or an IP
    // address). The server name is sent for host names only. False with the
    // cause in error(), the refused certificate named.
    bool startTLS(ssl_ctx_st* ctx, const std::string& host);

    bool writeAll(const char* data, size_t n);
    // Bytes read (at most n), 0 when the peer closed, -1 on failure.
    ssize_t readSome(char* dst, size_t n);
    // One line without its line end ("\n" or "\r\n"): 1, or 0 when the peer
    // closed before the line's first byte, or -1 (failure, a line longer
    // than kMaxLine, the peer closed inside the line).
    int readLine(std::string& line);
    // Appends exactly n bytes to `out`; false when fewer came.
    bool readExact(std::string& out, size_t n);

    // True when the connection may serve another request: nothing buffered,
    // and the peer has neither closed it nor sent anything unasked.
    bool idleAndOpen();

    int fd() const { return fd_; }
    bool isTLS() const { return ssl_ != nullptr; }
    size_t buffered() const { return inEnd_ - inPos_; }
    // Cleared when the last answer had no length to end it.
    bool reusable() const { return reusable_; }
    void setReusable(bool r) { reusable_ = r; }
    const std::string& error() const { return error_; }

private:
    // Waits for `events` on the socket within the time-out.
    bool waitFor(short events);
    ssize_t rawRead(char* dst, size_t n);
    // Asks the kernel to acknowledge what arrives at once. A request and its
    // answer make the connection look interactive, so the kernel would
    // delay acknowledgements; a server that sends its TLS records as small
    // segments with Nagle on then stalls on every record.
    void quickAck();
    bool refill();

    int fd_ = -1;
    ssl_st* ssl_ = nullptr;
    std::vector<char> in_;
    size_t inPos_ = 0;
    size_t inEnd_ = 0;
    bool reusable_ = true;
    std::string error_;
};

// The time-out of every network wait, in seconds.
int httpTimeoutSeconds();

// Shortens the time-out of the calling thread's network waits while it
// lives: instance-metadata requests, which outside the cloud go to an
// address that may never answer, must not hold a run for the full time-out.
class ScopedHTTPTimeout {
public:
    explicit ScopedHTTPTimeout(int seconds);
    ~ScopedHTTPTimeout();
    ScopedHTTPTimeout(const ScopedHTTPTimeout&) = delete;
    ScopedHTTPTimeout& operator=(const ScopedHTTPTimeout&) = delete;

private:
    int saved_;
};

} // namespace quiravel
