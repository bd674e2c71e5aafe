#include "algo/umi/UMIErrorModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/umi/ModelRecordIO.h"
#include "algo/umi/UMIErrorModelByBigData.h"
#include "base/Exception.h"

namespace quiravel {
namespace UMI_MODEL {
namespace {

using namespace testutil;

const std::string kReader = std::string(TEST_DATA_DIR) + "/umi/model_files.py";

std::string saveBytes(const UMIErrorModel& m) {
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(m.save(out));
    return out.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Loads through the path and through a stream; both must fail alike or
// succeed alike. Returns the error text of the path form ("" on success).
std::string loadError(const std::string& bytes, const std::string& path) {
    writeBytes(path, bytes);
    UMIModelParam p;
    std::string err;
    try {
        std::unique_ptr<UMIErrorModel> m(loadErrorModel(p, path.c_str()));
    } catch (const InvalidArgument& e) {
        err = e.what();
    }
    std::string errStream;
    try {
        std::istringstream in(bytes, std::ios::binary);
        std::unique_ptr<UMIErrorModel> m(loadErrorModel(p, in, path.c_str()));
    } catch (const InvalidArgument& e) {
        errStream = e.what();
    }
    EXPECT_EQ(err, errStream);
    return err;
}

std::unique_ptr<UMIBaseErrorModel> duplexBase(double r) {
    UMIModelParam p;
    auto c = std::make_unique<UMIBaseErrorModel>(p);
    c->setSingleModel(c->createErrorModel(&r, 1));
    return c;
}

std::unique_ptr<UMIIndelErrorModel> indelTable(bool weighted) {
    UMIModelParam p;
    p.indel_err_cutoff = 3;
    auto c = std::make_unique<UMIIndelErrorModel>(p);
    if (weighted) {
        c->state_weights = new double[8];
        for (int i = 0; i < 8; ++i) c->state_weights[i] = 0.5 + 0.125 * i;
    }
    const double rates[4] = {1e-4, 0.25, 2e-4, 0.5};
    if (!weighted) {
        c->setSingleModel(c->createErrorModel(rates, 4));
        return c;
    }
    // Three rows by read flag with null entries between models.
    c->min_group_size = 2;
    c->max_group_size = 6;
    c->group.modelTable.assign(3, {});
    for (int r = 0; r < 3; ++r) {
        c->group.modelTable[r].assign(4, nullptr);
        for (int e = 0; e < 4; e += 2) {
            const double rr[4] = {rates[0] * (r + 1), rates[1], rates[2] * (e + 1), rates[3]};
            ErrorModel* m = c->createErrorModel(rr, 4);
            c->group.models.push_back(m);
            c->group.modelTable[r][e] = m;
        }
    }
    return c;
}

// The documented sizes, path and stream forms agree byte for byte, and a
// reloaded base model gains its pair table with identical single tables.
TEST(UMIErrorModelTest, TableFilesRoundTrip) {
    auto base = duplexBase(1e-4);
    const std::string baseBytes = saveBytes(*base);
    EXPECT_EQ(baseBytes.size(), 50u);
    const std::string basePath = tempPath("umi_model_base.bin");
    ASSERT_TRUE(base->save(basePath.c_str()));
    EXPECT_EQ(readFile(basePath), baseBytes);

    auto indel = indelTable(false);
    const std::string indelBytes = saveBytes(*indel);
    EXPECT_EQ(indelBytes.size(), 83u);

    UMIModelParam p;
    std::unique_ptr<UMIErrorModel> back(loadErrorModel(p, basePath.c_str()));
    ASSERT_TRUE(dynamic_cast<UMIBaseErrorModel*>(back.get()));
    EXPECT_EQ(saveBytes(*back), baseBytes);
    auto* trained = dynamic_cast<const SimpleBaseErrorModelWithLookupTable*>(base->getErrorModel(5, 0));
    auto* loaded = dynamic_cast<const SimpleBaseErrorModelWithLookupTable*>(back->getErrorModel(5, 0));
    ASSERT_TRUE(trained && loaded);
    EXPECT_FALSE(trained->has_pair_table);
    EXPECT_TRUE(loaded->has_pair_table);
    EXPECT_NE(loaded->lookupPair(0, 30, 1, 20), nullptr);
    for (int q = 0; q < 256; ++q)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(memcmp(trained->lookupOne(b, q), loaded->lookupOne(b, q), 4 * sizeof(double)), 0);

    for (bool weighted : {false, true}) {
        auto c = indelTable(weighted);
        const std::string bytes = saveBytes(*c);
        std::istringstream in(bytes, std::ios::binary);
        std::unique_ptr<UMIErrorModel> r(loadErrorModel(p, in, "memory"));
        ASSERT_TRUE(dynamic_cast<UMIIndelErrorModel*>(r.get()));
        EXPECT_EQ(saveBytes(*r), bytes);
        EXPECT_EQ(r->min_group_size, c->min_group_size);
        EXPECT_EQ(r->max_group_size, c->max_group_size);
        for (int flag = 0; flag < 3; ++flag)
            for (int size : {2, 3, 4, 5, 9}) {
                auto* a = dynamic_cast<const IndelErrorModel*>(c->getErrorModel(size, flag));
                auto* b = dynamic_cast<const IndelErrorModel*>(r->getErrorModel(size, flag));
                ASSERT_TRUE(a && b);
                EXPECT_EQ((bool)a->state_weights, (bool)b->state_weights);
                for (int i = 0; i < a->dim; ++i)
                    for (int j = 0; j < a->dim; ++j)
                        EXPECT_EQ(a->shift_matrix_row(i)[j], b->shift_matrix_row(i)[j]);
            }
    }
}

TEST(UMIErrorModelTest, EmptyTableAnswersNull) {
    std::ostringstream out(std::ios::binary);
    const std::string name = "UMIBaseErrorModel";
    putI32(out, (int32_t)name.size() + 1);
    out.write(name.c_str(), name.size() + 1);
    for (int32_t v : {0, 0, 0}) putI32(out, v);
    const std::string bytes = out.str();
    std::istringstream in(bytes, std::ios::binary);
    UMIModelParam p;
    std::unique_ptr<UMIErrorModel> m(loadErrorModel(p, in, "rows0"));
    EXPECT_EQ(m->getErrorModel(3, 1), nullptr);
    EXPECT_TRUE(m->empty());
    EXPECT_EQ(saveBytes(*m), bytes);
}

const double kBaseMu[] = {1e-3, 2e-4, 5e-5};
const double kIndelMu[] = {2e-4, 5e-5, 0.3, 1e-4, 3e-5, 0.2};

std::unique_ptr<UMIBaseErrorModelByBigData> bigBase() {
    UMIModelParam p;
    auto c = std::make_unique<UMIBaseErrorModelByBigData>(p);
    c->mu.assign(kBaseMu, kBaseMu + 3);
    c->branch_model.reset(static_cast<PCRAsBranchTreeBaseErrorModel*>(c->createErrorModel(kBaseMu, 3)));
    return c;
}

std::unique_ptr<UMIIndelErrorModelByBigData> bigIndel() {
    UMIModelParam p;
    p.indel_err_cutoff = 4;
    auto c = std::make_unique<UMIIndelErrorModelByBigData>(p);
    c->mu.assign(kIndelMu, kIndelMu + 6);
    c->branch_model.reset(static_cast<PCRAsBranchTreeIndelErrorModel*>(c->createErrorModel(kIndelMu, 6)));
    return c;
}

// Big-data files: the documented sizes, an empty container writes no file,
// both forms give the same bytes and the models come back whole.
TEST(UMIErrorModelTest, BigDataFilesRoundTrip) {
    UMIModelParam p;
    const std::string path = tempPath("umi_model_big.bin");
    remove(path.c_str());
    UMIBaseErrorModelByBigData none(p);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.save(path.c_str()));
    EXPECT_FALSE(fopen(path.c_str(), "rb"));
    UMIIndelErrorModelByBigData noneIndel(p);
    EXPECT_FALSE(noneIndel.save(path.c_str()));
    EXPECT_FALSE(fopen(path.c_str(), "rb"));

    auto base = bigBase();
    EXPECT_FALSE(base->empty());
    EXPECT_EQ(base->getErrorModel(7, 2), base->branch_model.get());
    std::unique_ptr<RepAwareErrorModel> rep(base->getRepAwareModel(3, 1));
    EXPECT_EQ(rep->em, base->branch_model.get());
    EXPECT_TRUE(rep->rep_em.empty());
    const std::string bb = saveBytes(*base);
    EXPECT_EQ(bb.size(), 35u + 8 * 3);
    ASSERT_TRUE(base->save(path.c_str()));
    EXPECT_EQ(readFile(path), bb);
    std::unique_ptr<UMIErrorModel> back(loadErrorModel(p, path.c_str()));
    auto* b2 = dynamic_cast<UMIBaseErrorModelByBigData*>(back.get());
    ASSERT_TRUE(b2 && b2->branch_model);
    EXPECT_EQ(b2->mu, base->mu);
    EXPECT_EQ(b2->branch_model->agree_qual, base->branch_model->agree_qual);
    EXPECT_EQ(b2->branch_model->disagree_qual, base->branch_model->disagree_qual);
    EXPECT_EQ(saveBytes(*b2), bb);

    auto indel = bigIndel();
    const std::string ib = saveBytes(*indel);
    EXPECT_EQ(ib.size(), 40u + 8 * 6);
    std::istringstream in(ib, std::ios::binary);
    std::unique_ptr<UMIErrorModel> iback(loadErrorModel(p, in, "memory"));
    auto* i2 = dynamic_cast<UMIIndelErrorModelByBigData*>(iback.get());
    ASSERT_TRUE(i2 && i2->branch_model);
    EXPECT_EQ(i2->branch_model->n, 4);
    EXPECT_EQ(i2->branch_model->clade_tables, indel->branch_model->clade_tables);
    EXPECT_EQ(saveBytes(*i2), ib);
}

// Byte surgery on valid files: every bound of the loader, and every
// truncation, gives the one load error naming the file.
TEST(UMIErrorModelTest, MalformedFilesFail) {
    const std::string path = tempPath("umi_model_bad.bin");
    const std::string expect = "Error: Failed to load model file " + path + "\n";
    const std::string base = saveBytes(*duplexBase(1e-4));
    const std::string indel = saveBytes(*indelTable(false));
    const std::string table3 = saveBytes(*indelTable(true));
    ASSERT_EQ(loadError(base, path), "");
    ASSERT_EQ(loadError(indel, path), "");
    ASSERT_EQ(loadError(table3, path), "");
    auto setI32 = [](std::string s, size_t off, int32_t v) {
        std::ostringstream o(std::ios::binary);
        putI32(o, v);
        s.replace(off, 4, o.str());
        return s;
    };
    auto setF64 = [](std::string s, size_t off, double v) {
        std::ostringstream o(std::ios::binary);
        putF64(o, v);
        s.replace(off, 8, o.str());
        return s;
    };
    // Base layout: name_len 0, name 4..21, groups 22, 26, rows 30, entries
    // 34, present 38, rate 42. Indel: name 4..22, rows 31, entries 35,
    // present 39, n 43, rates 47..75, weight count 79.
    const double inf = INFINITY, nan = NAN;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"name_len 0", setI32(base, 0, 0)},
        {"name_len 65", setI32(base, 0, 65)},
        {"name_len 29 for the factory", setI32(base, 0, 29)},
        {"name_len negative", setI32(base, 0, -18)},
        {"name without NUL", std::string(base).replace(21, 1, "X")},
        {"unknown name", std::string(base).replace(4, 3, "ABC")},
        {"rows 2", setI32(base, 30, 2)},
        {"rows 4", setI32(base, 30, 4)},
        {"rows -1", setI32(base, 30, -1)},
        {"one row of 2", setI32(base, 34, 2)},
        {"one row of 0", setI32(base, 34, 0)},
        {"rate 1", setF64(base, 42, 1.0)},
        {"rate negative", setF64(base, 42, -1e-3)},
        {"rate NaN", setF64(base, 42, nan)},
        {"rate inf", setF64(base, 42, inf)},
        {"n negative", setI32(indel, 43, -1)},
        {"n 65", setI32(indel, 43, 65)},
        {"weight count 1", setI32(indel, 79, 1)},
        {"weight count 2n+2 without weights", setI32(indel, 79, 8)},
        {"ext rate 1", setF64(indel, 55, 1.0)},
        {"open rate NaN", setF64(indel, 47, nan)},
        {"no room for no indel", setF64(setF64(indel, 47, 0.6), 63, 0.6)},
        {"entries 257", setI32(table3, 35, 257)},
        {"entries negative", setI32(table3, 35, -1)},
    };
    for (const auto& c : cases) EXPECT_EQ(loadError(c.bytes, path), expect) << c.what;
    // Big-data base: name 4..30, mu_count 31, rates 35... Indel: name
    // 4..31, n 32, mu_count 36, rates 40...
    const std::string bigB = saveBytes(*bigBase()), bigI = saveBytes(*bigIndel());
    ASSERT_EQ(loadError(bigB, path), "");
    ASSERT_EQ(loadError(bigI, path), "");
    const struct {
        const char* what;
        std::string bytes;
    } bigCases[] = {
        {"mu_count 0", setI32(bigB, 31, 0)},
        {"mu_count 1025", setI32(bigB, 31, 1025)},
        {"mu_count beyond the file", setI32(bigB, 31, 4)},
        {"base rate 1", setF64(bigB, 43, 1.0)},
        {"base rate NaN", setF64(bigB, 35, nan)},
        {"indel n 65", setI32(bigI, 32, 65)},
        {"indel n negative", setI32(bigI, 32, -1)},
        {"indel mu_count odd", setI32(bigI, 36, 5)},
        {"indel mu_count 0", setI32(bigI, 36, 0)},
        {"indel ext rate 1", setF64(bigI, 40 + 16, 1.0)},
        {"indel rate inf", setF64(bigI, 40, inf)},
        {"no room for no indel", setF64(setF64(bigI, 40, 0.5), 40 + 24, 0.6)},
    };
    for (const auto& c : bigCases) EXPECT_EQ(loadError(c.bytes, path), expect) << c.what;
    for (const std::string* file : {&bigB, &bigI})
        for (size_t len = 0; len < file->size(); ++len)
            EXPECT_EQ(loadError(file->substr(0, len), path), expect) << "big truncated at " << len;
    for (const std::string* file : {&base, &indel, &table3})
        for (size_t len = 0; len < file->size(); ++len)
            EXPECT_EQ(loadError(file->substr(0, len), path), expect) << "truncated at " << len;
    // A trailing byte after a whole container is not read.
    EXPECT_EQ(loadError(base + "x", path), "");
    // A missing file names the system error.
    UMIModelParam p;
    const std::string missing = tempPath("umi_model_missing.bin");
    remove(missing.c_str());
    try {
        std::unique_ptr<UMIErrorModel> m(loadErrorModel(p, missing.c_str()));
        ADD_FAILURE() << "loaded a missing file";
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error: Cannot open file " + missing + ": No such file or directory\n");
    }
}

// A base table of three rows of 256 present models: with one rate the
// entries share one model; with distinct rates the pair tables would take
// 24 GiB, and the loader refuses the file instead.
TEST(UMIErrorModelTest, LargeTablesAreBounded) {
    auto table = [](bool distinct) {
        std::ostringstream o(std::ios::binary);
        writeModelName(o, "UMIBaseErrorModel");
        putI32(o, 2);
        putI32(o, 257);
        putI32(o, 3);
        for (int r = 0; r < 3; ++r) {
            putI32(o, 256);
            for (int e = 0; e < 256; ++e) {
                putI32(o, 1);
                putF64(o, distinct ? 1e-5 * (1 + r * 256 + e) : 1e-5);
            }
        }
        return o.str();
    };
    const std::string path = tempPath("umi_model_large.bin");
    EXPECT_EQ(loadError(table(true), path), "Error: Failed to load model file " + path + "\n");
    const std::string same = table(false);
    ASSERT_EQ(loadError(same, path), "");
    UMIModelParam p;
    std::istringstream in(same, std::ios::binary);
    std::unique_ptr<UMIErrorModel> m(loadErrorModel(p, in, "same"));
    EXPECT_EQ(m->group.models.size(), 1u);
    EXPECT_EQ(m->getErrorModel(200, 2), m->group.models[0]);
    EXPECT_EQ(saveBytes(*m), same);
}

// An independent reader (Python struct, little-endian, packed) reads the
// files back to the values written.
TEST(UMIErrorModelTest, PythonStructReaderAgrees) {
    const std::string a = tempPath("umi_model_py_base.bin"), b = tempPath("umi_model_py_indel.bin"),
                      c = tempPath("umi_model_py_table3.bin");
    ASSERT_TRUE(duplexBase(1e-4)->save(a.c_str()));
    ASSERT_TRUE(indelTable(false)->save(b.c_str()));
    ASSERT_TRUE(indelTable(true)->save(c.c_str()));
    const std::string d = tempPath("umi_model_py_bigbase.bin"), e = tempPath("umi_model_py_bigindel.bin");
    ASSERT_TRUE(bigBase()->save(d.c_str()));
    ASSERT_TRUE(bigIndel()->save(e.c_str()));
    std::string out;
    ASSERT_EQ(run("/usr/bin/python3 " + kReader + " " + a + " " + b + " " + c + " " + d + " " + e, &out), 0)
        << out;
    std::string expect = "UMIBaseErrorModel | groups 0 0 | rows 1 | row 1 | base 0.0001 | size 50\n"
                         "UMIIndelErrorModel | groups 0 0 | rows 1 | row 1 | indel 3 0.0001 0.25 "
                         "0.00020000000000000001 0.5 0 | "
                         "size 83\n"
                         "UMIIndelErrorModel | groups 2 6 | rows 3";
    for (int r = 0; r < 3; ++r) {
        expect += " | row 4";
        for (int e = 0; e < 4; ++e) {
            if (e % 2) {
                expect += " | null";
                continue;
            }
            char buf[512];
            snprintf(buf, sizeof buf, " | indel 3 %.17g 0.25 %.17g 0.5 8", 1e-4 * (r + 1), 2e-4 * (e + 1));
            expect += buf;
            for (int i = 0; i < 8; ++i) {
                snprintf(buf, sizeof buf, " %.17g", 0.5 + 0.125 * i);
                expect += buf;
            }
        }
    }
    expect += " | size " + std::to_string(readFile(c).size()) + "\n";
    expect +=
        "UMIBaseErrorModelByBigData | mu 3 0.001 0.00020000000000000001 5.0000000000000002e-05 | size 59\n";
    expect += "UMIIndelErrorModelByBigData | n 4 mu 6 0.00020000000000000001 5.0000000000000002e-05 "
              "0.29999999999999999 "
              "0.0001 3.0000000000000001e-05 0.20000000000000001 | size 88\n";
    EXPECT_EQ(out, expect);
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
