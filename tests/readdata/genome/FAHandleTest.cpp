// The reference reader: index discovery and loading, header checks, build
// guesses, and fetches cross-checked against samtools faidx.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {

namespace {

using testutil::readFile;
using testutil::run;
using testutil::TempDir;
using testutil::writeFile;

struct TestContig {
    std::string name;
    std::string seq; // as written, mixed case
    int width;
};

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

// Random bases with soft-masked (lower-case) runs and runs of N.
std::string randomSequence(std::mt19937& rng, size_t len) {
    static const char kBases[] = "ACGT";
    std::string s(len, 'A');
    for (char& c : s) c = kBases[rng() % 4];
    for (size_t i = 0; i + 1 < len;) {
        size_t run = 1 + rng() % 200;
        unsigned kind = rng() % 10;
        for (size_t j = i; j < std::min(len, i + run); ++j) {
            if (kind == 0)
                s[j] = 'N';
            else if (kind == 1)
                s[j] = 'n';
            else if (kind < 4)
                s[j] = (char)(s[j] + 32);
        }
        i += run + rng() % 500;
    }
    return s;
}

std::string fastaText(const std::vector<TestContig>& contigs, const char* eol = "\n") {
    std::string text;
    for (const TestContig& c : contigs) {
        text += ">" + c.name + " test contig" + eol;
        for (size_t i = 0; i < c.seq.size(); i += (size_t)c.width)
            text += c.seq.substr(i, (size_t)c.width) + eol;
    }
    return text;
}

// Our own index of a FASTA written by fastaText, for layouts samtools is not
// asked about.
std::string faiText(const std::vector<TestContig>& contigs, size_t eolLen) {
    std::string text;
    uint64_t offset = 0;
    for (const TestContig& c : contigs) {
        offset += 1 + c.name.size() + strlen(" test contig") + eolLen;
        text += c.name + "\t" + std::to_string(c.seq.size()) + "\t" + std::to_string(offset) + "\t" +
                std::to_string(c.width) + "\t" + std::to_string(c.width + eolLen) + "\n";
        size_t lines = (c.seq.size() + (size_t)c.width - 1) / (size_t)c.width;
        offset += c.seq.size() + lines * eolLen;
    }
    return text;
}

std::vector<TestContig> makeContigs() {
    std::mt19937 rng(20240611);
    std::vector<TestContig> v = {
        {"chr1", randomSequence(rng, 50000), 60}, {"chr2", randomSequence(rng, 12345), 70},
        {"chrM", randomSequence(rng, 16569), 80}, {"small", randomSequence(rng, 7), 60},
        {"exact", randomSequence(rng, 120), 60},  {"oneline", randomSequence(rng, 1500), 1500},
        {"narrow", randomSequence(rng, 3001), 1}, {"HLA-A*01:01", randomSequence(rng, 900), 50},
    };
    return v;
}

std::string fetchString(FAHandle& fa, const char* contig, Locus start, Locus end) {
    std::string out(end > start ? end - start : 0, '\0');
    int n = fa.fetch(contig, start, end, &out[0]);
    if (n < 0) return "<fail>";
    out.resize((size_t)n);
    return out;
}

class FAHandleGenerated : public ::testing::Test {
protected:
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT("samtools");
        contigs_ = makeContigs();
        fa_ = dir_.path("ref.fa");
        writeFile(fa_, fastaText(contigs_));
        // The index comes from an independent tool.
        ASSERT_EQ(0, run("samtools faidx '" + fa_ + "'"));
    }

    TempDir dir_;
    std::vector<TestContig> contigs_;
    std::string fa_;
};

