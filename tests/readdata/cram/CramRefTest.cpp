// The reference cache of CRAM decoding: hits, partial overlaps, purges and
// the counters of the range cache; whole contigs loaded once for every
// duplicate; failures that reach the requester as errors naming the contig;
// and release through the alignment-file handle.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CramRef.h"
#include "readdata/genome/FAHandle.h"

// The unit that registers the CRAM reader's hooks (releaseReference).
extern "C" int quiravel_cram_linked;

namespace quiravel {
namespace {

class CramRefTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, quiravel_cram_linked);
        saved = CramRef::settings();
        CramRef::Settings s;
        s.lenMin = 1000;
        CramRef::setSettings(s);
        dir = testutil::makeTempDir("cramref");
        std::mt19937 rng(7);
        for (int i = 0; i < 100000; ++i) chrA += "ACGT"[rng() % 4];
        chrB = "ACGTACGTNNACGTACGTAC";
        std::string fa = ">chrA\n", fai;
        size_t off = 6;
        for (size_t i = 0; i < chrA.size(); i += 60) fa += chrA.substr(i, 60) + "\n";
        fai += "chrA\t100000\t" + std::to_string(off) + "\t60\t61\n";
        fa += ">chrB\n";
        fai += "chrB\t20\t" + std::to_string(fa.size()) + "\t20\t21\n";
        fa += chrB + "\n";
        // chrC is listed but its bases lie beyond the end of the file.
        fai += "chrC\t5000\t" + std::to_string(fa.size() + 100000) + "\t60\t61\n";
        path = dir + "/r.fa";
        testutil::writeFile(path, fa);
        testutil::writeFile(path + ".fai", fai);
        fasta = std::make_unique<FAHandle>(path.c_str());
        ref = CramRef::forReference(fasta.get());
    }
    void TearDown() override {
        if (fasta) BAMHandle::releaseReference(fasta.get());
        CramRef::setSettings(saved);
    }

    CramRef::Settings saved;
    std::string dir, path, chrA, chrB;
    std::unique_ptr<FAHandle> fasta;
    CramRef* ref = nullptr;
};

TEST_F(CramRefTest, RangeCacheHitsOverlapsAndPurges) {
    // A miss reads at least the minimum length.
    char* a = ref->get("chrA", 100, 200, 0, nullptr);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0, memcmp(a, chrA.data() + 100, 1000));
    CramRef::Counts c = ref->counts();
    EXPECT_EQ(1, c.reads);
    EXPECT_EQ(1000, c.readsLength);
    // Inside the cached range: a pointer into it, nothing read.
    char* b = ref->get("chrA", 500, 900, 0, nullptr);
    EXPECT_EQ(a + 400, b);
    EXPECT_EQ(1, ref->counts().reads);
    ref->put(b);
    ref->put(a);
    // Over the end of the cached range: the overlap is copied and only the
    // rest is read; the purge before the read keeps the overlapping range.
    char* d = ref->get("chrA", 800, 2500, 0, nullptr);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0, memcmp(d, chrA.data() + 800, 1700));
    c = ref->counts();
    EXPECT_EQ(2, c.reads);
    EXPECT_EQ(1000 + 1400, c.readsLength);
    EXPECT_EQ(0, c.purges);
    EXPECT_EQ(2u, ref->cachedEntries());
    ref->put(d);
    // A miss elsewhere drops every given-back range (total length 0).
    char* e = ref->get("chrA", 50000, 50010, 0, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, memcmp(e, chrA.data() + 50000, 1000));
    EXPECT_EQ(2, ref->counts().purges);
    EXPECT_EQ(1u, ref->cachedEntries());
    EXPECT_EQ(1000, ref->cachedLength());
    ref->put(e);
    EXPECT_EQ(4, ref->counts().gets);
}

