/*
 * Checks gzip reading and writing through GzipHandle against the gzip and bgzip command-line tools
 * and against damaged, foreign and misused input. The fixture wraps an inner IOHandle, opened on a
 * file in its temporary directory, in a GzipHandle; its read helpers drain the handle and pass on
 * how the reading ended. Payloads come from seeded generators, so a result can be compared byte
 * for byte with what was put in. A written file may be inspected once the writer is closed or
 * destroyed, since that is what completes the stream.
 */
#include "TestUtil.h"
#include "readdata/io/GzipHandle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quiravel {

namespace {

using testutil::readFile;
using testutil::run;
using testutil::writeFile;

class GzipTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return tmp_.path(name); }

    // A gzip writer on a new local file.
    static std::unique_ptr<GzipHandle> gzipWriter(const std::string& p, int level = -1) {
        IOHandle* inner = IOHandle::open(p.c_str(), "w").release();
        // This reports a failed open but does not stop the helper: the null is wrapped all the
        // same, and later calls on the handle fail with EBADF.
        EXPECT_NE(inner, nullptr);
        return std::make_unique<GzipHandle>(inner, level);
    }
    static std::unique_ptr<GzipHandle> gzipReader(const std::string& p) {
        IOHandle* inner = IOHandle::open(p.c_str(), "r").release();
        EXPECT_NE(inner, nullptr);
        return std::make_unique<GzipHandle>(inner, -1);
    }

    // Reads to the end in pieces of `chunk` bytes; the result of the last read
    // (0 at a clean end, -1 on failure) goes to *last.
    static std::string readAll(IOHandle& h, size_t chunk, ssize_t* last) {
        std::string out;
        std::vector<char> buf(chunk);
        for (;;) {
            ssize_t n = h.read(buf.data(), buf.size());
            if (n <= 0) {
                *last = n;
                return out;
            }
            out.append(buf.data(), static_cast<size_t>(n));
        }
    }
    // Stricter than readAll: the end must be 0 with no error recorded, and close must succeed too.
    // Pieces of 7000 bytes do not divide 16384, so reads start and stop at uneven places in the
    // buffers.
    std::string readGz(const std::string& p, size_t chunk = 7000) {
        auto h = gzipReader(p);
        ssize_t last = 1;
        std::string s = readAll(*h, chunk, &last);
        EXPECT_EQ(last, 0) << p;
        EXPECT_EQ(h->error(), 0) << p;
        EXPECT_EQ(h->close(), 0);
        return s;
    }

    static std::string text(size_t n, unsigned seed) {
        // Compressible lines with some randomness, like a VCF body.
        std::mt19937 rng(seed);
        std::string s;
        // Whole lines are added until the length is reached, then the last is cut so that the size
        // is exactly n, which the tests at buffer edges rely on.
        while (s.size() < n) {
            s += "chr" + std::to_string(rng() % 22 + 1) + "\t" + std::to_string(rng() % 100000000) +
                 "\t.\tACGT"[rng() % 4];
            s += "\tPASS\tDP=" + std::to_string(rng() % 90) + "\n";
        }
        s.resize(n);
        return s;
    }
    // Random bytes hardly compress, so the output is about as long as the input and fills the
    // writer's output buffer.
    static std::string noise(size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    }

    // Must stay ahead of dir_, which is initialised from it.
    testutil::TempDir tmp_;
    const std::string dir_ = tmp_.path();
};

