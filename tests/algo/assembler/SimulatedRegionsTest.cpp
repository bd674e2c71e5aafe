// End to end on simulated regions: windows of the example reference with two
// haplotypes each (planted SNPs, indels in homopolymers and dinucleotide
// repeats, long insertions and deletions, a repeated reference 10-mer, a
// window without variants), reads simulated from the haplotypes with dwgsim
// and aligned with bwa mem, assembled by asmtool with k-mer sizes 10 and 25
// (the multi-k-mer assembler starts from 10) and prune factor 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace quiravel {
namespace {

using testutil::splitLines;
using testutil::splitTabs;

const std::string kAsmtool = std::string(TEST_TOOLS_DIR) + "/asmtool/asmtool";

struct Window {
    std::string name, region, hap1, hap2, variants;
};

struct Assembled {
    std::vector<std::string> bases; // assembly order
    std::vector<bool> isRef;
    std::vector<int> coverOrder;                  // haplotype indices, best first
    std::vector<std::vector<std::string>> events; // per haplotype: "contig:start-end ALT"
    std::vector<std::string> trimmed;
    std::string text; // standard output
    std::string log;  // standard error
};

class SimulatedRegions : public ::testing::Test {
protected:
    inline static const std::vector<std::string> kPeers = {"dwgsim", "bwa", "samtools"};
    static void SetUpTestSuite() {
        if (!testutil::skipReason(kPeers).empty()) return;
        dir_ = testutil::tempPath("regions");
        const std::string cmd = "python3 " + std::string(TEST_DATA_DIR) + "/assembly/make-regions.py " +
                                std::string(TEST_DATA_DIR) + "/../../examples/ref.fa " + dir_ + " 2>&1";
        std::string out;
        if (testutil::run(cmd, &out) != 0) {
            fprintf(stderr, "%s\n", out.c_str());
            dir_.clear();
            return;
        }
        for (const auto& line : splitLines(testutil::readFile(dir_ + "/truth.tsv"))) {
            auto f = splitTabs(line);
            if (f.size() == 5) windows_.push_back({f[0], f[1], f[2], f[3], f[4]});
        }
    }

    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT(kPeers);
        if (dir_.empty()) GTEST_SKIP() << "the simulated regions could not be made";
        ASSERT_GE(windows_.size(), 14u);
    }

    static Assembled assemble(const Window& w, const std::string& extra = "") {
        Assembled a;
        const std::string cmd = kAsmtool + " --ref " + dir_ + "/ref.fa --bam " + dir_ +
                                "/reads.bam --region " + w.region + " --kmers 10,25 --prune 2 " + extra;
        // Standard error apart: the log lines carry times.
        const std::string err = testutil::makeTempDir("err") + "/stderr";
        EXPECT_EQ(testutil::run(cmd + " 2>" + err, &a.text), 0) << cmd;
        a.log = testutil::readFile(err);
        testutil::removeTree(err.substr(0, err.rfind('/')));
        for (const auto& line : splitLines(a.text)) {
            auto field = [&](const std::string& key) {
                size_t p = line.find(key);
                if (p == std::string::npos) return std::string();
                p += key.size();
                return line.substr(p, line.find(',', p) - p);
            };
            if (line.rfind("bases=", 0) == 0) {
                a.bases.push_back(field("bases="));
                a.isRef.push_back(field("isRef=") == "t");
                a.events.emplace_back();
            } else if (line.rfind("  event ", 0) == 0 && !a.events.empty()) {
                const std::string rest = line.substr(8);
                a.events.back().push_back(rest.substr(rest.find(' ') + 1));
            } else if (line.rfind("cover ", 0) == 0) {
                a.coverOrder.push_back(std::stoi(line.substr(6)));
            } else if (line.rfind("trimmed bases=", 0) == 0) {
                a.trimmed.push_back(field("bases="));
            }
        }
        return a;
    }

    static std::string dir_;
    static std::vector<Window> windows_;
};
std::string SimulatedRegions::dir_;
std::vector<Window> SimulatedRegions::windows_;

