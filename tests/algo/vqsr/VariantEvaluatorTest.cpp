// VariantEvaluator end to end: the pairing, track and counting rules on
// small hand-written call sets, the summary and validation tables, the
// decisions on --known, a missing comparison track, the report's creation
// and run modes; the report compared byte for byte with an independent
// recomputation (tests/tools/vareval_reference.py) on random call sets;
// counts against bcftools stats and isec; the table layout; thread counts
// and intervals; and the set-up failures.
// test-processors: 4 VariantEvaluatorSummaries.IndelMultiallelicAndVariantSummary
// test-processors: 2 VariantEvaluatorDecisions.CorruptTrackMidRunPublishesNothing
// test-processors: 2 VariantEvaluatorReference.RandomCallSetsMatchByteForByte
// test-processors: 8 VariantEvaluatorThreads.OneAndEightThreadsAgree
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/MetricFile.h"
#include "algo/vqsr/VariantEvaluatorCounting.h"
#include "base/Exception.h"
#include "driver/DriverTestUtil.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace testutil;

const std::string kTools = std::string(TEST_DATA_DIR) + "/../tools";

// One report: per table, the header's column names and the rows.
struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

std::map<std::string, Table> parseReport(const std::string& text) {
    std::map<std::string, Table> tables;
    std::istringstream in(text);
    std::string line;
    Table* current = nullptr;
    bool wantHeader = false;
    while (std::getline(in, line)) {
        if (line.rfind("#:GATKTable:", 0) == 0) {
            const std::string rest = line.substr(12);
            const size_t colon = rest.find(':');
            const std::string first = rest.substr(0, colon);
            if (!first.empty() && !isdigit(static_cast<unsigned char>(first[0]))) {
                current = &tables[first];
                wantHeader = true;
            }
            continue;
        }
        if (line.empty() || !current) continue;
        if (wantHeader) {
            current->header = splitTabs(line);
            wantHeader = false;
        } else {
            current->rows.push_back(splitTabs(line));
        }
    }
    return tables;
}

// The layout every table keeps: the column and row counts announced in its
// first line match its header and rows, every row has the header's width,
// no line ends in a blank, and the table ends with an empty line.
::testing::AssertionResult layoutHolds(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    if (lines.empty() || lines[0] != "#:GATKReport.v1.1:8")
        return ::testing::AssertionFailure() << "first line";
    size_t i = 1;
    int tables = 0;
    for (const std::string& l : lines)
        if (!l.empty() && (l.back() == ' ' || l.back() == '\t'))
            return ::testing::AssertionFailure() << "trailing blank: " << l;
    while (i < lines.size()) {
        int cols = 0, rows = 0;
        if (sscanf(lines[i].c_str(), "#:GATKTable:%d:%d:", &cols, &rows) != 2)
            return ::testing::AssertionFailure() << "table line: " << lines[i];
        // The formats: one per column, each followed by ':', then ';'.
        const std::string& f = lines[i];
        if (f.back() != ';') return ::testing::AssertionFailure() << "no ';': " << f;
        size_t p = 12;
        for (int k = 0; k < 2; ++k) p = f.find(':', p) + 1;
        int formats = 0;
        for (size_t k = p; k < f.size(); ++k) formats += f[k] == ':';
        if (formats != cols) return ::testing::AssertionFailure() << formats << " formats: " << f;
        if (i + 2 >= lines.size()) return ::testing::AssertionFailure() << "truncated table";
        if (lines[i + 1].rfind("#:GATKTable:", 0) != 0) return ::testing::AssertionFailure() << "name line";
        const size_t width = splitTabs(lines[i + 2]).size();
        if (static_cast<int>(width) != cols)
            return ::testing::AssertionFailure() << "header width " << width << " != " << cols << ": " << f;
        i += 3;
        int seen = 0;
        while (i < lines.size() && !lines[i].empty()) {
            if (splitTabs(lines[i]).size() != width)
                return ::testing::AssertionFailure() << "row width: " << lines[i];
            ++seen;
            ++i;
        }
        if (seen != rows)
            return ::testing::AssertionFailure() << "rows " << seen << " != " << rows << ": " << f;
        if (i >= lines.size()) return ::testing::AssertionFailure() << "no empty line after table";
        ++i;
        ++tables;
    }
    if (tables != 8) return ::testing::AssertionFailure() << tables << " tables";
    return ::testing::AssertionSuccess();
}

// The value of `column` in the row of `table` for the stratum comp/eval/novelty;
// "" when the table has no such row.
std::string cell(const std::map<std::string, Table>& report, const std::string& table,
                 const std::string& comp, const std::string& eval, const std::string& novelty,
                 const std::string& column, int row = 0) {
    auto t = report.find(table);
    if (t == report.end()) return "";
    size_t c = 0;
    while (c < t->second.header.size() && t->second.header[c] != column) ++c;
    if (c == t->second.header.size()) return "no column " + column;
    int seen = 0;
    for (const auto& r : t->second.rows) {
        if (r.size() > c && r[1] == comp && r[2] == eval && r[4] == novelty && seen++ == row) return r[c];
    }
    return "";
}

// A fixture directory with the reference ref.fa (chr1 of 1000 bases, chr2
// of 500) and small call sets written from record lines.
class Fixture {
public:
    Fixture() : dir_("vareval_") {
        std::string fa = ">chr1\n";
        for (int i = 0; i < 1000; ++i) fa += "ACGT"[(i * 7 + i / 3) % 4];
        fa += "\n>chr2\n";
        for (int i = 0; i < 500; ++i) fa += "ACGT"[(i * 5 + i / 7) % 4];
        fa += "\n";
        dir_.write("ref.fa", fa);
        expectRun("samtools faidx " + dir_.path("ref.fa"));
    }
    std::string ref() const { return dir_.path("ref.fa"); }
    std::string path(const std::string& n) const { return dir_.path(n); }

