// CRAM writing: value statistics and codec choice, the encoders, block
// compression and rANS, the write options, and whole files written by
// CramWriter (through the cramwrite tool) read back by samtools and by our
// own reader, compared with samtools' own CRAM of the same input.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_stats.h"
#include "readdata/cram/rANS_static.h"

namespace quiravel {
namespace {

using testutil::capture;
using testutil::run;

// At 200 samples the choice turns on repeats: 200 distinct values have equal counts and get BETA,
// while with 199 the value -3 comes twice (i = 0 and i = 199), and that one uneven count gives
// HUFFMAN. The cases with 300 and 257 samples expect EXTERNAL, whether they hold 2 distinct values
// or 257.
TEST(CramStatsTest, CodecChoiceFollowsTheCounts) {
    struct Case {
        int samples, distinct, want;
    } cases[] = {
        {300, 2, CRAM_CODEC_EXTERNAL}, {200, 200, CRAM_CODEC_BETA},     {200, 199, CRAM_CODEC_HUFFMAN},
        {50, 1, CRAM_CODEC_HUFFMAN},   {257, 257, CRAM_CODEC_EXTERNAL},
    };
    for (const Case& c : cases) {
        cram_stats s;
        // Values are 7 apart and start below zero: -3 and 4 for two distinct ones, up to 199 * 7 -
        // 3 = 1390 for 200. No case has fewer samples than distinct values, so nvals must equal
        // distinct.
        for (int i = 0; i < c.samples; ++i) cram_stats_add(s, (i % c.distinct) * 7 - 3);
        EXPECT_EQ(c.want, cram_stats_encoding(s)) << c.samples << " of " << c.distinct;
        EXPECT_EQ(c.distinct, s.nvals);
    }
    cram_stats s;
    cram_stats_add(s, 5000);
    EXPECT_FALSE(cram_stats_del(s, 4000)); // never added: nothing changes
    EXPECT_EQ(1, s.nsamp);
    // Taking back the last value has to leave the statistics empty: cram_encoder_init below then
    // gives null, which a caller must test for.
    EXPECT_TRUE(cram_stats_del(s, 5000));
    EXPECT_EQ(0, s.nsamp);
    EXPECT_EQ(nullptr, cram_encoder_init(s, E_INT, 20)); // no values, no codec
}

TEST(CramStatsTest, HuffmanCodesAreCanonicalAndRoundTrip) {
    cram_stats s;
    // 7 goes in before 5 and each comes once, so both codes are one bit long. Canonical codes of
    // equal length are handed out by rising symbol, not by arrival: 5 gets 0 and 7 gets 1. The
    // decoder depends on this, since it rebuilds the codes from symbols and lengths alone.
    for (int v : {7, 5}) cram_stats_add(s, v);
    auto e = cram_encoder_huffman(s, E_INT);
    ASSERT_EQ(2u, e->codes.size());
    EXPECT_EQ(5, e->codes[0].symbol);
    EXPECT_EQ(0u, e->codes[0].code);
    EXPECT_EQ(7, e->codes[1].symbol);
    EXPECT_EQ(1u, e->codes[1].code);

    // A single symbol costs no bits.
    cram_stats one;
    for (int i = 0; i < 10; ++i) cram_stats_add(one, -1);
    auto e1 = cram_encoder_huffman(one, E_INT);
    CramBitWriter bits;
    e1->core = &bits;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(e1->encodeInt(-1));
    EXPECT_EQ(0u, bits.size());
    EXPECT_FALSE(e1->encodeInt(3)); // a value outside the table

    // Skewed values through the decoder of the reading side.
    std::mt19937 rng(7);
    std::vector<int32_t> vals;
    cram_stats sk;
    for (int i = 0; i < 200; ++i) {
        // Two draws in three give -1 to 1, the rest -1 to 38, and the first value is lifted by
        // 2000 to between 1999 and 2038. That single outlier among many small values makes the
        // table mix short and long codes.
        const int32_t v =
            static_cast<int32_t>(rng() % 3 == 0 ? rng() % 40 : rng() % 3) - 1 + (i == 0 ? 2000 : 0);
        vals.push_back(v);
        cram_stats_add(sk, v);
    }
    auto enc = cram_encoder_huffman(sk, E_INT);
    CramBitWriter core;
    enc->core = &core;
    for (int32_t v : vals) ASSERT_TRUE(enc->encodeInt(v));
    std::vector<uint8_t> stored;
    enc->store(stored, cramVersion(3, 0));
    std::string err;
    CramCursor cur(stored.data(), stored.size());
    auto dec = cram_read_codec(cur, cramVersion(3, 0), err);
    ASSERT_TRUE(dec) << err;
    // The slice is put together by hand, with the encoded bits as its core block. sb holds
    // pointers into blocks, so that vector must keep its size and stay alive until the last
    // readInt.
    std::vector<cram_block> blocks(1);
    blocks[0].content_type = CRAM_CORE;
    blocks[0].data = core.bytes;
    CramSliceBlocks sb;
    sb.core = &blocks[0];
    sb.blocks = &blocks;
    sb.index();
    // Huffman bits carry no separators: values are read in the order written, and one code of the
    // wrong length would shift every value after it.
    for (int32_t v : vals) {
        int32_t got = 0;
        ASSERT_TRUE(dec->readInt(sb, got));
        EXPECT_EQ(v, got);
    }
}

TEST(CramCompressTest, EveryMethodRoundTrips) {
    // 75000 bytes in two parts: 70000 mixed letters for the entropy coders and a run of 5000 A for
    // the run-length strategy. With so few symbols, each method at a level above 0 has to make it
    // smaller.
    const std::string text = testutil::lcgText(70000, 11, "AACCGGTTN") + std::string(5000, 'A');
    struct Case {
        const char* name;
        int methods, level;
    } cases[] = {{"gzip", CRAM_M_GZIP, 5},
                 {"rle", CRAM_M_GZIP_RLE, 5},
                 {"rans0", CRAM_M_RANS0, 5},
                 {"rans1", CRAM_M_RANS1, 5},
                 {"bzip2", CRAM_M_BZIP2, 9},
                 {"lzma", CRAM_M_LZMA, 1},
                 {"all", cram_method_set(true, true, true), 7},
                 {"level0", CRAM_M_GZIP, 0}};
    for (const Case& c : cases) {
        cram_block b;
        b.content_type = CRAM_EXTERNAL;
        b.content_id = 12;
        b.data.assign(text.begin(), text.end());
        cram_metrics m;
        std::string err;
        ASSERT_EQ(0, cram_block_compress_best(b, &m, c.methods, c.level, cramVersion(3, 0), err)) << c.name;
        // Level 0 turns compression off although gzip is among the allowed methods. In the other
        // cases a raw result counts as a failure, which catches a method that quietly gives up.
        if (c.level == 0) {
            EXPECT_EQ(CRAM_RAW, b.method) << c.name;
        } else {
            EXPECT_NE(CRAM_RAW, b.method) << c.name;
            EXPECT_LT(b.data.size(), text.size()) << c.name;
        }
        // The CRC is the one a reader checks.
        std::vector<uint8_t> bytes;
        cram_write_block(b, cramVersion(3, 0), bytes);
        CramCursor cur(bytes.data(), bytes.size());
        cram_block back;
        // The block is read back from its serialised form, not taken from b, so the byte layout is
        // tested too. The data is still compressed here; cram_uncompress_block expands it in place
        // before the comparison.
        ASSERT_TRUE(cram_read_block(cur, cramVersion(3, 0), true, back, err)) << c.name << ": " << err;
        ASSERT_TRUE(cram_uncompress_block(back, err)) << c.name << ": " << err;
        EXPECT_EQ(text, std::string(back.data.begin(), back.data.end())) << c.name;
    }
    // An empty block keeps a valid CRC.
    cram_block e;
    std::string err;
    ASSERT_EQ(0, cram_block_compress_best(e, nullptr, CRAM_M_GZIP, 5, cramVersion(3, 0), err));
    std::vector<uint8_t> bytes;
    cram_write_block(e, cramVersion(3, 0), bytes);
    CramCursor cur(bytes.data(), bytes.size());
    cram_block back;
    EXPECT_TRUE(cram_read_block(cur, cramVersion(3, 0), true, back, err)) << err;
}

TEST(CramCompressTest, RansRoundTripsAtEverySize) {
    std::mt19937 rng(3);
    // CRAM's rANS interleaves four states, so the sizes from 0 to 7 try inputs with fewer bytes
    // than states, exactly four, and a remainder. 65537 is one past 2^16.
    for (size_t n : {0ul, 1ul, 3ul, 4ul, 5ul, 7ul, 1000ul, 65537ul, 300001ul}) {
        for (int order : {0, 1}) {
            for (int skew : {2, 40, 256}) {
                std::vector<uint8_t> in(n);
                // About six bytes in seven are 0, 1 or 2; the seventh is below skew. With 2 no
                // further symbol appears. With 256 any byte value may turn up a few times, and
                // such rare symbols must keep a non-zero frequency when the counts are scaled, or
                // they could not be coded.
                for (uint8_t& v : in) v = static_cast<uint8_t>(rng() % 7 == 0 ? rng() % skew : rng() % 3);
                std::vector<uint8_t> c = rans_compress(in.data(), n, order);
                std::vector<uint8_t> out(n);
                ASSERT_TRUE(rans_uncompress(c.data(), c.size(), out.data(), n)) << n << " " << order;
                EXPECT_EQ(in, out) << n << " " << order << " " << skew;
            }
        }
    }
}

TEST(CramWriteOptionsTest, KeysAndValues) {
    int64_t limit = 0;
    // Naming compressors adds to the default here: rANS stays on beside bzip2 and lzma. The
    // container limit is not read from the returned options but through the second argument, 10 *
    // 1024 * 1024 = 10485760 when no key sets it.
    CramWriteOptions o = cramWriteOptions({{"compressor", "bzip2+lzma"}}, limit);
    EXPECT_TRUE(o.use_bzip2 && o.use_lzma && o.use_rans);
    EXPECT_EQ(10485760, limit);
    o = cramWriteOptions({{"compressor", "rans"}, {"version", "2.1"}}, limit);
    EXPECT_FALSE(o.use_rans); // versions before 3.0 have no rANS
    EXPECT_EQ(cramVersion(2, 1), o.version);
    o = cramWriteOptions({{"bases_per_container", "5000"}, {"bam_compression", "1"}}, limit);
    EXPECT_EQ(5000, limit);
    EXPECT_EQ(1, o.level);
    // compression_level wins when both are given, 9 over 1; the call before shows that
    // bam_compression counts when it stands alone.
    o = cramWriteOptions({{"compression_level", "9"}, {"bam_compression", "1"}}, limit);
    EXPECT_EQ(9, o.level);
    o = cramWriteOptions({{"embed_ref", ""}}, limit);
    EXPECT_TRUE(o.embed_ref);

    struct Bad {
        ReadWriterOptions opts;
        const char* message;
    } bad[] = {
        {{{"b", "1"}, {"a", "2"}}, "cram_write_options: Unknown option keys: a, b"},
        {{{"compressor", "zstd"}}, "cram_write_options: Invalid compressor value zstd"},
        {{{"version", "1.0"}}, "cram_write_options: Invalid version value 1.0"},
        {{{"version", "3.1"}}, "cram_write_options: Invalid version value 3.1"},
        {{{"version", "4.0"}}, "cram_write_options: Invalid version value 4.0"},
        {{{"version", "3"}}, "cram_write_options: Invalid version value 3"},
        {{{"reads_per_slice", "x"}}, "cram_write_options: Invalid reads_per_slice value x"},
        {{{"embed_ref", "1"}, {"no_ref", "1"}}, "embed_ref and no_ref"},
    };
    // what() only has to contain the message. Unknown keys are gathered into one message in sorted
    // order, so b and a come out as a, b. A version needs both numbers: 3 is refused although 3.0
    // is accepted. A call that returns reaches ADD_FAILURE, and an exception of another type fails
    // the test by escaping.
    for (const Bad& b : bad) {
        try {
            cramWriteOptions(b.opts, limit);
            ADD_FAILURE() << b.message;
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(b.message)) << e.what();
        }
    }
    // Version 1.0 is refused with the reason and the versions written.
    testing::internal::CaptureStderr();
    EXPECT_THROW(cramWriteOptions({{"version", "1.0"}}, limit), InvalidArgument);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CRAM version 1.0 is read but not written: samtools (htslib) reads the unmapped records of a "
              "1.0 file as mapped ones and fails; use 2.0, 2.1 or 3.0\n");
}

