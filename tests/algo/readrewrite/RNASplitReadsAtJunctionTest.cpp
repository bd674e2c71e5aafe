// RNASplitReadsAtJunction end to end through the driver, on spliced read
// pairs written by a pysam maker (tests/data/readrewrite), checked against an
// independent pysam transcription of the splitting and clipping rules, the
// pieces' own invariants, samtools (quickcheck, calmd) and itself at other
// thread counts and shard sizes.

// test-processors: 3 RNASplitReadsAtJunction.SplitsAndClipsAsTheRulesSay
// test-processors: 2 RNASplitReadsAtJunction.WithoutOverhangFixingEachExonPieceIsItsInputSlice
// test-processors: 8 RNASplitReadsAtJunction.ThreadCountsAndShardSizesGiveTheSameRecords
// test-processors: 2 RNASplitReadsAtJunction.WritesStepHistograms
// test-processors: 8 RNASplitReadsAtJunction.HaplotyperFindsThePlantedSnvsOnTheSplitReads
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {

using drivertest::DriverRun;
using drivertest::runDriver;
using testutil::capture;
using testutil::exists;
using testutil::readFile;
using testutil::run;
using testutil::splitLines;

namespace {

using drivertest::kData;
using drivertest::kPython;
const std::string kAlgo = "RNASplitReadsAtJunction";

const std::vector<std::string> kPeers = {"python3-pysam", "samtools"};

using Fixture = drivertest::ScriptFixture;

// Built once, at the first call, and shared by the tests that use it, so their output names in
// f.dir must differ.
const Fixture& fixture() {
    static const Fixture f = drivertest::makeScriptFixture(
        "rnasplit", drivertest::dataScript("readrewrite/make_rna_fixture.py"), "11", "rna.bam");
    return f;
}

DriverRun split(const std::string& out, const std::vector<std::string>& driverWords = {},
                const std::vector<std::string>& algoWords = {}) {
    return drivertest::runAlgo(fixture(), kAlgo, driverWords, algoWords, out);
}

std::string body(const std::string& bam) {
    return capture("samtools view " + bam);
}

// The transcription's records and ours, as sorted SAM lines.
void expectSameAsTranscription(const std::string& out, const std::string& options) {
    const Fixture& f = fixture();
    // The expected SAM is named after the output it is compared with, so calls for different
    // outputs don't overwrite each other's file.
    const std::string sam = out + ".expected.sam";
    // ASSERT in a helper returns from the helper only: the calling test is marked as failed but
    // goes on with its next line.
    ASSERT_EQ(run(kPython + " " + kData + "/readrewrite/split_reference.py " + f.bam + " " + f.ref + " " +
                  sam + " " + options),
              0);
    // Both sides are sorted bytewise, independent of the locale, so records at the same position
    // may come in another order than the script writes them. The order within the BAM is therefore
    // not checked here.
    const std::string want = capture("grep -v '^@' " + sam + " | LC_ALL=C sort");
    const std::string got = capture("samtools view " + out + " | LC_ALL=C sort");
    EXPECT_TRUE(testutil::sameLines(splitLines(got), splitLines(want)));
}

// Reads the number that follows the first occurrence of `what` in the log: with "max reads per
// step 12" in it, the text up to the last space gives 12. A missing line gives -1, so a test that
// expects 0 can't pass just because nothing was printed.
long long stepLine(const std::string& err, const char* what) {
    const size_t at = err.find(what);
    if (at == std::string::npos) return -1;
    return atoll(err.c_str() + at + strlen(what));
}

TEST(RNASplitReadsAtJunction, SplitsAndClipsAsTheRulesSay) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string out = f.dir + "/split.bam";
    const DriverRun r = split(out, {"-t", "3"}, {"--reassign_mapq", "255:60"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    EXPECT_TRUE(exists(out + ".bai"));
    EXPECT_NE(capture("samtools view -H " + out).find("@PG\tID:quiravel-" + kAlgo), std::string::npos);
    // Positive maxima show that the overhang step had both reads and splices to work on; with
    // --ignore_overhang the next test expects 0 for both.
    EXPECT_GT(stepLine(r.err, "max reads per step "), 0) << r.err;
    EXPECT_GT(stepLine(r.err, "max splices per step "), 0) << r.err;
    // No N is left, and no mapping quality of 255.
    EXPECT_EQ(capture("samtools view " + out + " | awk '$6 ~ /N/ || $5 == 255' | wc -l"), "0\n");
    // Some overhangs were clipped (short hard clips next to the aligned
    // part), so the comparison below covers them.
    EXPECT_NE(capture("samtools view " + out +
                      " | cut -f6 | grep -cE '^[0-9]+M([1-9]|1[0-9])H$|^([1-9]|1[0-9])H[0-9]+M$' || true"),
              "0\n");
    // The script has its own option name, but the mapping must be the one given to --reassign_mapq
    // above, or the mapping qualities of the two sides differ.
    expectSameAsTranscription(out, "--reassign 255:60");
    // NM and MD agree with the reference on every record.
    EXPECT_EQ(
        capture("samtools calmd -b " + out + " " + f.ref + " 2>&1 >/dev/null | grep -c different || true"),
        "0\n");
}

TEST(RNASplitReadsAtJunction, WithoutOverhangFixingEachExonPieceIsItsInputSlice) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string out = f.dir + "/ignore.bam";
    const DriverRun r = split(out, {"-t", "2"}, {"--ignore_overhang"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stepLine(r.err, "max reads per step "), 0);
    EXPECT_EQ(stepLine(r.err, "max splices per step "), 0);
    std::string problems;
    // The script's output is kept in `problems` and printed only when its exit status is not 0.
    EXPECT_EQ(run(kPython + " " + kData + "/readrewrite/piece_checks.py " + f.bam + " " + out, &problems), 0)
        << problems;
    // Σ(1 + N operations) over mapped reads, plus the unmapped reads.
    const std::string count =
        capture("samtools view " + f.bam +
                " | awk '{n = 1; if ($6 != \"*\") n += gsub(/N/, \"N\", $6); s += n} END "
                "{print s}'");
    // For example, 20M100N30M50N10M has two N operations and counts as 1 + 2 = 3 pieces, while a
    // read with CIGAR * counts as 1. gsub replaces N by itself, just to get the number of
    // replacements.
    EXPECT_EQ(capture("samtools view -c " + out), count);
    expectSameAsTranscription(out, "--ignore_overhang");
    // Mapping qualities stay without --reassign_mapq (the piece checks
    // compare each piece's with its read's).
    EXPECT_NE(capture("samtools view " + out + " | awk '$5 == 255' | wc -l"), "0\n");
}

TEST(RNASplitReadsAtJunction, ThreadCountsAndShardSizesGiveTheSameRecords) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string one = f.dir + "/t1.bam", eight = f.dir + "/t8.bam";
    ASSERT_EQ(split(one, {"-t", "1"}).status, 0);
    const DriverRun r = split(eight, {"-t", "8", "--traverse_param", "3000/400"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Unlike the comparison with the transcription, this one is unsorted, so the order of the
    // records must not depend on threads or shards either.
    EXPECT_EQ(body(one), body(eight));
    // Since both outputs are equal, this covers the single-threaded run too. The empty options
    // leave the script at its defaults, as the driver was.
    expectSameAsTranscription(eight, "");
    // Work-list entries that touch give every placed record once, as the
    // whole contigs do (unplaced reads are outside every entry).
    const std::string entries = f.dir + "/entries.bam";
    // The first two entries meet between 20000 and 20001, so a read across that border overlaps
    // both and must still be written once.
    const DriverRun e =
        split(entries, {"-t", "4", "--interval", "chr1:1-20000,chr1:20001-60000,chr2:1-25000"});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(body(entries), capture("samtools view " + one + " | awk '$3 != \"*\"'"));
}

TEST(RNASplitReadsAtJunction, WritesStepHistograms) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string out = f.dir + "/hist.bam", reads = f.dir + "/reads_hist.txt",
                      splices = f.dir + "/splices_hist.txt";
    const DriverRun r = split(out, {"-t", "2"}, {"--reads_hist", reads, "--splices_hist", splices});
    ASSERT_EQ(r.status, 0) << r.err;
    long long steps[2] = {0, 0};
    // Same order as the paths in the loop below, since k picks both the maximum and the sum.
    const long long largest[2] = {stepLine(r.err, "max reads per step "),
                                  stepLine(r.err, "max splices per step ")};
    int k = 0;
    for (const std::string& path : {reads, splices}) {
        SCOPED_TRACE(path);
        const std::vector<std::string> lines = splitLines(readFile(path));
        // The bin width is taken from the distance between the first two lines, so one line would
        // not be enough.
        ASSERT_GE(lines.size(), 2u);
        long long width = -1, previous = -1;
        for (const std::string& line : lines) {
            long long lower = -1, count = -1;
            ASSERT_EQ(sscanf(line.c_str(), "%lld %lld", &lower, &count), 2) << line;
            // Set once, at the second line; each later line must then keep the same distance.
            // Lower bounds 0, 5, 10 give a width of 5, and a following 20 would fail.
            if (previous >= 0 && width < 0) width = lower - previous;
            if (width > 0) {
                EXPECT_EQ(lower - previous, width);
            }
            previous = lower;
            steps[k] += count;
        }
        EXPECT_EQ(lines.front().substr(0, 2), "0 ");
        // The last bin holds the largest count.
        EXPECT_LE(previous, largest[k]);
        // Together with the line above: with width 5 and a last lower bound of 40, the logged
        // maximum must lie in 40 to 44. This fails if trailing empty bins are written or the
        // largest step is left out.
        EXPECT_GT(previous + width, largest[k]);
        ++k;
    }
    // Each step goes into both histograms once, so their counts add up to the same number of steps
    // even though the bins differ.
    EXPECT_EQ(steps[0], steps[1]);
    EXPECT_GT(steps[0], 0);
}

TEST(RNASplitReadsAtJunction, RefusesBadOptionsWithoutWritingAnything) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string out = f.dir + "/bad.bam";
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // The readahead cases leave --readbehind at its default, so 400 is refused only while that
    // default is below 800; raising it means changing this case. Negative values get the same
    // message. The histogram case needs a directory that doesn't exist, and shows that the file is
    // opened before any output is created.
    const std::vector<Case> cases = {
        {{"--reassign_mapq", "256:60", out}, "invalid mapq values, [0,255] expected"},
        {{"--reassign_mapq", "-1:60", out}, "invalid mapq values, [0,255] expected"},
        {{"--reassign_mapq", "60", out}, "invalid reassign_mapq value, \"from:to\" expected"},
        {{"--reassign_mapq", "60:2x", out}, "invalid reassign_mapq value, \"from:to\" expected"},
        {{"--readahead", "400", out}, "readbehind must be at least twice readahead"},
        {{"--readbehind", "-1", out}, "readbehind must be at least twice readahead"},
        {{"--readahead", "-5", out}, "readbehind must be at least twice readahead"},
        {{"--readahead", "3x", out}, "readahead"},
        {{"--overhang_max_bases", "0x10", out}, "overhang_max_bases"},
        {{"--no_such_option", out}, ": invalid option"},
        {{}, ": missing output file"},
        {{out, out + "2"}, ": extra argument after output"},
        {{"--reads_hist", f.dir + "/no/such/dir/h.txt", out},
         ": cannot open file " + f.dir + "/no/such/dir/h.txt"},
    };
    for (const Case& c : cases) {
        std::string words;
        // Several cases share a message, so the trace shows the words of the case instead.
        for (const std::string& w : c.words) words += w + " ";
        SCOPED_TRACE(words);
        std::vector<std::string> args = {"-r", f.ref, "-i", f.bam, "--algo", kAlgo};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, 1);
        // Some expected messages are only the part after the algorithm's name, so the name is
        // looked for separately.
        EXPECT_NE(r.err.find(kAlgo), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The path is shared by all cases and must still be free for the next one.
        EXPECT_FALSE(exists(out));
    }
    // Without a reference.
    const DriverRun r = runDriver({"-i", f.bam, "--algo", kAlgo, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(kAlgo + ": Missing reference"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
}

TEST(RNASplitReadsAtJunction, WithoutSplicedReadsNothingChanges) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    // Only the reads without an N operation.
    const std::string plain = f.dir + "/plain.bam";
    // The awk filter lets header lines through, as samtools needs them to write BAM again. The
    // index is built only if the conversion succeeded, and the status covers both.
    ASSERT_EQ(run("samtools view -h " + f.bam + " | awk '/^@/ || $6 !~ /N/' | samtools view -b -o " + plain +
                  " - && samtools index " + plain),
              0);
    const std::string out = f.dir + "/plain_out.bam";
    const DriverRun r = runDriver({"-r", f.ref, "-i", plain, "--algo", kAlgo, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stepLine(r.err, "max splices per step "), 0);
    // Only the eleven mandatory fields are compared, so optional tags may change; sorting takes
    // the order of the records out of the comparison.
    EXPECT_EQ(capture("samtools view " + out + " | cut -f1-11 | LC_ALL=C sort"),
              capture("samtools view " + plain + " | cut -f1-11 | LC_ALL=C sort"));
}

// Reads simulated from a seeded gene model with planted SNVs (art_illumina,
// minimap2 -ax splice): a DNA caller finds them on the split reads.
TEST(RNASplitReadsAtJunction, HaplotyperFindsThePlantedSnvsOnTheSplitReads) {
    // This test needs the simulator and the aligner as well, so it can be skipped where the others
    // run.
    QUIRAVEL_SKIP_WITHOUT("python3-pysam", "samtools", "art_illumina", "minimap2", "bgzip", "tabix");
    // The simulated data gets a directory of its own and doesn't touch the shared fixture.
    testutil::TempDir dir("rnasim");
    const std::string d = dir.path();
    ASSERT_EQ(run("bash " + kData + "/../../bench/make-rna-data.sh " + d + " ci >/dev/null 2>&1"), 0);
    const std::string out = d + "/split.bam", calls = d + "/calls.vcf.gz";
    const DriverRun r = runDriver({"-t", "4", "-r", d + "/ref.fa", "-i", d + "/rna.bam", "--algo", kAlgo,
                                   "--reassign_mapq", "255:60", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capture("samtools view " + out + " | awk '$6 ~ /N/' | wc -l"), "0\n");
    // The caller reads the split BAM just written, so the run above must have succeeded, which its
    // ASSERT ensures.
    const DriverRun h = runDriver({"-t", "4", "-r", d + "/ref.fa", "-i", out, "--algo", "Haplotyper", calls});
    ASSERT_EQ(h.status, 0) << h.err;
    std::istringstream recall(capture(kPython + " " + kData + "/readrewrite/snv_recall.py " + d +
                                      "/truth.vcf.gz " + calls + " " + out + " 10"));
    long long covered = 0, found = 0;
    recall >> covered >> found;
    // With nothing covered the ratio below would hold as 0 >= 0, so a fair number of covered sites
    // is required first.
    ASSERT_GT(covered, 100);
    // A recall of at least 95 percent in whole numbers: of 200 covered sites, 190 must be found,
    // as 19000 >= 19000 holds and 189 would give 18900.
    EXPECT_GE(found * 100, covered * 95) << found << " of " << covered;
    // The aligner's CIGARs (deletions and insertions next to splices, soft
    // clips) give the same records as the transcription, also in small
    // shards.
    const std::string small = d + "/small.bam";
    // This run leaves out --reassign_mapq, and the script below gets no options either, so both
    // sides keep the aligner's mapping qualities.
    ASSERT_EQ(runDriver({"-t", "8", "--traverse_param", "20000/1000", "-r", d + "/ref.fa", "-i",
                         d + "/rna.bam", "--algo", kAlgo, small})
                  .status,
              0);
    const std::string sam = d + "/expected.sam";
    ASSERT_EQ(run(kPython + " " + kData + "/readrewrite/split_reference.py " + d + "/rna.bam " + d +
                  "/ref.fa " + sam),
              0);
    EXPECT_TRUE(testutil::sameLines(splitLines(capture("samtools view " + small + " | LC_ALL=C sort")),
                                    splitLines(capture("grep -v '^@' " + sam + " | LC_ALL=C sort"))));
}

} // namespace

} // namespace quiravel