// Our writer's output, checked by gzip itself and read back by our reader,
// across buffer-sized edges, incompressible data and levels.
TEST_F(GzipTest, WriterOutputMatchesGzip) {
    struct Case {
        size_t size;
        bool random;
        int level;
        size_t piece;
    } cases[] = {
        {0, false, -1, 1},        {1, false, -1, 1},         {16383, false, -1, 100},
        {16384, false, 6, 16384}, {16385, false, 1, 5000},   {300000, false, 9, 65536},
        {300000, true, -1, 3},    {200000, true, 0, 100000}, {1 << 20, false, -1, 1 << 20},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string data = c.random ? noise(c.size, i) : text(c.size, i);
        const std::string gz = path("w" + std::to_string(i++) + ".gz");
        SCOPED_TRACE(gz);
        {
            auto w = gzipWriter(gz, c.level);
            ASSERT_EQ(w->error(), 0);
            // Size 16385 in pieces of 5000 is written as 5000, 5000, 5000 and 1385. Size 0 skips
            // the loop, and close alone must then produce a stream that gzip accepts.
            for (size_t pos = 0; pos < data.size(); pos += c.piece) {
                size_t n = std::min(c.piece, data.size() - pos);
                ASSERT_EQ(w->write(data.data() + pos, n), static_cast<ssize_t>(n));
            }
            // The position counts bytes before compression, not bytes in the file.
            EXPECT_EQ(w->seek(0, SEEK_CUR), static_cast<int64_t>(data.size()));
            // No explicit flush: close completes the stream.
            EXPECT_EQ(w->close(), 0);
        }
        // gzip -t checks the CRC and the length in the trailer; the unpacked copy then shows that
        // the content is right, without our reader taking part.
        ASSERT_EQ(run("gzip -t '" + gz + "'"), 0);
        ASSERT_EQ(run("gzip -dc '" + gz + "' > '" + gz + ".out'"), 0);
        EXPECT_EQ(readFile(gz + ".out"), data);
        EXPECT_EQ(readGz(gz), data);
        // Level 0 stores the data as it is, so headers and trailer make the file longer than its
        // content.
        if (c.level == 0) {
            EXPECT_GT(readFile(gz).size(), data.size());
        }
    }
}