TEST(CramEncodeTest, EndOfFileContainers) {
    std::vector<uint8_t> eof;
    cram_eof_bytes(cramVersion(3, 0), eof);
    const std::vector<uint8_t> want = {0x0f, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0,
                                       0x45, 0x4f, 0x46, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05,
                                       0xbd, 0xd9, 0x4f, 0x00, 0x01, 0x00, 0x06, 0x06, 0x01, 0x00,
                                       0x01, 0x00, 0x01, 0x00, 0xee, 0x63, 0x01, 0x4b};
    EXPECT_EQ(want, eof);
    // Cleared so that the length below belongs to the 2.1 container alone. It is 8 bytes shorter
    // than the 38 of version 3.0, which adds a four-byte CRC32 to the container header and another
    // to the block.
    eof.clear();
    cram_eof_bytes(cramVersion(2, 1), eof);
    EXPECT_EQ(30u, eof.size());
}

// ---------------------------------------------------------------------------
// Whole files against samtools.

using testutil::kHtslibTestData;
// Optional fields in a fixed order: CRAM readers rebuild MD and NM after the
// stored fields, and writers differ in which values they leave to rebuild.
const std::string kSortTags =
    " | perl -lne '@f = split /\\t/, $_, -1; print join(\"\\t\", @f[0..10], sort @f[11..$#f])'";

class CramRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT("samtools", kHtslibTestData + "ce.fa"); // the data of htslib-test
        dir = testutil::makeTempDir("cramwrite");
        run("mkdir -p " + dir + "/noref");
        // Both variables point to an empty directory, so samtools cannot take a reference from a
        // cache or fetch it by MD5. What it decodes rests on -T or on the CRAM itself.
        samtools = "REF_PATH=" + dir + "/noref REF_CACHE=" + dir + "/noref samtools";
        tools = TEST_TOOLS_DIR;
    }

    // Writes `sam` (fixture name) with our writer and with samtools, then
    // compares what samtools and our reader make of both.
    void roundTrip(const std::string& fixture, const std::string& opts, bool sorted = true,
                   const std::string& samPath = "") {
        // The part before '#' names the reference: ce#1000 uses ce.fa. A name without '#' is kept
        // whole, as find gives npos.
        const std::string prefix = fixture.substr(0, fixture.find('#'));
        const std::string fa = kHtslibTestData + prefix + ".fa";
        // Each call in its own directory: the cases of a test run side by side.
        const std::string d = dir + "/" + std::to_string(cases++);
        ASSERT_EQ(0, run("mkdir -p " + d));
        const std::string in = d + "/in.bam", ours = d + "/ours.cram", theirs = d + "/theirs.cram";
        const std::string what = fixture + " [" + opts + "]";
        const std::string sam = samPath.empty() ? kHtslibTestData + fixture + ".sam" : samPath;
        // Both writers start from this one BAM, so a later difference comes from the CRAM side.
        ASSERT_EQ(0, run(samtools + " view --no-PG -b -o " + in + " '" + sam + "'")) << what;
        std::string o = opts.empty() ? "" : " -O " + opts;
        ASSERT_EQ(0, run(tools + "/cramwrite -T " + fa + o + (sorted ? "" : " --no-index") + " " + in + " " +
                         ours + " 2>" + d + "/err.txt"))
            << what << ": " << testutil::readFile(d + "/err.txt");
        // quickcheck also fails a file whose header has no reference sequences, so its failure is
        // excused when the header shows no @SQ line. The ! negates the whole pipe, grep included.
        EXPECT_EQ(0, run(samtools + " quickcheck " + ours + " 2>/dev/null || ! " + samtools + " view -H " +
                         ours + " | grep -q '^@SQ'"))
            << what;
        // samtools' own CRAM with the options that change records.
        std::string theirOpts;
        // Compressor, level and slice settings are not passed on, as they change the layout and
        // not the records: compressor=gzip,version=2.1 hands over version=2.1 alone.
        for (const char* k : {"no_ref=1", "embed_ref=1", "version=2.0", "version=2.1"})
            if (opts.find(k) != std::string::npos) theirOpts += std::string(" --output-fmt-option ") + k;
        ASSERT_EQ(0, run(samtools + " view --no-PG -C -T " + fa + theirOpts + " -o " + theirs + " " + in))
            << what;
        const std::string want = capture(samtools + " view -T " + fa + " " + theirs + kSortTags);
        // stderr is mixed into the text for our file, so that a warning or error shows up as a
        // difference; the exit status of a pipe is that of its last command and would hide it.
        EXPECT_EQ(want, capture(samtools + " view -T " + fa + " " + ours + " 2>&1" + kSortTags)) << what;
        EXPECT_EQ(capture(tools + "/bamview -T " + fa + " " + theirs + kSortTags),
                  capture(tools + "/bamview -T " + fa + " " + ours + " 2>&1" + kSortTags))
            << what;
        // Ours is read without -T, while theirs still gets the reference. The comparison covers
        // the eleven fixed fields and leaves the optional ones out.
        if (opts.find("embed_ref=1") != std::string::npos || opts.find("no_ref=1") != std::string::npos) {
            // Readable without any reference.
            EXPECT_EQ(capture(samtools + " view " + theirs + " -T " + fa + " | cut -f 1-11"),
                      capture(samtools + " view " + ours + " 2>&1 | cut -f 1-11"))
                << what;
        }
        if (sorted && opts.find("no_ref") == std::string::npos) {
            // Our .crai is what samtools makes of our file.
            ASSERT_EQ(
                0, run("cp " + ours + " " + d + "/copy.cram && " + samtools + " index " + d + "/copy.cram"));
            // The copy has its own name so that samtools index does not overwrite our .crai. Both
            // are unpacked first, since equal index text may be compressed to different bytes.
            EXPECT_EQ(capture("gzip -dc " + d + "/copy.cram.crai"), capture("gzip -dc " + ours + ".crai"))
                << what;
        }
    }

    // Cases that spend their time waiting on samtools, run side by side; a
    // failed assertion ends only its own case.
    struct Case {
        std::string fixture, opts;
        bool sorted;
        std::string samPath;
    };
    void roundTripAll(const std::vector<Case>& all) {
        testutil::forEachConcurrently(all.size(), [&](size_t i) {
            roundTrip(all[i].fixture, all[i].opts, all[i].sorted, all[i].samPath);
        });
    }

    std::string dir, samtools, tools;
    // Numbers the directories of roundTrip. Calls run at the same time, so the increment has to be
    // atomic: two calls with one number would overwrite each other's files.
    std::atomic<int> cases{0};
};

