// vcfsort: sorts VCF files into one indexed output (vcfSortMerge), or
// merges sorted ones (mergeVcfFileList, with --merge), over the contigs of
// a .fai, for the tests and the benchmark.
//
//   vcfsort [-t N] [--merge] [--tmp DIR] [--records N] [--buckets B] ref.fai out.vcf[.gz] in.vcf...
//
// -t starts a task queue of N workers (0: none). --records and --buckets
// run a VcfSorter of that shape instead of vcfSortMerge's. Prints the
// number of records written; every failure ends with its message and exit
// status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"
#include "readdata/vcf/mergeVcfFiles.h"

using namespace quiravel;

namespace {

[[noreturn]] void usage() {
    fprintf(stderr, "usage: vcfsort [-t N] [--merge] [--tmp DIR] [--records N] [--buckets B] ref.fai "
                    "out.vcf[.gz] in.vcf...\n");
    exit(1);
}

struct PoolShutdown {
    thread_coop* pool;
    ~PoolShutdown() { pool->shutdown(); }
};

} // namespace

int main(int argc, char** argv) {
    int threads = 0, records = 0, buckets = 0;
    bool merge = false;
    std::string tmp;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        if (a == "--merge") {
            merge = true;
        } else if ((a == "-t" || a == "--tmp" || a == "--records" || a == "--buckets") && i + 1 < argc) {
            const char* v = argv[++i];
            if (a == "-t")
                threads = atoi(v);
            else if (a == "--tmp")
                tmp = v;
            else if (a == "--records")
                records = atoi(v);
            else
                buckets = atoi(v);
        } else {
            usage();
        }
    }
    if (argc - i < 2) usage();
    const char* fai = argv[i++];
    const char* out = argv[i++];
    std::vector<std::string> inputs(argv + i, argv + argc);

    std::vector<std::string> names;
    std::vector<Contig> contigs;
    {
        std::ifstream in(fai);
        if (!in) {
            fprintf(stderr, "vcfsort: cannot read %s\n", fai);
            return 1;
        }
        std::string line;
        std::vector<unsigned long> lengths;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            names.push_back(line.substr(0, tab));
            lengths.push_back(strtoul(line.c_str() + tab + 1, nullptr, 10));
        }
        for (size_t k = 0; k < names.size(); ++k)
            contigs.push_back(Contig{names[k].c_str(), 0, (Locus)lengths[k]});
    }

    thread_coop pool;
    for (int t = 0; t < threads; ++t) pool.start(nullptr);
    PoolShutdown shutdown{&pool};
    thread_coop* coop = threads > 0 ? &pool : nullptr;
    try {
        int64_t n;
        if (merge) {
            n = mergeVcfFileList("vcfsort", &contigs, inputs, out, nullptr, threads, coop);
        } else if (records > 0 || buckets > 0) {
            VcfSorter sorter("vcfsort", &contigs, out, records > 0 ? records : 1000000,
                             buckets > 0 ? buckets : 256);
            if (!inputs.empty()) {
                VCFHeader h;
                readVcfHeaderFile(inputs[0].c_str(), h);
                sorter.setHeader(h);
            }
            sorter.setCoop(coop);
            sorter.setTempDir(tmp);
            for (const std::string& in : inputs) sorter.addFile(in.c_str());
            sorter.finish();
            n = sorter.records();
        } else {
            n = vcfSortMerge("vcfsort", &contigs, inputs, out, tmp, nullptr, coop);
        }
        printf("%lld\n", (long long)n);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
