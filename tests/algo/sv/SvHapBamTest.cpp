// The haplotype BAM of the calling stage: the records of one window (its
// haplotypes, its clips realigned to them, the clips of no haplotype), and
// the hand-over of the shards' records to the one writer, checked with
// samtools.

#include "algo/sv/SvHapBam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/sv/SvAlleleCaller.h"
#include "algo/vcall/HapBamWriter.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

using namespace testutil;

namespace {

const std::string kRef = lcgText(600, 41, "ACGT");
const uint32_t kStart = 1000;

// Reads holding given bases, each clipped to all of them.
struct Reads {
    std::vector<std::unique_ptr<Read>> reads;
    std::vector<std::string> bases, names;
    std::vector<std::vector<uint8_t>> quals;

    AlignedClip clip(const std::string& b, bool reversed = false) {
        bases.push_back(b);
        names.push_back("r" + std::to_string(names.size()));
        quals.emplace_back(b.size(), 30);
        auto r = std::make_unique<Read>();
        r->name = names.back().c_str();
        r->bases = &bases.back()[0];
        r->quals = quals.back().data();
        r->len = static_cast<int32_t>(b.size());
        r->tid = 0;
        r->pos = kStart;
        r->end = kStart + static_cast<Locus>(b.size());
        r->flag = reversed ? 0x10 : 0;
        r->mapq = 60;
        AlignedClip c;
        c.rc.read = r.get();
        c.rc.soff = 0;
        c.rc.eoff = r->len;
        c.reversed = reversed;
        reads.push_back(std::move(r));
        return c;
    }
    Reads() {
        // Room enough: the bases of a read must not move.
        bases.reserve(64);
        names.reserve(64);
        quals.reserve(64);
    }
};

struct Rec {
    std::string tag;
    int pos;
    std::string cigar;
};

std::vector<Rec> describe(const std::vector<BamRecordPtr>& recs) {
    std::vector<Rec> out;
    for (const BamRecordPtr& b : recs) {
        const uint8_t* t = bam_tag_find(b.get(), "ZH");
        std::string cigar;
        const uint32_t* c = bam_rec_cigar(b.get());
        cigar = cigarToString(b->core.cigar_ops, c);
        out.push_back({t ? reinterpret_cast<const char*>(t + 1) : "", b->core.pos, cigar});
    }
    return out;
}

std::vector<Rec> windowRecords(const std::vector<ConsensusCluster>& clusters,
                               const std::vector<AlignedClip>& unsupported, const Read* templ) {
    std::vector<BamRecordPtr> recs;
    SvHapBamSink sink{templ, &unsupported, &recs};
    std::deque<SVCalledCandidate> out;
    SvAlleleCaller::callFromConsensus(0, "1", kStart, kStart + static_cast<uint32_t>(kRef.size()), kRef,
                                      clusters, true, false, false, SvAlleleCallSettings(), out, &sink);
    return describe(recs);
}

std::string cut(const std::string& s, int from, int to) {
    return s.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

} // namespace

// Two alternatives (a 100-base deletion and a 200-base insertion) with three
// and two clips, none on the reference, and one clip of no haplotype: three
// haplotype records, one H-1 record, three H1 and two H2 clip records, each
// at the place its alignment projects to on the reference.
TEST(SvHapBam, RecordsOfAWindowWithTwoAlternatives) {
    Reads r;
    const std::string del = cut(kRef, 0, 250) + cut(kRef, 350, 600);
    const std::string ins = cut(kRef, 0, 300) + lcgText(200, 8, "ACGT") + cut(kRef, 300, 600);
    ConsensusCluster h1, h2;
    h1.consensus = del;
    h1.clips = {r.clip(cut(del, 100, 400)), r.clip(cut(del, 0, 500)), r.clip(cut(del, 150, 300), true)};
    h2.consensus = ins;
    h2.clips = {r.clip(cut(ins, 200, 600)), r.clip(cut(ins, 100, 700))};
    const std::vector<AlignedClip> none = {r.clip(cut(kRef, 50, 250))};
    const auto recs = windowRecords({h1, h2}, none, r.reads[0].get());
    ASSERT_EQ(recs.size(), 9u);
    const char* tags[] = {"A1000_1600_H0",  "A1000_1600_H1", "A1000_1600_H2",
                          "A1000_1600_H-1", "A1000_1600_H1", "A1000_1600_H1",
                          "A1000_1600_H1",  "A1000_1600_H2", "A1000_1600_H2"};
    for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].tag, tags[i]) << i;
        EXPECT_GE(recs[i].pos, 1000) << i;
    }
    EXPECT_EQ(recs[0].cigar, "600M");
    EXPECT_EQ(recs[0].pos, 1000);
    // The clip of no haplotype against the reference, end to end: the
    // reference left after it shows as a deletion.
    EXPECT_EQ(recs[3].pos, 1050);
    EXPECT_EQ(recs[3].cigar.substr(0, 4), "200M") << recs[3].cigar;
    // Deletion clips: projected through haplotype 1's alignment.
    EXPECT_EQ(recs[4].pos, 1100);
    EXPECT_NE(recs[4].cigar.find("100D"), std::string::npos) << recs[4].cigar;
    EXPECT_EQ(recs[5].pos, 1000);
    // The reversed clip is aligned with its bases as stored.
    EXPECT_EQ(recs[6].pos, 1150);
    EXPECT_NE(recs[6].cigar.find("100D"), std::string::npos) << recs[6].cigar;
    // Insertion clips carry the inserted bases.
    EXPECT_EQ(recs[7].pos, 1200);
    EXPECT_NE(recs[7].cigar.find("200I"), std::string::npos) << recs[7].cigar;
}

