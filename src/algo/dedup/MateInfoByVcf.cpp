#include "algo/dedup/MateInfoByVcf.h"

#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"

namespace quiravel {

bool MateInfoByVcf::parseInfo(const char* info, size_t len, MateScore& m, std::string& name) {
    int32_t* fields[] = {&m.fivePrimePos, &m.end, &m.score, &m.flags, &m.ordinal};
    size_t at = 0;
    for (int32_t* f : fields) {
        bool neg = false;
        if (at < len && info[at] == '-') {
            neg = true;
            ++at;
        }
        int64_t v = 0;
        size_t digits = 0;
        for (; at < len && info[at] != ';'; ++at, ++digits) {
            if (info[at] < '0' || info[at] > '9') return false;
            v = v * 10 + (info[at] - '0');
            if (v > (int64_t)UINT32_MAX) return false;
        }
        if (at >= len || digits == 0) return false;
        ++at; // the ';'
        if (neg) v = -v;
        // Flag words are unsigned 24-bit values; the rest are signed.
        if (v < INT32_MIN || v > (f == &m.flags ? (int64_t)UINT32_MAX : (int64_t)INT32_MAX)) return false;
        *f = (int32_t)v;
    }
    name.assign(info + at, len - at);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return true;
}

void MateInfoByVcf::clear() {
    entries_.clear();
}

void MateInfoByVcf::add(const std::vector<const VCFCache::Event*>& events, const std::string& path) {
    static Timer* timer = Timer::get("MateInfoByVcf::load");
    ScopedTimer st(timer);
    for (const VCFCache::Event* e : events) {
        Entry en;
        const char* info = e->column(VCFCache::Event::INFO);
        const size_t len = e->col[VCFCache::Event::INFO + 1] - e->col[VCFCache::Event::INFO] - 1;
        if (!parseInfo(info, strnlen(info, len), en.score, en.name)) {
            fprintf(stderr, "%s: %s:%d\n", path.c_str(), e->chrom(), e->pos + 1);
            throw RuntimeError(err_msg("Dedup: score info fie is in incorrect format or corrupted"));
        }
        en.start = (uint32_t)e->pos;
        en.key = mateKey(en.name.c_str(), (en.score.flags & 0x40) ? 0 : 1);
        entries_.insert(std::move(en)); // a repeated line keeps the first
    }
}

const MateScore* MateInfoByVcf::lookup(const Read& read) const {
    Entry probe;
    probe.start = (uint32_t)read.pos;
    probe.key = mateKey(read.name, (read.flag & 0x40) ? 1 : 0);
    probe.name = read.name;
    auto it = entries_.find(probe);
    return it == entries_.end() ? nullptr : &it->score;
}

} // namespace quiravel