TEST_F(FAHandleGenerated, IndexAndContigList) {
    FAHandle fa(fa_.c_str());
    std::vector<Contig> list;
    std::map<std::string, int> names;
    names["chr2"] = 99; // names already known are skipped
    fa.getContigs(list, names);
    ASSERT_EQ(contigs_.size() - 1, list.size());
    size_t j = 0;
    for (size_t i = 0; i < contigs_.size(); ++i) {
        const FAHandle::IndexEntry* e = fa.getEntry(contigs_[i].name.c_str());
        ASSERT_NE(nullptr, e);
        EXPECT_EQ((int32_t)i, e->order);
        EXPECT_EQ(contigs_[i].seq.size(), e->length);
        EXPECT_EQ(std::min<uint32_t>((uint32_t)contigs_[i].width, e->length), e->lineBases);
        if (contigs_[i].name == "chr2") continue;
        EXPECT_STREQ(contigs_[i].name.c_str(), list[j].name);
        EXPECT_EQ(0u, list[j].start);
        EXPECT_EQ(contigs_[i].seq.size(), list[j].end);
        EXPECT_EQ((int)j, names[contigs_[i].name]);
        ++j;
    }
    EXPECT_EQ(99, names["chr2"]);
    EXPECT_EQ(nullptr, fa.getEntry("chr3"));
    EXPECT_FALSE(fa.isCopy());
}

// Random windows fetched through the reader equal the same windows cut by
// samtools faidx (upper-cased) and the sequence that was written.
TEST_F(FAHandleGenerated, RandomWindowsMatchSamtools) {
    const int kWindows = 10000;
    std::mt19937 rng(7);
    struct Window {
        size_t contig;
        Locus start, end;
    };
    std::vector<Window> windows;
    std::string regions;
    for (int i = 0; i < kWindows; ++i) {
        size_t c;
        do {
            c = rng() % contigs_.size();
        } while (contigs_[c].name.find(':') != std::string::npos); // plain names for samtools
        Locus len = (Locus)contigs_[c].seq.size();
        Locus start = rng() % len;
        Locus maxLen = std::min<Locus>(len - start, (rng() % 4 == 0) ? 5000 : 300);
        Locus end = start + 1 + rng() % maxLen;
        windows.push_back({c, start, end});
        regions += contigs_[c].name + ":" + std::to_string(start + 1) + "-" + std::to_string(end) + "\n";
    }
    std::string regionFile = dir_.path("regions.txt");
    std::string outFile = dir_.path("samtools.fa");
    writeFile(regionFile, regions);
    ASSERT_EQ(0, run("samtools faidx -n 1000000 '" + fa_ + "' -r '" + regionFile + "' -o '" + outFile + "'"));
    std::vector<std::string> expected;
    std::istringstream in(readFile(outFile));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '>')
            expected.emplace_back();
        else if (!expected.empty())
            expected.back() += line;
    }
    ASSERT_EQ((size_t)kWindows, expected.size());

    FAHandle fa(fa_.c_str());
    std::vector<char> buf(6000);
    int mismatches = 0;
    for (int i = 0; i < kWindows; ++i) {
        const Window& w = windows[(size_t)i];
        const TestContig& tc = contigs_[w.contig];
        int n = fa.fetch(tc.name.c_str(), w.start, w.end, buf.data());
        std::string got(buf.data(), n > 0 ? (size_t)n : 0);
        std::string truth = upper(tc.seq.substr(w.start, w.end - w.start));
        if (n != (int)(w.end - w.start) || got != upper(expected[(size_t)i]) || got != truth) {
            if (++mismatches < 5)
                ADD_FAILURE() << tc.name << ":" << w.start << "-" << w.end << " got " << n << " bases";
        }
    }
    EXPECT_EQ(0, mismatches);
}

TEST_F(FAHandleGenerated, AdjacentWindowsRebuildEveryContig) {
    FAHandle fa(fa_.c_str());
    for (const TestContig& tc : contigs_) {
        std::string all;
        for (Locus s = 0; s < tc.seq.size(); s += 997) all += fetchString(fa, tc.name.c_str(), s, s + 997);
        EXPECT_EQ(upper(tc.seq), all) << tc.name;
    }
}

