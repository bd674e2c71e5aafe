#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "readdata/genome/RefSeqTable.h"

namespace quiravel {

namespace {

const std::string kFixture = std::string(TEST_DATA_DIR) + "/refseq_genes.txt";

struct Loaded {
    bool ok;
    std::string err;
};

Loaded load(RefSeqTable& table, const std::string& path) {
    testing::internal::CaptureStderr();
    const bool ok = loadRefSeqFile(table, path.c_str());
    return {ok, testing::internal::GetCapturedStderr()};
}

std::vector<std::string> names(const std::vector<const RefSeqTranscript*>& v) {
    std::vector<std::string> out;
    for (const RefSeqTranscript* t : v) out.push_back(t->name);
    return out;
}

std::vector<std::string> geneNames(const RefSeqTable& table, const std::vector<const int32_t*>& v) {
    std::vector<std::string> out;
    for (const int32_t* g : v) out.push_back(table.genes.at(*g)->name);
    return out;
}

TEST(RefSeqTable, LoadsTheCodingTranscripts) {
    RefSeqTable table;
    const Loaded r = load(table, kFixture);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.err, "");
    // Non-coding, "unk" start and "none" end transcripts are left out.
    EXPECT_EQ(table.transcriptCount, 6);
    EXPECT_EQ(table.exonTotal, 3 + 4 + 2 + 3 + 2 + 1);
    ASSERT_EQ(table.genes.size(), 4u);
    const char* order[] = {"GENEA", "GENEC", "GENEF", "GENEG"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(table.genes[i]->name, order[i]);
        EXPECT_EQ(table.genes[i]->index, i);
        EXPECT_EQ(table.byGene.at(order[i]).index, i);
    }
    const RefSeqGene& a = table.byGene.at("GENEA");
    ASSERT_EQ(a.transcripts.size(), 3u);
    EXPECT_EQ(a.transcripts[0]->name, "NM_A1");
    EXPECT_EQ(a.transcripts[2]->name, "NM_A3");
    ASSERT_EQ(table.byContig.size(), 2u);
    ASSERT_EQ(table.byContig.at("chr1").size(), 4u);
    ASSERT_EQ(table.byContig.at("chr2").size(), 2u);

