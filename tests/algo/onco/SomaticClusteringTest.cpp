// SomaticClustering: the cluster shapes, the fresh model's metadata, the
// priors and posteriors, what accumulate records, merging, and the fit on
// alleles simulated with numpy from two binomial clusters on a flat
// background.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "TestUtil.h"
#include "algo/onco/SomaticClustering.h"
#include "algo/onco/TNFilterRecords.h"
#include "base/Exception.h"
#include "base/thread_coop.h"

namespace quiravel {
namespace {

using tnfiltertest::Record;

std::string metadata(const SomaticClustering& m) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    m.write_metadata(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Every fitted number to the last bit: shapes, weights, means and priors.
std::string exactMetadata(const SomaticClustering& m) {
    std::string s;
    char line[160];
    for (const auto& c : m.clusters) {
        snprintf(line, sizeof line, "%a %a %a %a\n", c.alpha, c.beta, c.log_weight, c.mean);
        s += line;
    }
    for (const auto& p : m.log_priors) {
        snprintf(line, sizeof line, "%d %a\n", p.first, p.second);
        s += line;
    }
    snprintf(line, sizeof line, "%a\n", m.log_real_prior());
    return s + line;
}

TEST(SomaticClusteringTest, BinomialClusterAtItsLargestMean) {
    const auto c = SomaticClustering::Cluster::binomial(0.995, 0);
    EXPECT_DOUBLE_EQ(c.mean, 0.99);
    EXPECT_NEAR(c.alpha, 99.01000000000009, 1e-9);
    EXPECT_NEAR(c.beta, 1.0001010101010053, 1e-12);
    EXPECT_NEAR(c.alpha + c.beta, 100.0101010101011, 1e-9);
    EXPECT_NEAR(c.log_normalizer, std::lgamma(c.alpha + c.beta) - std::lgamma(c.alpha) - std::lgamma(c.beta),
                1e-9);
}

TEST(SomaticClusteringTest, FreshModelMetadataPriorsAndPosteriors) {
    SomaticClustering m(1000);
    const std::string text = metadata(m);
    std::istringstream in(text);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, 23);
    EXPECT_NE(text.find("#<METADATA>Ln prior of deletion of length -10=-16.11809565\n"), std::string::npos);
    EXPECT_NE(text.find("#<METADATA>Ln prior of SNV=-13.81551056\n"), std::string::npos);
    EXPECT_NE(text.find("#<METADATA>Ln prior of insertion of length 10=-16.11809565\n"), std::string::npos);
    EXPECT_NE(
        text.find("#<METADATA>Background beta-binomial cluster=weight = 1.0100, alpha = 1.00, beta = 1.00\n"),
        std::string::npos);
    EXPECT_NE(
        text.find("#<METADATA>High-AF beta-binomial cluster=weight = 0.0100, alpha = 10.00, beta = 1.00\n"),
        std::string::npos);
    EXPECT_DOUBLE_EQ(m.log_real_prior(), std::log(0.1));
    EXPECT_DOUBLE_EQ(SomaticClustering::posterior_error_prob(0, std::log(0.5)), 0.5);
    EXPECT_DOUBLE_EQ(m.log_variant_prior(0), std::log(1e-6) - std::log(3.0));
    EXPECT_DOUBLE_EQ(m.log_variant_prior(2), std::log(1e-7));
    // A new length gets the smallest stored prior; only a learning copy
    // keeps it, and the metadata lists lengths -10 .. 10 only.
    SomaticClustering shared(m);
    shared.storePriors = false;
    EXPECT_DOUBLE_EQ(shared.log_variant_prior(-15), std::log(1e-7));
    EXPECT_EQ(shared.log_priors.count(-15), 0u);
    EXPECT_DOUBLE_EQ(m.log_variant_prior(-15), std::log(1e-7));
    EXPECT_EQ(m.log_priors.count(-15), 1u);
    EXPECT_EQ(metadata(m), text);
    // The mixture and its posteriors.
    const auto post = m.cluster_posteriors(5, 20);
    ASSERT_EQ(post.size(), 2u);
    EXPECT_NEAR(post[0] + post[1], 1.0, 1e-12);
    const double l0 = std::log(1.01) + std::log(1.0 / 21), l1 = m.clusters[1].logLikelihood(5, 20);
    EXPECT_NEAR(m.log_likelihood(5, 20), std::log(std::exp(l0) + std::exp(l1)), 1e-9);
    EXPECT_NEAR(post[0], std::exp(l0) / (std::exp(l0) + std::exp(l1)), 1e-9);
}

TEST(SomaticClusteringTest, AccumulateRecordsPlainAllelesBelowTheThresholds) {
    SomaticClustering m(1000);
    Record r("A", {"C", "<NON_REF>", "AT"});
    r.info("TLOD", {"10", "1", "3"}).format("T", "AD", {"20", "5", "7", "3"});
    m.accumulate(r.getter, "T", {0.9, 0.0, 0.1}, {0.5, 0.0, 0.0});
    ASSERT_EQ(m.data["chr1"][99].size(), 2u);
    const auto& d = m.data["chr1"][99][0];
    EXPECT_NEAR(d.tlod, 10 * std::log(10.0), 1e-12);
    EXPECT_EQ(d.alt_count, 5);
    EXPECT_EQ(d.depth, 28); // the symbolic allele's reads do not count
    EXPECT_DOUBLE_EQ(d.non_somatic_prob, 1 - 0.1 * 0.5);
    EXPECT_EQ(m.data["chr1"][99][1].indel_length, 1);
    m.accumulate(r.getter, "T", {0.95, 0.0, 0.0}, {0.0, 0.0, 0.95});
    EXPECT_EQ(m.artifact_count, 1);
    EXPECT_EQ(m.data["chr1"][99].size(), 2u);
    // No AD, no TLOD: nothing; inconsistent counts: the record is refused.
    Record none("A", {"C"});
    none.info("TLOD", {"10"});
    m.accumulate(none.getter, "T", {0}, {0});
    Record bad("A", {"C", "G"});
    bad.info("TLOD", {"10"}).format("T", "AD", {"3", "4", "5"});
    try {
        m.accumulate(bad.getter, "T", {0, 0}, {0, 0});
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_NE(
            std::string(e.what()).find("Invalid VCF format with inconsistent number of fields at chr1:99"),
            std::string::npos);
    }
    // Merging appends at equal positions and adds the artifact counts.
    SomaticClustering other(m);
    m.merge(other);
    EXPECT_EQ(m.data["chr1"][99].size(), 4u);
    EXPECT_EQ(m.artifact_count, 2);
}

TEST(SomaticClusteringTest, QuantilesPeaksAndEmptyLearning) {
    EXPECT_TRUE(SomaticClustering::identify_peaks({0.5}, {3}).empty());
    const auto peaks = SomaticClustering::identify_peaks({0.1, 0.2, 0.3, 0.4, 0.5}, {1, 3, 1, 2, 1});
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_DOUBLE_EQ(peaks[0].first, 0.2);
    EXPECT_DOUBLE_EQ(peaks[1].first, 0.4);
    SomaticClustering m(0);
    const Contig contigs[] = {{"chr1", 0, 1000}};
    m.learn({contigs[0]});
    EXPECT_FALSE(m.fitted);
    SomaticClustering::Datum d;
    d.tlod = 30;
    d.alt_count = 10;
    d.depth = 10;
    m.data["chr1"][5].push_back(d);
    EXPECT_DOUBLE_EQ(m.compute_af_quantiles(50).back(), 0.9999999999);
    const double snv = m.log_priors[0];
    m.learn({contigs[0]});
    // No callable sites: the length priors stay, the real prior moves.
    EXPECT_DOUBLE_EQ(m.log_priors[0], snv);
    EXPECT_NE(m.log_real_prior(), std::log(0.1));
    EXPECT_TRUE(m.fitted);
    EXPECT_TRUE(m.data.empty());
    // With callable sites and no SNV weight the SNV prior is its floor.
    SomaticClustering n(100);
    d.indel_length = 2;
    n.data["chr1"][5].push_back(d);
    n.learn({contigs[0]});
    EXPECT_DOUBLE_EQ(n.log_priors[0], std::log(1e-8));
    EXPECT_GE(n.log_priors[-1], std::log(1e-9));
}

TEST(SomaticClusteringTest, FitFindsTheSimulatedClusters) {
    if (testutil::run("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "needs numpy";
    std::string counts;
    ASSERT_EQ(testutil::run("/usr/bin/python3 -c '\n"
                            "import numpy as np\n"
                            "rng = np.random.default_rng(70)\n"
                            "for af, n in ((0.15, 400), (0.40, 400), (None, 150)):\n"
                            "    for _ in range(n):\n"
                            "        d = int(rng.poisson(90)) + 10\n"
                            "        f = rng.uniform(0.02, 0.98) if af is None else af\n"
                            "        print(int(rng.binomial(d, f)), d)\n'",
                            &counts),
              0);
    SomaticClustering m(1e6);
    std::istringstream in(counts);
    int k, n;
    uint64_t pos = 0;
    while (in >> k >> n) {
        SomaticClustering::Datum d;
        d.alt_count = k;
        d.depth = n;
        d.tlod = 50 * std::log(10.0);
        m.data["chr1"][pos += 100].push_back(d);
    }
    const Contig contigs[] = {{"chr1", 0, 1000000}};
    // The same fit on a pool of four, in tasks of 64 data: every number
    // equal to the fit on the calling thread alone.
    SomaticClustering pooled(m);
    pooled.fit_block = 64;
    m.learn({contigs[0]});
    {
        thread_coop pool(thread_coop::kLevels);
        for (int i = 0; i < 4; ++i) pool.start(nullptr);
        pooled.learn({contigs[0]}, &pool);
        pool.shutdown();
    }
    EXPECT_EQ(exactMetadata(pooled), exactMetadata(m));
    bool near15 = false, near40 = false;
    for (size_t i = 2; i < m.clusters.size(); ++i) {
        ASSERT_EQ(m.clusters[i].kind, 1);
        near15 |= std::fabs(m.clusters[i].mean - 0.15) <= 0.02;
        near40 |= std::fabs(m.clusters[i].mean - 0.40) <= 0.02;
    }
    EXPECT_TRUE(near15 && near40) << metadata(m);
    EXPECT_LE(m.clusters.size(), 7u);
}

} // namespace
} // namespace quiravel
