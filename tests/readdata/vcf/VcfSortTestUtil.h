// Generated VCF text for the sort and merge tests: a contig list with its
// .fai, a header, random record lines (some with END), and the comparison
// helpers that put lines of equal CHROM and POS in byte order, as our sort
// does and the peer tools need not.
#pragma once

#include "TestUtil.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {
namespace vcfsorttest {

using namespace testutil;

const std::string kVcfSort = std::string(TEST_TOOLS_DIR) + "/vcfsort";
const std::string kVcfQuery = std::string(TEST_TOOLS_DIR) + "/vcfquery";

struct Genome {
    std::vector<std::string> names;
    std::vector<Contig> contigs;
    explicit Genome(int n) {
        for (int i = 1; i <= n; ++i) names.push_back("chr" + std::to_string(i));
        for (const std::string& s : names) contigs.push_back(Contig{s.c_str(), 0, 1000000});
    }
    Genome(const Genome&) = delete;
    std::string fai(const TempDir& dir) const {
        std::string t;
        for (const std::string& s : names) t += s + "\t1000000\t0\t60\t61\n";
        return dir.write("ref.fa.fai", t);
    }
    std::string header() const {
        std::string h = "##fileformat=VCFv4.2\n";
        for (const std::string& s : names) h += "##contig=<ID=" + s + ",length=1000000>\n";
        h += "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
             "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n";
        return h;
    }
    // n random record lines on the contigs; about one in twenty has END,
    // and positions repeat often so that ties occur.
    std::vector<std::string> records(int n, uint32_t seed) const {
        std::mt19937 rng(seed);
        std::vector<std::string> out;
        const char* refs[] = {"A", "AC", "ACGT", "G"};
        for (int i = 0; i < n; ++i) {
            const std::string& c = names[rng() % names.size()];
            const int pos = 1 + (int)(rng() % 20000) * 40;
            std::string info = ".";
            if (rng() % 20 == 0) info = "END=" + std::to_string(pos + (int)(rng() % 800));
            out.push_back(c + "\t" + std::to_string(pos) + "\tid" + std::to_string(rng() % 1000) + "\t" +
                          refs[rng() % 4] + "\tT\t50\tPASS\t" + info + "\tGT\t0/1\t1/1\n");
        }
        return out;
    }
};

// The record lines of a VCF file (plain or compressed).
inline std::vector<std::string> body(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& l : splitLines(capture("gzip -cdf '" + path + "'")))
        if (!l.empty() && l[0] != '#') out.push_back(l);
    return out;
}

// Lines with equal CHROM and POS put in byte order, the rest as they are.
inline std::vector<std::string> tiesInByteOrder(std::vector<std::string> lines) {
    auto key = [](const std::string& l) {
        const size_t a = l.find('\t'), b = l.find('\t', a + 1);
        return l.substr(0, b);
    };
    for (size_t i = 0; i < lines.size();) {
        size_t j = i + 1;
        while (j < lines.size() && key(lines[j]) == key(lines[i])) ++j;
        std::sort(lines.begin() + (long)i, lines.begin() + (long)j);
        i = j;
    }
    return lines;
}

} // namespace vcfsorttest
} // namespace quiravel
