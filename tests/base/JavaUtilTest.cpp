// JavaUtil::Random: the known values of seed 42, the state after seeding,
// and long sequences of every draw against a Python port of the generator.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/JavaUtil.h"

namespace quiravel {
namespace {

using JavaUtil::Random;

TEST(JavaUtilRandom, KnownValues) {
    EXPECT_EQ(Random(0).seed, 25214903917LL);
    Random r(42);
    for (int want : {0, 3, 8, 4, 0}) EXPECT_EQ(r.nextInt(10), want);
    EXPECT_EQ(Random(42).nextDouble(), 0.7275636800328681);

    // nextInt(1) and nextInt(0): 0 after one step.
    for (int bound : {0, 1}) {
        Random a(5), b(5);
        EXPECT_EQ(a.nextInt(bound), 0);
        b.next(31);
        EXPECT_EQ(a.seed, b.seed);
    }
    // A cached Gaussian takes no step.
    Random g(7);
    g.nextGaussian();
    const int64_t state = g.seed;
    g.nextGaussian();
    EXPECT_EQ(g.seed, state);
}

// The same draws by an independent port of the generator's rules.
const char kPort[] = R"(import math
M, A, MASK = 0x5DEECE66D, 0xB, (1 << 48) - 1
class R:
    def __init__(s, seed): s.s = (seed ^ M) & MASK; s.h = False
    def next(s, bits):
        s.s = (s.s * M + A) & MASK
        v = s.s >> (48 - bits)
        return v - (1 << 32) if v >= 1 << 31 else v
    def nextInt(s, b):
        if b & -b == b: return (b * s.next(31)) >> 31
        while True:
            bits = s.next(31); val = bits % b
            t = (bits - val + b - 1) & 0xFFFFFFFF
            if t < 1 << 31: return val
    def nextDouble(s): return ((s.next(26) << 27) + s.next(27)) * 2.0 ** -53
    def nextBoolean(s): return s.next(1) != 0
    def nextLong(s):
        v = (s.next(32) << 32) + s.next(32)
        return (v + (1 << 63)) % (1 << 64) - (1 << 63)
    def nextGaussian(s):
        if s.h: s.h = False; return s.g
        while True:
            x = 2 * s.nextDouble() - 1; y = 2 * s.nextDouble() - 1; q = x * x + y * y
            if 0 < q < 1: break
        m = math.sqrt((math.log(q) * -2.0) / q); s.g = y * m; s.h = True; return x * m
r = R(-123456789)
for i in range(2000):
    k = i % 5
    if k == 0: print(r.nextInt([7, 1000, 1 << 20, 2147483647, 3][i % 4]))
    elif k == 1: print(repr(r.nextDouble()))
    elif k == 2: print(int(r.nextBoolean()))
    elif k == 3: print(r.nextLong())
    else: print(repr(r.nextGaussian()))
)";

TEST(JavaUtilRandom, EveryDrawMatchesAnIndependentPort) {
    const testutil::TempDir dir;
    const std::string want = testutil::capture("/usr/bin/python3 " + dir.write("port.py", kPort));
    Random r(-123456789);
    std::string got;
    char buf[64];
    const int bounds[] = {7, 1000, 1 << 20, 2147483647, 3};
    for (int i = 0; i < 2000; ++i) {
        switch (i % 5) {
            case 0: snprintf(buf, sizeof buf, "%d\n", r.nextInt(bounds[i % 4])); break;
            case 1: snprintf(buf, sizeof buf, "%.17g\n", r.nextDouble()); break;
            case 2: snprintf(buf, sizeof buf, "%d\n", r.nextBoolean() ? 1 : 0); break;
            case 3: snprintf(buf, sizeof buf, "%lld\n", static_cast<long long>(r.nextLong())); break;
            default: snprintf(buf, sizeof buf, "%.17g\n", r.nextGaussian()); break;
        }
        got += buf;
    }
    // Python's repr is the shortest exact text; compare the values instead.
    const auto a = testutil::splitLines(got), b = testutil::splitLines(want);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 5 == 1 || i % 5 == 4)
            EXPECT_EQ(std::stod(a[i]), std::stod(b[i])) << "draw " << i;
        else
            EXPECT_EQ(a[i], b[i]) << "draw " << i;
    }
}

} // namespace
} // namespace quiravel
