/*
 * Turns reads of a remote object into ranged GETs: a constructor fixes the request and head()
 * learns size_ and mtime_, after which each fill() loads one range into the buffer at offset_.
 * fetchRange does the exchange and its checks on its own copy of the request, so the same code
 * serves both a direct fetch and one started ahead on another thread. The request comes back in
 * the result and replaces request_, carrying what was learnt into the next fetch. ahead_ holds at
 * most one such fetch, and fill(), dup() and the destructor wait for it before going on.
 */
#include "readdata/remote/HTTPFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/Exception.h"

namespace quiravel {

namespace {

// Hands back a handle even when opening failed; the caller finds the cause in its error state.
IOHandle* openHTTPFile(const char* name, const char* mode) {
    return new HTTPFile(name, mode);
}

// Registers the remote schemes and builds the default client before main,
// so the proxy settings are read once at start-up.
struct Registration {
    Registration() {
        defaultHTTPClient();
        defaultHTTPAuth();
        IOHandle::registerOpener("http://", &openHTTPFile);
        IOHandle::registerOpener("https://", &openHTTPFile);
    }
} registration;

constexpr int kAttempts = 3;

// Accepts a value only if the number runs to its end: "300" gives 300, while a missing header, "",
// "300x" and "-5" all give -1.
int64_t headerNumber(const std::map<std::string, std::string>& h, const char* name) {
    auto it = h.find(name);
    if (it == h.end()) return -1;
    char* end = nullptr;
    long long v = strtoll(it->second.c_str(), &end, 10);
    if (end == it->second.c_str() || *end != '\0' || v < 0) return -1;
    return v;
}

} // namespace

HTTPFile::HTTPFile(const char* name, const char* mode)
    : BufferIOHandle(false, kBufferSize), client_(&defaultHTTPClient()), auth_(&defaultHTTPAuth()),
      shownName_(redactURL(name)) {
    if (mode && mode[0] == 'w') {
        setError(EROFS);
        errno = EROFS;
        return;
    }
    request_.parse(name);
    if ((request_.scheme != "http" && request_.scheme != "https") || request_.host.empty()) {
        fail(EIO, "malformed URL");
        return;
    }
    // Checked before head(), so an unknown port fails at once instead of using up the attempts.
    if (!request_.port.empty() && resolvePort(request_.port) < 0) {
        fail(EIO, "Unknown port " + request_.port);
        return;
    }
    head();
}

HTTPFile::HTTPFile(HTTPAuth* auth, const char* name)
    : BufferIOHandle(false, kBufferSize), client_(&defaultHTTPClient()), auth_(auth),
      shownName_(redactURL(name)) {}

// The int merely sets this apart from a copy constructor. Size and time are taken over, which
// saves a second HEAD; a fetch in flight and lastFillEnd_ are not, so the new handle judges by its
// own reads what is sequential.
HTTPFile::HTTPFile(const HTTPFile& other, int)
    : BufferIOHandle(false, kBufferSize), client_(other.client_), auth_(other.auth_),
      request_(other.request_), shownName_(other.shownName_), size_(other.size_), mtime_(other.mtime_) {}

void HTTPFile::fail(int code, const std::string& why) {
    setError(code);
    errno = code;
    message_ = why;
    fprintf(stderr, "Failed to read %s: %s\n", shownName_.c_str(), why.c_str());
}

void HTTPFile::head() {
    std::string method = "HEAD";
    // The request's own method is parked in the local and swapped back after the loop; left as
    // HEAD, the later range requests would bring no body.
    std::swap(request_.method, method);
    HTTPResponse resp;
    std::string why;
    bool ok = false;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) {
        resp = HTTPResponse();
        if (!httpSend(*client_, request_, resp, *auth_)) {
            why = resp.body.empty() ? resp.reason : resp.body;
        } else if (resp.status != 200) {
            why = "status " + std::to_string(resp.status) + " " + resp.reason;
        } else if ((size_ = headerNumber(resp.headers, "content-length")) < 0) {
            // Taking a missing length as an empty object would read nothing
            // and report success.
            why = "server gave no object size";
        } else {
            ok = true;
        }
    }
    std::swap(request_.method, method);
    if (!ok) {
        size_ = -1;
        dumpExchange(request_, resp);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        // The last attempt decides the code. A 200 without a usable length lands on EIO like a
        // network failure.
        fail(resp.status == 404 ? ENOENT : resp.status == 403 ? EACCES : EIO, why);
        return;
    }
    auto lm = resp.headers.find("last-modified");
    mtime_ = lm == resp.headers.end() ? -1 : parseHTTPDate(lm->second);
}

