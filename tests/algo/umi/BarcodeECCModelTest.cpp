/*
 * Checks how reads at one position are divided into families by their UMI tag, and how a family of
 * one read is moved into a similar family. A model first learns the tag form from a read through
 * detectTagForm, then splits single-read or paired clusters into output clusters and can report
 * the moved reads in a queue of TagMatch entries. Clusters refer to reads by raw pointer, so the
 * Reads helper that owns them must outlive both input and output. The last test covers the 5'
 * position of clipped reads.
 */
#include "algo/umi/BarcodeECCModel.h"

#include <gtest/gtest.h>

#include <map>

#include "algo/umi/UmiTestReads.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

using namespace umitest;

// Owns the reads behind the raw pointers stored in clusters. Growing the vector moves the
// unique_ptrs but not the reads, so pointers returned earlier stay valid.
struct Reads {
    std::vector<std::unique_ptr<BAMRead>> owned;
    const BAMRead* add(const std::string& name, const std::string& umi, uint16_t flag = 0, int pos = 100,
                       const std::string& cigar = "4M") {
        ReadSpec s;
        s.name = name;
        s.flag = flag;
        s.pos = pos;
        s.cigar = cigar;
        s.bases = "ACGT";
        // Encodes the tag as BAM does: the name RX, type Z, the text and a closing NUL. The NUL is
        // appended as a counted string because a plain literal would lose it. An empty UMI leaves
        // the read without the tag.
        if (!umi.empty()) s.tags = std::string("RXZ") + umi + std::string(1, '\0');
        owned.push_back(makeRead(s));
        return owned.back().get();
    }
};

// Family keys mapped to the names of their reads.
template <class C>
std::map<std::string, std::string> families(const std::vector<C>& out);
// Joins read names in output order, so the expected strings also fix the order of reads within a
// family. The order of the families themselves is lost in the map.
template <>
std::map<std::string, std::string> families(const std::vector<SingleReadCluster>& out) {
    std::map<std::string, std::string> m;
    for (const auto& c : out)
        for (const Read* r : c.reads) m[c.key] += r->name;
    return m;
}
// Only the first read of a pair is named, which lets single and paired results use the same
// notation.
template <>
std::map<std::string, std::string> families(const std::vector<PairedReadCluster>& out) {
    std::map<std::string, std::string> m;
    for (const auto& c : out)
        for (const auto& p : c.reads) m[c.key] += p.first->name;
    return m;
}

TEST(BarcodeECCModelTest, PlainGroupingAndKeys) {
    Reads R;
    SingleReadCluster in;
    in.key = "k7";
    in.scores = {5, 6, 7};
    for (const char* n : {"a", "b", "c"}) in.reads.push_back(R.add(n, "ACGT"));
    BarcodeECCModelByMatch m("RX", 1);
    m.detectTagForm(*R.owned[0], "Dedup");
    EXPECT_EQ(m.duplex.load(), 0);
    std::vector<SingleReadCluster> out;
    m.splitSingleCluster(in, out, nullptr);
    ASSERT_EQ(out.size(), 1u);
    // The family key is the UMI followed by the incoming cluster's key. When that key is empty, as
    // below, the dash is left out too.
    EXPECT_EQ(out[0].key, "ACGT-k7");
    EXPECT_EQ(out[0].reads.size(), 3u);
    EXPECT_EQ(out[0].scores, in.scores);
    in.key.clear();
    out.clear();
    m.splitSingleCluster(in, out, nullptr);
    EXPECT_EQ(out[0].key, "ACGT");
}

