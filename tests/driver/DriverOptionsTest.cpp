/*
 * Feeds made-up command lines to the driver's option parser in-process and compares the outcome,
 * the captured output and the fields left in the options record. Parsing tests go through
 * parseWords, which sets the environment, builds argv and a parser from kDriverOptionTable, and
 * hands back both streams as text. Large tests are tables of words paired with a whole error text
 * or a check on the record. Some state outlives a test: QUIRAVEL_TMPDIR, progressLevel and the
 * help topics registered here, so expected topic lists are built from helpTopicNames() at run
 * time. The interval tests add a fixture with a scratch directory and a small BED file.
 */
#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "TestUtil.h"
#include "algo/Algo.h"
#include "algo/OptionParser.h"
#include "driver/DriverOptions.h"
#include "readdata/genome/IntervalList.h"

namespace quiravel {

namespace {

// What a parse yields besides the DriverOptions record. A test that reads filters or header
// modifiers from the record has to keep this value alive; the tests that drop it at once look only
// at tempDir, err or progressLevel.
struct Parsed {
    DriverOptions::Outcome outcome;
    std::string out; // standard output
    std::string err; // standard error
    // The filters and read-group modifiers the options built; the record
    // points to them while this result lives.
    std::unique_ptr<DriverOptionObjects> objects;
};

// Runs the driver's option parsing over "driver" followed by `words`, with
// QUIRAVEL_TMPDIR set to `tmpEnv` (unset when null).
Parsed parseWords(DriverOptions& opts, const std::vector<std::string>& words, const char* tmpEnv = nullptr) {
    // Set or cleared on every call, so that a value from the calling shell or from the case before
    // cannot turn up in tempDir.
    if (tmpEnv)
        setenv("QUIRAVEL_TMPDIR", tmpEnv, 1);
    else
        unsetenv("QUIRAVEL_TMPDIR");
    // argv[0] is "driver", the word the recorded command line is expected to start with.
    std::vector<std::string> all = {"driver"};
    all.insert(all.end(), words.begin(), words.end());
    // A named local, so that the argument array outlasts the tryParse call that walks it.
    testutil::Words argv(all);

    // A new parser for each call keeps one case's registrations and position out of the next.
    OptionParser parser;
    parser.add(kDriverOptionTable);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Held on the heap so that its address stays the same when ownership moves into the result;
    // the pointers tryParse puts in the record stay valid.
    auto objects = std::make_unique<DriverOptionObjects>();
    const DriverOptions::Outcome r = opts.tryParse(parser, argv.argc(), argv.argv(), *objects);
    // Braced initialisers run left to right, and both captures end here. They must end before the
    // next call, as gtest allows one capture of a stream at a time.
    Parsed p{r, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr(),
             std::move(objects)};
    // Cleared again so that code run between calls does not see this case's directory.
    unsetenv("QUIRAVEL_TMPDIR");
    return p;
}

// Returns the usage text, which goes to standard error. It contains the help topics known at the
// moment of the call, so a test that registers topics must call it afterwards. It captures the
// stream itself and so cannot be called while another capture of standard error is open.
std::string usageOf() {
    OptionParser parser;
    parser.add(kDriverOptionTable);
    ::testing::internal::CaptureStderr();
    printUsage("driver", parser);
    return ::testing::internal::GetCapturedStderr();
}

// The suffix expected on a temporary directory: in process 1234, --temp_dir /t gives /t/job1234.
// The id is taken once at start-up, so parsing has to run in this same process.
const std::string kJob = "/job" + std::to_string(getpid());

// Option errors: each rejected value stops parsing with its own message.
TEST(DriverOptions, RejectedValues) {
    // The words follow "driver" on the command line. The error is compared whole, so an extra or
    // missing line fails the case.
    struct Case {
        std::vector<std::string> words;
        std::string err; // whole standard-error text
    };
    // Messages quote the value as typed, hence the two spaces before 5G in one row. 17179869184G
    // is 2^34 times 2^30, or 2^64, which would wrap to 0 in 64 bits. Words are taken in order: "-t
    // 0" ahead of --version still fails. The -q row needs the working directory to hold no
    // table.txt. The usageOf() calls run while this table is built, before any case starts its own
    // capture.
    const std::vector<Case> cases = {
        {{"-t", "0"}, "Invalid thread count 0\n"},
        {{"--thread_count", "abc"}, "Invalid thread count abc\n"},
        {{"-t", "-3", "-r", "ref.fa"}, "Invalid thread count -3\n"},
        {{"-t", "-99999999999"}, "Invalid thread count -99999999999\n"},
        {{"--scheduler_memory_capacity", "4x"}, "Invalid scheduler_memory_capacity 4x\n"},
        {{"--scheduler_memory_capacity", "G"}, "Invalid scheduler_memory_capacity G\n"},
        {{"--scheduler_memory_capacity", "-4g"}, "Invalid scheduler_memory_capacity -4g\n"},
        {{"--scheduler_memory_capacity", " 5G"}, "Invalid scheduler_memory_capacity  5G\n"},
        {{"--scheduler_memory_capacity", "5Gx"}, "Invalid scheduler_memory_capacity 5Gx\n"},
        {{"--scheduler_memory_capacity", "5GBx"}, "Invalid scheduler_memory_capacity 5GBx\n"},
        {{"--scheduler_memory_capacity", "+5G"}, "Invalid scheduler_memory_capacity +5G\n"},
        // 2^64 and 2^63 bytes, and sizes past what 64 bits hold.
        {{"--scheduler_memory_capacity", "17179869184G"}, "Invalid scheduler_memory_capacity 17179869184G\n"},
        {{"--scheduler_memory_capacity", "8589934592G"}, "Invalid scheduler_memory_capacity 8589934592G\n"},
        {{"--scheduler_memory_capacity", "9223372036854775808"},
         "Invalid scheduler_memory_capacity 9223372036854775808\n"},
        {{"--scheduler_memory_capacity", "99999999999999g"},
         "Invalid scheduler_memory_capacity 99999999999999g\n"},
        {{"--scheduler_memory_capacity", "99999999999999999999"},
         "Invalid scheduler_memory_capacity 99999999999999999999\n"},
        {{"--traverse_param", "0"}, "Invalid traverse_param 0\n"},
        {{"--traverse_param", "100/0"}, "Invalid traverse_param 100/0\n"},
        {{"--traverse_param", "abc"}, "Invalid traverse_param abc\n"},
        {{"--intra_traverse_group_steal_policy", "most"},
         "Invalid --intra_traverse_group_steal_policy most, first/last/random expected\n"},
        {{"--inter_traverse_group_steal_policy", "first"},
         "Invalid --inter_traverse_group_steal_policy first, least/most/random expected\n"},
        {{"--shard", "chr1:1-100"}, "Non-sharded mode with --shard options\n"},
        {{"--shard", "chr1:1-100", "--passthru", "-r", "ref.fa"}, "Non-sharded mode with --shard options\n"},
        {{"-i", "-"}, "driver: Don't support \"-\" as input file name\n"},
        {{"--passthru", "-i", "a.bam", "-i", "-"}, "driver: Don't support \"-\" as input file name\n"},
        {{"-r", "ref.fa", "stray"}, "driver: extra argument \"stray\"\n"},
        {{"--read_filter", "NoSuchFilter,a=1"},
         "Unknown ReadFilter NoSuchFilter\nError: Invalid read filter string \"NoSuchFilter,a=1\"\n"},
        {{"-q", "table.txt"},
         "driver: --qual_cal table.txt: No such file or directory\nUnknown ReadFilter QualCalFilter\nError: "
         "Invalid QualCal table \"table.txt\"\n"},
        {{"-t", "4x"}, "Invalid thread count 4x\n"},
        {{"-t", ""}, "Invalid thread count \n"},
        {{"--interval_padding", "10abc"}, "Invalid interval_padding 10abc\n"},
        {{"--progress", "nan"}, "Invalid progress nan\n"},
        {{"--scheduler_capacity", "1e300"}, "Invalid scheduler_capacity 1e300\n"},
        {{"--scheduler_capacity", "12abc"}, "Invalid scheduler_capacity 12abc\n"},
        {{"-t", "99999999999"}, "Invalid thread count 99999999999\n"},
        {{"--traverse_param", "500000abc"}, "Invalid traverse_param 500000abc\n"},
        {{"--traverse_param", "100/50x"}, "Invalid traverse_param 100/50x\n"},
        {{"--nosuch"}, "driver: unrecognized option '--nosuch'\nUnknown option\n" + usageOf()},
        {{"-t"}, "driver: option requires an argument -- 't'\nUnknown option\n" + usageOf()},
        {{"-t", "0", "--version"}, "Invalid thread count 0\n"},
        {{"-i", "a.bam", "--replace_rg", "rg1"}, "Error: replace_rg: Invalid option \"rg1\"\n\n"},
        {{"--replace_rg", "rg1=SM:x", "-i", "a.bam"},
         "Error: replace_rg: Invalid option \"rg1=SM:x\", no ID for readgroup rg1\n\n"},
    };
    for (const Case& c : cases) {
        // A new record for each case, since options such as -i add to what is already there.
        DriverOptions opts;
        const Parsed p = parseWords(opts, c.words);
        // The first word labels a failure, so each row here needs at least one word.
        EXPECT_EQ(p.outcome, DriverOptions::ExitFailure) << c.words[0];
        EXPECT_EQ(p.err, c.err) << c.words[0];
        // Errors leave standard output empty, also in the row where --version follows the bad
        // value.
        EXPECT_EQ(p.out, "");
    }
}

TEST(DriverOptions, ParsedValues) {
    // Each check reads the fields its row is about; the first row, with nothing but a reference,
    // is the one that pins the defaults.
    struct Case {
        std::vector<std::string> words;
        std::function<void(const DriverOptions&)> check;
    };
    // The expected thread count of a traversal run without -t. The first row's lambda captures it
    // by reference, so it must outlive the table.
    const int nprocs = get_nprocs();
    const std::vector<Case> cases = {
        {{"-r", "ref.fa"},
         [&](const DriverOptions& o) {
             EXPECT_EQ(o.referencePath, "ref.fa");
             EXPECT_EQ(o.mode, RunMode::Traversal);
             EXPECT_EQ(o.threadCount, nprocs);
             EXPECT_EQ(o.shardStep, 1000000u);
             EXPECT_EQ(o.chunkLength, 1000u);
             EXPECT_EQ(o.groupLength, 1);
             EXPECT_EQ(o.groupGap, 1);
             EXPECT_EQ(o.intraStealPolicy, StealPolicy::Last);
             EXPECT_EQ(o.interStealPolicy, StealPolicy::InterRandom);
             EXPECT_EQ(o.schedulerCapacity, 1000000);
             // 6 * 2^30 bytes, the size that "6G" would give.
             EXPECT_EQ(o.schedulerMemoryCapacity, 6442450944LL);
             EXPECT_EQ(o.readCountFlag, 1);
             EXPECT_EQ(o.skipNoCoor, 0);
             EXPECT_EQ(o.intervals, nullptr);
             EXPECT_TRUE(o.tempDir.empty());
             // The command line is kept as the words joined by single spaces, program name
             // included.
             EXPECT_EQ(o.commandLine, "driver -r ref.fa");
         }},
        {{},
         [](const DriverOptions& o) {
             // With neither a reference nor an input there is nothing to traverse, and the thread
             // count defaults to 1 instead of the processor count.
             EXPECT_EQ(o.mode, RunMode::NonTraversal);
             EXPECT_EQ(o.threadCount, 1);
         }},
        {{"--passthru", "-i", "a.bam", "-t", "6"},
         [](const DriverOptions& o) {
             // --passthru keeps the run out of traversal mode although an input is given; an
             // explicit -t still sets the thread count.
             EXPECT_EQ(o.mode, RunMode::NonTraversal);
             EXPECT_EQ(o.threadCount, 6);
         }},
        {{"-i", "a.bam", "--input", "b.bam", "-i", "c.cram"},
         [](const DriverOptions& o) {
             // The short and long spellings fill one list, in command-line order.
             EXPECT_EQ(o.inputPaths, (std::vector<std::string>{"a.bam", "b.bam", "c.cram"}));
             EXPECT_EQ(o.mode, RunMode::Traversal);
         }},
        {{"-i", "a.bam", "--shard", "chr1:1-1000000,chr1:1000001-2000000", "--shard", "chr2"},
         [](const DriverOptions& o) {
             // --shard changes the mode when there is an input; without one, the same option is an
             // error in RejectedValues.
             EXPECT_EQ(o.mode, RunMode::ShardedTraversal);
             ASSERT_EQ(o.shardSelections.size(), 2u);
             const auto& c1 = o.shardSelections.at("chr1");
             // The two ranges touch at 1000000 yet stay separate selections, whereas --interval
             // ranges that touch are joined.
             ASSERT_EQ(c1.size(), 2u);
             // Ranges are typed 1-based with both ends included and stored 0-based and half-open:
             // chr1:1-1000000 becomes [0, 1000000).
             EXPECT_EQ(c1[0].start, 0u);
             EXPECT_EQ(c1[0].end, 1000000u);
             EXPECT_EQ(c1[1].start, 1000000u);
             EXPECT_EQ(o.shardSelections.at("chr2").size(), 1u);
         }},
        {{"--scheduler_memory_capacity", "4g"},
         [](const DriverOptions& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 4294967296LL); }},
        {{"--scheduler_memory_capacity", "4GB"},
         [](const DriverOptions& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 4294967296LL); }},
        {{"--scheduler_memory_capacity", "3m"},
         [](const DriverOptions& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 3145728LL); }},
        {{"--scheduler_memory_capacity", "2K"},
         [](const DriverOptions& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 2048LL); }},
        // The largest sizes: 2^63 bytes less one, and less one G.
        {{"--scheduler_memory_capacity", "9223372036854775807"},
         [](const DriverOptions& o) { EXPECT_EQ(o.schedulerMemoryCapacity, INT64_MAX); }},
        {{"--scheduler_memory_capacity", "8589934591G"},
         [](const DriverOptions& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 8589934591LL << 30); }},
        {{"--scheduler_memory_capacity", "500M"},
         [](const DriverOptions& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 500LL << 20); }},
        {{"--scheduler_memory_capacity", "4096"},
         [](const DriverOptions& o) { EXPECT_EQ(o.schedulerMemoryCapacity, 4096LL); }},
        {{"--traverse_param", "500000"},
         [](const DriverOptions& o) {
             // A single number sets the shard step and leaves the chunk length at its default of
             // 1000; the form with a slash sets both.
             EXPECT_EQ(o.shardStep, 500000u);
             EXPECT_EQ(o.chunkLength, 1000u);
         }},
        {{"--traverse_param", "2000000/500"},
         [](const DriverOptions& o) {
             EXPECT_EQ(o.shardStep, 2000000u);
             EXPECT_EQ(o.chunkLength, 500u);
         }},
        {{"--traverse_group_ref_len", "0", "--traverse_group_ref_gap", "7", "--scheduler_capacity", "12"},
         [](const DriverOptions& o) {
             // A length of 0 is accepted but reads back as 1, while the gap of 7 is kept as given.
             EXPECT_EQ(o.groupLength, 1);
             EXPECT_EQ(o.groupGap, 7);
             EXPECT_EQ(o.schedulerCapacity, 12);
         }},
        {{"--intra_traverse_group_steal_policy", "FIRST", "--inter_traverse_group_steal_policy", "Most"},
         [](const DriverOptions& o) {
             // Policy names are matched whatever their letter case.
             EXPECT_EQ(o.intraStealPolicy, StealPolicy::First);
             EXPECT_EQ(o.interStealPolicy, StealPolicy::Most);
         }},
        {{"--intra_traverse_group_steal_policy", "random", "--inter_traverse_group_steal_policy", "least"},
         [](const DriverOptions& o) {
             // "random" for the intra option is IntraRandom, a different value from InterRandom,
             // the inter option's default.
             EXPECT_EQ(o.intraStealPolicy, StealPolicy::IntraRandom);
             EXPECT_EQ(o.interStealPolicy, StealPolicy::Least);
         }},
        {{"--cram_read_options", "decode_md=0,verbose=1,decode_md=1"},
         [](const DriverOptions& o) {
             // A key given twice keeps its last value: decode_md=0 and then decode_md=1 leaves 1.
             EXPECT_EQ(o.cramReadOptions,
                       (std::map<std::string, std::string>{{"decode_md", "1"}, {"verbose", "1"}}));
         }},
        {{"--skip_no_coor", "-r", "ref.fa"}, [](const DriverOptions& o) { EXPECT_EQ(o.skipNoCoor, 1); }},
        {{"-t", "2147483647", "--scheduler_capacity", "12", "--interval_padding", "-20"},
         [](const DriverOptions& o) {
             // The largest 32-bit int is still a valid count; 99999999999 is refused in
             // RejectedValues. A negative padding is accepted too, here with no interval to apply
             // it to.
             EXPECT_EQ(o.threadCount, 2147483647);
             EXPECT_EQ(o.schedulerCapacity, 12);
         }},
        {{"--temp_dir", "/t"}, [](const DriverOptions& o) { EXPECT_EQ(o.tempDir, "/t" + kJob); }},
        {{"--replace_rg", "rg1=ID:x", "-i", "a.bam", "-i", "b.bam", "--replace_rg", "rg2=ID:y", "-i",
          "c.bam"},
         [](const DriverOptions& o) {
             // The number is how many inputs came before the option: rg1 precedes all of them, so
             // 0, and rg2 follows a.bam and b.bam, so 2.
             EXPECT_EQ(o.readGroupReplacements,
                       (std::vector<std::pair<std::string, int>>{{"rg1=ID:x", 0}, {"rg2=ID:y", 2}}));
             EXPECT_EQ(o.headerModifiers.size(), 2u);
         }},
    };
    for (const Case& c : cases) {
        DriverOptions opts;
        // Has to stay alive until the check has run, because the record's header modifiers live in
        // its objects.
        const Parsed p = parseWords(opts, c.words);
        // One row has no words, and words[0] on an empty vector is undefined, hence the "(none)"
        // label.
        EXPECT_EQ(p.outcome, DriverOptions::Proceed) << (c.words.empty() ? "(none)" : c.words[0]) << "\n"
                                                     << p.err;
        // An accepted command line prints no warning either.
        EXPECT_EQ(p.err, "");
        c.check(opts);
    }
}

