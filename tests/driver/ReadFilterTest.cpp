// --read_filter end to end: each filter chain keeps the records samtools
// view keeps with the matching options, in the same order; read-name lists in
// text files and LMDB files; the help topics; bad filter texts.

// test-processors: 8 ReadFilterDriver.SameRecordsAtOneAndEightThreads
// test-processors: 4 ReadFilterDriver.ChainsKeepWhatSamtoolsKeeps
// test-processors: 4 ReadFilterDriver.ReadNameListsAndDatabases
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/DriverTestUtil.h"
#include "readdata/bam/BamTestUtil.h"

namespace quiravel {

using bamtest::capture;
using bamtest::freshDir;
using bamtest::run;
using bamtest::sameLines;
using bamtest::splitLines;
using bamtest::writeFile;
using drivertest::DriverRun;
using drivertest::runDriver;
using drivertest::runDriverLine;

namespace {

// Input files and expected names shared by the tests below. nameList and the file at names hold
// the same names in the same order, so a test can use either form.
struct Fixture {
    std::string dir, ref, bam, bed, names;
    std::vector<std::string> nameList; // every tenth template name
};

// Pairs on two contigs with varied flags (proper and improper pairs, mates
// unmapped, secondary, QC-failed and duplicate records), mapping qualities,
// two read groups, NM tags and some short reads.
const Fixture& fixture() {
    // Built on the first call and then shared by every test that asks for it, so tests must treat
    // these files as read-only and write their outputs elsewhere. A failed expectation in here is
    // reported by whichever test called first.
    static Fixture f = [] {
        Fixture f;
        f.dir = bamtest::makeTempDir();
        f.ref = f.dir + "/ref.fa";
        const std::vector<std::pair<std::string, int>> contigs = {{"chr1", 60000}, {"chr2", 30000}};
        // The fixed seed gives the same draws on each run with a given standard library. Adding,
        // removing or moving a draw changes every later record.
        std::mt19937 rng(23);
        testutil::writeFasta(f.ref, contigs, [&] { return rng() % 4; });
        EXPECT_EQ(run("samtools faidx " + f.ref), 0);
        auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        std::ostringstream sam;
        sam << "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:60000\n@SQ\tSN:chr2\tLN:30000\n"
            << "@RG\tID:grp1\tSM:s1\tLB:l1\n@RG\tID:grp2\tSM:s1\tLB:l2\n";
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "t" + std::to_string(i);
            if (i % 10 == 0) f.nameList.push_back(name);
            const int c = uni(0, 1);
            // About one read in ten is 60 to 99 bases long and the rest are exactly 100, so a
            // minimum length of 100 splits the set.
            const int len1 = uni(0, 9) == 0 ? uni(60, 99) : 100, len2 = uni(0, 9) == 0 ? uni(60, 99) : 100;
            // The margin of 400 keeps both reads inside the contig. On chr2, p1 is at most 29600
            // and p2 at most 29900, so a 100-base read ends at 29999 of 30000.
            const int p1 = uni(1, (c ? 30000 : 60000) - 400), p2 = p1 + uni(0, 300);
            const bool proper = uni(0, 4) != 0, mateUnmapped = uni(0, 19) == 0;
            int extra = 0;
            // One draw picks at most one extra bit, and both records of the pair get it: 0
            // secondary, 1 QC-failed, 2 or 3 duplicate, 4 supplementary. The other 15 values in 20
            // add nothing.
            const int r = uni(0, 19);
            if (r == 0) extra = 0x100;
            if (r == 1) extra = 0x200;
            if (r == 2 || r == 3) extra = 0x400;
            if (r == 4) extra = 0x800;
            const std::string rg = uni(0, 1) ? "grp1" : "grp2";
            for (int m = 0; m < 2; ++m) {
                const bool unmapped = m == 1 && mateUnmapped;
                // The first read is forward with a reverse mate, the second the opposite. With no
                // extra bit, a proper pair gets 0x1+0x2+0x20+0x40 = 99 and 0x1+0x2+0x10+0x80 =
                // 147.
                int flag = 0x1 | (m ? 0x80 : 0x40) | (m ? 0x10 : 0x20) | extra;
                if (proper && !mateUnmapped) flag |= 0x2;
                // With one read unmapped, both strand bits are cleared. The mapped read gets 0x8
                // and the other 0x4, so without extra bits the flags are 73 and 133. Filters on
                // mask 12 must drop both.
                if (mateUnmapped) flag = (flag & ~0x30) | (m ? 0x4 : 0x8);
                const int len = m ? len2 : len1;
                // An unmapped read takes its mate's contig and position, so sorting puts it at
                // that coordinate rather than at the end with the reads that have none.
                const int pos = unmapped ? p1 : (m ? p2 : p1);
                const int mpos = m ? p1 : (mateUnmapped ? p1 : p2);
                std::string seq;
                for (int k = 0; k < len; ++k) seq += "ACGT"[uni(0, 3)];
                // An unmapped record gets mapping quality 0 and no CIGAR. It also skips the
                // quality draw, so it uses up fewer random numbers than a mapped one.
                sam << name << "\t" << flag << "\t" << contigs[static_cast<size_t>(c)].first << "\t" << pos
                    << "\t" << (unmapped ? 0 : uni(0, 60)) << "\t"
                    << (unmapped ? "*" : std::to_string(len) + "M") << "\t=\t" << mpos << "\t0\t" << seq
                    << "\t" << std::string(static_cast<size_t>(len), 'I') << "\tRG:Z:" << rg;
                // Unmapped records carry no NM tag, so the NM:i:0 case also compares what happens
                // to a record without the tag.
                if (!unmapped) sam << "\tNM:i:" << uni(0, 2);
                sam << "\n";
            }
        }
        writeFile(f.dir + "/in.sam", sam.str());
        f.bam = f.dir + "/in.bam";
        // Expected record lists are read from this sorted file, so its order is the order the
        // driver's output has to match.
        EXPECT_EQ(run("samtools sort -o " + f.bam + " " + f.dir + "/in.sam && samtools index " + f.bam), 0);
        f.bed = f.dir + "/x.bed";
        // BED starts count from zero and ends are exclusive: the first line covers bases 1001 to
        // 20000 of chr1.
        writeFile(f.bed, "chr1\t1000\t20000\nchr1\t40000\t41000\nchr2\t5000\t9000\n");
        f.names = f.dir + "/names.txt";
        std::string text;
        for (const std::string& n : f.nameList) text += n + "\n";
        writeFile(f.names, text);
        return f;
    }();
    return f;
}

// samtools view prints no header unless asked, so a header that differs between two files does not
// affect a comparison. The arguments become part of one command string, which is why filter
// expressions carry their own quotes.
std::vector<std::string> view(const std::string& args) {
    return splitLines(capture("samtools view " + args));
}

// Runs the driver's ReadWriter with the given filter options; the output's
// records, or a failed expectation.
std::vector<std::string> filtered(const std::vector<std::string>& filterArgs, const std::string& extra = "",
                                  int threads = 4) {
    const Fixture& f = fixture();
    const std::string out = freshDir() + "/out.bam";
    std::vector<std::string> args = {"-t", std::to_string(threads), "-r", f.ref, "-i", f.bam};
    // Each filter gets its own --read_filter option, in the order given, and all of them come
    // before --algo.
    for (const std::string& a : filterArgs) {
        args.push_back("--read_filter");
        args.push_back(a);
    }
    // extra is split at white space, so one string can hold an option and its value, but a path
    // containing a space would be broken up.
    std::istringstream in(extra);
    for (std::string w; in >> w;) args.push_back(w);
    args.push_back("--algo");
    args.push_back("ReadWriter");
    args.push_back(out);
    const DriverRun r = runDriver(args);
    // A function that returns a value cannot use ASSERT, so after a failed run the code still goes
    // on to read the output, and later mismatches may only follow from this one.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    return view(out);
}

} // namespace

