// How a file ends, told from its last bytes: a BGZF file needs its
// end-of-file block, and its text a line feed after the last line, found in
// the last block that holds data however many empty blocks follow it (a cat
// of a file and empty BGZF files leaves them); plain text needs a line feed
// as its last byte. And the last line, read from the end: plain text and
// BGZF data, a last line that begins blocks before the last one or exactly
// at a block's start, an empty block before the end-of-file block; and the
// files whose last line cannot be told (no end-of-file block, no byte, a
// folder).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/FileEnd.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {
namespace {

// `text` compressed as BGZF blocks, without the end-of-file block.
std::string bgzfBlocks(const std::string& text) {
    const std::string path = testutil::tempPath("fileend_blocks.gz");
    {
        std::unique_ptr<BGZFHandle> w(new BGZFHandle(IOHandle::open(path.c_str(), "w").release(), -1));
        EXPECT_EQ(w->write(text.data(), text.size()), (ssize_t)text.size());
        EXPECT_EQ(w->close(), 0);
    }
    const std::string bytes = testutil::readFile(path);
    return bytes.substr(0, bytes.size() - BGZFHandle::kEofSize);
}

std::string empties(size_t n) {
    std::string out;
    for (size_t k = 0; k < n; ++k) out.append((const char*)BGZFHandle::kEofBlock, BGZFHandle::kEofSize);
    return out;
}

TEST(FileEnd, FindsTheLastLineFeedPastEmptyBlocks) {
    const std::string text = testutil::lcgText(200000, 7, "ACGT\t\n") + "last line\n";
    const std::string whole = bgzfBlocks(text), cut = bgzfBlocks(text.substr(0, text.size() - 3));
    const std::string eof = empties(1);
    const std::string noLineFeed = "a line feed after its last line";
    struct Case {
        const char* what;
        std::string bytes;
        std::string missing;
    };
    // 40,000 empty blocks fill more than one window of the reads back.
    const std::vector<Case> cases = {
        {"whole", whole + eof, ""},
        {"whole, an empty block before the end", whole + empties(1) + eof, ""},
        {"whole, 40,000 empty blocks before the end", whole + empties(40000) + eof, ""},
        {"cut mid-line", cut + eof, noLineFeed},
        {"cut mid-line, an empty block before the end", cut + empties(1) + eof, noLineFeed},
        {"cut mid-line, 40,000 empty blocks before the end", cut + empties(40000) + eof, noLineFeed},
        {"without its end-of-file block", whole, "the end-of-file block of a BGZF file"},
        {"empty blocks only", empties(3), ""},
        {"plain text, whole", text, ""},
        {"plain text, cut mid-line", text.substr(0, text.size() - 3), noLineFeed},
    };
    const std::string path = testutil::tempPath("fileend.gz");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::writeFile(path, c.bytes);
        EXPECT_EQ(FileEnd::whatIsMissing(path), c.missing);
    }
}

// The BGZF form of `text`, with the writer's blocks of 0xff00 bytes.
std::string bgzf(const std::string& path, const std::string& text) {
    std::unique_ptr<BGZFHandle> w(new BGZFHandle(IOHandle::open(path.c_str(), "w").release(), -1));
    EXPECT_EQ(w->write(text.data(), text.size()), (ssize_t)text.size());
    EXPECT_EQ(w->close(), 0);
    return testutil::readFile(path);
}

TEST(FileEnd, GivesTheLastLineOfPlainAndBgzfFiles) {
    testutil::TempDir dir;
    const std::string eof(reinterpret_cast<const char*>(BGZFHandle::kEofBlock), BGZFHandle::kEofSize);
    const std::string block(BGZFHandle::kMaxBlockData - 1, 'x');
    const std::string longLine = "#FGQB\t" + std::string(3 * BGZFHandle::kBlockSize, 'A');
    struct Case {
        const char* what;
        std::string text;
        bool compressed;
        bool read;             // whether the last line can be told
        std::string line;      // the last line
        std::string tail = ""; // bytes put after the BGZF data's end-of-file block in its place
    };
    const std::vector<Case> cases = {
        {"plain lines", "##h\nrecord 1\n#FGQB\t0\n", false, true, "#FGQB\t0"},
        {"a plain last line without its line feed", "a\nlast", false, true, "last"},
        {"one plain line", "only\n", false, true, "only"},
        {"a plain last line longer than a read", "head\n" + longLine + "\n", false, true, longLine},
        {"BGZF lines", "##h\nrecord 1\n#FGQB\t0\n", true, true, "#FGQB\t0"},
        {"a BGZF last line over several blocks", "head\n" + longLine + "\n", true, true, longLine},
        {"a BGZF last line at a block's start", block + "\nlast\n", true, true, "last"},
        {"a BGZF last line after a block's last byte", block + "\n", true, true, block},
        {"an empty BGZF block before the end-of-file block", "a\nlast\n", true, true, "last", eof + eof},
        {"BGZF without its end-of-file block", "a\nlast\n", true, false, "", "\n"},
        {"no byte", "", false, false, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = dir.path("part.vcf.gz");
        if (k.compressed) {
            std::string data = bgzf(path, k.text);
            if (!k.tail.empty()) data = data.substr(0, data.size() - eof.size()) + k.tail;
            testutil::writeFile(path, data);
        } else {
            testutil::writeFile(path, k.text);
        }
        std::string line = "unset";
        EXPECT_EQ(FileEnd::lastLine(path, line), k.read);
        if (k.read) {
            EXPECT_EQ(line, k.line);
        }
    }
    std::string line;
    EXPECT_FALSE(FileEnd::lastLine(dir.path(), line));
    EXPECT_FALSE(FileEnd::lastLine(dir.path("missing.vcf.gz"), line));
}

} // namespace
} // namespace quiravel