// The environment supplies the base directory, --temp_dir overrides it, and the job suffix is
// added in both cases.
TEST(DriverOptions, TemporaryDirectoryFromTheEnvironmentAndTheOption) {
    {
        DriverOptions o;
        parseWords(o, {}, "/scratch");
        EXPECT_EQ(o.tempDir, "/scratch" + kJob);
    }
    {
        DriverOptions o;
        parseWords(o, {"--temp_dir", "/t"}, "/scratch");
        EXPECT_EQ(o.tempDir, "/t" + kJob);
    }
    {
        DriverOptions o;
        parseWords(o, {"--temp_dir", ""}, "/scratch");
        // An empty option value still counts as given: it does not fall back to /scratch, and no
        // job suffix is added, so the result is empty and not "/job1234".
        EXPECT_EQ(o.tempDir, "");
    }
}

// A replacement applies to inputs named after it. With none following, the parse still proceeds
// and the text on standard error is a warning, despite its "Error: " prefix.
TEST(DriverOptions, ReplaceRgWithNoInputAfterItWarns) {
    DriverOptions o;
    const Parsed p = parseWords(o, {"-i", "a.bam", "--replace_rg", "rg1=ID:x"});
    EXPECT_EQ(p.outcome, DriverOptions::Proceed);
    EXPECT_EQ(p.err, "Error: Warning: No input BAM is after option --replace_rg rg1=ID:x\n");

    // The same two options in the other order give the replacement an input to act on, so nothing
    // is printed.
    DriverOptions o2;
    EXPECT_EQ(parseWords(o2, {"--replace_rg", "rg1=ID:x", "-i", "a.bam"}).err, "");
}

