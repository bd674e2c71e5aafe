// Damaged BAM files: cut at random bytes or with length fields changed, read
// whole, by region and by the bamview tool. Every case must end in an error
// or in valid records, never in a crash or a read outside a buffer (run this
// program under AddressSanitizer to see the latter).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordText.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/io/BGZFHandle.h"

namespace quiravel {

using namespace bamtest;

namespace {

// BAM_FUZZ_SCALE multiplies the number of damaged files tried (1 by default;
// raise it for a long run under the sanitizers).
int scale() {
    const char* s = getenv("BAM_FUZZ_SCALE");
    // atoi() gives 0 for text that is no number, so such a value falls back to 1 in the next line,
    // as do zero and negative ones. A scale of 10 makes CutAtRandomBytes try 1500 cuts instead of
    // 150.
    int v = s ? atoi(s) : 1;
    return v > 0 ? v : 1;
}

// Reads every record and puts each through the record helpers; true when an
// error was reported (by a result or an exception).
bool readAll(const std::string& path, long* recordsRead) {
    *recordsRead = 0;
    try {
        std::unique_ptr<BAMHandle> h(BAMHandle::open(path.c_str(), nullptr, false));
        bam_header_t* hdr = h->getHeader();
        // A handle can come back from open() without a usable header. That counts as a reported
        // error, and it must be caught before contig_names is used below.
        if (!hdr) return true;
        BamRecordPtr rec(bam_record_alloc());
        bam1_t* b = rec.get();
        std::vector<char> text;
        std::vector<uint8_t*> tags;
        int r;
        while ((r = h->bam_read1(b)) > 0) {
            ++*recordsRead;
            // The buffer is sized anew for each record from its data length: 300 bytes of data
            // give 300 * 4 + 4096 = 5296 characters. Its real size is passed along as the limit
            // for the text.
            text.resize(static_cast<size_t>(b->data_len) * 4 + 4096);
            bam_record_text(b, text.data(), static_cast<int>(text.size()), 2, hdr->contig_names,
                            hdr->contig_count);
            // The results of these helpers are ignored. They are called so that they walk the
            // flags and tags of a possibly damaged record, where a read outside the buffer would
            // show under the sanitizer.
            bam_flag_ext_bits(b);
            bam_tag_list(b, tags);
            bam_tag_find(b, "ZZ");
        }
        return r < 0;
    } catch (const Exception&) {
        // Only the project's own exceptions count as a reported error. Others, such as
        // std::bad_alloc after a huge length was believed, leave this function and fail the test.
        return true;
    }
}

class BamFuzzTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveSamtools()) return;
        dir = makeTempDir();
        std::vector<GenRecord> records;
        bam = dir + "/gen.bam";
        ASSERT_EQ(
            0, writeGeneratedBam(dir, bam, {{"chrA", 400000, 900}, {"chrB", 100000, 300}}, 40, 5, &records));
        // The number of generated records is the yardstick for the tests: the intact file must
        // give exactly this many, and a cut file fewer.
        total = static_cast<long>(records.size());
    }
    static void TearDownTestSuite() { testutil::removeTree(dir); }
    void SetUp() override {
        if (!haveSamtools()) GTEST_SKIP() << "samtools not installed";
    }
    static std::string dir, bam;
    static long total;
};
std::string BamFuzzTest::dir, BamFuzzTest::bam;
long BamFuzzTest::total = 0;

// This is the baseline for the tests below: it shows that readAll() reports no error for the
// undamaged file, so an error there comes from the damage.
TEST_F(BamFuzzTest, OriginalReadsCleanly) {
    long n = 0;
    EXPECT_FALSE(readAll(bam, &n));
    EXPECT_EQ(total, n);
}