    // Writes name.vcf.gz with its index from lines "CHROM POS REF ALT FILTER
    // [FORMAT SAMPLE...]" (blank-separated; ID, QUAL and INFO are filled in).
    std::string vcf(const std::string& name, int samples, const std::vector<std::string>& records,
                    bool index = true, const std::string& contigs = "chr1:1000,chr2:500") const {
        std::string text = "##fileformat=VCFv4.2\n";
        std::istringstream cs(contigs);
        for (std::string c; std::getline(cs, c, ',');) {
            const size_t colon = c.find(':');
            text += "##contig=<ID=" + c.substr(0, colon) + ",length=" + c.substr(colon + 1) + ">\n";
        }
        text += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
        text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
        if (samples > 0) {
            text += "\tFORMAT";
            for (int s = 0; s < samples; ++s) text += "\tS" + std::to_string(s);
        }
        text += "\n";
        for (const std::string& r : records) {
            std::istringstream w(r);
            std::vector<std::string> f;
            for (std::string x; w >> x;) f.push_back(x);
            text += f[0] + "\t" + f[1] + "\t.\t" + f[2] + "\t" + f[3] + "\t50\t" + f[4] + "\t.";
            for (size_t k = 5; k < f.size(); ++k) text += "\t" + f[k];
            text += "\n";
        }
        const std::string plain = dir_.write(name + ".vcf", text);
        expectRun("bgzip -f " + plain + (index ? " && tabix -f -p vcf " + plain + ".gz" : ""));
        return plain + ".gz";
    }

    // Runs the driver with `driverArgs`, then the algorithm's words and the
    // report `out`; the report's text ("" when none was written).
    DriverRun run(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs,
                  const std::string& out, std::string* report = nullptr) const {
        std::vector<std::string> a = {"-r", ref()};
        a.insert(a.end(), driverArgs.begin(), driverArgs.end());
        a.push_back("--algo");
        a.push_back("VariantEvaluator");
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        if (!out.empty()) a.push_back(out);
        DriverRun r = runDriver(a);
        if (report) *report = exists(out) ? readFile(out) : std::string();
        return r;
    }

    std::map<std::string, Table> report(const std::vector<std::string>& driverArgs,
                                        const std::vector<std::string>& algoArgs) const {
        const std::string out = path("report" + std::to_string(++runs_) + ".txt");
        std::string text;
        const DriverRun r = run(driverArgs, algoArgs, out, &text);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(layoutHolds(text)) << text;
        return parseReport(text);
    }

private:
    TempDir dir_;
    mutable int runs_ = 0;
};

const std::vector<std::string> kPeers = {"bgzip", "tabix", "samtools"};

// ---------------------------------------------------------------------------
// Record rules

// A parsed record of one line "POS REF ALT FILTER [FORMAT SAMPLE...]"
// (blank-separated) on chr1.
struct Line {
    std::string text;
    VCFCache::Event event;
    explicit Line(const std::string& words) {
        std::istringstream w(words);
        std::vector<std::string> f;
        for (std::string x; w >> x;) f.push_back(x == "''" ? "" : x);
        text = "chr1\t" + f[0] + "\t.\t" + f[1] + "\t" + f[2] + "\t50\t" + f[3] + "\t.";
        for (size_t k = 4; k < f.size(); ++k) text += "\t" + f[k];
        EXPECT_EQ(event.parse(&text[0]), 0) << words;
    }
};

TEST(VariantEvaluatorRules, Classification) {
    const struct {
        const char* line;
        int type;
        int nAlt;
        const char* alt; // the first allele as held ("\x0e" for <NON_REF>)
    } cases[] = {
        {"10 A G PASS", 1, 1, "G"},
        {"10 a g PASS", 1, 1, "g"},
        {"10 A A PASS", 0, 1, "A"},
        {"10 A . PASS", 0, 0, "."},
        {"10 A G,. PASS", 1, 1, "G"},
        {"10 AC GT PASS", 4, 1, "GT"},
        {"10 ACG TTA PASS", 4, 1, "TTA"},
        {"10 A AT PASS", 2, 1, "AT"},
        {"10 GAT GC PASS", 2, 1, "GC"},
        {"10 A <DEL> PASS", 8, 1, ""},
        {"10 A <NON_REF> PASS", 8, 1, "\x0e"},
        {"10 ACG <DEL> PASS", 8, 1, ""},
        {"10 A G,<DEL> PASS", 9, 2, "G"},
        {"10 A G,AT PASS", 3, 2, "G"},
        {"10 A * PASS", 1, 1, "*"},
        {"10 A G,,T PASS", 1, 3, "G"},
    };
    for (const auto& c : cases) {
        Line l(c.line);
        const VariantEvaluator::TrackRecord r = VariantEvaluator::TrackRecord::classify(&l.event, 0);
        EXPECT_EQ(r.type, c.type) << c.line;
        EXPECT_EQ(r.nAlt, c.nAlt) << c.line;
        const std::string alt = strlen(c.alt) ? c.alt : std::string(1, '\0');
        EXPECT_EQ(std::string(r.alt, static_cast<size_t>(r.altLen)), alt) << c.line;
    }
}

