// The sampled timers that the assemblers' per-k-mer-size loops use: one use
// in 100 is measured, the others are only counted, and the summary line says
// how many were not measured.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/Timer.h"

namespace quiravel {
namespace {

TEST(SampledTimer, TimesOneUseInAHundred) {
    Timer* t = Timer::get("\"sampled_test\"");
    t->clear();
    for (int i = 0; i < 250; ++i) ScopedTimer st(t, ScopedTimer::kSampled);
    // Uses 0, 100 and 200 are timed.
    EXPECT_EQ(t->calls.load(), 3u);
    EXPECT_EQ(t->untimed.load(), 247u);

    // A plain start is always timed and moves the sampling phase on.
    { ScopedTimer st(t); }
    EXPECT_EQ(t->calls.load(), 4u);
    for (int i = 0; i < 50; ++i) ScopedTimer st(t, ScopedTimer::kSampled);
    EXPECT_EQ(t->calls.load(), 5u); // use 300 was timed
    EXPECT_EQ(t->untimed.load(), 296u);

    // stop() counts once; the destructor after it adds nothing.
    {
        ScopedTimer st(t, ScopedTimer::kSampled);
        st.stop();
        st.stop();
    }
    EXPECT_EQ(t->untimed.load(), 297u);

    // A null timer counts nothing.
    { ScopedTimer st(nullptr, ScopedTimer::kSampled); }
}

TEST(SampledTimer, SummaryShowsUntimedUses) {
    Timer* t = Timer::get("\"sampled_print\"");
    t->clear();
    std::ostringstream none;
    Timer::print(none, "\"sampled_print\"", *t);
    EXPECT_EQ(none.str(), "");

    t->addUntimed();
    t->addUntimed();
    std::ostringstream only;
    Timer::print(only, "\"sampled_print\"", *t);
    // The name keeps its quote characters.
    EXPECT_EQ(only.str(), "\"sampled_print\": 0 calls 0.000 user 0.000 sys 0.000 real 2 untimed\n");

    Timer* plain = Timer::get("\"plain_print\"");
    plain->clear();
    TimeStamp a, b;
    b.real = 1500000;
    plain->add(a, b);
    std::ostringstream os;
    Timer::print(os, "\"plain_print\"", *plain);
    EXPECT_EQ(os.str(), "\"plain_print\": 1 calls 0.000 user 0.000 sys 1.500 real\n");
}

} // namespace
} // namespace quiravel
