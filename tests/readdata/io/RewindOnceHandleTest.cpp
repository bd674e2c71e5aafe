// A reader that goes back to its start once hands out, after the rewind,
// exactly the bytes of its source from the start, however the reads before
// and after it were cut, and a failure of the source where it failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "readdata/io/LineReader.h"
#include "readdata/io/RewindOnceHandle.h"

namespace quiravel {
namespace {

// A source that fails (EIO) once `good` bytes have been read.
class FailingSource : public MemoryIOHandle {
public:
    FailingSource(const std::string& text, size_t good)
        : MemoryIOHandle(text.data(), static_cast<int64_t>(text.size()), 0), good_(good) {}
    ssize_t read(void* dst, size_t n) override {
        if (static_cast<size_t>(position()) >= good_) return fail();
        return MemoryIOHandle::read(dst, std::min(n, good_ - static_cast<size_t>(position())));
    }
    ssize_t read_until(void* dst, size_t n, int delim) override {
        if (static_cast<size_t>(position()) >= good_) return fail();
        return MemoryIOHandle::read_until(dst, std::min(n, good_ - static_cast<size_t>(position())), delim);
    }

private:
    ssize_t fail() {
        setError(EIO);
        return -1;
    }
    size_t good_;
};

// Every line of `h`, each followed by '\n'; "!" and the handle's reason
// after a failure.
std::string linesOf(IOHandle& h) {
    LineReader lr(&h);
    std::string out;
    while (lr.next()) out += std::string(lr.line()) + "\n";
    if (lr.failed()) out += std::string("!") + h.strerror();
    return out;
}

TEST(RewindOnceHandle, GivesTheSourceFromItsStartAfterTheRewind) {
    const std::string text = "alpha\nbravo charlie\n" + std::string(3000, 'x') + "\ndelta\n";
    struct Case {
        const char* what;
        size_t before; // bytes read before the rewind, in one read
        bool byLines;  // the reads before were read_until calls of up to `before` bytes
    };
    const Case cases[] = {
        {"nothing read before", 0, false},
        {"a part of the first line", 3, false},
        {"the first line, up to its line feed", 6, true},
        {"into the long line", 1000, false},
        {"the whole text", text.size(), false},
        {"past the end", text.size() + 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string tmp = text;
        RewindOnceHandle h(std::make_unique<MemoryIOHandle>(tmp.data(), static_cast<int64_t>(tmp.size()), 0));
        std::string head(c.before + 1, '\0');
        const ssize_t n = c.byLines ? h.read_until(&head[0], c.before, '\n') : h.read(&head[0], c.before);
        ASSERT_GE(n, 0);
        EXPECT_EQ(head.substr(0, static_cast<size_t>(n)), text.substr(0, static_cast<size_t>(n)));
        ASSERT_EQ(h.seek(0, SEEK_SET), 0);
        EXPECT_EQ(h.seek(0, SEEK_CUR), 0);
        EXPECT_EQ(linesOf(h), text);
        // Once read on from there, it cannot go back again.
        EXPECT_EQ(h.seek(0, SEEK_SET), -1);
    }
}

TEST(RewindOnceHandle, AFailureOfTheSourceComesWhereTheSourceFailed) {
    const std::string text = "one\ntwo\nthree\nfour\n";
    for (size_t before : {size_t(2), size_t(9)}) {
        SCOPED_TRACE(before);
        RewindOnceHandle h(std::make_unique<FailingSource>(text, 10));
        std::string head(before, '\0');
        ASSERT_EQ(h.read(&head[0], before), static_cast<ssize_t>(before));
        ASSERT_EQ(h.seek(0, SEEK_SET), 0);
        // The lines before the failure, then the failure and its reason.
        EXPECT_EQ(linesOf(h), "one\ntwo\n!" + std::string(strerror(EIO)));
    }
}

} // namespace
} // namespace quiravel