    const RefSeqTranscript& t = *table.byContig.at("chr1")[0];
    EXPECT_EQ(t.name, "NM_A1");
    EXPECT_EQ(t.bin, 585);
    EXPECT_EQ(t.strand, -1); // "+"
    EXPECT_EQ(t.txStart, 1000);
    EXPECT_EQ(t.txEnd, 5000);
    EXPECT_EQ(t.cdsStart, 1200u);
    EXPECT_EQ(t.cdsEnd, 4800u);
    EXPECT_EQ(t.exonCount, 3);
    // The final comma's empty piece is cut off by the exon count.
    EXPECT_EQ(t.exonStarts, (std::vector<int>{1000, 2000, 4000}));
    EXPECT_EQ(t.exonEnds, (std::vector<int>{1500, 2500, 5000}));
    EXPECT_EQ(t.exonFrames, (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(t.cdsStartStat, RefSeqCdsStat::Complete);
    EXPECT_EQ(t.contig, table.byContig.find("chr1")->first.c_str());
    EXPECT_EQ(t.geneIndex, &a.index);

    const RefSeqTranscript& c = *table.byContig.at("chr1")[2];
    EXPECT_EQ(c.name, "NM_C1");
    EXPECT_EQ(c.strand, 1); // "-"
    EXPECT_EQ(c.cdsStartStat, RefSeqCdsStat::Incomplete);
    // Lists without a final comma.
    const RefSeqTranscript& g = *table.byContig.at("chr2")[0];
    EXPECT_EQ(g.exonStarts, (std::vector<int>{500, 2000}));
    EXPECT_EQ(g.exonFrames, (std::vector<int>{1, 0}));
}

TEST(RefSeqTable, QueriesTranscriptsAndGenes) {
    RefSeqTable table;
    ASSERT_TRUE(load(table, kFixture).ok);
    struct Case {
        const char* contig;
        int32_t start, end;
        std::vector<std::string> transcripts;
        std::vector<std::string> genes;         // each gene once
        std::vector<std::string> genesMultiple; // once per transcript
    } cases[] = {
        // Two transcripts of one gene.
        {"chr1", 2100, 2200, {"NM_A1", "NM_A2"}, {"GENEA"}, {"GENEA", "GENEA"}},
        // An exon of one transcript only (NM_A2 ends its second exon at 2600).
        {"chr1", 2550, 2700, {"NM_A2"}, {"GENEA"}, {"GENEA"}},
        // Inside both transcripts' spans but only in introns.
        {"chr1", 2700, 3900, {}, {}, {}},
        // The non-coding transcript's exon: nothing.
        {"chr1", 3000, 3500, {}, {}, {}},
        // Half-open bounds: touching an exon's end or start is no overlap.
        {"chr1", 1500, 2000, {}, {}, {}},
        {"chr1", 1400, 1401, {"NM_A1"}, {"GENEA"}, {"GENEA"}},
        {"chr1", 7600, 8500, {}, {}, {}},
        // Across genes, in file order.
        {"chr1", 4900, 7001, {"NM_A1", "NM_A2", "NM_C1"}, {"GENEA", "GENEC"}, {"GENEA", "GENEA", "GENEC"}},
        {"chr1",
         0,
         40000,
         {"NM_A1", "NM_A2", "NM_C1", "NM_F1"},
         {"GENEA", "GENEC", "GENEF"},
         {"GENEA", "GENEA", "GENEC", "GENEF"}},
        // Skipped transcripts are never found.
        {"chr1", 10000, 14000, {}, {}, {}},
        {"chr2", 0, 5000, {"NM_G1", "NM_A3"}, {"GENEG", "GENEA"}, {"GENEG", "GENEA"}},
        // Contigs without transcripts.
        {"chr3", 0, 100000, {}, {}, {}},
        {"Chr1", 0, 100000, {}, {}, {}},
    };
    std::vector<const RefSeqTranscript*> found = {nullptr}; // cleared by each query
    std::vector<const int32_t*> genes = {nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.contig) + ":" + std::to_string(c.start) + "-" + std::to_string(c.end));
        EXPECT_EQ(table.findTranscripts(c.contig, c.start, c.end, found), !c.transcripts.empty());
        EXPECT_EQ(names(found), c.transcripts);
        EXPECT_EQ(table.findGenes(c.contig, c.start, c.end, genes, false), !c.genes.empty());
        EXPECT_EQ(geneNames(table, genes), c.genes);
        EXPECT_EQ(table.findGenes(c.contig, c.start, c.end, genes, true), !c.genesMultiple.empty());
        EXPECT_EQ(geneNames(table, genes), c.genesMultiple);
    }
}

// Random regions against bedtools over a BED of the kept transcripts' exons
// made by awk straight from the file.
TEST(RefSeqTable, AgreesWithBedtoolsOnRandomRegions) {
    QUIRAVEL_SKIP_WITHOUT("bedtools");
    RefSeqTable table;
    ASSERT_TRUE(load(table, kFixture).ok);
    const testutil::TempDir dir("refseq_");
    const std::string exons = dir.path("exons.bed");
    // Kept: a coding status at both ends and a non-empty coding range.
    const std::string awk = R"(awk -F'\t' '!/^#/ && $14 != "none" && $14 != "unk" &&)"
                            R"( ($15 == "incmpl" || $15 == "cmpl") && $7 != $8 {)"
                            R"( split($10, s, ","); split($11, e, ",");)"
                            R"( for (i = 1; i <= $9; ++i) print $3 "\t" s[i] "\t" e[i] "\t" $2 }' )";
    testutil::expectRun(awk + "'" + kFixture + "' > '" + exons + "'");
    // File order of the transcripts, as the awk BED keeps it.
    std::map<std::string, int> fileOrder;
    for (const std::string& line : testutil::splitLines(testutil::readFile(exons)))
        fileOrder.emplace(testutil::splitTabs(line).at(3), static_cast<int>(fileOrder.size()));
    ASSERT_EQ(fileOrder.size(), 6u);

    struct Region {
        std::string contig;
        int32_t start, end;
    };
    std::vector<Region> regions;
    std::mt19937 rng(20240611);
    const char* contigs[] = {"chr1", "chr2", "chr3"};
    const int32_t spans[] = {32000, 8000, 1000};
    std::string bed;
    for (int i = 0; i < 500; ++i) {
        const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
        const int c = roll < 6 ? 0 : roll < 9 ? 1 : 2; // some queries on a contig without genes
        const int32_t start = std::uniform_int_distribution<int32_t>(0, spans[c])(rng);
        const int32_t len = std::uniform_int_distribution<int32_t>(1, i % 4 ? 300 : 3000)(rng);
        regions.push_back({contigs[c], start, start + len});
        bed += std::string(contigs[c]) + "\t" + std::to_string(start) + "\t" + std::to_string(start + len) +
               "\tr" + std::to_string(i) + "\n";
    }
    const std::string regionsBed = dir.write("regions.bed", bed);

    std::vector<std::set<std::string>> expected(regions.size());
    const std::string pairs =
        testutil::capture("bedtools intersect -wa -wb -a '" + regionsBed + "' -b '" + exons + "'");
    for (const std::string& line : testutil::splitLines(pairs)) {
        const std::vector<std::string> f = testutil::splitTabs(line);
        ASSERT_EQ(f.size(), 8u) << line;
        expected.at(std::stoi(f[3].substr(1))).insert(f[7]);
    }
    std::set<int> touched;
    for (const std::string& line : testutil::splitLines(
             testutil::capture("bedtools intersect -u -a '" + regionsBed + "' -b '" + exons + "'")))
        touched.insert(std::stoi(testutil::splitTabs(line).at(3).substr(1)));

    int hits = 0;
    std::vector<const RefSeqTranscript*> found;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        SCOPED_TRACE(r.contig + ":" + std::to_string(r.start) + "-" + std::to_string(r.end));
        const bool any = table.findTranscripts(r.contig, r.start, r.end, found);
        EXPECT_EQ(any, touched.count(static_cast<int>(i)) == 1);
        std::vector<std::string> want(expected[i].begin(), expected[i].end());
        std::sort(want.begin(), want.end(),
                  [&](const std::string& a, const std::string& b) { return fileOrder[a] < fileOrder[b]; });
        EXPECT_EQ(names(found), want);
        hits += any;
    }
    // The regions exercise both outcomes.
    EXPECT_GT(hits, 50);
    EXPECT_LT(hits, 450);
}

