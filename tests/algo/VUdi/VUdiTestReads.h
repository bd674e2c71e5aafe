// Reads built by hand for the VUdi tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace vuditest {

// A read over owned storage: its bases, its CIGAR from text ("30M12S";
// none for an empty text) and a read group of the sample index given, at
// mapping quality 60 and named "r1". Not copyable: the read points into
// the object.
struct TestRead {
    std::string name = "r1", seq;
    std::vector<uint32_t> cigar;
    ReadGroup rg;
    Read read;

    TestRead(const std::string& bases, const std::string& cigarText, Locus pos, int sample = 0) : seq(bases) {
        std::istringstream in(cigarText);
        int64_t refLen = 0;
        uint32_t n;
        char op;
        while (in >> n >> op) {
            const uint32_t code = static_cast<uint32_t>(std::string("MIDNSHP=X").find(op));
            cigar.push_back(n << 4 | code);
            if (op == 'M' || op == 'D' || op == 'N' || op == '=' || op == 'X') refLen += n;
        }
        rg.sampleIndex = sample;
        read.name = name.c_str();
        read.bases = &seq[0];
        read.len = static_cast<int32_t>(seq.size());
        read.pos = pos;
        read.end = pos + static_cast<Locus>(refLen);
        read.cigar = cigar.data();
        read.cigar_ops = static_cast<int32_t>(cigar.size());
        read.mapq = 60;
        read.rg = &rg;
    }
    TestRead(const TestRead&) = delete;
    TestRead& operator=(const TestRead&) = delete;
};

} // namespace vuditest
} // namespace quiravel
