// VOradudivera2 pieces on a small fixture: the options as they land in the
// parameter block, the per-locus evidence of the active-locus scan, the
// read-length gate of the likelihoods and the thinning of chimeric reads.
#include "algo/onco/VOradudivera2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "OncoTestReads.h"
#include "TestUtil.h"
#include "algo/annotator/Annotator.h"
#include "algo/onco/VOradudivera2Engine.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

using oncotest::makeRead;
using oncotest::ReadSpec;

// A 2,000-base reference of repeated "ACGT" and a BAM with a tumor and a
// normal read group, built once.
struct Fixture {
    std::string dir;
    std::unique_ptr<FAHandle> ref;
    std::unique_ptr<BAMHandle> bam;
    std::unique_ptr<ReadCache> cache;
    AlgoContext ctx;

    Fixture() {
        dir = testutil::tempPath("voradudivera2-unit");
        testutil::expectRun("mkdir -p " + dir);
        std::string fa = ">chr1\n";
        for (int i = 0; i < 2000; ++i) fa += "ACGT"[i % 4];
        testutil::writeFile(dir + "/ref.fa", fa + "\n");
        std::string sam =
            "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@RG\tID:t\tSM:TUMOR\n@RG\tID:n\tSM:NORMAL\n";
        const std::string seq = fa.substr(6 + 100, 50);
        sam += "r1\t0\tchr1\t101\t60\t50M\t*\t0\t0\t" + seq + "\t" + std::string(50, 'I') + "\tRG:Z:t\n";
        sam += "r2\t0\tchr1\t101\t60\t50M\t*\t0\t0\t" + seq + "\t" + std::string(50, 'I') + "\tRG:Z:n\n";
        testutil::writeFile(dir + "/in.sam", sam);
        testutil::expectRun(
            "cd " + dir +
            " && samtools faidx ref.fa && samtools view -b -o in.bam in.sam && samtools index in.bam");
        ref = std::make_unique<FAHandle>((dir + "/ref.fa").c_str());
        bam = BAMHandle::open((dir + "/in.bam").c_str(), nullptr, true);
        std::vector<BAMHandle*> list{bam.get()};
        cache = std::make_unique<ReadCache>(list);
        ctx.reference = ref.get();
        ctx.reads = cache.get();
        ctx.commandLine = "driver";
    }
    int tumorIndex() const {
        const ReadFileHeader* h = cache->getHeader();
        for (const ReadGroup& rg : h->readGroups)
            if (rg.sample && std::string(rg.sample) == "TUMOR") return rg.sampleIndex;
        return -1;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::unique_ptr<VOradudivera2> build(const std::vector<std::string>& options,
                                     const std::string& out = "x.vcf.gz") {
    std::vector<std::string> words{"VOradudivera2", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(fixture().dir + "/" + out);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    optind = 0;
    return std::make_unique<VOradudivera2>(fixture().ctx, (int)words.size(), argv.data());
}

TEST(VOradudivera2Options, ValuesLandInTheParameterBlock) {
    auto a = build({});
    EXPECT_EQ(a->param.kmer_sizes, (std::vector<int32_t>{10, 25}));
    EXPECT_EQ(a->param.pcr_indel_model, 3);
    EXPECT_TRUE(a->param.adaptive_pruning);
    EXPECT_EQ(a->param.min_base_qual_call, 10);
    EXPECT_EQ(a->param.trim_soft_clip, 2u);
    EXPECT_EQ(a->normalIndex >= 0, true);
    EXPECT_EQ(a->trim_params[0], 75);
    EXPECT_EQ(a->trim_params[3], 100);

    a = build({"--kmer_sizes", "15"});
    EXPECT_EQ(a->param.kmer_sizes, (std::vector<int32_t>{15}));
    a = build({"--kmer_sizes", "+35"});
    EXPECT_EQ(a->param.kmer_sizes, (std::vector<int32_t>{10, 25, 35}));
    // The last of a repeated option holds.
    a = build({"--kmer_sizes", "15", "--kmer_sizes", "+35"});
    EXPECT_EQ(a->param.kmer_sizes, (std::vector<int32_t>{10, 25, 35}));
    a = build({"--min_base_qual", "255", "--min_map_qual", "7", "--max_mnp_distance", "-3", "--default_af",
               "1e-5", "--prune_factor", "3", "--trim_soft_clip", "--phasing", "0"});
    EXPECT_EQ(a->param.min_base_qual, 255);
    EXPECT_EQ(a->param.min_base_qual_call, 255);
    EXPECT_EQ(a->param.min_map_qual_filter, 7);
    EXPECT_EQ(a->param.featureGraph.min_map_qual, 7);
    EXPECT_EQ(a->param.max_mnp_distance, 0);
    EXPECT_EQ(a->param.default_af_tumor_normal, 1e-5);
    EXPECT_EQ(a->param.default_af_tumor_only, 1e-5);
    EXPECT_EQ(a->param.prune_factor, 3);
    EXPECT_FALSE(a->param.adaptive_pruning);
    EXPECT_EQ(a->param.trim_soft_clip, 3u);
    EXPECT_FALSE(a->param.phasing);
    EXPECT_EQ(a->formatAnnotations.count("PS"), 0u);

    a = build({"--pcr_indel_model", "Hostile"});
    EXPECT_EQ(a->param.pcr_indel_model, 1);
    const std::string model = fixture().dir + "/ref.fa"; // any existing file
    a = build({"--pcr_indel_model", model});
    EXPECT_EQ(a->param.pcr_indel_model_file, model);
}

// The default frequency stands for an allele the germline resource lacks:
// a frequency, and not 0, whose POPAF would be infinite.
TEST(VOradudivera2Options, DefaultAfIsAFrequencyAboveZero) {
    EXPECT_EQ(build({"--default_af", "1"})->param.default_af_tumor_only, 1.0);
    EXPECT_EQ(build({"--default_af", "1e-300"})->param.default_af_tumor_normal, 1e-300);
    for (const char* bad : {"0", "-0", "-1", "1.0000001", "1e300", "inf"}) {
        try {
            build({"--default_af", bad});
            ADD_FAILURE() << bad << " is taken";
        } catch (const InvalidArgument& e) {
            // An infinity is refused by the family's number rule, whose
            // messages are looked up in the catalogue ("Error: " before them).
            std::string what = e.what();
            if (what.rfind("Error: ", 0) == 0) what.erase(0, 7);
            EXPECT_EQ(what.find(std::string("VOradudivera2: invalid default_af ") + bad), 0u) << e.what();
        }
    }
}

TEST(VOradudivera2Options, DetectPonTakesTheOnlySample) {
    // The fixture has two samples, so a second one is refused.
    EXPECT_THROW(build({"--detect_pon"}), InvalidArgument);
}

// An engine over the fixture, with `refBases` of the window [100, 160).
struct EngineRig {
    std::unique_ptr<VOradudivera2> algo;
    std::unique_ptr<VOradudivera2::Engine> engine;
    ReadGroup tumorGroup, normalGroup;
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::list<Read*> reads;

    EngineRig() {
        algo = build({}, "rig.vcf.gz");
        algo->init();
        engine.reset(static_cast<VOradudivera2::Engine*>(algo->createEngine(fixture().ctx)));
        tumorGroup.sampleIndex = algo->tumorIndex;
        normalGroup.sampleIndex = algo->normalIndex;
        engine->refBases.clear();
        for (int p = 100; p < 160; ++p) engine->refBases.push_back("ACGT"[p % 4]);
    }
    void add(const ReadSpec& s, bool tumor = true) {
        owned.push_back(makeRead(s));
        owned.back()->rg = tumor ? &tumorGroup : &normalGroup;
        reads.push_back(owned.back().get());
    }
    std::string refAt(int p, int n) const {
        std::string s;
        for (int i = p; i < p + n; ++i) s += "ACGT"[i % 4];
        return s;
    }
    void scan(Locus a = 100, Locus b = 160) {
        engine->tumorEvidence.assign(b - a, LocusEvidence());
        engine->normalEvidence.assign(b - a, LocusEvidence());
        engine->lociCalcSingleRead1(a, b, reads);
    }
};

TEST(VOradudivera2Evidence, ReferenceReadsGiveNothing) {
    EngineRig rig;
    for (int i = 0; i < 3; ++i) rig.add(ReadSpec("t" + std::to_string(i), 100, "40M", rig.refAt(100, 40)));
    rig.scan();
    const LocusEvidence& e = rig.engine->tumorEvidence[10];
    EXPECT_EQ(e.depth, 3);
    EXPECT_EQ(e.altCount, 0);
    EXPECT_EQ(e.tumorLogOdds(), 0.0);
    EXPECT_EQ(rig.engine->tumorEvidence[45].depth, 0);
}

TEST(VOradudivera2Evidence, ItemQualities) {
    struct Case {
        const char* what;
        char base; // at 120 (reference there is 'A')
        uint8_t qual;
        bool mateSpan;
        int wantCount, wantQual, wantClass;
    };
    const Case cases[] = {
        {"quality 6 gives no item", 'C', 6, false, 0, 0, 0},
        {"quality 7 gives 12", 'C', 7, false, 1, 12, 1},
        {"quality 7 in the mate span gives 12", 'C', 7, true, 1, 12, 1},
        {"quality 30 in the mate span gives 25", 'C', 30, true, 1, 25, 1},
        {"quality 30 gives 35", 'G', 30, false, 1, 35, 2},
        {"an N of quality 35 gives 20", 'N', 35, false, 1, 20, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        std::string seq = rig.refAt(100, 40);
        seq[20] = c.base;
        // A pair whose mate starts at 110: 120 lies in [110, 150).
        const uint16_t flag = c.mateSpan ? 0x1 | 0x20 : 0;
        rig.add(ReadSpec("a", 100, "40M", seq, c.qual, flag, c.mateSpan ? 110 : -1, c.mateSpan ? 500 : 0));
        rig.scan();
        const LocusEvidence& e = rig.engine->tumorEvidence[20];
        EXPECT_EQ(e.depth, 1);
        EXPECT_EQ(e.altCount, c.wantCount);
        if (c.wantCount) {
            EXPECT_EQ(e.altQualSum, c.wantQual);
            EXPECT_EQ(e.altAllele, c.wantClass);
        }
    }
}

TEST(VOradudivera2Evidence, IndelsAndClipBoundaries) {
    EngineRig rig;
    // A 3-base deletion after 119: quality 50 at 119 and at 120..122.
    rig.add(ReadSpec("d", 100, "20M3D17M", rig.refAt(100, 20) + rig.refAt(123, 17)));
    // A 12-base insertion after 139: quality 127 at 139.
    rig.add(ReadSpec("i", 130, "10M12I10M", rig.refAt(130, 10) + std::string(12, 'T') + rig.refAt(140, 10)));
    rig.scan();
    const auto& t = rig.engine->tumorEvidence;
    EXPECT_EQ(t[19].altAllele, 5);
    EXPECT_EQ(t[19].altQualSum, 50);
    for (int i = 20; i < 23; ++i) {
        EXPECT_EQ(t[(size_t)i].altQualSum, 50) << i;
        EXPECT_EQ(t[(size_t)i].depth, 1) << i;
    }
    EXPECT_EQ(t[39].altQualSum, 127);
    EXPECT_EQ(t[39].altAllele, 5);

    // A deletion the window cuts to one base: quality 30 there, nothing
    // before it.
    EngineRig cut;
    cut.add(ReadSpec("d", 90, "8M4D20M", cut.refAt(90, 8) + cut.refAt(102, 20)));
    cut.scan(101, 160);
    EXPECT_EQ(cut.engine->tumorEvidence[0].altQualSum, 30);
    EXPECT_EQ(cut.engine->tumorEvidence[0].altAllele, 5);

    // The last base before a high-quality soft clip is an indel item, even
    // when it mismatches.
    EngineRig clip;
    std::string seq = clip.refAt(100, 20) + "GGGGG";
    seq[19] = 'G';
    clip.add(ReadSpec("s", 100, "20M5S", seq, 30));
    clip.scan();
    const LocusEvidence& e = clip.engine->tumorEvidence[19];
    EXPECT_EQ(e.altAllele, 5);
    EXPECT_EQ(e.altCount, 1);
    EXPECT_EQ(e.altQualSum, 30);

    // The first base after a soft clip likewise, when the clipped base next
    // to it is above 6; a low-quality first base gives nothing.
    EngineRig lead;
    lead.add(ReadSpec("l", 110, "5S20M", "TTTTT" + lead.refAt(110, 20), 30));
    lead.add(ReadSpec("q", 120, "5S20M", "TTTTT" + lead.refAt(120, 20), 5));
    lead.scan();
    EXPECT_EQ(lead.engine->tumorEvidence[10].altAllele, 5);
    EXPECT_EQ(lead.engine->tumorEvidence[10].altQualSum, 30);
    EXPECT_EQ(lead.engine->tumorEvidence[11].altCount, 0);
    EXPECT_EQ(lead.engine->tumorEvidence[20].altCount, 0);
    EXPECT_EQ(lead.engine->tumorEvidence[20].depth, 2);
}

TEST(VOradudivera2Evidence, TiesAndNormalEvidence) {
    EngineRig rig;
    std::string a = rig.refAt(100, 40), c = a;
    a[21] = 'A'; // reference 'C' at 121
    c[21] = 'G';
    rig.add(ReadSpec("x", 100, "40M", a, 30));
    rig.add(ReadSpec("y", 100, "40M", c, 30));
    rig.add(ReadSpec("n", 100, "40M", c, 30), false);
    rig.scan();
    const LocusEvidence& t = rig.engine->tumorEvidence[21];
    EXPECT_EQ(t.altAllele, 0); // equal sums: the lower class
    EXPECT_EQ(t.altCount, 1);
    EXPECT_GT(t.tumorLogOdds(), 0.0);
    const LocusEvidence& n = rig.engine->normalEvidence[21];
    EXPECT_EQ(n.depth, 1);
    EXPECT_EQ(n.altAllele, 2);
    EXPECT_EQ(n.altCount, 1);
    EXPECT_EQ(n.altQualSum, 35);
    // Where the tumor has no evidence the normal keeps class -1.
    EXPECT_EQ(rig.engine->normalEvidence[5].altAllele, -1);
}

TEST(VOradudivera2Engine, ShortClipsAreLeftOutOfTheLikelihoods) {
    EngineRig rig;
    rig.add(ReadSpec("a", 100, "40M", rig.refAt(100, 40)));
    std::vector<ReadClip> clips(2);
    clips[0].read = clips[1].read = rig.reads.front();
    clips[0].soff = 0, clips[0].eoff = 9;
    clips[1].soff = 0, clips[1].eoff = 10;
    std::vector<Allele> alleles(3);
    std::vector<int32_t> status(2, 0);
    std::vector<double> L(6, 0.0);
    rig.engine->markLikelihoodReads(alleles, clips, status, L);
    EXPECT_TRUE(std::isnan(L[0]) && std::signbit(L[0]));
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(L[3], 0.0);
    EXPECT_EQ(status[1], CLIP_PASS_BASE_FILTER);
}

TEST(VOradudivera2Engine, ShardWindow) {
    // The window reaches the profile's extent (at least 100) before the
    // shard and that plus 600 after it, within the contig [0, 2000).
    struct Case {
        Locus start, end, wantStart, wantEnd;
    };
    const Case cases[] = {{50, 500, 0, 1200}, {1000, 1800, 900, 2000}, {500, 1000, 400, 1700}};
    EngineRig rig;
    const Contig contig{"chr1", 0, 2000};
    const Interval entry{"chr1", 0, 2000};
    for (const Case& c : cases) {
        AlgoContext ctx = fixture().ctx;
        ctx.contig = &contig;
        ctx.shard.contig = "chr1";
        ctx.shard.start = c.start;
        ctx.shard.end = c.end;
        ctx.shard.entry = &entry;
        ctx.shard.workIndex = 0;
        ctx.shard.seq = 0;
        std::unique_ptr<VOradudivera2::Engine> engine(
            static_cast<VOradudivera2::Engine*>(rig.algo->createEngine(ctx)));
        engine->init();
        EXPECT_EQ(engine->start, c.wantStart) << c.start;
        EXPECT_EQ(engine->end, c.wantEnd) << c.start;
        EXPECT_EQ(engine->callable, 0);
        delete engine->result();
    }
}

TEST(VOradudivera2Engine, ThinDiscordantReads) {
    std::vector<std::unique_ptr<BAMRead>> owned;
    auto chimeric = [&](const char* name, int32_t mateContig) {
        owned.push_back(makeRead(ReadSpec(name, 100, "40M", std::string(40, 'A'), 30, 0x1 | 0x40, 500, 0)));
        owned.back()->tid = 0;
        owned.back()->mtid = mateContig;
        return owned.back().get();
    };
    // Two reads of one key with mates on the same other contig: the first
    // stays.
    std::list<Read*> same{chimeric("a", 1), chimeric("b", 1)};
    thinDiscordantReads(same);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_STREQ(same.front()->name, "a");
    // Mates on two different contigs: each group holds no majority, both go.
    std::list<Read*> split{chimeric("c", 1), chimeric("d", 2)};
    thinDiscordantReads(split);
    EXPECT_TRUE(split.empty());
    // Ordinary pairs are kept.
    owned.push_back(makeRead(ReadSpec("e", 100, "40M", std::string(40, 'A'), 30, 0x1 | 0x40, 300, 250)));
    owned.back()->tid = owned.back()->mtid = 0;
    std::list<Read*> normal{owned.back().get()};
    thinDiscordantReads(normal);
    EXPECT_EQ(normal.size(), 1u);
}

TEST(VOradudivera2Calls, NormalLogOdds) {
    // Per row L0 - (log10(10^Lk + 10^L0) - log10 2), summed over the rows.
    struct Case {
        std::vector<double> rows;
        size_t n;
        std::vector<double> want;
    };
    const double l2 = std::log10(2.0);
    const std::vector<Case> cases = {
        {{0, -3}, 1, {l2 - std::log10(1.001)}},
        {{-3, 0}, 1, {-3 + l2 - std::log10(1.001)}},
        // A reference read and an alternate one: a het normal explains both.
        {{0, -3, -3, 0}, 2, {2 * l2 - 3 - 2 * std::log10(1.001)}},
        // Two alternates: one value each.
        {{0, -2, -4}, 1, {l2 - std::log10(1.01), l2 - std::log10(1.0001)}},
        {{}, 0, {0}},
    };
    for (const Case& c : cases) {
        std::vector<double> out;
        normalLogOdds(c.n, c.want.size() + 1, c.rows, out);
        ASSERT_EQ(out.size(), c.want.size());
        for (size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], c.want[k], 1e-12) << k;
    }
    // An alternate read in the normal makes the value negative.
    std::vector<double> out;
    normalLogOdds(1, 2, {-3, 0}, out);
    EXPECT_LT(out[0], 0);
}

TEST(VOradudivera2Calls, SharedSuffixTrim) {
    struct Case {
        int M;
        std::vector<Allele> alts;
        int want;
    };
    const char nonRef[2] = {(char)kSymbolicNonRef, 0};
    const std::vector<Case> cases = {
        // Three reference bases, suffixes 1 and 2: one base goes.
        {3, {Allele{"AG", 2, 1}, Allele{"TCG", 3, 2}}, 1},
        // An alternate sharing nothing stops any trimming.
        {3, {Allele{"A", 1, 0}, Allele{"TCG", 3, 2}}, 0},
        // <NON_REF> and unwritten alternates do not count.
        {3, {Allele{nonRef, 1, 0}, Allele{"ACG", 0, 0}, Allele{"TCG", 3, 2}}, 2},
        // At least one reference base stays.
        {2, {Allele{"TC", 2, 5}}, 1},
        {1, {Allele{"T", 1, 0}}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(sharedSuffixTrim(c.M, c.alts), c.want) << c.M;
}

TEST(VOradudivera2Calls, GermlineAlleleMatch) {
    struct Case {
        const char *r1, *a1, *r2, *a2;
        bool want;
    };
    const std::vector<Case> cases = {
        {"A", "G", "A", "G", true},
        {"A", "G", "A", "T", false},
        // The same change on a longer reference, either way round.
        {"A", "G", "AT", "GT", true},
        {"AT", "GT", "A", "G", true},
        {"AT", "A", "ATT", "AT", true},
        {"A", "G", "AT", "GA", false},
        {"A", "G", "CT", "GT", false},
        // Length differences must agree.
        {"A", "AC", "AT", "AT", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sameGermlineAllele(c.r1, c.a1, c.r2, c.a2), c.want)
            << c.r1 << ">" << c.a1 << " " << c.r2 << ">" << c.a2;
    // The frequency 0.2 of A>G gives the site allele AT>GT POPAF 0.699.
    EXPECT_NEAR(-std::log10(0.2), 0.699, 0.0005);
}

namespace {

// Reads with a clear best allele each: `alleles[j]` (or -1 for a read that
// prefers nothing), over nAllele columns.
std::vector<double> rowsFor(const std::vector<int>& alleles, size_t nAllele) {
    std::vector<double> rows;
    for (int a : alleles)
        for (size_t k = 0; k < nAllele; ++k) rows.push_back(a < 0 ? -1.0 : ((int)k == a ? 0.0 : -3.0));
    return rows;
}

int keptOf(const std::vector<int32_t>& status, const std::vector<int>& alleles, int allele) {
    int n = 0;
    for (size_t j = 0; j < status.size(); ++j)
        if (alleles[j] == allele && (status[j] & CLIP_PASS_DOWNSAMPLE)) ++n;
    return n;
}

} // namespace

TEST(VOradudivera2Calls, ContaminationDownsampleTargets) {
    // 60 reference, 30 A, 10 B reads; fraction 0.1 removes 10 reference
    // reads, the first candidate to reach the lowest residual.
    std::vector<int> alleles;
    for (int i = 0; i < 60; ++i) alleles.push_back(0);
    for (int i = 0; i < 30; ++i) alleles.push_back(1);
    for (int i = 0; i < 10; ++i) alleles.push_back(2);
    const std::vector<std::pair<std::string, int>> names = {{"C", 0}, {"A", 1}, {"G", 2}};
    const std::vector<double> rows = rowsFor(alleles, 3);
    const std::vector<char> all(alleles.size(), 1);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        std::vector<int32_t> status(alleles.size(), 7);
        contaminationDownsample(rows, 3, status, 7, all, 0.1, mode, names);
        EXPECT_EQ(keptOf(status, alleles, 0), 50);
        EXPECT_EQ(keptOf(status, alleles, 1), 30);
        EXPECT_EQ(keptOf(status, alleles, 2), 10);
        if (mode == 0) {
            // The first reference reads go.
            for (size_t j = 0; j < 10; ++j) EXPECT_FALSE(status[j] & CLIP_PASS_DOWNSAMPLE) << j;
        } else {
            // The generator's choice is the same at every run.
            std::vector<int32_t> again(alleles.size(), 7);
            contaminationDownsample(rows, 3, again, 7, all, 0.1, mode, names);
            EXPECT_EQ(status, again);
        }
    }
}

TEST(VOradudivera2Calls, ContaminationDownsampleEdges) {
    const std::vector<std::pair<std::string, int>> names = {{"C", 0}, {"A", 1}};
    // A fraction that removes less than one read removes nothing.
    std::vector<int> alleles(9, 0);
    alleles[8] = 1;
    std::vector<int32_t> status(alleles.size(), 7);
    contaminationDownsample(rowsFor(alleles, 2), 2, status, 7, std::vector<char>(9, 1), 0.1, 0, names);
    for (int32_t s : status) EXPECT_TRUE(s & CLIP_PASS_DOWNSAMPLE);
    // A margin of exactly 0.2 is not informative and survives; reads
    // outside the sample or the mask are never touched. Of two reference
    // reads and one alternate at 0.5, the first reference read goes.
    const std::vector<double> rows = {0, -0.2, 0, -3, 0, -3, -3, 0, 0, -3, 0, -3};
    std::vector<int32_t> st = {7, 7, 7, 7, 3, 7};
    contaminationDownsample(rows, 2, st, 7, {1, 1, 1, 1, 1, 0}, 0.5, 0, names);
    const int32_t kept = 7 | CLIP_PASS_DOWNSAMPLE;
    EXPECT_EQ(st, (std::vector<int32_t>{kept, 7, kept, kept, 3, 7}));
    // Likelihoods of the wrong size are refused.
    std::vector<int32_t> one(1, 7);
    EXPECT_THROW(contaminationDownsample({0}, 2, one, 7, {1}, 0.5, 0, names), RuntimeError);
}

TEST(VOradudivera2Calls, StrandArtifactExamples) {
    struct Case {
        int nF, aF, nR, aR;
        double post[3], map[3];
    };
    const std::vector<Case> cases = {
        {20, 10, 20, 0, {0.810, 0.001, 0.189}, {0.000, 0.250, 0.250}},
        {20, 5, 20, 5, {0.018, 0.018, 0.964}, {0.224, 0.224, 0.250}},
        // Without reverse reads the reverse factor is 1 at every fraction.
        {15, 6, 0, 0, {0.027, 0.025, 0.948}, {0.330, 0.400, 0.400}},
        // No reads: the priors, and every grid point ties.
        {0, 0, 0, 0, {0.025, 0.025, 0.950}, {0.000, 0.000, NAN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nF) + " " + std::to_string(c.aF) + " " + std::to_string(c.nR));
        double post[3] = {0, 0, 0}, map[3] = {0, 0, 0};
        ASSERT_TRUE(strandArtifact(c.nF, c.nR, c.aF, c.aR, post, map));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(post[i], c.post[i], 0.0005) << i;
            if (std::isnan(c.map[i]))
                EXPECT_TRUE(std::isnan(map[i]));
            else
                EXPECT_NEAR(map[i], c.map[i], 0.0005) << i;
        }
    }
}

// The model's integrals taken by scipy's adaptive quadrature instead of the fixed rules: below 198 reads
// the rules are exact for these polynomials, so the two agree to rounding; above it the rules are capped
// at 100 points and only come close.
TEST(VOradudivera2Calls, StrandArtifactAgreesWithScipyQuadrature) {
    const std::vector<std::vector<int>> cases = {{20, 10, 20, 0}, {20, 5, 20, 5},   {15, 6, 0, 0},
                                                 {0, 0, 12, 4},   {3, 3, 2, 0},     {60, 2, 55, 17},
                                                 {90, 45, 97, 1}, {130, 40, 120, 3}};
    std::ostringstream in;
    std::vector<double> ours;
    for (const auto& c : cases) {
        double post[3], map[3];
        ASSERT_TRUE(strandArtifact(c[0], c[2], c[1], c[3], post, map));
        in << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << '\n';
        ours.insert(ours.end(), {post[0], post[1], post[2], map[0], map[1]});
    }
    static const char kPeer[] = R"(
import sys
from scipy import integrate, optimize
from math import comb
pmf = lambda a, n, f: comb(n, a) * f**a * (1 - f)**(n - a)
for line in sys.stdin:
    nF, aF, nR, aR = map(int, line.split())
    pe = lambda e: 6 * (1 - e)**5  # Beta(1, 6)
    fwd = lambda e, f: pmf(aF, nF, f + (1 - f) * e) * pmf(aR, nR, f) * pe(e)
    rev = lambda e, f: pmf(aF, nF, f) * pmf(aR, nR, f + (1 - f) * e) * pe(e)
    opts = dict(epsabs=1e-14, epsrel=1e-10)
    X = 0.025 * integrate.dblquad(fwd, 0, 1, 0, 1, **opts)[0]
    Y = 0.025 * integrate.dblquad(rev, 0, 1, 0, 1, **opts)[0]
    Z = 0.95 * integrate.quad(lambda f: pmf(aF, nF, f) * pmf(aR, nR, f), 0, 1, **opts)[0]
    S = X + Y + Z
    # The marginal over the artifact share is unimodal in the fraction: its bounded maximum is where the
    # fixed grid should peak, to within a grid step.
    peak = lambda h: optimize.minimize_scalar(lambda f: -integrate.quad(lambda e: h(e, f), 0, 1, **opts)[0],
                                              bounds=(0, 1), method='bounded', options=dict(xatol=1e-5)).x
    best = [(0, peak(fwd)), (0, peak(rev))]
    print(X / S, Y / S, Z / S, best[0][1], best[1][1])
)";
    testutil::writeFile(testutil::tempPath("strand.in"), in.str());
    testutil::writeFile(testutil::tempPath("strand.py"), kPeer);
    std::string out;
    ASSERT_EQ(testutil::run("/usr/bin/python3 " + testutil::tempPath("strand.py") + " < " +
                                testutil::tempPath("strand.in"),
                            &out),
              0);
    std::istringstream is(out);
    size_t i = 0;
    for (double theirs; is >> theirs; ++i) {
        ASSERT_LT(i, ours.size());
        const bool capped = cases[i / 5][0] + cases[i / 5][2] >= 198;
        // The grid holds fractions in steps of 0.001: its best point lies within half a step of the peak.
        const double tol = i % 5 >= 3 ? 0.0006 : (capped ? 1e-3 : 1e-6);
        EXPECT_NEAR(ours[i], theirs, tol) << "case " << i / 5 << " value " << i % 5;
    }
    EXPECT_EQ(i, ours.size());
}

TEST(VOradudivera2Calls, GaussLegendreRules) {
    // Each rule integrates polynomials up to degree 2n - 1 exactly.
    for (int n : {1, 3, 10, 96, 100}) {
        const std::vector<double>& x = gaussLegendreAbscissae(n);
        const std::vector<double>& w = gaussLegendreWeights(n);
        ASSERT_EQ(x.size(), (size_t)n);
        double s0 = 0, s2 = 0;
        for (int i = 0; i < n; ++i) {
            s0 += w[(size_t)i];
            s2 += w[(size_t)i] * x[(size_t)i] * x[(size_t)i];
            if (i > 0) {
                EXPECT_LT(x[(size_t)i - 1], x[(size_t)i]);
            }
        }
        EXPECT_NEAR(s0, 2.0, 1e-12) << n;
        if (n >= 2) {
            EXPECT_NEAR(s2, 2.0 / 3, 1e-12) << n;
        }
    }
    EXPECT_THROW(gaussLegendreWeights(101), RuntimeError);
}

TEST(VOradudivera2Calls, AnnotatorsOfOneSite) {
    // An SNV A>T at 100: 20 forward tumor reads (10 with T) and 20 reverse
    // ones (all A), 50 bases from 80, quality 30, insert 300; one more read
    // of mapping quality 0. Forward first-of-pair reads are F1R2.
    ReadGroup rg;
    rg.sampleIndex = 0;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<double> rows;
    auto add = [&](bool reverse, bool alt, uint8_t mapq) {
        std::string seq(50, 'A');
        if (alt) seq[20] = 'T';
        reads.push_back(
            oncotest::makeRead(oncotest::ReadSpec("r" + std::to_string(reads.size()), 80, "50M", seq, 30,
                                                  (uint16_t)(reverse ? 0x51 : 0x41), 400, 300, "", mapq)));
        reads.back()->rg = &rg;
        ReadClip c;
        c.read = reads.back().get();
        c.soff = 0;
        c.eoff = 50;
        c.sloc = 80;
        c.eloc = 130;
        clips.push_back(c);
        rows.push_back(alt ? -3 : 0);
        rows.push_back(alt ? 0 : -3);
    };
    for (int i = 0; i < 20; ++i) add(false, i < 10, 60);
    for (int i = 0; i < 20; ++i) add(true, false, 60);
    add(false, true, 0);
    const std::vector<std::string> names = {"T"};
    const std::vector<int> toSample = {0}, toOutput = {0};
    SomaticSiteFrame f;
    f.contig = "chr1";
    f.sampleNames = &names;
    f.outputToSample = &toSample;
    f.sampleToOutput = &toOutput;
    f.tumorIndex = 0;
    std::vector<std::unique_ptr<Annotator>> owned;
    std::vector<Annotator*> list;
    for (const char* key : {"DP", "AD", "SA_POST_PROB", "F1R2", "MBQ", "SB"}) {
        owned.push_back(createSomaticAnnotator(key));
        ASSERT_TRUE(owned.back()) << key;
        list.push_back(owned.back().get());
    }
    EXPECT_FALSE(createSomaticAnnotator("QD"));
    VariantContext vc;
    vc.addInfo("TLOD", "%s", "12.5");
    const std::vector<Allele> alts = {Allele{"T", 1, 0}};
    annotateSomaticSite(list, f, 100, Allele{"A", 1, 0}, alts, clips, rows, vc);
    auto joined = [](const ValueList& v) {
        std::string s;
        for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
        return s;
    };
    EXPECT_EQ(joined(vc.getInfo("DP")), "41");
    EXPECT_EQ(joined(vc.getFormat("T", "DP")), "40");
    EXPECT_EQ(joined(vc.getFormat("T", "AD")), "30,10");
    EXPECT_EQ(joined(vc.getFormat("T", "F1R2")), "10,10");
    EXPECT_EQ(joined(vc.getFormat("T", "F2R1")), "20,0");
    EXPECT_EQ(joined(vc.getFormat("T", "SB")), "10,20,10,0");
    EXPECT_EQ(joined(vc.getInfo("AS_SB_TABLE")), "10,20|10,0");
    EXPECT_EQ(joined(vc.getInfo("MBQ")), "30,30");
    EXPECT_EQ(joined(vc.getInfo("MMQ")), "60,60");
    EXPECT_EQ(joined(vc.getInfo("MFRL")), "300,300");
    EXPECT_EQ(joined(vc.getInfo("MPOS")), "20");
    // nF 20 with 10 ALT, nR 20 with none.
    EXPECT_EQ(joined(vc.getFormat("T", "SA_POST_PROB")), "0.810,0.001,0.189");
    EXPECT_EQ(joined(vc.getFormat("T", "SA_MAP_AF")), "0.000,0.250,0.250");

    // No informative read: zero counts and the defaults of the medians.
    std::vector<double> blank(rows.size(), 0);
    for (size_t j = 0; j < clips.size(); ++j) blank[2 * j] = NAN;
    VariantContext none;
    annotateSomaticSite(list, f, 100, Allele{"A", 1, 0}, alts, clips, blank, none);
    EXPECT_EQ(joined(none.getInfo("DP")), "0");
    EXPECT_EQ(joined(none.getFormat("T", "AD")), "0,0");
    EXPECT_EQ(joined(none.getFormat("T", "F1R2")), "0,0");
    EXPECT_EQ(joined(none.getFormat("T", "SB")), "0,0,0,0");
    EXPECT_EQ(joined(none.getInfo("AS_SB_TABLE")), "0,0|0,0");
    EXPECT_EQ(joined(none.getInfo("MMQ")), "60,60");
    EXPECT_EQ(joined(none.getInfo("MPOS")), "50");
    EXPECT_EQ(joined(none.getInfo("MBQ")), "0,0");
    EXPECT_EQ(joined(none.getFormat("T", "SA_POST_PROB")), "0.025,0.025,0.950");
    EXPECT_EQ(joined(none.getFormat("T", "SA_MAP_AF")), "0.000,0.000,.");
}

} // namespace
} // namespace quiravel
