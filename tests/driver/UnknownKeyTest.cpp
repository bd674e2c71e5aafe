// The key=value options refuse a key that no reader of theirs takes, at
// set-up with status 1, naming the key and the keys they take: a misspelt
// key would otherwise change nothing without a word. A key they take is
// still taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::kExamples;
using drivertest::runDriver;
using testutil::TempDir;

const std::string kRef = kExamples + "/ref.fa";
const std::string kBam = kExamples + "/sample.bam";
const std::string kSample = "sample1";

// The keys of each pair-HMM model, as its refusal lists them.
const std::string kHaploKeys =
    "insQualCap, delQualCap, constantGCP, mapQualCap, baseQualThresh, log10MismapRate, maxErrorRatePerBase, "
    "maxErrorsForRead, log10QualPerBase, filterPoorlyModeledRead, useSymmetricalCap";
const std::string kIndelKeys = "indelGOP, indelGCP";

struct KeyCase {
    const char* what;
    std::vector<std::string> words; // after -r and -i
    int status;
    std::string message; // a part of standard error; "" for a run that is taken
};

TEST(UnknownKeys, AreRefusedNamingTheKeysTaken) {
    TempDir dir;
    const std::string out = dir.path("out");
    // The runs that are taken call a small part of the example's contig.
    const std::vector<std::string> few = {"--interval", "20_2000001_2100000:1-2000"};
    auto words = [&](std::vector<std::string> w, bool small = false) {
        std::vector<std::string> all = {"-r", kRef, "-i", kBam};
        if (small) all.insert(all.end(), few.begin(), few.end());
        all.insert(all.end(), w.begin(), w.end());
        return all;
    };
    const std::string hapUnknown = ": the pair-HMM takes " + kHaploKeys + "\n";
    const std::vector<KeyCase> cases = {
        // --phmm_param: the keys of the model the algorithm builds.
        {"Haplotyper, no such key",
         words({"--algo", "Haplotyper", "--phmm_param", "nosuch=1", out + ".vcf.gz"}), 1,
         "Haplotyper: Unknown phmm_param key nosuch" + hapUnknown},
        {"Haplotyper, the pileup model's key",
         words({"--algo", "Haplotyper", "--phmm_param", "indelGOP=45", out + ".vcf.gz"}), 1,
         "Haplotyper: Unknown phmm_param key indelGOP" + hapUnknown},
        {"Haplotyper, keys it lacks beside one it takes",
         words({"--algo", "Haplotyper", "--phmm_param", "insQualCap=40,indelGOP=-1,b=2", out + ".vcf.gz"}), 1,
         "Haplotyper: Unknown phmm_param keys b, indelGOP" + hapUnknown},
        {"Haplotyper, a sample prefix its one model has not",
         words({"--algo", "Haplotyper", "--phmm_param", "tumor:insQualCap=40", out + ".vcf.gz"}), 1,
         "Haplotyper: Unknown phmm_param key tumor:insQualCap" + hapUnknown},
        {"Haplotyper, a key it takes",
         words({"--algo", "Haplotyper", "--phmm_param", "insQualCap=40", out + "_h.vcf.gz"}, true), 0, ""},
        {"Genotyper, no such key",
         words({"--algo", "Genotyper", "--phmm_param", "nosuch=1", out + ".vcf.gz"}), 1,
         "Genotyper: Unknown phmm_param key nosuch: the pair-HMM takes " + kIndelKeys + "\n"},
        {"Genotyper, a key it takes",
         words({"--algo", "Genotyper", "--phmm_param", "indelGOP=40", out + "_g.vcf.gz"}, true), 0, ""},
        {"Palvorn, no such key after a sample prefix",
         words({"--algo", "Palvorn", "--tumor_sample", kSample, "--phmm_param", "tumor:nosuch=1",
                out + ".vcf.gz"}),
         1,
         "Palvorn: Unknown phmm_param key tumor:nosuch: the pair-HMM takes " + kHaploKeys +
             ", each also after normal: or tumor:\n"},
        {"Palvorn, keys it takes with and without a prefix",
         words({"--algo", "Palvorn", "--tumor_sample", kSample, "--phmm_param",
                "tumor:insQualCap=40,normal:mapQualCap=50,baseQualThresh=10", out + "_p.vcf.gz"},
               true),
         0, ""},
        {"VOradudivera2, a sample prefix its one model has not",
         words({"--algo", "VOradudivera2", "--tumor_sample", kSample, "--phmm_param", "normal:insQualCap=40",
                out + ".vcf.gz"}),
         1, "VOradudivera2: Unknown phmm_param key normal:insQualCap" + hapUnknown},
        // --annotation: an exclusion names an annotation of the registry,
        // as an inclusion does; one only another caller writes is taken, so
        // that one list serves every caller.
        {"Haplotyper, an exclusion of no annotation",
         words({"--algo", "Haplotyper", "--annotation", "!QDx", out + ".vcf.gz"}), 1,
         "Haplotyper: unknown annotation QDx\n"},
        {"Haplotyper, an exclusion in another case",
         words({"--algo", "Haplotyper", "--annotation", "MQ,!qd", out + ".vcf.gz"}), 1,
         "Haplotyper: unknown annotation qd\n"},
        {"Haplotyper, exclusions of its own and another caller's annotations",
         words({"--algo", "Haplotyper", "--annotation", "!QD,!MBQ", out + "_a.vcf.gz"}, true), 0, ""},
        // --cram_write_options: the keys of the writers, whatever the output.
        {"a BAM output, no such key",
         words({"--algo", "ReadWriter", "--cram_write_options", "bogus=1", out + ".bam"}), 1,
         "  prefix: read name prefix (default: the output's file name)\n"
         "Error: cram_write_options: Unknown option keys: bogus\n"},
        {"a BAM output, a CRAM key",
         words({"--algo", "ReadWriter", "--cram_write_options", "version=3.0", out + "_r.bam"}, true), 0, ""},
        // Read filters: the keys of the filter.
        {"a read filter, a misspelt key",
         words({"--read_filter", "MapQualFilter,min_mapq=20", "--algo", "ReadWriter", out + ".bam"}), 1,
         "MapQualFilter: Unknown option min_mapq\nMapQualFilter: Known options: min_map_qual, "
         "max_map_qual\n"},
        {"a read filter with words of its own for an unknown key",
         words({"--read_filter", "ReadNameFilter,read_names=a", "--algo", "ReadWriter", out + ".bam"}), 1,
         "ReadNameFilter: Unknown option read_names\n"
         "ReadNameFilter: Known options: include, exclude, mark_dup, read_name, read_name_file\n"},
        {"a read-flag mask, a misspelt key",
         words({"--algo", "Haplotyper", "--read_flag_mask", "dorp=DUP", out + ".vcf.gz"}), 1,
         "read_flag_mask: Unknown option dorp\nread_flag_mask: Known options: drop, pass\n"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const DriverRun r = runDriver(c.words);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.message.empty()) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

} // namespace
} // namespace quiravel
