#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/thread_coop.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/deflate.h"

namespace quiravel {

namespace {

using testutil::haveTool;
using testutil::readFile;
using testutil::run;
using testutil::tempPath;
using testutil::writeFile;

// Text-like bytes that compress to roughly a third.
std::string textData(size_t n, uint32_t seed = 1) {
    return testutil::lcgText(n, seed, "ACGTACGTNNacgt\t\n0123456789");
}

// Bytes that do not compress at all.
std::string randomData(size_t n, uint64_t seed = 99) {
    std::string s(n, '\0');
    uint64_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = (char)(x >> 32);
    }
    return s;
}

using Handle = std::unique_ptr<BGZFHandle>;

Handle openWriter(const std::string& path, int level = -1) {
    IOHandle* inner = IOHandle::open(path.c_str(), "w").release();
    if (!inner) return nullptr;
    return Handle(new BGZFHandle(inner, level));
}

Handle openReader(const std::string& path) {
    IOHandle* inner = IOHandle::open(path.c_str(), "r").release();
    if (!inner) return nullptr;
    return Handle(new BGZFHandle(inner, -1));
}

// Writes `data` in pieces of the given sizes (cycled).
void writeBgzf(const std::string& path, const std::string& data, int level = -1,
               std::vector<size_t> pieces = {100000}) {
    Handle w = openWriter(path, level);
    ASSERT_NE(w, nullptr);
    size_t i = 0, p = 0;
    while (i < data.size()) {
        size_t k = std::min(pieces[p++ % pieces.size()], data.size() - i);
        ASSERT_EQ(w->write(data.data() + i, k), (ssize_t)k);
        i += k;
    }
    ASSERT_EQ(w->close(), 0) << w->strerror();
}

// Reads to the end; returns what was read and the last result (0 or -1).
std::string readAll(IOHandle* h, int* last = nullptr, size_t piece = 10000) {
    std::string out;
    std::vector<char> buf(piece);
    for (;;) {
        ssize_t n = h->read(buf.data(), piece);
        if (n <= 0) {
            if (last) *last = (int)n;
            break;
        }
        out.append(buf.data(), (size_t)n);
    }
    return out;
}

std::string readBgzfFile(const std::string& path, int* last = nullptr) {
    Handle r = openReader(path);
    EXPECT_NE(r, nullptr);
    if (!r) return {};
    return readAll(r.get(), last);
}

struct BlockInfo {
    int64_t address;
    int size;
    int isize;
};

// Walks the blocks of a BGZF file by their BSIZE fields.
std::vector<BlockInfo> blocksOf(const std::string& bytes) {
    std::vector<BlockInfo> out;
    size_t pos = 0;
    while (pos + 18 <= bytes.size()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
        int size = (p[16] | (p[17] << 8)) + 1;
        if (pos + (size_t)size > bytes.size()) break;
        const unsigned char* t = p + size - 4;
        int isize = (int)(t[0] | (t[1] << 8) | (t[2] << 16) | ((uint32_t)t[3] << 24));
        out.push_back({(int64_t)pos, size, isize});
        pos += (size_t)size;
    }
    return out;
}

// A pool whose workers serve tasks until it is shut down.
class Pool {
public:
    explicit Pool(int workers) {
        for (int i = 0; i < workers; ++i) coop.start(nullptr);
    }
    ~Pool() { coop.shutdown(); }
    thread_coop coop;
};

struct CallbackLog {
    std::vector<std::pair<int64_t, int64_t>> calls;
    static void record(void* self, int64_t prov, int64_t real) {
        static_cast<CallbackLog*>(self)->calls.emplace_back(prov, real);
    }
};

} // namespace

TEST(Bgzf, CompressLevelFromMode) {
    struct Case {
        const char* mode;
        int level;
    };
    const Case cases[] = {{"wb1", 1},   {"wbu", 0}, {"wb", -1}, {"w9", 9}, {"r", -1},
                          {"wb12", 12}, {"u", 0},   {"w1u", 0}, {"", -1},  {"w 5x7", 5}};
    for (const Case& c : cases) EXPECT_EQ(compressLevelFromMode(c.mode), c.level) << c.mode;
}

TEST(Bgzf, RoundTripSizesAndLevels) {
    struct Case {
        size_t size;
        int level;
        int dataBlocks; // blocks before the end-of-file block
    };
    const Case cases[] = {
        {0, -1, 0},     {1, -1, 1},     {65280, -1, 1}, {65281, -1, 2},
        {200000, 0, 4}, {200000, 1, 4}, {200000, 9, 4}, {200000, 42, 4}, // 42 means default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " level " << c.level);
        std::string data = textData(c.size, (uint32_t)c.size);
        std::string path = tempPath("rt.gz");
        writeBgzf(path, data, c.level, {1, 7000, 65280, 100000});
        std::string bytes = readFile(path);
        auto blocks = blocksOf(bytes);
        ASSERT_EQ((int)blocks.size(), c.dataBlocks + 1);
        EXPECT_EQ(bytes.substr(bytes.size() - 28), std::string((const char*)BGZFHandle::kEofBlock, 28));
        for (int i = 0; i < c.dataBlocks; ++i) {
            EXPECT_LE(blocks[i].isize, BGZFHandle::kMaxBlockData);
            EXPECT_LE(blocks[i].size, BGZFHandle::kBlockSize);
        }
        int last = 1;
        EXPECT_EQ(readBgzfFile(path, &last), data);
        EXPECT_EQ(last, 0);
        // Reads with room for whole blocks take another path.
        Handle r = openReader(path);
        EXPECT_EQ(readAll(r.get(), &last, 150000), data);
        EXPECT_EQ(last, 0);
        EXPECT_EQ(r->seek(0, SEEK_CUR), (int64_t)(bytes.size() << 16));
    }
}