TEST(VariantEvaluatorRules, GenotypesFiltersAndConcordance) {
    const struct {
        const char* line;
        std::vector<int> codes;
        bool filtered;
    } cases[] = {
        {"10 A G PASS GT 0/1 0/0 ./. 1|1 .|. 1/2", {3, 1, 0, 2, 0, 3}, false},
        {"10 A G . GT 1 ./1 0/. . 0/1/1", {-1, -1, -1, -1, 3}, false},
        {"10 A G LowQual DP:GT 5:0/1", {-1}, true},
        {"10 A G '' GT:DP 0/1:5", {3}, false},
        {"10 A G PASS", {-1}, false},
        {"10 A G q10;s50 GT", {-1}, true},
    };
    for (const auto& c : cases) {
        Line l(c.line);
        std::vector<int> codes;
        vareval::genotypeCodes(l.event, codes);
        EXPECT_EQ(codes, c.codes) << c.line;
        EXPECT_EQ(vareval::isFiltered(l.event), c.filtered) << c.line;
    }
    const struct {
        const char* eval;
        const char* comp;
        bool concordant;
    } pairs[] = {
        {"10 A G PASS", "10 A G PASS", true},    {"10 A G PASS", "10 G A PASS", true},
        {"10 A G PASS", "10 A T PASS", false},   {"10 A G PASS", "10 A G,T PASS", true},
        {"10 A G,T PASS", "10 A G PASS", false}, {"10 A G,T PASS", "10 A T,G PASS", true},
        {"10 A . PASS", "10 A C PASS", false},
    };
    for (const auto& p : pairs) {
        Line e(p.eval), c(p.comp);
        EXPECT_EQ(vareval::allelesConcordant(VariantEvaluator::TrackRecord::classify(&e.event, 0),
                                             VariantEvaluator::TrackRecord::classify(&c.event, 0)),
                  p.concordant)
            << p.eval << " vs " << p.comp;
    }
    EXPECT_TRUE(vareval::isTransition('A', 'G'));
    EXPECT_TRUE(vareval::isTransition('T', 'C'));
    EXPECT_FALSE(vareval::isTransition('a', 'g'));
    EXPECT_FALSE(vareval::isTransition('A', 'T'));
    EXPECT_FALSE(vareval::isTransition('N', 'G'));
}

// ---------------------------------------------------------------------------
// Pairing

TEST(VariantEvaluatorPairing, PartnersAndComparisonOnlySites) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    Fixture fx;
    const std::string eval = fx.vcf("eval", 0,
                                    {
                                        "chr1 10 A G PASS",          // level 2 with the first A>G
                                        "chr1 20 A . PASS",          // type 0: the first record pairs
                                        "chr1 30 A G PASS",          // the deletion here is not its kind
                                        "chr1 40 A G,<DEL> PASS",    // a symbolic second allele: mixed
                                        "chr1 50 AAAAAAAAAA A PASS", // starts before the interval below
                                    });
    const std::string comp = fx.vcf("comp", 0,
                                    {
                                        "chr1 10 A T PASS", // first, same kind: taken until A>G comes
                                        "chr1 10 A G PASS",
                                        "chr1 10 A C PASS", // later: paired, not the partner
                                        "chr1 20 A C PASS",
                                        "chr1 30 AT A PASS",
                                    });
    auto rep = fx.report({}, {"--eval", eval, "--comp", comp});
    auto v = [&](const char* table, const char* column) {
        return cell(rep, table, "comp", "eval", "all", column);
    };
    EXPECT_EQ(v("CompOverlap", "nEvalVariants"), "5");
    EXPECT_EQ(v("CompOverlap", "nVariantsAtComp"), "2");
    // 10 pairs A>G with A>G; 20 (A>.) is not concordant with A>C; 30 met no partner.
    EXPECT_EQ(v("CompOverlap", "nConcordant"), "1");
    // Comparison sites: the partners at 10 and 20 and the deletion at 30, alone;
    // the other two at 10 were paired and are not counted.
    EXPECT_EQ(v("ValidationReport", "nComp"), "3");
    EXPECT_EQ(v("ValidationReport", "TP"), "1");
    EXPECT_EQ(v("ValidationReport", "FN"), "2");
    EXPECT_EQ(v("CountVariants", "nMixed"), "1");
    EXPECT_EQ(v("CountVariants", "nRefLoci"), "1");
    EXPECT_EQ(v("CountVariants", "nSNPs"), "2");
    // The partner at 10 is A>G (transition), at 20 A>C (transversion).
    EXPECT_EQ(v("TiTvVariantEvaluator", "nTiInComp"), "1");
    EXPECT_EQ(v("TiTvVariantEvaluator", "nTvInComp"), "1");
    // Sites-only input: no genotype counts, no singletons.
    EXPECT_EQ(v("CountVariants", "nHets"), "0");
    EXPECT_EQ(v("CountVariants", "nSingletons"), "0");
    EXPECT_EQ(v("CountVariants", "nNoCalls"), "0");

    // A record that begins before the interval is not counted in it, though
    // it reaches into it; nProcessedLoci is the interval's length.
    auto part = fx.report({"--interval", "chr1:55-200"}, {"--eval", eval, "--comp", comp});
    EXPECT_EQ(cell(part, "CountVariants", "comp", "eval", "all", "nCalledLoci"), "");
    auto wide = fx.report({"--interval", "chr1:35-200"}, {"--eval", eval, "--comp", comp});
    EXPECT_EQ(cell(wide, "CountVariants", "comp", "eval", "all", "nCalledLoci"), "2");
    EXPECT_EQ(cell(wide, "CountVariants", "comp", "eval", "all", "nProcessedLoci"), "166");
}