TEST_F(BamFuzzTest, CutAtRandomBytes) {
    const std::string bytes = readFile(bam);
    // Block starts: a cut exactly there leaves a shorter but valid stream.
    std::set<size_t> blockStarts;
    for (size_t p = 0; p + 18 <= bytes.size();) {
        blockStarts.insert(p);
        p += static_cast<size_t>(static_cast<uint8_t>(bytes[p + 16]) | static_cast<uint8_t>(bytes[p + 17])
                                                                           << 8) +
             1;
    }
    // The seed is fixed and each test has a generator of its own, so a failing case comes back in
    // the next run, whichever tests are run with it.
    std::mt19937 rng(1);
    int errors = 0, cases = 0;
    for (int i = 0; i < 150 * scale(); ++i) {
        // For a file of 10000 bytes the cut lies between 1 and 9971. The 28-byte end-of-file block
        // starts at 9972, so the data block before it loses at least one byte.
        size_t cut = 1 + rng() % (bytes.size() - 29); // keep clear of the end-of-file block
        std::string path = dir + "/cut.bam";
        writeFile(path, bytes.substr(0, cut));
        long n = 0;
        bool err = readAll(path, &n);
        ++cases;
        if (err) ++errors;
        if (!blockStarts.count(cut)) {
            EXPECT_TRUE(err) << "cut at " << cut << " read " << n << " records";
        }
        EXPECT_LT(n, total) << "cut at " << cut;
    }
    // This guards against a reader that quietly accepts cut files, since a boundary cut is not
    // checked for an error above.
    EXPECT_GT(errors, cases / 2);
}

TEST_F(BamFuzzTest, ChangedLengthFields) {
    const std::string raw = inflateFile(bam);
    // Record starts in the raw stream.
    const RawLayout layout = layoutOf(raw);
    const size_t nRefAt = layout.nRefAt;
    const size_t nameLenAt = layout.firstNameLenAt;
    const std::vector<size_t>& recs = layout.records;
    // The offsets found in the raw stream are checked against the generator's count before
    // anything is written to them. With wrong offsets the mutations would hit arbitrary bytes and
    // prove little.
    ASSERT_EQ(static_cast<size_t>(total), recs.size());

    std::mt19937 rng(2);
    auto pick = [&]() { return recs[rng() % recs.size()]; };
    auto anyInt = [&]() {
        // Half of the draws come from this list of edge values: around 32, the size of a record's
        // fixed fields, and at the 16-bit and 32-bit limits. The other half can be any 32-bit
        // value.
        const int32_t special[] = {0, 1, -1, 31, 32, 33, INT32_MAX, INT32_MIN, 0x10000, 65535};
        return rng() % 2 ? special[rng() % 10] : static_cast<int32_t>(rng());
    };
    // mustFail is set where no value the mutation can draw is valid. Elsewhere a random value may
    // happen to equal the old one or be acceptable, and then reading to the end is a correct
    // result.
    struct Mutation {
        const char* what;
        bool mustFail;
        std::function<void(std::string&)> apply;
    };
    std::vector<Mutation> kinds = {
        {"text length", false, [&](std::string& s) { setRawInt(s, 4, anyInt()); }},
        {"contig count", false, [&](std::string& s) { setRawInt(s, nRefAt, anyInt()); }},
        {"name length", false, [&](std::string& s) { setRawInt(s, nameLenAt, anyInt()); }},
        {"block size", false, [&](std::string& s) { setRawInt(s, pick(), anyInt()); }},
        {"block size too small", true,
         [&](std::string& s) { setRawInt(s, pick(), static_cast<int32_t>(rng() % 33)); }},
        {"block size past the end", true,
         [&](std::string& s) { setRawInt(s, recs.back(), static_cast<int32_t>(s.size())); }},
        {"read-name length", false, [&](std::string& s) { s[pick() + 12] = static_cast<char>(rng()); }},
        {"empty read name", true, [&](std::string& s) { s[pick() + 12] = static_cast<char>(rng() % 2); }},
        {"CIGAR count", false,
         [&](std::string& s) {
             // The record is picked once, so both bytes of the 16-bit CIGAR count land in the same
             // record. Calling pick() twice could split them between two.
             size_t r = pick();
             s[r + 16] = static_cast<char>(rng());
             s[r + 17] = static_cast<char>(rng());
         }},
        {"sequence length", false, [&](std::string& s) { setRawInt(s, pick() + 20, anyInt()); }},
        {"negative sequence length", true,
         [&](std::string& s) { setRawInt(s, pick() + 20, -1 - static_cast<int32_t>(rng() % 1000)); }},
        {"contig index", false, [&](std::string& s) { setRawInt(s, pick() + 4, anyInt()); }},
        {"aux bytes", false,
         [&](std::string& s) {
             size_t r = pick();
             // The record ends 4 bytes for the size field plus the stored block size after its
             // start. Up to four of its last 24 bytes are changed, fewer if a position is drawn
             // twice.
             size_t end = r + 4 + static_cast<size_t>(rawInt(s, r));
             for (int k = 0; k < 4; ++k) s[end - 1 - rng() % 24] = static_cast<char>(rng());
         }},
    };
    int errors = 0, cases = 0;
    for (int round = 0; round < 12 * scale(); ++round) {
        for (const Mutation& m : kinds) {
            std::string bad = raw;
            m.apply(bad);
            std::string path = dir + "/mut.bam";
            deflateFile(path, bad);
            long n = 0;
            // Damaged records can print a message each, so standard error is swallowed while
            // reading. Every capture has to be ended before the next one starts.
            testing::internal::CaptureStderr();
            bool err = readAll(path, &n);
            testing::internal::GetCapturedStderr();
            ++cases;
            if (err) ++errors;
            if (m.mustFail) {
                EXPECT_TRUE(err) << m.what << " round " << round;
            }
        }
    }
    RecordProperty("cases", cases);
    RecordProperty("errors", errors);
    // Four of the 13 kinds must fail, which gives 48 errors in the 156 cases of a default run. The
    // limit is 52, so at least five more have to come from the kinds that may pass.
    EXPECT_GT(errors, cases / 3);
}

