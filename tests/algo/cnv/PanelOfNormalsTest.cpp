// test-labels: unit peer
#include "algo/cnv/PanelOfNormals.h"

#include "TestUtil.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quiravel {
namespace {

typedef PanelOfNormals::TargetRecord Target;

Target target(const char* contig, Locus start, Locus end, const std::string& name) {
    Target t;
    t.contig = contig;
    t.start = start;
    t.end = end;
    t.strand = 0;
    t.name = name;
    return t;
}

std::string tool(const std::string& args) {
    return "/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/cnv/pon_tool.py " + args;
}

// A small panel: 3 filtered targets x 4 normals, 2 panel targets, 1 eigen-sample.
struct Fixture {
    TargetWeightMatrix fnt{3, 4, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12.5}}};
    TargetWeightMatrix logs{2, 4, {{0.1, -0.2, 0.3, -0.4}, {0.5, 0.6, -0.7, 0.8}}};
    std::unique_ptr<PanelOfNormals> pon;

    Fixture() {
        fnt.sampleNames = {"n1", "n2", "n3", "n4"};
        fnt.targets = {target("chr2", 99, 200, "a"), target("chr2", 300, 400, "b"),
                       target("chr10", 0, 50, "c")};
        logs.sampleNames = fnt.sampleNames;
        logs.targets = {fnt.targets[0], fnt.targets[2]};
        // pinv S x T (4 x 2), reduced T x E (2 x 1), reduced pinv E x T (1 x 2), column-major.
        pon = std::make_unique<PanelOfNormals>(
            2, 4, 2, 1, std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}, std::vector<double>{3.5, 1.25},
            std::vector<double>{0.75, -0.5}, std::vector<double>{0.25, 0.125},
            std::vector<Target>{fnt.targets[0], fnt.targets[1], fnt.targets[2],
                                target("chr2", 1000, 1001, "d")});
        pon->targetFactors = {10, 20, 30};
        pon->targetVariances = {0.01, 0.02};
        pon->fntControlMatrix = &fnt;
        pon->logNormals = &logs;
    }
};

