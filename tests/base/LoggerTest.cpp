/*
 * Checks the logger at three depths: the text of one line written straight to a temporary file,
 * the level filter seen through an engine that records calls, and the real output on standard
 * error. The file tests compare lines with a regular expression or a computed time stamp, since
 * the time differs on each run. Tests that use the shared engine capture standard error before
 * they log and read it back afterwards, and the last one does so with several threads writing at
 * once.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/Logger.h"

namespace quiravel {

namespace {

// Keeps what the logger hands to its engine.
class RecordingEngine : public Logger::Engine {
public:
    // The texts are copied into strings, so an entry stays valid after the buffers passed to write
    // have been reused.
    struct Entry {
        int level;
        std::string message;
        std::string tag;
    };
    // Both pointers must be non-null, because a std::string cannot be built from a null pointer.
    void write(int level, const char* message, const char* tag) override {
        entries.push_back({level, message, tag});
    }
    std::vector<Entry> entries;
};

// "<date>/<time>.<6 digits> <tag> <level>:<message>"
std::regex lineRegex(const std::string& tag, const std::string& level, const std::string& message) {
    // The three arguments become part of the pattern, so a caller must escape special characters
    // itself, as the null-tag test does with its full stop. Used with regex_match, the pattern has
    // to cover the whole text, which proves that exactly one line with its newline was written.
    return std::regex(R"(\d{4}-\d\d-\d\d/\d\d:\d\d:\d\d\.\d{6} )" + tag + " " + level + ":" + message + "\n");
}

std::string readAll(FILE* f) {
    // The stream was last written to and stands at its end. C requires a repositioning call
    // between writing and reading, and without it nothing would be read back.
    rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

TEST(Logger, LevelNamesHaveFiveCharacters) {
    const char* want[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
    // The level also indexes the table of names, so the levels have to run without gaps from ERROR
    // at 0 to TRACE at 4.
    for (int l = Logger::ERROR; l <= Logger::TRACE; ++l) {
        EXPECT_STREQ(Logger::levelName(l), want[l]);
        EXPECT_EQ(strlen(Logger::levelName(l)), 5u);
    }
}

TEST(Logger, LineFormat) {
    for (int l = Logger::ERROR; l <= Logger::TRACE; ++l) {
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        // "hello 42" holds no character with a special meaning in a pattern, so the same text can
        // serve as message and as pattern.
        writeLogLine(f, l, "hello 42", "Dedup");
        const std::string line = readAll(f);
        fclose(f);
        EXPECT_TRUE(std::regex_match(line, lineRegex("Dedup", Logger::levelName(l), "hello 42"))) << line;
    }
}

TEST(Logger, StampIsTheLocalTimeOfDay) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    // The same clock as the logger: time() reads a coarser clock that can
    // still show the previous second when the stamp already shows the next.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const time_t before = tv.tv_sec;
    writeLogLine(f, Logger::INFO, "now", "Clock");
    gettimeofday(&tv, nullptr);
    const time_t after = tv.tv_sec;
    const std::string line = readAll(f);
    fclose(f);
    bool matched = false;
    // The second may change while the line is written. With before 100 and after 101 both stamps
    // are tried, and either one counts as a match.
    for (time_t t = before; t <= after && !matched; ++t) {
        struct tm tmv;
        localtime_r(&t, &tmv);
        char stamp[64];
        strftime(stamp, sizeof stamp, "%Y-%m-%d/%H:%M:%S.", &tmv);
        // The stamp ends at the dot before the microseconds, so its 20 characters are compared and
        // the six digits that follow are ignored.
        matched = line.compare(0, strlen(stamp), stamp) == 0;
    }
    EXPECT_TRUE(matched) << line;
}

TEST(Logger, AttachesToTheSharedEngineAtInfo) {
    Logger a("TestA");
    Logger b("TestB");
    EXPECT_EQ(a.engine(), Logger::defaultEngine());
    EXPECT_EQ(b.engine(), a.engine());
    EXPECT_EQ(a.level(), Logger::INFO);
    EXPECT_STREQ(a.tag(), "TestA");
    EXPECT_TRUE(a.enabled(Logger::ERROR));
    EXPECT_TRUE(a.enabled(Logger::INFO));
    EXPECT_FALSE(a.enabled(Logger::DEBUG));
}

TEST(Logger, WritesLevelsUpToItsOwn) {
    // Declared before the logger, the engine is destroyed after it, so the pointer held by the
    // logger never outlives its target.
    RecordingEngine eng;
    Logger log("Rec");
    log.setEngine(&eng);
    log.error("e%d", 1);
    log.warn("w%d", 2);
    log.info("i%d", 3);
    log.debug("d%d", 4);
    log.trace("t%d", 5);
    log.log(Logger::INFO, "via %s", "log");
    // Six calls leave four entries: the logger starts at INFO, so debug and trace are dropped,
    // while the direct call to log passes the same filter with its own level.
    ASSERT_EQ(eng.entries.size(), 4u);
    EXPECT_EQ(eng.entries[0].level, Logger::ERROR);
    EXPECT_EQ(eng.entries[0].message, "e1");
    EXPECT_EQ(eng.entries[1].message, "w2");
    EXPECT_EQ(eng.entries[2].message, "i3");
    EXPECT_EQ(eng.entries[3].message, "via log");
    EXPECT_EQ(eng.entries[3].tag, "Rec");

    eng.entries.clear();
    log.setLevel(Logger::TRACE);
    log.debug("d");
    log.trace("t");
    log.setLevel(Logger::ERROR);
    log.warn("w");
    // At TRACE both "d" and "t" are recorded, and the later drop to ERROR keeps "w" out, which
    // makes two.
    ASSERT_EQ(eng.entries.size(), 2u);
    EXPECT_EQ(eng.entries[1].level, Logger::TRACE);
}

TEST(Logger, LongMessagesAreCut) {
    RecordingEngine eng;
    Logger log("Long");
    log.setEngine(&eng);
    const std::string big(2000, 'x');
    log.info("%s", big.c_str());
    ASSERT_EQ(eng.entries.size(), 1u);
    // Of the 2000 characters 1023 are kept, so with the closing NUL the message takes 1024 bytes.
    // The excess is cut without an error or a second entry.
    EXPECT_EQ(eng.entries[0].message, big.substr(0, 1023));
}

TEST(Logger, InfoReachesStandardErrorDebugDoesNot) {
    Logger log("StderrTag");
    testing::internal::CaptureStderr();
    log.info("value=%d", 7);
    log.debug("hidden");
    log.warn("careful");
    const std::string err = testing::internal::GetCapturedStderr();
    // The pattern demands exactly two lines but would accept either level with either text. The
    // search for the full warning line below ties level and message together.
    const std::regex two("(" + std::string(R"(\d{4}-\d\d-\d\d/\d\d:\d\d:\d\d\.\d{6} )") +
                         "StderrTag (INFO |WARN ):(value=7|careful)\n){2}");
    EXPECT_TRUE(std::regex_match(err, two)) << err;
    EXPECT_NE(err.find("StderrTag WARN :careful\n"), std::string::npos);
    EXPECT_EQ(err.find("hidden"), std::string::npos);
}

TEST(Logger, NullTagReportsOnceAndStaysSilent) {
    testing::internal::CaptureStderr();
    // The constructor itself reports the null tag, so capturing has to begin before it runs. As
    // the match allows one line only, it also shows that the following error call printed nothing.
    Logger log(nullptr);
    log.error("dropped");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, lineRegex("INIT", "ERROR", "Initial logger with NULL tag\\."))) << err;
    EXPECT_EQ(log.engine(), nullptr);
    EXPECT_FALSE(log.enabled(Logger::ERROR));
}

TEST(Logger, LinesOfThreadsDoNotInterleave) {
    Logger log("Threads");
    constexpr int kThreads = 8, kLines = 200;
    testing::internal::CaptureStderr();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                // Each thread gets its own letter and length, from 100 times 'a' for thread 0 to
                // 240 times 'h' for thread 7, so a piece of another thread's line stands out.
                const std::string pad(100 + t * 20, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) log.info("%d %d %s", t, i, pad.c_str());
            });
        // The captured text may be read only after every thread has finished. A thread still
        // joinable when the vector is destroyed would also end the program.
        for (auto& th : threads) th.join();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // A repeated group keeps its last match, so group 2 is the final letter of the padding. For
    // thread 2 that has to be 'c', which is 'a' + 2. The single digit in group 1 is enough for
    // eight threads.
    const std::regex one(R"(\d{4}-\d\d-\d\d/\d\d:\d\d:\d\d\.\d{6} Threads INFO :(\d) \d+ ([a-h])+)");
    size_t start = 0, lines = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        // Text without a closing newline would mean a line was cut off, so it fails here instead
        // of being skipped.
        ASSERT_NE(end, std::string::npos);
        const std::string line = err.substr(start, end - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, one)) << line;
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
        ++lines;
        start = end + 1;
    }
    // Eight threads with 200 lines each must give 1600 lines, so a lost line is noticed as well as
    // a mixed one.
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

} // namespace

} // namespace quiravel