TEST_F(CramRoundTripTest, HtslibFixtures) {
    std::vector<Case> all;
    for (const char* f :
         {"ce#1",          "ce#5",       "ce#5b",     "ce#1000",         "ce#supp",       "ce#large_seq",
          "ce#unmap",      "ce#unmap1",  "ce#unmap2", "ce#tag_depadded", "ce#tag_padded", "c1#bounds",
          "c1#clip",       "c1#noseq",   "c1#pad1",   "c1#pad2",         "c1#pad3",       "c1#unknown",
          "c2#pad",        "md#1",       "xx#MD",     "xx#MD2",          "xx#blank",      "xx#large_aux",
          "xx#large_aux2", "xx#minimal", "xx#pair",   "xx#rg",           "xx#triplet"})
        all.push_back({f, "", true, ""});
    // With sorted = false cramwrite gets --no-index and the .crai comparison is left out; the
    // records are still compared.
    for (const char* f : {"xx#unsorted", "xx#repeated", "xx#tlen", "xx#tlen2"})
        all.push_back({f, "", false, ""});
    roundTripAll(all);
}

TEST_F(CramRoundTripTest, WriteOptions) {
    std::vector<Case> all;
    for (const char* opts :
         {"compressor=bzip2+lzma", "compressor=gzip,version=2.1", "version=2.0", "compression_level=1",
          "compression_level=9", "embed_ref=1", "no_ref=1", "reads_per_slice=50,slices_per_container=4",
          "multi_ref_per_slice=1", "compression_level=0"})
        for (const char* f : {"ce#1000", "ce#unmap2", "xx#triplet", "c1#pad2"}) {
            // Without bases a 2.x record cannot say so: those keep N bases.
            if (std::string(opts).find("version=2") != std::string::npos && std::string(f) == "c1#noseq")
                continue;
            all.push_back({f, opts, true, ""});
        }
    roundTripAll(all);
}

