/*
 * Holds one process-wide debug state, a level and a list of loci, and prints reads as
 * tab-separated text. configure fills the state from a text value, and level, locations and
 * matches read it back without locking, so configure has to finish before other threads query. The
 * dump functions write several pieces per line and take no lock themselves.
 */
#include "algo/onco/TNsnvDebug.h"

#include <cstdlib>
#include <cstring>

#include "readdata/genome/Interval.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

struct State {
    int level = 0;
    std::vector<TNsnvDebug::Location> locations;
};

State& state() {
    static State s;
    return s;
}

} // namespace

void TNsnvDebug::configure(const char* value) {
    State& s = state();
    s.locations.clear();
    s.level = 0;
    // The state is already cleared here, so a null value leaves level 0 and no loci, whatever an
    // earlier call set.
    if (!value) return;
    s.level = 1;
    std::string text = value;
    const size_t hash = text.find('#');
    if (hash != std::string::npos) {
        // "1:100-200#3" gives level 3 and leaves "1:100-200" as the list; a '#' without digits
        // gives level 0.
        s.level = static_cast<int>(strtol(text.c_str() + hash + 1, nullptr, 10));
        text.resize(hash);
    }
    size_t from = 0;
    while (from <= text.size()) {
        size_t comma = text.find(',', from);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(from, comma - from);
        Interval iv;
        if (!item.empty() && Interval::parse(iv, &item[0]))
            s.locations.push_back({iv.name, iv.start, iv.end});
        from = comma + 1;
    }
}

int TNsnvDebug::level() {
    return state().level;
}

const std::vector<TNsnvDebug::Location>& TNsnvDebug::locations() {
    return state().locations;
}

bool TNsnvDebug::matches(const char* contig, Locus start, Locus end) {
    for (const Location& l : state().locations) {
        if (l.contig == "*") return true;
        // Both ranges are half-open, so an item [100, 200) matches locus 199 but not 200. A null
        // contig can match only "*".
        if (contig && l.contig == contig && l.start < end && start < l.end) return true;
    }
    return false;
}

std::mutex& TNsnvDebug::printMutex() {
    static std::mutex m;
    return m;
}

void dumpReadLine(FILE* out, const Read& r, const char* contig) {
    fprintf(out, "%s\t%d\t%s\t%d\t", r.name ? r.name : "", r.flag & 0xff, contig,
            static_cast<int>(r.pos) + 1);
    fprintf(out, "%d\t%s\t", r.mapq, r.getCigarString().c_str());
    fprintf(out, "%s\t%d\t%d\t", contig, r.mpos + 1, r.isize);
    const char* bases = r.getBases();
    const uint8_t* quals = r.getQuals();
    fwrite(bases, 1, static_cast<size_t>(r.len), out);
    fputc('\t', out);
    // Qualities print as Phred+33 characters, so 30 becomes '?'.
    for (int32_t i = 0; i < r.len; ++i) fputc(quals[i] + 33, out);
    fputc('\n', out);
}

void dumpReadList(FILE* out, const char* kind, const char* contig, Locus start, Locus end,
                  const std::list<Read*>& reads) {
    fprintf(out, "%s reads in %s:%d-%d %lu\n", kind, contig, static_cast<int>(start), static_cast<int>(end),
            static_cast<unsigned long>(reads.size()));
    int i = 0;
    for (const Read* r : reads) {
        fprintf(out, "%d\t", i++);
        dumpReadLine(out, *r, contig);
    }
}

} // namespace quiravel
