// Named loggers writing to standard error through one shared output engine.
//
// Each subsystem that logs declares one static Logger with its tag:
//
//     static Logger logger("HCAssembler");
//     logger.info("assembled %d haplotypes", n);
//
// A line looks like "2024-05-01/12:00:00.123456 HCAssembler INFO :message".
// Messages are formatted into a 1024-byte buffer (longer ones are cut to 1023
// characters) and written only when the logger's level admits them. The
// process-wide engine admits ERROR, WARN and INFO.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace quiravel {

class Logger {
public:
    enum Level : int { ERROR = 0, WARN = 1, INFO = 2, DEBUG = 3, TRACE = 4 };

    static constexpr int kDefaultLevel = INFO;
    static constexpr size_t kMessageSize = 1024;

    // The output engine shared by loggers; `level` is the level new loggers
    // take when they attach to it.
    class Engine {
    public:
        explicit Engine(int level = kDefaultLevel) : level(level) {}
        virtual ~Engine() = default;
        virtual void write(int level, const char* message, const char* tag) = 0;
        int level;
    };

    // Attaches to the process-wide standard-error engine (created on first
    // use) and takes its level. A null tag reports itself once and leaves the
    // logger without an engine, so that everything it is given is dropped.
    explicit Logger(const char* tag);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The five-character name of a level ("WARN " keeps its trailing blank);
    // "?????" outside 0..4.
    static const char* levelName(int level);

    // The process-wide standard-error engine, created on first use.
    static Engine* defaultEngine();

    int level() const { return level_; }
    void setLevel(int level) { level_ = level; }
    Engine* engine() const { return engine_; }
    void setEngine(Engine* engine) { engine_ = engine; }
    const char* tag() const { return tag_; }

    // True when a message of this level would be written; lets a call site
    // skip preparing arguments that cost something.
    bool enabled(int level) const { return engine_ != nullptr && level_ >= level; }

    void log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        if (!enabled(level)) return;
        va_list ap;
        va_start(ap, fmt);
        vlog(level, fmt, ap);
        va_end(ap);
    }

    void vlog(int level, const char* fmt, va_list ap) {
        if (!enabled(level)) return;
        char buf[kMessageSize];
        vsnprintf(buf, sizeof buf, fmt, ap);
        engine_->write(level, buf, tag_);
    }

    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vlog(ERROR, fmt, ap);
        va_end(ap);
    }
    void warn(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vlog(WARN, fmt, ap);
        va_end(ap);
    }
    void info(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vlog(INFO, fmt, ap);
        va_end(ap);
    }
    void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vlog(DEBUG, fmt, ap);
        va_end(ap);
    }
    void trace(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vlog(TRACE, fmt, ap);
        va_end(ap);
    }

private:
    int level_ = kDefaultLevel;
    Engine* engine_ = nullptr;
    const char* tag_; // not copied: loggers are named by literals
};

// Writes one log line "<local time>.<microseconds> <tag> <level name>:<message>\n"
// to the stream with a single fprintf. Exposed so the line format can be
// exercised on a stream other than standard error.
void writeLogLine(FILE* out, int level, const char* message, const char* tag);

} // namespace quiravel