std::string row(std::vector<std::string> fields) {
    std::string s;
    for (size_t i = 0; i < fields.size(); ++i) s += (i ? "\t" : "") + fields[i];
    return s;
}

// A good transcript line with some fields replaced.
std::string line(const std::map<int, std::string>& changes, size_t columns = 16) {
    std::vector<std::string> f = {"585", "NM_T1",    "chr1",     "+", "100",   "400",  "150",  "350",
                                  "2",   "100,300,", "200,400,", "0", "GENET", "cmpl", "cmpl", "0,1,"};
    for (const auto& c : changes) f.at(c.first - 1) = c.second;
    f.resize(columns);
    return row(f);
}

TEST(RefSeqTable, EdgeCasesAndMessages) {
    const testutil::TempDir dir("refseq_edges_");
    const std::string good = line({});
    struct Case {
        const char* what;
        std::string text; // the file's content
        bool ok;
        std::string message; // with %s for the path
        int transcripts;     // in byContig afterwards
    } cases[] = {
        {"plain line", good + "\n", true, "", 1},
        {"comments and no final newline", "#header\n" + good + "\n# end", true, "", 1},
        {"CRLF line ends", good + "\r\n" + line({{2, "NM_T2"}}) + "\r\n", true, "", 2},
        {"columns past the 16th", line({}, 16) + "\textra\tmore\n", true, "", 1},
        {"empty file", "", true, "", 0},
        {"status unk start: skipped", line({{14, "unk"}}) + "\n", true, "", 0},
        {"status none start: skipped", line({{14, "none"}}) + "\n", true, "", 0},
        {"status none end: skipped", line({{15, "none"}}) + "\n", true, "", 0},
        {"status unk end: skipped", line({{15, "unk"}}) + "\n", true, "", 0},
        {"non-coding: skipped", line({{7, "350"}}) + "\n", true, "", 0},
        {"incmpl statuses", line({{14, "incmpl"}, {15, "incmpl"}}) + "\n", true, "", 1},
        {"15 columns", good + "\n" + line({}, 15) + "\n", false,
         "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n", 1},
        {"empty line", good + "\n\n" + good + "\n", false,
         "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n", 1},
        {"unknown status", line({{15, "complete"}}) + "\n", false,
         "Unknown cds stat descr at line \"" + line({{15, "complete"}}) + "\" in RefSeq file %s\n", 0},
        {"unknown status, CRLF", line({{14, "Cmpl"}}) + "\r\n", false,
         "Unknown cds stat descr at line \"" + line({{14, "Cmpl"}}) + "\" in RefSeq file %s\n", 0},
        {"list shorter than the count", line({{9, "3"}, {10, "100,200"}}) + "\n", false,
         "Exon starts or ends or frames count does not match exonCount at line \"" +
             line({{9, "3"}, {10, "100,200"}}) + "\" in RefSeq file %s\n",
         0},
        {"frames short", line({{16, "0"}}) + "\n", false,
         "Exon starts or ends or frames count does not match exonCount at line \"" + line({{16, "0"}}) +
             "\" in RefSeq file %s\n",
         0},
        {"negative count", line({{9, "-1"}}) + "\n", false,
         "Exon starts or ends or frames count does not match exonCount at line \"" + line({{9, "-1"}}) +
             "\" in RefSeq file %s\n",
         0},
        {"lists without final comma", line({{10, "100,300"}, {11, "200,400"}, {16, "0,1"}}) + "\n", true, "",
         1},
        {"non-numeric start", line({{5, "abc"}}) + "\n", false,
         "Invalid number in column 5 at line \"" + line({{5, "abc"}}) + "\" in RefSeq file %s\n", 0},
        {"empty cdsStart", line({{7, ""}}) + "\n", false,
         "Invalid number in column 7 at line \"" + line({{7, ""}}) + "\" in RefSeq file %s\n", 0},
        {"number with a tail", line({{6, "400bp"}}) + "\n", false,
         "Invalid number in column 6 at line \"" + line({{6, "400bp"}}) + "\" in RefSeq file %s\n", 0},
        {"empty count", line({{9, ""}}) + "\n", false,
         "Invalid number in column 9 at line \"" + line({{9, ""}}) + "\" in RefSeq file %s\n", 0},
        {"empty list item", line({{11, "200,,400,"}}) + "\n", false,
         "Invalid number in column 11 at line \"" + line({{11, "200,,400,"}}) + "\" in RefSeq file %s\n", 0},
        {"empty list", line({{10, ""}}) + "\n", false,
         "Invalid number in column 10 at line \"" + line({{10, ""}}) + "\" in RefSeq file %s\n", 0},
        {"two final commas", line({{16, "0,1,,"}}) + "\n", false,
         "Invalid number in column 16 at line \"" + line({{16, "0,1,,"}}) + "\" in RefSeq file %s\n", 0},
        {"coordinate past 32 bits", line({{6, "4294967696"}}) + "\n", false,
         "Invalid number in column 6 at line \"" + line({{6, "4294967696"}}) + "\" in RefSeq file %s\n", 0},
        {"non-numeric bin", good + "\n" + line({{1, "x"}}) + "\n", false,
         "Invalid number in column 1 at line \"" + line({{1, "x"}}) + "\" in RefSeq file %s\n", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("case" + std::to_string(n++) + ".txt", c.text);
        RefSeqTable table;
        const Loaded r = load(table, path);
        EXPECT_EQ(r.ok, c.ok);
        std::string message = c.message;
        const size_t at = message.find("%s");
        if (at != std::string::npos) message.replace(at, 2, path);
        EXPECT_EQ(r.err, message);
        int kept = 0;
        for (const auto& e : table.byContig) kept += static_cast<int>(e.second.size());
        EXPECT_EQ(kept, c.transcripts);
        if (c.ok) {
            EXPECT_EQ(table.transcriptCount, c.transcripts);
        }
    }

    RefSeqTable table;
    const std::string missing = dir.path("no_such_file.txt");
    const Loaded r = load(table, missing);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Failed to open RefSeq file " + missing + ", No such file or directory\n");
}

TEST(RefSeqTable, ParseIntList) {
    struct Case {
        const char* text;
        int count;
        std::vector<int> values;
    } cases[] = {
        {"100,200,", 3, {100, 200, 0}}, // the browser tables' final comma
        {"100,200", 2, {100, 200}},
        {"-1,0,2", 3, {-1, 0, 2}},
        {"7", 1, {7}},
        {"", -1, {}},
        {",", -1, {}},
        {"1,,2", -1, {}},
        {"1,x", -1, {}},
        {"1,2x", -1, {}},
        {"1,,", -1, {}},
    };
    std::vector<int> out = {99};
    for (const Case& c : cases) {
        EXPECT_EQ(parseIntList(c.text, out), c.count) << c.text;
        if (c.count >= 0) {
            EXPECT_EQ(out, c.values) << c.text;
        }
    }
}

} // namespace

} // namespace quiravel
