// The CI-sized tumor/normal set, made once per build tree and copied into a
// test program's own directory, where its runs write their outputs.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace somatictest {

// The tools the somatic set's maker runs (bench/make-somatic-data.sh asks
// for the same): a test that needs the set skips without one.
inline const std::vector<std::string> kSomaticPeers = {"samtools", "bcftools", "bgzip",  "tabix",
                                                       "bwa",      "dwgsim",   "python3"};
// What a small pair (makeSmallPair) and the checks on its calls need.
inline const std::vector<std::string> kSmallPairPeers = {"python3", "samtools", "bcftools"};

// 0 when `dir` holds the set; otherwise the maker's status, its output on
// standard error.
// The somatic CI set's shared directory, made once per build tree; "" when
// it could not be made (the maker's output on standard error).
inline std::string somaticSetDir() {
    const std::string maker = std::string(TEST_DATA_DIR) + "/somatic/make-somatic-ci.sh";
    std::string err;
    const std::string set = testutil::sharedFixture(
        "somatic-ci", maker, {maker, std::string(TEST_DATA_DIR) + "/../../bench/make-somatic-data.sh"}, &err);
    if (set.empty()) fprintf(stderr, "the somatic set could not be made:\n%s", err.c_str());
    return set;
}

inline int copySomaticSet(const std::string& dir) {
    const std::string set = somaticSetDir();
    if (set.empty()) return 1;
    return testutil::run("mkdir -p '" + dir + "' && cp -a '" + set + "/.' '" + dir + "/'");
}

// The somatic set with one driver run's outputs beside it, made once per
// build tree (keyed by the driver binary too) and copied into `dir`: test
// programs whose every test process starts from the same run share it.
// `args` follow the driver and run inside the set's directory.
inline int copySomaticRun(const std::string& name, const std::string& args, const std::string& dir) {
    const std::string set = somaticSetDir();
    if (set.empty()) return 1;
    std::string err;
    const std::string made =
        testutil::sharedFixture(name,
                                "sh -c 'cp -a \"$0/.\" \"$1/\" && cd \"$1\" && " +
                                    drivertest::driverCommand(args) + " >/dev/null 2>err.txt' '" + set + "'",
                                {DRIVER_BIN}, &err);
    if (made.empty()) {
        fprintf(stderr, "the run %s could not be made:\n%s", args.c_str(), err.c_str());
        return 1;
    }
    return testutil::run("mkdir -p '" + dir + "' && cp -a '" + made + "/.' '" + dir + "/' && rm -f '" + dir +
                         "/.complete'");
}

// What bench/score-somatic.sh prints: the PASS false calls of SNVs and
// indels together, and per type the recall at VAF >= 0.2 (-1 when its line
// is missing).
struct SomaticScore {
    int falseCalls = 0;
    double snvRecall = -1, indelRecall = -1;
};

inline SomaticScore readSomaticScore(const std::string& text) {
    SomaticScore out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string type, bin;
        double a, b, c, d;
        if (!(f >> type >> bin >> a >> b >> c >> d) || (type != "snps" && type != "indels")) continue;
        if (bin == ">=0") out.falseCalls += (int)b;
        if (bin == ">=0.2") (type == "snps" ? out.snvRecall : out.indelRecall) = d;
    }
    return out;
}

// Shell commands over a caller's VCF in a set's directory, each printing a
// count: records whose ID is not a dbSNP record of the same alleles (or
// that lack DB); calls whose panel_of_normals filter disagrees with a panel
// record starting at their position.
inline std::string idsNotInDbsnp(const std::string& vcf) {
    return "bcftools query -i 'ID!=\".\"' -f '%CHROM\\t%POS\\t%REF\\t%ALT\\t%ID\\n' " + vcf +
           " > ids.txt && bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\t%ID\\n' dbsnp.vcf.gz > db.txt && "
           "(grep -v -x -F -f db.txt ids.txt; bcftools query -i 'ID!=\".\" && INFO/DB=0' -f '%POS\\n' " +
           vcf + ") | wc -l";
}
inline std::string panelMismatches(const std::string& vcf) {
    return "bcftools query -f '%POS\\n' pon.vcf.gz > pon.txt && bcftools query -f '%POS %FILTER\\n' " + vcf +
           " | awk 'NR==FNR{p[$1]=1;next} (($1 in p) != ($2 ~ /panel_of_normals/))' pon.txt - | wc -l";
}

