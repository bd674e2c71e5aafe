// Reading CRAM files: the integer encodings and rANS as round trips, whole
// files made by samtools under several versions and codecs checked record by
// record against samtools' own decoding, region reads through the .crai or a
// .bai, and damaged files that must fail with a message.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/rANS_static.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/remote/RemoteTestUtil.h"

namespace quiravel {
namespace {

using testutil::capture;
using testutil::run;
using testutil::splitLines;

using testutil::kHtslibTestData;

// The data is Debian's htslib-test package.
const std::vector<std::string> kPeers = {"samtools", kHtslibTestData + "ce.fa"};

// samtools never looks for a reference outside the one it is given.
std::string samtools(const std::string& dir) {
    return "REF_PATH=" + dir + "/noref REF_CACHE=" + dir + "/noref samtools";
}

TEST(CramIntegers, Itf8AndLtf8RoundTrip) {
    const int64_t values[] = {0,       1,         127,       128,       16383, 16384, 2097151,
                              2097152, 268435455, 268435456, INT32_MAX, -1,    -2,    INT32_MIN};
    for (int64_t v : values) {
        uint8_t buf[9];
        int n = cram_encode_itf8(static_cast<int32_t>(v), buf);
        CramCursor c(buf, static_cast<size_t>(n));
        EXPECT_EQ(static_cast<int32_t>(v), c.itf8()) << v;
        EXPECT_FALSE(c.bad);
        EXPECT_EQ(0u, c.left());
        // A value cut short reads as bad, never past its end.
        CramCursor cut(buf, static_cast<size_t>(n - 1));
        cut.itf8();
        EXPECT_TRUE(cut.bad) << v;
        EXPECT_EQ(0u, cut.left());
    }
    EXPECT_EQ(5, cram_encode_itf8(-2, std::vector<uint8_t>(5).data()));
    const int64_t big[] = {0, 127, 128, 1ll << 20, 1ll << 35, 1ll << 48, 1ll << 55, 1ll << 56, INT64_MAX, -1};
    for (int64_t v : big) {
        uint8_t buf[9];
        int n = cram_encode_ltf8(v, buf);
        CramCursor c(buf, static_cast<size_t>(n));
        EXPECT_EQ(v, c.ltf8()) << v;
        EXPECT_FALSE(c.bad);
        EXPECT_EQ(0u, c.left());
    }
}

TEST(CramRans, RoundTripsAndRejectsDamage) {
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> inputs = {{}, {5}, {1, 2}, {1, 2, 3}, {9, 9, 9, 9}, {1, 2, 3, 4, 5}};
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    inputs.push_back(all);
    std::vector<uint8_t> skewed(100000, 'A');
    for (int i = 0; i < 255; ++i)
        skewed[static_cast<size_t>(i) * 3] = static_cast<uint8_t>(i); // 256 symbols, one dominant
    inputs.push_back(skewed);
    std::vector<uint8_t> text(50001);
    for (uint8_t& b : text) b = "ACGTN"[rng() % 5];
    inputs.push_back(text);
    for (const auto& in : inputs)
        for (int order : {0, 1}) {
            std::vector<uint8_t> c = rans_compress(in.data(), in.size(), order);
            std::vector<uint8_t> out(in.size());
            ASSERT_TRUE(rans_uncompress(c.data(), c.size(), out.data(), out.size()))
                << "order " << order << " size " << in.size();
            EXPECT_EQ(in, out);
            // A wrong announced size, a cut stream and flipped table bytes fail.
            std::vector<uint8_t> big(in.size() + 1);
            EXPECT_FALSE(rans_uncompress(c.data(), c.size(), big.data(), big.size()));
            EXPECT_FALSE(rans_uncompress(c.data(), c.size() / 2, out.data(), out.size()));
            for (size_t k = 9; k < std::min<size_t>(c.size(), 40); ++k) {
                std::vector<uint8_t> bad = c;
                bad[k] ^= 0x5a;
                rans_uncompress(bad.data(), bad.size(), out.data(), out.size()); // must not crash
            }
        }
}

namespace {

// One gzip member of `in`, with a file name and comment in its header when
// `named`.
std::vector<uint8_t> gzipMember(const std::vector<uint8_t>& in, bool named) {
    z_stream z{};
    EXPECT_EQ(Z_OK, deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
    gz_header h{};
    char name[] = "block.bin", comment[] = "note";
    if (named) {
        h.name = reinterpret_cast<Bytef*>(name);
        h.comment = reinterpret_cast<Bytef*>(comment);
        h.hcrc = 1;
        EXPECT_EQ(Z_OK, deflateSetHeader(&z, &h));
    }
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

TEST(CramGzipBlock, OneOrMoreMembersAndDamage) {
    std::mt19937 rng(11);
    std::vector<uint8_t> data(70000);
    for (uint8_t& b : data) b = "ACGT"[rng() % 4];
    const std::vector<uint8_t> half1(data.begin(), data.begin() + 30000),
        half2(data.begin() + 30000, data.end());
    std::vector<uint8_t> two = gzipMember(half1, false);
    const std::vector<uint8_t> second = gzipMember(half2, true);
    two.insert(two.end(), second.begin(), second.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> stored;
        size_t announced;
        bool ok;
    };
    std::vector<Case> cases = {{"one member", gzipMember(data, false), data.size(), true},
                               {"named member", gzipMember(data, true), data.size(), true},
                               {"two members", two, data.size(), true},
                               {"announced too long", gzipMember(data, false), data.size() + 1, false},
                               {"announced too short", gzipMember(data, false), data.size() - 1, false}};
    std::vector<uint8_t> badCrc = gzipMember(data, false);
    badCrc[badCrc.size() - 6] ^= 1;
    cases.push_back({"wrong CRC", badCrc, data.size(), false});
    std::vector<uint8_t> badData = gzipMember(data, false);
    badData[badData.size() / 2] ^= 0x10;
    cases.push_back({"damaged data", badData, data.size(), false});
    std::vector<uint8_t> cut = gzipMember(data, false);
    cut.resize(cut.size() - 3);
    cases.push_back({"cut trailer", cut, data.size(), false});
    for (const Case& c : cases) {
        cram_block b;
        b.method = CRAM_GZIP;
        b.data = c.stored;
        b.comp_size = static_cast<int32_t>(c.stored.size());
        b.uncomp_size = static_cast<int32_t>(c.announced);
        std::string err;
        EXPECT_EQ(c.ok, cram_uncompress_block(b, err)) << c.what << ": " << err;
        if (c.ok)
            EXPECT_EQ(data, b.data) << c.what;
        else
            EXPECT_FALSE(err.empty()) << c.what;
    }
}

// A slice's blocks uncompress into the room the same blocks held in the slice
// before: whatever that room held and whatever its size, each block comes out
// as exactly its own bytes, and a damaged one still fails.
TEST(CramBlockReuse, EachBlockExactInTheRoomOfTheLast) {
    std::mt19937 rng(5);
    auto text = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v) b = "ACGTN"[rng() % 5];
        return v;
    };
    struct Step {
        int method;
        size_t size;
    };
    // Larger, smaller, equal and empty blocks after one another, by method.
    const Step steps[] = {{CRAM_GZIP, 90000},  {CRAM_GZIP, 20000}, {CRAM_RANS, 20000},
                          {CRAM_GZIP, 150000}, {CRAM_RAW, 500},    {CRAM_RANS, 70000},
                          {CRAM_GZIP, 0},      {CRAM_RANS, 3},     {CRAM_GZIP, 1}};
    cram_block b;
    for (const Step& st : steps) {
        const std::vector<uint8_t> data = text(st.size);
        std::vector<uint8_t> stored = st.method == CRAM_GZIP   ? gzipMember(data, false)
                                      : st.method == CRAM_RANS ? rans_compress(data.data(), data.size(), 1)
                                                               : data;
        b.method = st.method;
        b.comp_size = static_cast<int32_t>(stored.size());
        b.uncomp_size = static_cast<int32_t>(data.size());
        std::string err;
        ASSERT_TRUE(cram_uncompress_block_from(b, stored.data(), stored.size(), err))
            << st.method << " " << st.size << ": " << err;
        EXPECT_EQ(data, b.data) << st.method << " " << st.size;
        EXPECT_EQ(CRAM_RAW, b.method);
    }
    // A cut block after a good one of the same size fails, never reading as
    // the bytes left in the room.
    const std::vector<uint8_t> data = text(40000);
    for (int method : {CRAM_GZIP, CRAM_RANS}) {
        std::vector<uint8_t> stored =
            method == CRAM_GZIP ? gzipMember(data, false) : rans_compress(data.data(), data.size(), 0);
        std::string err;
        b.method = method;
        b.uncomp_size = static_cast<int32_t>(data.size());
        ASSERT_TRUE(cram_uncompress_block_from(b, stored.data(), stored.size(), err)) << err;
        b.method = method;
        EXPECT_FALSE(cram_uncompress_block_from(b, stored.data(), stored.size() / 2, err)) << method;
    }
}

class CramFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT(kPeers);
        dir = testutil::makeTempDir("cramtest");
        run("mkdir -p " + dir + "/noref");
    }

