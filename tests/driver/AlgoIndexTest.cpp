// The index of algorithms in CONTRIBUTING.md ("Algorithms by name") is the
// registry of the shipped driver: this program links the algorithm families
// whole, as the driver does, so every builder registers here. Each name has
// one row, marked "(hidden)" exactly when the algorithm is left out of the
// "Available algos" list, and its file is the one that registers the builder
// under that name.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "TestUtil.h"
#include "algo/AlgoBuilder.h"

namespace quiravel {
namespace {

using testutil::exists;
using testutil::readFile;
using testutil::splitLines;

const std::string kSourceRoot = std::string(TEST_DATA_DIR) + "/../..";

struct IndexRow {
    bool hidden = false;
    std::string file;
};

// The rows of the table under "## Algorithms by name": | `Name` (hidden) |
// `src/...` |. A name listed twice is a failure of its own.
std::map<std::string, IndexRow> readIndex(std::set<std::string>& repeated) {
    static const std::regex row(R"(^\| `([^`]+)`( \(hidden\))? \| `([^`]+)` \|$)");
    std::map<std::string, IndexRow> index;
    bool inside = false;
    for (const std::string& line : splitLines(readFile(kSourceRoot + "/CONTRIBUTING.md"))) {
        if (line.rfind("#", 0) == 0) {
            inside = line == "## Algorithms by name";
            continue;
        }
        std::smatch m;
        if (!inside || !std::regex_match(line, m, row)) continue;
        if (index.count(m[1])) repeated.insert(m[1]);
        index[m[1]] = IndexRow{m[2].matched, m[3]};
    }
    return index;
}

// The names a source registers: the first argument of each
// TemplateAlgoBuilder<...> object, a string or a constant that the source or
// its header sets to one.
std::set<std::string> registeredIn(const std::string& file) {
    static const std::regex builder(R"(TemplateAlgoBuilder<\w+>\s+\w+\(\s*(\w+|"[^"]*")\s*,)");
    const std::string text = readFile(kSourceRoot + "/" + file);
    std::string constants = text;
    const std::string header = kSourceRoot + "/" + file.substr(0, file.size() - 4) + ".h";
    if (exists(header)) constants += readFile(header);
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), builder), end; it != end; ++it) {
        std::string arg = (*it)[1];
        if (arg[0] == '"') {
            names.insert(arg.substr(1, arg.size() - 2));
            continue;
        }
        std::smatch m;
        if (std::regex_search(constants, m, std::regex("\\b" + arg + R"(\s*=\s*"([^"]*)\")")))
            names.insert(m[1]);
    }
    return names;
}

TEST(AlgoIndex, ListsEveryRegisteredAlgorithmWithTheFileThatRegistersIt) {
    std::set<std::string> repeated;
    const std::map<std::string, IndexRow> index = readIndex(repeated);
    ASSERT_FALSE(index.empty()) << "no rows under \"## Algorithms by name\" in CONTRIBUTING.md";
    EXPECT_TRUE(repeated.empty()) << "listed more than once, e.g. " << *repeated.begin();

    for (const auto& [name, builder] : algoRegistry()) {
        auto it = index.find(name);
        if (it == index.end()) {
            ADD_FAILURE() << name << " is registered but not in CONTRIBUTING.md's index";
            continue;
        }
        EXPECT_EQ(it->second.hidden, !builder->visible())
            << name
            << (builder->visible() ? " is listed, so not \"(hidden)\"" : " is hidden: mark it \"(hidden)\"");
    }
    for (const auto& [name, row] : index) {
        EXPECT_TRUE(algoRegistry().count(name))
            << name << " is in CONTRIBUTING.md's index but registers no builder";
        ASSERT_EQ(row.file.rfind("src/algo/", 0), 0u)
            << name << ": " << row.file << " is not a shipped source";
        ASSERT_TRUE(exists(kSourceRoot + "/" + row.file)) << name << ": no file " << row.file;
        EXPECT_TRUE(registeredIn(row.file).count(name)) << row.file << " does not register " << name;
    }
}

} // namespace
} // namespace quiravel
