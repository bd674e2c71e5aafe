#include "base/ProcessInfo.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quiravel {

namespace {

constexpr size_t kHostInfoSize = 1024;

// Appends printf-style text at *len, never past size - 1.
void append(char* buf, size_t size, size_t* len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void append(char* buf, size_t size, size_t* len, const char* fmt, ...) {
    if (*len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf + *len, size - *len, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    *len += static_cast<size_t>(n);
    if (*len > size - 1) *len = size - 1;
}

void hostCpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) {
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#else
    (void)leaf;
    (void)subleaf;
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

} // namespace

size_t describeHost(char* buf, size_t size, const char* sysname, const char* release, CpuidQuery cpuid) {
    if (size == 0) return 0;
    size_t len = 0;
    buf[0] = '\0';
    if (sysname != nullptr && release != nullptr)
        append(buf, size, &len, "os version: %s %s\n", sysname, release);

    unsigned r[4];
    cpuid(0, 0, r);
    const unsigned maxStd = r[0];
    char vendor[13];
    memcpy(vendor, &r[1], 4);     // ebx
    memcpy(vendor + 4, &r[3], 4); // edx
    memcpy(vendor + 8, &r[2], 4); // ecx
    vendor[12] = '\0';
    append(buf, size, &len, "cpu vendor: %s\n", vendor);

    if (maxStd != 0) {
        cpuid(1, 0, r);
        append(buf, size, &len, " signature: %08x\n", r[0]);
        append(buf, size, &len, "  features: %08x %08x\n", r[3], r[2]);
        if (maxStd > 6) {
            cpuid(7, 0, r);
            append(buf, size, &len, "  extended: %08x %08x\n", r[1], r[2]);
        }
    }

    cpuid(0x80000000u, 0, r);
    const unsigned maxExt = r[0];
    if (maxExt > 0x80000000u) {
        cpuid(0x80000001u, 0, r);
        append(buf, size, &len, "  amd bits: %08x %08x\n", r[3], r[2]);
        if (maxExt > 0x80000003u && size - len > 61) {
            char brand[49];
            for (unsigned i = 0; i < 3; ++i) {
                cpuid(0x80000002u + i, 0, r);
                memcpy(brand + 16 * i, r, 16);
            }
            brand[48] = '\0';
            append(buf, size, &len, "     brand: %s\n", brand);
        }
    }
    return len;
}

const char* printSystemInfo() {
    static char info[kHostInfoSize];
    static bool filled = false;
    if (!filled) {
        struct utsname u;
        const bool haveUname = uname(&u) == 0;
        describeHost(info, sizeof info, haveUname ? u.sysname : nullptr, haveUname ? u.release : nullptr,
                     hostCpuid);
        filled = true;
    }
    return info;
}

double wallClockSeconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec * 1e-6;
}

int64_t peakMemoryBytes() {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    return static_cast<int64_t>(ru.ru_maxrss) * 1024;
}

int64_t currentMemoryBytes() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long pages = 0;
    const int got = fscanf(f, "%*s%ld", &pages);
    fclose(f);
    if (got != 1) return 0;
    return static_cast<int64_t>(pages) * sysconf(_SC_PAGESIZE);
}

} // namespace quiravel