HTTPFile::RangeResult HTTPFile::fetchRange(HTTPClient* client, HTTPAuth* auth, HTTPRequest req, int64_t start,
                                           int64_t end) {
    RangeResult out;
    out.start = start;
    out.end = end;
    const int64_t want = end - start;
    // `end` is exclusive but HTTP ranges include their last byte: 0 to 1048576 becomes
    // "bytes=0-1048575". The header stays in the returned request and is overwritten by the next
    // fetch.
    req.headers["Range"] = "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // A fresh response for each attempt keeps the headers and body of a failed one out of the
        // checks.
        out.response = HTTPResponse();
        HTTPResponse& resp = out.response;
        if (!httpSend(*client, req, resp, *auth)) {
            out.why = resp.body.empty() ? resp.reason : resp.body;
            continue;
        }
        int64_t got = (int64_t)resp.body.size();
        if (resp.status == 206) {
            auto cr = resp.headers.find("content-range");
            long long first = -1;
            if (cr == resp.headers.end() || sscanf(cr->second.c_str(), "bytes %lld-", &first) != 1 ||
                first != start) {
                out.why = "server answered another byte range";
                continue;
            }
        } else if (resp.status == 200) {
            // A whole-object answer is the range only when the range is the
            // whole object from its start.
            if (start != 0 || got != want) {
                // A server that ignores Range answers every attempt alike.
                out.why = "server ignored the byte range";
                out.rangeIgnored = true;
                break;
            }
        } else {
            out.why = "status " + std::to_string(resp.status) + " " + resp.reason;
            continue;
        }
        // Fewer bytes than asked are accepted, since fill() advances by what came and the next
        // range starts there. More would overrun the caller's buffer.
        if (got > want) {
            out.why = "server sent more bytes than asked";
            continue;
        }
        // An empty body passed on as success would look like the end of the object.
        if (got == 0) {
            out.why = "server sent no bytes while " + std::to_string(want) + " remain";
            continue;
        }
        out.ok = true;
        break;
    }
    out.request = std::move(req);
    return out;
}

void HTTPFile::waitReadAhead() {
    // wait() leaves the result in the future, so a later fill() can still use it.
    if (ahead_.valid()) ahead_.wait();
}