TEST_F(SimulatedRegions, TruthHaplotypesAreAssembled) {
    for (const auto& w : windows_) {
        SCOPED_TRACE(w.name + " " + w.region);
        const Assembled a = assemble(w, "--check");
        ASSERT_FALSE(a.bases.empty());
        // Every stage's graphs and every haplotype keep their invariants.
        EXPECT_EQ(a.text.find("invariant:"), std::string::npos) << a.text;
        EXPECT_NE(a.text.find("checked "), std::string::npos);
        EXPECT_EQ(a.text.find("checked 0 graphs"), std::string::npos);
        // The reference comes first and spells the window.
        EXPECT_TRUE(a.isRef[0]);
        // "hap:pos:ref:alt;..." -- the reference is a truth haplotype when
        // no variant sits on the second haplotype.
        bool refIsTruth = true;
        for (size_t p = 0; p < w.variants.size(); p = w.variants.find(';', p) + 1) {
            const std::string haps = w.variants.substr(p, w.variants.find(':', p) - p);
            if (haps.find('2') != std::string::npos) refIsTruth = false;
            if (w.variants.find(';', p) == std::string::npos) break;
        }
        std::set<std::string> truth{w.hap1, w.hap2};
        for (const auto& t : truth) {
            EXPECT_NE(std::find(a.bases.begin(), a.bases.end(), t), a.bases.end())
                << "truth haplotype missing: " << t << "\n"
                << a.text;
        }
        std::string window;
        for (const auto& line :
             splitLines(testutil::capture("samtools faidx " + dir_ + "/ref.fa " + w.region)))
            if (line[0] != '>') window += line;
        EXPECT_EQ(a.bases[0], window);
        EXPECT_EQ(a.log.find("Reference path of"), std::string::npos) << a.log;
        EXPECT_EQ(a.log.find("Mismatch between the reference haplotype"), std::string::npos) << a.log;
        if (w.variants != ".") {
            EXPECT_FALSE(a.trimmed.empty()) << a.text;
        }
        if (refIsTruth) {
            EXPECT_EQ(a.bases[0], w.hap2);
        }

        // Every haplotype is ranked once by its read coverage.
        ASSERT_EQ(a.coverOrder.size(), a.bases.size());
        EXPECT_EQ(std::set<int>(a.coverOrder.begin(), a.coverOrder.end()).size(), a.bases.size());
    }
}

// "CHROM POS REF ALT" lines after bcftools norm -f against the reference,
// sorted and without duplicates.
std::set<std::string> normalized(const std::string& dir, const std::vector<std::string>& records,
                                 const std::string& name) {
    const std::string vcf = dir + "/" + name + ".vcf";
    std::string text = "##fileformat=VCFv4.2\n";
    for (const auto& line : splitLines(testutil::readFile(dir + "/ref.fa.fai"))) {
        auto f = splitTabs(line);
        if (f.size() >= 2) text += "##contig=<ID=" + f[0] + ",length=" + f[1] + ">\n";
    }
    text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const auto& r : records) text += r + "\t.\t.\t.\n";
    testutil::writeFile(vcf, text);
    std::set<std::string> out;
    const std::string cmd = "bcftools norm -f " + dir + "/ref.fa " + vcf + " 2>/dev/null | grep -v '^#'";
    for (const auto& line : splitLines(testutil::capture(cmd))) {
        auto f = splitTabs(line);
        if (f.size() >= 5) out.insert(f[0] + " " + f[1] + " " + f[3] + " " + f[4]);
    }
    return out;
}

// The events of the truth haplotypes are the planted variants, once both
// are left-aligned and trimmed by bcftools norm.
TEST_F(SimulatedRegions, TruthEventsArePlantedVariants) {
    if (!testutil::haveTool("bcftools")) GTEST_SKIP() << "bcftools missing";
    for (const auto& w : windows_) {
        if (w.variants == ".") continue;
        SCOPED_TRACE(w.name);
        const Assembled a = assemble(w);
        const std::string contig = w.region.substr(0, w.region.rfind(':'));
        std::vector<std::string> got, want;
        for (size_t h = 0; h < a.bases.size(); ++h) {
            if (a.bases[h] != w.hap1 && a.bases[h] != w.hap2) continue;
            for (const auto& e : a.events[h]) {
                // "contig:start-end ALT": 1-based, the reference over
                // [start, end] against ALT, indels with their anchor base.
                const size_t colon = e.rfind(':'), dash = e.find('-', colon), space = e.find(' ', dash);
                const std::string start = e.substr(colon + 1, dash - colon - 1);
                const std::string end = e.substr(dash + 1, space - dash - 1);
                std::string refBases;
                for (const auto& line : splitLines(testutil::capture("samtools faidx " + dir_ + "/ref.fa " +
                                                                     contig + ":" + start + "-" + end)))
                    if (line[0] != '>') refBases += line;
                got.push_back(contig + "\t" + start + "\t.\t" + refBases + "\t" + e.substr(space + 1));
            }
        }
        for (size_t p = 0; p < w.variants.size();) {
            size_t q = w.variants.find(';', p);
            if (q == std::string::npos) q = w.variants.size();
            std::string v = w.variants.substr(p, q - p); // hap:pos:ref:alt
            const size_t c1 = v.find(':'), c2 = v.find(':', c1 + 1), c3 = v.find(':', c2 + 1);
            want.push_back(contig + "\t" + v.substr(c1 + 1, c2 - c1 - 1) + "\t.\t" +
                           v.substr(c2 + 1, c3 - c2 - 1) + "\t" + v.substr(c3 + 1));
            p = q + 1;
        }
        const std::string dir = testutil::makeTempDir("norm");
        testutil::run("ln -s " + dir_ + "/ref.fa " + dir + "/ref.fa && ln -s " + dir_ + "/ref.fa.fai " + dir +
                      "/ref.fa.fai");
        const auto planted = normalized(dir, want, "want");
        EXPECT_EQ(planted.size(), want.size());
        EXPECT_EQ(normalized(dir, got, "got"), planted);
        testutil::removeTree(dir);
    }
}

