#include "algo/tnmodel/TNModel.h"

#include "TNModelFixture.h"
#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quiravel;
using namespace quiravel::testutil;

namespace {

struct Setup {
    ModelInputs inputs;
    std::string descriptionText;
    Setup() {
        std::string path = tempPath("header.vcf");
        writeFile(path, tnfixture::kHeader);
        auto h = std::make_unique<VCFHeader>();
        std::unique_ptr<IOHandle> in = IOHandle::openGz(path.c_str(), "r");
        h->read(in.get());
        inputs.inputHeaders.push_back(std::move(h));
        descriptionText = tnfixture::description().dump();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// One data line parsed in place; the buffer outlives the event.
struct Line {
    std::vector<char> text;
    VCFCache::Event event;
    explicit Line(const std::string& s) : text(s.begin(), s.end()) {
        text.push_back('\0');
        EXPECT_EQ(event.parse(text.data()), 0) << s;
    }
};

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "(none)";
}

std::string filtersOf(const VariantContext& r) {
    std::string s;
    for (const std::string& f : r.filters) s += (s.empty() ? "" : ";") + f;
    return s;
}

} // namespace

TEST(TNModel, ModelTypeOfRecords) {
    struct Case {
        const char* ref;
        const char* alt;
        int type;
    };
    const Case cases[] = {
        {"A", "G", 0}, {"A", "G,AT", 0},  {"A", "AT,G", 1},       {"AT", "A", 1},
        {"A", ".", 1}, {"A", "<DEL>", 1}, {"<NON_REF>", "G", 0},  {"AC", "GT", 1},
        {"A", "*", 0}, {"a", "g", 0},     {"<NON_REF>", "GT", 1}, {"ACG", "A,C", 1},
    };
    TNModel model(setup().inputs);
    for (const Case& c : cases) {
        Line l(std::string("chr1\t10\t.\t") + c.ref + "\t" + c.alt + "\t.\t.\t.");
        VariantContext r;
        model.toVariantContext(l.event, r);
        EXPECT_EQ(TNModel::modelTypeOf(r), c.type) << c.ref << " " << c.alt;
    }
}

TEST(TNModel, RecordConversion) {
    TNModel model(setup().inputs);
    VariantContext r;
    Line a("chr1\t100\trs1\tA\tG,T\t.\tLowQual;Other\tDP=10;FLAG;NOTE=5%,x;EMPTY=\tGT:AD:AF\t0/1:10,4,1\t0/"
           "0:9\textra:1");
    model.toVariantContext(a.event, r);
    EXPECT_EQ(r.chrom, "chr1");
    EXPECT_EQ(r.pos, 99);
    EXPECT_EQ(r.id, "rs1");
    ASSERT_EQ(r.alts.size(), 2u);
    EXPECT_EQ(std::string(r.alts[1].bases, (size_t)r.alts[1].length), "T");
    EXPECT_TRUE(std::isnan(r.qual));
    EXPECT_EQ(filtersOf(r), "LowQual;Other");
    EXPECT_EQ(r.getInfo("DP"), ValueList{"10"});
    EXPECT_EQ(r.getInfo("NOTE"), ValueList{"5%,x"});
    ASSERT_TRUE(r.info.count("FLAG"));
    EXPECT_TRUE(r.info["FLAG"].empty());
    EXPECT_TRUE(r.info.count("EMPTY="));
    EXPECT_EQ(r.getFormat("TUMOR", "AD"), ValueList{"10,4,1"});
    EXPECT_EQ(r.getFormat("NORMAL", "GT"), ValueList{"0/0"});
    EXPECT_TRUE(r.getFormat("NORMAL", "AF").empty());
    EXPECT_EQ(r.format.size(), 2u); // the third column has no sample name

    Line b("chr2\t7\t.\tAT\tA\t12.5x\tPASS\t.");
    model.toVariantContext(b.event, r);
    EXPECT_DOUBLE_EQ(r.qual, 12.5);
    EXPECT_TRUE(r.filters.empty());
    EXPECT_TRUE(r.info.empty());
    EXPECT_TRUE(r.format.empty());
}

TEST(TNModel, FeatureLists) {
    using V = std::vector<std::string>;
    EXPECT_EQ(TNModel::splitFeatures("TLOD,DP,"), (V{"TLOD", "DP"}));
    EXPECT_EQ(TNModel::splitFeatures("TLOD,,DP"), (V{"TLOD", "", "DP"}));
    EXPECT_EQ(TNModel::splitFeatures(" TLOD , DP"), (V{" TLOD ", " DP"}));
    EXPECT_EQ(TNModel::splitFeatures(""), V{});
}

TEST(TNModel, Verdicts) {
    TNModel model(setup().inputs);
    model.fromJson(setup().descriptionText);
    VariantContext r;
    // A strong and a weak call of each type.
    const char* strong = "chr1\t100\t.\tA\tG\t50\t.\tTLOD=18;DP=40\tGT:AD:AF\t0/1:20,20:0.5\t0/0:30,0:0";
    const char* weak = "chr1\t100\t.\tA\tG\t50\tPASS\tTLOD=1;DP=40\tGT:AD:AF\t0/1:38,2:0.05\t0/0:30,0:0";
    const char* strongIndel = "chr1\t100\t.\tA\tAT\t50\t.\tTLOD=18;DP=40\tGT:AD\t0/1:20,20\t0/0:30,0";
    Line s(strong), w(weak), si(strongIndel);
    model.predict(s.event, r);
    EXPECT_EQ(filtersOf(r), "PASS");
    float pStrong = (float)strtod(r.getInfo("ML_PROB").at(0).c_str(), nullptr);
    EXPECT_GT(pStrong, 0.5f);
    model.predict(w.event, r);
    EXPECT_EQ(filtersOf(r), "MLrejected");
    model.predict(si.event, r);
    EXPECT_EQ(filtersOf(r), "PASS");

    // The exact probability: at the cutoff rejects, just below it passes.
    std::vector<double> values;
    model.toVariantContext(s.event, r);
    model.expressions[0]->evaluator->evaluateRecord(r, values);
    std::vector<float> row(values.begin(), values.end());
    float p = model.models[0].forest.predict_prob(row.data());
    model.models[0].cutoff = p;
    model.predict(s.event, r);
    EXPECT_EQ(filtersOf(r), "MLrejected");
    model.models[0].cutoff = std::nextafter(p, 0.0f);
    model.predict(s.event, r);
    EXPECT_EQ(filtersOf(r), "PASS");
    char shown[16];
    snprintf(shown, sizeof shown, "%.2f", (double)p);
    EXPECT_EQ(r.getInfo("ML_PROB"), ValueList{shown});

    // Own filters stay; an earlier ML_PROB gains a second value.
    Line low("chr1\t100\t.\tA\tG\t50\tLowQual\tTLOD=18;DP=40;ML_PROB=0.1\tGT:AD:AF\t0/1:20,20:0.5\t.");
    model.predict(low.event, r);
    EXPECT_EQ(filtersOf(r), "LowQual");
    EXPECT_EQ(r.getInfo("ML_PROB").size(), 2u);
    model.models[0].cutoff = 1.0f;
    model.predict(low.event, r);
    EXPECT_EQ(filtersOf(r), "LowQual;MLrejected");
    // Missing features reach the forest as NaN; the verdict still comes.
    Line bare("chr1\t100\t.\tA\tG\t.\t.\t.");
    model.models[0].cutoff = -1.0f;
    model.predict(bare.event, r);
    EXPECT_EQ(filtersOf(r), "PASS");
}

TEST(TNModel, Descriptions) {
    const ModelInputs& in = setup().inputs;
    nlohmann::json base = nlohmann::json::parse(setup().descriptionText);
    auto load = [&](const nlohmann::json& d) {
        TNModel m(in);
        m.fromJson(d.dump(), "model.bundle");
        return m.models[0].cutoff;
    };
    {
        // Top-level features for a model without its own; an integer cutoff.
        nlohmann::json d = base;
        d["Models"]["SNP"].erase("Features");
        d["Features"] = tnfixture::kSnpFeatures;
        d["Models"]["SNP"]["cutoff"] = 1;
        EXPECT_EQ(load(d), 1.0f);
    }
    {
        // The forest under another key; no ModelType means "RF".
        nlohmann::json d = base;
        d["Models"]["SNP"]["ModelType"] = "Forest";
        d["Models"]["SNP"]["Forest"] = d["Models"]["SNP"]["RF"];
        d["Models"]["SNP"].erase("RF");
        d["Models"]["INDEL"].erase("ModelType");
        EXPECT_EQ(load(d), 0.5f);
    }
    struct Bad {
        std::function<void(nlohmann::json&)> change;
        const char* message;
    };
    const Bad bads[] = {
        {[](nlohmann::json& d) { d["Models"]["SNP"].erase("Features"); },
         "Error: Failed to read the model description of model.bundle: [json.exception.type_error.302] type "
         "must "
         "be string, but is null"},
        {[](nlohmann::json& d) { d["Models"].erase("INDEL"); },
         "Error: Failed to read the model description of model.bundle: [json.exception.type_error.302] type "
         "must "
         "be number, but is null"},
        {[](nlohmann::json& d) { d["Models"]["SNP"]["cutoff"] = "0.5"; },
         "Error: Failed to read the model description of model.bundle: [json.exception.type_error.302] type "
         "must "
         "be number, but is string"},
        {[](nlohmann::json& d) { d["Models"]["SNP"]["Features"] = "TLOD,AF<0>,XYZ"; },
         "Error: Unknown info field XYZ. Please use Quiravel Palvorn tumor/normal vcf as input."},
        {[](nlohmann::json& d) { d["Models"]["INDEL"]["Features"] = "TLOD,AD<0>[1]/DP,DP"; },
         "Error: The INDEL forest of model.bundle takes 2 values, not the 3 features listed"},
        {[](nlohmann::json& d) { d["Models"]["SNP"]["RF"] = "%YAML:1.0\n---\nother: 1\n"; },
         "Error: Failed to read the SNP forest of model.bundle: no forest under the node my_model"},
    };
    for (const Bad& b : bads) {
        nlohmann::json d = base;
        b.change(d);
        EXPECT_EQ(errorOf([&] { load(d); }), b.message);
    }
    EXPECT_NE(errorOf([&] {
                  TNModel m(in);
                  m.fromJson("{\"Models\": ", "model.bundle");
              }).find("Failed to read the model description of model.bundle: [json.exception.parse_error"),
              std::string::npos);
}

TEST(TNModel, LoadFromFile) {
    std::string path = tnfixture::writeModel(tempPath("m.bundle"), setup().descriptionText);
    TNModel m(setup().inputs);
    m.load(path);
    EXPECT_EQ(m.models[1].features, (std::vector<std::string>{"TLOD", "AD<0>[1]/DP"}));
    EXPECT_EQ(m.models[0].forest.getTreeCount(), 20);
    EXPECT_EQ(m.expressions.size(), 2u);
    std::string foreign = tempPath("foreign.txt");
    writeFile(foreign, "not a model\n");
    EXPECT_EQ(errorOf([&] { TNModel(setup().inputs).load(foreign); }),
              "Error: Failed to load the model file.");
}

// On a call set with missing QUAL, multi-allelic records and missing sample
// values, both evaluation paths give the values computed from bcftools
// query's output.
TEST(TNModel, ExpressionsMatchBcftoolsQuery) {
    QUIRAVEL_SKIP_WITHOUT("bcftools");
    std::mt19937 g(21);
    std::uniform_real_distribution<double> u(0, 1);
    std::ostringstream text;
    text << tnfixture::kHeader;
    for (int pos = 100; pos < 19000; pos += 97) {
        int dp = 10 + (int)(g() % 50), alt = (int)(dp * u(g));
        text << "chr1\t" << pos << "\t.\tA\t" << (u(g) < 0.2 ? "G,T" : "G") << '\t';
        if (u(g) < 0.2)
            text << '.';
        else
            text << (int)(u(g) * 90);
        text << "\tPASS\t";
        if (u(g) < 0.1)
            text << "DP=" << dp;
        else
            text << "TLOD=" << u(g) * 20 << ";DP=" << dp;
        text << "\tGT:AD:AF\t0/1:" << dp - alt << ',' << alt << ':' << (double)alt / dp << "\t0/0:";
        if (u(g) < 0.2)
            text << ".:.\n";
        else
            text << dp << ",0:0\n";
    }
    std::string path = tempPath("query.vcf");
    writeFile(path, text.str());
    const std::vector<std::string> exprs = {"QUAL",       "TLOD",          "DP",
                                            "AD<0>[1]",   "AD<0>",         "AD<1>[0]/DP",
                                            "AF<0> * 10", "TLOD - DP % 7", "AD<0>[1] / AD<0>"};
    std::vector<std::string> query =
        splitLines(capture("bcftools query -f '%QUAL\\t%TLOD\\t%DP[\\t%AD][\\t%AF]\\n' " + path));
    std::vector<std::string> data = splitLines(capture("grep -v '^#' " + path));
    ASSERT_EQ(query.size(), data.size());
    ASSERT_GT(query.size(), 150u);
    const ModelInputs& in = setup().inputs;
    VariantExpression e(*in.inputHeaders.front(), exprs);
    TNModel model(in);
    auto num = [](const std::string& s) { return s == "." ? NAN : strtod(s.c_str(), nullptr); };
    auto element = [&](const std::string& list, size_t i) {
        std::vector<std::string> parts;
        std::stringstream ss(list);
        std::string p;
        while (std::getline(ss, p, ',')) parts.push_back(p);
        if (list == ".") return i == 0 ? 0.0 : (double)NAN; // "." reads 0 as one value
        return i < parts.size() ? strtod(parts[i].c_str(), nullptr) : (double)NAN;
    };
    auto sum = [&](const std::string& list) {
        return element(list, 0) + (list == "." ? 0 : element(list, 1));
    };
    for (size_t r = 0; r < query.size(); ++r) {
        std::vector<std::string> q = splitTabs(query[r]);
        ASSERT_EQ(q.size(), 7u) << query[r];
        double qual = num(q[0]), tlod = num(q[1]), dp = num(q[2]);
        double want[] = {std::isnan(qual) ? 0 : qual,
                         tlod,
                         dp,
                         element(q[3], 1),
                         sum(q[3]),
                         element(q[4], 0) / dp,
                         (q[5] == "." ? 0 : num(q[5])) * 10,
                         tlod - std::fmod(dp, 7),
                         element(q[3], 1) / sum(q[3])};
        Line l(data[r]);
        std::vector<double> fromLine, fromRecord;
        e.evaluator->evaluate(l.event, fromLine);
        VariantContext rec;
        model.toVariantContext(l.event, rec);
        e.evaluator->evaluateRecord(rec, fromRecord);
        for (size_t k = 0; k < exprs.size(); ++k) {
            double w = want[k];
            if (k == 0 && std::isnan(qual)) {
                EXPECT_EQ(fromLine[k], 0.0);
                EXPECT_TRUE(std::isnan(fromRecord[k]));
                continue;
            }
            if (std::isnan(w)) {
                EXPECT_TRUE(std::isnan(fromLine[k])) << exprs[k] << " " << query[r];
                EXPECT_TRUE(std::isnan(fromRecord[k])) << exprs[k] << " " << query[r];
            } else {
                EXPECT_NEAR(fromLine[k], w, 1e-9 * (1 + std::fabs(w))) << exprs[k] << " " << query[r];
                EXPECT_EQ(fromLine[k], fromRecord[k]) << exprs[k] << " " << query[r];
            }
        }
    }
}
