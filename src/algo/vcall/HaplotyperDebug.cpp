#include "algo/vcall/HaplotyperDebug.h"

#include <cstdlib>
#include <cstring>

#include "readdata/genome/Interval.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {
int gLevel = 0;
} // namespace

std::vector<HaplotyperDebug::Location>& HaplotyperDebug::locations() {
    static std::vector<Location> list;
    return list;
}

std::mutex& HaplotyperDebug::printMutex() {
    static std::mutex m;
    return m;
}

std::mutex& HaplotyperDebug::statsMutex() {
    static std::mutex m;
    return m;
}

int HaplotyperDebug::level() {
    return gLevel;
}

void HaplotyperDebug::configure(const char* value) {
    locations().clear();
    gLevel = 0;
    if (!value) return;
    gLevel = 1;
    std::string text = value;
    const size_t hash = text.find('#');
    if (hash != std::string::npos) {
        gLevel = atoi(text.c_str() + hash + 1);
        text.resize(hash);
    }
    size_t p = 0;
    while (p <= text.size()) {
        size_t q = text.find(',', p);
        if (q == std::string::npos) q = text.size();
        std::string item = text.substr(p, q - p);
        p = q + 1;
        if (item.empty()) continue;
        Interval iv{};
        std::vector<char> buf(item.begin(), item.end());
        buf.push_back('\0');
        if (!Interval::parse(iv, buf.data(), nullptr) || !iv.name) continue;
        locations().push_back(Location{iv.name, iv.start, iv.end});
    }
}

int HaplotyperDebug::levelFor(const char* contig, Locus start, Locus end, bool emptyListTracesAll) {
    if (emptyListTracesAll && locations().empty()) return gLevel;
    for (const Location& l : locations()) {
        if (l.contig == "*") return gLevel;
        if (contig && l.contig == contig && l.start < end && start < l.end) return gLevel;
    }
    return 0;
}

void dumpClips(FILE* out, const std::vector<ReadClip>& clips) {
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& c = clips[i];
        fprintf(out, "R%d\t%s\t%u\t", (int)i, c.read && c.read->name ? c.read->name : "",
                (unsigned)(c.sloc + 1));
        const int n = c.eoff - c.soff;
        const char* bases = c.read ? c.read->getBases() : nullptr;
        if (n > 0 && bases) {
            fwrite(bases + c.soff, 1, (size_t)n, out);
            buf.resize((size_t)n);
            const uint8_t* q = c.getQuals(buf.data());
            fputc('\t', out);
            for (int k = 0; k < n; ++k) fputc(q[k] + 33, out);
        } else {
            fputc('\t', out);
        }
        fputc('\n', out);
    }
}

} // namespace quiravel
