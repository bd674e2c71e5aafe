// vcfquery FILE [REGION...]: prints the records one VCFCache returns for each
// region (chr, chr:beg-end, 1-based inclusive), in the order given.
//   -R FILE        regions from a file, one per line
//   --separate-regions  starts each region's records with a line "#REGION"
//                  (as tabix does), so one run answers a list region by region
//   --header       prints the header as written back
//   --scan -t N    reads every contig in 1,000-base windows on N threads,
//                  each through its own clone, and prints per contig the
//                  number of records that start in it
//   --records      prints CHROM, pos (0-based) and end of every record, contig
//                  by contig in index order
//   --index tbi|idx  writes our own index of FILE instead (as writers do)
#include "../readdata/vcf/VcfIndexBuilder.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace quiravel;

namespace {

struct Region {
    std::string contig;
    Locus start = 0;
    Locus end = kLocusMax;
};

Region parseRegion(const std::string& text) {
    Region r;
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        r.contig = text;
        return r;
    }
    r.contig = text.substr(0, colon);
    std::string range = text.substr(colon + 1);
    size_t dash = range.find('-');
    unsigned long beg = strtoul(range.c_str(), nullptr, 10);
    r.start = beg > 0 ? (Locus)(beg - 1) : 0;
    if (dash != std::string::npos && dash + 1 < range.size())
        r.end = (Locus)strtoul(range.c_str() + dash + 1, nullptr, 10);
    return r;
}

void printEvent(const VCFCache::Event& e, std::string& out) {
    size_t len = e.col[8] - 1;
    size_t at = out.size();
    out.append(e.line, len);
    for (size_t i = at; i < out.size(); ++i)
        if (out[i] == '\0') out[i] = '\t';
    out += '\n';
}

int scan(VCFCache& cache, int threads) {
    // Pieces of the contigs, taken in turn by the threads, so that several
    // threads share a long contig too. A piece counts the records that start
    // in it.
    struct Piece {
        size_t contig;
        Locus start, end;
    };
    const std::vector<Contig>& contigs = cache.getContigs();
    std::vector<Piece> pieces;
    for (size_t c = 0; c < contigs.size(); ++c) {
        Locus len = contigs[c].end;
        if (len == 0 || len == kLocusMax) len = 1u << 29;
        Locus step = std::max<Locus>(1000000, (len / (Locus)(threads * 4) + 999) / 1000 * 1000);
        for (Locus s = 0; s < len; s += std::min(step, len - s))
            pieces.push_back({c, s, std::min(len, s + step)});
    }
    std::vector<uint64_t> counts(pieces.size());
    std::atomic<size_t> next{0};
    std::vector<std::string> errors(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t]() {
            try {
                VCFCache clone(cache);
                std::vector<const VCFCache::Event*> events;
                for (size_t i; (i = next.fetch_add(1)) < pieces.size();) {
                    const Piece& p = pieces[i];
                    clone.setContig(contigs[p.contig].name);
                    uint64_t n = 0;
                    for (Locus s = p.start; s < p.end; s += 1000) {
                        Locus e = std::min(p.end, s + 1000);
                        clone.advance(s, e);
                        events.clear();
                        clone.fetch(s, e, events);
                        for (const auto* ev : events)
                            if ((Locus)ev->pos >= s) ++n;
                    }
                    counts[i] = n;
                }
            } catch (const Exception& e) {
                errors[t] = e.what();
            }
        });
    }
    for (auto& th : pool) th.join();
    for (const auto& e : errors)
        if (!e.empty()) {
            fputs(e.c_str(), stderr);
            return 1;
        }
    std::vector<uint64_t> perContig(contigs.size());
    for (size_t i = 0; i < pieces.size(); ++i) perContig[pieces[i].contig] += counts[i];
    uint64_t total = 0;
    for (size_t c = 0; c < contigs.size(); ++c) {
        printf("%s\t%lu\n", contigs[c].name, (unsigned long)perContig[c]);
        total += perContig[c];
    }
    printf("total\t%lu\n", (unsigned long)total);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> regions;
    const char* file = nullptr;
    bool header = false, doScan = false, records = false, separate = false;
    int threads = 1;
    const char* indexKind = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--header") {
            header = true;
        } else if (a == "--records") {
            records = true;
        } else if (a == "--separate-regions") {
            separate = true;
        } else if (a == "--scan") {
            doScan = true;
        } else if (a == "-t" && i + 1 < argc) {
            threads = std::max(1, atoi(argv[++i]));
        } else if (a == "--index" && i + 1 < argc) {
            indexKind = argv[++i];
        } else if (a == "-R" && i + 1 < argc) {
            std::ifstream in(argv[++i]);
            for (std::string l; std::getline(in, l);)
                if (!l.empty()) regions.push_back(l);
        } else if (!file) {
            file = argv[i];
        } else {
            regions.push_back(a);
        }
    }
    if (!file) {
        fprintf(
            stderr,
            "usage: vcfquery [--header] [--scan -t N] [--index tbi|idx] [-R FILE] [--separate-regions] FILE "
            "[REGION...]\n");
        return 2;
    }
    if (indexKind) return testutil::buildVcfIndex(file, strcmp(indexKind, "tbi") == 0) ? 0 : 1;
    try {
        VCFCache cache(file);
        if (header) {
            VCFHeader h;
            cache.readHeader(h);
            std::unique_ptr<IOHandle> out(POSIXIOHandle::fromFd(dup(1), 1));
            h.write(out.get());
            out->close();
            return 0;
        }
        if (doScan) return scan(cache, threads);
        if (records) {
            std::vector<std::string> names;
            for (const Contig& c : cache.getContigs()) names.emplace_back(c.name);
            VCFCache clone(cache);
            std::vector<const VCFCache::Event*> events;
            for (const std::string& name : names) {
                clone.setContig(name.c_str());
                clone.advance(0, kLocusMax);
                events.clear();
                clone.fetch(0, kLocusMax, events);
                for (const auto* e : events) printf("%s\t%d\t%d\n", e->chrom(), e->pos, e->end);
            }
            return 0;
        }
        VCFCache clone(cache);
        std::vector<const VCFCache::Event*> events;
        std::string out;
        for (const std::string& text : regions) {
            Region r = parseRegion(text);
            clone.setContig(r.contig.c_str());
            clone.advance(r.start, r.end);
            events.clear();
            clone.fetch(r.start, r.end, events);
            if (separate) out += "#" + text + "\n";
            for (const auto* e : events) printEvent(*e, out);
            if (out.size() > (1 << 20)) {
                fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        fwrite(out.data(), 1, out.size(), stdout);
    } catch (const Exception& e) {
        fputs(e.what(), stderr);
        return 1;
    }
    return 0;
}