TEST(Bgzf, FullBlockFlushesAtOnce) {
    std::string path = tempPath("full.gz");
    Handle w = openWriter(path);
    std::string data = textData(65281);
    ASSERT_EQ(w->write(data.data(), 65280), 65280);
    EXPECT_EQ(w->blockIndex(), 1);
    EXPECT_EQ(w->blockOffset(), 0);
    EXPECT_GT(w->blockAddress(), 0);
    ASSERT_EQ(w->write(data.data() + 65280, 1), 1);
    EXPECT_EQ(w->blockIndex(), 1);
    EXPECT_EQ(w->blockOffset(), 1);
    EXPECT_EQ(w->vtell(), (1 << 16) | 1);
    ASSERT_EQ(w->close(), 0);
    auto blocks = blocksOf(readFile(path));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].isize, 65280);
    EXPECT_EQ(blocks[1].isize, 1);
}

TEST(Bgzf, EmptyWriterWritesOnlyTheEndOfFileBlock) {
    std::string path = tempPath("empty.gz");
    {
        Handle w = openWriter(path);
        ASSERT_NE(w, nullptr);
    } // the destructor closes
    EXPECT_EQ(readFile(path), std::string((const char*)BGZFHandle::kEofBlock, 28));
    testing::internal::CaptureStderr();
    Handle r = openReader(path);
    char c;
    EXPECT_EQ(r->read(&c, 1), 0);
    EXPECT_EQ(r->read(&c, 1), 0);
    EXPECT_EQ(r->error(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Bgzf, IndependentToolAcceptsOurOutput) {
    if (!haveTool("bgzip")) GTEST_SKIP() << "bgzip not installed";
    std::string data = textData(1000000, 5) + randomData(150000);
    for (int level : {-1, 0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        std::string path = tempPath("tool_" + std::to_string(level + 1) + ".gz");
        writeBgzf(path, data, level, {333, 65280, 70000});
        EXPECT_EQ(run("bgzip -t " + path), 0);
        EXPECT_EQ(run("bgzip -dc " + path + " > " + path + ".out"), 0);
        EXPECT_EQ(readFile(path + ".out"), data);
    }
}

TEST(Bgzf, SeeksToEveryOffsetOfAToolIndex) {
    if (!haveTool("bgzip")) GTEST_SKIP() << "bgzip not installed";
    std::string data = textData(700000, 8);
    std::string plain = tempPath("indexed.txt");
    writeFile(plain, data);
    std::string gz = tempPath("indexed.txt.gz"), gzi = tempPath("indexed.gzi");
    ASSERT_EQ(run("bgzip -i -c -I " + gzi + " " + plain + " > " + gz), 0);
    // The .gzi: a count, then (compressed, uncompressed) offset pairs, all
    // little-endian 64-bit.
    std::string idx = readFile(gzi);
    ASSERT_GE(idx.size(), 8u);
    uint64_t n;
    memcpy(&n, idx.data(), 8);
    ASSERT_EQ(idx.size(), 8 + n * 16);
    ASSERT_GT(n, 5u);
    std::vector<std::pair<uint64_t, uint64_t>> points{{0, 0}};
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t c, u;
        memcpy(&c, idx.data() + 8 + i * 16, 8);
        memcpy(&u, idx.data() + 16 + i * 16, 8);
        points.emplace_back(c, u);
    }
    Handle r = openReader(gz);
    // Every block start, plus an offset inside each block; in an order that
    // jumps back and forth.
    std::vector<size_t> order;
    for (size_t i = 0; i < points.size(); ++i) order.push_back((i * 7) % points.size());
    for (size_t i : order) {
        for (uint64_t within : {0, 1, 1000}) {
            uint64_t c = points[i].first, u = points[i].second + within;
            if (u >= data.size()) continue;
            SCOPED_TRACE(testing::Message() << "block " << i << " +" << within);
            int64_t v = (int64_t)((c << 16) | within);
            ASSERT_EQ(r->seek(v, SEEK_SET), v);
            EXPECT_EQ(r->seek(0, SEEK_CUR), v);
            char buf[100];
            size_t want = std::min<size_t>(sizeof buf, data.size() - u);
            ASSERT_EQ(r->read(buf, sizeof buf), (ssize_t)want);
            EXPECT_EQ(std::string(buf, want), data.substr(u, want));
        }
    }
}

TEST(Bgzf, ConcatenatedFilesReadAsOne) {
    std::string a = textData(150000, 1), b = textData(70000, 2);
    std::string pa = tempPath("cat_a.gz"), pb = tempPath("cat_b.gz"), pc = tempPath("cat_ab.gz");
    writeBgzf(pa, a);
    writeBgzf(pb, b, 1);
    writeFile(pc, readFile(pa) + readFile(pb));
    testing::internal::CaptureStderr();
    EXPECT_EQ(readBgzfFile(pc), a + b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (haveTool("bgzip")) {
        // Files compressed by the independent tool, concatenated with ours.
        std::string plain = tempPath("cat_c.txt"), pcz = tempPath("cat_c.txt.gz");
        std::string c = textData(90000, 3);
        writeFile(plain, c);
        ASSERT_EQ(run("bgzip -c " + plain + " > " + pcz), 0);
        writeFile(pc, readFile(pcz) + readFile(pa) + readFile(pcz));
        EXPECT_EQ(readBgzfFile(pc), c + a + c);
    }
}

TEST(Bgzf, ReadUntilAcrossBlocks) {
    std::string data;
    for (int i = 0; i < 30000; ++i)
        data += "line " + std::to_string(i) + " " + std::string(i % 13, 'x') + "\n";
    std::string path = tempPath("lines.gz");
    writeBgzf(path, data);
    Handle r = openReader(path);
    std::string got;
    char buf[64];
    int lines = 0;
    for (;;) {
        ssize_t n = r->read_until(buf, sizeof buf, '\n');
        ASSERT_GE(n, 0);
        if (n == 0) break;
        ASSERT_EQ(buf[n - 1], '\n');
        got.append(buf, (size_t)n);
        ++lines;
    }
    EXPECT_EQ(lines, 30000);
    EXPECT_EQ(got, data);
}

TEST(Bgzf, SeekWithinTheCurrentBlockAndTellAtBlockEnds) {
    std::string data = textData(200000, 4);
    std::string path = tempPath("seek.gz");
    writeBgzf(path, data);
    auto blocks = blocksOf(readFile(path));
    ASSERT_GE(blocks.size(), 4u);
    Handle r = openReader(path);
    std::vector<char> buf(65280);
    // A read that ends exactly at the end of the first block: the position is
    // the next block's start.
    ASSERT_EQ(r->read(buf.data(), 65280), 65280);
    EXPECT_EQ(r->seek(0, SEEK_CUR), blocks[1].address << 16);
    ASSERT_EQ(r->read(buf.data(), 10), 10);
    EXPECT_EQ(r->seek(0, SEEK_CUR), (blocks[1].address << 16) | 10);
    // Back inside the block being read: only the cursor moves.
    int64_t seeksBefore = (int64_t)r->stats().seeks;
    ASSERT_EQ(r->seek((blocks[1].address << 16) | 5, SEEK_SET), (blocks[1].address << 16) | 5);
    EXPECT_EQ((int64_t)r->stats().seeks, seeksBefore);
    ASSERT_EQ(r->read(buf.data(), 20), 20);
    EXPECT_EQ(std::string(buf.data(), 20), data.substr(65280 + 5, 20));
    // To another block and back to the start.
    ASSERT_EQ(r->seek((blocks[3].address << 16) | 100, SEEK_SET), (blocks[3].address << 16) | 100);
    ASSERT_EQ(r->read(buf.data(), 20), 20);
    EXPECT_EQ(std::string(buf.data(), 20), data.substr(3 * 65280 + 100, 20));
    ASSERT_EQ(r->seek(0, SEEK_SET), 0);
    EXPECT_EQ(readAll(r.get()), data);
    // An offset past the end of its block is refused on reading.
    ASSERT_EQ(r->seek((blocks[0].address << 16) | 65300, SEEK_SET), (blocks[0].address << 16) | 65300);
    EXPECT_EQ(r->read(buf.data(), 1), -1);
    EXPECT_STREQ(r->strerror(), "usage error");
    // Other whence values are usage errors too; the error clears itself.
    EXPECT_EQ(r->seek(5, SEEK_END), -1);
    EXPECT_EQ(r->seek(0, SEEK_SET), 0);
    EXPECT_EQ(r->read(buf.data(), 3), 3);
    EXPECT_EQ(r->error(), 0);
}

TEST(Bgzf, WriterCannotSeekButRecovers) {
    std::string path = tempPath("wseek.gz");
    Handle w = openWriter(path);
    ASSERT_EQ(w->write("abc", 3), 3);
    EXPECT_EQ(w->seek(0, SEEK_SET), -1);
    EXPECT_STREQ(w->strerror(), "usage error");
    EXPECT_EQ(w->seek(0, SEEK_CUR), 3); // the tell form works
    ASSERT_EQ(w->write("def", 3), 3);
    EXPECT_EQ(w->error(), 0);
    char c;
    EXPECT_EQ(w->read(&c, 1), -1);
    EXPECT_EQ(w->dup(), nullptr);
    ASSERT_EQ(w->close(), 0);
    EXPECT_EQ(readBgzfFile(path), "abcdef");
}

namespace {
// Ways of reading a damaged file: small reads through the block buffer (4080
// divides the block size, so block boundaries are read boundaries), large
// reads that inflate whole blocks straight into the caller's memory, and
// small reads with the read-ahead.
struct ReadMode {
    const char* what;
    size_t piece;
    bool ahead;
};
const ReadMode kReadModes[] = {
    {"small reads", 4080, false}, {"large reads", 200000, false}, {"read-ahead", 4080, true}};

// The bytes delivered before a failure: exactly `readable` for block-aligned
// small reads; a prefix that lost at most the failing call's piece otherwise.
void expectDelivered(const std::string& got, const std::string& data, size_t readable, size_t piece,
                     bool failed) {
    if (piece == 4080 || !failed) {
        EXPECT_EQ(got, data.substr(0, readable));
        return;
    }
    EXPECT_LE(got.size(), readable);
    EXPECT_LT(readable - got.size(), piece);
    EXPECT_TRUE(got == data.substr(0, got.size()));
}
} // namespace

TEST(Bgzf, TruncationAndMissingEndOfFileBlock) {
    std::string data = textData(4 * 65280, 6);
    std::string path = tempPath("whole.gz");
    writeBgzf(path, data);
    std::string bytes = readFile(path);
    auto blocks = blocksOf(bytes);
    ASSERT_EQ(blocks.size(), 5u);
    struct Case {
        const char* what;
        size_t cut;
        size_t readable;   // uncompressed bytes before the failure or end
        const char* error; // null: clean end
        bool warns;
    };
    const Case cases[] = {
        {"cut inside block data", (size_t)blocks[2].address + 100, 2 * 65280, "truncated file", false},
        {"cut inside a header", (size_t)blocks[2].address + 10, 2 * 65280, "corrupted or invalid header",
         false},
        {"cut after a header", (size_t)blocks[2].address + 18, 2 * 65280, "truncated file", false},
        {"no end-of-file block", (size_t)blocks[4].address, 4 * 65280, nullptr, true},
        {"complete", bytes.size(), 4 * 65280, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string cutPath = tempPath("cut.gz");
        writeFile(cutPath, bytes.substr(0, c.cut));
        for (ReadMode m : kReadModes) {
            SCOPED_TRACE(m.what);
            Pool pool(3);
            Handle r = openReader(cutPath);
            if (m.ahead) {
                ASSERT_EQ(r->setReadAhead(&pool.coop, 4), 1);
            }
            testing::internal::CaptureStderr();
            int last = 1;
            std::string got = readAll(r.get(), &last, m.piece);
            std::string err = testing::internal::GetCapturedStderr();
            expectDelivered(got, data, c.readable, m.piece, c.error != nullptr);
            if (c.error) {
                EXPECT_EQ(last, -1);
                EXPECT_STREQ(r->strerror(), c.error);
                // Sticky.
                char buf[4];
                EXPECT_EQ(r->read(buf, 4), -1);
                EXPECT_EQ(r->close(), -1);
            } else {
                EXPECT_EQ(last, 0);
                EXPECT_EQ(r->error(), 0);
            }
            EXPECT_EQ(err.find("truncated") != std::string::npos, c.warns) << err;
        }
    }
}

TEST(Bgzf, CorruptBlocksAreErrors) {
    std::string data = textData(3 * 65280, 12);
    std::string path = tempPath("corrupt_src.gz");
    writeBgzf(path, data);
    const std::string bytes = readFile(path);
    auto blocks = blocksOf(bytes);
    ASSERT_EQ(blocks.size(), 4u);
    const size_t b1 = (size_t)blocks[1].address, e1 = b1 + (size_t)blocks[1].size;
    const size_t b2 = (size_t)blocks[2].address;
    auto flip = [](size_t pos, unsigned char x) {
        return [pos, x](std::string& s) { s[pos] = (char)((unsigned char)s[pos] ^ x); };
    };
    auto setSize = [](size_t block, int bsize) {
        return [block, bsize](std::string& s) {
            s[block + 16] = (char)(bsize & 0xff);
            s[block + 17] = (char)(bsize >> 8);
        };
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        size_t readable;   // uncompressed bytes delivered before the failure
        const char* error; // null: any error
    };
    const Case cases[] = {
        {"magic", flip(b1, 0xff), 65280, "corrupted or invalid header"},
        {"compression method", flip(b1 + 2, 0x01), 65280, "corrupted or invalid header"},
        {"no extra field flag", flip(b1 + 3, 0x04), 65280, "corrupted or invalid header"},
        {"subfield id", flip(b1 + 12, 0x20), 65280, "corrupted or invalid header"},
        {"block size below header and trailer", setSize(b1, 10), 65280, "corrupted or invalid header"},
        {"block size past the end of the file", setSize(b2, 0xffff), 2 * 65280, "truncated file"},
        {"ISIZE", flip(e1 - 4, 0x01), 65280, "zlib error"},
        {"ISIZE huge", flip(e1 - 1, 0x10), 65280, "zlib error"},
        {"CRC32", flip(e1 - 8, 0x01), 65280, "CRC32 checksum mismatch"},
        {"deflate data", flip(b1 + 18 + 500, 0x55), 65280, nullptr},
        {"deflate block header", flip(b1 + 18, 0x06), 65280, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = bytes;
        c.damage(bad);
        std::string badPath = tempPath("corrupt.gz");
        writeFile(badPath, bad);
        for (ReadMode m : kReadModes) {
            SCOPED_TRACE(m.what);
            Pool pool(2);
            Handle r = openReader(badPath);
            if (m.ahead) {
                ASSERT_EQ(r->setReadAhead(&pool.coop, 3), 1);
            }
            int last = 1;
            std::string got = readAll(r.get(), &last, m.piece);
            EXPECT_EQ(last, -1);
            expectDelivered(got, data, c.readable, m.piece, true);
            EXPECT_NE(r->error(), 0);
            if (c.error) {
                EXPECT_STREQ(r->strerror(), c.error);
            }
        }
    }
}

TEST(Bgzf, RandomDamageNeverCrashes) {
    std::string data = textData(150000, 13);
    std::string path = tempPath("fuzz_src.gz");
    writeBgzf(path, data, 1);
    const std::string bytes = readFile(path);
    uint64_t x = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string bad = bytes;
        int flips = 1 + round % 4;
        for (int f = 0; f < flips; ++f) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            bad[x % bad.size()] ^= (char)(1 + (x >> 40) % 255);
        }
        if (round % 5 == 0) bad.resize((x >> 20) % bad.size());
        MemoryIOHandle* inner = new MemoryIOHandle(bad.data(), (int64_t)bad.size(), 0);
        BGZFHandle r(inner, -1);
        testing::internal::CaptureStderr();
        int last = 1;
        std::string got = readAll(&r, &last, round % 2 ? 4096 : 100000);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(last == 0 || last == -1);
        if (last == 0) {
            // Damage that is not detected can only be in bytes nobody reads
            // (the header's MTIME, XFL, OS fields).
            EXPECT_EQ(got, data.substr(0, got.size()));
        }
    }
}

TEST(Bgzf, DupReadsIndependently) {
    std::string data = textData(300000, 21);
    std::string path = tempPath("dup.gz");
    writeBgzf(path, data);
    Handle r = openReader(path);
    std::vector<char> buf(150000);
    ASSERT_EQ(r->read(buf.data(), buf.size()), (ssize_t)buf.size());
    std::unique_ptr<IOHandle> d(r->dup());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isDuplicate());
    EXPECT_EQ(readAll(d.get()), data);
    EXPECT_EQ(readAll(r.get()), data.substr(150000));
    // A sibling opened through the handle is a BGZF handle of the same level.
    Handle w = openWriter(tempPath("sib_src.gz"), 3);
    std::unique_ptr<IOHandle> s(w->openSibling(tempPath("sib.gz").c_str(), "w"));
    ASSERT_NE(dynamic_cast<BGZFHandle*>(s.get()), nullptr);
    EXPECT_EQ(static_cast<BGZFHandle*>(s.get())->level(), 3);
    std::unique_ptr<IOHandle> s2(w->openSibling(tempPath("sib2.gz").c_str(), "w7"));
    EXPECT_EQ(static_cast<BGZFHandle*>(s2.get())->level(), 7);
}

TEST(Bgzf, ReadAheadMatchesPlainReading) {
    std::string data = textData(2000000, 31);
    std::string path = tempPath("ahead.gz");
    writeBgzf(path, data);
    auto blocks = blocksOf(readFile(path));
    for (int workers : {0, 1, 4}) {
        SCOPED_TRACE(workers);
        Pool pool(workers);
        Handle r = openReader(path);
        ASSERT_EQ(r->setReadAhead(&pool.coop, 8), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(readAll(r.get(), nullptr, 7777), data);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Seeks restart the read-ahead at the target.
        size_t expectPos = 0;
        for (size_t i : {size_t(5), size_t(1), size_t(29), size_t(0), size_t(20)}) {
            int64_t v = (blocks[i].address << 16) | 77;
            ASSERT_EQ(r->seek(v, SEEK_SET), v);
            std::vector<char> buf(100000);
            size_t start = i * 65280 + 77;
            size_t want = std::min(buf.size(), data.size() - start);
            ASSERT_EQ(r->read(buf.data(), buf.size()), (ssize_t)want);
            EXPECT_EQ(std::string(buf.data(), want), data.substr(start, want));
            expectPos = start + want;
        }
        // Turning it off mid-stream carries on at the same place.
        int64_t here = r->seek(0, SEEK_CUR);
        ASSERT_EQ(r->setReadAhead(nullptr, 0), 1);
        EXPECT_EQ(r->seek(0, SEEK_CUR), here);
        std::vector<char> buf(1000);
        ASSERT_EQ(r->read(buf.data(), 1000), 1000);
        EXPECT_EQ(std::string(buf.data(), 1000), data.substr(expectPos, 1000));
        EXPECT_EQ(readAll(r.get()), data.substr(expectPos + 1000));
    }
}

TEST(Bgzf, AsyncWriterIsByteIdenticalToSyncWriter) {
    // Over a thousand blocks of mixed compressibility and sizes: odd-sized
    // writes, full blocks flushed by the writer and partial ones by flush().
    std::string data;
    for (int i = 0; i < 70; ++i)
        data += textData(400000 + 1000 * (size_t)i, (uint32_t)i) + randomData(3000, (uint64_t)i + 1);
    auto writeAll = [&data](BGZFHandle& w) {
        const size_t pieces[] = {1000, 65280, 13000, 7, 40000};
        size_t i = 0, p = 0;
        while (i < data.size()) {
            size_t k = std::min(pieces[p % 5], data.size() - i);
            ASSERT_EQ(w.write(data.data() + i, k), (ssize_t)k);
            if (++p % 4 != 0) {
                ASSERT_EQ(w.flush(), 0);
            }
            i += k;
        }
        ASSERT_EQ(w.close(), 0) << w.strerror();
    };
    std::string syncPath = tempPath("sync.gz"), asyncPath = tempPath("async.gz");
    {
        Handle w = openWriter(syncPath, 1);
        writeAll(*w);
    }
    const std::string syncBytes = readFile(syncPath);
    ASSERT_GT(blocksOf(syncBytes).size(), 1000u);
    EXPECT_EQ(readBgzfFile(syncPath), data);
    for (int workers : {4, 0}) {
        SCOPED_TRACE(workers);
        Pool pool(workers);
        Handle w = openWriter(asyncPath, 1);
        ASSERT_EQ(w->setAsync(&pool.coop, nullptr, nullptr, nullptr), 1);
        EXPECT_TRUE(w->isAsync());
        writeAll(*w);
        EXPECT_TRUE(readFile(asyncPath) == syncBytes);
    }
}

TEST(Bgzf, BlockCallbackReportsEveryBlockInOrder) {
    Pool pool(4);
    std::string data = textData(40 * 65280 + 500, 41);
    std::string path = tempPath("callback.gz");
    CallbackLog log;
    Handle w = openWriter(path, 1);
    ASSERT_EQ(w->setAsync(&pool.coop, &CallbackLog::record, &log, nullptr), 1);
    for (size_t i = 0; i < data.size(); i += 10000)
        ASSERT_GT(w->write(data.data() + i, std::min<size_t>(10000, data.size() - i)), 0);
    ASSERT_EQ(w->sync(), 0);
    // Every full block, then the current position.
    ASSERT_EQ(log.calls.size(), 41u);
    std::vector<std::pair<int64_t, int64_t>> before = log.calls;
    ASSERT_EQ(w->close(), 0);
    auto blocks = blocksOf(readFile(path));
    ASSERT_EQ(blocks.size(), 42u); // 41 data blocks + end-of-file block
    for (size_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(before[i].first, ((int64_t)i << 16) | 65280);
        EXPECT_EQ(before[i].second, (blocks[i].address << 16) | 65280);
    }
    EXPECT_EQ(before[40].first, (40 << 16) | 500);
    EXPECT_EQ(before[40].second, (blocks[40].address << 16) | 500);
    // Closing reports the last block and the final position once more.
    ASSERT_EQ(log.calls.size(), 43u);
    EXPECT_EQ(log.calls[41].first, (40 << 16) | 500);
    EXPECT_EQ(log.calls[41].second, (blocks[40].address << 16) | 500);
    EXPECT_EQ(log.calls[42].first, 41 << 16);
    EXPECT_EQ(log.calls[42].second, blocks[41].address << 16);
}

namespace {
// Records provisional offsets as a BAM writer does and translates them with
// the block callback.
struct OffsetTranslator {
    std::vector<int64_t> pending; // provisional offsets not yet translated
    size_t done = 0;
    std::vector<int64_t> real;
    static void onBlock(void* self, int64_t prov, int64_t realEnd) {
        auto* t = static_cast<OffsetTranslator*>(self);
        int64_t block = prov >> 16;
        int64_t len = prov & 0xffff;
        while (t->done < t->pending.size()) {
            int64_t p = t->pending[t->done];
            if ((p >> 16) != block || (p & 0xffff) > len) break;
            t->real.push_back(((realEnd >> 16) << 16) | (p & 0xffff));
            ++t->done;
        }
    }
};
} // namespace

TEST(Bgzf, ProvisionalOffsetsTranslateToSeekableOffsets) {
    Pool pool(3);
    std::string path = tempPath("records.gz");
    OffsetTranslator tr;
    std::vector<std::string> records;
    {
        Handle w = openWriter(path);
        ASSERT_EQ(w->setAsync(&pool.coop, &OffsetTranslator::onBlock, &tr, nullptr), 1);
        for (int i = 0; i < 5000; ++i) {
            std::string rec =
                "record" + std::to_string(i) + ":" + textData(50 + (size_t)(i * 37) % 900, (uint32_t)i);
            ASSERT_EQ(w->reserve((int)rec.size()), 0);
            tr.pending.push_back(w->vtell());
            ASSERT_EQ(w->write(rec.data(), rec.size()), (ssize_t)rec.size());
            records.push_back(rec);
        }
        ASSERT_EQ(w->close(), 0);
    }
    ASSERT_EQ(tr.real.size(), records.size());
    Handle r = openReader(path);
    for (size_t i = 0; i < records.size(); i += 97) {
        ASSERT_EQ(r->seek(tr.real[i], SEEK_SET), tr.real[i]);
        std::string got(records[i].size(), '\0');
        ASSERT_EQ(r->read(&got[0], got.size()), (ssize_t)got.size());
        EXPECT_EQ(got, records[i]) << i;
    }
}

TEST(Bgzf, SlotCountFollowsTheMemoryBudget) {
    Pool pool(8);
    struct Case {
        int64_t budget; // -1: no budget callback
        int slots;
    };
    // Twice the thread count by default; a budget may raise it.
    const Case cases[] = {{-1, 16},        {64 << 20, 1024}, {128 << 10, 16},
                          {1LL << 40, 16}, {16 << 20, 256},  {1 << 20, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        MallocIOHandle* inner = new MallocIOHandle;
        BGZFHandle w(inner, -1);
        int64_t budget = c.budget;
        auto cb = [](void* data, int) -> int64_t { return *static_cast<int64_t*>(data); };
        ASSERT_EQ(w.setAsync(&pool.coop, nullptr, &budget, c.budget < 0 ? nullptr : +cb), 1);
        EXPECT_EQ(w.asyncSlots(), c.slots);
    }
    // Readers do not compress.
    std::string path = tempPath("slots.gz");
    writeBgzf(path, "x");
    Handle r = openReader(path);
    EXPECT_EQ(r->setAsync(&pool.coop, nullptr, nullptr, nullptr), 0);
}

TEST(Bgzf, SetAsyncTwiceDrainsTheFirst) {
    Pool pool(4);
    std::string data = textData(30 * 65280, 51);
    std::string path = tempPath("twice.gz"), ref = tempPath("twice_ref.gz");
    writeBgzf(ref, data, 1, {65280});
    CallbackLog first, second;
    Handle w = openWriter(path, 1);
    ASSERT_EQ(w->setAsync(&pool.coop, &CallbackLog::record, &first, nullptr), 1);
    ASSERT_EQ(w->write(data.data(), 10 * 65280 + 10), 10 * 65280 + 10);
    ASSERT_EQ(w->setAsync(&pool.coop, &CallbackLog::record, &second, nullptr), 1);
    // Ten full blocks and the current position, all before the second period.
    ASSERT_EQ(first.calls.size(), 11u);
    EXPECT_EQ(first.calls.back().first, (10 << 16) | 10);
    ASSERT_EQ(w->write(data.data() + 10 * 65280 + 10, data.size() - 10 * 65280 - 10),
              (ssize_t)(data.size() - 10 * 65280 - 10));
    ASSERT_EQ(w->setAsync(nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_FALSE(w->isAsync());
    EXPECT_EQ(second.calls.size(), 20u + 1u);
    EXPECT_EQ(second.calls.front().first, (10 << 16) | 65280);
    ASSERT_EQ(w->close(), 0);
    EXPECT_TRUE(readFile(path) == readFile(ref));
    EXPECT_EQ(first.calls.size(), 11u);
}

TEST(Bgzf, InnerWriteFailureIsReportedAndNothingLooksFinished) {
    // The inner handle holds 150 KB: incompressible blocks stop fitting after
    // the second one.
    for (int workers : {-1, 0, 4}) { // -1: synchronous
        SCOPED_TRACE(workers);
        std::unique_ptr<Pool> pool(workers >= 0 ? new Pool(workers) : nullptr);
        std::vector<char> storage(150000);
        auto* inner = new MemoryIOHandle(storage.data(), (int64_t)storage.size(), IOHandle::rw_mode);
        BGZFHandle w(inner, 6);
        if (pool) {
            ASSERT_EQ(w.setAsync(&pool->coop, nullptr, nullptr, nullptr), 1);
        }
        std::string data = randomData(20 * 65280, 7);
        int failedAt = -1;
        for (int i = 0; i < 20; ++i) {
            if (w.write(data.data() + (size_t)i * 65280, 65280) < 0) {
                failedAt = i;
                break;
            }
        }
        int syncResult = w.sync();
        EXPECT_TRUE(failedAt >= 0 || syncResult < 0);
        EXPECT_STREQ(w.strerror(), strerror(ENOMEM));
        EXPECT_EQ(w.write("x", 1), -1);
        EXPECT_EQ(w.flush(), -1);
        EXPECT_EQ(w.close(), -1);
        // What reached the inner handle is whole blocks and no end-of-file block.
        std::string written(storage.data(), (size_t)inner->position());
        auto blocks = blocksOf(written);
        size_t covered = 0;
        for (auto& b : blocks) {
            EXPECT_EQ(b.isize, 65280);
            covered += (size_t)b.size;
        }
        EXPECT_EQ(covered, written.size());
        EXPECT_EQ(blocks.size(), 2u);
    }
}

namespace {
struct Range {
    const char* what;
    int64_t begin;
    int64_t end;
};

// Position in the uncompressed data of a virtual offset, from the block list.
size_t plainOffset(const std::vector<BlockInfo>& blocks, int64_t v) {
    size_t pos = 0;
    for (auto& b : blocks) {
        if (b.address == (v >> 16)) return pos + (size_t)(v & 0xffff);
        pos += (size_t)b.isize;
    }
    return pos;
}
} // namespace

TEST(Bgzf, BlockCopyMovesWholeBlocksAndMapsOffsets) {
    std::string data = textData(8 * 65280 + 3000, 61);
    std::string src = tempPath("copy_src.gz");
    writeBgzf(src, data, 1);
    auto blocks = blocksOf(readFile(src));
    ASSERT_EQ(blocks.size(), 10u);
    auto v = [&](size_t b, int off) { return (blocks[b].address << 16) | off; };
    const Range ranges[] = {
        {"inside blocks", v(1, 1000), v(5, 2000)},
        {"block starts", v(2, 0), v(6, 0)},
        {"one block", v(3, 10), v(3, 60000)},
        {"whole file", v(0, 0), v(9, 0)},
        {"from a block start into a block", v(0, 0), v(2, 7)},
        {"to the last partial block", v(7, 65000), v(8, 3000)},
    };
    for (const Range& rg : ranges) {
        for (int workers : {-1, 2}) {
            SCOPED_TRACE(testing::Message() << rg.what << " workers " << workers);
            std::unique_ptr<Pool> pool(workers >= 0 ? new Pool(workers) : nullptr);
            std::string out = tempPath("copy_out.gz");
            BlockMap map;
            {
                Handle s = openReader(src);
                Handle w = openWriter(out, 1);
                if (pool) {
                    ASSERT_EQ(w->setAsync(&pool->coop, nullptr, nullptr, nullptr), 1);
                }
                ASSERT_EQ(w->write("HEAD", 4), 4);
                ASSERT_EQ(w->copy(s.get(), rg.begin, rg.end, &map), 0) << w->strerror();
                ASSERT_EQ(w->write("TAIL", 4), 4);
                ASSERT_EQ(w->close(), 0);
            }
            size_t ub = plainOffset(blocks, rg.begin), ue = plainOffset(blocks, rg.end);
            std::string expect = "HEAD" + data.substr(ub, ue - ub) + "TAIL";
            EXPECT_EQ(readBgzfFile(out), expect);
            if (haveTool("bgzip")) {
                EXPECT_EQ(run("bgzip -t " + out), 0);
            }
            // Every map entry points at the same bytes in the output, and the
            // block starts after the last entry keep their shift.
            ASSERT_FALSE(map.empty());
            EXPECT_EQ(map.begin()->first, rg.begin);
            Handle o = openReader(out);
            Handle s = openReader(src);
            // Compares the bytes at srcV (up to the range's end) with those at outV.
            auto same = [&](int64_t srcV, int64_t outV) {
                char a[16], b[16];
                size_t inRange = ue - plainOffset(blocks, srcV);
                ASSERT_EQ(s->seek(srcV, SEEK_SET), srcV);
                ASSERT_EQ(o->seek(outV, SEEK_SET), outV);
                ssize_t na = s->read(a, sizeof a), nb = o->read(b, sizeof b);
                ASSERT_GT(na, 0);
                ASSERT_GT(nb, 0);
                ssize_t n = std::min({na, nb, (ssize_t)inRange});
                EXPECT_EQ(std::string(a, (size_t)n), std::string(b, (size_t)n));
            };
            for (auto& e : map) same(e.first, e.second);
            auto last = *map.rbegin();
            int64_t shift = (last.second >> 16) - (last.first >> 16);
            for (auto& b : blocks) {
                if ((b.address << 16) <= last.first || (b.address << 16) >= rg.end || b.isize == 0) continue;
                same(b.address << 16, (b.address + shift) << 16);
            }
        }
    }
    // Only BGZF sources can be copied.
    MallocIOHandle plain;
    plain.write("abc", 3);
    Handle w = openWriter(tempPath("copy_bad.gz"));
    EXPECT_EQ(w->copy(&plain, 0, 3, nullptr), -1);
}

TEST(Bgzf, BlockCopyFromAReadAheadSource) {
    Pool pool(3);
    std::string data = textData(6 * 65280, 71);
    std::string src = tempPath("copy_ra_src.gz"), out = tempPath("copy_ra_out.gz");
    writeBgzf(src, data, 1);
    auto blocks = blocksOf(readFile(src));
    Handle s = openReader(src);
    ASSERT_EQ(s->setReadAhead(&pool.coop, 4), 1);
    std::vector<char> buf(1000);
    ASSERT_EQ(s->read(buf.data(), buf.size()), 1000); // the read-ahead is running
    {
        Handle w = openWriter(out, 1);
        ASSERT_EQ(w->copy(s.get(), (blocks[1].address << 16) | 5, (blocks[4].address << 16) | 9, nullptr), 0);
        ASSERT_EQ(w->close(), 0);
    }
    EXPECT_EQ(readBgzfFile(out), data.substr(65280 + 5, 3 * 65280 + 4));
    // The source goes on reading after the copy.
    ASSERT_EQ(s->seek(0, SEEK_SET), 0);
    EXPECT_EQ(readAll(s.get()), data);
}

// A source set to checkCopiedBlocks has every block a copy moves checked:
// a sound range copies as an unchecked copy does, byte for byte; a damaged
// whole block fails the copy with -2 (on the copying thread, or with the
// checks on the writer's pool), and the source names the first damaged
// block, whatever follows it.
TEST(Bgzf, CheckedBlockCopyNamesTheFirstDamagedBlock) {
    // Enough blocks to keep every batch of checks of a pool in flight.
    std::string data = textData(60 * 65280 + 3000, 62);
    std::string src = tempPath("check_src.gz");
    writeBgzf(src, data, 1);
    const std::string bytes = readFile(src);
    auto blocks = blocksOf(bytes);
    ASSERT_EQ(blocks.size(), 62u);
    const int64_t begin = (blocks[1].address << 16) | 1000, end = (blocks[59].address << 16) | 2000;
    auto end1 = [&](size_t b) { return (size_t)(blocks[b].address + blocks[b].size); };
    struct Case {
        const char* what;
        std::vector<size_t> flips; // bytes inverted
        int64_t named;             // the block named, -1 for none
        const char* error;
    };
    const std::vector<Case> cases = {
        {"sound", {}, -1, nullptr},
        {"deflate data of a whole block",
         {(size_t)blocks[44].address + 18 + (size_t)blocks[44].size / 2},
         blocks[44].address,
         nullptr},
        {"the CRC32 of a whole block", {end1(3) - 8}, blocks[3].address, "CRC32 checksum mismatch"},
        {"the length of a whole block", {end1(58) - 4}, blocks[58].address, "zlib error"},
        {"two whole blocks", {end1(21) - 8, end1(50) - 8}, blocks[21].address, "CRC32 checksum mismatch"},
        {"a block outside the range", {end1(60) - 8}, -1, nullptr},
    };
    const std::string plainOut = tempPath("check_plain.gz");
    {
        Handle s = openReader(src);
        Handle w = openWriter(plainOut, 1);
        ASSERT_EQ(w->copy(s.get(), begin, end, nullptr), 0);
        ASSERT_EQ(w->close(), 0);
    }
    for (const Case& c : cases) {
        std::string bad = bytes;
        for (size_t at : c.flips) bad[at] = (char)((unsigned char)bad[at] ^ 0xff);
        const std::string badPath = tempPath("check_bad.gz");
        writeFile(badPath, bad);
        for (int workers : {-1, 1, 3}) {
            SCOPED_TRACE(testing::Message() << c.what << " workers " << workers);
            std::unique_ptr<Pool> pool(workers >= 0 ? new Pool(workers) : nullptr);
            const std::string out = tempPath("check_out.gz");
            Handle s = openReader(badPath);
            s->checkCopiedBlocks(true);
            Handle w = openWriter(out, 1);
            if (pool) {
                ASSERT_EQ(w->setAsync(&pool->coop, nullptr, nullptr, nullptr), 1);
            }
            const int r = w->copy(s.get(), begin, end, nullptr);
            EXPECT_EQ(s->damagedBlock(), c.named);
            if (c.named < 0) {
                ASSERT_EQ(r, 0) << s->strerror();
                ASSERT_EQ(w->close(), 0);
                EXPECT_EQ(readFile(out), readFile(plainOut));
                continue;
            }
            EXPECT_EQ(r, -2);
            EXPECT_NE(s->error() & (BGZFHandle::ErrZlib | BGZFHandle::ErrChecksum), 0);
            if (c.error) {
                EXPECT_STREQ(s->strerror(), c.error);
            }
        }
    }
}

TEST(Bgzf, StatisticsReport) {
    // The switch is read once per process, so only check the counters here.
    std::string data = textData(300000, 81);
    std::string path = tempPath("stats.gz");
    writeBgzf(path, data);
    Handle r = openReader(path);
    std::vector<char> buf(100);
    ASSERT_EQ(r->seek(0, SEEK_SET), 0); // same block: not a seek
    EXPECT_EQ(r->stats().seeks, 0u);
    ASSERT_EQ(r->read(buf.data(), 100), 100);
    auto blocks = blocksOf(readFile(path));
    ASSERT_EQ(r->seek(blocks[2].address << 16, SEEK_SET), blocks[2].address << 16);
    ASSERT_EQ(r->read(buf.data(), 100), 100);
    EXPECT_EQ(r->stats().seeks, 1u);
    EXPECT_EQ(r->stats().reads, 2u);
}

TEST(Bgzf, BlockCodecAgreesWithZlib) {
    const std::string inputs[] = {"", "123456789", textData(65280, 3), randomData(65280, 4),
                                  std::string(65280, 'A')};
    EXPECT_EQ(blockCrc32(0, "123456789", 9), 0xCBF43926u);
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in.size());
        // Checksums equal zlib's, also when continued.
        uLong z = crc32(0L, reinterpret_cast<const Bytef*>(in.data()), (uInt)in.size());
        EXPECT_EQ(blockCrc32(0, in.data(), in.size()), (uint32_t)z);
        size_t half = in.size() / 2;
        EXPECT_EQ(blockCrc32(blockCrc32(0, in.data(), half), in.data() + half, in.size() - half),
                  (uint32_t)z);
        // Our deflate output inflates with zlib, and zlib's raw deflate
        // output inflates with ours.
        for (int level : {-1, 0, 1, 6, 9, 12}) {
            SCOPED_TRACE(level);
            std::vector<unsigned char> packed(70000), unpacked(65536);
            size_t n = deflateBlock(in.data(), in.size(), packed.data(), packed.size(), level);
            ASSERT_GT(n, 0u);
            z_stream zs{};
            ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);
            zs.next_in = packed.data();
            zs.avail_in = (uInt)n;
            zs.next_out = unpacked.data();
            zs.avail_out = (uInt)unpacked.size();
            EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
            EXPECT_EQ(zs.total_out, in.size());
            inflateEnd(&zs);
            EXPECT_EQ(std::string((const char*)unpacked.data(), in.size()), in);
        }
        std::vector<unsigned char> packed(70000), unpacked(65536);
        z_stream zs{};
        ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        zs.next_in = (Bytef*)in.data();
        zs.avail_in = (uInt)in.size();
        zs.next_out = packed.data();
        zs.avail_out = (uInt)packed.size();
        ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        size_t n = zs.total_out;
        deflateEnd(&zs);
        size_t len = 0;
        ASSERT_EQ(inflateBlock(packed.data(), n, unpacked.data(), unpacked.size(), &len), 0);
        EXPECT_EQ(std::string((const char*)unpacked.data(), len), in);
        // Exact-size inflation, too short and too long.
        EXPECT_EQ(inflateBlock(packed.data(), n, unpacked.data(), in.size(), nullptr), 0);
        if (!in.empty()) {
            EXPECT_EQ(inflateBlock(packed.data(), n, unpacked.data(), in.size() - 1, nullptr), -2);
            EXPECT_EQ(inflateBlock(packed.data(), n, unpacked.data(), in.size() - 1, &len), -2);
        }
        EXPECT_EQ(inflateBlock(packed.data(), n, unpacked.data(), in.size() + 1, nullptr), -1);
        // Output room too small for the deflate result.
        if (in.size() > 100) {
            EXPECT_EQ(deflateBlock(in.data(), in.size(), packed.data(), 10, 6), 0u);
        }
    }
    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    std::vector<unsigned char> out(100);
    size_t len = 0;
    EXPECT_EQ(inflateBlock(garbage, sizeof garbage, out.data(), out.size(), &len), -1);
}

} // namespace quiravel