TEST(DriverOptions, ProgressLevelIsProcessWide) {
    DriverOptions o;
    parseWords(o, {"--progress", "2"});
    // The level is a global and not a field of the record, so it survives the record.
    EXPECT_EQ(progressLevel, 2);
    // Put back to 1 by hand, or the level 2 would carry over into later tests in this process.
    progressLevel = 1;
}

// These options end the parse successfully where they stand. In the second row neither --nosuch
// nor "-t 0" is reported, because both come after --version.
TEST(DriverOptions, VersionAndErrorFormatsEndParsing) {
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--version"}, "quiravel-1.0.0\n"},
        {{"-t", "4", "--version", "--nosuch", "-t", "0"}, "quiravel-1.0.0\n"},
        {{"--query_error_format"}, ""},
    };
    for (const Case& c : cases) {
        DriverOptions o;
        const Parsed p = parseWords(o, c.words);
        EXPECT_EQ(p.outcome, DriverOptions::ExitSuccess);
        EXPECT_EQ(p.out, c.out);
    }
}

TEST(DriverOptions, HelpTopics) {
    {
        DriverOptions o;
        const Parsed p = parseWords(o, {"--help"});
        // --help with no topic does not end the run inside the parser; it proceeds with the mode
        // set to Help, for the caller to act on.
        EXPECT_EQ(p.outcome, DriverOptions::Proceed);
        EXPECT_EQ(o.mode, RunMode::Help);
    }
    {
        DriverOptions o;
        const Parsed p = parseWords(o, {"--help", "algo"});
        EXPECT_EQ(p.outcome, DriverOptions::ExitSuccess);
        // Compares the 18 characters of the heading, newlines included, and leaves the list below
        // it open.
        EXPECT_EQ(p.err.compare(0, 18, "\nAvailable algos:\n"), 0) << p.err;
    }
    {
        DriverOptions o;
        const Parsed p = parseWords(o, {"-h", "nosuch"});
        EXPECT_EQ(p.outcome, DriverOptions::ExitFailure);
        std::string expected = "Unknown --help nosuch\n\nFor algo or other help information, type\n";
        // Built from the live topic list, so topics registered by other tests do not break the
        // comparison.
        for (const auto& t : helpTopicNames()) expected += "  driver --help " + t + "\n";
        EXPECT_EQ(p.err, expected);
    }
}

