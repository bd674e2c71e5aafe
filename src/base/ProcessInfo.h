// The host description written to the log at start-up, and small probes of
// time and memory for progress and statistics messages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quiravel {

// Operating system and processor lines ("os version: ...", "cpu vendor: ...",
// " signature: ...", "  features: ...", ...), each ending in a newline. Built
// on the first call into a static buffer and returned unchanged afterwards.
// Call it from one thread during start-up.
const char* printSystemInfo();

// One processor query: fills regs with eax, ebx, ecx, edx of a leaf and sub-leaf.
using CpuidQuery = void (*)(unsigned leaf, unsigned subleaf, unsigned regs[4]);

// Writes the host description into buf (NUL-terminated, cut to size) from the
// given system name and release (either null when unknown: no "os version"
// line) and processor query; returns the length written. printSystemInfo uses
// it with uname and the processor's own answers.
size_t describeHost(char* buf, size_t size, const char* sysname, const char* release, CpuidQuery cpuid);

// Time of day in seconds, microsecond resolution.
double wallClockSeconds();

// Peak resident set size of the process in bytes.
int64_t peakMemoryBytes();

// Current resident set size in bytes; 0 when /proc/self/statm is unreadable.
int64_t currentMemoryBytes();

} // namespace quiravel