// Runs the same UMIs through the single and the paired split, since the two may pick different
// targets for a family of one.
TEST(BarcodeECCModelTest, MergesAndTies) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> reads; // name, UMI
        int maxDist;
        bool base;
        // Family key to the names of its reads; the order of letters shows who moved, as in "ba",
        // where a joined b.
        std::map<std::string, std::string> single, paired;
    } cases[] = {
        {"no single families",
         {{"a", "AAAA"}, {"b", "AAAA"}, {"c", "AAAT"}, {"d", "AAAT"}},
         4,
         false,
         {{"AAAA", "ab"}, {"AAAT", "cd"}},
         {{"AAAA", "ab"}, {"AAAT", "cd"}}},
        {"length differs",
         {{"a", "AAAA"}, {"b", "AAAA"}, {"c", "AAA"}},
         4,
         false,
         {{"AAAA", "ab"}, {"AAA", "c"}},
         {{"AAAA", "ab"}, {"AAA", "c"}}},
        {"two singles at distance 1",
         {{"a", "AAAA"}, {"b", "AAAT"}},
         1,
         false,
         {{"AAAT", "ba"}},
         {{"AAAT", "ba"}}},
        {"tie goes to the higher rank",
         {{"a", "AAAA"}, {"b", "AAAA"}, {"c", "CAAT"}, {"d", "CAAT"}, {"e", "CAAA"}},
         1,
         false,
         {{"AAAA", "ab"}, {"CAAT", "cde"}},
         {{"AAAA", "ab"}, {"CAAT", "cde"}}},
        {"maxDist 2: nearest for pairs, first for singles",
         {{"a", "AAAA"}, {"b", "AAAA"}, {"c", "AAAA"}, {"d", "ATCC"}, {"e", "ATCC"}, {"x", "AACC"}},
         2,
         false,
         {{"AAAA", "abcx"}, {"ATCC", "de"}},
         {{"AAAA", "abc"}, {"ATCC", "dex"}}},
        {"distance 0 model",
         {{"a", "AAAA"}, {"b", "AAAA"}, {"c", "AAAT"}},
         0,
         true,
         {{"AAAA", "ab"}, {"AAAT", "c"}},
         {{"AAAA", "ab"}, {"AAAT", "c"}}},
        {"negative distance",
         {{"a", "AAAA"}, {"b", "AAAA"}, {"c", "AAAT"}},
         -1,
         false,
         {{"AAAA", "ab"}, {"AAAT", "c"}},
         {{"AAAA", "ab"}, {"AAAT", "c"}}},
    };
    for (const Case& c : cases) {
        Reads R;
        SingleReadCluster sc;
        PairedReadCluster pc;
        for (const auto& r : c.reads) {
            const BAMRead* a = R.add(r.first, r.second);
            sc.reads.push_back(a);
            // The mate carries the same UMI and gets a "2" after its name.
            pc.reads.emplace_back(a, R.add(std::string(r.first) + "2", r.second));
        }
        std::unique_ptr<BarcodeECCModelBase> m;
        if (c.base)
            m = std::make_unique<BarcodeECCModelBase>("RX");
        else
            m = std::make_unique<BarcodeECCModelByMatch>("RX", c.maxDist);
        // The tag form has to be known before splitting, and the first read decides it.
        m->detectTagForm(*R.owned[0], "Dedup");
        std::vector<SingleReadCluster> so;
        std::vector<PairedReadCluster> po;
        std::deque<TagMatch> sm, pm;
        m->splitSingleCluster(sc, so, &sm);
        m->splitPairedCluster(pc, po, &pm);
        EXPECT_EQ(families(so), c.single) << c.what;
        EXPECT_EQ(families(po), c.paired) << c.what;
        // Each moved read is reported once; pairs report both reads.
        size_t kept = 0;
        // Names are one letter long, so the summed lengths count reads. Together with the
        // comparison above, this shows that no read is lost or placed twice.
        for (const auto& f : c.single) kept += f.second.size();
        EXPECT_EQ(pm.size() % 2, 0u) << c.what;
        for (const TagMatch& t : sm) EXPECT_GE(t.dist, 1) << c.what;
        EXPECT_EQ(kept, c.reads.size()) << c.what;
    }
}