// A topic registered by another layer is served and listed in name order.
int gTopicCalls = 0;
// The words of the latest probeTopic call, copied into strings because the argv they came from
// ends with parseWords.
std::vector<std::string> gTopicWords;
// A plain function has nowhere to keep results of its own, so it records its call in the two
// globals for the test to read.
void probeTopic(int argc, char** argv) {
    ++gTopicCalls;
    gTopicWords.assign(argv, argv + argc);
}

TEST(HelpTopics, RegisteredTopicsAreServedAndListed) {
    // Reset first, so that the count of 1 below also holds when the test is repeated in one
    // process.
    gTopicCalls = 0;
    // Registered in reverse name order, so that a list in registration order would fail the sorted
    // check.
    registerHelpTopic("zz_probe_topic", probeTopic);
    registerHelpTopic("aa_probe_topic", probeTopic);
    const std::vector<std::string> names = helpTopicNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "aa_probe_topic");
    EXPECT_EQ(names.back(), "zz_probe_topic");
    EXPECT_NE(std::find(names.begin(), names.end(), "algo"), names.end());

    DriverOptions o;
    const Parsed p = parseWords(o, {"--help", "zz_probe_topic", "x", "y"});
    EXPECT_EQ(p.outcome, DriverOptions::ExitSuccess);
    EXPECT_EQ(gTopicCalls, 1);
    // The handler gets the words from the topic name onward, without "driver --help". Words after
    // the topic go to it and are not parsed as options.
    EXPECT_EQ(gTopicWords, (std::vector<std::string>{"zz_probe_topic", "x", "y"}));

    // Taken after the registrations, which is why both probe topics appear in it.
    const std::string usage = usageOf();
    const size_t a = usage.find("  driver --help aa_probe_topic\n");
    const size_t b = usage.find("  driver --help algo\n");
    const size_t z = usage.find("  driver --help zz_probe_topic\n");
    // Stops the test if a line is absent; substr(z) below would throw on npos.
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(z, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, z);
    // Taking the rest of the text from z shows that this topic's line is the last one, with
    // nothing after it.
    EXPECT_EQ(usage.substr(z), "  driver --help zz_probe_topic\n");
}

