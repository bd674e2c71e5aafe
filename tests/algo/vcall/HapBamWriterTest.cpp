// The haplotype BAM output: buffer order, shard files merged with the
// records of already written regions dropped, the index checked against
// samtools, and the records of realigned reads and haplotypes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/assembler/Cigar.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/HapBamWriter.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

using testutil::capture;
using testutil::run;
using testutil::splitLines;
using testutil::splitTabs;

bool haveSamtools() {
    return run("samtools --version >/dev/null 2>&1") == 0;
}

// One input with two contigs and one read group.
struct Inputs {
    Inputs() {
        merged.contigs = {{"chrA", 0, 100000}, {"chrB", 0, 50000}};
        merged.contigIds = {{"chrA", 0}, {"chrB", 1}};
        merged.rgLines = {"@RG\tID:rg1\tSM:s1"};
        group.id = "rg1";
    }
    ReadFileHeader merged;
    ReadGroup group;
};

// A plain read: 'A' bases of quality 30 under `cigar`.
struct TestRead {
    TestRead(const char* n, int tid, int pos, const std::string& cigarText, uint16_t flag = 0) {
        Cigar c(cigarText);
        ops.assign(c.begin(), c.end());
        int qlen = c.getReadLength();
        seq.assign(qlen, 'A');
        qual.assign(qlen, 30);
        read.name = n;
        read.bases = &seq[0];
        read.quals = qual.data();
        read.len = qlen;
        read.tid = tid;
        read.pos = pos;
        read.end = pos + c.getReferenceLength();
        read.cigar = ops.data();
        read.cigar_ops = static_cast<int32_t>(ops.size());
        read.flag = flag;
        read.mapq = 50;
    }
    std::string seq;
    std::vector<uint8_t> qual;
    std::vector<uint32_t> ops;
    Read read;
};

// A record of a region, as the callers tag them.
BamRecordPtr record(const char* name, int tid, int pos, const std::string& zh, uint16_t flag = 0) {
    TestRead t(name, tid, pos, "10M", flag);
    BamRecordPtr b(bam_record_alloc());
    EXPECT_EQ(t.read.toBam(b.get()), 0);
    EXPECT_EQ(bam_tag_append(b.get(), "ZH", 'Z', static_cast<int>(zh.size() + 1),
                             reinterpret_cast<const uint8_t*>(zh.c_str())),
              0);
    return b;
}

std::unique_ptr<HapBamWriter> finalWriter(const Inputs& in, std::map<std::string, std::string> opts = {}) {
    OutputHeader oh(&in.merged);
    oh.addProgramRecord("quiravel-test", "test", "");
    return std::make_unique<HapBamWriter>(in.merged, oh, opts);
}

// name pos ZH of every record of a BAM file.
std::vector<std::string> names(const std::string& bam) {
    std::vector<std::string> out;
    for (const std::string& line : splitLines(capture("samtools view " + bam))) {
        auto f = splitTabs(line);
        out.push_back(f[0] + " " + f[2] + ":" + f[3]);
    }
    return out;
}

TEST(HapBamWriter, CompressionLevelFromOptions) {
    Inputs in;
    struct Case {
        std::map<std::string, std::string> opts;
        int level;
    };
    for (const Case& c : {Case{{}, -1}, Case{{{"bam_compression", "1"}}, 1}, Case{{{"other", "3"}}, -1}}) {
        auto w = finalWriter(in, c.opts);
        EXPECT_EQ(w->compressionLevel(), c.level);
        HapBamWriter clone(*w);
        EXPECT_TRUE(clone.isClone());
        EXPECT_EQ(clone.compressionLevel(), c.level);
        EXPECT_EQ(clone.header(), w->header()); // shared, not copied
    }
}

