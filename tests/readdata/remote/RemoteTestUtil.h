// Helpers of the remote-input tests: the loopback stand-in servers of
// tests/tools/httpstub.py run as child processes, a test CA and server
// certificates made with the openssl command, and data files to serve.
//
// Network rule: everything here talks to 127.0.0.1 only. The proxy and cloud
// variables of the calling environment are cleared, and the metadata
// services turned off, before anything else of the program runs, so no
// request of a test leaves the machine.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {

namespace remotetest {

// Runs before the test program's own code and, in practice, before the
// library's start-up reads the proxy settings. The trust-store variables go
// too, so that a child given its own finds no earlier value first.
inline const bool kEnvironmentCleared = [] {
    for (const char* v : {"http_proxy",
                          "HTTP_PROXY",
                          "https_proxy",
                          "HTTPS_PROXY",
                          "all_proxy",
                          "ALL_PROXY",
                          "no_proxy",
                          "NO_PROXY",
                          "QUIRAVEL_CONNECT_TO",
                          "QUIRAVEL_HTTP_TIMEOUT",
                          "SSL_CERT_FILE",
                          "SSL_CERT_DIR",
                          "CURL_CA_BUNDLE",
                          "AWS_ACCESS_KEY_ID",
                          "AWS_SECRET_ACCESS_KEY",
                          "AWS_SESSION_TOKEN",
                          "AWS_PROFILE",
                          "AWS_CONFIG_FILE",
                          "AWS_SHARED_CREDENTIALS_FILE",
                          "AWS_DEFAULT_REGION",
                          "ALI_PROFILE",
                          "QUIRAVEL_AWS_DOMAIN",
                          "QUIRAVEL_OSS_DOMAIN"})
        unsetenv(v);
    // The cloud metadata services are never contacted: a test that needs
    // one sets its own stand-in before the first use.
    setenv("QUIRAVEL_EC2_METADATA", "", 1);
    setenv("QUIRAVEL_ECS_METADATA", "", 1);
    return true;
}();

inline std::string stubScript() {
    return std::string(TEST_DATA_DIR) + "/../tools/httpstub.py";
}

inline std::string toolPath(const char* name) {
    return std::string(TEST_TOOLS_DIR) + "/" + name;
}

// One stand-in server for the life of the object; it also stops by itself
// after its lifetime.
class StubServer {
public:
    // args: the kind ("http", "proxy", "socks5") and its options.
    explicit StubServer(std::vector<std::string> args, const std::string& logPath = "") : log_(logPath) {
        if (!log_.empty()) {
            args.push_back("--log");
            args.push_back(log_);
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<std::string> all = {"python3", stubScript()};
            all.insert(all.end(), args.begin(), args.end());
            testutil::Words argv(all);
            execvp("python3", argv.argv());
            _exit(127);
        }
        ::close(fds[1]);
        FILE* f = fdopen(fds[0], "r");
        if (f && fscanf(f, "%d", &port_) != 1) port_ = 0;
        if (f) fclose(f);
    }
    ~StubServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }
    // The request log, one line per request.
    std::vector<std::string> log() const { return testutil::splitLines(testutil::readFile(log_)); }
    void clearLog() const { testutil::writeFile(log_, ""); }

private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A test CA and certificates signed by it or by themselves, in `dir`:
// ca.pem; good.{pem,key} (SAN IP:127.0.0.1, DNS:localhost); wrong.{pem,key}
// (SAN DNS:wrong.invalid); expired.{pem,key}; self.{pem,key} (self-signed).
inline bool makeCertificates(const std::string& dir) {
    std::string d = "cd '" + dir + "' && ";
    std::string q = " >/dev/null 2>&1";
    auto leaf = [&](const std::string& name, const std::string& san, const std::string& days) {
        return d + "openssl req -new -newkey rsa:2048 -nodes -keyout " + name + ".key -subj /CN=" + name +
               " -out " + name + ".csr" + q + " && " + d + "printf 'subjectAltName=" + san + "' > " + name +
               ".ext && " + d + "openssl x509 -req -in " + name +
               ".csr -CA ca.pem -CAkey ca.key -CAcreateserial " + days + " -extfile " + name + ".ext -out " +
               name + ".pem" + q;
    };
    std::vector<std::string> cmds = {
        d +
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=quiravel-test-ca -days 2 "
            "-out ca.pem" +
            q,
        leaf("good", "IP:127.0.0.1,DNS:localhost", "-days 2"),
        leaf("wrong", "DNS:wrong.invalid", "-days 2"),
        leaf("expired", "IP:127.0.0.1,DNS:localhost", "-days -1"),
        d + "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -subj /CN=self -days 2 " +
            "-addext subjectAltName=IP:127.0.0.1 -out self.pem" + q,
        d + "openssl x509 -in ca.pem -outform DER -out ca.der" + q,
    };
    for (const auto& c : cmds)
        if (testutil::run(c) != 0) return false;
    return true;
}

// `n` bytes of a fixed pseudo-random sequence.
inline std::string randomBytes(size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = (char)(rng() & 0xff);
    return s;
}

} // namespace remotetest

} // namespace quiravel