// Pins the usage text to the character. Rows appear in table order, and table options such as
// --shard, --passthru and --progress are expected to be absent. Descriptions start after 24
// characters; "      --interval_padding" fills all 24, so its description moves to the next line.
TEST(Usage, LayoutListsTheVisibleDriverOptions) {
    const std::string usage = usageOf();
    const std::string head = "Usage: driver [options] --algo <algo_name> [algo_options]\n"
                             "\nOptions:\n"
                             "  -r, --reference       Reference file (FASTA)\n"
                             "  -i, --input           Read sequence input file (BAM/CRAM)\n"
                             "  -q, --qual_cal        Base quality calibration table\n"
                             "  -t, --thread_count    Number of threads\n"
                             "      --interval        Interval string or file (BED/Picard)\n"
                             "      --interval_padding\n"
                             "                        Amount to pad all intervals\n"
                             "      --skip_no_coor    Skip unmapped reads\n"
                             "      --temp_dir        Directory for temporary files\n"
                             "      --cram_read_options\n"
                             "                        CRAM read options\n"
                             "      --version         Display version string\n"
                             "  -h, --help            Display help information\n"
                             "      --read_filter     Read filter name and params\n"
                             "\nFor algo or other help information, type\n";
    EXPECT_EQ(usage.substr(0, head.size()), head);
    std::string topics;
    for (const auto& t : helpTopicNames()) topics += "  driver --help " + t + "\n";
    // The rest must be the topic lines exactly, so any text after them fails too.
    EXPECT_EQ(usage.substr(head.size()), topics);
}