// No alternative: the reference haplotype's record and its clips, realigned.
// Without a read there is no template and no record.
TEST(SvHapBam, AWindowWithoutAlternativeAndOneWithoutReads) {
    Reads r;
    ConsensusCluster ref;
    ref.consensus = kRef;
    ref.clips = {r.clip(cut(kRef, 10, 410)), r.clip(cut(kRef, 300, 600))};
    const auto recs = windowRecords({ref}, {}, r.reads[0].get());
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].tag, "A1000_1600_H0");
    EXPECT_EQ(recs[1].tag, "A1000_1600_H0");
    EXPECT_EQ(recs[1].pos, 1010);
    EXPECT_EQ(recs[2].pos, 1300);
    EXPECT_TRUE(windowRecords({ref}, {}, nullptr).empty());
}

namespace {

SVCalledCandidate at(int32_t tid, uint32_t pos) {
    SVCalledCandidate c;
    c.bnds[0] = {tid, pos, true};
    c.bnds[1] = {tid, pos + 10, false};
    c.bnd_pos_lo[0] = c.bnd_pos_hi[0] = pos;
    c.bnd_pos_lo[1] = c.bnd_pos_hi[1] = pos + 10;
    return c;
}

BamRecordPtr record(int32_t tid, int32_t pos, const std::string& tag) {
    Read r;
    static const char bases[] = "ACGTACGTAC";
    static const uint8_t quals[10] = {};
    static const uint32_t cigar = 10u << 4; // 10M
    r.name = "x";
    r.bases = const_cast<char*>(bases);
    r.quals = const_cast<uint8_t*>(quals);
    r.len = 10;
    r.tid = tid;
    r.pos = pos;
    r.end = pos + 10;
    r.cigar = const_cast<uint32_t*>(&cigar);
    r.cigar_ops = 1;
    BamRecordPtr b(bam_record_alloc());
    r.toBam(b.get());
    bam_tag_append(b.get(), "ZH", 'Z', static_cast<int>(tag.size()) + 1,
                   reinterpret_cast<const uint8_t*>(tag.c_str()));
    return b;
}

} // namespace

// Shards handed over in order: after each, the writer holds only what a
// later shard could still come before (a window starts at most the padding
// before its candidates), contigs are never mixed in its buffer, and the
// file is sorted (samtools index accepts it) with every record once.
TEST(SvHapBam, HandOverWritesWhatNoLaterShardCanPrecede) {
    if (run("command -v samtools >/dev/null 2>&1") != 0) GTEST_SKIP() << "samtools missing";
    const std::string dir = makeTempDir("svhapbam");
    ReadFileHeader h;
    h.contigs = {{"1", 0, 1000000}, {"2", 0, 1000000}};
    OutputHeader oh(&h);
    oh.addProgramRecord("test", "test", "");
    HapBamWriter writer(h, oh, std::map<std::string, std::string>());
    writer.open((dir + "/h.bam").c_str());
    LongReadSvParam p; // padding: the largest of cluster_window, 100 and 5 x support_pad
    const int64_t pad = std::max<int64_t>({p.cluster_window, 100, 5 * static_cast<int64_t>(p.support_pad)});
    const std::vector<SVCalledCandidate> c = {at(0, 100000), at(0, 300000), at(0, 300500), at(1, 50000)};
    const std::vector<SvClusterShard> shards = {{{&c[0]}}, {{&c[1]}}, {{&c[2]}}, {{&c[3]}}};
    SvHapBam hap(writer, shards, p, {0, 1});
    struct Step {
        std::vector<std::pair<int32_t, int64_t>> recs;
        size_t heldAfter;
    } steps[] = {
        // Shard 0: everything lies below shard 1's lowest start.
        {{{0, 100000 - pad}, {0, 100200}, {0, 250000}}, 0},
        // Shard 1: a record past shard 2's lowest start stays.
        {{{0, 300000 - pad}, {0, 300500}, {0, 300500 - pad - 1}}, 1},
        // Shard 2: contig 1 is done once only contig 2 can follow.
        {{{0, 300500 - pad}, {0, 301000}}, 0},
        {{{1, 50000 - pad}, {1, 60000}}, 0},
    };
    size_t total = 0;
    for (size_t i = 0; i < shards.size(); ++i) {
        std::vector<BamRecordPtr> recs;
        for (const auto& rp : steps[i].recs)
            recs.push_back(record(rp.first, static_cast<int32_t>(rp.second), "A" + std::to_string(i)));
        total += recs.size();
        hap.handOver(i, recs);
        EXPECT_TRUE(recs.empty());
        EXPECT_EQ(writer.buffered(), steps[i].heldAfter) << "after shard " << i;
    }
    hap.finish();
    EXPECT_EQ(writer.buffered(), 0u);
    writer.close();
    std::string out;
    ASSERT_EQ(
        run("samtools index " + dir + "/h.bam 2>&1 && samtools view " + dir + "/h.bam | cut -f 3,4", &out), 0)
        << out;
    EXPECT_EQ(capture("samtools view -c " + dir + "/h.bam"), std::to_string(total) + "\n") << out;
    // Sorted by contig, then position.
    EXPECT_EQ(out, capture("samtools view " + dir + "/h.bam | cut -f 3,4 | sort -k1,1 -k2,2n -s"));
}

} // namespace quiravel