TEST_F(GzipTest, DestructorFinishesTheStream) {
    const std::string data = text(50000, 1);
    const std::string gz = path("d.gz");
    {
        // No close here: leaving the scope has to write the pending data and the trailer before
        // gzip reads the file.
        auto w = gzipWriter(gz);
        ASSERT_EQ(w->write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    ASSERT_EQ(run("gzip -dc '" + gz + "' > '" + gz + ".out'"), 0);
    EXPECT_EQ(readFile(gz + ".out"), data);
}

// Files made by gzip and bgzip: single members, concatenated members (an
// empty one among them) and BGZF with its end-of-file block.
TEST_F(GzipTest, ReadsFilesMadeByOtherTools) {
    const std::string a = text(100000, 2), b = noise(40000, 3), c = "last line\n";
    writeFile(path("a"), a);
    writeFile(path("b"), b);
    writeFile(path("c"), c);
    writeFile(path("empty"), "");
    // -k keeps the plain files, which the next two commands read again.
    ASSERT_EQ(run("cd '" + dir_ + "' && gzip -k a b c empty && cat a.gz empty.gz b.gz c.gz > multi.gz"), 0);
    // Doubling the BGZF file puts its end-of-file block in the middle, where the reader must go on
    // to the next block.
    ASSERT_EQ(run("cd '" + dir_ + "' && bgzip -c a > a.bgz && cat a.bgz a.bgz > aa.bgz"), 0);
    ASSERT_EQ(run("cd '" + dir_ + "' && gzip -1 -c a > a1.gz && gzip -9 -c b > b9.gz"), 0);
    struct Case {
        const char* file;
        std::string want;
    } cases[] = {
        {"a.gz", a},  {"b.gz", b},       {"c.gz", c},  {"empty.gz", ""}, {"multi.gz", a + b + c},
        {"a.bgz", a}, {"aa.bgz", a + a}, {"a1.gz", a}, {"b9.gz", b},
    };
    for (const auto& cs : cases) {
        for (size_t chunk : {1u, 4096u, 16384u, 100000u}) {
            if (chunk == 1 && cs.want.size() > 50000) continue; // keep the test quick
            SCOPED_TRACE(std::string(cs.file) + " chunk " + std::to_string(chunk));
            EXPECT_EQ(readGz(path(cs.file), chunk), cs.want);
        }
    }
}

TEST_F(GzipTest, ReadUntilSplitsLines) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data += "line " + std::to_string(i) + "\n";
    data += "no newline at end";
    writeFile(path("lines"), data);
    ASSERT_EQ(run("gzip '" + path("lines") + "'"), 0);
    auto r = gzipReader(path("lines.gz"));
    std::vector<std::string> got;
    // Longer than the longest line, 17 bytes, so each read ends at a newline or at the end of the
    // data and not at the limit.
    char buf[64];
    ssize_t n;
    while ((n = r->read_until(buf, sizeof buf, '\n')) > 0) got.emplace_back(buf, static_cast<size_t>(n));
    // The loop stops on 0 and on -1 alike; this tells the end from a failure.
    EXPECT_EQ(n, 0);
    ASSERT_EQ(got.size(), 5001u);
    EXPECT_EQ(got[0], "line 0\n");
    EXPECT_EQ(got[4999], "line 4999\n");
    EXPECT_EQ(got[5000], "no newline at end");
    EXPECT_EQ(r->seek(0, SEEK_CUR), static_cast<int64_t>(data.size()));
}

// A stream that stops inside a member is a failure, wherever the cut falls:
// in the header, in the compressed data, in the trailer, or inside a later
// member. What can be decoded before the cut is handed out first, unchanged.
TEST_F(GzipTest, CutStreamIsAnError) {
    const std::string a = text(200000, 4), b = text(1000, 5);
    writeFile(path("a"), a);
    writeFile(path("b"), b);
    ASSERT_EQ(run("cd '" + dir_ + "' && gzip -k a b && cat a.gz b.gz > ab.gz"), 0);
    const std::string whole = readFile(path("a.gz"));
    const std::string both = readFile(path("ab.gz"));
    struct Case {
        std::string bytes;
        std::string content;
    } cases[] = {
        {whole.substr(0, 5), a},
        {whole.substr(0, 20), a},
        {whole.substr(0, whole.size() / 2), a},
        {whole.substr(0, whole.size() - 4), a}, // CRC there, size missing
        {whole.substr(0, whole.size() - 1), a},
        {both.substr(0, whole.size() + 3), a + b}, // in the second member's header
        {both.substr(0, both.size() - 2), a + b},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string p = path("cut" + std::to_string(i++) + ".gz");
        writeFile(p, c.bytes);
        SCOPED_TRACE(p + " of " + std::to_string(c.bytes.size()) + " bytes");
        ASSERT_NE(run("gzip -t '" + p + "' 2>/dev/null"), 0); // gzip agrees it is broken
        // At most 201000 bytes can be decoded, so the largest piece has room for everything before
        // the cut in one read.
        for (size_t chunk : {1000u, 16384u, 1000000u}) {
            auto r = gzipReader(p);
            ssize_t last = 1;
            std::string got = readAll(*r, chunk, &last);
            EXPECT_EQ(last, -1);
            EXPECT_EQ(r->error(), EIO);
            // got must be a beginning of the content. It may be empty, as with the cut at 5 bytes,
            // which falls inside the 10-byte gzip header; surplus bytes would compare unequal.
            EXPECT_EQ(c.content.compare(0, got.size(), got), 0) << "decoded bytes differ";
            // The failure stays.
            char x;
            EXPECT_EQ(r->read(&x, 1), -1);
            // close repeats the failure, so a caller who checks nothing else still learns of it.
            EXPECT_EQ(r->close(), -1);
        }
    }
    // A cut exactly between members leaves a complete stream.
    writeFile(path("boundary.gz"), both.substr(0, whole.size()));
    EXPECT_EQ(readGz(path("boundary.gz")), a);
}

TEST_F(GzipTest, CorruptOrForeignDataIsAnError) {
    const std::string a = text(100000, 6);
    writeFile(path("a"), a);
    ASSERT_EQ(run("gzip -k '" + path("a") + "'"), 0);
    const std::string gz = readFile(path("a.gz"));
    std::string badCrc = gz;
    // The trailer is four CRC bytes and four length bytes, so the sixth byte from the end belongs
    // to the CRC: the data decodes and then fails its check. XOR with a nonzero mask is sure to
    // change the byte.
    badCrc[gz.size() - 6] ^= 0x55;
    std::string badData = gz;
    badData[gz.size() / 2] ^= 0xff;
    std::string badMagic = gz;
    // A gzip member starts with the bytes 1f 8b; this spoils the second.
    badMagic[1] = 'x';
    std::string zlibStream = gz; // trailing garbage after a valid member
    zlibStream += "not gzip at all";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain text", "chr1\t100\t.\tA\tC\n"}, {"crc", badCrc}, {"data", badData}, {"magic", badMagic},
        {"trailing garbage", zlibStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("bad.gz"), c.bytes);
        auto r = gzipReader(path("bad.gz"));
        ssize_t last = 1;
        std::string got = readAll(*r, 1 << 20, &last);
        EXPECT_EQ(last, -1);
        EXPECT_EQ(r->error(), EIO);
        EXPECT_EQ(a.compare(0, got.size(), got), 0);
    }
    // Foreign data fails on the very first read.
    writeFile(path("plain.gz"), "chr1\t100\t.\tA\tC\n");
    auto r = gzipReader(path("plain.gz"));
    char buf[16];
    EXPECT_EQ(r->read(buf, sizeof buf), -1);
    EXPECT_EQ(r->error(), EIO);
}

