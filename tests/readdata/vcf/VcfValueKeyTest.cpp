// The key of a VCF value: texts of one value as writers spell it give one
// key, other values another; and every value keeps its key through
// bcftools, which reads a Float as a 32-bit float and writes it at 6
// significant digits, and an Integer whole.
#include "readdata/vcf/VcfValueKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace quiravel {
namespace {

std::string keyOf(const std::string& text) {
    std::string key;
    appendVcfValueKey(key, text.data(), text.size());
    return key;
}

TEST(VcfValueKey, OneKeyPerValue) {
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        // Spellings of one number.
        {"26.0720", "26.072", true},
        {"39.0", "39", true},
        {"+5", "5", true},
        {"007", "7", true},
        {"0.0292", "2.92e-2", true},
        {"1.52", "1.5200000", true},
        {"1E3", "1000", true},
        {"-0", "0", true},
        {"0.0", "-0.000", true},
        // The float a text reads as, at 6 digits.
        {"-142.6895", "-142.689", true},
        {"1.0000005", "1", true},
        {"0.30000001", "0.3", true},
        {"0.000123456789", "0.000123457", true},
        {"2.5e-45", "2.8026e-45", true},
        {"3.4e38", "3.4e+38", true},
        // A tie goes away from zero.
        {"-102.3125", "-102.313", true},
        {"100000.5", "100001", true},
        {"-102.3125", "-102.312", false},
        // Other values.
        {"26.072", "26.073", false},
        {"1.52", "-1.52", false},
        {"11", "11.1", false},
        {"0.001", "0.0001", false},
        // A whole number beyond 6 digits is kept whole, as an Integer.
        {"1234567", "1234567.0", false},
        {"1234567", "+01234567", true},
        {"12345678", "12345679", false},
        // Texts that are no number stand for themselves.
        {".", ".", true},
        {"0/1", "0|1", false},
        {"inf", "inf", true},
        {"inf", "1e999", false},
        {"0x10", "16", false},
        {"1e", "1", false},
        {"39|2", "39|2.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(keyOf(c.a) == keyOf(c.b), c.same) << keyOf(c.a) << " " << keyOf(c.b);
    }
}

// Floats spelt at 1 to 10 digits, in fixed and exponent form, with signs,
// trailing zeros and ties; integers of 1 to 9 digits with signs and leading
// zeros: each value's key before bcftools writes it again and after.
TEST(VcfValueKey, KeysSurviveABcftoolsRewrite) {
    QUIRAVEL_SKIP_WITHOUT("bcftools");
    std::mt19937_64 rng(1061);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-12, 12), digits(1, 10), coin(0, 3);
    std::vector<std::string> floats, ints;
    char text[64];
    while (floats.size() < 3000) {
        const double v = (coin(rng) == 0 ? -1 : 1) * mantissa(rng) * std::pow(10.0, exponent(rng));
        const int d = digits(rng);
        switch (coin(rng)) {
            case 0: snprintf(text, sizeof text, "%.*g", d, v); break;
            case 1: snprintf(text, sizeof text, "%.*e", d, v); break;
            case 2: snprintf(text, sizeof text, "%+.*E", d, v); break;
            default: snprintf(text, sizeof text, "%.*f", d, v); break;
        }
        // A Float written as a whole number of more than 6 digits is read
        // as an Integer would be; no writer spells one so.
        const std::string t = text;
        if (t.find_first_not_of("+-0123456789") == std::string::npos && t.size() > 6) continue;
        floats.push_back(t);
    }
    // Exact ties at the seventh digit: (2m + 1) / 2^j.
    std::uniform_int_distribution<int> six(100000, 999999), shift(1, 4);
    for (int i = 0; i < 200; ++i) {
        snprintf(text, sizeof text, "%.12g", (2.0 * six(rng) + 1) / (1 << shift(rng)) * (i % 2 ? -1 : 1));
        floats.push_back(text);
    }
    std::uniform_int_distribution<long> whole(0, 999999999);
    for (int i = 0; i < 1000; ++i) {
        const long v = whole(rng) >> (i % 30);
        snprintf(text, sizeof text, i % 3 == 0 ? "%+ld" : i % 3 == 1 ? "%03ld" : "%ld", i % 5 ? v : -v);
        ints.push_back(text);
    }
    testutil::TempDir dir;
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=c,length=100000>\n"
                      "##INFO=<ID=F,Number=1,Type=Float,Description=\"f\">\n"
                      "##INFO=<ID=I,Number=1,Type=Integer,Description=\"i\">\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (size_t i = 0; i < floats.size(); ++i)
        vcf += "c\t" + std::to_string(i + 1) + "\t.\tA\tC\t.\t.\tF=" + floats[i] +
               (i < ints.size() ? ";I=" + ints[i] : std::string()) + "\n";
    const std::string in = dir.write("in.vcf", vcf);
    const std::vector<std::string> out = testutil::splitLines(
        testutil::capture("bcftools view -H " + in + " 2>&1 | cut -f 8 | sed 's/^F=//; s/;I=/ /'"));
    ASSERT_EQ(out.size(), floats.size());
    int changed = 0;
    for (size_t i = 0; i < floats.size(); ++i) {
        const std::string& line = out[i];
        const std::string f = line.substr(0, line.find(' ')), n = line.substr(line.find(' ') + 1);
        changed += f != floats[i];
        EXPECT_EQ(keyOf(floats[i]), keyOf(f)) << floats[i] << " written as " << f;
        if (i < ints.size()) {
            EXPECT_EQ(keyOf(ints[i]), keyOf(n)) << ints[i] << " written as " << n;
        }
    }
    EXPECT_GT(changed, 2000);
}

} // namespace
} // namespace quiravel
