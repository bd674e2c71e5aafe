/*
 * Checks how checkContigsAgainstReference compares the merged contig dictionary of several BAM
 * inputs with a reference. Header-only files are written and merged, the check runs with stderr
 * captured, and the tests compare its return value, its exact messages and the header afterwards.
 * Two outcomes both return -1 but differ in effect: contigs in the wrong order are still
 * renumbered, while a missing contig or a wrong length leaves the header untouched. The per-input
 * index tables have to follow any renumbering, as remapRecordContigs uses the header to translate
 * records.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/ContigCheck.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

using bamtest::ContigList;
using bamtest::Inputs;
using bamtest::kHD;
using bamtest::writeHeaderBam;

std::vector<Contig> referenceOf(const std::vector<std::pair<const char*, uint32_t>>& list) {
    std::vector<Contig> out;
    for (const auto& c : list) out.push_back(Contig{c.first, 0, c.second});
    return out;
}

// Merges header-only inputs with the given contig lists.
struct Merged {
    Inputs in;
    ReadFileHeader h;
    explicit Merged(const std::vector<ContigList>& inputs) {
        // Shared by all Merged objects, so every header file gets its own name and no test
        // overwrites another's input.
        static int n = 0;
        for (const auto& contigs : inputs)
            in.add(
                writeHeaderBam("cc" + std::to_string(n++), std::string(kHD) + "@RG\tID:a\tSM:s\n", contigs));
        // The merged dictionary starts with the first input's contigs in their own order; later
        // inputs add only names not seen yet.
        mergeInputHeaders(h, in.list);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto& c : h.contigs) v.push_back(c.name);
        return v;
    }
};

// Captures stderr just around the call. The capture is closed before returning, since googletest
// allows only one at a time.
int checkCapturing(ReadFileHeader& h, const std::vector<Contig>& ref, std::string& err) {
    ::testing::internal::CaptureStderr();
    int r = checkContigsAgainstReference(h, ref);
    err = ::testing::internal::GetCapturedStderr();
    return r;
}

const auto kRef = referenceOf({{"chr1", 1000}, {"chr2", 2000}, {"chr3", 3000}});

} // namespace

TEST(ContigCheck, RenumbersInReferenceOrder) {
    Merged m({{{"chr3", 3000}, {"chr1", 1000}}, {{"chr1", 1000}}});
    ASSERT_EQ(m.names(), (std::vector<std::string>{"chr3", "chr1"}));
    std::string err;
    // The first input lists chr3 before chr1: one order message for it.
    EXPECT_EQ(checkCapturing(m.h, kRef, err), -1);
    EXPECT_EQ(err,
              "Contigs in bam file " + m.in.list[0]->getPath() +
                  " are not in the same order as the reference contigs. The input bam file need be sorted in "
                  "the reference order.\n");
    // The dictionary is renumbered anyway and the tables rebuilt.
    EXPECT_EQ(m.names(), (std::vector<std::string>{"chr1", "chr3"}));
    EXPECT_EQ(m.h.contigIds.at("chr1"), 0);
    EXPECT_EQ(m.h.contigIds.at("chr3"), 1);
    // One table per input, indexed by merged contig and giving the contig's index in that input.
    // The first input has chr3 at 0 and chr1 at 1, so the merged order chr1, chr3 gives {1, 0}.
    EXPECT_EQ(m.h.contigToInput[0], (std::vector<int32_t>{1, 0}));
    // The second input has no chr3, which is marked by -1.
    EXPECT_EQ(m.h.contigToInput[1], (std::vector<int32_t>{0, -1}));
}

TEST(ContigCheck, SubsetInReferenceOrderPasses) {
    Merged m({{{"chr1", 1000}, {"chr3", 3000}}, {{"chr3", 3000}}});
    std::string err;
    EXPECT_EQ(checkCapturing(m.h, kRef, err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(m.names(), (std::vector<std::string>{"chr1", "chr3"}));
    // Reference contigs that no input has are not added, so chr3 gets index 1 here and not its
    // reference index 2.
    EXPECT_EQ(m.h.contigIds.count("chr2"), 0u);
    // A record on chr3 of the second input gets the merged index 1.
    BamRecordPtr b(bam_record_alloc());
    uint32_t cig = bam_cigar_gen(4, BAM_CIGAR_M);
    bam_build_record(b.get(), "r", 1, 0, 0, 10, 14, 60, 1, &cig, 0, 20, 0, 4, "ACGT", nullptr, 0, nullptr);
    // In the second input chr3 has index 0, which the record carries for itself and for its mate;
    // both have to be translated.
    remapRecordContigs(m.h, b.get(), 1);
    EXPECT_EQ(b->core.tid, 1);
    EXPECT_EQ(b->core.mtid, 1);
}

TEST(ContigCheck, MismatchesAreAllReportedAndLeaveTheHeaderAlone) {
    // Messages follow the merged dictionary, across inputs: chrA of the first file comes before
    // chrB of the second. A missing contig does not stop the check, so the wrong length of chr3 is
    // still reported after chrZ.
    struct Case {
        const char* what;
        std::vector<ContigList> inputs;
        std::string expected;
    } cases[] = {
        {"length",
         {{{"chr1", 1001}, {"chr2", 2000}}},
         "Error: Contig chr1 has different size in the bam files than in the reference\n"},
        {"two missing",
         {{{"chr1", 1000}, {"chrA", 5}}, {{"chrB", 6}}},
         "Error: Contig chrA from the bam files is not present in the reference\n"
         "Error: Contig chrB from the bam files is not present in the reference\n"},
        {"missing and length",
         {{{"chrZ", 1}, {"chr3", 10}}},
         "Error: Contig chrZ from the bam files is not present in the reference\n"
         "Error: Contig chr3 has different size in the bam files than in the reference\n"},
    };
    for (const auto& c : cases) {
        Merged m(c.inputs);
        auto before = m.names();
        // Copied before the check, to show that a failed check changes neither the names nor the
        // index tables.
        auto tables = m.h.contigToInput;
        std::string err;
        EXPECT_EQ(checkCapturing(m.h, kRef, err), -1) << c.what;
        EXPECT_EQ(err, c.expected) << c.what;
        EXPECT_EQ(m.names(), before) << c.what;
        EXPECT_EQ(m.h.contigToInput, tables) << c.what;
    }
}

TEST(ContigCheck, EachStepBackIsReported) {
    Merged m(
        {{{"chr2", 2000}, {"chr1", 1000}, {"chr3", 3000}, {"chr2b", 7}}, {{"chr1", 1000}, {"chr3", 3000}}});
    // In this reference the first input's contigs have ranks 1, 0, 3, 2, which drop twice. The
    // second input has ranks 0 and 3 and gives no message.
    auto ref = referenceOf({{"chr1", 1000}, {"chr2", 2000}, {"chr2b", 7}, {"chr3", 3000}});
    std::string err;
    EXPECT_EQ(checkCapturing(m.h, ref, err), -1);
    std::string line =
        "Contigs in bam file " + m.in.list[0]->getPath() +
        " are not in the same order as the reference contigs. The input bam file need be sorted in "
        "the reference order.\n";
    EXPECT_EQ(err, line + line); // chr2 -> chr1 and chr3 -> chr2b
    EXPECT_EQ(m.names(), (std::vector<std::string>{"chr1", "chr2", "chr2b", "chr3"}));
    // The first input lists chr2, chr1, chr3, chr2b as 0 to 3, so the merged order chr1, chr2,
    // chr2b, chr3 reads {1, 0, 3, 2}.
    EXPECT_EQ(m.h.contigToInput[0], (std::vector<int32_t>{1, 0, 3, 2}));
    EXPECT_EQ(m.h.contigToInput[1], (std::vector<int32_t>{0, -1, -1, 1}));
}

} // namespace quiravel