TEST(ReadFilterDriver, ChainsKeepWhatSamtoolsKeeps) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    struct Case {
        std::vector<std::string> filters;
        // samtools view options that select the same records. A mask:value pair of 0x2:0x2 matches
        // -f 0x2 (bit set), and 12:0 matches -F 12 (both bits clear). The three dropped names add
        // up to 0x100+0x200+0x400 = 0x700.
        std::string samtools;
    } cases[] = {
        {{"ReadFlagFilter,0x2:0x2"}, "-f 0x2"},
        {{"ReadFlagFilter,12:0"}, "-F 12"},
        {{"AlgoFlagFilterModifier,drop=DUP+SECONDARY+QCFAIL"}, "-F 0x700"},
        {{"AlgoFlagFilterModifier,drop=all,pass=READ1"}, "-f 0x40"},
        {{"MapQualFilter,min_map_qual=20,max_map_qual=59"}, "-q 20 -e 'mapq<=59'"},
        {{"ReadLengthFilter,min_read_len=100"}, "-e 'length(seq)>=100'"},
        {{"ReadTagFilter,-RG:Z:grp1"}, "-e '!([RG]==\"grp1\")'"},
        {{"ReadTagFilter,NM:i:0"}, "-e '[NM]==0'"},
        {{"ReadFlagFilter,12:0", "MapQualFilter,min_map_qual=20,max_map_qual=59", "ReadTagFilter,-RG:Z:grp1"},
         "-F 12 -q 20 -e 'mapq<=59 && !([RG]==\"grp1\")'"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& x : c.filters) label += x + " ";
        EXPECT_TRUE(sameLines(filtered(c.filters), view(c.samtools + " " + f.bam))) << label;
    }
    // Index 8 is the three-filter chain, the last entry. Inserting a case before it moves the
    // index.
    const Case& three = cases[8];
    EXPECT_TRUE(sameLines(filtered(three.filters, "--interval " + f.bed),
                          view(three.samtools + " -L " + f.bed + " " + f.bam)));
}

