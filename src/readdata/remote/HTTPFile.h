// A remote object read like a local file: "http://" and "https://" names
// opened through IOHandle::open. Opening asks for the size and modification
// time with HEAD; reads are served from a 1 MiB buffer refilled by one ranged
// GET per buffer, through the process-wide client and its pool of kept-alive
// connections. Each exchange gets 3 attempts. In a sequential read the next
// range is fetched in the background while the caller uses the current one
// (one fetch in flight, on a helper thread that touches nothing but the
// exchange's own copies, the shared client and the handle's authenticator,
// which the handle leaves alone until the fetch is done).
//
// A ranged answer must be what was asked: a 206 that starts elsewhere, a body
// longer than asked, a 200 for a range that does not cover the object from
// its start, or an empty body while bytes remain fail the attempt, and in the
// end the read (EIO, with the cause in strerror()). A server that answers a
// range with the whole object does not support ranges at all: the read
// throws RuntimeError naming the object, which ends the run with that one
// line instead of a failure that every reader retries and reports. A HEAD answer without a
// length fails the open. The handle is read-only and used by one thread at
// a time; other threads take their own with dup().
#pragma once

#include <future>
#include <memory>
#include <string>

#include "readdata/io/IOHandle.h"
#include "readdata/remote/HTTPAuth.h"
#include "readdata/remote/HTTPClient.h"
#include "readdata/remote/HTTPRequest.h"

namespace quiravel {

class HTTPFile : public BufferIOHandle {
public:
    static constexpr size_t kBufferSize = 1048576;

    // Failures are left in error() (and errno): EROFS for a mode starting
    // with "w", ENOENT for 404, EACCES for 403, EIO otherwise (malformed
    // name, network failure, time-out, refused certificate).
    HTTPFile(const char* name, const char* mode);
    ~HTTPFile() override;

    IOHandle* dup() override;
    IOHandle* openSibling(const char* name, const char* mode) override;
    int close() override { return error_ != 0 ? -1 : 0; }
    int setBufferSize(size_t n) override;
    int64_t seek(int64_t off, int whence) override;
    int flush() override;
    int fill() override;
    int64_t size() override { return size_; }
    int64_t mtime() override { return mtime_; }
    const char* strerror() const override;

    // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and its two older forms)
    // as seconds since the epoch, -1 when no form accepts it.
    static int64_t parseHTTPDate(const std::string& text);

protected:
    // For the object-store handles: the base and the shown name only, with
    // `auth` until the derived handle points auth_ at its own signer; the
    // derived handle fills the request and runs head().
    HTTPFile(HTTPAuth* auth, const char* name);
    HTTPFile(const HTTPFile& other, int);
    void head();
    // Records why the handle failed, printed once with the URL.
    void fail(int code, const std::string& why);

    // One ranged GET with its attempts and checks, on a copy of the request.
    struct RangeResult {
        int64_t start = -1, end = -1;
        bool ok = false;
        bool rangeIgnored = false; // a range was answered with the whole object
        std::string why;
        HTTPRequest request; // as the exchange left it
        HTTPResponse response;
    };
    static RangeResult fetchRange(HTTPClient* client, HTTPAuth* auth, HTTPRequest req, int64_t start,
                                  int64_t end);
    // Waits for a range fetched ahead; derived handles call it before their
    // authenticator goes.
    void waitReadAhead();

    HTTPClient* client_;
    HTTPAuth* auth_;
    HTTPRequest request_;
    std::string shownName_; // the name without password or query
    int64_t size_ = -1;
    int64_t mtime_ = -1;
    std::string message_;
    int64_t lastFillEnd_ = -1;
    std::future<RangeResult> ahead_;
};

} // namespace quiravel