TEST_F(GzipTest, EmptyInputIsAnEmptyStream) {
    // No bytes at all count as an end between members, unlike the few header bytes of a cut
    // stream, which fail with EIO.
    writeFile(path("zero.gz"), "");
    EXPECT_EQ(readGz(path("zero.gz")), "");
}

TEST_F(GzipTest, MisuseFailsWithItsCode) {
    writeFile(path("a"), text(1000, 7));
    ASSERT_EQ(run("gzip -k '" + path("a") + "'"), 0);
    char buf[8] = {0};
    {
        // Each check gets its own handle, so an error recorded by one can't make the next pass.
        auto r = gzipReader(path("a.gz"));
        EXPECT_EQ(r->dup(), nullptr);
        EXPECT_EQ(r->error(), EINVAL);
    }
    {
        auto r = gzipReader(path("a.gz"));
        ASSERT_EQ(r->read(buf, 5), 5);
        EXPECT_EQ(r->seek(0, SEEK_CUR), 5); // the tell form works
        EXPECT_EQ(r->error(), 0);
        EXPECT_EQ(r->seek(0, SEEK_SET), -1);
        EXPECT_EQ(r->error(), EINVAL);
    }
    struct Case {
        const char* what;
        bool writer;
        // Lambdas without captures convert to this plain function pointer; the casts to int give
        // read and write the same result type as flush.
        int (*op)(GzipHandle&, char*);
    } cases[] = {
        {"write to reader", false, [](GzipHandle& h, char* b) { return (int)h.write(b, 1); }},
        {"flush reader", false, [](GzipHandle& h, char*) { return h.flush(); }},
        {"read writer", true, [](GzipHandle& h, char* b) { return (int)h.read(b, 1); }},
        {"read_until writer", true, [](GzipHandle& h, char* b) { return (int)h.read_until(b, 1, '\n'); }},
        {"fill writer", true, [](GzipHandle& h, char*) { return h.fill(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = c.writer ? gzipWriter(path("w.gz")) : gzipReader(path("a.gz"));
        EXPECT_EQ(c.op(*h, buf), -1);
        EXPECT_EQ(h->error(), EBADF);
    }
    // A closed handle has no inner handle left.
    auto r = gzipReader(path("a.gz"));
    // The first close succeeds and gives up the inner handle; reads, size and a second close then
    // fail.
    EXPECT_EQ(r->close(), 0);
    EXPECT_EQ(r->read(buf, 1), -1);
    EXPECT_EQ(r->error(), EBADF);
    EXPECT_EQ(r->size(), -1);
    EXPECT_EQ(r->close(), -1);
    // Without an inner handle at all.
    GzipHandle none(nullptr, -1);
    EXPECT_EQ(none.read(buf, 1), -1);
    EXPECT_EQ(none.error(), EBADF);
    EXPECT_EQ(none.size(), -1);
    EXPECT_EQ(none.mtime(), -1);
}

TEST_F(GzipTest, SizeAndTimeAreTheInnerHandles) {
    writeFile(path("a"), text(5000, 8));
    ASSERT_EQ(run("gzip '" + path("a") + "'"), 0);
    auto r = gzipReader(path("a.gz"));
    EXPECT_EQ(r->size(), static_cast<int64_t>(readFile(path("a.gz")).size()));
    EXPECT_GT(r->mtime(), 0);
}

TEST_F(GzipTest, WriteFailureReachesClose) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto w = gzipWriter("/dev/full");
    // /dev/full can be opened but refuses each write with ENOSPC. Noise this long can't be held
    // back in the buffer, so the failure already shows in write.
    const std::string data = noise(300000, 9);
    ssize_t n = w->write(data.data(), data.size());
    EXPECT_EQ(n, -1);
    EXPECT_EQ(w->close(), -1);
    EXPECT_EQ(w->error(), ENOSPC);
}

TEST_F(GzipTest, SmallOutputFailureReachesClose) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto w = gzipWriter("/dev/full");
    // One byte stays in the buffers, so write still succeeds and close is the first to meet the
    // full device.
    ASSERT_EQ(w->write("x", 1), 1);
    EXPECT_EQ(w->close(), -1);
    EXPECT_EQ(w->error(), ENOSPC);
}

// A digit in the mode sets the level, u means 0 and wins over a digit, and a mode with neither
// gives -1.
TEST_F(GzipTest, LevelFromMode) {
    struct Case {
        const char* mode;
        int level;
    } cases[] = {
        {"w", -1}, {"r", -1}, {"w1", 1}, {"w9", 9}, {"wb6", 6}, {"wu", 0}, {"w9u", 0}, {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(GzipHandle::levelFromMode(c.mode), c.level) << c.mode;
}

TEST_F(GzipTest, BadLevelIsRefused) {
    // Deflate levels end at 9. The constructor has no result to return, so it records the error
    // and later writes fail.
    auto w = gzipWriter(path("bad.gz"), 12);
    EXPECT_EQ(w->error(), EINVAL);
    EXPECT_EQ(w->write("x", 1), -1);
}

// The gzip header's XFL byte tells the level class (2 best, 4 fastest, 0 other).
TEST_F(GzipTest, SiblingsTakeTheModesLevel) {
    // The base is needed just to call openSibling and is never read, so an empty file will do.
    writeFile(path("src"), "");
    auto base = gzipReader(path("src"));
    const std::string data = text(100000, 10);
    struct Case {
        const char* mode;
        int xfl;
        bool stored;
    } cases[] = {
        {"w", 0, false},
        {"w9", 2, false},
        {"w1", 4, false},
        {"wu", 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string p = path(std::string("sib_") + c.mode + ".gz");
        std::unique_ptr<IOHandle> w(base->openSibling(p.c_str(), c.mode));
        ASSERT_NE(w, nullptr);
        ASSERT_NE(dynamic_cast<GzipHandle*>(w.get()), nullptr);
        ASSERT_TRUE(w->isWriter());
        ASSERT_EQ(w->write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(w->close(), 0);
        const std::string bytes = readFile(p);
        // A gzip header has 10 bytes, so index 8 exists past this check.
        ASSERT_GT(bytes.size(), 10u);
        EXPECT_EQ(static_cast<unsigned char>(bytes[8]), c.xfl);
        EXPECT_EQ(bytes.size() > data.size(), c.stored);
        EXPECT_EQ(readGz(p), data);
    }
    // A reader sibling, and a sibling that cannot be opened.
    std::unique_ptr<IOHandle> r(base->openSibling(path("sib_w.gz").c_str(), "r"));
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->isWriter());
    ssize_t last = 1;
    EXPECT_EQ(readAll(*r, 5000, &last), data);
    EXPECT_EQ(base->openSibling(path("missing/x.gz").c_str(), "r"), nullptr);
}

// A memory range works as the inner handle of a reader.
TEST_F(GzipTest, ReadsFromMemory) {
    const std::string data = text(70000, 11);
    writeFile(path("m"), data);
    ASSERT_EQ(run("gzip '" + path("m") + "'"), 0);
    const std::string gz = readFile(path("m.gz"));
    // The memory handle reads gz in place, so gz is declared first and outlives r.
    GzipHandle r(new MemoryIOHandle(gz.data(), static_cast<int64_t>(gz.size()), 0), -1);
    ssize_t last = 1;
    EXPECT_EQ(readAll(r, 3000, &last), data);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(r.size(), static_cast<int64_t>(gz.size()));
    EXPECT_EQ(r.close(), 0);
}

} // namespace

} // namespace quiravel