TEST_F(SimulatedRegions, SameOutputInEveryRun) {
    const bool haveGraphviz = testutil::haveTool("dot") && testutil::haveTool("nop");
    for (const auto& w : windows_) {
        SCOPED_TRACE(w.name);
        const std::string dots = testutil::makeTempDir("dots");
        const Assembled first = assemble(w);
        const Assembled withDumps = assemble(w, "--dot " + dots);
        EXPECT_EQ(first.text, withDumps.text); // dumping changes nothing
        const auto files = testutil::listDir(dots);
        EXPECT_FALSE(files.empty());
        for (const auto& f : files) {
            const std::string dot = testutil::readFile(dots + "/" + f);
            EXPECT_EQ(dot.rfind("digraph", 0), 0u) << f;
            EXPECT_EQ(dot.back(), '\n') << f;
            // graphviz reads every dump (nop parses without layout); the
            // simplified ones are also laid out (a raw k-mer graph of
            // thousands of vertices takes seconds).
            if (haveGraphviz) {
                const std::string path = "'" + dots + "/" + f + "'";
                std::string err;
                EXPECT_EQ(testutil::run("nop " + path + " 2>&1 >/dev/null", &err), 0) << f << "\n" << err;
                if (dot.size() < 20000) {
                    EXPECT_EQ(testutil::run("dot -Tsvg -o /dev/null " + path + " 2>&1", &err), 0) << f << "\n"
                                                                                                  << err;
                }
            }
        }
        testutil::removeTree(dots);
    }
}

// Over every path graph dumped in `log`: the paths meeting at a vertex
// whose last k bases (in-path) differ from the first k bases (out-path).
int junctionMismatches(const std::string& log) {
    struct Path {
        int from, to;
        std::string seq;
    };
    int k = 0, bad = 0;
    std::vector<Path> paths;
    for (const auto& line : splitLines(log)) {
        if (line.rfind("PathGraph_K", 0) == 0) {
            k = std::stoi(line.substr(11));
            paths.clear();
        } else if (line.size() > 1 && line[0] == 'P' && isdigit(static_cast<unsigned char>(line[1]))) {
            int id, from, fromIdx, to, toIdx;
            char seq[100000];
            if (sscanf(line.c_str(), "P%d[%d(%d) %99999s %d(%d)]", &id, &from, &fromIdx, seq, &to, &toIdx) ==
                6)
                paths.push_back({from, to, seq});
        } else if (line == "}") {
            for (const auto& in : paths)
                for (const auto& out : paths)
                    if (in.to == out.from && in.seq.substr(in.seq.size() - k) != out.seq.substr(0, k)) ++bad;
        }
    }
    return bad;
}

// The multi-k-mer assembler recovers every truth haplotype with both cigar
// strategies, gives the same output in every run, with or without its
// debugging dumps, and its path graphs stay consistent at every step.
TEST_F(SimulatedRegions, MultiKmerAssemblerFindsTruthHaplotypes) {
    for (const auto& w : windows_) {
        for (const char* strategy : {"", "--iterative-cigar"}) {
            SCOPED_TRACE(w.name + " " + strategy);
            const std::string opts = std::string("--assembler multikmer --check ") + strategy;
            const Assembled a = assemble(w, opts);
            ASSERT_FALSE(a.bases.empty());
            EXPECT_EQ(a.text.find("invariant:"), std::string::npos) << a.text;
            EXPECT_TRUE(a.isRef[0]);
            std::string window;
            for (const auto& line :
                 splitLines(testutil::capture("samtools faidx " + dir_ + "/ref.fa " + w.region)))
                if (line[0] != '>') window += line;
            EXPECT_EQ(a.bases[0], window);
            for (const auto& t : {w.hap1, w.hap2})
                EXPECT_NE(std::find(a.bases.begin(), a.bases.end(), t), a.bases.end())
                    << "truth haplotype missing: " << t << "\n"
                    << a.text;
            const std::string dots = testutil::makeTempDir("dots");
            const Assembled traced = assemble(w, opts + " --dot " + dots);
            testutil::removeTree(dots);
            EXPECT_EQ(traced.text, a.text);
            EXPECT_NE(traced.log.find("PathGraph_K"), std::string::npos);
            EXPECT_EQ(traced.log.find("error : in edge"), std::string::npos);
            EXPECT_EQ(junctionMismatches(traced.log), 0);
        }
    }
}

} // namespace
} // namespace quiravel
