// Fuzz target of HTTP response parsing: the bytes as what a server sends back
// (status line, headers, fixed, chunked or unbounded body), read as an answer
// to a GET and to a HEAD.
#include "FuzzTarget.h"
#include "readdata/remote/HTTPClient.h"
#include "readdata/remote/HTTPConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

using namespace quiravel;

namespace {

// Feeds `bytes` to a connection through a socket pair, then closes the
// sending end, and reads one response from it.
void readFrom(const std::string& bytes, bool head) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    std::thread feeder([fd = sv[1], &bytes] {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(fd);
    });
    {
        HTTPConnection conn(sv[0]); // owns sv[0]
        HTTPResponse resp;
        readResponse(conn, resp, head);
        // Drain what the reader left, so that the feeder never blocks.
        char buf[4096];
        while (conn.readSome(buf, sizeof buf) > 0) {}
    }
    feeder.join();
}

} // namespace

QUIRAVEL_FUZZ_TARGET(http_response) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    readFrom(bytes, false);
    readFrom(bytes, true);
}