std::map<std::string, std::string> show(const std::string& path) {
    std::istringstream in(testutil::capture(tool("show " + path)));
    std::map<std::string, std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        out[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return out;
}

std::string loadError(const std::string& path) {
    try {
        PanelOfNormals::load(path);
    } catch (const Exception& e) {
        return e.what();
    }
    return "loaded";
}

TEST(PanelOfNormalsTest, FileLayoutReadByH5py) {
    testutil::TempDir dir;
    Fixture fx;
    const std::string path = dir.path("pon.h5");
    fx.pon->save(path);
    const auto d = show(path);
    const std::map<std::string, std::string> want = {
        {"/version/values", "1 6.0"},
        {"/num_target_cols/values", "1 3.0"},
        {"/targets/block0_values", "9 chr2 100 200 chr2 301 400 chr10 1 50"},
        {"/raw_targets/block0_values", "12 chr2 100 200 chr2 301 400 chr10 1 50 chr2 1001 1001"},
        {"/log_normals_targets/block0_values", "6 chr2 100 200 chr10 1 50"},
        {"/target_factors/values", "3 10.0 20.0 30.0"},
        {"/target_variances/block0_values", "2 0.01 0.02"},
        {"/fnt_control_matrix/block0_values", "4x3 1.0 5.0 9.0 2.0 6.0 10.0 3.0 7.0 11.0 4.0 8.0 12.5"},
        {"/log_normals/block0_values", "4x2 0.1 0.5 -0.2 0.6 0.3 -0.7 -0.4 0.8"},
        {"/log_normals_pinv/block0_values", "4x2 1.0 5.0 2.0 6.0 3.0 7.0 4.0 8.0"},
        {"/reduced_pon/block0_values", "1x2 0.75 -0.5"},
        {"/reduced_pon_pinv/block0_values", "1x2 0.25 0.125"},
        {"/target_factors/index", "3 a b c"},
        {"/raw_targets/index", "4 a b c d"},
        {"/reduced_pon/axis1", "2 a c"},
        {"/fnt_control_matrix/axis0", "4 n1 n2 n3 n4"},
        {"/log_normals/block0_items", "4 n1 n2 n3 n4"},
        {"/log_normals_singular_values/block0_values", "2 3.5 1.25"},
    };
    // The digest of the data (64 hex digits) and the run tag (32) besides.
    auto strip = [](std::map<std::string, std::string>& m, const char* name, size_t digits) {
        const auto it = m.find(name);
        ASSERT_NE(it, m.end()) << name;
        EXPECT_EQ(it->second.size(), 2 + digits) << it->second;
        EXPECT_EQ(it->second.find_first_not_of("0123456789abcdef", 2), std::string::npos) << it->second;
        m.erase(it);
    };
    auto rest = d;
    strip(rest, "/data_digest/values", 64);
    strip(rest, "/run_tag/values", 32);
    EXPECT_EQ(rest, want);
    // h5ls sees the same 20 datasets.
    const std::string listing = testutil::capture("h5ls -r " + path + " | grep -c Dataset");
    EXPECT_EQ(listing, "20\n");
}

TEST(PanelOfNormalsTest, LoadThenSaveIsIdentical) {
    testutil::TempDir dir;
    Fixture fx;
    const std::string first = dir.path("a.h5"), second = dir.path("b.h5");
    fx.pon->save(first);
    auto p = PanelOfNormals::load(first);
    EXPECT_TRUE(p->ownsData);
    EXPECT_EQ(p->version, 6.0);
    EXPECT_EQ(p->nTargets, 2);
    EXPECT_EQ(p->nSamples, 4);
    EXPECT_EQ(p->nEigen, 1);
    EXPECT_EQ(p->nSingular, 2);
    EXPECT_EQ(p->singularValues, fx.pon->singularValues);
    EXPECT_EQ(p->logNormalsPinv->data, fx.pon->logNormalsPinv->data);
    EXPECT_EQ(p->reducedPon->nRows, 2);
    EXPECT_EQ(p->reducedPon->data, fx.pon->reducedPon->data);
    EXPECT_EQ(p->reducedPonPinv->data, fx.pon->reducedPonPinv->data);
    EXPECT_EQ(p->targetFactors, fx.pon->targetFactors);
    EXPECT_EQ(p->targetVariances, fx.pon->targetVariances);
    ASSERT_NE(p->fntControlMatrix, nullptr);
    EXPECT_EQ(p->fntControlMatrix->rows, fx.fnt.rows);
    EXPECT_EQ(p->fntControlMatrix->sampleNames, fx.fnt.sampleNames);
    EXPECT_TRUE(p->fntControlMatrix->targetValuesValid && p->fntControlMatrix->sampleValuesValid);
    EXPECT_TRUE(p->fntControlMatrix->matchTargets(fx.fnt.targets));
    EXPECT_EQ(p->fntControlMatrix->targets[0].start, 99u); // stored 100, read back 0-based
    EXPECT_EQ(p->logNormals->rows, fx.logs.rows);
    EXPECT_TRUE(p->logNormals->matchTargets(fx.logs.targets));
    ASSERT_EQ(p->rawTargets.size(), 4u);
    EXPECT_STREQ(p->rawTargets[3].contig, "chr2");
    EXPECT_EQ(p->rawTargets[3].start, 1000u);
    EXPECT_EQ(p->rawTargets[3].name, "d");
    p->save(second);
    // The files hold the same datasets byte for byte (the dump's first line
    // names the file).
    const std::string dump = " | tail -n +2";
    EXPECT_EQ(testutil::capture("h5dump " + first + dump), testutil::capture("h5dump " + second + dump));
    // Saving over an existing file replaces it.
    fx.pon->targetFactors = {1, 2, 3};
    fx.pon->save(second);
    EXPECT_EQ(PanelOfNormals::load(second)->targetFactors, (std::vector<double>{1, 2, 3}));
}

TEST(PanelOfNormalsTest, DamagedFiles) {
    testutil::TempDir dir;
    Fixture fx;
    const std::string good = dir.path("good.h5");
    fx.pon->save(good);
    struct Case {
        std::string edit, want; // edit: pon_tool arguments after the path
    };
    const std::string shape =
        "Error: Dataset %s of Panel of Normals input file %s has an unexpected shape or type.\n";
    auto shapeError = [&](const std::string& ds, const std::string& p) {
        std::string s = shape;
        s.replace(s.find("%s"), 2, ds);
        s.replace(s.find("%s"), 2, p);
        return s;
    };
    const std::vector<Case> cases = {
        {"delete /target_variances/block0_values",
         "Failed to load target variances from Panel of Normals input file.\n"},
        {"delete /version/values", "Failed to load version from Panel of Normals input file.\n"},
        {"delete /raw_targets/index", "Failed to load raw target names from Panel of Normals input file.\n"},
        {"delete /reduced_pon_pinv/block0_values",
         "Failed to load inverse of reduced target count matrix from Panel of Normals input file.\n"},
        {"delete /log_normals/block0_values",
         "Failed to load target normalized count from Panel of Normals input file.\n"},
        {"doubles /target_variances/block0_values 1 2 3", "SHAPE /target_variances/block0_values"},
        {"doubles /target_factors/values 1", "SHAPE /target_factors/values"},
        {"doubles /log_normals_pinv/block0_values 1 2", "SHAPE /log_normals_pinv/block0_values"},
        {"doubles /version/values 6 6", "SHAPE /version/values"},
        {"floats /target_variances/block0_values 1 2", "SHAPE /target_variances/block0_values"},
        {"fixed /reduced_pon/axis1", "SHAPE /reduced_pon/axis1"},
        {"fixed /targets/block0_values", "SHAPE /targets/block0_values"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path("bad.h5");
        testutil::expectRun("cp " + good + " " + path);
        testutil::expectRun(
            tool(c.edit.substr(0, c.edit.find(' ')) + " " + path + c.edit.substr(c.edit.find(' '))));
        std::string want = c.want;
        if (want.compare(0, 6, "SHAPE ") == 0)
            want = shapeError(want.substr(6), path);
        else
            want = path + ":\n" + want;
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadError(path), want) << c.edit;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.edit.compare(0, 7, "delete ") == 0) {
            EXPECT_EQ(err, "Dataset at " + c.edit.substr(7) + " is not found.\n") << c.edit;
        }
    }

    // Without singular values the panel loads, with the count -1; version 5
    // loads as any other (a panel of before the digest: edited, it would not
    // match one).
    const std::string path = dir.path("old.h5");
    testutil::expectRun("cp " + good + " " + path);
    testutil::expectRun(tool("delete " + path + " /log_normals_singular_values/block0_values"));
    testutil::expectRun(tool("doubles " + path + " /version/values 5"));
    testutil::expectRun(tool("delete " + path + " /data_digest"));
    testutil::expectRun(tool("delete " + path + " /run_tag"));
    testing::internal::CaptureStderr();
    auto p = PanelOfNormals::load(path);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(p->nSingular, -1);
    EXPECT_EQ(p->version, 5.0);

    // A panel saved without raw targets leaves their datasets out and does not load.
    fx.pon->rawTargets.clear();
    fx.pon->save(path);
    const auto d = show(path);
    EXPECT_EQ(d.count("/raw_targets/index"), 0u);
    EXPECT_EQ(d.count("/raw_targets/block0_values"), 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadError(path),
              path + ":\nFailed to load raw target names from Panel of Normals input file.\n");
    testing::internal::GetCapturedStderr();

    // Not an HDF5 file, or no file: InvalidArgument.
    const std::string text = dir.write("text.h5", "not a panel\n");
    EXPECT_THROW(PanelOfNormals::load(text), InvalidArgument);
    EXPECT_THROW(PanelOfNormals::load(dir.path("absent.h5")), InvalidArgument);

    // Saving into a missing directory names the file and leaves nothing.
    const std::string missing = dir.path("no/such/pon.h5");
    try {
        fx.pon->save(missing);
        ADD_FAILURE() << "saved into a missing directory";
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error: CNV: Failed to open file " + missing + ": No such file or directory\n");
    }
    struct stat st;
    EXPECT_NE(stat(missing.c_str(), &st), 0);
}