    // Our records of a CRAM file written as BAM to `bam`; false when reading
    // fails (message in *err).
    bool toBam(const std::string& cram, const std::string& fa, const std::string& bam,
               const std::map<std::string, std::string>& opts = {}, std::string* err = nullptr) {
        std::unique_ptr<FAHandle> ref(fa.empty() ? nullptr : new FAHandle(fa.c_str()));
        std::unique_ptr<BAMHandle> h(BAMHandle::open(cram.c_str(), ref.get(), false));
        h->setOptions(opts);
        bam_header_t* hdr = h->getHeader();
        EXPECT_NE(nullptr, hdr);
        if (!hdr) return false;
        bool ok = true;
        {
            BAMImpl w(bam.c_str());
            w.open("w");
            w.setHeader(hdr);
            EXPECT_EQ(0, w.writeHeader());
            BamRecordPtr rec(bam_record_alloc());
            bam1_t* b = rec.get();
            int r;
            while ((r = h->bam_read1(b)) > 0) EXPECT_GT(w.writeRecord(b), 0);
            if (r < 0) {
                ok = false;
                if (err) *err = h->getErrorMessage();
            }
            w.setHeader(nullptr);
            EXPECT_EQ(0, w.close());
        }
        return ok;
    }

    // Our records of a CRAM file, written as BAM and printed by samtools,
    // MD and NM left out (we generate them where samtools does not).
    std::vector<std::string> ours(const std::string& cram, const std::string& fa) {
        // Inside the test's own directory whatever the input's place (some
        // inputs are packaged files), one name per call: calls may run side
        // by side.
        static std::atomic<int> calls{0};
        const std::string bam = dir + "/ours" + std::to_string(calls++) + ".bam";
        std::string err;
        EXPECT_TRUE(toBam(cram, fa, bam, {}, &err)) << cram << ": " << err;
        return splitLines(capture(samtools(dir) + " view -h --no-PG " + bam + strip()));
    }
    std::vector<std::string> theirs(const std::string& cram, const std::string& fa) {
        return splitLines(capture(samtools(dir) + " view -h --no-PG -T " + fa + " '" + cram + "'" + strip()));
    }
    static std::string strip() {
        // samtools drops bare "@CO" header lines of a CRAM header; we keep
        // the text as stored.
        return " | sed -E 's/\\t(MD:Z|NM:i):[^\\t]*//g' | grep -v '^@PG' | grep -v '^@CO$'";
    }

