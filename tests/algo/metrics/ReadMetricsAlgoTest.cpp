// The per-read metric framework without the driver: the counting start of a
// window, mate pairing for a metric that reads the mate, the table layout of
// an algorithm with two metric kinds, the command-line line, and a write
// failure that must publish nothing.
#include "TestUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/MetricEngine.h"
#include "algo/MetricFile.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "base/Exception.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace {

using namespace testutil;

TEST(MetricEngine, CountingStartOfAWindow) {
    static char chr1[] = "chr1", chr1b[] = "chr1", chr2[] = "chr2";
    // Work list: two intervals of chr1 with a gap, a third adjacent one, then
    // chr2 (the name as a separate text to compare by content).
    const Interval work[] = {{chr1, 100, 200}, {chr1, 300, 400}, {chr1b, 400, 500}, {chr2, 50, 80}};
    struct Case {
        int entry;
        Locus window;
        Locus want;
    };
    const Case cases[] = {
        {0, 100, 0},   // first entry of a contig: from the contig's start
        {0, 150, 150}, // a later window: its own start
        {1, 300, 200}, // after a gap: from the end of the preceding entry
        {2, 400, 400}, // adjacent: the preceding entry's end
        {3, 50, 0},    // first entry of the next contig
    };
    for (const Case& c : cases) {
        Shard s;
        s.contig = work[c.entry].name;
        s.workIndex = c.entry;
        s.entry = &work[c.entry];
        EXPECT_EQ(MetricEngine::countingStart(s, c.window), c.want) << c.entry << " " << c.window;
    }
    Shard whole; // no work-list entry: whole contigs
    EXPECT_EQ(MetricEngine::countingStart(whole, 70), 70u);
}

// Records every read with its mate's name and position.
struct Seen {
    std::vector<std::string> lines;
};

class RecordingMetric : public ReadMetrics {
public:
    explicit RecordingMetric(Seen* seen, bool mate) : seen_(seen), mate_(mate) {}
    void handleRead(const Read& read, const char*, int64_t) override {
        handleRead(read, nullptr, nullptr, 0);
    }
    void handleRead(const Read& read, const Read* mate, const char* ref, int64_t refStart) override {
        std::string line =
            std::string(read.name) + "@" + std::to_string(read.pos) + " mate " +
            (mate ? std::string(mate->name) + "@" + std::to_string(mate->pos) : std::string("-"));
        // The reference text covers the read: NUL bytes without a reference.
        if (ref) line += ref[read.end - 1 - refStart] == '\0' ? " ref" : " noref";
        seen_->lines.push_back(line);
        ++count_;
    }
    bool readsMate() const override { return mate_; }
    void merge(const ReadMetrics& other) override {
        count_ += dynamic_cast<const RecordingMetric&>(other).count_;
    }
    void reset() override { count_ = 0; }
    void finalize() override {}
    int numTypes() const override { return 2; }
    void getTitles(std::vector<std::string>& t) const override { t = {"A\tB", "HIST"}; }
    void getTextOutputs(std::vector<std::vector<std::string>>& t) const override {
        t = {{std::to_string(count_) + "\tx"}, {"1", "2"}};
    }
    int64_t getCount() const override { return count_; }

private:
    Seen* seen_;
    bool mate_;
    int64_t count_ = 0;
};

class RecordingFactory : public ReadMetricsFactory {
public:
    RecordingFactory(Seen* seen, bool mate) : seen_(seen), mate_(mate) {}
    std::unique_ptr<ReadMetrics> create() const override {
        return std::unique_ptr<ReadMetrics>(new RecordingMetric(seen_, mate_));
    }

private:
    Seen* seen_;
    bool mate_;
};

class EmptyMetric : public RecordingMetric {
public:
    EmptyMetric() : RecordingMetric(nullptr, false) {}
    void handleRead(const Read&, const Read*, const char*, int64_t) override {}
    int numTypes() const override { return 1; }
    void getTitles(std::vector<std::string>& t) const override { t = {"EMPTY"}; }
    void getTextOutputs(std::vector<std::vector<std::string>>& t) const override { t = {{}}; }
};

class EmptyFactory : public ReadMetricsFactory {
public:
    std::unique_ptr<ReadMetrics> create() const override {
        return std::unique_ptr<ReadMetrics>(new EmptyMetric);
    }
};

class TestMetricsAlgo : public ReadMetricsAlgo {
public:
    explicit TestMetricsAlgo(const AlgoContext& ctx) : ReadMetricsAlgo(ctx, "TestMetrics") {}
};