// Bits flipped in values and names pass every structural check: the
// digest of the data refuses them before any value is used. A panel of
// before the digest reads with a warning.
TEST(PanelOfNormalsTest, DataMustMatchTheDigest) {
    testutil::TempDir dir;
    Fixture fx;
    const std::string good = dir.path("good.h5");
    fx.pon->save(good);
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadError(good), "loaded");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    auto damaged = [](const std::string& p) {
        return "Error: Panel of Normals input file " + p +
               " is damaged: its data do not match the digest it carries.\n";
    };

    // One value changed, and the same shape.
    const std::string changed = dir.path("changed.h5");
    testutil::expectRun("cp " + good + " " + changed);
    testutil::expectRun(tool("doubles " + changed + " /target_factors/values 10 20 31"));
    EXPECT_EQ(loadError(changed), damaged(changed));
    // Three bits flipped in value or string bytes, 30 times over.
    testutil::expectRun(tool("flipdata " + good + " 30 3"));
    for (int seed = 1; seed <= 30; ++seed) {
        const std::string copy = good + "." + std::to_string(seed);
        EXPECT_EQ(loadError(copy), damaged(copy)) << seed;
    }
    // Unchecked (as fuzzing reads), the changed panel loads with its value.
    EXPECT_EQ(PanelOfNormals::load(changed, PanelOfNormals::DigestCheck::kSkip)->targetFactors,
              (std::vector<double>{10, 20, 31}));
    // Panels carry a run tag since they carry the digest: with the tag and
    // without the digest, a panel has lost it.
    for (const char* lost : {"/data_digest/values", "/data_digest"}) {
        const std::string untagged = dir.path("lost.h5");
        testutil::expectRun("cp " + good + " " + untagged);
        testutil::expectRun(tool("delete " + untagged + " " + lost));
        EXPECT_EQ(loadError(untagged), "Error: Panel of Normals input file " + untagged +
                                           " is damaged: it carries a run tag but no digest of its data.\n")
            << lost;
    }
    // Without either, as a panel written before panels had them.
    const std::string digest = dir.path("digest.h5");
    testutil::expectRun("cp " + good + " " + digest);
    testutil::expectRun(tool("delete " + digest + " /data_digest"));
    testutil::expectRun(tool("delete " + digest + " /run_tag"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadError(digest), "loaded");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Panel of Normals input file " + digest +
                  " carries no digest of its data (written before panels had one); damage to its values "
                  "cannot be detected.\n");
}

