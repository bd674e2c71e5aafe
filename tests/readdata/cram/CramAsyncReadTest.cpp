// Decoding CRAM slices ahead on a task queue: the records, their order and
// the positions tell() gives are those of decoding on the reading thread, at
// any number of workers, across seeks made while slices are in flight, for
// region reads and for files that fail part-way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramRef.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {
namespace {

using testutil::capture;
using testutil::run;

using testutil::kHtslibTestData;

std::string samtools(const std::string& dir) {
    return "REF_PATH=" + dir + "/noref REF_CACHE=" + dir + "/noref samtools";
}

class Pool {
public:
    explicit Pool(int workers) {
        for (int i = 0; i < workers; ++i) coop.start(nullptr);
    }
    ~Pool() { coop.shutdown(); }
    thread_coop coop;
};

// One record as read: the offset tell() gave before it and its bytes.
struct Got {
    int64_t at;
    std::string bytes;
    bool operator==(const Got& o) const { return at == o.at && bytes == o.bytes; }
};

std::string recordBytes(const bam1_t* b) {
    std::string s(reinterpret_cast<const char*>(&b->core), sizeof b->core);
    s.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->data_len));
    return s;
}

// Reads up to `limit` records (all when negative); *last gets the final
// bam_read1 result.
std::vector<Got> readAll(BAMHandle& h, int limit = -1, int* last = nullptr) {
    std::vector<Got> out;
    BamRecordPtr rec(bam_record_alloc());
    bam1_t* b = rec.get();
    int r = 1;
    while (limit < 0 || static_cast<int>(out.size()) < limit) {
        const int64_t at = h.tell();
        if ((r = h.bam_read1(b)) <= 0) break;
        out.push_back({at, recordBytes(b)});
    }
    if (last) *last = r;
    return out;
}

class CramAsyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT("samtools", kHtslibTestData + "ce.fa"); // the data of htslib-test
        dir = testutil::makeTempDir("cramasync");
        run("mkdir -p " + dir + "/noref");
        fa = kHtslibTestData + "ce.fa";
        ref = std::make_unique<FAHandle>(fa.c_str());
    }
    // ce#1000 in many small slices, several per container.
    std::string makeCram(const std::string& version, const std::string& name) {
        const std::string cram = dir + "/" + name;
        EXPECT_EQ(
            0, run(samtools(dir) + " view --no-PG -C -T " + fa + " --output-fmt-option version=" + version +
                   " --output-fmt-option seqs_per_slice=9 --output-fmt-option slices_per_container=3 -o " +
                   cram + " '" + kHtslibTestData + "ce#1000.sam' && samtools index " + cram));
        return cram;
    }
    std::unique_ptr<BAMHandle> open(const std::string& cram) {
        std::unique_ptr<BAMHandle> h(BAMHandle::open(cram.c_str(), ref.get(), false));
        EXPECT_NE(nullptr, h->getHeader());
        return h;
    }

    std::string dir, fa;
    std::unique_ptr<FAHandle> ref;
};

TEST_F(CramAsyncTest, RecordsAndOffsetsEqualDecodingOnTheReadingThread) {
    for (const char* v : {"3.0", "2.1"}) {
        const std::string cram = makeCram(v, std::string("a") + v + ".cram");
        auto plain = open(cram);
        const std::vector<Got> want = readAll(*plain);
        ASSERT_GT(want.size(), 900u) << v;
        for (int workers : {1, 2, 8}) {
            Pool pool(workers);
            auto h = open(cram);
            h->setAsync(&pool.coop, nullptr, nullptr, nullptr);
            EXPECT_TRUE(want == readAll(*h)) << v << " workers " << workers;

            // Seeks made while later slices are being decoded: back to the
            // start of the slice being read, to a slice of another container,
            // and to a container's first slice.
            ASSERT_EQ(0, h->seek(want.front().at));
            std::vector<Got> part = readAll(*h, 40);
            ASSERT_EQ(40u, part.size());
            const size_t mid = want.size() / 2;
            for (const size_t i : {size_t(30), mid, want.size() - 5}) {
                size_t first = i;
                while (first > 0 && want[first - 1].at == want[i].at) --first;
                ASSERT_EQ(0, h->seek(want[i].at)) << v << " " << i;
                part = readAll(*h, 25);
                const std::vector<Got> expect(want.begin() + static_cast<long>(first),
                                              want.begin() +
                                                  static_cast<long>(std::min(first + 25, want.size())));
                EXPECT_TRUE(expect == part) << v << " workers " << workers << " record " << i;
            }
            // Back to reading on the calling thread mid-file, with slices
            // queued on the pool, and on to the end; then onto the pool again
            // and closed with slices in flight.
            ASSERT_EQ(0, h->seek(want.front().at));
            part = readAll(*h, 10);
            h->setAsync(nullptr, nullptr, nullptr, nullptr);
            std::vector<Got> rest = readAll(*h);
            part.insert(part.end(), rest.begin(), rest.end());
            EXPECT_TRUE(want == part) << v << " workers " << workers;
            h->setAsync(&pool.coop, nullptr, nullptr, nullptr);
            ASSERT_EQ(0, h->seek(want.front().at));
            EXPECT_EQ(10u, readAll(*h, 10).size());
            h->close();
        }
    }
}