// Makes `dir` with a small tumor/normal fixture: the maker script of
// tests/data/somatic (given `args`) writes ref.fa, tumor.sam, normal.sam and
// truth.txt, which become sorted, indexed BAMs; the shell's status.
inline int makeSmallPair(const std::string& dir, const std::string& maker, const std::string& args = "") {
    return testutil::run(
        "mkdir -p " + dir + " && cd " + dir + " && python3 " + TEST_DATA_DIR + "/somatic/" + maker + " . " +
        args +
        " && samtools faidx ref.fa && for s in tumor normal; do "
        "samtools sort -o $s.bam $s.sam 2>/dev/null && samtools index $s.bam || exit 1; done");
}

// The two-SNV fixture (make-phased-pair.py). `mode` "overlap": short
// fragments whose mates overlap, reads with 20-base tails of quality 5 (the
// rest 35).
inline int makePhasedPair(const std::string& dir, const std::string& mode = "") {
    return makeSmallPair(dir, "make-phased-pair.py", mode);
}

// Shell commands over the "overlap" fixture's outputs in its directory.
// `tailBases`: over every sample's AD and QSS pair of a VCF, the number of
// counted bases of quality 5 (each allele's bases are all 35 or 5, so
// 35 x AD - QSS is 30 per tail base), then the number of alleles where that
// does not divide (should be 0). `cappedMateRecords`: the read records of a
// haplotype BAM whose mapping quality (ten times the margin between the two
// best haplotypes) lies in 20..30, which is where a site base capped at
// quality 20 by an overlapping mate puts it; uncapped bases give 40, tail
// bases 10, reads off the sites 0.
inline std::string tailBases(const std::string& vcf) {
    return "bcftools query -f '[%AD %QSS\\n]' " + vcf +
           " | awk '{ n = split($1, a, \",\"); split($2, q, \",\"); for (i = 1; i <= n; ++i) {"
           " d = 35 * a[i] - q[i]; if (d < 0 || d % 30) ++bad; else t += d / 30 } }"
           " END { printf \"%d %d\\n\", t, bad }'";
}
// What `tailBases` prints.
struct TailCount {
    int tail = -1, bad = -1;
};
inline TailCount readTailCount(const std::string& text) {
    TailCount out;
    std::istringstream(text) >> out.tail >> out.bad;
    return out;
}
// The same count of quality-5 bases at the fixture's sites in both
// samples' pileups (every read, overlapping mates each on its own).
inline std::string pileupTailBases() {
    return "samtools mpileup -x -A -B -Q 0 -q 0 -f ref.fa tumor.bam normal.bam 2>/dev/null | awk 'NR == FNR"
           " { s[$1] = 1; next } ($2 in s) { n += gsub(/&/, \"\", $6) + gsub(/&/, \"\", $9) } END { print n "
           "+ 0 }'"
           " truth.txt -";
}
// One run of `algo` with `opts` on the fixture in `dir`, writing
// `name`.vcf.gz and the haplotype BAM `name`.bam; the exit status.
inline int runPair(const std::string& dir, const std::string& algo, const std::string& opts,
                   const std::string& name) {
    return testutil::run("cd " + dir + " && " +
                         drivertest::driverCommand("-r ref.fa -i tumor.bam -i normal.bam --algo " + algo +
                                                   " --tumor_sample TUMOR --normal_sample NORMAL " + opts +
                                                   " --bam_output " + name + ".bam " + name + ".vcf.gz") +
                         " 2>err.txt");
}
inline std::string cappedMateRecords(const std::string& bam) {
    return "samtools view " + bam + " | awk '/\\tZR:Z:/ && $5 >= 20 && $5 <= 30' | wc -l";
}

// The options an algorithm's help lists (those with a help line).
inline int helpRows(const std::string& help) {
    int rows = 0;
    for (size_t at = help.find("\n  "); at != std::string::npos; at = help.find("\n  ", at + 1))
        if (help.compare(at + 3, 5, "    -") == 0 || help.compare(at + 3, 2, "-d") == 0) ++rows;
    return rows;
}

} // namespace somatictest
} // namespace quiravel