TEST_F(CramRefTest, ContigEndsAndUnknownContigs) {
    const struct {
        const char* name;
        int start, end;
        bool null;
        int bases; // compared with the contig when not null
    } cases[] = {
        {"chrA", 99999, 100000, false, 1}, // the last base: one base however long the minimum
        {"chrA", 100000, 100001, true, 0}, // at the end
        {"chrA", 200000, 200010, true, 0}, // past it
        {"chrB", 0, 20, false, 20},        // a whole contig
    };
    for (const auto& t : cases) {
        char* p = ref->get(t.name, t.start, t.end, 0, nullptr);
        EXPECT_EQ(t.null, p == nullptr) << t.name << ":" << t.start;
        if (!p) continue;
        const std::string& want = std::string(t.name) == "chrA" ? chrA : chrB;
        EXPECT_EQ(0, memcmp(p, want.data() + t.start, static_cast<size_t>(t.bases))) << t.name;
        ref->put(p);
    }
    // The whole-contig range went as soon as it was given back.
    EXPECT_EQ(0u, ref->cachedEntries());
    EXPECT_EQ(100000, ref->length("chrA"));
    EXPECT_EQ(-1, ref->length("chrZ"));
    EXPECT_EQ(-1, get_ref_length(ref, "chrZ"));
    // The codec's functions never throw: the error comes back as text.
    std::string err;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, get_ref(ref, "chrZ", 1, 10, 0, nullptr, &err));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("chrZ"));
    EXPECT_NE(std::string::npos, err.find("Unknow reference chrZ")) << err;
    try {
        ref->get("chrZ", 0, 10, 0, nullptr);
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("chrZ"));
    }
}

TEST_F(CramRefTest, WholeContigsLoadOnceForEveryDuplicate) {
    CramRef* d1 = ref->duplicate();
    CramRef* d2 = ref->duplicate();
    char* p1 = nullptr;
    char* p2 = nullptr;
    int len1 = 0, len2 = 0;
    std::thread t1([&] { p1 = d1->get("chrA", 10, 90000, 1, &len1); });
    std::thread t2([&] { p2 = d2->get("chrA", 5000, 6000, 1, &len2); });
    t1.join();
    t2.join();
    ASSERT_NE(nullptr, p1);
    ASSERT_NE(nullptr, p2);
    // One buffer: both point into it.
    EXPECT_EQ(p1 + 4990, p2);
    EXPECT_EQ(0, memcmp(p1, chrA.data() + 10, 89990));
    EXPECT_GE(len1, 90000);
    EXPECT_EQ(1, ref->counts().reads); // one 8 MiB piece
    EXPECT_EQ(2, ref->counts().gets);
    // Pointers of whole contigs are not the range cache's: put ignores them.
    free_ref(d1, p1);
    EXPECT_EQ(0, memcmp(p2, chrA.data() + 5000, 1000));
    // A failed load reaches every requester as an error naming the contig.
    testing::internal::CaptureStderr();
    for (CramRef* r : {d1, d2}) {
        try {
            r->get("chrC", 0, 100, 1, nullptr);
            ADD_FAILURE();
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("Failed to fetch reference chrC:1-5000"))
                << e.what();
        }
    }
    std::string err;
    EXPECT_EQ(nullptr, get_ref(d1, "chrC", 1, 100, 1, nullptr, &err));
    testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("chrC")) << err;
    // A duplicate may be destroyed early by its maker; the other goes with
    // the registered object at release.
    delete d1;
}

TEST_F(CramRefTest, PreloadQueuesEveryContig) {
    CramRef::Settings s = CramRef::settings();
    s.preload = 1;
    CramRef::setSettings(s);
    testing::internal::CaptureStderr();
    char* p = ref->get("chrB", 2, 6, 0, nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, memcmp(p, chrB.data() + 2, 4));
    EXPECT_NE(std::string::npos, said.find("CramRef preloads all references")) << said;
}

TEST_F(CramRefTest, ReleaseDropsTheRegisteredObject) {
    char* p = ref->get("chrA", 0, 10, 0, nullptr);
    ref->put(p);
    EXPECT_EQ(1, ref->counts().gets);
    EXPECT_EQ(ref, CramRef::forReference(fasta.get()));
    BAMHandle::releaseReference(fasta.get());
    const std::string stats = CramRef::statsText();
    EXPECT_NE(std::string::npos, stats.find(path)) << stats;
    CramRef* again = CramRef::forReference(fasta.get());
    EXPECT_EQ(0, again->counts().gets);
}

// Objects a process never releases go with the registry when it ends: with
// a duplicate, a whole contig loaded by the loader thread and a range still
// handed out, the process ends normally and says nothing.
TEST_F(CramRefTest, ObjectsNeverReleasedGoAtExit) {
    EXPECT_EXIT(
        {
            CramRef* d = ref->duplicate();
            int len = 0;
            if (!d->get("chrA", 0, 90000, 1, &len) || !ref->get("chrA", 0, 10, 0, nullptr)) std::exit(3);
            CramRef::forReference(nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

} // namespace
} // namespace quiravel