TEST_F(BamFuzzTest, RegionReadsOfDamagedFile) {
    // The original index over a damaged copy: queries end in records or a
    // reported error.
    const std::string bytes = readFile(bam);
    std::mt19937 rng(3);
    for (int i = 0; i < 40 * scale(); ++i) {
        std::string bad = bytes;
        // The first 100 bytes stay intact, and the last changed byte lies 94 before the end, so
        // the end-of-file block survives. The damage thus falls inside the compressed blocks.
        size_t at = 100 + rng() % (bad.size() - 200);
        for (int k = 0; k < 8; ++k) bad[at + static_cast<size_t>(k)] = static_cast<char>(rng());
        std::string path = dir + "/reg.bam";
        writeFile(path, bad);
        writeFile(path + ".bai", readFile(bam + ".bai"));
        try {
            std::unique_ptr<BAMHandle> h(BAMHandle::open(path.c_str(), nullptr, true));
            if (!h->getHeader()) continue;
            std::unique_ptr<BAMHandle::FetchState> fs(h->createFetchState());
            // The end 2^29 is the largest the index answers for and lies far beyond both contigs,
            // so each query covers a whole contig. Nothing is asserted: getting through without a
            // crash or a foreign exception is the check.
            for (int tid : {0, 1, -1})
                for (fs->query(tid, 0, 1u << 29, 0); fs->current; fs->next()) {}
        } catch (const Exception&) {}
    }
}

TEST_F(BamFuzzTest, ToolExitsWithStatusOne) {
    const std::string bytes = readFile(bam);
    const std::string raw = inflateFile(bam);
    std::vector<std::string> files;
    writeFile(dir + "/t1.bam", bytes.substr(0, bytes.size() / 2 + 7));
    files.push_back(dir + "/t1.bam");
    std::string bad = raw;
    // The contig count follows the 4-byte magic, the 4-byte text length and the text itself. With
    // 100 bytes of text it would sit at offset 108.
    setRawInt(bad, 8 + static_cast<size_t>(rawInt(raw, 4)), -3);
    deflateFile(dir + "/t2.bam", bad);
    files.push_back(dir + "/t2.bam");
    writeFile(dir + "/t3.bam", "not a bam file at all");
    files.push_back(dir + "/t3.bam");
    for (const std::string& f : files) {
        std::string out;
        EXPECT_EQ(1, run(toolPath("bamview") + " " + f + " >/dev/null 2>&1")) << f;
        // The first run checks the status alone. This one also keeps standard error, to see that
        // the tool's message starts with its own name.
        EXPECT_EQ(1, run(toolPath("bamview") + " -c " + f + " 2>&1 >/dev/null", &out)) << f;
        EXPECT_NE(std::string::npos, out.find("bamview: ")) << out;
    }
}

} // namespace

} // namespace quiravel