// ---------------------------------------------------------------------------
// Tracks

TEST(VariantEvaluatorTracks, NamesOrderAndCounting) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    Fixture fx;
    const std::string eval = fx.vcf("eval", 0, {"chr1 10 A G PASS", "chr1 20 A T PASS"});
    const std::string a = fx.vcf("a", 0, {"chr1 10 A G PASS"});
    const std::string b = fx.vcf("b", 0, {"chr1 20 A T PASS"});
    const std::string d = fx.vcf("d", 0, {"chr1 20 A T PASS"});

    // Two --comp without --name: one track "comp", the later file.
    auto two = fx.report({}, {"--eval", eval, "--comp", a, "--comp", b});
    ASSERT_EQ(two["CompOverlap"].rows.size(), 2u); // all, novel
    EXPECT_EQ(cell(two, "CompOverlap", "comp", "eval", "all", "nVariantsAtComp"), "1");
    EXPECT_EQ(cell(two, "TiTvVariantEvaluator", "comp", "eval", "all", "nTvInComp"), "1");

    // --name applies to later comp and eval files, never to --dbsnp; tracks
    // are ordered by name; each evaluation record is counted once per
    // comparison track.
    auto named = fx.report({}, {"--name", "zz", "--comp", a, "--dbsnp", d, "--eval", eval});
    const Table& co = named["CompOverlap"];
    ASSERT_EQ(co.rows.size(), 5u) << "dbsnp all/known/novel, zz all/novel";
    EXPECT_EQ(co.rows[0][1], "dbsnp");
    EXPECT_EQ(co.rows[0][2], "zz");
    EXPECT_EQ(co.rows[4][1], "zz");
    EXPECT_EQ(cell(named, "CompOverlap", "dbsnp", "zz", "all", "nEvalVariants"), "2");
    EXPECT_EQ(cell(named, "CompOverlap", "zz", "zz", "all", "nEvalVariants"), "2");
    // dbSNP is known without --known: the record at 20 is known there.
    EXPECT_EQ(cell(named, "CompOverlap", "dbsnp", "zz", "known", "nEvalVariants"), "1");
    EXPECT_EQ(cell(named, "CompOverlap", "dbsnp", "zz", "novel", "nEvalVariants"), "1");
    EXPECT_EQ(cell(named, "CompOverlap", "zz", "zz", "known", "nEvalVariants"), "");

    // In the pass of a second comparison track, a record that had a partner
    // in the first has none.
    auto pass = fx.report({}, {"--eval", eval, "--comp", a, "--name", "t2", "--comp", b});
    EXPECT_EQ(cell(pass, "CompOverlap", "comp", "eval", "all", "nVariantsAtComp"), "1");
    EXPECT_EQ(cell(pass, "CompOverlap", "t2", "eval", "all", "nVariantsAtComp"), "1");
    EXPECT_EQ(cell(pass, "TiTvVariantEvaluator", "comp", "eval", "all", "nTiInComp"), "1");
    EXPECT_EQ(cell(pass, "TiTvVariantEvaluator", "comp", "eval", "all", "nTvInComp"), "0");
}

// ---------------------------------------------------------------------------
// Counters

