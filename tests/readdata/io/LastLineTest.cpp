// The last line of a part, read from its end: plain text and BGZF data, a
// last line that begins blocks before the last one or exactly at a block's
// start, an empty block before the end-of-file block; and the files whose
// last line cannot be told (no end-of-file block, no byte, a folder).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LastLine.h"

namespace quiravel {
namespace {

// The BGZF form of `text`, with the writer's blocks of 0xff00 bytes.
std::string bgzf(const std::string& path, const std::string& text) {
    std::unique_ptr<BGZFHandle> w(new BGZFHandle(IOHandle::open(path.c_str(), "w").release(), -1));
    EXPECT_EQ(w->write(text.data(), text.size()), (ssize_t)text.size());
    EXPECT_EQ(w->close(), 0);
    return testutil::readFile(path);
}

TEST(LastLine, IsReadFromTheEndOfPlainAndBgzfFiles) {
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
        EXPECT_EQ(LastLine::read(path, line), k.read);
        if (k.read) {
            EXPECT_EQ(line, k.line);
        }
    }
    std::string line;
    EXPECT_FALSE(LastLine::read(dir.path(), line));
    EXPECT_FALSE(LastLine::read(dir.path("missing.vcf.gz"), line));
}

} // namespace
} // namespace quiravel
