#include "base/Logger.h"

#include <sys/time.h>
#include <time.h>

#include <new>

namespace quiravel {

namespace {

const char* const kLevelNames[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};

// The one engine of the process: standard error at INFO. It is never
// destroyed, so loggers used from other static destructors stay valid.
class StdioLoggerEngine final : public Logger::Engine {
public:
    StdioLoggerEngine(FILE* out, int level) : Logger::Engine(level), out_(out) {}
    ~StdioLoggerEngine() override { fflush(out_); }
    void write(int level, const char* message, const char* tag) override {
        writeLogLine(out_, level, message, tag);
    }

private:
    FILE* out_;
};

} // namespace

void writeLogLine(FILE* out, int level, const char* message, const char* tag) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tmv);
    char stamp[64];
    if (strftime(stamp, sizeof stamp, "%F/%T", &tmv) == 0) stamp[0] = '\0';
    fprintf(out, "%s.%06d %s %s:%s\n", stamp, static_cast<int>(tv.tv_usec), tag ? tag : "",
            Logger::levelName(level), message);
}

const char* Logger::levelName(int level) {
    if (level < ERROR || level > TRACE) return "?????";
    return kLevelNames[level];
}

Logger::Engine* Logger::defaultEngine() {
    // Placement into static storage: built once (thread-safe local static),
    // never destroyed.
    alignas(StdioLoggerEngine) static unsigned char storage[sizeof(StdioLoggerEngine)];
    static Engine* const engine = [] {
        setlinebuf(stderr);
        return ::new (static_cast<void*>(storage)) StdioLoggerEngine(stderr, kDefaultLevel);
    }();
    return engine;
}

Logger::Logger(const char* tag) : tag_(tag) {
    if (tag == nullptr) {
        setlinebuf(stderr);
        writeLogLine(stderr, ERROR, "Initial logger with NULL tag.", "INIT");
        fflush(stderr);
        return;
    }
    engine_ = defaultEngine();
    level_ = engine_->level;
}

} // namespace quiravel