TEST(VariantEvaluatorCounters, KindsGenotypesAndAlleles) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    Fixture fx;
    const std::string ref3 = "GT 0/0 0/0 0/0";
    const std::string eval = fx.vcf("eval", 3,
                                    {
                                        "chr1 10 A G PASS GT 0/1 0/0 ./.",
                                        "chr1 20 A G PASS GT 1/1 0/0 ./.",
                                        "chr1 30 GA G PASS " + ref3,
                                        "chr1 40 GAT GC PASS " + ref3,
                                        "chr1 50 A <DEL> PASS " + ref3,
                                        "chr1 60 A G,AT PASS " + ref3,
                                        "chr1 70 a g PASS " + ref3,
                                        "chr1 80 A AT PASS " + ref3,
                                        "chr1 90 AT A PASS " + ref3,
                                        "chr1 100 A AAAAAAAAAAAA PASS " + ref3,
                                        "chr1 110 A G PASS " + ref3,
                                    });
    const std::string comp = fx.vcf("comp", 0,
                                    {
                                        "chr1 10 A G LowQual",
                                        "chr1 20 G A PASS",
                                        "chr1 110 A G,T PASS",
                                    });
    auto rep = fx.report({}, {"--eval", eval, "--comp", comp});
    const struct {
        const char* table;
        const char* column;
        const char* value;
    } cases[] = {
        // A filtered partner is neither at comp nor concordant; G>A against
        // A>G and A>G against A>G,T are concordant.
        {"CompOverlap", "nEvalVariants", "11"},
        {"CompOverlap", "nVariantsAtComp", "2"},
        {"CompOverlap", "nConcordant", "2"},
        {"CompOverlap", "novelSites", "9"},
        {"CountVariants", "nCalledLoci", "11"},
        {"CountVariants", "nVariantLoci", "10"},
        {"CountVariants", "nSNPs", "4"},
        {"CountVariants", "nInsertions", "2"},
        {"CountVariants", "nDeletions", "2"},
        {"CountVariants", "nComplex", "1"},
        {"CountVariants", "nSymbolic", "1"},
        {"CountVariants", "nMixed", "1"},
        {"CountVariants", "nNoCalls", "2"},
        {"CountVariants", "nHets", "1"},
        {"CountVariants", "nHomRef", "29"},
        {"CountVariants", "nHomVar", "1"},
        {"CountVariants", "nSingletons", "1"},
        {"CountVariants", "nHomDerived", "0"},
        {"CountVariants", "nProcessedLoci", "1500"},
        // a>g is a transversion.
        {"TiTvVariantEvaluator", "nTi", "3"},
        {"TiTvVariantEvaluator", "nTv", "1"},
        {"TiTvVariantEvaluator", "nTiInComp", "2"},
        {"TiTvVariantEvaluator", "tiTvDerivedRatio", "0.00"},
        {"IndelSummary", "n_insertions", "2"},
        {"IndelSummary", "n_deletions", "3"},
        {"IndelSummary", "n_large_insertions", "1"},
        {"IndelSummary", "n_indels", "5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cell(rep, c.table, "comp", "eval", "all", c.column), c.value) << c.table << " " << c.column;
    // Lengths -1 (twice) and +1; the 11-base insertion, the complex and the
    // mixed record are left out.
    const Table& h = rep["IndelLengthHistogram"];
    ASSERT_EQ(h.rows.size(), 40u);
    EXPECT_EQ(cell(rep, "IndelLengthHistogram", "comp", "eval", "all", "Length", 9), "-1");
    EXPECT_EQ(cell(rep, "IndelLengthHistogram", "comp", "eval", "all", "Freq", 9), "0.67");
    EXPECT_EQ(cell(rep, "IndelLengthHistogram", "comp", "eval", "all", "Length", 10), "1");
    EXPECT_EQ(cell(rep, "IndelLengthHistogram", "comp", "eval", "all", "Freq", 10), "0.33");
    EXPECT_EQ(cell(rep, "IndelLengthHistogram", "comp", "eval", "all", "Freq", 0), "0.00");
}

// ---------------------------------------------------------------------------
// Summaries

TEST(VariantEvaluatorSummaries, IndelMultiallelicAndVariantSummary) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    Fixture fx;
    const std::string ins50 = "A" + std::string(50, 'C'), ins51 = "A" + std::string(51, 'C');
    const std::string eval = fx.vcf("eval", 3,
                                    {
                                        "chr1 10 ACGT A,ACGTT PASS GT 0/1 0/2 ./.",
                                        "chr1 20 A G,T PASS GT 0/1 1/2 ./.",
                                        "chr1 30 A G,T PASS GT 0/1 0/0 ./.",
                                        "chr1 40 A " + ins50 + " PASS GT 0/1 0/0 ./.",
                                        "chr1 50 A " + ins51 + " PASS GT 0/1 0/0 ./.",
                                        "chr2 10 A G PASS GT:DP 0/1:5 1/1:3 0/0:1",
                                    });
    const std::string comp = fx.vcf("comp", 0, {"chr1 20 A G PASS", "chr1 30 A T,G PASS"});
    auto rep = fx.report({}, {"--eval", eval, "--comp", comp});
    auto v = [&](const char* table, const char* column) {
        return cell(rep, table, "comp", "eval", "all", column);
    };
    EXPECT_EQ(v("IndelSummary", "n_multiallelic_indel_sites"), "1");
    EXPECT_EQ(v("IndelSummary", "n_indels"), "4"); // 2 from the multi-allelic site, 50 and 51
    EXPECT_EQ(v("IndelSummary", "ratio_of_1_and_2_to_3_bp_deletions"), "0.00");
    EXPECT_EQ(v("IndelSummary", "n_large_insertions"), "2");
    EXPECT_EQ(v("IndelSummary", "n_deletions"), "1");
    EXPECT_EQ(v("IndelSummary", "ratio_of_1_and_2_to_3_bp_insertions"), "1.00");
    EXPECT_EQ(v("MultiallelicSummary", "nMultiSNPs"), "2");
    EXPECT_EQ(v("MultiallelicSummary", "knownSNPsPartial"), "1");
    EXPECT_EQ(v("MultiallelicSummary", "knownSNPsComplete"), "1");
    EXPECT_EQ(v("MultiallelicSummary", "nTi"), "2");
    EXPECT_EQ(v("MultiallelicSummary", "nTv"), "2");
    EXPECT_EQ(v("MultiallelicSummary", "nMultiIndels"), "1");
    // 50 bases is an indel, 51 a structural variant.
    EXPECT_EQ(v("VariantSummary", "nIndels"), "2");
    EXPECT_EQ(v("VariantSummary", "nSVs"), "1");
    // Three samples, the third without a call on chr1 (every record carries
    // the header's sample columns, as the VCF reader requires).
    EXPECT_EQ(v("VariantSummary", "nSamples"), "3");
    EXPECT_EQ(v("VariantSummary", "SNPDPPerSample"), "0.7");

    // The same with the two contigs in shards of their own, merged.
    auto merged = fx.report({"-t", "4", "--traverse_param", "100/50"}, {"--eval", eval, "--comp", comp});
    EXPECT_EQ(cell(merged, "VariantSummary", "comp", "eval", "all", "nSamples"), "3");
    EXPECT_EQ(merged["VariantSummary"].rows, rep["VariantSummary"].rows);
}

