// Reads on a one-contig reference ("chr1", one read group of sample "s") for
// the tests of the repeat algorithms: SAM records added one by one, then the
// reference and a sorted, indexed BAM written with samtools.
#pragma once

#include <cstdint>
#include <string>

#include "TestUtil.h"

namespace quiravel {
namespace testutil {

struct RepeatReads {
    explicit RepeatReads(std::string s) : seq(std::move(s)) {}

    // The reference bases [a, b).
    std::string part(int64_t a, int64_t b) const {
        return seq.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
    }
    // One record at 0-based `start`, mapping quality 60, qualities 40.
    void add(int64_t start, const std::string& bases, const std::string& cigar, int flag = 0) {
        sam += "r" + std::to_string(count++) + "\t" + std::to_string(flag) + "\tchr1\t" +
               std::to_string(start + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" + bases + "\t" +
               std::string(bases.size(), 'I') + "\tRG:Z:g\n";
    }
    // dir/ref.fa (indexed) and dir/reads.bam (sorted, indexed).
    void write(const std::string& dir, std::string& ref, std::string& bam) const {
        ref = dir + "/ref.fa";
        std::string fa = ">chr1\n";
        for (size_t i = 0; i < seq.size(); i += 60) fa += seq.substr(i, 60) + "\n";
        writeFile(ref, fa);
        writeFile(dir + "/reads.sam",
                  "@SQ\tSN:chr1\tLN:" + std::to_string(seq.size()) + "\n@RG\tID:g\tSM:s\n" + sam);
        bam = dir + "/reads.bam";
        expectRun("samtools faidx '" + ref + "' && samtools sort -o '" + bam + "' '" + dir +
                  "/reads.sam' 2>/dev/null && samtools index '" + bam + "'");
    }

    // 300 random bases, "C", A x12, "G", 300 random bases, "T", AC x8, "T",
    // 300 random bases; the 0-based first bases of the two repeats.
    static std::string twoRepeats(uint32_t seed, int64_t& homopolymer, int64_t& dinucleotide) {
        const std::string flank = lcgText(1200, seed, "ACGT");
        std::string seq = flank.substr(0, 300) + "C";
        homopolymer = static_cast<int64_t>(seq.size());
        seq += std::string(12, 'A') + "G" + flank.substr(300, 300) + "T";
        dinucleotide = static_cast<int64_t>(seq.size());
        for (int i = 0; i < 8; ++i) seq += "AC";
        return seq + "T" + flank.substr(600, 300);
    }

    std::string seq;
    std::string sam;
    int count = 0;
};

} // namespace testutil
} // namespace quiravel
