// BAM files: header and record decoding against samtools, the corruption
// checks, writing, duplicates, rewinding, the unplaced records, and the
// input factory's treatment of CRAM and missing files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/io/BGZFHandle.h"

namespace quiravel {

using namespace bamtest;

namespace {

// The generated file is built once for the suite and then read by the tests, while damaged or
// derived files go into the same directory under names of their own. Without samtools the suite
// setup returns early, and SetUp() then skips each test before its body can touch the unset paths.
class BamFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveSamtools()) return;
        dir = makeTempDir();
        // Other tests depend on this list. HeaderTextAndContigs expects chrC at index 2 and length
        // 1200000 at index 3, the corruption cases use 4 as the first contig index past the
        // header, and IndexMustFitHeader expects a header with 4 contigs.
        std::vector<GenContig> contigs = {
            {"chrA", 3000000, 3000}, {"chrB", 200000, 800}, {"chrC", 50000, 0}, {"chrD", 1200000, 1200}};
        bam = dir + "/gen.bam";
        // The generator also returns its own list of records, so the counts checked later come
        // from a source independent of our reader and of samtools.
        ASSERT_EQ(0, writeGeneratedBam(dir, bam, contigs, 150, 11, &records));
    }
    static void TearDownTestSuite() { testutil::removeTree(dir); }
    void SetUp() override {
        if (!haveSamtools()) GTEST_SKIP() << "samtools not installed";
    }

    // Opens a file with our reader and reads its header.
    static std::unique_ptr<BAMImpl> openRaw(const std::string& path) {
        std::unique_ptr<BAMImpl> h(new BAMImpl(path.c_str()));
        // Callers go on to readHeader() or getHeader() themselves. That lets the corruption tests
        // check the header status and the error code separately from opening the file.
        h->open("r");
        return h;
    }

    static std::string dir, bam;
    static std::vector<GenRecord> records;
};
std::string BamFileTest::dir, BamFileTest::bam;
std::vector<GenRecord> BamFileTest::records;

