// The TNfilter filters that weigh a record against the run's somatic
// clustering model: contamination, germline, normal_artifact, slippage
// and weak_evidence. The classes register themselves (addModelFilters);
// this header gives the table readers of the first two.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quiravel {

// One row of the tumor segments table: [start, end) 0-based.
struct TumorSegment {
    std::string contig;
    int32_t start = 0;
    int32_t end = 0;
    double minor_allele_fraction = 0;
};

// The contamination table: sample -> fraction (the first row of a sample
// counts). After the header every row is sample, fraction in [0, 1] and an
// error of 0 or more; anything else, a header without rows, or a file cut
// inside a line is refused, naming the file and the line.
std::map<std::string, double> readContaminationTable(const std::string& path);

// The tumor segments table, in file order; the "#<METADATA>SAMPLE=" line
// must name `tumorSample`, and a file without any comment line is refused.
// Rows are contig, first and last 1-based position and a fraction in
// [0, 1]; any other row, or a file cut inside a line, is refused, naming
// the file and the line.
std::vector<TumorSegment> readTumorSegments(const std::string& path, const std::string& tumorSample);

} // namespace quiravel
