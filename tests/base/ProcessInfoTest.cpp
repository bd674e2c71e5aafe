/*
 * Tests the text that describes the host and the probes for time and memory. The description is
 * first built from invented processor answers: describe points a global at a fake processor and
 * passes fakeCpuid to describeHost, so each line, its order and its cut-off can be checked
 * exactly. The remaining tests run on the real machine and compare the results with what the
 * kernel reports under /proc. Those comparisons allow some slack, because memory and time move on
 * between two readings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/ProcessInfo.h"

namespace quiravel {

namespace {

// A made-up processor: answers per leaf, zeros elsewhere.
struct FakeCpu {
    // Each list holds eax, ebx, ecx and edx in that order and must have all four, since fakeCpuid
    // reads four without checking.
    std::map<unsigned, std::vector<unsigned>> leaves;
};
// The probe is a plain function with no argument for its own data, so the processor it answers for
// has to be set here before each call.
FakeCpu* gCpu = nullptr;

void fakeCpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) {
    (void)subleaf;
    auto it = gCpu->leaves.find(leaf);
    // An unknown leaf answers with four zeros, so a test may leave out leaves it does not care
    // about.
    for (int i = 0; i < 4; ++i) regs[i] = it == gCpu->leaves.end() ? 0 : it->second[i];
}

unsigned pack(const char* four) {
    unsigned v;
    // The four characters keep their order in memory, just as they do when a register is stored
    // back to bytes. No closing NUL is copied.
    memcpy(&v, four, 4);
    return v;
}

// Vendor "GenuineIntel" comes in ebx, edx, ecx order; the brand string in
// eax, ebx, ecx, edx of three leaves.
FakeCpu makeCpu(unsigned maxStd, unsigned maxExt, const char* brand48) {
    FakeCpu c;
    // The first register of leaf 0 is the highest standard leaf on offer, and leaf 0x80000000 does
    // the same for the extended ones. Both decide which lines appear.
    c.leaves[0] = {maxStd, pack("Genu"), pack("ntel"), pack("ineI")};
    // The signature line shows eax, and the features line shows edx before ecx. The value in ebx
    // is never printed, so a mix-up of registers would be visible.
    c.leaves[1] = {0x000906ea, 0x01020304, 0x7ffafbff, 0xbfebfbff};
    c.leaves[7] = {0, 0x029c67af, 0x40000000, 0};
    c.leaves[0x80000000u] = {maxExt, 0, 0, 0};
    c.leaves[0x80000001u] = {0, 0, 0x00000121, 0x2c100800};
    for (unsigned i = 0; i < 3; ++i) {
        std::vector<unsigned> r(4);
        // Each leaf carries 16 bytes, so the second starts at offset 16 and the third at 32. The
        // caller must supply 48 readable bytes even when the text is shorter.
        memcpy(r.data(), brand48 + 16 * i, 16);
        c.leaves[0x80000002u + i] = r;
    }
    return c;
}

std::string describe(FakeCpu& cpu, const char* sys, const char* rel, size_t size = 1024) {
    gCpu = &cpu;
    std::vector<char> buf(size);
    // The result is the length of the text without its NUL, and it must also be right when the
    // buffer was too small.
    const size_t n = describeHost(buf.data(), buf.size(), sys, rel, fakeCpuid);
    EXPECT_EQ(n, strlen(buf.data()));
    return buf.data();
}

char kBrand[48] = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"; // NUL-padded to 48

TEST(DescribeHost, FullDescription) {
    FakeCpu cpu = makeCpu(0x16, 0x80000008u, kBrand);
    EXPECT_EQ(describe(cpu, "Linux", "5.10.0"), "os version: Linux 5.10.0\n"
                                                "cpu vendor: GenuineIntel\n"
                                                " signature: 000906ea\n"
                                                "  features: bfebfbff 7ffafbff\n"
                                                "  extended: 029c67af 40000000\n"
                                                "  amd bits: 2c100800 00000121\n"
                                                "     brand: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n");
}

TEST(DescribeHost, LinesFollowTheLargestLeaves) {
    struct {
        unsigned maxStd, maxExt;
        // One flag covers two lines, as signature and features both come from leaf 1. The row with
        // maxStd 0 loses them together.
        bool signature, extended, amd, brand;
    } cases[] = {
        {6, 0x80000004u, true, false, true, true}, // no leaf 7: no "extended" line
        {7, 0x80000004u, true, true, true, true},
        {0, 0x80000004u, false, false, true, true},    // leaf 0 only: vendor line alone
        {0x16, 0x80000003u, true, true, true, false},  // brand leaves missing
        {0x16, 0x80000000u, true, true, false, false}, // no extended leaves at all
    };
    for (const auto& c : cases) {
        FakeCpu cpu = makeCpu(c.maxStd, c.maxExt, kBrand);
        const std::string d = describe(cpu, "Linux", "6.1");
        EXPECT_EQ(d.find(" signature: ") != std::string::npos, c.signature) << d;
        EXPECT_EQ(d.find("  features: ") != std::string::npos, c.signature) << d;
        EXPECT_EQ(d.find("  extended: ") != std::string::npos, c.extended) << d;
        EXPECT_EQ(d.find("  amd bits: ") != std::string::npos, c.amd) << d;
        EXPECT_EQ(d.find("     brand: ") != std::string::npos, c.brand) << d;
        // The system and vendor lines need only leaf 0, so they open the text in every row.
        const std::string head = "os version: Linux 6.1\ncpu vendor: GenuineIntel\n";
        EXPECT_EQ(d.compare(0, head.size(), head), 0) << d;
    }
}

TEST(DescribeHost, WithoutUnameThereIsNoOsLine) {
    // A maxExt of 0 lies below every extended leaf, so neither the "amd bits" line nor the brand
    // may appear.
    FakeCpu cpu = makeCpu(1, 0, kBrand);
    EXPECT_EQ(describe(cpu, nullptr, nullptr), "cpu vendor: GenuineIntel\n"
                                               " signature: 000906ea\n"
                                               "  features: bfebfbff 7ffafbff\n");
}

TEST(DescribeHost, BrandStopsAtItsFirstNul) {
    char brand[48];
    memset(brand, 'x', sizeof brand);
    // The 15 bytes are two blanks, "Short", a NUL at index 7 and "garbage". What follows the NUL
    // must not be shown, while the leading blanks are kept.
    memcpy(brand, "  Short\0garbage", 15);
    FakeCpu cpu = makeCpu(1, 0x80000004u, brand);
    const std::string d = describe(cpu, nullptr, nullptr);
    EXPECT_NE(d.find("     brand:   Short\n"), std::string::npos) << d;
    EXPECT_EQ(d.find("garbage"), std::string::npos);

    // All 48 characters used: the text still ends at 48.
    char full[48];
    // This array has no NUL at all, so the code under test has to supply the end itself.
    memset(full, 'B', sizeof full);
    FakeCpu cpu2 = makeCpu(1, 0x80000004u, full);
    EXPECT_NE(describe(cpu2, nullptr, nullptr).find("     brand: " + std::string(48, 'B') + "\n"),
              std::string::npos);
}

TEST(DescribeHost, SmallBuffersAreCutAndTerminated) {
    FakeCpu cpu = makeCpu(0x16, 0x80000008u, kBrand);
    const std::string full = describe(cpu, "Linux", "5.10.0");
    for (size_t size : {1, 2, 10, 30, 100, 150, 200}) {
        const std::string d = describe(cpu, "Linux", "5.10.0", size);
        // Strictly less, because one byte of the buffer belongs to the closing NUL. A size of 1
        // leaves room for the empty text only.
        EXPECT_LT(d.size(), size);
        // Lines are appended whole or cut at the end; nothing is reordered.
        EXPECT_EQ(full.compare(0, d.size(), d), 0) << size;
    }
    // The brand line is left out unless more than 61 bytes remain for it.
    const size_t beforeBrand = full.find("     brand: ");
    // A full brand line takes 12 characters of label, 48 of brand and a newline, which makes 61,
    // and the NUL makes 62. With 61 bytes left the line is omitted even if this brand is shorter,
    // and with 62 it is written.
    EXPECT_EQ(describe(cpu, "Linux", "5.10.0", beforeBrand + 61).find("brand"), std::string::npos);
    EXPECT_NE(describe(cpu, "Linux", "5.10.0", beforeBrand + 62).find("     brand: "), std::string::npos);
}

// getline removes the newline, and a file that cannot be opened gives an empty string.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

std::string cpuinfoField(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Compares the start of the line only and returns at the first match, so on a machine with
        // several processors the first one answers.
        if (line.compare(0, key.size(), key) == 0) {
            const size_t colon = line.find(':');
            // The value starts after the colon and one blank, hence the 2.
            return colon == std::string::npos ? "" : line.substr(colon + 2);
        }
    }
    return "";
}

TEST(PrintSystemInfo, DescribesThisHost) {
    const char* info = printSystemInfo();
    ASSERT_NE(info, nullptr);
    // The same pointer must come back, so callers share one text.
    EXPECT_EQ(printSystemInfo(), info); // built once
    const std::string d = info;
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), '\n');

    // Against the kernel's own answers.
    const std::string os = "os version: " + firstLine("/proc/sys/kernel/ostype") + " " +
                           firstLine("/proc/sys/kernel/osrelease") + "\n";
    EXPECT_EQ(d.compare(0, os.size(), os), 0) << d;
#if defined(__x86_64__)
    const std::string vendor = cpuinfoField("vendor_id");
    // The field may be missing from /proc/cpuinfo, and then there is nothing to compare with.
    if (!vendor.empty()) {
        EXPECT_NE(d.find("cpu vendor: " + vendor + "\n"), std::string::npos) << d;
    }
    // A virtual machine's kernel may name the model differently from the
    // processor's own brand text, so only its shape is checked.
    const size_t b = d.find("     brand: ");
    if (b != std::string::npos) {
        // The label is 12 characters long. With the label at 100 and the newline at 150, the brand
        // starts at 112 and has 38 characters.
        const std::string brand = d.substr(b + 12, d.find('\n', b) - b - 12);
        EXPECT_LE(brand.size(), 48u);
        for (char ch : brand) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << brand;
    }

    // SSE2 is edx bit 26 of leaf 1, SSE4.1 ecx bit 19.
    std::istringstream flags(cpuinfoField("flags"));
    // Splitting the flags into a set compares whole names, so a longer flag that contains a
    // shorter one cannot be taken for it.
    const std::set<std::string> have{std::istream_iterator<std::string>(flags),
                                     std::istream_iterator<std::string>()};
    const size_t f = d.find("  features: ");
    ASSERT_NE(f, std::string::npos);
    unsigned edx = 0, ecx = 0;
    // The line prints edx first, so the variables are filled in that order. Two values must be
    // read before either is used.
    ASSERT_EQ(sscanf(d.c_str() + f, "  features: %x %x", &edx, &ecx), 2);
    if (!have.empty()) {
        EXPECT_EQ(((edx >> 26) & 1) != 0, have.count("sse2") == 1);
        EXPECT_EQ(((ecx >> 19) & 1) != 0, have.count("sse4_1") == 1);
    }
#endif
}

TEST(ProcessProbes, WallClock) {
    const time_t before = time(nullptr);
    const double now = wallClockSeconds();
    const time_t after = time(nullptr);
    EXPECT_GE(now, static_cast<double>(before));
    // time() gives whole seconds, so the finer clock may be almost a second ahead: 100.9 is fine
    // when after is 100, but 101 is not.
    EXPECT_LT(now, static_cast<double>(after) + 1);
}

// The key must include its colon, so that the number comes right behind it. stol skips the blanks
// before the number and stops at the unit. A missing key gives -1, which no real size can be.
long statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, strlen(key), key) == 0) return std::stol(line.substr(strlen(key)));
    return -1;
}

TEST(ProcessProbes, MemoryAgreesWithTheKernelStatus) {
    // Taken before the block exists, so that the later difference shows the growth caused by it.
    const int64_t cur0 = currentMemoryBytes();
    ASSERT_GT(cur0, 0);
    constexpr size_t kBytes = 64 << 20;
    std::vector<char> block(kBytes);
    // Memory counts as resident only once it is touched. One write in every 4096 bytes reaches
    // each page of the 64 MiB.
    for (size_t i = 0; i < kBytes; i += 4096) block[i] = static_cast<char>(i);
    const int64_t cur1 = currentMemoryBytes();
    const long rssKiB = statusKiB("VmRSS:");
    const long hwmKiB = statusKiB("VmHWM:");
    // Nine tenths of the block is enough, since other memory of the process may be given back
    // between the two readings.
    EXPECT_GE(cur1 - cur0, static_cast<int64_t>(kBytes) * 9 / 10);
    ASSERT_GT(rssKiB, 0);
    // The kernel's figure is in KiB and is read a little later, so a difference of up to 4 MiB is
    // accepted.
    EXPECT_NEAR(static_cast<double>(cur1), rssKiB * 1024.0, 4 << 20);
    const int64_t peak = peakMemoryBytes();
    // The peak cannot properly lie below the current use, but the two numbers may come from
    // different counters, so the same 4 MiB is allowed.
    EXPECT_GE(peak, cur1 - (4 << 20));
    EXPECT_NEAR(static_cast<double>(peak), hwmKiB * 1024.0, 4 << 20);
    // Reading the block after the last measurement keeps it in use until then. The low byte of
    // 4096 is 0, so that is the value expected.
    EXPECT_EQ(block[4096], static_cast<char>(4096));
}

} // namespace

} // namespace quiravel