Read makeRead(const char* name, Locus pos, Locus end, int32_t mpos) {
    Read r;
    r.name = name;
    r.flag = 0x1;
    r.tid = 0;
    r.mtid = 0;
    r.pos = pos;
    r.end = end;
    r.mpos = mpos;
    return r;
}

TEST(ReadMetricsAlgo, OverlappingMatesReachAMetricThatReadsThem) {
    for (bool wantsMate : {true, false}) {
        AlgoContext ctx;
        TestMetricsAlgo algo(ctx);
        Seen seen;
        algo.addFactory(std::unique_ptr<ReadMetricsFactory>(new RecordingFactory(&seen, wantsMate)));
        ReadMetricsAlgo::Engine engine(ctx, algo);
        engine.init();
        Read a = makeRead("pair", 10, 60, 30), b = makeRead("pair", 30, 80, 10),
             c = makeRead("lone", 40, 90, 500);
        std::vector<Read*> reads = {&a, &b, &c};
        engine.pairMates(reads);
        engine.processReads(reads, 0, 100, 90);
        const std::vector<std::string> want =
            wantsMate
                ? std::vector<std::string>{"pair@10 mate pair@30 ref", "pair@30 mate pair@10 ref",
                                           "lone@40 mate - ref"}
                : std::vector<std::string>{"pair@10 mate - ref", "pair@30 mate - ref", "lone@40 mate - ref"};
        EXPECT_EQ(seen.lines, want);
        // Nothing is handed on when the kept reads end before the start.
        seen.lines.clear();
        engine.processReads(reads, 95, 100, 90);
        EXPECT_TRUE(seen.lines.empty());
        std::unique_ptr<Algo::Result> res(engine.result());
        EXPECT_TRUE(engine.metrics.empty());
    }
}

TEST(ReadMetricsAlgo, TablesFollowTheCommandLineLine) {
    const TempDir dir;
    AlgoContext ctx;
    ctx.commandLine = "driver -r ref.fa";
    TestMetricsAlgo algo(ctx);
    Seen seen;
    algo.addFactory(std::unique_ptr<ReadMetricsFactory>(new RecordingFactory(&seen, false)));
    algo.addFactory(std::unique_ptr<ReadMetricsFactory>(new EmptyFactory));
    algo.outputPath = dir.path("m.txt");
    algo.output.reset(new MetricFile(algo.outputPath));
    Words words(
        std::vector<std::string>{"TestMetrics", "--opt", "", "https://user:secret@host/x", algo.outputPath});
    algo.output->write(MetricFile::headerLine(ctx.commandLine, 5, words.argv()) + "\n");
    EXPECT_FALSE(exists(algo.outputPath)); // nothing under the name before finish

    // Two shards of three and one reads, merged in order.
    for (int reads : {3, 1}) {
        ReadMetricsAlgo::Engine engine(ctx, algo);
        engine.init();
        std::vector<Read> store(static_cast<size_t>(reads), makeRead("r", 5, 10, -1));
        std::vector<Read*> list;
        for (Read& r : store) list.push_back(&r);
        engine.processReads(list, 0, 20, 10);
        algo.merge(Shard(), engine.result());
    }
    algo.finish();
    EXPECT_EQ(readFile(algo.outputPath), "#QuiravelCommandLine: driver -r ref.fa --algo TestMetrics --opt '' "
                                         "https://user:***@host/x " +
                                             algo.outputPath +
                                             "\n"
                                             "A\tB\n4\tx\n\nHIST\n1\n2\n\nEMPTY\n\n");
}

TEST(ReadMetricsAlgo, FailedWriteThrowsAndPublishesNothing) {
    const TempDir dir;
    AlgoContext ctx;
    TestMetricsAlgo algo(ctx);
    Seen seen;
    algo.addFactory(std::unique_ptr<ReadMetricsFactory>(new RecordingFactory(&seen, false)));
    algo.outputPath = dir.path("m.txt");
    algo.output.reset(new MetricFile(algo.outputPath));
    algo.output->write("#QuiravelCommandLine: x\n");
    // The device is full from now on.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, fileno(algo.output->stream())), 0);
    close(full);
    try {
        algo.finish();
        FAIL() << "finish succeeded on a full device";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("TestMetrics: Failed to close file " + algo.outputPath),
                  std::string::npos)
            << e.what();
    }
    algo.output.reset();
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});
}

TEST(MetricFile, UnopenableOutputNamesThePath) {
    const TempDir dir;
    const std::string path = dir.path("missing/m.txt");
    try {
        MetricFile f(path);
        FAIL() << "opened " << path;
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot open file " + path + ", ", 0), 0u) << e.what();
    }
}

} // namespace
} // namespace quiravel
