// How a file ends, told from its last bytes: a BGZF file needs its
// end-of-file block, and its text a line feed after the last line, found in
// the last block that holds data however many empty blocks follow it (a cat
// of a file and empty BGZF files leaves them); plain text needs a line feed
// as its last byte.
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

} // namespace
} // namespace quiravel