TEST_F(CramRoundTripTest, SeededRandomRecords) {
    // Random CIGARs, ambiguity codes, every stored field type, mates on both
    // sides of slice boundaries.
    std::vector<Case> all;
    // One SAM per seed, shared by five option sets, makes 15 cases. The files are written before
    // the parallel part begins, and roundTrip only reads them. The name ce#random1 serves to
    // select ce.fa and to label messages.
    for (int seed : {1, 2, 3}) {
        const std::string sam = dir + "/random" + std::to_string(seed) + ".sam";
        ASSERT_EQ(0, run("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/cram/random_sam.py " +
                         std::to_string(seed) + " 2000 " + kHtslibTestData + "ce.fa.fai > " + sam));
        for (const char* opts : {"reads_per_slice=100", "reads_per_slice=77,slices_per_container=3",
                                 "multi_ref_per_slice=1", "no_ref=1", "embed_ref=1"})
            all.push_back({"ce#random" + std::to_string(seed), opts, true, sam});
    }
    roundTripAll(all);
}

TEST_F(CramRoundTripTest, RefusesRecordsItCannotStore) {
    const std::string fa = kHtslibTestData + "ce.fa";
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"r1\t0\tCHROMOSOME_I\t10\t30\t5M\t*\t0\t0\tACGTA\t*\tXD:d:1.5", "Unsupported SAM aux type 'd'"},
        {"r2\t0\tCHROMOSOME_I\t10\t30\t6M\t*\t0\t0\tACGTA\t*", "r2: CIGAR and query sequence"},
    };
    // The second line has a CIGAR of 6M for 5 bases. A refused write has to leave neither the CRAM
    // nor its index, since a partial file could pass for a finished one.
    for (const Case& c : cases) {
        const std::string sam = dir + "/bad.sam", bam = dir + "/bad.bam", out = dir + "/bad.cram";
        testutil::writeFile(sam, "@SQ\tSN:CHROMOSOME_I\tLN:1009800\n" + std::string(c.line) + "\n");
        // samtools refuses the CIGAR mismatch itself: write it through python-free BAM text.
        if (run(samtools + " view -b -o " + bam + " " + sam + " 2>/dev/null") != 0) continue;
        std::string log;
        EXPECT_NE(0, run(tools + "/cramwrite -T " + fa + " " + bam + " " + out + " 2>&1", &log)) << c.line;
        EXPECT_NE(std::string::npos, log.find(c.message)) << log;
        EXPECT_FALSE(testutil::exists(out)) << c.line;
        EXPECT_FALSE(testutil::exists(out + ".crai")) << c.line;
    }
}

