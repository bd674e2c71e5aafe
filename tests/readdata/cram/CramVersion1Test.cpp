// CRAM 1.0 files. The writers refuse version 1.0, because samtools reads the
// unmapped records of such files as mapped ones; the codec layer lays 1.0
// out in full all the same, and these tests check our reader's 1.0 path with
// it: every record of a 1.0 file reads back as that of a 2.1 file of the
// same input (1.0 has no supplementary flag), samtools reads the mapped
// records the same way and indexes the file, and regions read through that
// index.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramCodecLayer.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {
namespace {

using testutil::capture;
using testutil::run;

using testutil::kHtslibTestData;

// Writes BAM `in` as a CRAM file of `version` through the codec layer, with
// small slices so that mates fall on both sides of their boundaries.
void writeCram(const std::string& in, FAHandle& fa, int version, const std::string& out) {
    std::unique_ptr<BAMHandle> bam(BAMHandle::open(in.c_str(), nullptr, false));
    ASSERT_TRUE(bam) << in;
    cram_enc_file f;
    f.opt.version = version;
    f.opt.use_rans = false;
    f.opt.reads_per_slice = 300;
    cramFileFromHeader(bam->getHeader(), f);
    std::vector<uint8_t> file, bytes;
    cram_file_def_bytes(version, "v1", file);
    cram_sam_header_bytes(cramHeaderText(bam->getHeader(), &fa, f), version, f.opt.level, bytes);
    file.insert(file.end(), bytes.begin(), bytes.end());
    std::string err;
    auto flush = [&](std::unique_ptr<cram_enc_container> c) {
        return testutil::appendCramContainer(f, fa, *c, file, err);
    };
    cram_put_state st;
    st.multi_ref_per_slice = f.opt.multi_ref_per_slice;
    bam1_t* b = nullptr;
    int r;
    while ((r = bam->bam_read1(b)) > 0) ASSERT_EQ(0, cram_put_bam(f, st, b, flush)) << err;
    bam_record_free(b);
    ASSERT_EQ(0, r);
    ASSERT_EQ(0, cram_put_flush(st, flush)) << err;
    bytes.clear();
    cram_eof_bytes(version, bytes);
    file.insert(file.end(), bytes.begin(), bytes.end());
    testutil::writeFile(out, std::string(file.begin(), file.end()));
}

TEST(CramVersion1Test, ReadBackAsTheSameRecordsAsVersion21) {
    QUIRAVEL_SKIP_WITHOUT("samtools", kHtslibTestData + "ce.fa"); // the data of htslib-test
    testutil::TempDir tmp("cramv1");
    const std::string d = tmp.path(), fa = kHtslibTestData + "ce.fa", tools = TEST_TOOLS_DIR;
    const std::string samtools = "REF_PATH=" + d + "/none REF_CACHE=" + d + "/none samtools";
    // Random records of every CIGAR operation and stored field type, mates,
    // a supplementary pair, unplaced and placed unmapped reads, and reads
    // without a read group.
    const std::string sam = d + "/in.sam";
    ASSERT_EQ(0,
              run("(grep '^@SQ' '" + kHtslibTestData + "ce#unmap2.sam'; printf '@RG\\tID:g1\\tSM:s1\\n'; " +
                  "/usr/bin/python3 " + TEST_DATA_DIR + "/cram/random_sam.py 5 1500 " + fa +
                  ".fai | grep -v '^@'; grep -hv '^@' '" + kHtslibTestData + "ce#supp.sam' '" +
                  kHtslibTestData + "ce#unmap2.sam') > " + sam));
    ASSERT_EQ(0, run(samtools + " sort -o " + d + "/all.bam " + sam + " 2>/dev/null && " + samtools +
                     " view -b -F 4 -o " + d + "/mapped.bam " + d + "/all.bam"));
    FAHandle ref(fa.c_str());
    for (const char* name : {"all", "mapped"})
        for (int v : {cramVersion(1, 0), cramVersion(2, 1)}) {
            writeCram(d + "/" + name + ".bam", ref, v, d + "/" + name + std::to_string(v >> 8) + ".cram");
            if (HasFatalFailure()) return;
        }

    // Our reader: the same records from both versions, but 1.0 cannot tell
    // a supplementary alignment.
    const std::string noSupplementary = " | perl -F'\\t' -lane '$F[1] &= ~0x800; print join(\"\\t\", @F)'";
    const std::string ours1 = capture(tools + "/bamview -T " + fa + " " + d + "/all1.cram 2>&1");
    EXPECT_EQ(capture(tools + "/bamview -T " + fa + " " + d + "/all2.cram" + noSupplementary), ours1);
    EXPECT_EQ(capture(tools + "/bamview -c " + d + "/all.bam"),
              std::to_string(testutil::splitLines(ours1).size()) + "\n");
    EXPECT_EQ(std::string::npos, ours1.find("RG:Z:UNKNOWN"));
    // The group 1.0 gives reads that have none is declared last.
    EXPECT_NE(std::string::npos,
              capture(samtools + " view -H " + d + "/all1.cram").find("@RG\tID:g1\tSM:s1\n@RG\tID:UNKNOWN"));

    // samtools: the mapped records as from 2.1, and an index that answers
    // regions like the BAM's, for samtools and for our reader.
    const std::string m1 = d + "/mapped1.cram";
    EXPECT_EQ(capture(samtools + " view -T " + fa + " " + d + "/mapped2.cram" + noSupplementary),
              capture(samtools + " view -T " + fa + " " + m1 + " 2>&1"));
    ASSERT_EQ(0, run(samtools + " index " + m1 + " && " + samtools + " index " + d + "/mapped.bam"));
    for (const char* region : {"CHROMOSOME_I:1000-30000", "CHROMOSOME_I:600000-600100", "CHROMOSOME_II"}) {
        const std::string want = capture(samtools + " view -c " + d + "/mapped.bam " + region);
        EXPECT_EQ(want, capture(samtools + " view -c -T " + fa + " " + m1 + " " + region)) << region;
        EXPECT_EQ(capture(tools + "/bamview -c " + d + "/mapped.bam " + region),
                  capture(tools + "/bamview -c -T " + fa + " " + m1 + " " + region))
            << region;
    }
}

} // namespace
} // namespace quiravel