TEST_F(FAHandleGenerated, FetchEdgeCases) {
    FAHandle fa(fa_.c_str());
    const std::string chr1 = upper(contigs_[0].seq);
    const std::string small = upper(contigs_[3].seq);
    struct Case {
        const char* contig;
        Locus start, end;
        int result;
        std::string bases;
    } cases[] = {
        {"chr1", 59, 61, 2, chr1.substr(59, 2)}, // around a line break
        {"chr1", 0, 10, 10, chr1.substr(0, 10)},
        {"chr1", 49990, 60000, 10, chr1.substr(49990)}, // clipped at the contig end
        {"chr1", 49999, kLocusMax, 1, chr1.substr(49999)},
        {"chr1", 50000, 50010, 0, ""}, // starts beyond the contig
        {"chr1", 10, 10, 0, ""},       // empty
        {"chr1", 20, 10, 0, ""},       // reversed
        {"small", 0, 100, 7, small},
        {"chr3", 0, 10, -1, ""}, // unknown contig
        {"", 0, 10, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.contig) + ":" + std::to_string(c.start) + "-" + std::to_string(c.end));
        std::vector<char> buf(16, '\0');
        if (c.result > 0) buf.resize((size_t)c.result);
        int n = fa.fetch(c.contig, c.start, c.end, buf.data());
        ASSERT_EQ(c.result, n);
        if (n > 0) {
            EXPECT_EQ(c.bases, std::string(buf.data(), (size_t)n));
        }
    }
    // Lower-case stored bases come out upper case; nothing but letters
    // changes.
    EXPECT_EQ(std::string::npos, fetchString(fa, "chr1", 0, 50000).find_first_not_of("ACGTN"));
}

TEST_F(FAHandleGenerated, CopiesShareIndexAndReadIndependently) {
    std::unique_ptr<FAHandle> owner(new FAHandle(fa_.c_str()));
    FAHandle copy(*owner);
    EXPECT_TRUE(copy.isCopy());
    EXPECT_EQ(owner->path, copy.path);
    EXPECT_EQ(owner->buildName, copy.buildName);
    EXPECT_EQ(&owner->index(), &copy.index());
    const std::string chr2 = upper(contigs_[1].seq);
    // Interleaved fetches: each handle keeps its own position.
    for (Locus s = 0; s < 5000; s += 250) {
        EXPECT_EQ(chr2.substr(s, 250), fetchString(*owner, "chr2", s, s + 250));
        EXPECT_EQ(chr2.substr(10000 - s, 100), fetchString(copy, "chr2", 10000 - s, 10100 - s));
    }
    // A copy stays usable, with valid contig names, after the owner is gone.
    std::vector<Contig> list;
    std::map<std::string, int> names;
    copy.getContigs(list, names);
    owner.reset();
    EXPECT_EQ(chr2.substr(0, 50), fetchString(copy, "chr2", 0, 50));
    EXPECT_STREQ("chr1", list[0].name);
}

TEST_F(FAHandleGenerated, MemoryMappedReference) {
    std::string mm = "mmap://" + fa_;
    FAHandle fa(mm.c_str());
    EXPECT_EQ(upper(contigs_[2].seq.substr(100, 400)), fetchString(fa, "chrM", 100, 500));
    FAHandle copy(fa);
    EXPECT_EQ(upper(contigs_[0].seq.substr(0, 61)), fetchString(copy, "chr1", 0, 61));
}

TEST(FAHandle, WindowsCrlfLineEnds) {
    TempDir dir;
    std::mt19937 rng(3);
    std::vector<TestContig> contigs = {{"a", randomSequence(rng, 1000), 60},
                                       {"b", randomSequence(rng, 333), 33}};
    std::string fa = dir.path("crlf.fa");
    writeFile(fa, fastaText(contigs, "\r\n"));
    writeFile(fa + ".fai", faiText(contigs, 2));
    FAHandle h(fa.c_str());
    for (const TestContig& tc : contigs) {
        EXPECT_EQ(upper(tc.seq), fetchString(h, tc.name.c_str(), 0, (Locus)tc.seq.size()));
        EXPECT_EQ(upper(tc.seq.substr(59, 3)), fetchString(h, tc.name.c_str(), 59, 62));
    }
}

TEST(FAHandle, TruncatedFileFailsTheFetch) {
    TempDir dir;
    std::mt19937 rng(5);
    std::vector<TestContig> contigs = {{"a", randomSequence(rng, 600), 60}};
    std::string full = fastaText(contigs);
    std::string fa = dir.path("cut.fa");
    writeFile(fa, full.substr(0, full.size() - 200));
    writeFile(fa + ".fai", faiText(contigs, 1));
    FAHandle h(fa.c_str());
    EXPECT_EQ(upper(contigs[0].seq.substr(0, 100)), fetchString(h, "a", 0, 100));
    char buf[600];
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, h.fetch("a", 300, 600, buf));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Truncated contig a in FASTA file " + fa)) << err;
    // The handle recovers for ranges that exist.
    EXPECT_EQ(upper(contigs[0].seq.substr(10, 20)), fetchString(h, "a", 10, 30));
}