int HTTPFile::fill() {
    int64_t start = offset_;
    int64_t end = std::min<int64_t>(size_, start + (int64_t)bufsize_);
    cur_ = buf_.get();
    avail_ = 0;
    // After a seek the first fill fetches nothing ahead; the next one, if it starts where that one
    // ended, does. Random access thus does not pay for ranges nobody reads.
    const bool sequential = start == 0 || start == lastFillEnd_;
    RangeResult got;
    bool have = false;
    if (ahead_.valid()) {
        // get() blocks until the helper is done and empties ahead_, and it comes before request_
        // is touched. Both ends must match, so a buffer size changed meanwhile also discards the
        // range. A failed fetch that matches counts as this read's result and is not repeated.
        RangeResult pending = ahead_.get();
        // A range fetched ahead serves only the read it was fetched for; a
        // seek elsewhere wastes it.
        if (pending.start == start && pending.end == end) {
            got = std::move(pending);
            have = true;
        }
    }
    if (start >= end) return 0;
    if (!have) got = fetchRange(client_, auth_, request_, start, end);
    // Keeps what the exchange learnt (a redirect's host, the signer's
    // completed host) for the next one.
    request_ = std::move(got.request);
    if (got.rangeIgnored) {
        // No read of this object can succeed, and the exchange (the object's
        // bytes) says nothing more: the run ends with one line.
        setError(EIO);
        throw RuntimeError(err_msg("Failed to read %s: the server does not support byte ranges (HTTP Range), "
                                   "which indexed reading needs; serve the file from a server that does",
                                   shownName_.c_str()));
    }
    if (!got.ok) {
        dumpExchange(request_, got.response);
        while (!got.why.empty() && got.why.back() == '\n') got.why.pop_back();
        // fail() sets errno; here it is put back, and the failure is told by the return value and
        // the handle's own error.
        int saved = errno;
        fail(EIO, got.why);
        errno = saved;
        return -1;
    }
    const std::string& body = got.response.body;
    // fetchRange has made sure that the body is no longer than the range, which is at most
    // bufsize_.
    memcpy(buf_.get(), body.data(), body.size());
    avail_ = body.size();
    offset_ += (int64_t)body.size();
    lastFillEnd_ = offset_;
    // While the caller works through this buffer, the next range of a
    // sequential read is already on its way. Only one fetch is in flight, and
    // every use of the client, the authenticator and the request waits for
    // it first.
    if (sequential && offset_ < size_) {
        int64_t next = offset_, nextEnd = std::min<int64_t>(size_, offset_ + (int64_t)bufsize_);
        // request_ is copied into the task. The async policy matters: a deferred task would not
        // start until get(), and nothing would be fetched ahead.
        ahead_ =
            std::async(std::launch::async, &HTTPFile::fetchRange, client_, auth_, request_, next, nextEnd);
    }
    return 0;
}

// Sends no request; the next fill() fetches from the new place. With a size of 1000, SEEK_END with
// -100 gives 900, and 1000 itself is allowed, but 1001 is refused with EINVAL before the position
// changes.
int64_t HTTPFile::seek(int64_t off, int whence) {
    int64_t pos = tell();
    if (whence == SEEK_CUR && off == 0) return pos;
    int64_t target = whence == SEEK_CUR ? pos + off : whence == SEEK_END ? size_ + off : off;
    if (target < 0 || target > size_) {
        setError(EINVAL);
        return -1;
    }
    seekInBuffer(target);
    return target;
}

int HTTPFile::flush() {
    setError(EBADF);
    return -1;
}

// Each fill costs a request, so a small buffer would mean many round trips: 4096 is raised to
// 1048576, larger sizes are kept, and 0 is passed on as it is.
int HTTPFile::setBufferSize(size_t n) {
    if (n > 0 && n < kBufferSize) n = kBufferSize;
    return BufferIOHandle::setBufferSize(n);
}

HTTPFile::~HTTPFile() {
    waitReadAhead();
}

IOHandle* HTTPFile::dup() {
    // The copy reads request_ and shares the authenticator, which a running fetch may still be
    // using.
    waitReadAhead();
    return new HTTPFile(*this, 0);
}

IOHandle* HTTPFile::openSibling(const char* name, const char* mode) {
    // Goes through the general open, so the sibling's name decides the kind of handle; release()
    // passes ownership to the caller.
    return IOHandle::open(name, mode).release();
}

const char* HTTPFile::strerror() const {
    if (!message_.empty()) return message_.c_str();
    return IOHandle::strerror();
}

int64_t HTTPFile::parseHTTPDate(const std::string& text) {
    static const char* const kFormats[] = {"%a, %d %b %Y %H:%M:%S %Z", "%A, %d-%b-%Y %H:%M:%S %Z",
                                           "%a %b %e %H:%M:%S %Y"};
    for (const char* f : kFormats) {
        // Zeroed for each form, so fields filled by a form that failed halfway do not leak into
        // the next.
        struct tm tm {};
        const char* end = strptime(text.c_str(), f, &tm);
        // timegm takes the fields as UTC, whatever the local zone: "Thu, 01 Jan 1970 00:01:00 GMT"
        // gives 60.
        if (end) return (int64_t)timegm(&tm);
    }
    return -1;
}

} // namespace quiravel