    std::string dir;
};

TEST_F(CramFileTest, WholeFilesMatchSamtoolsAcrossVersionsAndCodecs) {
    const char* sams[] = {"ce#1000",       "ce#5b",       "ce#supp",     "ce#unmap2",  "ce#large_seq",
                          "ce#tag_padded", "c1#pad1",     "c1#pad3",     "c1#noseq",   "c1#clip",
                          "c1#bounds",     "c2#pad",      "xx#pair",     "xx#triplet", "xx#tlen",
                          "xx#tlen2",      "xx#unsorted", "auxf#values", "md#1"};
    const char* opts[] = {
        "version=3.0",
        "version=3.0 --output-fmt-option use_rans=0",
        "version=3.0 --output-fmt-option use_bzip2=1",
        "version=3.0 --output-fmt-option use_lzma=1",
        "version=2.1",
        "version=2.0",
        "version=3.0 --output-fmt-option embed_ref=1",
        "version=3.0 --output-fmt-option seqs_per_slice=7 --output-fmt-option slices_per_container=3",
        "version=3.0 --output-fmt-option multi_seq_per_slice=1",
        "version=3.0 --output-fmt-option no_ref=1",
        "version=3.0 --output-fmt-option lossy_names=1",
        "version=3.0 --output-fmt-option level=0",
        "version=3.0 --output-fmt-option level=9"};
    struct Case {
        std::string what, sam, fa, opts, cram;
        // Filled by the run.
        int written = -1;
        bool readable = false;
        std::vector<std::string> want, got;
    };
    std::vector<Case> cases;
    for (const char* s : sams) {
        const std::string sam = kHtslibTestData + s + ".sam";
        if (!testutil::exists(sam)) continue;
        const std::string name(s);
        const std::string fa = kHtslibTestData + name.substr(0, name.find('#')) + ".fa";
        for (const char* o : opts) {
            Case c;
            c.what = std::string(s) + " " + o;
            c.sam = sam;
            c.fa = fa;
            c.opts = o;
            c.cram = dir + "/" + std::to_string(cases.size()) + ".cram";
            cases.push_back(c);
        }
    }
    // Each case waits on samtools most of its time: run them side by side
    // and compare in order afterwards.
    testutil::forEachConcurrently(cases.size(), [&](size_t i) {
        Case& c = cases[i];
        c.written = run(samtools(dir) + " view --no-PG -C -T " + c.fa + " --output-fmt-option " + c.opts +
                        " -o " + c.cram + " '" + c.sam + "' 2>/dev/null");
        // samtools cannot read back some of its own files (an embedded
        // reference of zero length fails its MD5 check): nothing to
        // compare with there.
        c.readable = c.written == 0 &&
                     run(samtools(dir) + " view -T " + c.fa + " " + c.cram + " >/dev/null 2>&1") == 0;
        if (!c.readable) return;
        c.want = theirs(c.cram, c.fa);
        c.got = ours(c.cram, c.fa);
    });
    for (const Case& c : cases) {
        ASSERT_EQ(0, c.written) << c.what;
        if (c.readable) {
            EXPECT_EQ(c.want, c.got) << c.what;
        }
    }
}

TEST_F(CramFileTest, ShippedFilesMatchSamtools) {
    // Written by another program, and indexed files of samtools' own.
    const std::string st = "/usr/share/samtools/test/mpileup/";
    const std::pair<std::string, std::string> files[] = {
        {kHtslibTestData + "ce#5b_java.cram", kHtslibTestData + "ce.fa"},
        {kHtslibTestData + "xx#large_aux_java.cram", kHtslibTestData + "xx.fa"},
        {kHtslibTestData + "auxf#values_java.cram", kHtslibTestData + "auxf.fa"},
        {kHtslibTestData + "range.cram", kHtslibTestData + "ce.fa"},
        {st + "ce#5b.cram", st + "ce.fa"}};
    for (const auto& f : files) {
        if (!testutil::exists(f.first)) continue;
        EXPECT_EQ(theirs(f.first, f.second), ours(f.first, f.second)) << f.first;
    }
}

TEST_F(CramFileTest, QuickcheckFilesWithAndWithoutTheirEnd) {
    const std::string qc = "/usr/share/samtools/test/quickcheck/",
                      ref = "/usr/share/samtools/test/dat/mpileup.ref.fa";
    if (!testutil::exists(ref)) GTEST_SKIP() << "samtools-test data missing";
    // A file without its end-of-file container was cut short: records are
    // missing, so the run ends with an error naming the file.
    const struct {
        const char* file;
        const char* count;
        bool truncated;
    } cases[] = {{"5.quickcheck.scramble30.truncated.cram", "", true},
                 {"6.quickcheck.cram21.ok.cram", "569", false},
                 {"7.quickcheck.cram30.ok.cram", "569", false},
                 {"8.quickcheck.cram21.truncated.cram", "", true},
                 {"9.quickcheck.cram30.truncated.cram", "", true}};
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(c.truncated ? 1 : 0, run(std::string(TEST_TOOLS_DIR) + "/bamview -c -T " + ref + " " + qc +
                                               c.file + " 2>" + dir + "/warn.txt",
                                           &out))
            << c.file;
        EXPECT_EQ(c.truncated ? std::string() : std::string(c.count) + "\n", out) << c.file;
        const std::string warn = testutil::readFile(dir + "/warn.txt");
        EXPECT_EQ(c.truncated,
                  warn.find("does not end with the CRAM end-of-file container") != std::string::npos)
            << warn;
        EXPECT_EQ(c.truncated, warn.find(c.file) != std::string::npos) << warn;
    }
    EXPECT_EQ(theirs(qc + "7.quickcheck.cram30.ok.cram", ref), ours(qc + "7.quickcheck.cram30.ok.cram", ref));
    EXPECT_EQ(theirs(qc + "6.quickcheck.cram21.ok.cram", ref), ours(qc + "6.quickcheck.cram21.ok.cram", ref));
}

