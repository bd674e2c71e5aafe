/*
 * Checks reading, writing, seeking and opening across the plain IOHandle kinds: files through
 * descriptors, memory mappings, ranges owned by the caller and growing memory. Readers made by
 * openReader from the same content must behave alike, so several tests loop over the kinds and
 * compare with that content. Much of the rest is aimed at the 16384-byte buffer between a caller
 * and a descriptor: offsets and lengths sit just below, at and above its size, and small reads are
 * mixed with large ones. Failures are checked by return value, often together with errno or the
 * handle's own error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

namespace {

using testutil::readFile;
using testutil::tempPath;
using testutil::writeFile;

// Deterministic bytes with some structure.
std::string pattern(size_t n, uint32_t seed = 1) {
    return testutil::lcgText(n, seed, "ACGTN\n\t0123");
}

using Handle = std::unique_ptr<IOHandle>;

// Drains the handle in small pieces. A failure is reported with its text but what was read before
// it is still returned, so the caller's comparison shows how far it got.
std::string readAll(IOHandle* h, size_t piece = 7) {
    std::string out;
    std::vector<char> buf(piece);
    for (;;) {
        ssize_t n = h->read(buf.data(), piece);
        if (n <= 0) {
            EXPECT_EQ(n, 0) << h->strerror();
            break;
        }
        out.append(buf.data(), (size_t)n);
    }
    return out;
}

// The same reading contract holds for every readable kind of handle.
enum class Kind { Posix, Mmap, Memory };
const Kind kKinds[] = {Kind::Posix, Kind::Mmap, Kind::Memory};
const char* kindName(Kind k) {
    return k == Kind::Posix ? "posix" : k == Kind::Mmap ? "mmap" : "memory";
}

// Members are destroyed in reverse order, so h goes before the bytes it may refer to.
struct Source {
    std::string bytes; // keeps the range of a memory handle alive
    Handle h;
};

Source openReader(Kind kind, const std::string& content, const std::string& name) {
    Source s;
    s.bytes = content;
    std::string path = tempPath(name);
    writeFile(path, content);
    switch (kind) {
        case Kind::Posix: s.h = IOHandle::open(path.c_str(), "r"); break;
        case Kind::Mmap: s.h = IOHandle::open(("mmap://" + path).c_str(), "r"); break;
        // A last argument of 0 makes a reader; rw_mode in its place makes a writer.
        case Kind::Memory: s.h.reset(new MemoryIOHandle(s.bytes.data(), (int64_t)s.bytes.size(), 0)); break;
    }
    return s;
}

} // namespace

TEST(IOHandle, OpenMissingFileFailsWithENOENT) {
    // Zeroed first, so that ENOENT must come from this open and not from an earlier call.
    errno = 0;
    Handle h(IOHandle::open(tempPath("does-not-exist").c_str(), "r"));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    Handle m(IOHandle::open(("mmap://" + tempPath("does-not-exist")).c_str(), "r"));
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(IOHandle::fileSize(tempPath("does-not-exist").c_str()), -1);
}

TEST(IOHandle, FileSizeOfNamedPipeDoesNotBlock) {
    std::string fifo = tempPath("fifo");
    // Opening a pipe for reading normally waits for a writer, and there is none: a fileSize that
    // did so would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(IOHandle::fileSize(fifo.c_str()), -1);
    writeFile(tempPath("sized"), std::string(1234, 'x'));
    EXPECT_EQ(IOHandle::fileSize(tempPath("sized").c_str()), 1234);
}

TEST(IOHandle, ShortFileReadsWhatThereIsThenZero) {
    for (Kind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        Source s = openReader(k, "abcd", std::string("short_") + kindName(k));
        ASSERT_NE(s.h, nullptr);
        char buf[10];
        EXPECT_EQ(s.h->read(buf, 10), 4);
        EXPECT_EQ(std::string(buf, 4), "abcd");
        EXPECT_EQ(s.h->read(buf, 10), 0);
        EXPECT_EQ(s.h->size(), 4);
        // A read of nothing gives 0 too, so 0 means the end just for a nonzero request.
        EXPECT_EQ(s.h->read(buf, 0), 0);
    }
}

TEST(IOHandle, ReadUntilStopsAfterDelimiter) {
    for (Kind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        Source s = openReader(k, "ab\ncd", std::string("until_") + kindName(k));
        ASSERT_NE(s.h, nullptr);
        char buf[16];
        // The delimiter is part of the count and of the data; the last line, without one, ends
        // with the input.
        EXPECT_EQ(s.h->read_until(buf, sizeof buf, '\n'), 3);
        EXPECT_EQ(std::string(buf, 3), "ab\n");
        EXPECT_EQ(s.h->read_until(buf, sizeof buf, '\n'), 2);
        EXPECT_EQ(std::string(buf, 2), "cd");
        EXPECT_EQ(s.h->read_until(buf, sizeof buf, '\n'), 0);
    }
}

TEST(IOHandle, ReadUntilOverLongLinesAndLimits) {
    // Lines longer than the 16 KiB buffer, and a limit shorter than a line.
    std::string line1 = std::string(40000, 'x') + "\n";
    std::string line2 = std::string(5, 'y') + "\n";
    std::string content = line1 + line2 + "tail";
    for (Kind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        Source s = openReader(k, content, std::string("lines_") + kindName(k));
        ASSERT_NE(s.h, nullptr);
        std::vector<char> buf(50000);
        // The limit ends this read inside the line, and the next goes on from there: line1 has
        // 40001 bytes, 100 are taken now and 39901 follow, the last at index 39900.
        EXPECT_EQ(s.h->read_until(buf.data(), 100, '\n'), 100);
        EXPECT_EQ(s.h->read_until(buf.data(), buf.size(), '\n'), (ssize_t)line1.size() - 100);
        EXPECT_EQ(buf[line1.size() - 101], '\n');
        EXPECT_EQ(s.h->read_until(buf.data(), buf.size(), '\n'), (ssize_t)line2.size());
        EXPECT_EQ(s.h->read_until(buf.data(), buf.size(), '\n'), 4);
        EXPECT_EQ(std::string(buf.data(), 4), "tail");
    }
}

// The content has 50000 bytes. Standing right at the end is allowed, one byte further or before
// the start is EINVAL, and a relative move is judged by where it lands: 20000 - 20001 is -1 and
// refused.
TEST(IOHandle, SeekTable) {
    const std::string content = pattern(50000);
    struct Case {
        int64_t off;
        int whence;
        int64_t expect; // -1: EINVAL
    };
    const Case cases[] = {
        {0, SEEK_SET, 0},       {49999, SEEK_SET, 49999}, {50000, SEEK_SET, 50000},
        {50001, SEEK_SET, -1},  {-1, SEEK_SET, -1},       {-10, SEEK_END, 49990},
        {0, SEEK_END, 50000},   {1, SEEK_END, -1},        {100, SEEK_CUR, 20100}, // from 20000
        {-20001, SEEK_CUR, -1},
    };
    for (Kind k : {Kind::Posix, Kind::Mmap}) {
        SCOPED_TRACE(kindName(k));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.off);
            Source s = openReader(k, content, std::string("seek_") + kindName(k));
            ASSERT_NE(s.h, nullptr);
            if (c.whence == SEEK_CUR) {
                ASSERT_EQ(s.h->seek(20000, SEEK_SET), 20000);
            }
            int64_t r = s.h->seek(c.off, c.whence);
            EXPECT_EQ(r, c.expect);
            if (c.expect < 0) {
                EXPECT_EQ(s.h->error(), EINVAL);
                continue;
            }
            EXPECT_EQ(s.h->seek(0, SEEK_CUR), c.expect);
            char buf[64];
            ssize_t n = s.h->read(buf, sizeof buf);
            // Near the end less than a full buffer is left: 10 bytes at 49990, 1 at 49999 and 0 at
            // 50000, where the read must give 0.
            size_t want = std::min<size_t>(sizeof buf, content.size() - (size_t)c.expect);
            ASSERT_EQ(n, (ssize_t)want);
            EXPECT_EQ(std::string(buf, want), content.substr((size_t)c.expect, want));
        }
    }
}

TEST(IOHandle, SeekInsideAndOutsideTheBuffer) {
    const std::string content = pattern(100000, 7);
    Source s = openReader(Kind::Posix, content, "seekbuf");
    char buf[32];
    ASSERT_EQ(s.h->read(buf, 10), 10); // the buffer now holds 16384 bytes
    // Jumps backwards and forwards, inside and beyond the buffered range.
    for (int64_t target : {5, 16000, 16384, 3, 70000, 69990, 99990, 0}) {
        SCOPED_TRACE(target);
        // 5 and 16000 lie in the bytes buffered so far, 16384 is the first beyond them, and 99990
        // leaves exactly the ten bytes that are read.
        ASSERT_EQ(s.h->seek(target, SEEK_SET), target);
        ssize_t n = s.h->read(buf, 10);
        ASSERT_EQ(n, 10);
        EXPECT_EQ(std::string(buf, 10), content.substr((size_t)target, 10));
        EXPECT_EQ(s.h->seek(0, SEEK_CUR), target + 10);
    }
    // A read that bypasses the buffer leaves nothing behind that a seek
    // could mistake for the bytes before the position.
    ASSERT_EQ(s.h->seek(0, SEEK_SET), 0);
    std::vector<char> big(20000);
    ASSERT_EQ(s.h->read(big.data(), 16384), 16384);
    ASSERT_EQ(s.h->read(big.data(), 20000), 20000);
    EXPECT_EQ(std::string(big.data(), 20000), content.substr(16384, 20000));
    for (int64_t target : {30000, 16380, 36383}) {
        SCOPED_TRACE(target);
        // The large reads covered 0 to 36383: 30000 lies inside the second, a read at 16380
        // crosses the seam between the two, and 36383 is the last byte taken.
        ASSERT_EQ(s.h->seek(target, SEEK_SET), target);
        ASSERT_EQ(s.h->read(buf, 10), 10);
        EXPECT_EQ(std::string(buf, 10), content.substr((size_t)target, 10));
    }
}

TEST(IOHandle, LargeReadsAndWritesRoundTrip) {
    // Pieces around and beyond the buffer size exercise the buffered and the
    // direct paths of both directions.
    const std::string content = pattern(300000, 3);
    for (size_t piece : {1, 1000, 16383, 16384, 16385, 100000, 300000}) {
        SCOPED_TRACE(piece);
        std::string path = tempPath("big");
        {
            Handle w(IOHandle::open(path.c_str(), "w"));
            ASSERT_NE(w, nullptr);
            for (size_t i = 0; i < content.size(); i += piece) {
                size_t k = std::min(piece, content.size() - i);
                ASSERT_EQ(w->write(content.data() + i, k), (ssize_t)k);
            }
            EXPECT_EQ(w->close(), 0);
        }
        EXPECT_EQ(readFile(path), content);
        Handle r(IOHandle::open(path.c_str(), "r"));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->size(), (int64_t)content.size());
        char first[3];
        // Three bytes out of step: a following piece of 16384 finds 16381 bytes in the buffer and
        // has to take the rest from the file.
        ASSERT_EQ(r->read(first, 3), 3); // mix a buffered read in
        std::string got(first, 3);
        got += readAll(r.get(), piece);
        EXPECT_EQ(got, content);
    }
}

TEST(IOHandle, WriterTellCountsBufferedBytes) {
    std::string path = tempPath("tell");
    Handle w(IOHandle::open(path.c_str(), "w"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->seek(0, SEEK_CUR), 0);
    ASSERT_EQ(w->write("hello", 5), 5);
    EXPECT_EQ(w->seek(0, SEEK_CUR), 5);
    EXPECT_EQ(readFile(path).size(), 0u); // still in the buffer
    std::string more(20000, 'z');
    // More than the buffer holds, so the five bytes waiting there must reach the file before
    // these.
    ASSERT_EQ(w->write(more.data(), more.size()), (ssize_t)more.size());
    EXPECT_EQ(w->seek(0, SEEK_CUR), 20005);
    EXPECT_EQ(w->flush(), 0);
    EXPECT_EQ(readFile(path).size(), 20005u);
    EXPECT_EQ(w->size(), 20005);
}

TEST(IOHandle, MisuseSetsEBADF) {
    std::string path = tempPath("misuse");
    writeFile(path, "data");
    Handle w(IOHandle::open(tempPath("misuse_w").c_str(), "w"));
    Handle r(IOHandle::open(path.c_str(), "r"));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    char buf[4];
    EXPECT_EQ(w->read(buf, 4), -1);
    EXPECT_EQ(w->error(), EBADF);
    EXPECT_EQ(r->write("x", 1), -1);
    EXPECT_EQ(r->error(), EBADF);
    // A second writer, because w already has EBADF recorded and would pass this check whatever
    // seek did.
    Handle w2(IOHandle::open(tempPath("misuse_w2").c_str(), "w"));
    // A file writer can report its position with seek(0, SEEK_CUR) but can't be moved, not even to
    // where it stands.
    EXPECT_EQ(w2->seek(0, SEEK_SET), -1);
    EXPECT_EQ(w2->error(), EBADF);
    EXPECT_EQ(w2->dup(), nullptr);
    Handle r2(IOHandle::open(path.c_str(), "r"));
    EXPECT_EQ(r2->close(), 0);
    EXPECT_EQ(r2->read(buf, 4), -1);
    EXPECT_EQ(r2->error(), EBADF);
    EXPECT_STREQ(r2->strerror(), strerror(EBADF));
}

TEST(IOHandle, DupReadsFromStartWithoutDisturbingTheOriginal) {
    const std::string content = pattern(60000, 5);
    for (Kind k : kKinds) {
        SCOPED_TRACE(kindName(k));
        Source s = openReader(k, content, std::string("dup_") + kindName(k));
        std::vector<char> half(30000);
        // Halfway through, so a duplicate sharing the position would start at 30000 or later, and
        // reading it would pull the original along. Descriptors copied with the system's dup share
        // one file offset, so the posix kind can't rely on that alone.
        ASSERT_EQ(s.h->read(half.data(), half.size()), (ssize_t)half.size());
        Handle d(s.h->dup());
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->isDuplicate());
        EXPECT_EQ(d->size(), (int64_t)content.size());
        std::vector<char> head(100);
        ASSERT_EQ(d->read(head.data(), head.size()), 100);
        EXPECT_EQ(std::string(head.data(), 100), content.substr(0, 100));
        // The original carries on where it was.
        std::string rest = readAll(s.h.get(), 4096);
        EXPECT_EQ(rest, content.substr(30000));
        // And the duplicate reads everything, seeking included.
        EXPECT_EQ(d->seek(59990, SEEK_SET), 59990);
        EXPECT_EQ(readAll(d.get()), content.substr(59990));
        EXPECT_EQ(d->close(), 0);
    }
}

TEST(IOHandle, MallocHandleGrowsWithZeros) {
    MallocIOHandle m;
    EXPECT_TRUE(m.isWriter());
    // A growing handle allows a position past its end; the write there fills the gap, and 100
    // zeros plus one byte make 101.
    EXPECT_EQ(m.seek(100, SEEK_SET), 100);
    ASSERT_EQ(m.write("x", 1), 1);
    EXPECT_EQ(m.size(), 101);
    EXPECT_EQ(std::string(m.data(), 100), std::string(100, '\0'));
    EXPECT_EQ(m.data()[100], 'x');
    // Overwrite inside, append, then truncate for reuse.
    EXPECT_EQ(m.seek(0, SEEK_SET), 0);
    ASSERT_EQ(m.write("ab", 2), 2);
    EXPECT_EQ(m.seek(0, SEEK_END), 101);
    ASSERT_EQ(m.printf("%s-%d", "end", 42), 6);
    EXPECT_EQ(m.size(), 107);
    EXPECT_EQ(std::string(m.data(), 2), "ab");
    EXPECT_EQ(std::string(m.data() + 101, 6), "end-42");
    // Resizing to 0 also brings the position back to 0; left at 107, the next write would begin
    // with a gap of zeros.
    EXPECT_EQ(m.resize(0), 0);
    EXPECT_EQ(m.size(), 0);
    EXPECT_EQ(m.seek(0, SEEK_CUR), 0);
    // A duplicate reads what was written.
    ASSERT_EQ(m.write("again", 5), 5);
    Handle d(m.dup());
    char buf[8];
    EXPECT_EQ(d->read(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "again");
}

TEST(IOHandle, PlainMemoryHandleCannotGrow) {
    char storage[8] = {};
    // Writes go into the caller's array itself, which is full after eight bytes.
    MemoryIOHandle w(storage, sizeof storage, IOHandle::rw_mode);
    EXPECT_EQ(w.write("12345678", 8), 8);
    EXPECT_EQ(std::string(storage, 8), "12345678");
    EXPECT_EQ(w.write("9", 1), -1);
    EXPECT_EQ(w.error(), ENOMEM);
    // Unlike the growing handle, this one has no place past its end: 8 is the last position
    // allowed, for a writer and a reader alike.
    EXPECT_EQ(w.seek(9, SEEK_SET), -1);
    EXPECT_EQ(w.error(), EINVAL);
    EXPECT_EQ(w.seek(8, SEEK_SET), 8);
    MemoryIOHandle r(storage, sizeof storage, 0);
    EXPECT_EQ(r.seek(9, SEEK_SET), -1);
    EXPECT_EQ(r.error(), EINVAL);
    EXPECT_EQ(r.write("x", 1), -1);
}

TEST(IOHandle, EmptyFileCannotBeMapped) {
    writeFile(tempPath("empty"), "");
    errno = 0;
    // The system can't map a length of zero and reports EINVAL, so open gives null for this file
    // instead of an empty reader.
    Handle h(IOHandle::open(("mmap://" + tempPath("empty")).c_str(), "r"));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(errno, EINVAL);
    // Writing through a mapping is not offered.
    Handle w(IOHandle::open(("mmap://" + tempPath("mapped_out")).c_str(), "w"));
    EXPECT_EQ(w, nullptr);
    // The plain empty file opens and reads nothing.
    Handle p(IOHandle::open(tempPath("empty").c_str(), "r"));
    ASSERT_NE(p, nullptr);
    char c;
    EXPECT_EQ(p->read(&c, 1), 0);
}

TEST(IOHandle, OpenGzWrapsOnlyLowerCaseGzLastComponent) {
    // Needed for the dir.gz/calls row, which shows that a .gz in the directory part does not
    // count.
    ASSERT_EQ(mkdir(tempPath("dir.gz").c_str(), 0755), 0);
    struct Case {
        const char* name;
        bool bgzf;
    };
    const Case cases[] = {
        {"calls.vcf.gz", true}, {"calls.vcf.GZ", false}, {"dir.gz/calls", false},
        {"calls.vcf", false},   {"gz", false},           {".gz", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tempPath(c.name);
        {
            Handle w(IOHandle::openGz(path.c_str(), "w"));
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(dynamic_cast<BGZFHandle*>(w.get()) != nullptr, c.bgzf);
            ASSERT_EQ(w->write("text\n", 5), 5);
            EXPECT_EQ(w->close(), 0);
        }
        Handle r(IOHandle::openGz(path.c_str(), "r"));
        ASSERT_NE(r, nullptr);
        // Reading decides by the name again, so it matches what the writer did and the text comes
        // back either way.
        EXPECT_EQ(dynamic_cast<BGZFHandle*>(r.get()) != nullptr, c.bgzf);
        EXPECT_EQ(readAll(r.get()), "text\n");
    }
}

namespace {
IOHandle* fakeRemote(const char* name, const char* mode) {
    // Static, so the bytes outlive the call and the handle that reads them; the size leaves out
    // the closing zero byte.
    static const char kBody[] = "remote body";
    (void)mode;
    if (strstr(name, "missing")) {
        errno = ENOENT;
        return nullptr;
    }
    return new MemoryIOHandle(kBody, sizeof kBody - 1, 0);
}
} // namespace

TEST(IOHandle, RemoteSchemesFailCleanlyWithoutAnOpener) {
    for (const char* name :
         {"s3://bucket/key.bam", "oss://bucket/key", "http://localhost/x", "https://h/y"}) {
        SCOPED_TRACE(name);
        errno = 0;
        Handle h(IOHandle::open(name, "r"));
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(errno, EPROTONOSUPPORT);
        EXPECT_EQ(IOHandle::fileSize(name), -1);
    }
    // A registered opener serves its scheme; the others still refuse.
    IOHandle::registerOpener("http://", fakeRemote);
    Handle h(IOHandle::open("http://localhost/file", "r"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(readAll(h.get()), "remote body");
    errno = 0;
    EXPECT_EQ(IOHandle::open("http://localhost/missing", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // Schemes are matched up to the ://, so the opener for http does not serve https.
    EXPECT_EQ(IOHandle::open("https://localhost/file", "r"), nullptr);
    EXPECT_EQ(errno, EPROTONOSUPPORT);
    // The registration lasts beyond this test, so null takes it out again for those that follow.
    IOHandle::registerOpener("http://", nullptr);
    EXPECT_EQ(IOHandle::open("http://localhost/file", "r"), nullptr);
}

TEST(IOHandle, PrintfFormatsLongText) {
    MallocIOHandle m;
    std::string longText(5000, 'q');
    // The 5000 characters plus two brackets and one digit make 5003; the text must not be cut to
    // the size of some fixed buffer.
    EXPECT_EQ(m.printf("<%s>%d", longText.c_str(), 7), (ssize_t)longText.size() + 3);
    EXPECT_EQ(std::string(m.data(), (size_t)m.size()), "<" + longText + ">7");
    std::string path = tempPath("printf");
    {
        Handle w(IOHandle::open(path.c_str(), "w"));
        // 3000 lines come to 34890 bytes, more than two buffers full. The rest is written when w
        // leaves its scope.
        for (int i = 0; i < 3000; ++i) ASSERT_GT(w->printf("line %d %s\n", i, "x"), 0);
    }
    std::string expect;
    for (int i = 0; i < 3000; ++i) expect += "line " + std::to_string(i) + " x\n";
    EXPECT_EQ(readFile(path), expect);
}

TEST(IOHandle, DefaultCopyAppendsAByteRange) {
    const std::string content = pattern(5000, 9);
    Source s = openReader(Kind::Posix, content, "copysrc");
    MallocIOHandle out;
    BlockMap map;
    // The end offset is exclusive, so 1000 to 4100 gives 3100 bytes. This copy has nothing to
    // enter in the block map.
    EXPECT_EQ(out.copy(s.h.get(), 1000, 4100, &map), 0);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(std::string(out.data(), (size_t)out.size()), content.substr(1000, 3100));
    // A range past the end copies what there is.
    EXPECT_EQ(out.copy(s.h.get(), 4990, 6000, nullptr), 0);
    EXPECT_EQ(out.size(), 3110);
    // Copying into a reader fails on the write side.
    MemoryIOHandle ro(content.data(), 10, 0);
    EXPECT_EQ(ro.copy(s.h.get(), 0, 10, nullptr), -3);
}

TEST(IOHandle, SetBufferSizeKeepsUnreadInput) {
    const std::string content = pattern(40000, 11);
    Source s = openReader(Kind::Posix, content, "rebuffer");
    char buf[100];
    // This small read fills the buffer, so 16284 bytes are read from the file but not yet handed
    // out. A resize that dropped them would continue at 16384.
    ASSERT_EQ(s.h->read(buf, 100), 100);
    // Shrinking below and growing above what is buffered loses nothing.
    EXPECT_EQ(s.h->setBufferSize(1024), 0);
    ASSERT_EQ(s.h->read(buf, 100), 100);
    EXPECT_EQ(std::string(buf, 100), content.substr(100, 100));
    EXPECT_EQ(s.h->setBufferSize(65536), 0);
    EXPECT_EQ(s.h->seek(0, SEEK_CUR), 200);
    EXPECT_EQ(readAll(s.h.get(), 333), content.substr(200));
}

TEST(IOHandle, FromFdWritesWhereTheDescriptorIs) {
    // Standard output redirected to a file may already hold earlier output.
    std::string path = tempPath("stdout_like");
    writeFile(path, "earlier\n");
    // Neither O_APPEND nor O_TRUNC: the new text lands after the old just because the handle goes
    // on from the descriptor's offset, 8.
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_END), 8);
    {
        Handle w(POSIXIOHandle::fromFd(fd, IOHandle::rw_mode));
        EXPECT_TRUE(w->isWriter());
        EXPECT_EQ(w->seek(0, SEEK_CUR), 8);
        ASSERT_EQ(w->write("later\n", 6), 6);
    } // destroying flushes and closes the descriptor
    EXPECT_EQ(readFile(path), "earlier\nlater\n");
    // The descriptor number must be unused by now. This has to come before pipe, which could be
    // given the same number.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);

    // A reader over a pipe: no size, no seeks, reads to the end.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Five bytes fit into the pipe without a reader. Closing the write end afterwards lets the
    // reader see the end; otherwise a read for 16 bytes could wait for more.
    ASSERT_EQ(::write(p[1], "piped", 5), 5);
    ::close(p[1]);
    Handle r(POSIXIOHandle::fromFd(p[0], 0));
    EXPECT_EQ(r->size(), -1);
    EXPECT_EQ(r->seek(1, SEEK_SET), -1);
    EXPECT_EQ(r->error(), EBADF);
    char buf[16];
    EXPECT_EQ(r->read(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "piped");
}

TEST(IOHandle, ModificationTime) {
    std::string path = tempPath("mtime");
    writeFile(path, "x");
    // The first entry is the access time, the second the modification time; they differ so that a
    // mix-up shows.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    Handle h(IOHandle::open(path.c_str(), "r"));
    EXPECT_EQ(h->mtime(), 1234567890);
    MallocIOHandle m;
    EXPECT_EQ(m.mtime(), -1);
    EXPECT_EQ(m.vtell(), -1);
    EXPECT_EQ(m.setAsync(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(IOHandle, OpenSiblingOpensAnotherName) {
    std::string a = tempPath("sib_a"), b = tempPath("sib_b");
    writeFile(a, "A");
    writeFile(b, "B");
    Handle h(IOHandle::open(a.c_str(), "r"));
    Handle s(h->openSibling(b.c_str(), "r"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(s.get()), "B");
    EXPECT_EQ(readAll(h.get()), "A");
}

} // namespace quiravel
