// The nesting count against the forest library's own YAML reader: on texts
// made at random from the pieces that steer that reader (quotes and their
// escapes, keys, plain scalars, comments, tags, numbers, indents, document
// marks), the count reaches the end of a text exactly when the reader reads
// it, at the depth of the tree the reader builds. A newer library that
// reads otherwise fails here before a forest text can reach it.
#include "external/rtrees/YamlNesting.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <random>
#include <string>

using namespace quiravel;

namespace {

int treeDepth(const cv::FileNode& n) {
    if (!n.isMap() && !n.isSeq()) return 0;
    int d = 0;
    for (cv::FileNodeIterator it = n.begin(); it != n.end(); ++it) d = std::max(d, treeDepth(*it));
    return d + 1;
}

// The deepest document of the text, or -1 when the reader refuses it.
int readerDepth(const std::string& text) {
    try {
        cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        int d = 0;
        for (int s = 0;; ++s) {
            const cv::FileNode root = fs.root(s);
            if (root.empty()) break;
            d = std::max(d, treeDepth(root));
        }
        return d;
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace

TEST(YamlNesting, CountsAsTheLibraryReads) {
    static const char* const kPieces[] = {
        "a", "b:", " : ", ": ", "- ", "-", "[", "]", "{", "}", ", ", ",", "'x'", "'", "\"", "\\", "\\x4",
        "\\1", "\\\"", "#c", " #c", "1", "-1", ".5", "1e3", "1E3", ".inf", "-.Nan", ".x", "!str ", "!!str ",
        "!int ", "!float ", "!<tag:yaml.org,2002:str> ", "!seq ", "!", "?", "|", ">", "...", "---", "%YAML 2",
        "\t", "\r", "''", "\"a\\\"b\"", "0x1F", "017", " ", "  ", "@", "\n", "\n", "\n", "\n   ", "\n      ",
        "\n- ", "\n   - ", "\n   k: ", "\n   k:", "x: ", "y: [", "z: {", "'a''b'", "\"\\x41]\"", "\"\\101\"",
        "\\n", "1.5x", "+.5", "_u", "\n...\n---\n", "\n...\n",
        // Numbers where strtod and strtoll stop early, or take words.
        "1.", "1e", "1e+", "-0.5e-3", "09", "0x", "0x1g", "1..5", "1e5.", "-.", "+1e+5x", "007", "!int 0x1F ",
        "!float 1e5 ", "!float inf "};
    const size_t pieces = sizeof kPieces / sizeof *kPieces;
    std::mt19937 g(20261230);
    int read = 0, endless = 0;
    for (int i = 0; i < 30000; ++i) {
        std::string text = "%YAML:1.0\n---\nmy_model:\n   ";
        for (size_t k = 1 + g() % 14; k > 0; --k) text += kPieces[g() % pieces];
        if (g() % 2) text += "\n";
        const YamlNesting n = yamlNesting(text, 1000);
        EXPECT_FALSE(n.binary);
        // The reader would never return from these.
        if (n.endless) {
            ++endless;
            continue;
        }
        const int depth = readerDepth(text);
        ASSERT_EQ(n.reads, depth >= 0) << text;
        if (depth < 0) continue;
        ++read;
        ASSERT_EQ(n.depth, depth) << text;
    }
    // Enough of them were documents, and some never ended.
    EXPECT_GT(read, 3000);
    EXPECT_GT(endless, 5);
}

TEST(YamlNesting, DeepTextsBehindWhatTheReaderTakesAsText) {
    const std::string head = "%YAML:1.0\n---\nmy_model:\n   x: ";
    const auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const struct Case {
        std::string text;
        int depth; // the count, stopped past 16
        bool reads;
    } cases[] = {
        {head + times("[ \"]\", ", 50000) + "1" + std::string(50000, ']') + "\n", 17, true},
        {head + times("[ ']', ", 50000) + "1" + std::string(50000, ']') + "\n", 17, true},
        {head + times("{ \"}\": ", 50000) + "1" + std::string(50000, '}') + "\n", 17, true},
        // An escaped quote ends no string; the character after \x41 is
        // passed over, here the closing quote.
        {head + "[ \"\\\"]]\", \"\\x41\"]]\" ]\n", 3, true},
        // The reader stops at the first tab: what follows is never read.
        {head + "[ 1,\t" + std::string(50000, '[') + "\n", 3, false},
        // A comment and a key hold anything.
        {head + "1 # " + std::string(50000, '[') + "\n   [[[[: 2\n", 2, true},
        {head + "!str a: [[[[\n", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const YamlNesting n = yamlNesting(c.text, 16);
        EXPECT_EQ(n.depth, c.depth);
        if (c.depth <= 16) {
            EXPECT_EQ(n.reads, c.reads);
            EXPECT_EQ(readerDepth(c.text), c.reads ? c.depth : -1);
        }
        EXPECT_FALSE(n.endless);
    }
    EXPECT_TRUE(yamlNesting(head + "1\n...\n-\n", 16).endless);
    EXPECT_TRUE(yamlNesting(head + "!!binary |\n  AAAA\n", 16).binary);
}