// Row order matters beyond this test, since the usage text lists the visible options in the same
// order. An option added to the table needs its name here and a new count below.
TEST(DriverOptionTable, HasItsRowsInOrder) {
    const char* names[] = {"reference",
                           "input",
                           "qual_cal",
                           "thread_count",
                           "interval",
                           "interval_padding",
                           "skip_no_coor",
                           "passthru",
                           "scheduler_capacity",
                           "traverse_group_ref_len",
                           "traverse_group_ref_gap",
                           "inter_traverse_group_steal_policy",
                           "intra_traverse_group_steal_policy",
                           "scheduler_memory_capacity",
                           "shard",
                           "traverse_param",
                           "temp_dir",
                           "progress",
                           "cram_read_options",
                           "version",
                           "help",
                           "query_error_format",
                           "read_filter",
                           "replace_rg"};
    size_t n = 0;
    // The table ends at a row whose name is null.
    for (const OptionSpec* r = kDriverOptionTable; r->name; ++r, ++n) {
        // Ends the test before names[n] could be read past the array when the table has more rows
        // than names.
        ASSERT_LT(n, sizeof names / sizeof names[0]);
        EXPECT_STREQ(r->name, names[n]);
    }
    // Catches a table that is too short, which the loop alone would accept.
    EXPECT_EQ(n, 24u);
}

