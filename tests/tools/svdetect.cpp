// svdetect: the structural-variant detection alone, from the two evidence
// files of VUdi, for the tests and the benchmark.
//
//   svdetect [-t N] [--sv_type T] [--pairend_mode 0|1] [--syn_mode] [--debug]
//            [--map_cmd CMD --ref REF.fa] [--tmp DIR] ref.fai data.vcf.gz mat.vcf.gz out.vcf.gz
//
// -t starts a task queue of N workers (0: none). The samples are TUMOR and
// NORMAL. Prints the detection's wall time in seconds; every failure ends
// with its message and exit status 1.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "algo/VUdi/DetectSomaticSV.h"
#include "base/thread_coop.h"

using namespace quiravel;

namespace {

[[noreturn]] void usage() {
    fprintf(stderr, "usage: svdetect [-t N] [--sv_type T] [--pairend_mode 0|1] [--syn_mode] [--debug] "
                    "[--map_cmd CMD --ref REF.fa] [--tmp DIR] ref.fai data.vcf.gz mat.vcf.gz out.vcf.gz\n");
    exit(1);
}

struct PoolShutdown {
    thread_coop* pool;
    ~PoolShutdown() { pool->shutdown(); }
};

double now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    int threads = 0, debug = 0;
    VUdi::Param p;
    std::string mapCmd, ref, tmp = ".";
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        if (a == "--syn_mode") {
            p.syn_mode = 1;
        } else if (a == "--debug") {
            debug = 1;
        } else if (i + 1 < argc && (a == "-t" || a == "--sv_type" || a == "--pairend_mode" ||
                                    a == "--map_cmd" || a == "--ref" || a == "--tmp")) {
            const char* v = argv[++i];
            if (a == "-t")
                threads = atoi(v);
            else if (a == "--sv_type")
                p.sv_type = v;
            else if (a == "--pairend_mode")
                p.pairend_mode = atoi(v);
            else if (a == "--map_cmd")
                mapCmd = v;
            else if (a == "--ref")
                ref = v;
            else
                tmp = v;
        } else {
            usage();
        }
    }
    if (argc - i != 4) usage();
    const char* fai = argv[i];
    std::vector<std::string> names;
    std::vector<Contig> contigs;
    {
        std::ifstream in(fai);
        if (!in) {
            fprintf(stderr, "svdetect: cannot read %s\n", fai);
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
    const std::string samples[2] = {"NORMAL", "TUMOR"};
    const std::string scratch = mapCmd.empty() ? "" : std::string(argv[i + 3]) + "_map_tmp";
    const double t0 = now();
    try {
        DetectSomaticSV("svdetect", coop, argv[i + 1], argv[i + 2], argv[i + 3], p, samples,
                        mapCmd.empty() ? nullptr : mapCmd.c_str(), ref.c_str(), scratch.c_str(), {}, &contigs,
                        debug, nullptr, nullptr, -1, p, tmp);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    printf("%.3f\n", now() - t0);
    return 0;
}
