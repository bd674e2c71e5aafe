#include "base/Exception.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "base/Env.h"
#include "base/ErrorFormatRegistry.h"

// Bounds of the set_err_fmt section, provided by the linker.
extern "C" {
extern const char* __start_set_err_fmt[] __attribute__((weak));
extern const char* __stop_set_err_fmt[] __attribute__((weak));
}

namespace quiravel {

namespace {

constexpr size_t kMsgBufSize = 4096;
thread_local char tMsgBuf[kMsgBufSize];

// The system ships with an empty catalogue: only its terminating null.
const char* const kCatalogue[] = {nullptr};

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

size_t levenshtein(const std::string& a, const std::string& b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min(std::min(prev[j] + 1, cur[j - 1] + 1), sub);
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

long suggestionCount() {
    static const long n = [] {
        const char* v = Env::get("match_error_format_top");
        return v ? strtol(v, nullptr, 10) : 1L;
    }();
    return n;
}

const char* formatWith(const ErrorFormatRegistry& reg, const char* fmt, va_list ap) {
    if (const char* entry = reg.find(fmt)) {
        vsnprintf(tMsgBuf, kMsgBufSize, entry, ap);
        return tMsgBuf;
    }
    int n = snprintf(tMsgBuf, kMsgBufSize, "Error: %s", fmt);
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) + 1 >= kMsgBufSize) {
        // A format as long as the buffer: nothing sensible fits beside it.
        tMsgBuf[kMsgBufSize - 1] = '\0';
        return tMsgBuf;
    }
    char* out = tMsgBuf + n + 1;
    vsnprintf(out, kMsgBufSize - (n + 1), tMsgBuf, ap);
    return out;
}

} // namespace

// Test hook: formats through a given registry instead of the process-wide one.
const char* err_msg_with_registry(const ErrorFormatRegistry& reg, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char* r = formatWith(reg, fmt, ap);
    va_end(ap);
    return r;
}

const char* err_fmt_with_registry(const ErrorFormatRegistry& reg, const char* fmt) {
    if (const char* entry = reg.find(fmt)) return entry;
    snprintf(tMsgBuf, kMsgBufSize, "Error: %s", fmt);
    return tMsgBuf;
}

const char* err_msg_impl(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char* r = formatWith(ErrorFormatRegistry::instance(), fmt, ap);
    va_end(ap);
    return r;
}

const char* err_fmt_impl(const char* fmt) {
    return err_fmt_with_registry(ErrorFormatRegistry::instance(), fmt);
}

void query_error_format(FILE* out) {
    ErrorFormatRegistry::instance().print(out);
}

ErrorFormatRegistry::ErrorFormatRegistry(const char* const* catalogue,
                                         const std::vector<const char*>& formats) {
    catalogue_.max_load_factor(1.0f);
    formats_.max_load_factor(1.0f);
    for (const char* const* e = catalogue; e && *e; ++e) {
        const char* paren = strchr(*e, ')');
        if (!paren) continue;
        // Skip the ')' and the one blank after it (never past the terminator).
        const char* key = paren + 1;
        if (*key) ++key;
        catalogue_[key] = *e; // the last entry with a text wins
    }
    for (const char* f : formats) {
        if (f) ++formats_[f];
    }
}

const char* ErrorFormatRegistry::find(const char* text) const {
    auto it = catalogue_.find(text);
    return it == catalogue_.end() ? nullptr : it->second;
}

int ErrorFormatRegistry::count(const char* fmt) const {
    auto it = formats_.find(fmt);
    return it == formats_.end() ? 0 : it->second;
}

void ErrorFormatRegistry::print(FILE* out) const {
    std::map<long, std::set<std::string, CaseLess>> byCode;
    for (const auto& kv : catalogue_) {
        long code = -1;
        const char* p = kv.second;
        while (*p && !isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p) code = strtol(p, nullptr, 10);
        byCode[code].insert(kv.first);
    }
    std::vector<std::pair<std::string, int>> fmts(formats_.begin(), formats_.end());
    std::stable_sort(fmts.begin(), fmts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& f : fmts) {
        if (!find(f.first.c_str())) byCode[-1].insert(f.first);
    }
    const long top = suggestionCount();
    for (const auto& kv : byCode) {
        if (kv.first < 0) continue;
        for (const auto& t : kv.second) fprintf(out, "%ld\t%s", kv.first, t.c_str());
    }
    for (const auto& kv : byCode) {
        if (kv.first >= 0) continue;
        for (const auto& t : kv.second) {
            fprintf(out, "%d\t%s", -1, t.c_str());
            if (top <= 0 || catalogue_.empty()) continue;
            std::map<size_t, std::string> best;
            for (const auto& c : catalogue_) {
                best[levenshtein(t, c.first)] = c.first;
                while (best.size() > static_cast<size_t>(top)) best.erase(std::prev(best.end()));
            }
            for (const auto& b : best) fprintf(stderr, "???\t%s", b.second.c_str());
        }
    }
}

std::vector<const char*> ErrorFormatRegistry::sectionFormats() {
    std::vector<const char*> v;
    if (__start_set_err_fmt && __stop_set_err_fmt) {
        for (const char** p = __start_set_err_fmt; p < __stop_set_err_fmt; ++p) v.push_back(*p);
    }
    return v;
}

const ErrorFormatRegistry& ErrorFormatRegistry::instance() {
    // Built on first use; the first use is a static initialiser below, so the
    // registry is complete before main runs.
    static const ErrorFormatRegistry reg(kCatalogue, sectionFormats());
    return reg;
}

namespace {
const bool kRegistryBuilt = (ErrorFormatRegistry::instance(), true);
}

} // namespace quiravel
