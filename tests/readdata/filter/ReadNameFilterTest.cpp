// Read-name sets in memory and in LMDB files, and the read-name filter over
// them; LMDB files are cross-checked with mdb_load and mdb_dump.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/filter/FilterTestUtil.h"
#include "readdata/filter/ReadNameFilter.h"
#include "readdata/filter/StringHashSet.h"
#include "readdata/filter/StringMdbSet.h"

namespace quiravel {

using filtertest::create;
using filtertest::makeRead;
using filtertest::makeRecord;
using filtertest::RecordSpec;

namespace {

// Tests use this to leave out the cross-checks with the external tools while their other
// assertions still run.
bool haveLmdbTools() {
    return testutil::haveTool("mdb_dump") && testutil::haveTool("mdb_load");
}

// The names an LMDB file holds, as mdb_dump prints its keys.
std::set<std::string> dumpNames(const std::string& db) {
    std::string out;
    // The -n option is needed because the database is a single file and not a directory; -p prints
    // keys as readable text.
    EXPECT_EQ(testutil::run("mdb_dump -n -p " + db, &out), 0);
    std::set<std::string> names;
    // Header lines are skipped until HEADER=END. After it, key and value lines alternate.
    bool data = false;
    int i = 0;
    for (const std::string& line : testutil::splitLines(out)) {
        if (line == "HEADER=END") {
            data = true;
            continue;
        }
        if (!data || line == "DATA=END") continue;
        // Counting starts at the first data line, so even positions are keys. Each data line
        // begins with a blank that substr(1) removes: " only" becomes "only".
        if (i++ % 2 == 0) names.insert(line.substr(1)); // keys; values are empty lines
    }
    return names;
}

// The name the filter leaves for a read named `n`: "-" dropped, "+" kept
// unchanged, "d" kept with the duplicate bit newly set.
std::string outcome(ReadFilter& f, const char* n, uint16_t flag = 0) {
    RecordSpec s;
    s.name = n;
    s.flag = flag;
    BamRecordPtr b = makeRecord(s);
    auto r = makeRead(b.get());
    Read* out = f.filter(r.get());
    if (!out) return "-";
    // A record-backed read is changed in place, so the filter must hand back the pointer it was
    // given.
    EXPECT_EQ(out, r.get());
    // The bit is checked both in the flag field and through getFlag(), so a mark that reaches just
    // one of them gives "+". A read that came in with 0x400 also gives "d".
    return (out->flag & 0x400) && (out->getFlag() & 0x400) ? "d" : "+";
}

} // namespace

TEST(StringHashSet, InsertContainsAndLoad) {
    StringHashSet s;
    EXPECT_EQ(s.size(), 0u);
    EXPECT_TRUE(s.insert("a"));
    // A repeated insert still returns true; the size is what shows that the name was stored once.
    EXPECT_TRUE(s.insert("a"));
    EXPECT_EQ(s.size(), 1u);
    // Bytes above 0x7f hash as signed values and are still told apart.
    EXPECT_TRUE(s.insert("x\x80y"));
    EXPECT_TRUE(s.insert("x\xffy"));
    EXPECT_EQ(s.size(), 3u);
    EXPECT_TRUE(s.contains("x\x80y"));
    EXPECT_FALSE(s.contains("x\x81y"));
    // The hash starts at 0 and computes h * 131 + c with c signed, so the single byte 0xff is -1,
    // wrapped to the largest 64-bit value. For "ab" it is 97 * 131 + 98 = 12805.
    EXPECT_EQ(StringHashSet::hashName("\xff"), static_cast<uint64_t>(-1));
    EXPECT_EQ(StringHashSet::hashName("ab"), 97u * 131u + 98u);
    // Many names across arena blocks.
    for (int i = 0; i < 200000; ++i) s.insert(("read_" + std::to_string(i) + std::string(10, 'x')).c_str());
    // The 3 names from above plus 200000 distinct new ones.
    EXPECT_EQ(s.size(), 200003u);
    EXPECT_TRUE(s.contains(("read_199999" + std::string(10, 'x')).c_str()));
    // A name longer than a block.
    const std::string huge(StringHashSet::kBlockSize + 5, 'h');
    s.insert(huge.c_str());
    s.insert(huge.c_str());
    EXPECT_TRUE(s.contains(huge.c_str()));
    EXPECT_EQ(s.size(), 200004u);

    const testutil::TempDir dir("names_");
    const std::string file = dir.path("names.txt");
    // '#' starts a comment only in the first column, so " #x" is trimmed and kept as a name. The
    // blank line yields the empty name, and the last line needs no newline. The 70000-character
    // line is split after 65535 characters, leaving a second name of 4465. That makes 6 names.
    testutil::writeFile(file, "# comment\n  \tname1  \r\n \n #x\n" + std::string(70000, 'L') + "\nlast");
    StringHashSet t;
    EXPECT_TRUE(t.loadFile(file.c_str()));
    EXPECT_EQ(t.size(), 6u);
    for (const std::string& n :
         {std::string("name1"), std::string(), std::string("#x"), std::string(65535, 'L'),
          std::string(70000 - 65535, 'L'), std::string("last")})
        EXPECT_TRUE(t.contains(n.c_str())) << n.size();
    EXPECT_FALSE(t.loadFile(dir.path("missing.txt").c_str()));
}

// The writer is closed before the reader opens the same file, so the read half sees what was
// really stored.
TEST(StringMdbSet, WriteGrowReadAndDump) {
    const testutil::TempDir dir("mdb_");
    const std::string db = dir.path("names.db");
    std::set<std::string> names;
    {
        // A small map fills repeatedly; every name committed before stays.
        StringMdbSet w(db, "w", 65536);
        for (int i = 0; i < 5000; ++i) {
            const std::string n = "read:" + std::to_string(i * 7919);
            names.insert(n);
            EXPECT_TRUE(w.insert(n.c_str()));
        }
        // As with the hash set, inserting a name already present returns true and does not raise
        // the size.
        EXPECT_TRUE(w.insert(names.begin()->c_str()));
        // Keys LMDB refuses are skipped.
        EXPECT_TRUE(w.insert(""));
        // LMDB's default key limit is 511 bytes, so 512 is the first length refused. The insert
        // still reports true, and size() below shows that nothing was added.
        EXPECT_TRUE(w.insert(std::string(512, 'k').c_str()));
        EXPECT_GT(w.mapSize(), 65536u);
        EXPECT_EQ(w.size(), names.size());
        w.close();
        // A second close() must do nothing, and the destructor then runs on a set that is already
        // closed.
        w.close();
    }
    StringMdbSet r(db, "r", ReadNameFilter::kMdbMapSize);
    EXPECT_EQ(r.size(), names.size());
    for (const std::string& n : names) EXPECT_TRUE(r.contains(n.c_str()));
    // Stored numbers are multiples of 7919, so 1 cannot be among them.
    EXPECT_FALSE(r.contains("read:1"));
    EXPECT_FALSE(r.contains(""));
    if (haveLmdbTools()) {
        EXPECT_EQ(dumpNames(db), names);
    }

    // A second mode-"w" set on the same file starts empty.
    {
        StringMdbSet w(db, "w", 10485760);
        // There is no close() here: the name has to be in the file once the set goes out of scope.
        w.insert("only");
    }
    if (haveLmdbTools()) {
        EXPECT_EQ(dumpNames(db), (std::set<std::string>{"only"}));
    }
}

// The exception text is just "mdb failed"; the failing call and the path go to stderr. The
// expected text quotes the mdb_env_open call as source, so changing that call's arguments means
// changing this string.
TEST(StringMdbSet, OpenFailuresNameTheFile) {
    const testutil::TempDir dir("mdb_bad_");
    const std::string missing = dir.path("missing.db");
    const std::string text = dir.path("text.db");
    testutil::writeFile(text, std::string(20000, 'x'));
    for (const std::string& path : {missing, text}) {
        std::string what;
        const std::string err = filtertest::stderrOf([&] {
            try {
                StringMdbSet s(path, "r", 10485760);
            } catch (const RuntimeError& e) {
                what = e.what();
            }
        });
        EXPECT_EQ(what, "mdb failed") << path;
        EXPECT_NE(
            err.find("mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664): "),
            std::string::npos)
            << err;
        EXPECT_NE(err.find(path), std::string::npos) << err;
    }
}

// Groups are split by ';' and names by '|'; empty ones do no harm. Include sets add up:
// read_name=c;;read_name=b keeps both b and c. Once there is an include set, a read in none is
// dropped. Exclusion beats inclusion, but with mark_dup an excluded read is marked and kept even
// if no include set names it. Setting include=false makes the group an exclude group.
TEST(ReadNameFilter, ParametersAndDecisions) {
    struct Case {
        const char* params;
        // outcomes for reads a, b, c
        const char* a;
        const char* b;
        const char* c;
    } cases[] = {
        {nullptr, "+", "+", "+"},
        {"read_name=a|b", "+", "+", "-"},
        {"read_name=a,exclude=true", "-", "+", "+"},
        {"read_name=a,exclude=true,mark_dup=1", "d", "+", "+"},
        {"read_name=a;read_name=a,exclude=true", "-", "-", "-"},
        {"read_name=a,exclude=true,mark_dup;read_name=b", "d", "+", "-"},
        {"include=TRUE,read_name=a", "+", "-", "-"},
        {"exclude=false,include=false,read_name=a", "-", "+", "+"},
        {"read_name=a||b", "+", "+", "-"},
        {"read_name=c;;read_name=b", "-", "+", "+"},
    };
    for (const Case& c : cases) {
        auto f = create(c.params ? std::string("ReadNameFilter,") + c.params : "ReadNameFilter");
        ASSERT_TRUE(f.filter) << f.err;
        EXPECT_EQ(f.err, "");
        // A clone must decide exactly as its source does, so both go through the same checks.
        std::unique_ptr<ReadFilter> clone(f.filter->clone(nullptr));
        for (ReadFilter* x : {f.filter.get(), clone.get()}) {
            const char* p = c.params ? c.params : "(none)";
            EXPECT_EQ(outcome(*x, "a"), c.a) << p;
            EXPECT_EQ(outcome(*x, "b"), c.b) << p;
            EXPECT_EQ(outcome(*x, "c"), c.c) << p;
            // A duplicate already keeps its bit whether marked again or not.
            EXPECT_EQ(outcome(*x, "a", 0x400), std::string(c.a) == "-" ? "-" : "d") << p;
        }
    }
}

// A bare exclude is an error, although a bare mark_dup is accepted above. Of the two files joined
// by '|', only the missing one is reported.
TEST(ReadNameFilter, BadParameters) {
    const testutil::TempDir dir("rnf_");
    const std::string second = dir.path("second.txt");
    testutil::writeFile(second, "x\n");
    const std::string missing = dir.path("missing.txt");
    struct Case {
        std::string params;
        std::string err;
    } cases[] = {
        {"exclude,read_name=a", "Error: ReadNameFilter: Invalid exclude value \n"},
        {"read_name=", "Error: ReadNameFilter: Empty read_name param\n"},
        {"readname=a",
         "Error: ReadNameFilter: Unknown option readname\nReadNameFilter: Known options: include, "
         "exclude, mark_dup, read_name, read_name_file\n"},
        // The file named with its parameter, then the reader's own message.
        {"read_name_file=" + missing + "|" + second,
         "Error: ReadNameFilter: read_name_file " + missing +
             ": No such file or directory\nError: ReadNameFilter: "
             "Failed to open file " +
             missing + ", No such file or directory\n"},
        {"read_name_file=" + dir.path(),
         "Error: ReadNameFilter: read_name_file " + dir.path() + ": Is a directory\n"},
    };
    for (const Case& c : cases) {
        auto f = create("ReadNameFilter," + c.params);
        EXPECT_FALSE(f.filter) << c.params;
        EXPECT_EQ(f.err, c.err) << c.params;
    }
}

TEST(ReadNameFilter, NameFilesAndDatabases) {
    const testutil::TempDir dir("rnf_files_");
    testutil::writeFile(dir.path("in.txt"), "a\n# b\n");
    {
        // The inner scope ends the writer before the filter opens the database.
        StringMdbSet w(dir.path("out.db"), "w", 10485760);
        w.insert("b");
    }
    // One include set comes from the text file and one exclude set from the database. Read c is in
    // neither and is dropped because an include set exists.
    auto f = create("ReadNameFilter,read_name_file=" + dir.path("in.txt") +
                    ";exclude=true,read_name_file=" + dir.path("out.db"));
    ASSERT_TRUE(f.filter) << f.err;
    auto* rnf = dynamic_cast<ReadNameFilter*>(f.filter.get());
    ASSERT_EQ(rnf->getIncludeSets().size(), 1u);
    ASSERT_EQ(rnf->getExcludeSets().size(), 1u);
    EXPECT_EQ(outcome(*rnf, "a"), "+");
    EXPECT_EQ(outcome(*rnf, "b"), "-");
    EXPECT_EQ(outcome(*rnf, "c"), "-");
    // A missing database is an LMDB failure, not a parameter message.
    EXPECT_THROW(createReadFilter(("ReadNameFilter,read_name_file=" + dir.path("none.db")).c_str()),
                 RuntimeError);
}

// A plain Read is not marked in place: the filter returns a new object that carries the duplicate
// bit, and the caller owns it.
TEST(ReadNameFilter, MarksAReadThatIsNotARecord) {
    auto f = create("ReadNameFilter,read_name=a,exclude=true,mark_dup");
    RecordSpec s;
    s.name = "a";
    BamRecordPtr b = makeRecord(s);
    auto br = makeRead(b.get());
    br->getBases();
    // Copying into the base type leaves a read that no longer has the record type behind it.
    Read plain(*br);
    plain.tid = 0;
    Read* out = f.filter->filter(&plain);
    // Both checks must stop the test before the pointer gets an owner, since plain lives on the
    // stack and must not be deleted.
    ASSERT_NE(out, &plain);
    ASSERT_NE(out, nullptr);
    std::unique_ptr<Read> owned(out);
    EXPECT_EQ(out->flag, 0x400);
    EXPECT_STREQ(out->name, "a");
    EXPECT_EQ(out->pos, plain.pos);
}

} // namespace quiravel