TEST_F(CramAsyncTest, WholeFilesAndRegionsThroughBamviewEqualSamtools) {
    const std::string cram = makeCram("3.0", "r.cram");
    const std::string bamview = std::string(TEST_TOOLS_DIR) + "/bamview -T " + fa;
    const std::string want = capture(samtools(dir) + " view -T " + fa + " " + cram + " | cut -f1-11");
    ASSERT_FALSE(want.empty());
    for (const char* t : {"1", "3", "8"})
        EXPECT_EQ(want, capture(bamview + " -@ " + t + " " + cram + " | cut -f1-11")) << t;
    for (const char* r : {"CHROMOSOME_I", "CHROMOSOME_I:1000-1300", "CHROMOSOME_II", "*"}) {
        const std::string w =
            capture(samtools(dir) + " view -T " + fa + " " + cram + " '" + r + "' | cut -f1-4");
        EXPECT_EQ(w, capture(bamview + " -@ 4 " + cram + " '" + r + "' | cut -f1-4")) << r;
    }
}

TEST_F(CramAsyncTest, AFileDamagedPartWayFailsAfterTheSameRecords) {
    const std::string cram = makeCram("3.0", "d.cram");
    std::string bytes = testutil::readFile(cram);
    // Cut the file inside a late container (its end-of-file container kept,
    // so that opening it succeeds), and flip a byte of one.
    const struct {
        const char* name;
        std::string data;
    } cases[] = {{"cut", bytes.substr(0, bytes.size() * 3 / 4) + bytes.substr(bytes.size() - 38)},
                 {"flip", [&] {
                      std::string b = bytes;
                      b[b.size() * 2 / 3] ^= 0x41;
                      return b;
                  }()}};
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name + ".cram";
        testutil::writeFile(path, c.data);
        int lastPlain = 0, lastAsync = 0;
        auto plain = open(path);
        const std::vector<Got> want = readAll(*plain, -1, &lastPlain);
        Pool pool(4);
        auto h = open(path);
        h->setAsync(&pool.coop, nullptr, nullptr, nullptr);
        testing::internal::CaptureStderr();
        const std::vector<Got> got = readAll(*h, -1, &lastAsync);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(-1, lastPlain) << c.name;
        EXPECT_EQ(lastPlain, lastAsync) << c.name;
        EXPECT_TRUE(want == got) << c.name << " " << want.size() << " " << got.size();
        EXPECT_STREQ(plain->getErrorMessage(), h->getErrorMessage()) << c.name;
        h->close();
    }
}

// The reading statistics printed at close under cram_dumpstat: a seek back
// to the start of the slice being read counts a rewind slice, a seek away
// from a slice drops the records of it not handed out, and the records a
// region cursor passed over before its region are the skipped ones.
TEST_F(CramAsyncTest, DumpstatCountsRewindsSkippedAndDropped) {
    const std::string cram = makeCram("3.0", "s.cram");
    const std::vector<Got> all = readAll(*open(cram));
    std::vector<size_t> firsts; // each slice's first record
    for (size_t i = 0; i < all.size(); ++i)
        if (i == 0 || all[i].at != all[i - 1].at) firsts.push_back(i);
    ASSERT_GT(firsts.size(), 12u);
    const size_t s = firsts[5], sRecords = firsts[6] - firsts[5], t = firsts[10];
    ASSERT_GT(sRecords, 3u);

    const CramRef::Settings saved = CramRef::settings();
    CramRef::Settings on = saved;
    on.dumpstat = 1;
    CramRef::setSettings(on);
    struct Stat {
        long rewinds = -1, skipped = -1, dropped = -1;
    };
    auto closeAndParse = [](BAMHandle& h) {
        testing::internal::CaptureStderr();
        h.close();
        const std::string text = testing::internal::GetCapturedStderr();
        Stat st;
        long containers, slices, reads;
        EXPECT_EQ(6, sscanf(text.c_str(),
                            "cram stat: total %ld/%ld/%ld containers/slices/rewind_slices %ld/%ld/%ld "
                            "reads/skipped/dropped",
                            &containers, &slices, &st.rewinds, &reads, &st.skipped, &st.dropped))
            << text;
        return st;
    };

    auto h = open(cram);
    ASSERT_EQ(0, h->seek(all[s].at));
    EXPECT_EQ(3u, readAll(*h, 3).size());
    ASSERT_EQ(0, h->seek(all[s].at));
    EXPECT_TRUE(std::vector<Got>(all.begin() + static_cast<long>(s),
                                 all.begin() + static_cast<long>(s) + 2) == readAll(*h, 2));
    ASSERT_EQ(0, h->seek(all[t].at));
    EXPECT_EQ(1u, readAll(*h, 1).size());
    Stat st = closeAndParse(*h);
    EXPECT_EQ(1, st.rewinds);
    EXPECT_EQ(static_cast<long>(sRecords) - 2, st.dropped);
    EXPECT_EQ(0, st.skipped);

    // A region starting inside a chromosome passes over the reads before it.
    std::unique_ptr<BAMHandle> x(BAMHandle::open(cram.c_str(), ref.get(), true));
    ASSERT_NE(nullptr, x->getHeader());
    {
        std::unique_ptr<BAMHandle::FetchState> fs(x->createFetchState());
        fs->query(0, 170, 175, 0);
        ASSERT_NE(nullptr, fs->current);
        fs->clear();
    }
    ASSERT_GT(x->stats.skipped, 0);
    const long skipped = static_cast<long>(x->stats.skipped);
    st = closeAndParse(*x);
    EXPECT_EQ(skipped, st.skipped);
    EXPECT_EQ(0, st.rewinds);
    CramRef::setSettings(saved);
}

} // namespace
} // namespace quiravel