TEST_F(CramFileTest, EmbeddedReferenceDecodesWithoutOne) {
    const std::string fa = kHtslibTestData + "ce.fa", cram = dir + "/e.cram";
    ASSERT_EQ(0, run(samtools(dir) + " view --no-PG -C -T " + fa + " --output-fmt-option embed_ref=1 -o " +
                     cram + " '" + kHtslibTestData + "ce#1000.sam'"));
    EXPECT_EQ(theirs(cram, fa), ours(cram, ""));
}

TEST_F(CramFileTest, RegionsMatchSamtools) {
    const std::string fa = kHtslibTestData + "ce.fa";
    // Small slices of one contig, and slices holding several contigs with
    // unplaced reads after them.
    const struct {
        const char* sam;
        const char* opts;
        std::vector<std::string> regions;
    } files[] = {
        {"ce#1000",
         "seqs_per_slice=20 --output-fmt-option slices_per_container=2",
         {"CHROMOSOME_I", "*", "CHROMOSOME_I:1-1", "CHROMOSOME_II"}},
        {"ce#unmap2",
         "multi_seq_per_slice=1 --output-fmt-option seqs_per_slice=4",
         {"CHROMOSOME_I", "CHROMOSOME_II", "CHROMOSOME_III:1-100", "CHROMOSOME_V", "*",
          "CHROMOSOME_IV:50-60"}},
    };
    std::mt19937 rng(3);
    for (const auto& f : files) {
        const std::string cram = dir + "/" + f.sam + ".cram";
        ASSERT_EQ(0, run(samtools(dir) + " view --no-PG -C -T " + fa + " --output-fmt-option " + f.opts +
                         " -o '" + cram + "' '" + kHtslibTestData + f.sam + ".sam' && samtools index '" +
                         cram + "'"));
        std::vector<std::string> regions = f.regions;
        for (int i = 0; i < 30; ++i) {
            const int a = static_cast<int>(rng() % 2000) + 1, b = a + static_cast<int>(rng() % 300);
            regions.push_back("CHROMOSOME_I:" + std::to_string(a) + "-" + std::to_string(b));
        }
        const std::string bamview = std::string(TEST_TOOLS_DIR) + "/bamview -T " + fa + " '" + cram + "'";
        std::vector<std::string> want(regions.size()), got(regions.size());
        testutil::forEachConcurrently(regions.size(), [&](size_t i) {
            want[i] = capture(samtools(dir) + " view -T " + fa + " '" + cram + "' '" + regions[i] +
                              "' | cut -f1-4");
            got[i] = capture(bamview + " '" + regions[i] + "' | cut -f1-4");
        });
        for (size_t i = 0; i < regions.size(); ++i) EXPECT_EQ(want[i], got[i]) << f.sam << " " << regions[i];
    }
}