// Compares our record text with one samtools line. Our text differs from
// SAM in documented ways: an unplaced record whose mate is unplaced shows
// "=" as mate contig, missing bases and qualities print as empty text and
// spaces, floats print with %f, integers as signed 32-bit values, arrays
// only as their type, and reads over
// 2048 bases print "..." for CIGAR, bases and qualities.
void expectSameRecord(const std::string& ours, const std::string& peer, const std::string& where) {
    std::vector<std::string> a = splitTabs(ours), b = splitTabs(peer);
    // A SAM line has 11 mandatory columns, and the code below indexes up to column 10 and starts
    // the tags at 11. A failed ASSERT leaves this helper only, so the caller's loop still goes on
    // to the next record.
    ASSERT_GE(a.size(), 11u) << where << ": " << ours;
    ASSERT_GE(b.size(), 11u) << where << ": " << peer;
    // Zero-based columns 5, 6, 9 and 10 (CIGAR, mate contig, bases, qualities) are left out here
    // because they may differ in the ways listed above and get their own checks.
    for (int c : {0, 1, 2, 3, 4, 7, 8}) EXPECT_EQ(b[c], a[c]) << where << " column " << c + 1;
    // One mate contig difference is let through: we print "=", samtools prints "*", and the
    // record's own contig is "*" too. With a placed record, or with any other pair of texts, the
    // columns must be equal.
    if (!(a[6] == "=" && b[6] == "*" && b[2] == "*")) {
        EXPECT_EQ(b[6], a[6]) << where << " mate contig";
    }
    const bool longRead = a[5] == "...";
    // The long-read case is taken from our text, so the length of samtools' bases has to confirm
    // it. Printing "..." for a read of 2048 bases or fewer therefore fails here.
    if (longRead) {
        EXPECT_GT(b[9].size(), 2048u) << where;
    } else {
        EXPECT_EQ(b[5], a[5]) << where << " CIGAR";
        EXPECT_EQ(b[9] == "*" ? "" : b[9], a[9]) << where << " bases";
        // When qualities are missing we print one space for each base we printed: "ACGT" is
        // followed by four spaces. If the bases are missing as well, the expected text is empty.
        if (b[10] == "*") {
            EXPECT_EQ(std::string(a[9].size(), ' '), a[10]) << where << " qualities";
        } else {
            EXPECT_EQ(b[10], a[10]) << where << " qualities";
        }
    }
    if (longRead) return; // the text of a long read ends before its tags
    std::vector<std::string> ta(a.begin() + 11, a.end()), tb(b.begin() + 11, b.end());
    // A wrong stored bin is our extra field; samtools-written files have none.
    while (!ta.empty() && ta.back().compare(0, 4, "bin=") == 0) ta.pop_back();
    // Both vectors are indexed by i below, so a differing number of tags has to stop the
    // comparison first. The count is taken after our extra "bin=" fields are dropped from the end.
    ASSERT_EQ(tb.size(), ta.size()) << where << ": " << ours;
    for (size_t i = 0; i < ta.size(); ++i) {
        // A tag reads as two name characters, a colon, the type and another colon. Five characters
        // are thus the least that the type lookup at index 3 and substr(5) can work with.
        ASSERT_GE(ta[i].size(), 5u);
        EXPECT_EQ(tb[i].substr(0, 5), ta[i].substr(0, 5)) << where << " tag " << i;
        char type = ta[i][3];
        if (type == 'f') {
            double x = std::stod(tb[i].substr(5)), y = std::stod(ta[i].substr(5));
            // The tolerance is absolute plus relative, since %f prints a fixed number of decimals
            // while large floats carry few exact ones. For 1000 it comes to 0.0001 + 0.001 =
            // 0.0011.
            EXPECT_NEAR(x, y, 1e-4 + std::fabs(x) * 1e-6) << where;
        } else if (type == 'i') {
            // Integer values are widened to signed 32 bits: an unsigned value
            // above 2^31 - 1 prints as its signed twin.
            long long x = std::stoll(tb[i].substr(5)), y = std::stoll(ta[i].substr(5));
            // The value is cut to 32 bits as unsigned and then reread as signed. For example,
            // samtools' 3000000000 becomes -1294967296, which is what our text must hold, and
            // values up to 2147483647 stay as they are.
            EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(x)), y) << where << " tag " << i;
        } else if (type != 'B') {
            EXPECT_EQ(tb[i], ta[i]) << where << " tag " << i;
        }
    }
}

void compareWithSamtools(const std::string& path, bool expectNoBinFlags) {
    std::string peer, ours;
    int ps = run("samtools view " + path + " 2>/dev/null", &peer);
    int os = run(toolPath("bamview") + " " + path + " 2>/dev/null", &ours);
    // Only success against failure is compared, not the exact exit codes, so a file that samtools
    // rejects must be rejected by bamview too. After such a failure there are no records worth
    // comparing.
    EXPECT_EQ(ps != 0, os != 0) << path << " samtools status " << ps << " ours " << os;
    if (ps != 0) return;
    std::vector<std::string> pl = splitLines(peer), ol = splitLines(ours);
    // The loop runs over samtools' lines but also indexes ours, so the counts must agree before it
    // starts.
    ASSERT_EQ(pl.size(), ol.size()) << path;
    for (size_t i = 0; i < pl.size(); ++i) {
        expectSameRecord(ol[i], pl[i], path + " record " + std::to_string(i + 1));
        if (expectNoBinFlags) {
            EXPECT_EQ(std::string::npos, ol[i].find("bin=")) << path;
        }
    }
}

TEST_F(BamFileTest, RecordsMatchSamtoolsOnGeneratedFile) {
    compareWithSamtools(bam, true);
    std::string count;
    run(toolPath("bamview") + " -c " + bam, &count);
    // The tool prints the bare count and a newline. It is checked against the generator's list,
    // which would also catch records lost by both readers in the comparison above.
    EXPECT_EQ(std::to_string(records.size()) + "\n", count);
}

