// bamview: prints the records of a BAM file as our record text (one SAM-like
// line with tags per record), counts them, reads regions through the index
// cursors, builds an index, or reports the index's per-contig counts. A test
// and benchmark helper: every failure ends with a message and exit status 1.
//
//   bamview [-H] [-c] [-@ N] [-T ref.fa] in.bam [region ...]
//       no region: every record in file order; with regions: the records the
//       region cursor delivers ("chr", "chr:beg-end" 1-based inclusive, "*"
//       for the unplaced records). -H prints the header text first, -c only
//       the number of records, -@ N decodes with N threads, -T gives the
//       reference a CRAM input is decoded against.
//   bamview --build-index out.bai in.bam
//   bamview --idxstats in.bam       contig, length, mapped, unmapped per line
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordText.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/genome/FAHandle.h"

using namespace quiravel;

namespace {

[[noreturn]] void usage() {
    fprintf(stderr, "usage: bamview [-H] [-c] [-@ N] [-T ref.fa] in.bam [region ...]\n"
                    "       bamview --build-index out.bai in.bam\n"
                    "       bamview --idxstats in.bam\n");
    exit(1);
}

struct Region {
    int tid;
    uint32_t beg, end;
};

Region parseRegion(const std::string& s, const bam_header_t* h) {
    if (s == "*") return {-1, 0, 0};
    std::string name = s;
    uint32_t beg = 0, end = 1u << 29;
    size_t colon = s.rfind(':');
    if (colon != std::string::npos) {
        name = s.substr(0, colon);
        std::string range = s.substr(colon + 1);
        size_t dash = range.find('-');
        long b = strtol(range.c_str(), nullptr, 10);
        beg = b > 0 ? static_cast<uint32_t>(b - 1) : 0;
        if (dash != std::string::npos)
            end = static_cast<uint32_t>(strtol(range.c_str() + dash + 1, nullptr, 10));
    }
    for (int i = 0; i < h->contig_count; ++i)
        if (name == h->contig_names[i]) return {i, beg, end};
    fprintf(stderr, "bamview: unknown contig in region %s\n", s.c_str());
    exit(1);
}

class Printer {
public:
    explicit Printer(const bam_header_t* h) : h_(h), buf_(1 << 16) {}
    void print(const bam1_t* b) {
        size_t need = static_cast<size_t>(b->data_len) * 4 + 4096;
        if (buf_.size() < need) buf_.resize(need);
        int n = bam_record_text(b, buf_.data(), static_cast<int>(buf_.size()), 2, h_->contig_names,
                                h_->contig_count);
        fwrite(buf_.data(), 1, static_cast<size_t>(n), stdout);
        fputc('\n', stdout);
    }

private:
    const bam_header_t* h_;
    std::vector<char> buf_;
};

int run(int argc, char** argv) {
    bool headerText = false, countOnly = false, idxstats = false;
    int threads = 0;
    std::string buildIndex, refPath;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-H")
            headerText = true;
        else if (a == "-c")
            countOnly = true;
        else if (a == "-T" && i + 1 < argc)
            refPath = argv[++i];
        else if (a == "-@" && i + 1 < argc)
            threads = atoi(argv[++i]);
        else if (a == "--build-index" && i + 1 < argc)
            buildIndex = argv[++i];
        else if (a == "--idxstats")
            idxstats = true;
        else if (!a.empty() && a[0] == '-' && a != "-")
            usage();
        else
            args.push_back(a);
    }
    if (args.empty()) usage();
    const char* path = args[0].c_str();

    if (!buildIndex.empty()) {
        BamIndex index(buildIndex, "0");
        index.build(path);
        index.save(buildIndex);
        return 0;
    }

    const bool withIndex = idxstats || args.size() > 1;
    std::unique_ptr<FAHandle> ref;
    if (!refPath.empty()) ref = std::make_unique<FAHandle>(refPath.c_str());
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, ref.get(), withIndex));
    bam_header_t* hdr = h->getHeader();
    if (!hdr) {
        fprintf(stderr, "bamview: Failed to read %s: %s\n", path, h->getErrorMessage());
        return 1;
    }

    if (idxstats) {
        auto* index = dynamic_cast<BamIndex*>(h->getIndex());
        for (int i = 0; i < hdr->contig_count; ++i) {
            uint64_t m = 0, u = 0;
            if (index) index->contigCounts(i, m, u);
            printf("%s\t%u\t%llu\t%llu\n", hdr->contig_names[i], hdr->contig_lengths[i],
                   static_cast<unsigned long long>(m), static_cast<unsigned long long>(u));
        }
        printf("*\t0\t0\t%llu\n", static_cast<unsigned long long>(index ? index->nNoCoor : 0));
        return 0;
    }

    if (headerText && hdr->text_len > 0) fwrite(hdr->text, 1, static_cast<size_t>(hdr->text_len), stdout);

    std::unique_ptr<thread_coop> pool;
    if (threads > 1) {
        pool.reset(new thread_coop());
        for (int i = 0; i < threads; ++i) pool->start(nullptr);
        if (auto* impl = dynamic_cast<BAMImpl*>(h.get()))
            impl->setReadAhead(pool.get(), 4 * threads);
        else
            h->setAsync(pool.get(), nullptr, nullptr, nullptr);
    }

    Printer printer(hdr);
    uint64_t count = 0;
    if (args.size() == 1) {
        BamRecordPtr rec(bam_record_alloc());
        bam1_t* b = rec.get();
        int r;
        while ((r = h->bam_read1(b)) > 0) {
            ++count;
            if (!countOnly) printer.print(b);
        }
        if (r < 0) {
            fprintf(stderr, "bamview: Failed to read %s: %s\n", path, h->getErrorMessage());
            return 1;
        }
    } else {
        std::unique_ptr<BAMHandle::FetchState> fs(h->createFetchState());
        for (size_t i = 1; i < args.size(); ++i) {
            Region rg = parseRegion(args[i], hdr);
            fs->query(rg.tid, rg.beg, rg.end, 0);
            for (; fs->current; fs->next()) {
                ++count;
                if (!countOnly) printer.print(fs->current);
            }
        }
    }
    if (countOnly) printf("%llu\n", static_cast<unsigned long long>(count));
    if (pool) {
        if (auto* impl = dynamic_cast<BAMImpl*>(h.get()))
            impl->setReadAhead(nullptr, 0);
        else
            h->setAsync(nullptr, nullptr, nullptr, nullptr);
        pool->shutdown();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        int r = run(argc, argv);
        if (fflush(stdout) != 0) return 1;
        return r;
    } catch (const Exception& e) {
        fprintf(stderr, "bamview: %s", e.what());
        size_t n = strlen(e.what());
        if (n == 0 || e.what()[n - 1] != '\n') fputc('\n', stderr);
        return 1;
    }
}