// A .bai built from the rows of a .crai the way an index writer feeds one:
// each slice at its virtual offset, the last chunk ending just past the last
// slice.
void writeBaiFromCrai(const std::string& crai, const std::string& cram) {
    CramIndex rows(crai);
    rows.load(crai);
    int contigs = 0;
    for (const CramIndex::Entry& e : rows.entries) contigs = std::max(contigs, e.tid + 1);
    ASSERT_FALSE(rows.entries.empty());
    BamIndex bai(cram, "0");
    bai.resize(contigs);
    {
        auto voff = [](const CramIndex::Entry& e) {
            return static_cast<uint64_t>(e.containerOffset) << 16 | static_cast<uint64_t>(e.sliceIndex);
        };
        BamIndexHelper helper(&bai, voff(rows.entries.front()));
        uint64_t last = 0;
        for (const CramIndex::Entry& e : rows.entries) {
            const uint32_t beg = e.tid < 0 ? 0 : static_cast<uint32_t>(e.start - 1);
            ASSERT_GE(helper.add(e.tid, beg, beg + static_cast<uint32_t>(e.span), 0, voff(e), nullptr), -1);
            last = voff(e);
        }
        helper.endContig(last + 1, false);
    }
    bai.save(cram + ".bai");
}

TEST_F(CramFileTest, BaiIndexAnswersLikeTheCrai) {
    const std::string fa = kHtslibTestData + "ce.fa";
    const struct {
        const char* sam;
        const char* opts;
    } files[] = {
        {"ce#1000", "seqs_per_slice=20 --output-fmt-option slices_per_container=2"},
        {"ce#unmap2", "seqs_per_slice=4"},
    };
    std::mt19937 rng(5);
    for (const auto& f : files) {
        // The samtools-indexed file, and a copy with only a .bai beside it.
        const std::string cram = dir + "/" + f.sam + ".cram", copy = dir + "/bai/" + f.sam + ".cram";
        ASSERT_EQ(0, run(samtools(dir) + " view --no-PG -C -T " + fa + " --output-fmt-option " + f.opts +
                         " -o '" + cram + "' '" + kHtslibTestData + f.sam + ".sam' && samtools index '" +
                         cram + "' && mkdir -p " + dir + "/bai && cp '" + cram + "' '" + copy + "'"));
        writeBaiFromCrai(cram, copy);
        std::vector<std::string> regions = {"CHROMOSOME_I", "CHROMOSOME_II", "*", "CHROMOSOME_I:1-1",
                                            "CHROMOSOME_III:1-100"};
        for (int i = 0; i < 20; ++i) {
            const int a = static_cast<int>(rng() % 2000) + 1, b = a + static_cast<int>(rng() % 300);
            regions.push_back("CHROMOSOME_I:" + std::to_string(a) + "-" + std::to_string(b));
        }
        std::vector<std::string> want(regions.size());
        testutil::forEachConcurrently(regions.size(), [&](size_t i) {
            want[i] = capture(samtools(dir) + " view -T " + fa + " '" + cram + "' '" + regions[i] +
                              "' | cut -f1-4");
        });
        for (const char* env : {"", "cram_bai_query_merge=1 "}) {
            const std::string bamview =
                std::string(env) + TEST_TOOLS_DIR + "/bamview -T " + fa + " '" + copy + "'";
            std::vector<std::string> got(regions.size());
            testutil::forEachConcurrently(regions.size(), [&](size_t i) {
                got[i] = capture(bamview + " '" + regions[i] + "' | cut -f1-4");
            });
            for (size_t i = 0; i < regions.size(); ++i)
                EXPECT_EQ(want[i], got[i]) << f.sam << " " << env << regions[i];
        }
    }

    // With both forms present the .crai is read first, unless
    // cram_index_crai_first=0; neither gives the missing-index message.
    const std::string copy = dir + "/bai/ce#1000.cram", r = "CHROMOSOME_I:100-400";
    ASSERT_EQ(0, run("printf 'not an index\\n' > '" + copy + ".crai'"));
    const std::string bamview =
        std::string(TEST_TOOLS_DIR) + "/bamview -T " + fa + " '" + copy + "' '" + r + "'";
    const std::string want =
        capture(samtools(dir) + " view -T " + fa + " '" + dir + "/ce#1000.cram' '" + r + "' | cut -f1-4");
    EXPECT_NE(0, run(bamview + " >/dev/null 2>" + dir + "/err"));
    EXPECT_NE(std::string::npos, capture("cat " + dir + "/err").find(copy + ".crai at line 1"));
    EXPECT_EQ(want, capture("cram_index_crai_first=0 " + bamview + " 2>/dev/null | cut -f1-4"));
    ASSERT_EQ(0, run("rm '" + copy + ".crai' '" + copy + ".bai'"));
    EXPECT_NE(0, run(bamview + " >/dev/null 2>" + dir + "/err"));
    EXPECT_NE(std::string::npos,
              capture("cat " + dir + "/err").find("Failed to load index file " + copy + ".crai"));
}