TEST(ReadFilterDriver, SameRecordsAtOneAndEightThreads) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::vector<std::string> chain = {"ReadFlagFilter,0x2:0x2",
                                            "AlgoFlagFilterModifier,drop=DUP+SECONDARY+QCFAIL+SUPPLEMENTARY",
                                            "MapQualFilter,min_map_qual=20"};
    const auto one = filtered(chain, "--traverse_param 5000/500", 1);
    // Two empty lists would compare as equal, so the single-thread result must hold records for
    // the next check to mean anything.
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(sameLines(filtered(chain, "--traverse_param 5000/500", 8), one));
}

TEST(ReadFilterDriver, ReadNameListsAndDatabases) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    // One pass writes the listed names to kept.bam and all other records to rest.bam, so the two
    // expected sets are exact complements. Everything after depends on both files, hence ASSERT.
    ASSERT_EQ(
        run("samtools view -N " + f.names + " -U " + dir + "/rest.bam -o " + dir + "/kept.bam " + f.bam), 0);
    const auto kept = view(dir + "/kept.bam");
    const auto rest = view(dir + "/rest.bam");
    EXPECT_TRUE(sameLines(filtered({"ReadNameFilter,read_name_file=" + f.names}), kept));
    EXPECT_TRUE(sameLines(filtered({"ReadNameFilter,read_name_file=" + f.names + ",exclude=true"}), rest));

    // The same names in an LMDB file made by mdb_load.
    std::string pairs;
    // mdb_load's text input alternates key and value lines. The empty line after each name is that
    // key's empty value.
    for (const std::string& n : f.nameList) pairs += n + "\n\n";
    writeFile(dir + "/pairs.txt", pairs);
    const std::string db = dir + "/names.db";
    // The -n option makes the database a single file instead of a folder, and -T reads plain text
    // without a dump header.
    ASSERT_EQ(run("mdb_load -n -T -f " + dir + "/pairs.txt " + db), 0);
    EXPECT_TRUE(sameLines(filtered({"ReadNameFilter,read_name_file=" + db}), kept));
    EXPECT_TRUE(sameLines(filtered({"ReadNameFilter,read_name_file=" + db + ",exclude=true"}), rest));

    // Marking: every record stays, the listed ones gain the duplicate bit.
    const auto marked = filtered({"ReadNameFilter,read_name_file=" + f.names + ",exclude=true,mark_dup"});
    const auto all = view(f.bam);
    // The loop below indexes marked by positions in all, so unequal sizes must stop the test here.
    ASSERT_EQ(marked.size(), all.size());
    const std::set<std::string> listed(f.nameList.begin(), f.nameList.end());
    for (size_t i = 0; i < all.size(); ++i) {
        auto a = bamtest::splitTabs(all[i]);
        auto m = bamtest::splitTabs(marked[i]);
        // The second SAM column is the flag. OR leaves a record that is already a duplicate
        // unchanged: 99 becomes 1123, and 1123 stays 1123.
        if (listed.count(a[0])) a[1] = std::to_string(std::stoi(a[1]) | 0x400);
        // Comparing all columns also proves that marking changes nothing but the flag.
        EXPECT_EQ(m, a) << i;
    }
}