// --- intervals ----------------------------------------------------------------

class DriverIntervals : public ::testing::Test {
protected:
    // Must be declared before dir and bed: members are initialised in declaration order, and both
    // of those use it.
    testutil::TempDir tmp{"driver_iv_"};
    std::string dir = tmp.path();
    // BED positions are 0-based and half-open, so these are [100, 200) on chr1 and [10, 20) on
    // chr2.
    std::string bed = tmp.write("targets.bed", "chr1\t100\t200\nchr2\t10\t20\n");
};

// Collects (contig, start, end) of every target.
std::vector<std::tuple<std::string, Locus, Locus>> targetsOf(const IntervalList& list) {
    std::vector<std::tuple<std::string, Locus, Locus>> r;
    // targets() and contigs() are parallel: entry i of the first holds the intervals of contig i
    // of the second.
    for (size_t i = 0; i < list.targets().size(); ++i)
        for (const auto& t : list.targets()[i]) r.emplace_back(list.contigs()[i].name, t.start, t.end);
    return r;
}

TEST_F(DriverIntervals, FileAndStringsGoIntoOneListPaddedAndMerged) {
    DriverOptions o;
    // The file's positions are 0-based and the strings' 1-based: chr1:251-300 is [250, 300), and
    // chr3:5-6 is [4, 6), which padding turns into [0, 56) once the start is held at 0.
    const Parsed p = parseWords(o, {"-r", "ref.fa", "--interval", bed, "--interval", "chr1:251-300,chr3:5-6",
                                    "--interval_padding", "50"});
    ASSERT_EQ(p.outcome, DriverOptions::Proceed) << p.err;
    ASSERT_NE(o.intervals, nullptr);
    // chr1 [100,200) and [250,300) widened by 50 touch and join; chr2 clips at 0.
    EXPECT_EQ(targetsOf(*o.intervals), (std::vector<std::tuple<std::string, Locus, Locus>>{
                                           {"chr1", 50, 350}, {"chr2", 0, 70}, {"chr3", 0, 56}}));
}