TEST(BarcodeECCModelTest, DuplexForm) {
    Reads R;
    SingleReadCluster in;
    // The trailing -1 or -2 is not part of the family key, so a and b share AAAA-CCCC. Read c
    // differs by one base in each half and still merges under a limit of 1. Read d has the same
    // total length, but its halves are 3 and 5 bases long, so it stays alone.
    in.reads = {R.add("a", "AAAA-CCCC-1"), R.add("b", "AAAA-CCCC-2"), R.add("c", "AAAT-CCCG-1"),
                R.add("d", "AAA-ACCCC-1")};
    BarcodeECCModelByMatch m("RX", 1);
    m.detectTagForm(*R.owned[0], "Dedup");
    EXPECT_EQ(m.duplex.load(), 1);
    std::vector<SingleReadCluster> out;
    std::deque<TagMatch> q;
    m.splitSingleCluster(in, out, &q);
    EXPECT_EQ(families(out), (std::map<std::string, std::string>{{"AAAA-CCCC", "abc"}, {"AAA-ACCCC", "d"}}));
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].dist, 1);
    // The target family is counted before c joins it, hence 2 for a and b.
    EXPECT_EQ(q[0].targetSize, 2);
    EXPECT_EQ(std::string(q[0].read->name), "c");
    EXPECT_EQ(tag_trailing_digit(*R.owned[0], "RX"), 1);
    // A read without the named tag gives -1.
    EXPECT_EQ(tag_trailing_digit(*R.owned[0], "XX"), -1);
}

TEST(BarcodeECCModelTest, TagFormAndBadTags) {
    {
        // Plain form fixed by the first read, whatever follows.
        Reads R;
        BarcodeECCModelBase m("RX");
        m.detectTagForm(*R.add("a", "ACGT"), "Dedup");
        m.detectTagForm(*R.add("b", "ACGT-1"), "Dedup");
        EXPECT_EQ(m.duplex.load(), 0);
    }
    struct Bad {
        const char* umi;
        // Each value is tried on a new model because the first accepted read fixes the form. The
        // cases are a digit other than 1 or 2, a suffix with no UMI before it, and no tag at all.
        const char* message;
    } bad[] = {{"ACGT-3", "Dedup: Invalid RX tag value ACGT-3 in read r"},
               {"-1", "Dedup: Invalid RX tag value -1"},
               {"", "Dedup: invalid RX tag"}};
    for (const Bad& b : bad) {
        Reads R;
        BarcodeECCModelBase m("RX");
        try {
            m.detectTagForm(*R.add("r", b.umi), "Dedup");
            ADD_FAILURE() << b.umi;
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
    // Grouping a read without the tag, or with a non-text tag.
    Reads R;
    BarcodeECCModelBase m("RX");
    m.detectTagForm(*R.add("a", "ACGT"), "Dedup");
    SingleReadCluster in;
    // detectTagForm looked only at the first read, so the missing tag on the second comes to light
    // during the split.
    in.reads = {R.owned[0].get(), R.add("b", "")};
    std::vector<SingleReadCluster> out;
    testing::internal::CaptureStderr();
    EXPECT_THROW(m.splitSingleCluster(in, out, nullptr), RuntimeError);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("b"), std::string::npos);
    ReadSpec s;
    s.name = "n";
    s.cigar = "4M";
    s.bases = "ACGT";
    // An integer tag of type i with the value 5, least significant byte first. The length is given
    // because the bytes contain NULs, which would otherwise end the string.
    s.tags = std::string("RXi") + std::string("\x05\0\0\0", 4);
    auto nt = makeRead(s);
    in.reads = {nt.get()};
    testing::internal::CaptureStderr();
    EXPECT_THROW(m.splitSingleCluster(in, out, nullptr), RuntimeError);
    testing::internal::GetCapturedStderr();
}

TEST(BarcodeECCModelTest, FivePrimePos) {
    Reads R;
    const BAMRead* f = R.add("f", "A", 0, 100, "5S10M");
    const BAMRead* r = R.add("r", "A", BAM_FLAG_REVERSE, 188, "12M3S");
    // Soft-clipped bases count towards the 5' end. The forward read starts at 100 - 5 = 95; the
    // reverse read ends at 188 + 12 + 3 - 1 = 202.
    EXPECT_EQ(five_prime_pos(*f), 95);
    EXPECT_EQ(five_prime_pos(*r), 202);
}

} // namespace
} // namespace quiravel