TEST_F(CramFileTest, RemoteFileReadsLikeTheLocalOne) {
    const std::string fa = kHtslibTestData + "ce.fa", root = dir + "/www";
    ASSERT_EQ(0, run("mkdir -p " + root + " && " + samtools(dir) + " view --no-PG -C -T " + fa +
                     " --output-fmt-option seqs_per_slice=20 -o " + root + "/r.cram '" + kHtslibTestData +
                     "ce#1000.sam' && samtools index " + root + "/r.cram"));
    remotetest::StubServer http({"http", "--root", root});
    ASSERT_GT(http.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(http.port()) + "/r.cram";
    const std::string bamview = std::string(TEST_TOOLS_DIR) + "/bamview -T " + fa + " ";
    for (const char* r : {"CHROMOSOME_I:100-400", "CHROMOSOME_I"}) {
        std::string remote;
        ASSERT_EQ(0, run(bamview + url + " " + r + " 2>&1", &remote)) << remote;
        EXPECT_EQ(capture(bamview + root + "/r.cram " + r), remote) << r;
        EXPECT_NE("", remote);
    }
}

TEST(CramIndexText, DamagedLinesFailNamingFileAndLine) {
    CramIndex index("x.cram");
    index.parse("0\t1\t100\t500\t40\t900\n0\t90\t50\t500\t940\t800\n-1\t0\t0\t2000\t30\t70\n", "x.crai");
    std::vector<BamChunk> chunks;
    EXPECT_EQ(0, index.query(0, 95, 96, &chunks));
    ASSERT_EQ(1u, chunks.size()); // both slices overlap; they merge
    EXPECT_EQ(500ull << 16, chunks[0].first);
    EXPECT_EQ(2000ull << 16, chunks[0].second);
    EXPECT_EQ(0, index.query(0, 120, 130, &chunks));
    ASSERT_EQ(1u, chunks.size());
    EXPECT_EQ(500ull << 16 | 1, chunks[0].first);
    EXPECT_EQ(0, index.query(-1, 0, 0, &chunks));
    ASSERT_EQ(1u, chunks.size());
    EXPECT_EQ(2000ull << 16, chunks[0].first);
    const char* bad[] = {"0\t1\t100\t500\t40\n", "0\t1\t100\t500\t40\t9x\n", "-2\t1\t100\t500\t40\t900\n",
                         "0\t1\t100\t-5\t40\t900\n"};
    for (const char* text : bad) {
        try {
            index.parse(std::string("0\t1\t1\t26\t0\t1\n") + text, "y.crai");
            ADD_FAILURE() << text;
        } catch (const RuntimeError& e) {
            EXPECT_NE(nullptr, strstr(e.what(), "y.crai at line 2")) << e.what();
        }
    }
}

TEST_F(CramFileTest, DamagedFilesFailWithAMessage) {
    const std::string fa = kHtslibTestData + "ce.fa", cram = dir + "/d.cram";
    ASSERT_EQ(0, run(samtools(dir) + " view --no-PG -C -T " + fa + " -o " + cram + " '" + kHtslibTestData +
                     "ce#1000.sam'"));
    const std::string bytes = testutil::readFile(cram);
    const std::string bamview = std::string(TEST_TOOLS_DIR) + "/bamview -c -T " + fa + " ";
    // Cut inside a container: an error naming the file.
    testutil::writeFile(dir + "/cut.cram", bytes.substr(0, bytes.size() / 2));
    std::string out;
    EXPECT_EQ(1, run(bamview + dir + "/cut.cram 2>&1", &out));
    EXPECT_NE(std::string::npos, out.find("cut.cram")) << out;
    // Cut at the container boundary before the end-of-file container: an
    // error when the file is opened, before any record.
    testutil::writeFile(dir + "/noeof.cram", bytes.substr(0, bytes.size() - 38));
    EXPECT_EQ(1, run(bamview + dir + "/noeof.cram 2>&1", &out));
    EXPECT_NE(std::string::npos,
              out.find(dir + "/noeof.cram: the file does not end with the CRAM end-of-file "
                             "container; it is truncated\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("Failed to open cram file " + dir + "/noeof.cram")) << out;
    // A flipped byte inside a block fails its CRC.
    std::string flipped = bytes;
    flipped[bytes.size() - 200] ^= 0x10;
    testutil::writeFile(dir + "/flip.cram", flipped);
    EXPECT_EQ(1, run(bamview + dir + "/flip.cram 2>&1", &out));
    EXPECT_NE(std::string::npos, out.find("CRC32")) << out;
    // Every single-byte flip of the first 4 KiB ends cleanly (a message and
    // status 1, or records), never a crash.
    std::vector<size_t> flips;
    for (size_t k = 26; k < std::min<size_t>(bytes.size(), 4096); k += 61) flips.push_back(k);
    std::vector<int> rcs(flips.size());
    testutil::forEachConcurrently(flips.size(), [&](size_t i) {
        std::string b = bytes;
        b[flips[i]] ^= 0x41;
        const std::string f = dir + "/f" + std::to_string(flips[i]) + ".cram";
        testutil::writeFile(f, b);
        rcs[i] = run(bamview + f + " >/dev/null 2>&1");
    });
    for (size_t i = 0; i < flips.size(); ++i)
        EXPECT_TRUE(rcs[i] == 0 || rcs[i] == 1) << "flip at " << flips[i] << " rc " << rcs[i];
    // Version 4 is refused.
    std::string v4 = bytes;
    v4[4] = 4;
    testutil::writeFile(dir + "/v4.cram", v4);
    EXPECT_EQ(1, run(bamview + dir + "/v4.cram 2>&1", &out));
    EXPECT_NE(std::string::npos, out.find("CRAM version number mismatch")) << out;
}

// Damage that passes the checksums (a B-array's subtype byte changed, the
// block's CRC32 computed again) decodes into tags no reader can parse: the
// record is refused as BAM input with such tags is, never handed on.
TEST_F(CramFileTest, MalformedDecodedTagsAreRefused) {
    testutil::writeFile(dir + "/t.fa",
                        ">c\nACGTACGTAANNACGTTTGCAACGGATCCAGTACGATCGATCGGATCCATTACGGATCAGCGATCAGT\n");
    testutil::writeFile(dir + "/t.sam", "@SQ\tSN:c\tLN:68\n"
                                        "r1\t0\tc\t1\t60\t10M\t*\t0\t0\tACGTACGTAA\t*\tXB:B:c,1,2\n"
                                        "r2\t0\tc\t5\t60\t10M\t*\t0\t0\tACGTAANNAC\t*\tXB:B:c,3,4\n");
    const std::string cram = dir + "/t.cram", bad = dir + "/bad.cram";
    ASSERT_EQ(0, run("samtools faidx " + dir + "/t.fa && " + samtools(dir) + " view --no-PG -C -T " + dir +
                     "/t.fa -o " + cram + " " + dir + "/t.sam"));
    std::string out;
    ASSERT_EQ(0, run("python3 " + std::string(TEST_DATA_DIR) + "/cram/retype_tag.py " + cram + " " + bad +
                         " hex:630200000001 hex:710200000001",
                     &out));
    ASSERT_EQ("1\n", out); // one block changed
    // samtools refuses the damaged records too.
    EXPECT_NE(0, run(samtools(dir) + " view -T " + dir + "/t.fa " + bad + " >/dev/null 2>&1"));
    EXPECT_EQ(1, run(std::string(TEST_TOOLS_DIR) + "/bamview -T " + dir + "/t.fa " + bad + " 2>&1", &out));
    EXPECT_NE(std::string::npos, out.find("Corrupt cram: read r1 has malformed tags in cram file " + bad))
        << out;
    EXPECT_NE(std::string::npos, out.find("Failed to read " + bad + ": malformed tags")) << out;
    EXPECT_EQ(std::string::npos, out.find("XB:B")) << out;
    // The undamaged file reads whole.
    EXPECT_EQ(0, run(std::string(TEST_TOOLS_DIR) + "/bamview -c -T " + dir + "/t.fa " + cram, &out));
    EXPECT_EQ("2\n", out);
}

TEST_F(CramFileTest, GeneratedMdAndNmEqualCalmd) {
    // IUPAC codes, N and "=" bases, indels, skips and clips, no stored MD/NM.
    testutil::writeFile(dir + "/m.fa",
                        ">c\nACGTACGTAANNACGTTTGCAACGGATCCAGTACGATCGATCGGATCCATTACGGATCAGCGATCAGT\n");
    ASSERT_EQ(0, run("samtools faidx " + dir + "/m.fa"));
    testutil::writeFile(dir + "/m.sam", "@SQ\tSN:c\tLN:68\n"
                                        "a\t0\tc\t1\t60\t10M\t*\t0\t0\tACGTACGTAA\t*\n"
                                        "b\t0\tc\t2\t60\t3M1I4M2D5M\t*\t0\t0\tCGTTACGTANNAC\t*\n"
                                        "c\t16\tc\t5\t60\t2S6M10N4M4S\t*\t0\t0\tGGACGTAANTCCAGTT\t*\n"
                                        "d\t0\tc\t9\t60\t12M\t*\t0\t0\tRYNNACG=TTGC\t*\n"
                                        "e\t0\tc\t20\t60\t5M3D5M1I2M\t*\t0\t0\tAACGGTACGAGCG\t*\n");
    const std::string cram = dir + "/m.cram", bam = dir + "/m.bam";
    ASSERT_EQ(0,
              run(samtools(dir) + " view --no-PG -C -T " + dir + "/m.fa -o " + cram + " " + dir + "/m.sam"));
    ASSERT_TRUE(toBam(cram, dir + "/m.fa", bam));
    const std::string got = capture("samtools view " + bam);
    EXPECT_NE(std::string::npos, got.find("MD:Z:")) << got;
    EXPECT_EQ(capture("samtools calmd " + bam + " " + dir + "/m.fa 2>/dev/null | grep -v '^@'"), got);
    // decode_md=0 leaves them out; an empty value means 1.
    ASSERT_TRUE(toBam(cram, dir + "/m.fa", bam, {{"decode_md", "0"}}));
    EXPECT_EQ(std::string::npos, capture("samtools view " + bam).find("MD:Z:"));
    ASSERT_TRUE(toBam(cram, dir + "/m.fa", bam, {{"decode_md", ""}, {"bam_compression", "3"}}));
    EXPECT_EQ(got, capture("samtools view " + bam));
}

TEST_F(CramFileTest, ReadOptionsAreChecked) {
    const std::string cram = dir + "/o.cram";
    ASSERT_EQ(0, run(samtools(dir) + " view --no-PG -C -T " + kHtslibTestData + "ce.fa -o " + cram + " '" +
                     kHtslibTestData + "ce#5.sam'"));
    CRAMImpl h(cram.c_str());
    h.open("r");
    struct Case {
        std::map<std::string, std::string> opts;
        const char* message; // null: accepted
    } cases[] = {
        {{{"decode_md", "0"}, {"ignore_md5", "1"}, {"ignore_crc32", "1"}, {"verbose", "0"}}, nullptr},
        {{{"async_pool_mem", "5"}}, nullptr},
        {{{"compressor", "gzip"}}, "cram_read_options: Unknown option keys: compressor\n"},
        {{{"b", "1"}, {"a", "1"}}, "cram_read_options: Unknown option keys: a, b\n"},
        {{{"decode_md", "yes"}}, "cram_read_options: Invalid decode_md value yes\n"},
        {{{"ignore_md5", "1x"}}, "cram_read_options: Invalid ignore_md5 value 1x\n"},
        {{{"verbose", " 1"}}, "cram_read_options: Invalid verbose value  1\n"},
        {{{"verbose", "1 "}}, "cram_read_options: Invalid verbose value 1 \n"},
        // A switch is 1 or 0, not any number.
        {{{"decode_md", "2"}}, "cram_read_options: Invalid decode_md value 2\n"},
        {{{"ignore_crc32", "-1"}}, "cram_read_options: Invalid ignore_crc32 value -1\n"},
    };
    for (const Case& c : cases) {
        if (!c.message) {
            EXPECT_TRUE(h.setOptions(c.opts));
            continue;
        }
        try {
            h.setOptions(c.opts);
            ADD_FAILURE() << c.message;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string("Error: ") + c.message, e.what());
        }
    }
}

TEST_F(CramFileTest, ReferenceProblemsAndNewerVersionsFail) {
    const std::string fa = kHtslibTestData + "ce.fa", cram = dir + "/p.cram", bam = dir + "/p.bam";
    ASSERT_EQ(0, run(samtools(dir) + " view --no-PG -C -T " + fa + " -o " + cram + " '" + kHtslibTestData +
                     "ce#1000.sam'"));
    std::string err;
    // No reference at all.
    EXPECT_FALSE(toBam(cram, "", bam, {}, &err));
    EXPECT_NE(std::string::npos, err.find("missing reference")) << err;
    // One base changed: the slice MD5 no longer matches, unless told to read on.
    std::string ref = testutil::readFile(fa);
    const size_t at = ref.find('\n', ref.find("CHROMOSOME_I")) + 30;
    ref[at] = ref[at] == 'A' ? 'C' : 'A';
    testutil::writeFile(dir + "/bad.fa", ref);
    ASSERT_EQ(0, run("cp " + fa + ".fai " + dir + "/bad.fa.fai"));
    EXPECT_FALSE(toBam(cram, dir + "/bad.fa", bam, {}, &err));
    EXPECT_NE(std::string::npos, err.find("md5sum reference mismatch")) << err;
    EXPECT_TRUE(toBam(cram, dir + "/bad.fa", bam, {{"ignore_md5", "1"}}, &err)) << err;
    // A 3.1 file with samtools' default codecs.
    const std::string v31 = dir + "/v31.cram";
    ASSERT_EQ(0, run(samtools(dir) + " view --no-PG -C -T " + fa + " --output-fmt-option version=3.1 -o " +
                     v31 + " '" + kHtslibTestData + "ce#1000.sam'"));
    std::string out;
    EXPECT_EQ(1, run(std::string(TEST_TOOLS_DIR) + "/bamview -c -T " + fa + " " + v31 + " 2>&1", &out));
    EXPECT_NE(std::string::npos, out.find("CRAM 3.1 codecs are not supported")) << out;
    EXPECT_NE(std::string::npos, out.find(v31)) << out;
    // A file that needs no reference reads without one.
    const std::string noref = dir + "/noref.cram";
    ASSERT_EQ(0, run(samtools(dir) + " view --no-PG -C -T " + fa + " --output-fmt-option no_ref=1 -o " +
                     noref + " '" + kHtslibTestData + "ce#1000.sam'"));
    EXPECT_EQ(theirs(noref, fa), ours(noref, ""));
}

TEST_F(CramFileTest, RecognisesCramByContent) {
    const std::string cram = dir + "/fake.cram", shortCram = dir + "/short.cram";
    testutil::writeFile(cram, std::string("CRAM") + std::string(22, '\3'));
    testutil::writeFile(shortCram, std::string("CRAM") + std::string(21, '\3'));
    EXPECT_TRUE(isCramFile(cram.c_str()));
    EXPECT_FALSE(isCramFile(shortCram.c_str()));
    EXPECT_FALSE(isCramFile((dir + "/absent").c_str()));
    // An index asked for without a reference is refused.
    ASSERT_EQ(0, run(samtools(dir) + " view --no-PG -C -T " + kHtslibTestData + "ce.fa -o " + dir +
                     "/x.cram '" + kHtslibTestData + "ce#5.sam' && samtools index " + dir + "/x.cram"));
    EXPECT_THROW(BAMHandle::open((dir + "/x.cram").c_str(), nullptr, true), InvalidArgument);
}

} // namespace
} // namespace quiravel