// The library copies a string's heap object whole into a buffer of the
// string's recorded length: a damaged heap is refused before it reads one.
TEST(PanelOfNormalsTest, DamagedHeapIsRefusedBeforeTheLibraryReadsIt) {
    testutil::TempDir dir;
    Fixture fx;
    const std::string good = dir.path("good.h5"), path = dir.path("bad.h5");
    fx.pon->save(good);
    // A damaged collection fails the first string dataset that uses it (in
    // the order of the names: the digest of the data); a damaged reference
    // fails its own dataset.
    for (const char* field : {"object-size", "collection-size", "ref-index", "ref-length"}) {
        testutil::expectRun("cp " + good + " " + path);
        testutil::expectRun(tool("heap " + path + " /target_factors/index " + field));
        const std::string dataset =
            std::string(field).compare(0, 4, "ref-") == 0 ? "/target_factors/index" : "/data_digest/values";
        EXPECT_EQ(loadError(path), "Error: Dataset " + dataset + " of Panel of Normals input file " + path +
                                       " is damaged: string 1 lies outside the heap that holds it.\n")
            << field;
    }
    // Bits flipped in the collection's headers: refused, or (where the flip
    // leaves a legal heap) loaded; never a crash.
    testutil::expectRun(tool("flip " + good + " /target_factors/index 30 3"));
    int refused = 0;
    for (int seed = 1; seed <= 30; ++seed) {
        const std::string copy = good + "." + std::to_string(seed);
        testing::internal::CaptureStderr();
        const std::string e = loadError(copy);
        testing::internal::GetCapturedStderr();
        if (e == "loaded") continue;
        ++refused;
        EXPECT_NE(e.find(copy), std::string::npos) << seed << ": " << e;
    }
    EXPECT_GT(refused, 20);
}

TEST(PanelOfNormalsTest, TextDumps) {
    testutil::TempDir dir;
    Fixture fx;
    const std::string prefix = dir.path("case.seg.pon");
    fx.pon->writeText(prefix);
    const std::map<std::string, std::string> want = {
        {"_inverse.txt", "1\t5\n2\t6\n3\t7\n4\t8\n"},
        {"_reduced_counts.txt", "0.75\n-0.5\n"},
        {"_reduced_counts_inverse.txt", "0.25\t0.125\n"},
        {"_singular.txt", "3.5\n1.25\n"},
        {"_targetVar.txt", "0.01\n0.02\n"},
        {"_targetFactor.txt", "10\n20\n30\n"},
        {"_logNormTargetList.txt", "chr2\t100\t200\ta\nchr10\t1\t50\tc\n"},
        {"_rawTargetList.txt",
         "chr2\t100\t200\ta\nchr2\t301\t400\tb\nchr10\t1\t50\tc\nchr2\t1001\t1001\td\n"},
        {"_targetList.txt", "chr2\t100\t200\ta\nchr2\t301\t400\tb\nchr10\t1\t50\tc\n"},
    };
    for (const auto& kv : want) EXPECT_EQ(testutil::readFile(prefix + kv.first), kv.second) << kv.first;
}

} // namespace
} // namespace quiravel