TEST(VariantEvaluatorSummaries, ValidationCells) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    Fixture fx;
    const std::string comp = fx.vcf("comp", 2,
                                    {
                                        "chr1 10 A G PASS GT 0/0 0/0",
                                        "chr1 20 A G PASS GT 0/1 0/0",
                                        "chr1 30 A G PASS GT 0/1 0/0",
                                        "chr1 40 A G LowQual GT 0/1 0/0",
                                        "chr1 50 A G PASS GT ./. ./.",
                                    });
    const std::string eval = fx.vcf("eval", 1,
                                    {
                                        "chr1 10 A G PASS GT 0/1",
                                        "chr1 20 A G LowQual GT 0/1",
                                        "chr1 30 A G PASS GT 0/0",
                                    });
    auto rep = fx.report({}, {"--eval", eval, "--comp", comp});
    const std::vector<std::pair<const char*, const char*>> want = {
        {"nComp", "5"},
        {"TP", "0"},
        {"FP", "1"},
        {"FN", "2"},
        {"TN", "1"},
        {"sensitivity", "0.00"},
        {"specificity", "50.00"},
        {"PPV", "0.00"},
        {"FDR", "100.00"},
        {"CompMonoEvalPoly", "1"},
        {"CompPolyEvalFiltered", "1"},
        {"CompPolyEvalMono", "1"},
        {"CompMonoEvalNoCall", "1"},
        {"CompFiltered", "1"},
    };
    for (const auto& w : want)
        EXPECT_EQ(cell(rep, "ValidationReport", "comp", "eval", "all", w.first), w.second) << w.first;
    // Empty denominators.
    auto empty = fx.report({"--interval", "chr1:45-60"}, {"--eval", eval, "--comp", comp});
    for (const auto& w : std::vector<std::pair<const char*, const char*>>{{"nComp", "1"},
                                                                          {"sensitivity", "100.00"},
                                                                          {"specificity", "100.00"},
                                                                          {"PPV", "100.00"},
                                                                          {"FDR", "0.00"}})
        EXPECT_EQ(cell(empty, "ValidationReport", "comp", "eval", "all", w.first), w.second) << w.first;
    // A stratum with comparison-only sites has no CompOverlap row.
    EXPECT_TRUE(empty["CompOverlap"].rows.empty());
}

// ---------------------------------------------------------------------------
// Decisions: --known, no comparison track, the report's creation, run modes

TEST(VariantEvaluatorDecisions, KnownNamesTracksOrFiles) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    Fixture fx;
    const std::string eval = fx.vcf("eval", 0, {"chr1 10 A G PASS", "chr1 20 A T PASS"});
    const std::string comp = fx.vcf("comp", 0, {"chr1 10 A G PASS"});
    const std::string d = fx.vcf("d", 0, {"chr1 20 A T PASS"});
    const struct {
        std::vector<std::string> extra;
        const char* compKnown; // nEvalVariants of comp/known
        const char* dbsnpKnown;
    } cases[] = {
        {{}, "", "1"},                  // dbSNP known by default
        {{"--known", "comp"}, "1", ""}, // by name
        {{"-k", comp}, "1", ""},        // by file
        {{"-k", "comp", "--known", "dbsnp"}, "1", "1"},
        {{"--known", d}, "", "1"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--eval", eval, "--comp", comp, "--dbsnp", d};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto rep = fx.report({}, args);
        EXPECT_EQ(cell(rep, "CompOverlap", "comp", "eval", "known", "nEvalVariants"), c.compKnown);
        EXPECT_EQ(cell(rep, "CompOverlap", "dbsnp", "eval", "known", "nEvalVariants"), c.dbsnpKnown);
    }
    // Without dbSNP and --known every site is novel.
    auto none = fx.report({}, {"--eval", eval, "--comp", comp});
    EXPECT_EQ(cell(none, "CompOverlap", "comp", "eval", "known", "nEvalVariants"), "");
    EXPECT_EQ(cell(none, "CompOverlap", "comp", "eval", "novel", "nEvalVariants"), "2");
}

TEST(VariantEvaluatorDecisions, SetUpFailuresLeaveNoReport) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    Fixture fx;
    const std::string eval = fx.vcf("eval", 0, {"chr1 10 A G PASS"});
    const std::string comp = fx.vcf("comp", 0, {"chr1 10 A G PASS"});
    const std::string noIndex = fx.vcf("noindex", 0, {"chr1 10 A G PASS"}, false);
    const std::string alien = fx.vcf("alien", 0, {"chrX 10 A G PASS"}, true, "chr1:1000,chrX:100");
    const std::string missing = fx.path("missing.vcf.gz");
    const std::string out = fx.path("r.txt");
    const struct {
        const char* what;
        std::vector<std::string> driverArgs;
        std::vector<std::string> args;
        std::string output;
        std::string message;
    } cases[] = {
        {"missing track", {}, {"--eval", eval, "--comp", missing}, out, "missing.vcf.gz"},
        {"unindexed track", {}, {"--eval", noIndex, "--comp", comp}, out, "noindex.vcf.gz"},
        {"foreign contigs",
         {},
         {"--eval", eval, "--comp", alien},
         out,
         "VariantEvaluator: Contigs in vcf " + alien + " are not compatible with reference"},
        {"no eval", {}, {"--comp", comp}, out, "VariantEvaluator: no evaluation track"},
        {"no output", {}, {"--eval", eval, "--comp", comp}, "", "VariantEvaluator: missing output file"},
        {"extra word",
         {},
         {"--eval", eval, "--comp", comp, "x"},
         out,
         "VariantEvaluator: extra argument after output"},
        {"no comparison",
         {},
         {"--eval", eval},
         out,
         "VariantEvaluator: no comparison track (--comp or --dbsnp)"},
        {"known names nothing",
         {},
         {"--eval", eval, "--comp", comp, "--known", "truth"},
         out,
         "VariantEvaluator: --known truth names no comparison track"},
        {"unknown option",
         {},
         {"--eval", eval, "--comp", comp, "--bogus", "1"},
         out,
         "VariantEvaluator: unknown option"},
        {"unwritable report",
         {},
         {"--eval", eval, "--comp", comp},
         fx.path("no/such/dir/r.txt"),
         "VariantEvaluator: failed to open output file"},
        {"sharded run", {"--shard", "chr1:1-100"}, {"--eval", eval, "--comp", comp}, out, "does not support"},
    };
    for (const auto& c : cases) {
        std::string text;
        const DriverRun r = fx.run(c.driverArgs, c.args, c.output, &text);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(exists(out)) << c.what;
        EXPECT_TRUE(text.empty()) << c.what;
    }
}

