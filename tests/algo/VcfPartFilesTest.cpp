// VcfPartDir and VcfPartFile: where the shard parts of a VCF output go, that
// each part reaches the output in shard order and is removed there, and that
// neither a part an engine never handed over nor a part directory of the
// algorithm's own is left behind.
#include "algo/VcfPartFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestUtil.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

using namespace testutil;

class NoopAlgo : public Algo {
public:
    class Engine : public Algo::Engine {
    public:
        Engine(const AlgoContext& ctx, Algo& algo) : Algo::Engine(ctx, algo) {}
        void exec(Locus, Locus) override {}
        Algo::Result* result() override { return nullptr; }
    };
    explicit NoopAlgo(const AlgoContext& ctx) : Algo(ctx, "Noop") {}
    void merge(const Shard&, Algo::Result* r) override { delete r; }
    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new Engine(ctx, *this); }
};

class VcfPartFilesTest : public ::testing::Test {
protected:
    // The context of the engine that takes shard `seq` of contig "a".
    AlgoContext shardContext(int seq) const {
        AlgoContext c = ctx;
        c.shard.contig = "a";
        c.shard.seq = seq;
        return c;
    }
    void openOutput() {
        main.open(output.c_str());
        VCFHeader h;
        main.writeHeader(h);
    }
    // Writes one record at `pos` (1-based) as shard `seq` and hands the part
    // over: its path.
    std::string writeShard(const VcfPartDir& parts, int seq, int pos, VCFWriter::Result& r) {
        const AlgoContext c = shardContext(seq);
        NoopAlgo::Engine engine(c, algo);
        std::unique_ptr<VCFWriter> clone = main.clone();
        VcfPartFile part;
        part.open(engine, parts, output, *clone);
        {
            VCFWriter::RecordGuard g(*clone, pos - 1, pos);
            g.printf("a\t%d\t.\tA\tC\t.\t.\t.\n", pos);
        }
        return part.handOver(*clone, &r);
    }

    TempDir dir;
    AlgoContext ctx;
    NoopAlgo algo{ctx};
    std::string output = dir.path() + "/calls.vcf";
    VCFWriter main{"vw"};
};

TEST_F(VcfPartFilesTest, PartsBesideTheOutputReachItInOrderAndLeaveNothing) {
    openOutput();
    std::string partDir;
    {
        VcfPartDir parts;
        parts.open(ctx, output);
        partDir = parts.path();
        EXPECT_EQ(partDir.rfind(dir.path() + "/.calls.vcf_parts", 0), 0u) << partDir;
        EXPECT_TRUE(exists(partDir));
        for (int seq : {0, 1}) {
            VCFWriter::Result r;
            const std::string part = writeShard(parts, seq, 10 * seq + 1, r);
            // "_" and the shard's number before the suffix, which stays last.
            const std::string prefix = partDir + "/calls_" + std::to_string(seq) + "_";
            EXPECT_EQ(part.rfind(prefix, 0), 0u) << part;
            EXPECT_EQ(part.substr(part.size() - 4), ".vcf");
            EXPECT_TRUE(exists(part));
            VcfPartDir::append(main, &r, part);
            EXPECT_FALSE(exists(part));
        }
        main.close();
    }
    EXPECT_FALSE(exists(partDir));
    EXPECT_EQ(capture("grep -v '^#' " + output + " | cut -f 2 | tr '\\n' ' '"), "1 11 ");
}

TEST_F(VcfPartFilesTest, APartNotHandedOverGoesWithItsEngine) {
    openOutput();
    VcfPartDir parts;
    parts.open(ctx, output);
    {
        const AlgoContext c = shardContext(3);
        NoopAlgo::Engine engine(c, algo);
        std::unique_ptr<VCFWriter> clone = main.clone();
        VcfPartFile part;
        part.open(engine, parts, output, *clone);
        clone.reset();
        EXPECT_NE(capture("ls " + parts.path()), "");
    }
    EXPECT_EQ(capture("ls " + parts.path()), "");
}

TEST_F(VcfPartFilesTest, TheRunsTemporaryDirectoryHoldsThePartsAndStays) {
    const std::string job = dir.path() + "/job";
    ASSERT_EQ(run("mkdir " + job), 0);
    ctx.tempDir = job;
    output = "-";
    {
        VcfPartDir parts;
        parts.open(ctx, output);
        EXPECT_EQ(parts.path(), job);
        const AlgoContext c = shardContext(2);
        NoopAlgo::Engine engine(c, algo);
        VCFWriter plain("vw");
        plain.open((dir.path() + "/plain.vcf").c_str());
        std::unique_ptr<VCFWriter> clone = plain.clone();
        VcfPartFile part;
        part.open(engine, parts, output, *clone);
        // Standard output's parts are named as a ".vcf" file.
        EXPECT_EQ(capture("ls " + job + " | sed 's/_[^_]*\\.vcf$//'"), "stdout_2\n");
    }
    EXPECT_TRUE(exists(job));
    EXPECT_EQ(capture("ls " + job), "");
}

} // namespace

} // namespace quiravel
