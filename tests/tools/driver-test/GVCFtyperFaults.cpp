// The test build's switch for GVCFtyper's deliberate failures:
// QUIRAVEL_GVCFTYPER_FAULT=write:N fails the N-th written line as an I/O error
// of the output, merge:N the N-th merge. The shipped driver has no such
// switch.
#include <cstdlib>
#include <cstring>

#include "algo/vcall/GVCFtyperStreamer.h"
#include "base/Env.h"

namespace quiravel {

namespace {

long faultCount(const char* text, const char* key) {
    if (!text) return 0;
    const size_t n = strlen(key);
    if (strncmp(text, key, n) != 0 || text[n] != ':') return 0;
    return strtol(text + n + 1, nullptr, 10);
}

GVCFtyper::Streamer::FaultPlan faultsFromEnvironment() {
    const char* text = Env::get("QUIRAVEL_GVCFTYPER_FAULT");
    GVCFtyper::Streamer::FaultPlan plan;
    plan.write = faultCount(text, "write");
    plan.merge = faultCount(text, "merge");
    return plan;
}

const bool installed = [] {
    GVCFtyper::Streamer::faultPlan = faultsFromEnvironment;
    return true;
}();

} // namespace

} // namespace quiravel
