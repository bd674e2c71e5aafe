/*
 * Drives VCFHeader through in-memory handles: text is parsed into a header, fields and lookups are
 * checked, and the header is written out again to compare with exact text. Two helpers carry the
 * data, one feeding a string to read() and collecting what the parser left unread, the other
 * turning write() output back into a string. The tests cover parsing, building by calls, grouping
 * contigs, merging and renaming repeated samples. Expected strings pin the output order, so a
 * change in how the writer sorts or places lines shows up here.
 */
#include "readdata/vcf/VCFHeader.h"

#include "readdata/io/IOHandle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quiravel {

namespace {

// Reads `text` as a header; `rest` receives what follows the header.
bool readText(VCFHeader& h, const std::string& text, std::string* rest = nullptr) {
    // The handle reads from text's own buffer and gets an explicit length, so the end of input is
    // the end of the string.
    MemoryIOHandle in(text.data(), (int64_t)text.size(), 0);
    bool ok = h.read(&in);
    // The remainder is drained even when read() returned false, which lets failing cases still
    // check where the parser stopped.
    if (rest) {
        rest->clear();
        char buf[4096];
        // A result of 0 or a negative one ends the loop; the signed type is needed for the second.
        ssize_t n;
        while ((n = in.read(buf, sizeof buf)) > 0) rest->append(buf, (size_t)n);
    }
    return ok;
}

std::string writeText(VCFHeader& h) {
    MallocIOHandle out;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and don't
    // compile in a function returning a string.
    EXPECT_TRUE(h.write(&out));
    return std::string(out.data(), (size_t)out.length());
}

// The eight fixed columns, without a line end or FORMAT, so that a test can append sample columns
// or stop here for a file with sites only.
const char kColumns[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";

TEST(VCFHeader, ReadsAndWritesBackSorted) {
    const std::string text = std::string("##fileformat=VCFv4.1\n") +
                             "##source=test\n"
                             "##INFO=<ID=ZZ,Number=1,Type=Integer,Description=\"Last, by ID\">\n"
                             "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
                             "##INFO=<ID=AA,Number=1,Type=String,Description=\"First\">\n"
                             "##contig=<ID=chr2,length=200>\n"
                             "##contig=<ID=chr1,length=100>\n"
                             "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                             "##odd=<not structured\n"
                             "# a comment\n" +
                             kColumns + "\tFORMAT\tS1\tS2\n" + "chr1\t5\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n";
    VCFHeader h;
    std::string rest;
    ASSERT_TRUE(readText(h, text, &rest));
    // Reading has to stop right after the column line's newline, so that the first record is still
    // there for whoever reads next.
    EXPECT_EQ(rest, "chr1\t5\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n");
    EXPECT_EQ(h.samples, (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(h.meta, (std::vector<std::string>{"source=test", "odd=<not structured"}));
    // Version 4.1 comes back as 4.2 and the plain "# a comment" line is gone. INFO is ordered by
    // ID (AA before ZZ), but contigs keep their input order (chr2 before chr1), and the
    // unstructured lines follow in the order read.
    const std::string expected = std::string("##fileformat=VCFv4.2\n") +
                                 "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
                                 "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                                 "##INFO=<ID=AA,Number=1,Type=String,Description=\"First\">\n"
                                 "##INFO=<ID=ZZ,Number=1,Type=Integer,Description=\"Last, by ID\">\n"
                                 "##contig=<ID=chr2,length=200>\n"
                                 "##contig=<ID=chr1,length=100>\n"
                                 "##source=test\n"
                                 "##odd=<not structured\n" +
                                 kColumns + "\tFORMAT\tS1\tS2\n";
    EXPECT_EQ(writeText(h), expected);

    const char *number, *type, *desc;
    ASSERT_TRUE(h.getInfoDef("ZZ", number, type, desc));
    EXPECT_STREQ(number, "1");
    EXPECT_STREQ(type, "Integer");
    EXPECT_STREQ(desc, "\"Last"); // commas split, writing joins them back
    // A failed lookup also clears the outputs: number still held "1" from the call above and must
    // now be null.
    EXPECT_FALSE(h.getFormatDef("XX", number, type, desc));
    EXPECT_EQ(number, nullptr);
}

TEST(VCFHeader, ReadResults) {
    struct Case {
        const char* name;
        std::string text;
        // False doesn't mean that nothing was parsed: without a fileformat line the result is
        // false, yet one sample is stored and the record after the header is left unread.
        bool ok;
        // In "cut sample name" the text ends inside the last column, so S2 is dropped and only S1
        // counts.
        size_t samples;
        std::string rest;
    } cases[] = {
        {"sites only", std::string("##fileformat=VCFv4.2\n##a=1\n") + kColumns + "\nc\t1\t.\tA\tC\t.\t.\t.\n",
         false, 0, "c\t1\t.\tA\tC\t.\t.\t.\n"},
        {"no fileformat", std::string("##a=1\n") + kColumns + "\tFORMAT\tS\nc\t1\n", false, 1, "c\t1\n"},
        {"empty", "", false, 0, ""},
        {"only meta", "##fileformat=VCFv4.2\n", false, 0, ""},
        {"cut sample name", std::string("##fileformat=VCFv4.2\n") + kColumns + "\tFORMAT\tS1\tS2", true, 1,
         ""},
        {"CRLF", std::string("##fileformat=VCFv4.2\r\n") + kColumns + "\tFORMAT\tS1\r\n", true, 1, ""},
    };
    for (const auto& c : cases) {
        // Adds the case name to failure messages, since the loop shares the same assertion lines.
        SCOPED_TRACE(c.name);
        VCFHeader h;
        std::string rest;
        EXPECT_EQ(readText(h, c.text, &rest), c.ok);
        EXPECT_EQ(h.samples.size(), c.samples);
        EXPECT_EQ(rest, c.rest);
    }
    // The table compares only the number of samples, which "S1\r" would also satisfy, so the name
    // itself is checked here.
    VCFHeader h;
    readText(h, std::string("##fileformat=VCFv4.2\n") + kColumns + "\tFORMAT\tS1\r\n");
    EXPECT_EQ(h.samples[0], "S1");
}

TEST(VCFHeader, LinesAndNamesOfAnyLength) {
    const std::string longValue(100000, 'x');
    // Placed between two short names, so a long one that was cut or split would also disturb its
    // neighbours.
    const std::string longName(10000, 's');
    const std::string text = "##fileformat=VCFv4.2\n##cmd=" + longValue + "\n##INFO=<ID=L,Description=\"" +
                             longValue + "\">\n" + kColumns + "\tFORMAT\tA\t" + longName + "\tB\n";
    VCFHeader h;
    ASSERT_TRUE(readText(h, text));
    ASSERT_EQ(h.meta.size(), 1u);
    EXPECT_EQ(h.meta[0], "cmd=" + longValue);
    EXPECT_EQ(h.samples, (std::vector<std::string>{"A", longName, "B"}));
    std::string out = writeText(h);
    EXPECT_NE(out.find("##cmd=" + longValue + "\n"), std::string::npos);
    EXPECT_NE(out.find("Description=\"" + longValue + "\">"), std::string::npos);
}

TEST(VCFHeader, Building) {
    VCFHeader h;
    h.addInfo("DP", "1", "Integer", "\"Depth\"");
    // Same kind and ID as the line above: the whole attribute list is replaced, not merged, so
    // Type and Description vanish and only Number=A stays.
    h.addItem("INFO", "DP", "Number", "A", nullptr);
    h.addInfo("AB", "1", "Float", "\"Balance\"");
    h.addStandardFormat("GQ");
    // XX is not a known standard format and adds nothing, hence the single FORMAT item expected
    // below.
    h.addStandardFormat("XX");
    h.addSample("S");
    h.add("source", "me");
    h.add("sourceX", "keep");
    // The key must match in full; sourceX merely starts with it and survives.
    h.remove("source");
    // The contig entries take c_str() pointers, so these strings must outlive the call.
    std::vector<std::string> keep = {"c1", "c2"};
    h.setContigs({{keep[0].c_str(), 0, 100}, {keep[1].c_str(), 0, 200}}, "asm");
    // Replacing an item keeps its place.
    size_t i = 0;
    const VCFHeader::Item* first = h.getItem("INFO", nullptr, i);
    ASSERT_NE(first, nullptr);
    // DP comes first although AB sorts before it: items stay in insertion order until the header
    // is written.
    EXPECT_EQ(first->id, "DP");
    EXPECT_EQ(first->attrs, (std::vector<std::string>{"Number=A"}));
    EXPECT_EQ(h.items["FORMAT"].size(), 1u);
    EXPECT_EQ(h.meta, (std::vector<std::string>{"sourceX=keep"}));
    // The index is a cursor that getLine moves past each match, so the second call finds no more
    // and returns null. It has to be reset before a new search.
    size_t j = 0;
    EXPECT_STREQ(h.getLine("sourceX", j), "keep");
    EXPECT_EQ(h.getLine("sourceX", j), nullptr);
    j = 0;
    // With a null key, lines come back whole, "sourceX=keep" instead of just "keep".
    EXPECT_STREQ(h.getLine(nullptr, j), "sourceX=keep");
    EXPECT_EQ(h.getLine(nullptr, j), nullptr);
    EXPECT_EQ(writeText(h), std::string("##fileformat=VCFv4.2\n") +
                                "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
                                "##INFO=<ID=AB,Number=1,Type=Float,Description=\"Balance\">\n"
                                "##INFO=<ID=DP,Number=A>\n"
                                "##contig=<ID=c1,length=100,assembly=asm>\n"
                                "##contig=<ID=c2,length=200,assembly=asm>\n"
                                "##sourceX=keep\n" +
                                kColumns + "\tFORMAT\tS\n");
    // Null removes all formats, and the FORMAT entry itself leaves the map. count() is used to
    // check this because operator[] would create the entry again.
    h.removeFormat(nullptr);
    EXPECT_EQ(h.items.count("FORMAT"), 0u);
    h.removeInfo("AB");
    EXPECT_EQ(h.items["INFO"].size(), 1u);
}

TEST(VCFHeader, ContigGroups) {
    VCFHeader h;
    readText(h, "##fileformat=VCFv4.2\n##contig=<ID=x>\n##contig=<ID=chr1,length=10,assembly=A>\n"
                "##contig=<ID=chr2,length=20>\n##contig=<ID=1,length=11,assembly=B>\n");
    // A contig without an assembly joins that of the contig before it, so chr2 falls under A; x
    // has none before it and goes under the empty name.
    auto g = h.getContigs();
    ASSERT_EQ(g.size(), 3u);
    ASSERT_EQ(g[""].size(), 1u);
    // No length was given for x, so its end is the largest 32-bit value.
    EXPECT_EQ(g[""][0].end, 0xFFFFFFFFu);
    ASSERT_EQ(g["A"].size(), 2u);
    EXPECT_STREQ(g["A"][1].name, "chr2");
    EXPECT_EQ(g["A"][1].end, 20u);
    EXPECT_EQ(g["B"][0].end, 11u);
}

TEST(VCFHeader, MergeAndUniqueNames) {
    VCFHeader a, b;
    a.addSample("S1");
    a.add("x", "1");
    a.addInfo("DP", "1", "Integer", "\"mine\"");
    b.addSample("S2");
    b.add("x", "1");
    b.add("y", "2");
    b.addInfo("DP", "1", "Integer", "\"theirs\"");
    b.addInfo("MQ", "1", "Integer", "\"q\"");
    std::vector<int> map;
    ASSERT_TRUE(a.merge(b, map));
    EXPECT_EQ(a.samples, (std::vector<std::string>{"S1", "S2"}));
    // One entry per sample of b, giving its index in a: S2 was appended after S1, so it maps to 1.
    EXPECT_EQ(map, std::vector<int>{1});
    EXPECT_EQ(a.meta, (std::vector<std::string>{"x=1", "y=2"}));
    ASSERT_EQ(a.items["INFO"].size(), 2u);
    // On a clash of IDs the receiving header keeps its own definition; only MQ is new.
    EXPECT_EQ(a.items["INFO"][0].attrs.back(), "Description=\"mine\"");
    std::vector<std::string> names = {"c1"};
    b.setContigs({{names[0].c_str(), 0, 5}}, nullptr);
    EXPECT_FALSE(a.merge(b, map));

    struct Case {
        std::vector<std::string> in, out;
        bool repeated;
    } cases[] = {
        {{"A", "A", "A"}, {"A", "A:1", "A:2"}, true},
        {{"A", "B"}, {"A", "B"}, false},
        {{"A", "A:1", "A"}, {"A", "A:1", "A:2"}, true},
    };
    for (const auto& c : cases) {
        VCFHeader h;
        h.samples = c.in;
        // The first holder keeps its name and repeats get the lowest free suffix. In the third
        // case A:1 is already taken, so the second A becomes A:2.
        EXPECT_EQ(h.makeSampleNamesUnique(), c.repeated);
        EXPECT_EQ(h.samples, c.out);
    }
}

} // namespace

} // namespace quiravel