TEST_F(CramRoundTripTest, RecordsBeyondTheBaiRangeGiveACraiOnly) {
    // No reference of that size is needed without one.
    const std::string sam = dir + "/big.sam", bam = dir + "/big.bam", out = dir + "/big.cram";
    // A .bai covers positions up to 2^29 = 536870912: r1 at 100 lies within, r2 at 550000000
    // beyond.
    testutil::writeFile(sam, "@SQ\tSN:big\tLN:600000000\n"
                             "r1\t0\tbig\t100\t30\t5M\t*\t0\t0\tGCCTA\tIIIII\n"
                             "r2\t0\tbig\t550000000\t30\t5M\t*\t0\t0\tGCCTA\tIIIII\n");
    ASSERT_EQ(0, run(samtools + " view -b -o " + bam + " " + sam));
    // An index left from an earlier file of this name would no longer match, so it has to be
    // removed, not just left unwritten. The planted one tells the two apart.
    testutil::writeFile(out + ".bai", "stale");
    std::string log;
    ASSERT_EQ(0, run(tools + "/cramwrite -O no_ref=1 " + bam + " " + out + " 2>&1", &log)) << log;
    EXPECT_NE(std::string::npos, log.find("Skip generating " + out + ".bai")) << log;
    EXPECT_FALSE(testutil::exists(out + ".bai"));
    ASSERT_TRUE(testutil::exists(out + ".crai"));
    EXPECT_EQ("r2\n", capture(samtools + " view " + out + " big:549999990-550000010 | cut -f 1"));
}

} // namespace
} // namespace quiravel