TEST_F(BamFileTest, RecordsMatchSamtoolsOnEdgeCases) {
    // Hard and soft clips, padding, = and X, an insertion-only CIGAR at a
    // window edge, every array subtype, unsigned integers, hex text, missing
    // bases and qualities, a 3000-base read, a 254-character name, a contig
    // name with colons, and unplaced pairs.
    std::string edge = dir + "/edge.bam";
    ASSERT_EQ(0, run("samtools view --no-PG -b -o " + edge + " " + std::string(TEST_DATA_DIR) +
                     "/bam_edge_cases.sam"));
    compareWithSamtools(edge, true);
}

TEST_F(BamFileTest, RecordsMatchSamtoolsOnPackagedFiles) {
    std::string list;
    // The directories may be absent, so find's complaints are dropped and an empty list turns into
    // a skip. Sorting keeps the order of the files, and so of the failure messages, the same from
    // run to run.
    run("find /usr/share/htslib-test/test /usr/share/samtools/test -name '*.bam' 2>/dev/null | sort", &list);
    std::vector<std::string> files = splitLines(list);
    if (files.empty()) GTEST_SKIP() << "htslib-test / samtools-test not installed";
    for (const std::string& f : files) {
        // samtools reads a file without its end-of-file block with a warning;
        // records may be missing there, so we refuse it (see below).
        if (f.find("badeof") != std::string::npos) {
            std::string err;
            // The order of the redirections matters: standard error is first pointed at the
            // captured pipe, and only then is standard output discarded. The other way round, both
            // would be thrown away and err would stay empty.
            EXPECT_EQ(1, run(toolPath("bamview") + " " + f + " 2>&1 >/dev/null", &err)) << f;
            EXPECT_NE(std::string::npos, err.find("does not end with the BGZF end-of-file block")) << err;
            continue;
        }
        compareWithSamtools(f, false);
    }
}

TEST_F(BamFileTest, HeaderTextAndContigs) {
    std::unique_ptr<BAMImpl> h = openRaw(bam);
    ASSERT_EQ(0, h->readHeader());
    bam_header_t* hdr = h->getHeader();
    std::string peer;
    ASSERT_EQ(0, run("samtools view -H --no-PG " + bam, &peer));
    // The string is built from text_len and not up to a NUL, so a wrong stored length shows up as
    // well. --no-PG keeps samtools from adding a line about its own run to the header being
    // compared.
    EXPECT_EQ(peer, std::string(hdr->text, static_cast<size_t>(hdr->text_len)));
    ASSERT_EQ(4, hdr->contig_count);
    EXPECT_STREQ("chrC", hdr->contig_names[2]);
    EXPECT_EQ(1200000u, hdr->contig_lengths[3]);
    EXPECT_EQ("BAM", h->getFormat());
    EXPECT_EQ(28, h->eofMarkerSize());
    EXPECT_EQ(".bai", h->getIndexSuffix());
    EXPECT_TRUE(h->isBamFormat());
}