TEST(VariantEvaluatorDecisions, CorruptTrackMidRunPublishesNothing) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    Fixture fx;
    const std::string eval =
        fx.vcf("eval", 0, {"chr1 10 A G PASS", "chr1 500 A G PASS", "chr1 600 A G PASS"});
    const std::string comp = fx.vcf("comp", 0, {"chr1 10 A G PASS"});
    // The index of the sorted file over the same records out of order, and
    // over a file cut short.
    const std::string unsorted =
        fx.vcf("unsorted", 0, {"chr1 10 A G PASS", "chr1 600 A G PASS", "chr1 500 A G PASS"}, false);
    expectRun("cp " + eval + ".tbi " + unsorted + ".tbi");
    const std::string cut = fx.path("cut.vcf.gz");
    expectRun("head -c 60 " + eval + " > " + cut + " && cp " + eval + ".tbi " + cut + ".tbi");
    const struct {
        std::string file;
        std::string message;
    } cases[] = {{unsorted, "Unsorted vcf file"}, {cut, "truncated"}};
    for (const auto& c : cases) {
        const std::string out = fx.path("r.txt");
        const DriverRun r =
            fx.run({"-t", "2", "--traverse_param", "100/10"}, {"--eval", c.file, "--comp", comp}, out);
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
}

// A write that fails (the device is full) gives the close message and
// publishes nothing.
TEST(VariantEvaluatorDecisions, FailedWritePublishesNothing) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    Fixture fx;
    const std::string eval = fx.vcf("eval", 0, {"chr1 10 A G PASS"});
    const std::string comp = fx.vcf("comp", 0, {"chr1 10 A G PASS"});
    const TempDir out("vareval_out_");
    FAHandle ref(fx.ref().c_str());
    AlgoContext ctx;
    ctx.reference = &ref;
    ctx.commandLine = "driver";
    const std::string report = out.path("r.txt");
    Words words({"VariantEvaluator", "--eval", eval.c_str(), "--comp", comp.c_str(), report.c_str()});
    VariantEvaluator algo(ctx, 6, words.argv());
    algo.init();
    EXPECT_EQ(listDir(out.path()).size(), 1u); // the working file
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, fileno(algo.reportFile->stream())), 0);
    close(full);
    try {
        algo.finish();
        FAIL() << "finish succeeded on a full device";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("VariantEvaluator: Failed to close file " + report),
                  std::string::npos)
            << e.what();
    }
    algo.reportFile.reset();
    EXPECT_EQ(listDir(out.path()), std::vector<std::string>{});
}