// What may come before the first header.
TEST(FAHandle, TextBeforeTheFirstHeader) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        const char* error; // null: opens
    } cases[] = {
        {"plain", ">c\nACGT\n", nullptr},
        {"blank", "\n\n>c\nACGT\n", nullptr},
        {"crlf", "\r\n>c\nACGT\n", nullptr},
        {"comment", "; a comment\n>c\nACGT\n", nullptr},
        {"longcomment", ";" + std::string(10000, 'x') + "\n>c\nACGT\n", nullptr},
        {"hugecomment", ";" + std::string(12000, 'x') + "\n>c\nACGT\n",
         "FASTA: Comment too long at line 1 in "},
        {"bases", "ACGT\n>c\nACGT\n", "FASTA: Invalid header at line 1 in "},
        {"lonecr", "\rx\n>c\nACGT\n", "FASTA: Invalid header at line 1 in "},
        {"space", "\n \n>c\nACGT\n", "FASTA: Invalid header at line 2 in "},
        {"empty", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fa = dir.path(std::string(c.name) + ".fa");
        writeFile(fa, c.text);
        writeFile(fa + ".fai",
                  c.text.empty() ? "" : "c\t4\t" + std::to_string(c.text.size() - 5) + "\t4\t5\n");
        testing::internal::CaptureStderr();
        try {
            FAHandle h(fa.c_str());
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(nullptr, c.error) << "opened";
            if (!c.text.empty()) {
                EXPECT_EQ("ACGT", fetchString(h, "c", 0, 4));
            }
        } catch (const InvalidArgument& e) {
            std::string err = testing::internal::GetCapturedStderr();
            ASSERT_NE(nullptr, c.error) << e.what();
            EXPECT_NE(std::string::npos, err.find(std::string(c.error) + fa)) << err;
            EXPECT_NE(std::string::npos, std::string(e.what()).find("Invalid input file")) << e.what();
        }
    }
}

