// Records put straight into the codec layer, container after container: with
// the automatic mode, runs of small contigs give one container each for the
// first two runs, then one multi-reference container for all later runs;
// mode 0 and an embedded reference never switch. samtools reads every file
// back unchanged.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramCodecLayer.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {

namespace {

struct Put {
    std::vector<std::pair<bool, size_t>> containers; // multi-reference, records
    std::vector<int32_t> refIds;                     // of each container as encoded
    std::string error;
};

TEST(CramPut, AutomaticMultiReferenceContainers) {
    if (testutil::run("command -v samtools >/dev/null 2>&1") != 0) GTEST_SKIP() << "samtools missing";
    testutil::TempDir dir("cramput");
    const std::string d = dir.path();
    const int contigs = 6, perContig = 60, len = 2000;
    std::string fasta, header = "@HD\tVN:1.6\tSO:coordinate\n";
    std::vector<std::string> refs;
    for (int c = 0; c < contigs; ++c) {
        refs.push_back(testutil::lcgText(len, static_cast<uint32_t>(11 + c), "ACGT"));
        fasta += ">s" + std::to_string(c) + "\n" + refs.back() + "\n";
        header += "@SQ\tSN:s" + std::to_string(c) + "\tLN:" + std::to_string(len) + "\n";
    }
    testutil::writeFile(d + "/ref.fa", fasta);
    ASSERT_EQ(testutil::run("samtools faidx " + d + "/ref.fa"), 0);
    FAHandle fa((d + "/ref.fa").c_str());

    // The records, and what samtools must print for them.
    std::vector<BamRecordPtr> records;
    std::string expected;
    const uint32_t cigar[1] = {bam_cigar_gen(30, BAM_CIGAR_M)};
    for (int c = 0; c < contigs; ++c)
        for (int i = 0; i < perContig; ++i) {
            const int pos = 10 + 25 * i;
            std::string seq = refs[static_cast<size_t>(c)].substr(static_cast<size_t>(pos), 30);
            if (i % 7 == 0) seq[5] = seq[5] == 'A' ? 'C' : 'A';
            const std::string name = "q" + std::to_string(c) + "_" + std::to_string(i);
            std::vector<uint8_t> qual(30, 30);
            BamRecordPtr b(bam_record_alloc());
            ASSERT_EQ(bam_build_record(b.get(), name.c_str(), static_cast<int>(name.size()), 0, c, pos,
                                       pos + 30, 60, 1, cigar, -1, -1, 0, 30, seq.c_str(), qual.data(), 0,
                                       nullptr),
                      0);
            records.push_back(std::move(b));
            expected += name + "\t0\ts" + std::to_string(c) + "\t" + std::to_string(pos + 1) + "\t60\t30M\t" +
                        seq + "\n";
        }

    struct Mode {
        const char* name;
        int multi;
        bool embed;
        std::vector<std::pair<bool, size_t>> containers;
    };
    const std::vector<Mode> modes = {
        {"auto", -1, false, {{false, 60}, {false, 60}, {true, 240}}},
        {"never", 0, false, {{false, 60}, {false, 60}, {false, 60}, {false, 60}, {false, 60}, {false, 60}}},
        {"embedded",
         -1,
         true,
         {{false, 60}, {false, 60}, {false, 60}, {false, 60}, {false, 60}, {false, 60}}},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        cram_enc_file f;
        f.opt.multi_ref_per_slice = m.multi;
        f.opt.embed_ref = m.embed;
        for (int c = 0; c < contigs; ++c) {
            f.refNames.push_back("s" + std::to_string(c));
            f.refLengths.push_back(len);
        }
        cram_put_state st;
        st.multi_ref_per_slice = m.multi;
        std::vector<uint8_t> file, bytes;
        cram_file_def_bytes(f.opt.version, "put", file);
        cram_sam_header_bytes(header, f.opt.version, f.opt.level, bytes);
        file.insert(file.end(), bytes.begin(), bytes.end());
        Put put;
        auto flush = [&](std::unique_ptr<cram_enc_container> c) {
            put.containers.emplace_back(c->multi_seq, c->size());
            if (testutil::appendCramContainer(f, fa, *c, file, put.error) < 0) return -1;
            put.refIds.push_back(c->ref_seq_id);
            return 0;
        };
        for (const BamRecordPtr& b : records) ASSERT_EQ(cram_put_bam(f, st, b.get(), flush), 0) << put.error;
        ASSERT_EQ(cram_put_flush(st, flush), 0) << put.error;
        bytes.clear();
        cram_eof_bytes(f.opt.version, bytes);
        file.insert(file.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(put.containers, m.containers);
        // A multi-reference container names no single reference.
        for (size_t i = 0; i < put.refIds.size(); ++i)
            EXPECT_EQ(put.refIds[i], put.containers[i].first ? -2 : static_cast<int32_t>(i)) << i;
        const std::string path = d + "/" + m.name + ".cram";
        testutil::writeFile(path, std::string(file.begin(), file.end()));
        EXPECT_EQ(testutil::capture("samtools view -T " + d + "/ref.fa " + path + " | cut -f1-6,10"),
                  expected);
    }
}

} // namespace

} // namespace quiravel