TEST(VariantEvaluatorDecisions, HiddenButHelpful) {
    const DriverRun list = runDriver({"--help", "algo"});
    EXPECT_EQ(list.err.find("VariantEvaluator"), std::string::npos) << list.err;
    EXPECT_NE(list.err.find("CollectVCMetrics"), std::string::npos) << list.err;
    const DriverRun help = runDriver({"--help", "algo", "VariantEvaluator"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("Usage for VariantEvaluator:\n  driver -r reference.fasta [driver_options] \\\n"
                            "         --algo VariantEvaluator [algo_options] --eval eval.vcf report.txt\n"),
              std::string::npos)
        << help.err;
    EXPECT_NE(help.err.find("      --name            Track name for the next comp or eval file"),
              std::string::npos);
    EXPECT_NE(help.err.find("  -k, --known           Known variants file"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Against the independent recomputation, threads and intervals

// Runs every case of runs.txt in `d` (made by vareval_random_pairs.py); the
// reports that differ from the recomputation's.
std::vector<std::string> runRandomCases(const std::string& d, const std::vector<std::string>& driverArgs) {
    std::vector<std::string> differing;
    for (const std::string& line : splitLines(readFile(d + "/runs.txt"))) {
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        const std::string out = line.substr(0, tab);
        std::vector<std::string> a = {"-r", d + "/ref.fa"};
        a.insert(a.end(), driverArgs.begin(), driverArgs.end());
        a.push_back("--algo");
        a.push_back("VariantEvaluator");
        std::istringstream w(line.substr(tab + 1));
        for (std::string x; w >> x;) a.push_back(x);
        a.push_back(out);
        const DriverRun r = runDriver(a);
        const std::string got = exists(out) ? readFile(out) : std::string();
        if (r.status != 0 || got != readFile(out + ".ref") || !layoutHolds(got))
            differing.push_back(line + "\n" + r.err);
    }
    return differing;
}

TEST(VariantEvaluatorReference, RandomCallSetsMatchByteForByte) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    TempDir d("vareval_rand_");
    expectRun("/usr/bin/python3 " + kTools + "/vareval_random_pairs.py " + d.path() + " 200 20261218");
    expectRun("samtools faidx " + d.path("ref.fa"));
    expectRun("/usr/bin/python3 " + kTools + "/vareval_reference.py " + d.path("ref.fa.fai") + " " +
              d.path("jobs.txt"));
    const std::vector<std::string> differing = runRandomCases(d.path(), {"-t", "2"});
    EXPECT_TRUE(differing.empty()) << differing.size() << " differ, first: " << differing[0];
}

TEST(VariantEvaluatorThreads, OneAndEightThreadsAgree) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    TempDir d("vareval_threads_");
    // Fewer, larger cases over longer contigs, so that small shards split them.
    expectRun("/usr/bin/python3 " + kTools + "/vareval_random_pairs.py " + d.path() + " 4 99 600 20");
    expectRun("samtools faidx " + d.path("ref.fa"));
    expectRun("/usr/bin/python3 " + kTools + "/vareval_reference.py " + d.path("ref.fa.fai") + " " +
              d.path("jobs.txt"));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-t", "1"}, {"-t", "8", "--traverse_param", "300/50"}}) {
        const std::vector<std::string> differing = runRandomCases(d.path(), args);
        EXPECT_TRUE(differing.empty()) << args[1] << " threads: " << differing[0];
    }
    // With intervals, nProcessedLoci is their summed length.
    const std::string line = splitLines(readFile(d.path("runs.txt")))[0];
    const size_t tab = line.find('\t');
    std::vector<std::string> a = {
        "-r",         d.path("ref.fa"), "-t",         "8",          "--traverse_param", "300/50",
        "--interval", "chr1:101-1100",  "--interval", "chr2:1-250", "--algo",           "VariantEvaluator"};
    std::istringstream w(line.substr(tab + 1));
    for (std::string x; w >> x;) a.push_back(x);
    a.push_back(d.path("iv.txt"));
    const DriverRun r = runDriver(a);
    ASSERT_EQ(r.status, 0) << r.err;
    auto rep = parseReport(readFile(d.path("iv.txt")));
    for (const auto& row : rep["MultiallelicSummary"].rows) EXPECT_EQ(row[5], "1250");
}

// ---------------------------------------------------------------------------
// Against bcftools

TEST(VariantEvaluatorPeer, CountsAgreeWithBcftoolsStatsAndIsec) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    if (!haveTool("bcftools")) GTEST_SKIP() << "needs bcftools";
    TempDir d("vareval_bcf_");
    expectRun("/usr/bin/python3 " + kTools + "/vareval_random_pairs.py " + d.path() + " 2 5 3000 50");
    const std::string ref = d.path("ref.fa");
    expectRun("samtools faidx " + ref);
    // Atomised, without '*' alleles, duplicates removed, SNPs and indels
    // only: the two tools then agree on what a SNP and an indel are.
    // Sites-only, filters and symbolic alleles dropped, so that every record
    // is a plain polymorphic call.
    auto prepare = [&](const std::string& in, const std::string& out) {
        expectRun("zcat " + in + " | cut -f1-8 | bcftools view -f .,PASS -e 'ALT~\"<\" || ALT=\".\" || " +
                  "REF~\"[acgt]\" || ALT~\"[acgt]\"' 2>/dev/null | bcftools norm -c s -a -m -any -f " + ref +
                  " 2>/dev/null | bcftools view -e 'ALT=\"*\"' | bcftools norm -f " + ref +
                  " -c s -d both 2>/dev/null | bcftools view -v snps,indels -Oz -o " + out +
                  " && tabix -f -p vcf " + out);
    };
    prepare(d.path("c0_e.vcf.gz"), d.path("e.vcf.gz"));
    prepare(d.path("c1_c.vcf.gz"), d.path("t.vcf.gz"));
    const std::string out = d.path("r.txt");
    const DriverRun r = runDriver({"-r", ref, "--algo", "VariantEvaluator", "--eval", d.path("e.vcf.gz"),
                                   "--comp", d.path("t.vcf.gz"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rep = parseReport(readFile(out));
    auto v = [&](const char* t, const char* c) { return cell(rep, t, "comp", "eval", "all", c); };

    auto statsNumber = [&](const std::string& file, const std::string& key) {
        const std::string s =
            capture("bcftools stats " + file + " | grep -P '^SN\\t0\\t" + key + "' | cut -f4");
        return s.substr(0, s.find('\n'));
    };
    const std::string e = d.path("e.vcf.gz");
    EXPECT_EQ(v("CountVariants", "nSNPs"), statsNumber(e, "number of SNPs:"));
    EXPECT_EQ(v("CountVariants", "nMNPs"), statsNumber(e, "number of MNPs:"));
    EXPECT_EQ(v("CountVariants", "nComplex"), "0");
    EXPECT_EQ(std::to_string(std::stol(v("CountVariants", "nInsertions")) +
                             std::stol(v("CountVariants", "nDeletions"))),
              statsNumber(e, "number of indels:"));
    const std::string tstv = capture("bcftools stats " + e + " | grep -P '^TSTV\\t0' | cut -f5");
    char want[32];
    snprintf(want, sizeof want, "%.2f", std::stod(tstv));
    EXPECT_EQ(v("TiTvVariantEvaluator", "tiTvRatio"), want);

    const std::string both = capture("bcftools isec -c both -f .,PASS -n=2 -w1 " + e + " " +
                                     d.path("t.vcf.gz") + " | grep -vc '^#'");
    const std::string truth = capture("bcftools view -H " + d.path("t.vcf.gz") + " | wc -l");
    EXPECT_EQ(v("ValidationReport", "TP"), both.substr(0, both.find('\n')));
    EXPECT_EQ(std::to_string(std::stol(v("ValidationReport", "TP")) + std::stol(v("ValidationReport", "FN"))),
              truth.substr(0, truth.find('\n')));
}

} // namespace
} // namespace quiravel