TEST(ReadFilterDriver, HelpTopics) {
    DriverRun r = runDriverLine("--help read_filter");
    // Help text arrives on standard error, and the whole text is compared, so listing another
    // filter changes this expectation.
    EXPECT_EQ(r.err, "\nAvailable read filters:\n  OverclippingFilter\n  PhasedReadFilter\n  QualCalFilter\n"
                     "\nFor specific read filter help information, type\n  driver --help read_filter "
                     "read_filter_name\n");
    // The expected text holds only the first filter's help: the unknown name adds no output.
    r = runDriverLine("--help read_filter MapQualFilter NotAFilter");
    EXPECT_EQ(r.err,
              "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT,max_map_qual=INT\n\n");
    r = runDriverLine("--help read_flag_bits");
    EXPECT_NE(r.err.find("  --------------------------------------------------------------------\n"
                         "        PAIRED\t0x1\tpaired-end (or multiple-segment) sequencing technology\n"),
              std::string::npos)
        << r.err;
    r = runDriverLine("--help");
    EXPECT_NE(r.err.find("  driver --help read_filter\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  driver --help read_flag_bits\n"), std::string::npos) << r.err;
}

TEST(ReadFilterDriver, BadFilterTextsFailWithoutOutput) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    // This file exists but is not an LMDB database, so opening it must give MDB_INVALID, unlike
    // the absent .db file.
    writeFile(dir + "/text.db", std::string(20000, 'x'));
    struct Case {
        std::string filter;
        // Pieces that must each appear in the error text. An absent .txt name is expected to fail
        // as a plain file and an absent .db name in mdb_env_open.
        std::vector<std::string> messages;
    } cases[] = {
        {"NoSuchFilter,a=1",
         {"Unknown ReadFilter NoSuchFilter\n", "Invalid read filter string \"NoSuchFilter,a=1\"\n"}},
        {"MapQualFilter,min_map_qual=300",
         {"MapQualFilter: min_map_qual val 300 is out of range [0, 255]\n",
          "Invalid read filter string \"MapQualFilter,min_map_qual=300\"\n"}},
        {"ReadNameFilter,read_name_file=" + dir + "/missing.txt",
         {"ReadNameFilter: Failed to open file " + dir + "/missing.txt, No such file or directory\n"}},
        {"ReadNameFilter,read_name_file=" + dir + "/missing.db", {"mdb_env_open(", dir + "/missing.db"}},
        {"ReadNameFilter,read_name_file=" + dir + "/text.db",
         {"mdb_env_open(", "MDB_INVALID", dir + "/text.db"}},
    };
    for (const Case& c : cases) {
        const std::string out = dir + "/out.bam";
        const DriverRun r =
            runDriver({"-r", f.ref, "-i", f.bam, "--read_filter", c.filter, "--algo", "ReadWriter", out});
        EXPECT_NE(r.status, 0) << c.filter;
        for (const std::string& m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << c.filter << "\n" << r.err;
        // All cases share one output path, so a file left by one case would also fail the cases
        // after it.
        EXPECT_FALSE(bamtest::exists(out)) << c.filter;
    }
    // A table that cannot be read.
    const DriverRun q =
        runDriver({"-r", f.ref, "-i", f.bam, "-q", dir + "/t.table", "--algo", "ReadWriter", dir + "/q.bam"});
    // t.table is never created in this folder, so the run has to stop with status 1 and name the
    // table.
    EXPECT_EQ(q.status, 1);
    EXPECT_NE(q.err.find("t.table:0: cannot read the QualCal table"), std::string::npos) << q.err;
    EXPECT_NE(q.err.find("Invalid QualCal table"), std::string::npos) << q.err;
}

} // namespace quiravel