// A negative padding narrows each interval from both ends.
TEST_F(DriverIntervals, ANegativePaddingShrinks) {
    DriverOptions o;
    const Parsed p = parseWords(o, {"-r", "ref.fa", "--interval", bed, "--interval_padding", "-20"});
    ASSERT_EQ(p.outcome, DriverOptions::Proceed) << p.err;
    ASSERT_NE(o.intervals, nullptr);
    // chr1 [100, 200) loses 20 at each end and becomes [120, 180). chr2 [10, 20) is shorter than
    // the 40 positions to be removed, so it drops out of the list.
    EXPECT_EQ(targetsOf(*o.intervals),
              (std::vector<std::tuple<std::string, Locus, Locus>>{{"chr1", 120, 180}}));
}

TEST_F(DriverIntervals, ZeroPaddingStillMerges) {
    DriverOptions o;
    const Parsed p = parseWords(o, {"-r", "ref.fa", "--interval", "chr1:1-100,chr1:50-150,chr1:151-160"});
    ASSERT_EQ(p.outcome, DriverOptions::Proceed) << p.err;
    // The strings are [0, 100), [49, 150) and [150, 160). The first two overlap and the third
    // merely touches at 150, yet all three become one interval.
    EXPECT_EQ(targetsOf(*o.intervals),
              (std::vector<std::tuple<std::string, Locus, Locus>>{{"chr1", 0, 160}}));
}

TEST_F(DriverIntervals, ABadIntervalStops) {
    DriverOptions o;
    const Parsed p = parseWords(o, {"-r", "ref.fa", "--interval", "chr1:x-y"});
    EXPECT_EQ(p.outcome, DriverOptions::ExitFailure);
    // Checks that some message is printed, without fixing its wording.
    EXPECT_FALSE(p.err.empty());
}

} // namespace

namespace {

// Contig names holding ':' are told apart from ranges by the reference's
// index, for --interval and --shard alike, whatever the option order.
TEST_F(DriverIntervals, ContigNamesWithColonsFollowTheReferenceIndex) {
    // The test writes just the index beside this path and no FASTA file, so contig names have to
    // come from the .fai alone.
    const std::string fa = dir + "/hla.fa";
    // The stream is a temporary destroyed at the end of the statement, so the index is flushed and
    // closed before any parse reads it. Each line holds name, length, offset, bases per line and
    // bytes per line.
    std::ofstream(fa + ".fai") << "chr1\t1000\t6\t60\t61\nHLA-A*01:01\t500\t1100\t60\t61\n";
    struct Case {
        std::vector<std::string> words;
        std::vector<std::tuple<std::string, Locus, Locus>> intervals;
        std::vector<std::tuple<std::string, Locus, Locus>> shards;
    };
    // In the first case -r comes last, so names can be settled only once the reference is known.
    // HLA-A*01:01 is a whole contig although it ends like a position, while HLA-A*01:01:11-20 is
    // that contig's [10, 20). A whole contig runs to kLocusMax and not to its indexed length of
    // 500.
    const std::vector<Case> cases = {
        {{"--interval", "HLA-A*01:01", "--shard", "HLA-A*01:01:11-20", "-r", fa},
         {{"HLA-A*01:01", 0, kLocusMax}},
         {{"HLA-A*01:01", 10, 20}}},
        {{"-r", fa, "--interval", "HLA-A*01:01:101-200,chr1:5-6", "--shard", "HLA-A*01:01"},
         {{"HLA-A*01:01", 100, 200}, {"chr1", 4, 6}}, // sorted byte-wise
         {{"HLA-A*01:01", 0, kLocusMax}}},
    };
    for (const Case& c : cases) {
        DriverOptions o;
        const Parsed p = parseWords(o, c.words);
        ASSERT_EQ(p.outcome, DriverOptions::Proceed) << p.err;
        ASSERT_NE(o.intervals, nullptr);
        auto got = targetsOf(*o.intervals);
        // Sorting makes the check independent of the list's contig order; byte-wise, "HLA" comes
        // before "chr" because capitals sort first.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.intervals);
        std::vector<std::tuple<std::string, Locus, Locus>> shards;
        // Flattens the selections, grouped by contig, into the same tuples as the intervals.
        for (const auto& kv : o.shardSelections)
            for (const Interval& iv : kv.second) shards.emplace_back(kv.first, iv.start, iv.end);
        EXPECT_EQ(shards, c.shards);
        // A reference without any input is enough for --shard to select the sharded mode.
        EXPECT_EQ(o.mode, RunMode::ShardedTraversal);
    }
    unlink((fa + ".fai").c_str());
}

} // namespace

} // namespace quiravel
