#include "base/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quiravel {

namespace {

using crc32_detail::Impl;

std::vector<unsigned char> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

uint32_t zlibRef(uint32_t crc, const unsigned char* p, size_t n) {
    return static_cast<uint32_t>(crc32_z(crc, p, n));
}

TEST(Crc32, CheckValueWithEitherImplementation) {
    const char* check = "123456789";
    EXPECT_EQ(crc32_calc(0, check, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_detail::calcWith(Impl::Zlib, 0, check, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_detail::calcWith(Impl::Folding, 0, check, 9), 0xCBF43926u);
}

TEST(Crc32, EmptyInputReturnsTheCrcGiven) {
    for (uint32_t crc : {0u, 1u, 0xCBF43926u, 0xFFFFFFFFu}) {
        EXPECT_EQ(crc32_calc(crc, nullptr, 0), crc);
        EXPECT_EQ(crc32_detail::calcWith(Impl::Folding, crc, nullptr, 0), crc);
    }
}

// Lengths around the 16- and 64-byte strides of the folding path, unaligned
// starts, a BGZF-sized block, and continued CRCs (which fall back to zlib).
TEST(Crc32, BothImplementationsMatchZlib) {
    const auto data = randomBytes(70000, 7);
    const size_t lengths[] = {1,   2,   15,  16,  17,  31,   32,   33,    63,    64,   65,
                              127, 128, 129, 255, 256, 1000, 4096, 65280, 65536, 69990};
    for (size_t off : {0, 1, 3, 8, 15}) {
        for (size_t len : lengths) {
            const unsigned char* p = data.data() + off;
            const uint32_t want = zlibRef(0, p, len);
            SCOPED_TRACE(testing::Message() << "offset " << off << " length " << len);
            EXPECT_EQ(crc32_detail::calcWith(Impl::Zlib, 0, p, len), want);
            EXPECT_EQ(crc32_detail::calcWith(Impl::Folding, 0, p, len), want);
            EXPECT_EQ(crc32_calc(0, p, len), want);
            // Continuing from a non-zero CRC gives the CRC of the concatenation.
            const uint32_t head = crc32_calc(0, data.data(), 5);
            EXPECT_EQ(crc32_detail::calcWith(Impl::Folding, head, p, len), zlibRef(head, p, len));
        }
    }
}

TEST(Crc32, ChoiceFollowsTheExactVariableValue) {
    struct Case {
        const char* value;
        Impl want;
    } cases[] = {
        {nullptr, Impl::Zlib},  {"intel", Impl::Folding}, {"INTEL", Impl::Zlib}, {"Intel", Impl::Zlib},
        {"intel ", Impl::Zlib}, {"", Impl::Zlib},         {"zlib", Impl::Zlib},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc32_detail::choose(c.value), c.want) << (c.value ? c.value : "(unset)");
}

// Run in a fresh process by the next test: the process-wide choice must
// follow the variable read at the first call.
TEST(Crc32, SelectedMatchesEnvironment) {
    const char* v = std::getenv("crc32_impl");
    EXPECT_EQ(crc32_detail::selected(), crc32_detail::choose(v));
    EXPECT_EQ(crc32_calc(0, "123456789", 9), 0xCBF43926u);
}

TEST(Crc32, FreshProcessReadsVariableOnce) {
    for (const char* value : {"intel", "INTEL", "other"}) {
        std::string cmd =
            std::string("crc32_impl=") + value + " /proc/" + std::to_string(getpid()) +
            "/exe --gtest_filter=Crc32.SelectedMatchesEnvironment 2>&1 | grep -q 'PASSED.*1 test'";
        int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << value;
    }
}

// Splits of one input into successive updates; each must end with the CRC
// of the whole input, including after staging exactly 64 bytes.
TEST(Crc32, ContextMatchesOneCall) {
    const auto data = randomBytes(5000, 11);
    const std::vector<std::vector<size_t>> splits = {
        {1, 63, 100},
        {164},
        {63},
        {64},
        {65},
        {10, 118},
        {10, 118, 1},
        {0, 0, 5},
        {64, 64, 64},
        {32, 32, 64, 1},
        {1, 1, 1, 200, 7, 3000},
        {63, 1, 63, 1, 128},
    };
    for (const auto& split : splits) {
        crc32_ctx ctx;
        crc32_init(&ctx);
        size_t pos = 0;
        for (size_t n : split) {
            crc32_update(&ctx, data.data() + pos, n);
            pos += n;
            EXPECT_LE(ctx.count, 64);
        }
        uint32_t out = 0;
        const uint32_t want = zlibRef(0, data.data(), pos);
        EXPECT_EQ(crc32_final(&ctx, &out), want);
        EXPECT_EQ(out, want);
        EXPECT_EQ(ctx.count, 0);
        EXPECT_EQ(ctx.crc, want);
    }
}

TEST(Crc32, ContextContinuesAfterFinal) {
    const auto data = randomBytes(300, 3);
    crc32_ctx ctx;
    crc32_init(&ctx);
    crc32_update(&ctx, data.data(), 100);
    EXPECT_EQ(crc32_final(&ctx, nullptr), zlibRef(0, data.data(), 100));
    crc32_update(&ctx, data.data() + 100, 200);
    EXPECT_EQ(crc32_final(&ctx, nullptr), zlibRef(0, data.data(), 300));
}

TEST(Crc32, InitZeroesTheWholeContext) {
    crc32_ctx ctx;
    std::memset(&ctx, 0xAB, sizeof ctx);
    crc32_init(&ctx);
    const crc32_ctx zero{};
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
    EXPECT_EQ(crc32_final(&ctx, nullptr), 0u);
}

} // namespace

} // namespace quiravel