TEST(HapBamWriter, BufferOrder) {
    struct Case {
        BamRecordPtr a, b;
    };
    std::vector<Case> cases;
    cases.push_back({record("z", 0, 100, "A0_1"), record("a", 0, 100, "A0_1", 0x10)});       // forward first
    cases.push_back({record("a", 0, 100, "A0_1"), record("b", 0, 100, "A0_1")});             // then by name
    cases.push_back({record("z", 0, 99, "A0_1", 0x10), record("a", 0, 100, "A0_1")});        // position first
    cases.push_back({record("z", 0, 900, "A0_1"), record("a", 1, 10, "A0_1")});              // contig first
    cases.push_back({record("a", 0, 100, "A0_1", 0x40), record("a", 0, 100, "A0_1", 0x80)}); // flag word
    for (const Case& c : cases) {
        EXPECT_LT(hapBamOrder(c.a.get(), c.b.get()), 0);
        EXPECT_GT(hapBamOrder(c.b.get(), c.a.get()), 0);
    }
}

TEST(HapBamWriter, ShardsMergeDroppingRegionsAlreadyWritten) {
    if (!haveSamtools()) GTEST_SKIP() << "samtools not installed";
    Inputs in;
    const std::string dir = testutil::makeTempDir("hapbam");
    auto fin = finalWriter(in);
    fin->open((dir + "/out.bam").c_str());

    // Shard 1 ends with region A100_300; records pushed out of order and
    // flushed partly before the rest.
    HapBamWriter s1(*fin);
    s1.open((dir + "/s1.bam").c_str());
    s1.push(record("r3", 0, 150, "A100_300_H0_R2"));
    s1.push(record("h0", 0, 100, "A100_300_H0"));
    s1.push(record("r1", 0, 40, "A20_90_H0_R0"));
    s1.flush(100);
    EXPECT_EQ(s1.buffered(), 2u);
    s1.push(record("r2", 0, 120, "A100_300_H0_R1", 0x10));
    s1.push(record("r2", 0, 120, "A100_300_H0_R1"));
    s1.close();

    // A shard without records changes nothing.
    HapBamWriter s2(*fin);
    s2.open((dir + "/s2.bam").c_str());
    s2.close();

    // Shard 3 called A100_300 again: dropped up to the first record of a
    // region starting at 300 or later; later records are all kept.
    HapBamWriter s3(*fin);
    s3.open((dir + "/s3.bam").c_str());
    s3.push(record("dup1", 0, 100, "A100_300_H1"));
    s3.push(record("dup2", 0, 200, "A100_300_H1_R0"));
    s3.push(record("n1", 0, 300, "A300_420_H0"));
    s3.push(record("n2", 0, 310, "A250_400_H0"));
    s3.push(record("b1", 1, 50, "A50_90_H0"));
    s3.close();

    for (const char* s : {"s1", "s2", "s3"}) fin->merge((dir + "/" + s + ".bam").c_str());
    fin->close();
    for (const char* s : {"s1", "s2", "s3"}) EXPECT_FALSE(testutil::exists(dir + "/" + s + ".bam"));

    const std::string out = dir + "/out.bam";
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    EXPECT_EQ(names(out),
              (std::vector<std::string>{"r1 chrA:41", "h0 chrA:101", "r2 chrA:121", "r2 chrA:121",
                                        "r3 chrA:151", "n1 chrA:301", "n2 chrA:311", "b1 chrB:51"}));
    // The forward r2 precedes the reverse one.
    auto lines = splitLines(capture("samtools view " + out + " chrA:121-121"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(splitTabs(lines[0])[1], "0");
    EXPECT_EQ(splitTabs(lines[1])[1], "16");

    // Our index answers as one samtools builds.
    ASSERT_EQ(run("cp " + out + " " + dir + "/peer.bam && samtools index " + dir + "/peer.bam"), 0);
    EXPECT_EQ(capture("samtools idxstats " + out), capture("samtools idxstats " + dir + "/peer.bam"));
    for (const char* region : {"chrA", "chrA:100-160", "chrA:305-400", "chrB", "chrB:1-40"})
        EXPECT_EQ(capture("samtools view -c " + out + " " + region),
                  capture("samtools view -c " + dir + "/peer.bam " + region))
            << region;
    // The header carries the read group for the realigned reads' tags.
    EXPECT_NE(capture("samtools view -H " + out).find("@RG\tID:rg1\tSM:s1"), std::string::npos);
    testutil::removeTree(dir);
}

// A shard part is the run's own file: merging it must not register it as
// an input, or a later output that reuses its name or inode is refused.
TEST(HapBamWriter, MergedShardIsNotARunInput) {
    Inputs in;
    const std::string dir = testutil::makeTempDir("hapbam");
    RunInputs::enable();
    auto fin = finalWriter(in);
    fin->open((dir + "/out.bam").c_str());
    HapBamWriter s1(*fin);
    s1.open((dir + "/s1.bam").c_str());
    s1.push(record("h0", 0, 100, "A100_300_H0"));
    s1.close();
    fin->merge((dir + "/s1.bam").c_str());
    fin->close();
    EXPECT_EQ(RunInputs::inputAt(dir + "/s1.bam"), "");
    RunInputs::reset();
    testutil::removeTree(dir);
}

TEST(HapBamWriter, UnreadableShardFileIsNamed) {
    Inputs in;
    const std::string dir = testutil::makeTempDir("hapbam");
    auto fin = finalWriter(in);
    fin->open((dir + "/out.bam").c_str());
    const std::string bad = dir + "/bad.bam";
    testutil::writeFile(bad, "this is not a BAM file\n");
    try {
        fin->merge(bad.c_str());
        ADD_FAILURE() << "merge of a corrupt shard file succeeded";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
    testutil::removeTree(dir);
}

// The SAM text of one Read written through its toBam.
std::vector<std::string> samFields(const Inputs& in, const Read& r, const std::string& dir) {
    auto w = finalWriter(in);
    const std::string path = dir + "/one.bam";
    w->open(path.c_str());
    BamRecordPtr b(bam_record_alloc());
    EXPECT_EQ(r.toBam(b.get()), 0);
    HapBamWriter clone(*w);
    clone.open((dir + "/one-shard.bam").c_str());
    std::string zh = "A0_1_H0";
    bam_tag_append(b.get(), "ZH", 'Z', static_cast<int>(zh.size() + 1),
                   reinterpret_cast<const uint8_t*>(zh.c_str()));
    clone.push(std::move(b));
    clone.close();
    w->merge((dir + "/one-shard.bam").c_str());
    w->close();
    auto lines = splitLines(capture("samtools view " + path));
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::vector<std::string>{} : splitTabs(lines[0]);
}

bool hasTag(const std::vector<std::string>& f, const std::string& prefix) {
    for (size_t i = 11; i < f.size(); ++i)
        if (f[i].compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

TEST(HapBamWriter, RealignedReadCuts) {
    struct Case {
        const char* cigar;
        int pos;
        int32_t soff, eoff;
        Locus sloc, eloc;
        bool trim;
        const char* want;
        Locus start, end;
    };
    const Case cases[] = {
        {"5S20M", 100, 0, 25, 95, 120, false, "25M", 95, 120},           // leading soft clip covered
        {"5S20M", 100, 2, 25, 97, 120, false, "23M", 97, 120},           // partly covered
        {"5S20M", 100, 5, 25, 100, 120, false, "20M", 100, 120},         // not covered
        {"20M5S", 100, 0, 25, 100, 125, false, "25M", 100, 125},         // trailing soft clip covered
        {"2H10M3D10M", 100, 5, 15, 105, 118, false, "5M3D5M", 105, 118}, // window inside
        {"2I30M", 100, 0, 32, 100, 130, true, "2S30M", 100, 130},        // end insertion trimmed
        {"2I30M", 100, 0, 32, 100, 130, false, "2I30M", 100, 130},
    };
    for (const Case& c : cases) {
        TestRead t("q", 0, c.pos, c.cigar);
        ReadClip clip;
        clip.read = &t.read;
        clip.soff = c.soff;
        clip.eoff = c.eoff;
        clip.sloc = c.sloc;
        clip.eloc = c.eloc;
        RealignedRead r(clip, c.trim);
        EXPECT_EQ(r.getCigarString(), c.want) << c.cigar;
        EXPECT_EQ(r.pos, c.start) << c.cigar;
        EXPECT_EQ(r.end, c.end) << c.cigar;
        EXPECT_EQ(r.len, c.eoff - c.soff);
        EXPECT_EQ(r.hapIndex, -1);
    }
}

TEST(HapBamWriter, RealignedReadWithNewAlignment) {
    struct Case {
        const char* cigar;
        bool trim;
        const char* want;
        Locus start, end;
    };
    const Case cases[] = {
        {"2I30M", true, "2S30M", 200, 230},
        {"30M2I", true, "30M2S", 200, 230},
        {"3D10M1D22M", false, "10M1D22M", 203, 236}, // leading deletion moves the start
    };
    for (const Case& c : cases) {
        TestRead t("q", 0, 190, "40M");
        ReadClip clip;
        clip.read = &t.read;
        clip.soff = 4;
        clip.eoff = 36;
        clip.sloc = 194;
        clip.eloc = 226;
        RealignedRead r(clip, 200, Cigar(c.cigar), 3, c.trim);
        EXPECT_EQ(r.getCigarString(), c.want);
        EXPECT_EQ(r.pos, c.start);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.hapIndex, 3);
        EXPECT_EQ(r.len, 32);
        EXPECT_EQ(r.getQuals(), t.read.quals + 4);
        EXPECT_EQ(clip.soff, 0);
        EXPECT_EQ(clip.eoff, 32);
        EXPECT_EQ(clip.sloc, c.start);
        EXPECT_EQ(clip.eloc, c.end);
    }
}

TEST(HapBamWriter, RecordsOfRealignedReadsAndHaplotypes) {
    if (!haveSamtools()) GTEST_SKIP() << "samtools not installed";
    Inputs in;
    const std::string dir = testutil::makeTempDir("hapbam");

    TestRead t("read1", 0, 100, "5S20M", 0x1 | 0x20);
    t.read.rg = &in.group;
    ReadClip clip;
    clip.read = &t.read;
    clip.eoff = 25;
    clip.sloc = 95;
    clip.eloc = 120;
    RealignedRead rr(clip, false);
    auto f = samFields(in, rr, dir);
    ASSERT_GE(f.size(), 11u);
    EXPECT_EQ(f[0], "read1");
    EXPECT_EQ(f[3], "96");
    EXPECT_EQ(f[5], "25M");
    EXPECT_TRUE(hasTag(f, "RG:Z:rg1"));

    const std::string bases = "ACGTACGTAC";
    Haplotype hap(bases.c_str(), bases.size(), GenomeLoc{300, 310, "chrA"});
    hap.cigar = Cigar("10M");
    HapRead hr(hap, t.read);
    f = samFields(in, hr, dir);
    ASSERT_GE(f.size(), 11u);
    EXPECT_EQ(f[0], "HAPLOTYPE");
    EXPECT_EQ(f[1], "64");
    EXPECT_EQ(f[3], "301");
    EXPECT_EQ(f[4], "60");
    EXPECT_EQ(f[5], "10M");
    EXPECT_EQ(f[7], "301");
    EXPECT_EQ(f[8], "0");
    EXPECT_EQ(f[9], bases);
    EXPECT_EQ(f[10], std::string(10, 'I'));
    EXPECT_FALSE(hasTag(f, "RG:"));
    testutil::removeTree(dir);
}

} // namespace
} // namespace quiravel