// Each case edits the raw bytes of a valid file; reading must fail with the
// given code and text, never crash.
TEST_F(BamFileTest, CorruptionIsReported) {
    const std::string raw = inflateFile(bam);
    const RawLayout l = layoutOf(raw);
    ASSERT_GT(l.records.size(), 100u);
    // Each offset points at a record's 4-byte block size. The fields edited below follow the BAM
    // layout: contig index at +4, name length at +12, CIGAR count at +16, sequence length at +20
    // and the name at +36. Record 5 has valid records before it, so those cases fail in
    // mid-stream.
    const size_t r0 = l.records[0], r5 = l.records[5];
    // inHeader tells which step must fail: readHeader() itself, or bam_read1() after a good
    // header. The text must equal the handle's message exactly, not merely occur in it.
    struct Case {
        const char* what;
        std::function<void(std::string&)> edit;
        bool inHeader;
        int code;
        const char* text;
    };
    // The values sit close to the limits. A block size of 32 covers the fixed fields but leaves no
    // byte for a name. The contig name "chrA" has its NUL at length field + 4 + 4, and a read name
    // has its NUL at +36 plus the name length minus 1. A CIGAR count with 0xff in its low byte
    // asks for at least 255 operations, or 1020 bytes.
    std::vector<Case> cases = {
        {"wrong magic", [](std::string& s) { s[3] = 2; }, true, BAM_ERR_HEADER, "Invalid BAM header"},
        {"too short for magic", [](std::string& s) { s.resize(3); }, true, BAM_ERR_HEADER,
         "Invalid BAM header"},
        {"negative text length", [](std::string& s) { setRawInt(s, 4, -5); }, true, BAM_ERR_TRUNCATED,
         "corrupted or truncated"},
        {"huge text length", [](std::string& s) { setRawInt(s, 4, 0x7fffff00); }, true, BAM_ERR_TRUNCATED,
         "corrupted or truncated"},
        {"negative contig count", [&](std::string& s) { setRawInt(s, l.nRefAt, -1); }, true,
         BAM_ERR_TRUNCATED, "corrupted or truncated"},
        {"huge contig count", [&](std::string& s) { setRawInt(s, l.nRefAt, 0x7fffffff); }, true,
         BAM_ERR_TRUNCATED, "corrupted or truncated"},
        {"zero name length", [&](std::string& s) { setRawInt(s, l.firstNameLenAt, 0); }, true,
         BAM_ERR_TRUNCATED, "corrupted or truncated"},
        {"name without NUL", [&](std::string& s) { s[l.firstNameLenAt + 4 + 4] = 'x'; }, true,
         BAM_ERR_TRUNCATED, "corrupted or truncated"},
        {"cut inside the header", [&](std::string& s) { s.resize(l.headerEnd - 3); }, true, BAM_ERR_TRUNCATED,
         "corrupted or truncated"},
        {"block size 32", [&](std::string& s) { setRawInt(s, r5, 32); }, false, BAM_ERR_TRUNCATED,
         "corrupted or truncated"},
        {"block size negative", [&](std::string& s) { setRawInt(s, r5, -40); }, false, BAM_ERR_TRUNCATED,
         "corrupted or truncated"},
        {"block size past the end", [&](std::string& s) { setRawInt(s, l.records.back(), 1 << 30); }, false,
         BAM_ERR_TRUNCATED, "corrupted or truncated"},
        {"cut inside a record", [&](std::string& s) { s.resize(r5 + 20); }, false, BAM_ERR_TRUNCATED,
         "corrupted or truncated"},
        {"cut inside a record's data", [&](std::string& s) { s.resize(r5 + 40); }, false, BAM_ERR_TRUNCATED,
         "corrupted or truncated"},
        {"name length 1", [&](std::string& s) { s[r5 + 12] = 1; }, false, BAM_ERR_EMPTY_NAME,
         "empty query name"},
        {"name without NUL", [&](std::string& s) { s[r5 + 36 + static_cast<uint8_t>(s[r5 + 12]) - 1] = 'z'; },
         false, BAM_ERR_TRUNCATED, "corrupted or truncated"},
        {"sequence longer than the block", [&](std::string& s) { setRawInt(s, r5 + 20, 100000); }, false,
         BAM_ERR_TRUNCATED, "corrupted or truncated"},
        {"negative sequence length", [&](std::string& s) { setRawInt(s, r5 + 20, -3); }, false,
         BAM_ERR_TRUNCATED, "corrupted or truncated"},
        {"CIGAR longer than the block", [&](std::string& s) { s[r5 + 16] = static_cast<char>(0xff); }, false,
         BAM_ERR_TRUNCATED, "corrupted or truncated"},
        {"contig index past the header", [&](std::string& s) { setRawInt(s, r0 + 4, 4); }, false, BAM_ERR_TID,
         "out of bound tid"},
        {"negative contig index", [&](std::string& s) { setRawInt(s, r0 + 4, -7); }, false, BAM_ERR_TID,
         "out of bound tid"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy so that edits don't add up. The edited bytes are
        // compressed anew, which puts the damage in the BAM content and not in the compressed
        // blocks.
        std::string bad = raw;
        c.edit(bad);
        std::string path = dir + "/bad.bam";
        deflateFile(path, bad);
        std::unique_ptr<BAMImpl> h = openRaw(path);
        testing::internal::CaptureStderr();
        int hr = h->readHeader();
        int rr = 1;
        if (hr == 0) {
            BamRecordPtr rec(bam_record_alloc());
            bam1_t* b = rec.get();
            // bam_read1() gives a positive value for a record, 0 at the end of the file and -1 on
            // an error. The loop passes over the good records before the damaged one and keeps the
            // value that stopped it.
            while ((rr = h->bam_read1(b)) > 0) {}
        }
        std::string err = testing::internal::GetCapturedStderr();
        if (c.inHeader) {
            EXPECT_EQ(-1, hr) << c.what;
        } else {
            EXPECT_EQ(0, hr) << c.what;
            EXPECT_EQ(-1, rr) << c.what;
        }
        EXPECT_EQ(c.code, h->getError()) << c.what;
        EXPECT_STREQ(c.text, h->getErrorMessage()) << c.what;
        if (c.code == BAM_ERR_TID) {
            // The message can name q1 because both contig index cases damage record 0, the first
            // read of the generated file.
            EXPECT_NE(std::string::npos, err.find("Corrupt bam: read q1 has out of bound tid"))
                << c.what << err;
        }
        if (c.inHeader) {
            EXPECT_EQ(nullptr, h->getHeader()) << c.what;
        }
    }
}

TEST_F(BamFileTest, EmptyFileAfterHeaderEndsCleanly) {
    std::string raw = inflateFile(bam);
    // The raw stream is cut right after the contig list, which leaves a complete header and no
    // records.
    raw.resize(layoutOf(raw).headerEnd);
    std::string path = dir + "/empty.bam";
    deflateFile(path, raw);
    std::unique_ptr<BAMImpl> h = openRaw(path);
    ASSERT_EQ(0, h->readHeader());
    bam1_t* b = nullptr;
    // No record at all is an ordinary end of file: the result is 0, not -1, and the error code
    // stays clear.
    EXPECT_EQ(0, h->bam_read1(b));
    EXPECT_EQ(0, h->getError());
    bam_record_free(b);
}

// A file cut at a block boundary holds only whole records: its missing
// end-of-file block is what tells, and reading its header fails naming it.
TEST_F(BamFileTest, CutAtABlockBoundaryFailsAtTheHeader) {
    const std::string bytes = testutil::readFile(bam);
    std::vector<size_t> starts;
    for (size_t p = 0; p + 18 <= bytes.size();) {
        starts.push_back(p);
        // Bytes 16 and 17 of a BGZF block hold its total size minus one, low byte first. The
        // 28-byte end-of-file block stores 27 there, so 27 + 1 leads to the next start. The loop
        // condition keeps both bytes inside the buffer.
        p += ((size_t)(uint8_t)bytes[p + 16] | (size_t)(uint8_t)bytes[p + 17] << 8) + 1;
    }
    ASSERT_GE(starts.size(), 3u);
    const std::string path = dir + "/cut.bam";
    // The first cut drops just the end-of-file block, so no record is lost. The second drops the
    // last data block too. At least three blocks are required above so that something remains
    // after it.
    for (size_t cut : {starts[starts.size() - 1], starts[starts.size() - 2]}) {
        testutil::writeFile(path, bytes.substr(0, cut));
        std::unique_ptr<BAMImpl> h = openRaw(path);
        EXPECT_EQ(-1, h->readHeader()) << cut;
        EXPECT_EQ(BAM_ERR_TRUNCATED, h->getError());
        EXPECT_STREQ("the file does not end with the BGZF end-of-file block; it is truncated",
                     h->getErrorMessage());
    }
    std::string err;
    EXPECT_EQ(1, run(toolPath("bamview") + " " + path + " 2>&1 >/dev/null", &err));
    EXPECT_NE(std::string::npos,
              err.find("Failed to read " + path +
                       ": the file does not end with the BGZF end-of-file block; it is truncated"))
        << err;
}

TEST_F(BamFileTest, WriteThenReadBack) {
    // Copy every record through our writer; samtools must see the same file.
    std::unique_ptr<BAMImpl> in = openRaw(bam);
    ASSERT_EQ(0, in->readHeader());
    std::string outPath = dir + "/copy.bam";
    {
        BAMImpl out(outPath.c_str());
        out.open("w1");
        out.setHeader(in->getHeader());
        ASSERT_EQ(0, out.writeHeader());
        BamRecordPtr rec(bam_record_alloc());
        bam1_t* b = rec.get();
        // r outlives the loop so that a clean end (0) can be told from a read error (-1). A
        // written record counts 36 bytes beyond its data: the 4-byte block size and 32 bytes of
        // fixed fields.
        int r;
        while ((r = in->bam_read1(b)) > 0) ASSERT_EQ(b->data_len + 36, out.writeRecord(b));
        ASSERT_EQ(0, r);
        // A record without a name is refused.
        bam1_t bad = *b;
        // The stored name length includes the NUL, so 1 means an empty name. The refusal must
        // leave the output usable: close() still has to succeed, and the finished file has to
        // match the source.
        bad.core.name_len = 1;
        EXPECT_EQ(-1, out.writeRecord(&bad));
        EXPECT_EQ(BAM_ERR_EMPTY_NAME, out.getError());
        EXPECT_STREQ("output empty query name", out.getErrorMessage());
        ASSERT_EQ(0, out.close());
    }
    std::string a, b;
    // Without --no-PG samtools would add its own command line to each header. The two paths
    // differ, so the texts would differ even for equal files.
    ASSERT_EQ(0, run("samtools view --no-PG -h " + bam, &a));
    ASSERT_EQ(0, run("samtools view --no-PG -h " + outPath, &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(0, run("samtools quickcheck " + outPath));
}

TEST_F(BamFileTest, DupReadsIndependently) {
    std::unique_ptr<BAMImpl> h = openRaw(bam);
    ASSERT_EQ(0, h->readHeader());
    BamRecordPtr r1(bam_record_alloc()), r2(bam_record_alloc());
    bam1_t* a = r1.get();
    bam1_t* b = r2.get();
    // The parent is moved to q10 first. If the two handles shared one file position, the duplicate
    // would not start at q1, or the parent would not go on with q11 after the duplicate's read.
    for (int i = 0; i < 10; ++i) ASSERT_GT(h->bam_read1(a), 0);
    std::unique_ptr<BAMHandle> d(h->dup());
    EXPECT_EQ(nullptr, d->getIndex());
    ASSERT_EQ(0, d->readHeader());
    ASSERT_GT(d->bam_read1(b), 0);
    EXPECT_STREQ("q1", bam_rec_name(b)) << "the duplicate starts at the beginning";
    ASSERT_GT(h->bam_read1(a), 0);
    EXPECT_STREQ("q11", bam_rec_name(a)) << "the parent keeps its position";
}

TEST_F(BamFileTest, RewindKeepsHeader) {
    std::unique_ptr<BAMImpl> h = openRaw(bam);
    // readHeader() is not called here: getHeader() must load the header on demand.
    bam_header_t* hdr = h->getHeader();
    ASSERT_NE(nullptr, hdr);
    BamRecordPtr rec(bam_record_alloc());
    bam1_t* b = rec.get();
    for (int i = 0; i < 50; ++i) ASSERT_GT(h->bam_read1(b), 0);
    ASSERT_EQ(0, h->rewind());
    // The pointers are compared, not the contents. Code that holds the header across a rewind
    // needs the same object to stay in place.
    EXPECT_EQ(hdr, h->getHeader());
    ASSERT_GT(h->bam_read1(b), 0);
    EXPECT_STREQ("q1", bam_rec_name(b));
}

TEST_F(BamFileTest, SeekToUnmapped) {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(bam.c_str(), nullptr, true));
    ASSERT_NE(nullptr, h->getHeader());
    BamRecordPtr rec(bam_record_alloc());
    bam1_t* b = rec.get();
    ASSERT_EQ(0, h->seekToUnmapped());
    ASSERT_GT(h->bam_read1(b), 0);
    EXPECT_STREQ("u0", bam_rec_name(b));
    EXPECT_EQ(static_cast<int64_t>(records.size()), h->indexedRecordCount());

    // Without pseudo-bins the handle scans from the last chunk's end.
    auto* index = new BamIndex(bam, "0");
    index->load(bam);
    // The pseudo-bins are removed from each contig, so the start of the unplaced records has to be
    // worked out from the ordinary chunks. The result must be u0 again.
    for (BamBinMap& m : index->bins) m.erase(BAM_INDEX_PSEUDO_BIN);
    std::unique_ptr<BAMImpl> s = openRaw(bam);
    ASSERT_EQ(0, s->readHeader());
    s->setIndex(index);
    ASSERT_EQ(0, s->seekToUnmapped());
    ASSERT_GT(s->bam_read1(b), 0);
    EXPECT_STREQ("u0", bam_rec_name(b));

    // A file of unplaced records only: the index has no placed record and
    // the handle rewinds to the first record.
    std::string sam = dir + "/unplaced.sam", ub = dir + "/unplaced.bam";
    writeFile(sam,
              "@SQ\tSN:c1\tLN:100\nx1\t4\t*\t0\t0\t*\t*\t0\t0\tAC\tII\nx2\t4\t*\t0\t0\t*\t*\t0\t0\tAC\tII\n");
    ASSERT_EQ(0, samToIndexedBam(sam, ub));
    std::unique_ptr<BAMHandle> u(BAMHandle::open(ub.c_str(), nullptr, true));
    ASSERT_NE(nullptr, u->getHeader());
    ASSERT_EQ(0, u->seekToUnmapped());
    ASSERT_GT(u->bam_read1(b), 0);
    EXPECT_STREQ("x1", bam_rec_name(b));

    std::unique_ptr<BAMImpl> noIndex = openRaw(bam);
    // Without an index the call reports failure by its result and does not throw.
    EXPECT_EQ(-1, noIndex->seekToUnmapped());
}

TEST_F(BamFileTest, IndexMustFitHeader) {
    // An index with another contig count belongs to another file.
    std::string sam = dir + "/other.sam", other = dir + "/other.bam";
    writeFile(sam, "@SQ\tSN:c1\tLN:1000\nx1\t0\tc1\t5\t60\t2M\t*\t0\t0\tAC\tII\n");
    ASSERT_EQ(0, samToIndexedBam(sam, other));
    // The index of the one-contig file is copied under the name that belongs to the four-contig
    // file, so opening finds and loads it without trouble. The contig counts alone give the
    // mismatch away.
    ASSERT_EQ(0, run("cp " + other + ".bai " + dir + "/mismatch.bam.bai && cp " + bam + " " + dir +
                     "/mismatch.bam"));
    std::string mismatch = dir + "/mismatch.bam";
    std::unique_ptr<BAMHandle> h(BAMHandle::open(mismatch.c_str(), nullptr, true));
    // The factory still returns a handle here, and the mismatch shows as a null header with an
    // error code. Setting the same index by hand on an open handle, further down, throws instead.
    EXPECT_EQ(nullptr, h->getHeader());
    EXPECT_EQ(BAM_ERR_INDEX, h->getError());
    EXPECT_STREQ("index has 1 contigs but the header has 4", h->getErrorMessage());

    std::unique_ptr<BAMImpl> r = openRaw(mismatch);
    ASSERT_EQ(0, r->readHeader());
    auto* index = new BamIndex(other, "0");
    index->load(other);
    EXPECT_THROW(r->setIndex(index), RuntimeError);
}

TEST_F(BamFileTest, FactoryRefusesMissingFiles) {
    // The two failures differ in type: a missing data file gives RuntimeError, a missing index
    // InvalidArgument. An exception of an unrelated type would leave the try block and fail the
    // test.
    try {
        BAMHandle::open((dir + "/absent.bam").c_str(), nullptr, false);
        FAIL() << "a missing file opened";
    } catch (const RuntimeError& e) {
        EXPECT_NE(nullptr, strstr(e.what(), "Failed to open")) << e.what();
    }
    // A BAM without its index, asked for one.
    ASSERT_EQ(0, run("cp " + bam + " " + dir + "/noindex.bam"));
    try {
        BAMHandle::open((dir + "/noindex.bam").c_str(), nullptr, true);
        FAIL() << "opened without an index";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(nullptr, strstr(e.what(), "Failed to load index file")) << e.what();
    }
}

} // namespace

} // namespace quiravel
