// Circular binary segmentation speed, built and run by bench/cnv.sh: reads
// "contig<TAB>value" lines (log2 ratios in genome order), segments them with
// the CNV defaults (outliers smoothed first), and prints the seconds taken,
// with and without building the process-wide boundary table, then the end
// (1-based, cumulative) of every segment, one line.
#include "algo/cnv/Segments.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {
int cnvDebugLevel = 0; // defined by the CNV algorithm, not linked here
} // namespace quiravel

using namespace quiravel;

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s VALUES.tsv\n", argv[0]);
        return 1;
    }
    std::ifstream in(argv[1]);
    std::deque<std::string> names;
    std::deque<IntervalList::Target> targets;
    std::vector<const IntervalList::Target*> pointers;
    std::vector<double> values;
    std::string contig;
    double v;
    while (in >> contig >> v) {
        if (names.empty() || names.back() != contig) names.push_back(contig);
        IntervalList::Target t{};
        t.contig = names.back().c_str();
        t.start = static_cast<Locus>(values.size() * 1000);
        t.end = t.start + 200;
        targets.push_back(t);
        values.push_back(v);
    }
    for (const auto& t : targets) pointers.push_back(&t);
    auto run = [&]() {
        Segments seg;
        seg.setData(pointers, values.data());
        seg.init(2, 10000, 25, 200, "", 0.01, 0.05, 0.025, 0.05, 3);
        const auto t0 = std::chrono::steady_clock::now();
        seg.prepare(true, false);
        seg.segmentContigs();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::ostringstream ends;
        int at = 0;
        for (const Segment& g : seg.segments()) ends << (at += g.length) << ' ';
        return std::make_pair(s, ends.str());
    };
    const auto first = run();  // builds the boundary table
    const auto second = run(); // reuses it
    printf("%d values, %zu contigs: %.3f s with the boundary table, %.3f s without\n",
           static_cast<int>(values.size()), names.size(), first.first, second.first);
    printf("ends %s\n", first.second.c_str());
    return first.second == second.second ? 0 : 1;
}