TEST(FAHandle, GuessesTheBuild) {
    struct Case {
        const char* text;
        const char* build;
    } cases[] = {
        {"chr1 GRCh38 primary", "hg38"},
        {"1 dna:chromosome chromosome:GRCh37:1", "b37"},
        {"chr1 hg19 but also GRCh38", "hg38"},
        {"hs37d5.fa", "b37"},
        {"Homo_sapiens_assembly38.fasta", "unknown"}, // no build word in it
        {"human_v37.fa", "b37"},
        {"NCBI36_b36.fa", "b36"},
        {"ucsc.HG19.fasta", "hg19"},
        {"hg18.fa", "hg18"},
        {"chr1", "unknown"},
        {"", "unknown"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.build, guessReferenceBuild(c.text)) << c.text;

    TempDir dir;
    struct FileCase {
        const char* file;
        const char* header;
        const char* build;
    } files[] = {
        {"ref.fa", ">chr1 GRCh38 primary", "hg38"},
        {"hs37d5.fa", ">1 plain", "b37"},
        {"hg19.fa", ">chr1 GRCh38", "hg38"}, // the header wins over the name
        {"ref2.fa", ">chr1", "unknown"},
    };
    for (const FileCase& f : files) {
        std::string fa = dir.path(f.file);
        std::string text = std::string(f.header) + "\nACGT\n";
        writeFile(fa, text);
        writeFile(fa + ".fai", "c\t4\t" + std::to_string(strlen(f.header) + 1) + "\t4\t5\n");
        FAHandle h(fa.c_str());
        EXPECT_EQ(f.build, h.buildName) << f.file;
    }
}

TEST(FAHandle, FindsTheIndex) {
    TempDir dir;
    const std::string text = ">c\nACGTACGT\n";
    const std::string fai = "c\t8\t3\t8\t9\n";

    // ref.fa.fai
    writeFile(dir.path("a.fa"), text);
    writeFile(dir.path("a.fa.fai"), fai);
    EXPECT_EQ("ACGTACGT", [&] {
        FAHandle h(dir.path("a.fa").c_str());
        return fetchString(h, "c", 0, 8);
    }());

    // ref.fai beside ref.fa
    writeFile(dir.path("b.fa"), text);
    writeFile(dir.path("b.fai"), fai);
    EXPECT_EQ("ACGTACGT", [&] {
        FAHandle h(dir.path("b.fa").c_str());
        return fetchString(h, "c", 0, 8);
    }());

    // No index: the message names the index that was looked for.
    writeFile(dir.path("c.fa"), text);
    try {
        FAHandle h(dir.path("c.fa").c_str());
        ADD_FAILURE() << "opened without an index";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string::npos,
                  std::string(e.what()).find("Failed to find FASTA index file " + dir.path("c.fa.fai")))
            << e.what();
    }

    // No extension and no index.
    writeFile(dir.path("noext"), text);
    EXPECT_THROW(FAHandle(dir.path("noext").c_str()), InvalidArgument);

    // An extension-looking dot in a directory name is not replaced.
    ASSERT_EQ(0, mkdir(dir.path("d.v1").c_str(), 0755));
    writeFile(dir.path("d.v1/ref"), text);
    writeFile(dir.path("d.fai"), fai);
    EXPECT_THROW(FAHandle(dir.path("d.v1/ref").c_str()), InvalidArgument);

    // The index itself given as the reference fails on its first line.
    testing::internal::CaptureStderr();
    EXPECT_THROW(FAHandle(dir.path("a.fa.fai").c_str()), InvalidArgument);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("FASTA: Invalid header at line 1")) << err;

    // A missing FASTA file.
    try {
        FAHandle h(dir.path("missing.fa").c_str());
        ADD_FAILURE() << "opened a missing file";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Failed to open FASTA file")) << e.what();
    }
}

TEST(FAHandle, IndexLines) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* fai;
        const char* error; // null: loads
    } cases[] = {
        {"ok", "chr1\t8\t6\t8\t9\n", nullptr},
        {"blankcut", "chr1 extra words\t8\t6\t8\t9\n", nullptr},
        {"spaces", "chr1\t8 6 8 9 trailing\n", nullptr},
        {"zerolen", "chr1\t8\t6\t8\t9\nempty\t0\t0\t0\t0\n", nullptr},
        {"notab", "chr1 8 6 8 9\n", "FASTA: Malformed index entry at line 1"},
        {"fewer", "chr1\t8\t6\t8\t9\nchr2\t8\t6\t8\n", "FASTA: Malformed index entry at line 2"},
        {"negative", "chr1\t-8\t6\t8\t9\n", "FASTA: Malformed index entry at line 1"},
        {"zerowidth", "chr1\t8\t6\t0\t9\n", "FASTA: Malformed index entry at line 1"},
        {"narrowbytes", "chr1\t8\t6\t8\t7\n", "FASTA: Malformed index entry at line 1"},
        {"noname", "\t8\t6\t8\t9\n", "FASTA: Malformed index entry at line 1"},
        {"dup", "chr1\t8\t6\t8\t9\nchr1\t8\t6\t8\t9\n", "FASTA: Duplicate index entry at line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fa = dir.path(std::string(c.name) + ".fa");
        writeFile(fa, ">chr1\nACGTACGT\n");
        std::string fai = fa + ".fai";
        writeFile(fai, c.fai);
        testing::internal::CaptureStderr();
        try {
            FAHandle h(fa.c_str());
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(nullptr, c.error);
            EXPECT_EQ("ACGTACGT", fetchString(h, "chr1", 0, 8));
        } catch (const InvalidArgument& e) {
            std::string err = testing::internal::GetCapturedStderr();
            ASSERT_NE(nullptr, c.error) << err;
            EXPECT_NE(std::string::npos, err.find(c.error)) << err;
            EXPECT_NE(std::string::npos, std::string(e.what()).find("Invalid input file " + fai)) << e.what();
        }
    }
}

} // namespace

} // namespace quiravel
