// DNAModelApply end to end: the example's calls rescored sharded and
// streamed (file, standard input, blocked gzip, rings of one and many slots)
// give identical records; outputs that bcftools and tabix accept; gVCF
// probabilities that GVCFtyper reads; bad bundles and bad streams fail with
// a message and publish nothing, damaged booster trees among them. Also the
// folding of the booster's rows.
// test-processors: 2
// test-processors: 8 DNAModelApply.ShardedAndStreamedRecordsAgree
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ModelBundle.h"
#include "TestUtil.h"
#include "algo/vmodel/DNAModelApply.h"
#include "algo/vmodel/DNAModelApplyStreamer.h"
#include "base/thread_coop.h"
#include "driver/DriverTestUtil.h"
#include "external/booster/TreeEdits.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {
namespace {

using namespace testutil;

const std::string kRef = drivertest::kExamples + "/ref.fa";
const std::string kBam = drivertest::kExamples + "/sample.bam";
using drivertest::kDriver;

// Makes the inputs the tests share. One driver run writes both the VCF and the gVCF, so the two
// come from the same reads and settings. A failed step is recorded as a test failure, but
// construction goes on.
struct Fixture {
    std::string vcf, gvcf, plain, bundle;
    Fixture() {
        vcf = tempPath("calls.vcf.gz");
        gvcf = tempPath("calls.g.vcf.gz");
        plain = tempPath("calls.vcf");
        int rc = run(kDriver + " -t 2 -r " + kRef + " -i " + kBam + " --algo Haplotyper " + vcf +
                     " --algo Haplotyper --emit_mode gvcf " + gvcf + " 2>" + tempPath("hc.log"));
        EXPECT_EQ(0, rc);
        EXPECT_EQ(0, run("zcat " + vcf + " > " + plain));
        bundle = testbundle::write("model.bundle", testbundle::document());
    }
};

// Built on the first call and kept for the life of the process, since calling variants is the slow
// part. Tests take its files as input and write their own outputs under other names.
Fixture& fx() {
    static Fixture f;
    return f;
}

// The data lines of a VCF (plain or gzip).
std::vector<std::string> records(const std::string& path) {
    std::string text;
    // The exit status is ignored: grep fails when no line is left, and the result is then an empty
    // list. Callers that compare lists therefore check for emptiness or a count as well.
    run("zcat -f " + path + " | grep -v '^#'", &text);
    return splitLines(text);
}

// Runs the driver with its error output sent to one log file, which the next call overwrites. The
// text must be fetched through err in the same call; the driver's status is returned in either
// case.
int runApply(const std::string& args, std::string* err = nullptr) {
    std::string log = tempPath("apply.log");
    int rc = run(drivertest::driverCommand(args) + " 2>" + log);
    if (err) *err = readFile(log);
    return rc;
}

TEST(DNAModelApply, ShardedAndStreamedRecordsAgree) {
    QUIRAVEL_SKIP_WITHOUT("bcftools");
    const Fixture& f = fx();
    const std::string one = tempPath("one.vcf.gz"), many = tempPath("many.vcf.gz");
    ASSERT_EQ(
        0, runApply("-t 1 -r " + kRef + " --algo DNAModelApply -m " + f.bundle + " -v " + f.vcf + " " + one));
    // Eight threads and other traversal steps than the run above, over the same input: how the
    // work is cut up must not show in the records.
    ASSERT_EQ(0, runApply("-t 8 --traverse_param 10000/1000 -r " + kRef + " --algo DNAModelApply -m " +
                          f.bundle + " -v " + f.vcf + " " + many));
    std::vector<std::string> expect = records(one);
    // A rejected call is marked and not dropped, so the count must match the input's. The check
    // also keeps the comparisons below from passing on lists that are cut short alike.
    ASSERT_EQ(records(f.vcf).size(), expect.size());
    EXPECT_EQ(expect, records(many));
    // Streamed: a blocked-gzip file, a plain file, standard input.
    const std::string s1 = tempPath("s1.vcf.gz"), s2 = tempPath("s2.vcf"), s3 = tempPath("s3.vcf");
    // The runs without -r are the streamed ones. Their thread counts differ from each other as
    // well, and the sharded single-thread result is the yardstick for all three.
    ASSERT_EQ(0, runApply("-t 4 --algo DNAModelApply -m " + f.bundle + " -v " + f.vcf + " " + s1));
    ASSERT_EQ(0, runApply("-t 1 --algo DNAModelApply -m " + f.bundle + " -v " + f.plain + " " + s2));
    // With no -v the streamer takes its input from standard input.
    ASSERT_EQ(0, run("cat " + f.plain + " | " + kDriver + " -t 3 --algo DNAModelApply -m " + f.bundle + " " +
                     s3 + " 2>/dev/null"));
    EXPECT_EQ(expect, records(s1));
    EXPECT_EQ(expect, records(s2));
    EXPECT_EQ(expect, records(s3));
    // Every record has its probability; some are rejected, some kept.
    size_t rejected = 0;
    for (const std::string& r : expect) {
        EXPECT_NE(std::string::npos, r.find("ML_PROB=")) << r;
        rejected += r.find("MLrejected") != std::string::npos;
    }
    // Both bounds are needed: a model that rejected every call, or none, would agree with itself
    // in all the comparisons above and prove little about the filter.
    EXPECT_GT(rejected, 0u);
    EXPECT_LT(rejected, expect.size());
    // Valid for the peers: bcftools reads it quietly, tabix lists the contig.
    std::string out;
    // The order of the redirections matters: standard error goes to the captured output first,
    // then standard output is dropped, so out holds bcftools' complaints alone and must be empty.
    EXPECT_EQ(0, run("bcftools view " + one + " 2>&1 >/dev/null", &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(0, run("tabix -l " + one, &out));
    EXPECT_EQ("20_2000001_2100000\n", out);
    // Here standard error is counted with the records, so one warning line would make the number
    // wrong, as would a record without ML_PROB, which the expression leaves out.
    EXPECT_EQ(0, run("bcftools view -H -i 'INFO/ML_PROB>=0' " + s1 + " 2>&1 | wc -l", &out));
    EXPECT_EQ(std::to_string(expect.size()) + "\n", out);
}

TEST(DNAModelApply, RingSizesAndThreadsAgree) {
    const Fixture& f = fx();
    std::vector<std::vector<std::string>> outs;
    // Two thread settings by three ring sizes give six outputs. With 0 threads coop stays null,
    // and the streamer has to do the work on the calling thread.
    for (int threads : {0, 3}) {
        for (int slots : {1, 2, 64}) {
            std::string out =
                tempPath("ring" + std::to_string(threads) + "_" + std::to_string(slots) + ".vcf");
            std::unique_ptr<thread_coop> coop;
            if (threads) {
                coop = std::make_unique<thread_coop>();
                for (int i = 0; i < threads; ++i) coop->start(nullptr);
            }
            {
                // The streamer lives in its own block so that it is closed and destroyed before
                // the threads it was given are shut down.
                DNAModelApply::Streamer s(f.plain, out, f.bundle, "DNAModelApply", "");
                s.run(coop.get(), slots);
                s.close();
            }
            if (coop) coop->shutdown();
            outs.push_back(records(out));
        }
    }
    // Without this, six empty outputs would count as agreement.
    ASSERT_FALSE(outs[0].empty());
    for (size_t i = 1; i < outs.size(); ++i) EXPECT_EQ(outs[0], outs[i]) << i;
}

// More than one read buffer of records, the contig changing at the buffer's
// end: the records equal those of each contig streamed alone.
TEST(DNAModelApply, LargeStreamWithContigChangeAtBlockBoundary) {
    const Fixture& f = fx();
    std::string text = readFile(f.plain);
    std::string header, body;
    // Header lines start with '#'. splitLines takes the line ends off, so they are put back, and
    // header + body can be written out as a file again.
    for (const std::string& l : splitLines(text)) (l[0] == '#' ? header : body) += l + "\n";
    std::vector<std::string> lines = splitLines(body);
    // Contig A: the example's records repeated at growing offsets up to just
    // past 1 MiB of text; contig B: the records once.
    auto shifted = [](const std::string& line, const std::string& contig, long offset) {
        // Only the first two columns are rebuilt: CHROM becomes the given contig and POS is moved
        // by offset. Everything from the second tab on is copied as it stands.
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        long pos = std::stol(line.substr(t1 + 1, t2 - t1 - 1)) + offset;
        return contig + "\t" + std::to_string(pos) + line.substr(t2) + "\n";
    };
    std::string a, b;
    bool full = false;
    // Each round lies 100000 bases after the one before, so the repeated records stay in position
    // order as long as one round spans less than that. The streamer refuses unsorted input.
    for (long round = 0; !full; ++round) {
        for (const std::string& l : lines) {
            std::string s = shifted(l, "20_2000001_2100000", round * 100000);
            // Stops 4096 bytes short of 1 MiB, which leaves room for the padding below. The record
            // that would cross the limit is not added, so contig A ends on a whole line.
            full = header.size() + a.size() + s.size() >= (1u << 20) - 4096;
            if (full) break;
            a += s;
        }
    }
    for (const std::string& l : lines) b += shifted(l, "chrB", 0);
    // Pad contig A with one record so that its last line ends right at the
    // first read's end (the buffer less its header and one byte).
    const size_t first = (1u << 20) - 24 - 1;
    // The sizes are unsigned, so the subtraction that gives pad would wrap round to a huge number
    // if the text were already longer than first.
    ASSERT_LT(header.size() + a.size(), first);
    std::string hdr = header;
    size_t pad = first - header.size() - a.size();
    // The padding is a header line of filler put ahead of #CHROM, which has to remain the last
    // header line. It moves the records along in the file without changing any of them.
    hdr.insert(hdr.find("#CHROM"), "##padding=" + std::string(pad > 12 ? pad - 12 : 0, 'x') + "\n");
    std::string all = hdr + a + b;
    writeFile(tempPath("big.vcf"), all);
    // The single-contig files carry the same padded header as the whole, so the three inputs
    // differ in their records alone.
    writeFile(tempPath("bigA.vcf"), hdr + a);
    writeFile(tempPath("bigB.vcf"), hdr + b);
    // Streams on the calling thread with the given ring size. close comes before the records are
    // read back, as the output is complete only then.
    auto stream = [&](const std::string& in, const std::string& out, int slots) {
        DNAModelApply::Streamer s(in, out, f.bundle, "DNAModelApply", "");
        s.run(nullptr, slots);
        s.close();
        return records(out);
    };
    std::vector<std::string> whole = stream(tempPath("big.vcf"), tempPath("big.out.vcf"), 4);
    std::vector<std::string> partA = stream(tempPath("bigA.vcf"), tempPath("bigA.out.vcf"), 4);
    std::vector<std::string> partB = stream(tempPath("bigB.vcf"), tempPath("bigB.out.vcf"), 1);
    partA.insert(partA.end(), partB.begin(), partB.end());
    // The count is checked against the input, not just against the parts, so a record lost in the
    // same way in both runs would still be seen.
    EXPECT_EQ(splitLines(a + b).size(), whole.size());
    EXPECT_EQ(partA, whole);
    // Compressed, the same text reaches the reader in different pieces, so the contig change falls
    // elsewhere relative to the reads; the records must not depend on that.
    ASSERT_EQ(0, run("bgzip -c " + tempPath("big.vcf") + " > " + tempPath("big.vcf.gz")));
    EXPECT_EQ(whole, stream(tempPath("big.vcf.gz"), tempPath("big.gz.out.vcf"), 1));
}

TEST(DNAModelApply, GvcfGetsGenotypeProbabilitiesThatGVCFtyperReads) {
    const Fixture& f = fx();
    const std::string out = tempPath("ml.g.vcf.gz");
    ASSERT_EQ(0, runApply("-t 2 -r " + kRef + " --algo DNAModelApply -m " + f.bundle + " -v " + f.gvcf + " " +
                          out));
    std::string text;
    run("zcat " + out, &text);
    EXPECT_NE(std::string::npos, text.find("##FORMAT=<ID=ML,Number=G,Type=Float"));
    // The text searched is the whole file, header included: for gVCF input neither the INFO field
    // nor the filter may even be declared. The genotype probabilities go into FORMAT instead.
    EXPECT_EQ(std::string::npos, text.find("ML_PROB"));
    EXPECT_EQ(std::string::npos, text.find("MLrejected"));
    size_t withMl = 0;
    // Counts the records whose FORMAT lists ML after another key. Some must have it, but not all
    // need to, so the test asks for more than zero.
    for (const std::string& r : records(out)) withMl += r.find(":ML") != std::string::npos;
    EXPECT_GT(withMl, 0u);
    EXPECT_EQ(records(f.gvcf).size(), records(out).size());
    std::string err;
    // The real consumer is the last check: the joint caller has to accept the file with the added
    // field.
    EXPECT_EQ(0,
              runApply("-r " + kRef + " --algo GVCFtyper -v " + out + " " + tempPath("joint.vcf.gz"), &err))
        << err;
}

TEST(DNAModelApply, BadInputFailsAndPublishesNothing) {
    const Fixture& f = fx();
    nlohmann::json base = testbundle::document();
    // Edits a fresh copy of the good document, so each bundle has exactly one thing wrong with it
    // and the message can be tied to that change.
    auto bundleWith = [&](const std::string& name, const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json d = base;
        edit(d);
        return testbundle::write(name, d);
    };
    // The SNP booster is replaced by a text that is not the expected model format; the rest of the
    // bundle stays good.
    const std::string foreign = bundleWith(
        "foreign.bundle", [](nlohmann::json& d) { d["SNP_model"] = "tree\nversion=v3\nnum_class=4\n"; });
    const std::string newer =
        bundleWith("newer.bundle", [](nlohmann::json& d) { d["model_version"] = 20220302; });
    // The first feature name is a known one, so the refusal must come from looking up the second.
    const std::string feature = bundleWith("feature.bundle", [](nlohmann::json& d) {
        d["SNP_features"] = {"QUAL", "NoSuchFeature"};
    });
    const std::string missing = bundleWith("missing.bundle", [](nlohmann::json& d) { d.erase("model_ID"); });
    writeFile(tempPath("garbage.bundle"), "#x\nnot a bundle\n");
    // Input variants made from the example's records.
    std::string text = readFile(f.plain);
    std::string header, body;
    for (const std::string& l : splitLines(text)) (l[0] == '#' ? header : body) += l + "\n";
    std::vector<std::string> lines = splitLines(body);
    // Replaces the genotype in the last column, the text from the last tab to the next colon. The
    // line needs a further FORMAT value after GT: without that colon find gives npos and substr
    // throws.
    auto withGt = [&](const std::string& line, const std::string& gt) {
        size_t t = line.rfind('\t');
        size_t c = line.find(':', t);
        return line.substr(0, t + 1) + gt + line.substr(c);
    };
    // Just the final newline is missing: a last line without its end is taken as a cut-off file,
    // even if its columns are complete.
    writeFile(tempPath("truncated.vcf"), header + body.substr(0, body.size() - 1));
    // The first two records are swapped, so the error must name the position of the record that
    // comes too late, 178.
    writeFile(tempPath("unsorted.vcf"), header + lines[1] + "\n" + lines[0] + "\n");
    // The positions rise, but the first contig comes back after chrB. A contig may not be resumed
    // once it has been left.
    writeFile(tempPath("returns.vcf"), header + lines[0] + "\n" + "chrB" +
                                           lines[1].substr(lines[1].find('\t')) + "\n" + lines[2] + "\n");
    writeFile(tempPath("corrupt.vcf"), header + lines[0] + "\n" + "20_2000001_2100000\tx\n");
    writeFile(tempPath("triploid.vcf"), header + withGt(lines[0], "0/1/1") + "\n");
    // One allele after a record with two: the first record settles the ploidy of the stream, and
    // the second is reported by its position, 1702.
    writeFile(tempPath("haploid.vcf"), header + lines[0] + "\n" + withGt(lines[1], "1") + "\n");
    // Allele 7 has no entry in ALT.
    writeFile(tempPath("badgt.vcf"), header + withGt(lines[0], "0/7") + "\n");
    // An INFO value of 1100000 characters makes the line longer than 1 MiB, which is 1048576
    // bytes.
    writeFile(tempPath("longline.vcf"), header + "20_2000001_2100000\t5\t.\tA\tC\t50\t.\tX=" +
                                            std::string(1100000, 'x') + "\tGT\t0/1\n");
    {
        // Cuts the line at its second last tab, dropping the FORMAT and sample columns, and puts a
        // pair without GT in their place.
        std::string noGt =
            header + lines[0].substr(0, lines[0].rfind('\t', lines[0].rfind('\t') - 1)) + "\tDP\t17\n";
        writeFile(tempPath("nogt.vcf"), noGt);
    }
    // Set-up errors (bundle, header) exit with 1; errors met while the
    // stream is read end the running threads (-1).
    struct Case {
        std::string args;
        std::string message;
        bool setup = false;
    } cases[] = {
        {"-m " + tempPath("absent.bundle") + " -v " + f.plain, "Cannot access the model file", true},
        {"-m " + tempPath("garbage.bundle") + " -v " + f.plain, "Failed to load model file", true},
        {"-m " + foreign + " -v " + f.plain, "is corrupted", true},
        {"-m " + newer + " -v " + f.plain, "version 20220302 is not supported", true},
        {"-m " + feature + " -v " + f.plain, "does not match the software version", true},
        {"-m " + missing + " -v " + f.plain, "some required parameters are missing", true},
        {"-m " + f.bundle + " -v " + tempPath("truncated.vcf"), "Truncated vcf input"},
        {"-m " + f.bundle + " -v " + tempPath("unsorted.vcf"),
         "Unsorted vcf input at 20_2000001_2100000:178"},
        {"-m " + f.bundle + " -v " + tempPath("returns.vcf"), "Unsorted vcf input at 20_2000001_2100000"},
        {"-m " + f.bundle + " -v " + tempPath("corrupt.vcf"), "Corrupted vcf input"},
        {"-m " + f.bundle + " -v " + tempPath("triploid.vcf"), "unsupported ploidy 3"},
        {"-m " + f.bundle + " -v " + tempPath("haploid.vcf"),
         "Inconsistent ploidy at 20_2000001_2100000:1702"},
        {"-m " + f.bundle + " -v " + tempPath("badgt.vcf"), "Invalid GT 0/7 at 20_2000001_2100000:178"},
        {"-m " + f.bundle + " -v " + tempPath("nogt.vcf"), "missing GT annotation"},
        {"-m " + f.bundle + " -v " + tempPath("longline.vcf"), "Very long line in vcf input"},
        {"-v " + f.plain, "no model file is provided", true},
    };
    for (const Case& c : cases) {
        // Compressed and plain output are both tried, since the compressed one could also leave an
        // index behind.
        for (const char* out : {"bad.vcf.gz", "bad.vcf"}) {
            SCOPED_TRACE(c.args + " " + out);
            // A file left by an earlier case would make the exists checks below speak of the wrong
            // run.
            unlink(tempPath(out).c_str());
            std::string err;
            const int rc = runApply("--algo DNAModelApply " + c.args + " " + tempPath(out), &err);
            // A set-up error has a fixed exit status. For an error met in mid-stream the test asks
            // just for a status other than 0.
            if (c.setup)
                EXPECT_EQ(1, rc);
            else
                EXPECT_NE(0, rc);
            EXPECT_NE(std::string::npos, err.find(c.message)) << err;
            EXPECT_FALSE(exists(tempPath(out)));
            EXPECT_FALSE(exists(tempPath(out) + ".tbi"));
        }
    }
    // Sharded: the same bad bundle is refused before any output.
    std::string err;
    // With -r the sharded path is taken, which has to refuse the bundle in the same way as the
    // streamed one.
    EXPECT_EQ(1, runApply("-r " + kRef + " --algo DNAModelApply -m " + foreign + " -v " + f.vcf + " " +
                              tempPath("bad.vcf.gz"),
                          &err));
    EXPECT_NE(std::string::npos, err.find("is corrupted")) << err;
    EXPECT_FALSE(exists(tempPath("bad.vcf.gz")));
    // No -v here: the sharded path cannot fall back on standard input as the streamed one does, so
    // it must ask for a file.
    EXPECT_EQ(
        1, runApply("-r " + kRef + " --algo DNAModelApply -m " + f.bundle + " " + tempPath("x.vcf"), &err));
    EXPECT_NE(std::string::npos, err.find("no vcf file for analysis")) << err;
}

// A bundle whose INDEL booster has one change in tree 0 is refused at
// set-up with 1, naming the file, the tree and the model, before the tree
// library reads the text: no signal, no hang, nothing written.
TEST(DNAModelApply, DamagedTreesAreRefusedAtSetUp) {
    const Fixture& f = fx();
    const nlohmann::json base = testbundle::document();
    const std::string indel = base["INDEL_model"].get<std::string>();
    using treeedits::entry;
    using treeedits::value;
    const struct Row {
        const char* name;
        std::string text;
        std::string reason;
    } rows[] = {
        {"split99999", entry(indel, "split_indices", 0, "99999"),
         "tree 0: node 0 splits on feature 99999, outside the model's 74 features"},
        {"split-5", entry(indel, "split_indices", 0, "-5"),
         "tree 0: node 0 splits on feature -5, outside the model's 74 features"},
        {"left", entry(indel, "left_children", 0, "999999"),
         "tree 0: node 0 has child 999999, outside the tree's "},
        {"right", entry(indel, "right_children", 0, "999999"),
         "tree 0: node 0 has child 999999, outside the tree's "},
        {"classes", value(indel, "num_class", "\"4\"", "\"1000000\"", "learner_model_param"),
         "1000000 classes where 4 are read"},
        {"own", entry(indel, "left_children", 0, "0"),
         "tree 0: node 0 is reached twice from the root, again from node 0"},
        {"each", entry(indel, "left_children", 1, "0"),
         "tree 0: node 0 is reached twice from the root, again from node 1"},
        {"info", entry(indel, "tree_info", 0, "99"),
         "tree 0 adds to class 99, outside the model's 4 classes"},
        {"repeat", treeedits::repeatedArray(indel, "left_children", "left\\u005fchildren", 0, "999999"),
         "learner.gradient_booster.model.trees[0] holds the key left_children twice"},
    };
    // Rows run at the same time, so bundle and output names carry the row's name, and base is
    // copied before it is changed.
    testutil::forEachConcurrently(std::size(rows), [&](size_t i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        nlohmann::json doc = base;
        doc["INDEL_model"] = row.text;
        const std::string bundle = testbundle::write(std::string("damaged-") + row.name + ".bundle", doc);
        const std::string out = tempPath(std::string("damaged-") + row.name + ".vcf");
        const drivertest::DriverRun r =
            drivertest::runDriver({"--algo", "DNAModelApply", "-m", bundle, "-v", f.plain, out});
        // Exactly 1 is asked for, not just a failure, as a driver killed by a signal would not
        // report an ordinary set-up error.
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_NE(r.err.find("DNAModelApply: The model file " + bundle +
                             " is corrupted, Booster model text: " + row.reason),
                  std::string::npos)
            << r.err;
        // Checked apart from the message above, because some reasons are given only in part and
        // the model's name comes after them.
        EXPECT_NE(r.err.find("(INDEL_model)"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    });
}

// A model_params name that no reader takes is warned of, and the bundle
// reads with the records of one without it, as its training had read it;
// mirror, read, draws no warning.
TEST(DNAModelApply, ModelParamsNoReaderTakesAreWarnedOf) {
    const Fixture& f = fx();
    const std::string none = tempPath("params-none.vcf");
    ASSERT_EQ(0, runApply("--algo DNAModelApply -m " + f.bundle + " -v " + f.plain + " " + none));
    // ASSERT, since the comparison at the end of the loop means nothing if the run did not finish.
    const std::vector<std::string> expected = records(none);
    ASSERT_FALSE(expected.empty());
    const struct Row {
        const char* name;
        nlohmann::json params;
        const char* warning;
    } rows[] = {
        {"mirorr",
         {{"mirorr", "1"}},
         " holds the key mirorr in model_params, which no reader takes: it is ignored; model_params holds "
         "mirror\n"},
        {"mirror", {{"mirror", "2"}}, nullptr}, // the mirror mode of the bundle's version
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nlohmann::json doc = testbundle::document();
        doc["model_params"] = row.params;
        const std::string bundle = testbundle::write(std::string("params-") + row.name + ".bundle", doc);
        const std::string out = tempPath(std::string("params-") + row.name + ".vcf");
        std::string err;
        ASSERT_EQ(0, runApply("--algo DNAModelApply -m " + bundle + " -v " + f.plain + " " + out, &err))
            << err;
        if (row.warning) {
            const std::string warning = "Warning: the model file " + bundle + row.warning;
            EXPECT_NE(err.find(warning), std::string::npos) << err;
            // The first and the last place where the warning is found are the same, so it was
            // printed a single time.
            EXPECT_EQ(err.find(warning), err.rfind(warning)) << err; // once
        } else {
            EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
        }
        // Holds for both rows: an ignored name changes nothing, and neither does naming the mode
        // that is already in force.
        EXPECT_EQ(expected, records(out));
    }
}

// A first row of four goes to genotypes 0, 1, 2 and 4; a second is the mirrored one and goes to 0,
// 3, 5 and 4. In the cases {0.2, 0.1, 0.6, 0.1} as a second row replaces the first, since its 0/0
// of 0.2 is below 0.3, giving {0.2, 0, 0, 0.1, 0.1, 0.6} with best 5. When both rows favour 0/0
// the result is a plain 1 for 0/0.
TEST(DNAModelApply, FoldingOfRows) {
    using P = DNAModelApply::Prediction;
    struct Case {
        std::vector<double> rows; // 4 per row, all of one result
        std::vector<double> probabilities;
        int best;
    } cases[] = {
        {{0.1, 0.6, 0.2, 0.1}, {0.1, 0.6, 0.2, 0, 0.1, 0}, 1},
        {{0.4, 0.4, 0.1, 0.1}, {0.4, 0.4, 0.1, 0, 0.1, 0}, 0},                     // ties go low
        {{0.7, 0.1, 0.1, 0.1, 0.8, 0.1, 0.05, 0.05}, {1, 0, 0, 0, 0, 0}, 0},       // both favour 0/0
        {{0.1, 0.2, 0.1, 0.6, 0.2, 0.1, 0.1, 0.6}, {0.1, 0.2, 0.1, 0, 0.6, 0}, 4}, // equal 0/0 keeps stored
        {{0.3, 0.2, 0.1, 0.4, 0.2, 0.1, 0.6, 0.1}, {0.2, 0, 0, 0.1, 0.1, 0.6}, 5}, // mirror: lower 0/0 wins
        {{0.6, 0.2, 0.1, 0.1, 0.1, 0.7, 0.1, 0.1}, {0.1, 0, 0, 0.7, 0.1, 0.1}, 3}, // stored best 0/0 replaced
        {{0.1, 0.7, 0.1, 0.1, 0.8, 0.1, 0.05, 0.05},
         {0.1, 0.7, 0.1, 0, 0.1, 0},
         1}, // mirror 0/0 keeps stored
    };
    for (const Case& c : cases) {
        std::vector<P> results(1);
        std::vector<int> rows(c.rows.size() / 4, 0);
        for (size_t k = 0; k < rows.size(); ++k) {
            std::vector<double> one(c.rows.begin() + 4 * k, c.rows.begin() + 4 * k + 4);
            // Rows go in one call at a time, so what is already in results decides how the next is
            // folded. The order of the rows matters: swapped, they would fill other genotypes.
            DNAModelApply::Predictor::accumulate(one, {0}, results);
        }
        EXPECT_EQ(c.best, results[0].best) << c.rows[0] << "," << c.rows[1];
        for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(c.probabilities[i], results[0].probabilities[i]) << i;
        // The count grows with each row folded, including a mirrored row whose values were not
        // kept.
        EXPECT_EQ(rows.size(), results[0].count);
    }
}

} // namespace
} // namespace quiravel

namespace quiravel {
namespace {

// writeVcf on crafted verdicts: GT rewrites, filters, probabilities and the
// gVCF values' rounding.
struct Written {
    std::vector<std::string> lines;
};

std::vector<std::string> writeVerdicts(bool gvcf, int ploidy, const std::vector<std::string>& body,
                                       const std::vector<DNAModelApply::Prediction>& results) {
    // Static, so the small boosters are trained once for all calls; the verdicts are made by hand
    // and do not come from them.
    static DNAModelApply::Model model = [] {
        DNAModelApply::Model m;
        // The boosters are read for the model's feature lists.
        m.data.setup(DNAModelData::kMaxVersion, {}, DNAModelData::defaultSnpFeatures(),
                     DNAModelData::defaultSnpFeatures());
        m.snp_model = testbundle::trainText(DNAModelData::defaultSnpFeatures().size(), 1, 2);
        m.indel_model = m.snp_model;
        return m;
    }();
    // The model is shared between calls, so both settings are written anew each time, before the
    // predictor is made from it.
    model.gvcf_input = gvcf;
    model.ploidy = ploidy;
    VCFHeader header;
    header.addSample("S");
    const std::string name = "DNAModelApply";
    DNAModelApply::Predictor p(name, header, model);
    std::vector<std::vector<char>> text;
    // Sized up front: records holds pointers to the elements, which growing the vector would leave
    // dangling.
    std::vector<VCFCache::Event> events(body.size());
    std::vector<const VCFCache::Event*> records;
    for (size_t i = 0; i < body.size(); ++i) {
        text.emplace_back(body[i].begin(), body[i].end());
        // parse gets a writable, NUL-terminated buffer. Adding to text moves the inner vectors but
        // not their bytes, so pointers into earlier lines stay good.
        text.back().push_back('\0');
        EXPECT_EQ(0, events[i].parse(text.back().data()));
        records.push_back(&events[i]);
    }
    // Two calls with the same mode and ploidy write the same file, which is fine because the lines
    // are read back before the function returns.
    const std::string out =
        tempPath(std::string("verdicts") + (gvcf ? "g" : "") + std::to_string(ploidy) + ".vcf");
    VCFWriter w(name);
    w.open(out.c_str());
    // The writer's steps have a fixed order: open, begin the contig, write, finish it, hand its
    // index over, close. No header is written, so the lines returned are the records alone.
    w.beginContig("chr1");
    p.writeVcf(w, records, results);
    VCFWriter::Result r;
    w.finishContig(&r);
    // release gives up r's hold on the contig index, so it is not freed along with r.
    w.genomeIndex()->addContigIndex(r.ci.release());
    w.close();
    return splitLines(readFile(out));
}

// Builds a prediction by hand. The two alleles share one integer, the first in the upper 16 bits:
// 1 and 2 give 65538. prob must have six values, one per genotype in VCF order: 0/0, 0/1, 1/1,
// 0/2, 1/2, 2/2.
DNAModelApply::Prediction verdict(int record, int a1, int a2, int count, int best, std::vector<double> prob) {
    DNAModelApply::Prediction p;
    p.record = record;
    p.alleles = (a1 << 16) | a2;
    p.count = static_cast<uint16_t>(count);
    p.best = static_cast<int16_t>(best);
    for (int i = 0; i < 6; ++i) p.probabilities[i] = prob[i];
    return p;
}

TEST(DNAModelApply, WrittenVerdicts) {
    const std::vector<std::string> vcf = {
        "chr1\t10\t.\tA\tC\t50\tPASS\t.\tGT\t0/1", "chr1\t20\t.\tA\tC,T\t50\t.\t.\tGT\t1/2",
        "chr1\t30\t.\tA\tC\t50\t.\t.\tGT\t0/1",    "chr1\t40\t.\tA\tC,T\t50\t.\t.\tGT\t0/1",
        "chr1\t50\t.\tA\tC\t50\t.\t.\tGT\t0/1",
    };
    std::vector<std::string> out =
        writeVerdicts(false, 2, vcf,
                      {verdict(0, 1, 2, 1, 0, {0.7, 0.2, 0.1, 0, 0, 0}), // rejected, PASS kept
                       verdict(1, 1, 2, 1, 4, {0.1, 0, 0, 0, 0.9, 0}),   // 1/2 with one row: kept
                       verdict(2, 1, 2, 1, 2, {0.1, 0.2, 0.7, 0, 0, 0}), // rewritten to 1/1
                       verdict(3, 1, 2, 2, 5, {0.1, 0, 0, 0, 0, 0.9}),   // two rows, not 1/2: kept
                       verdict(4, 1, 2, 0, 0, {0, 0, 0, 0, 0, 0})});     // not predicted
    ASSERT_EQ(5u, out.size());
    // ML_PROB is the probability of 0/0 with two decimals. The rejected call keeps its GT; the
    // filter alone carries the verdict.
    EXPECT_EQ("chr1\t10\t.\tA\tC\t50.00\tMLrejected;PASS\tML_PROB=0.70\tGT\t0/1", out[0]);
    EXPECT_EQ("chr1\t20\t.\tA\tC,T\t50.00\t.\tML_PROB=0.10\tGT\t1/2", out[1]);
    // Best is index 2, which is 1/1, and this is the one record of the five whose GT changes.
    EXPECT_EQ("chr1\t30\t.\tA\tC\t50.00\t.\tML_PROB=0.10\tGT\t1/1", out[2]);
    EXPECT_EQ("chr1\t40\t.\tA\tC,T\t50.00\t.\tML_PROB=0.10\tGT\t0/1", out[3]);
    // A count of 0 means no row was folded, so the best index of 0 is not a verdict for 0/0: no
    // filter is set and GT stays.
    EXPECT_EQ("chr1\t50\t.\tA\tC\t50.00\t.\tML_PROB=0.00\tGT\t0/1", out[4]);

    // gVCF: ML per genotype, rounded to thousandths; a2 = N leaves no GT
    // naming allele N; best 0/0 writes 0/0.
    const std::vector<std::string> g = {
        "chr1\t10\t.\tA\tC,<NON_REF>\t50\t.\t.\tGT\t0/1",
        "chr1\t20\t.\tA\tC,<NON_REF>\t50\t.\t.\tGT\t0/1",
    };
    out = writeVerdicts(true, 2, g,
                        {verdict(0, 1, 3, 1, 4, {0.12345, 0.98765, 0.99951, 0.0005, 0.0004, 0}),
                         verdict(1, 1, 3, 1, 0, {0.9, 0.1, 0, 0, 0, 0})});
    ASSERT_EQ(2u, out.size());
    // There are three alleles, 0 to 2, so the second allele 3 does not exist. Best 4 would read
    // 1/3, hence GT stays 0/1, and the values for genotypes with that allele are dropped: 0.0005
    // does not show up in the six written.
    EXPECT_EQ("chr1\t10\t.\tA\tC,<NON_REF>\t50.00\t.\t.\tGT:ML\t0/1:0.123,0.988,1,0,0,0", out[0]);
    EXPECT_EQ("chr1\t20\t.\tA\tC,<NON_REF>\t50.00\t.\t.\tGT:ML\t0/0:0.9,0.1,0,0,0,0", out[1]);
    out = writeVerdicts(true, 2, {"chr1\t10\t.\tA\tC,T,<NON_REF>\t50\t.\t.\tGT\t1/2"},
                        {verdict(0, 1, 2, 2, 4, {0.12345, 0.98765, 0.99951, 0.0005, 0.0004, 0})});
    ASSERT_EQ(1u, out.size());
    // Four alleles make ten genotypes, of which the first six are predicted and the rest are 0.
    // Here allele 2 exists, so the small values are written: 0.0005 rounds up to 0.001 and 0.0004
    // down to 0.
    EXPECT_EQ("chr1\t10\t.\tA\tC,T,<NON_REF>\t50.00\t.\t.\tGT:ML\t1/2:0.123,0.988,1,0.001,0,0,0,0,0,0",
              out[0]);
    // Haploid: a best genotype of index 3 or more leaves GT as it is.
    out = writeVerdicts(true, 1, {"chr1\t10\t.\tA\tC,T,<NON_REF>\t50\t.\t.\tGT\t1"},
                        {verdict(0, 1, 2, 1, 3, {0.1, 0.2, 0.3, 0.4, 0, 0})});
    ASSERT_EQ(1u, out.size());
    // With one copy there is a value per allele, four in all. The first three probabilities fill
    // alleles 0 to 2, the last allele gets 0, and the 0.4 at index 3 is not written although it is
    // the best.
    EXPECT_EQ("chr1\t10\t.\tA\tC,T,<NON_REF>\t50.00\t.\t.\tGT:ML\t1:0.1,0.2,0.3,0", out[0]);
}

} // namespace
} // namespace quiravel
