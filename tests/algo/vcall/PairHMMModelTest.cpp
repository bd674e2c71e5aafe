/*
 * Checks how the PairHMM models turn a read and a parameter map into the qualities an engine
 * receives, and how HaploModel bounds the likelihoods afterwards. A recording engine takes the
 * place of a real one: the setup helper sizes it, runs a model's setupRead and returns what was
 * handed over, so no alignment is computed. Parsing, the indel-quality curves, the repeat scan and
 * the likelihood adjustment are called directly. Messages are compared as exact stderr text, so
 * capture starts before the call that prints. Many expected numbers rest on model defaults, such
 * as a base quality threshold of 18, and change with them.
 */
#include "algo/vcall/PairHMMModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/vcall/IndelQualModel.h"
#include "algo/vcall/PairHMMTestUtil.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

using phmmtest::TestRead;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Records what a model hands the engine.
class RecordingEngine : public PairHMM::Engine {
public:
    // Fields are int although the engine receives uint8_t, so a failed comparison deals in numbers
    // rather than characters. EXPECT_EQ on single positions and on whole vectors needs the
    // equality operator.
    struct Pos {
        int q, ins, del, gcp;
        bool operator==(const Pos& o) const {
            return q == o.q && ins == o.ins && del == o.del && gcp == o.gcp;
        }
    };
    std::vector<Pos> pos;
    void setReadPosition(int, int p, uint8_t q, uint8_t ins, uint8_t del, uint8_t gcp) override {
        // Position 0 marks the start of a new read and drops the previous one. Values are appended
        // without looking at p, so an index into pos is a read position only while the model hands
        // positions over in ascending order.
        if (p == 0) pos.clear();
        pos.push_back({q, ins, del, gcp});
    }
    // The models' setup needs no likelihood, so a constant satisfies the interface.
    double compute(int, const char*, int, const char*, bool) override { return 0; }
    const char* name() const override { return "recording"; }
};

// A template, so that the same steps serve IndelModel, HaploModel and TumorNormalModel. The engine
// is local to the call, so nothing recorded for one read can leak into the next.
template <typename M>
std::vector<RecordingEngine::Pos> setup(const M& m, Read& r) {
    RecordingEngine e;
    ReadClip c = phmmtest::wholeClip(r);
    // Resizing comes before setupRead because the model states through scratchSize how much room
    // it wants for this read length. The haplotype length of 10 is arbitrary, since compute is not
    // called.
    e.resize(r.len, 10, m.scratchSize(r.len));
    m.setupRead(c, e, false);
    return e.pos;
}

// Parameter values and the messages for rejected ones; rejected values leave
// the member alone and the other parameters are still applied.
TEST(PairHMMModel, ParameterMessages) {
    // Integer parameters tolerate a tiny rounding error: 255.0000000001 is taken, 2.5 is not. NaN,
    // infinity and values too large for an int, such as 3e9, are reported as out of range rather
    // than as non-integers. An unknown key is passed over without a message and does not make
    // parsing fail.
    const struct {
        const char* key;
        double value;
        const char* message; // empty: accepted
    } cases[] = {
        {"mapQualCap", 2.5, "PairHMM param mapQualCap value 2.500000 is not an integer\n"},
        {"insQualCap", 256, "PairHMM param insQualCap value 256.000000 is out of range\n"},
        {"delQualCap", -1, "PairHMM param delQualCap value -1.000000 is out of range\n"},
        {"constantGCP", 255.0000000001, ""},
        {"baseQualThresh", kNaN, "PairHMM param baseQualThresh value nan is out of range\n"},
        {"log10MismapRate", kNaN, "PairHMM param log10MismapRate value nan is out of range\n"},
        {"maxErrorsForRead", kInf, "PairHMM param maxErrorsForRead value inf is out of range\n"},
        {"log10QualPerBase", -kInf, "PairHMM param log10QualPerBase value -inf is out of range\n"},
        {"filterPoorlyModeledRead", 3e9,
         "PairHMM param filterPoorlyModeledRead value 3000000000.000000 is out of range\n"},
        {"useSymmetricalCap", kNaN, "PairHMM param useSymmetricalCap value nan is out of range\n"},
        {"noSuchParameter", 1, ""},
    };
    for (auto& c : cases) {
        HaploModel m;
        testing::internal::CaptureStderr();
        const bool ok = m.parseParams({{c.key, c.value}, {"maxErrorRatePerBase", 0.5}});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.key;
        EXPECT_EQ(ok, c.message[0] == 0) << c.key;
        EXPECT_EQ(m.maxErrorRatePerBase, 0.5) << c.key;
        // A fresh model supplies the reference values, so this check survives a change of
        // defaults.
        const HaploModel dflt;
        if (c.message[0]) {
            EXPECT_EQ(m.mapQualCap, dflt.mapQualCap);
            EXPECT_EQ(m.baseQualThresh, dflt.baseQualThresh);
            EXPECT_EQ(m.insQualCap, dflt.insQualCap);
            EXPECT_EQ(m.log10MismapRate, dflt.log10MismapRate);
            EXPECT_EQ(m.useSymmetricalCap, dflt.useSymmetricalCap);
        }
    }
    HaploModel m;
    // The accepted near-integer is stored as exactly 255. A negative number is valid for
    // filterPoorlyModeledRead, unlike for the quality caps, where -1 is refused above.
    EXPECT_TRUE(m.parseParams({{"constantGCP", 255.0000000001}, {"filterPoorlyModeledRead", -7}}));
    EXPECT_EQ(m.constantGCP, 255);
    EXPECT_EQ(m.filterPoorlyModeledRead, -7);
}

// The keys a model says it takes are those its parseParams applies: each
// such key with a value every parser refuses (infinity) is refused, any
// other key is passed over; and its list of keys names each of them.
TEST(PairHMMModel, TakenKeysAreTheAppliedOnes) {
    // The last three names are probes that no model may take: an unknown name, a name in the wrong
    // case, and an empty one, which also yields bare prefixes such as "normal:". With four
    // prefixes the 16 names make 64 keys.
    const std::vector<std::string> names = {"indelGOP",
                                            "indelGCP",
                                            "insQualCap",
                                            "delQualCap",
                                            "constantGCP",
                                            "mapQualCap",
                                            "baseQualThresh",
                                            "log10MismapRate",
                                            "maxErrorRatePerBase",
                                            "maxErrorsForRead",
                                            "log10QualPerBase",
                                            "filterPoorlyModeledRead",
                                            "useSymmetricalCap",
                                            "noSuchParameter",
                                            "insqualcap",
                                            ""};
    std::vector<std::string> keys;
    for (const std::string& n : names)
        for (const char* prefix : {"", "normal:", "tumor:", "normal:tumor:"}) keys.push_back(prefix + n);
    const struct {
        const char* model;
        // A factory rather than an instance, so that no key is tried on a model already touched by
        // another key.
        std::function<std::unique_ptr<PairHMM::Model>()> make;
        // The 33 is HaploModel's 11 keys taken bare, after normal: and after tumor:. The doubled
        // prefix normal:tumor: is taken by no model.
        size_t taken;
    } models[] = {
        {"IndelModel", [] { return std::make_unique<IndelModel>(45, 10); }, 2},
        {"HaploModel", [] { return std::make_unique<HaploModel>(); }, 11},
        {"TumorNormalModel", [] { return std::make_unique<TumorNormalModel>(1); }, 33},
    };
    for (const auto& m : models) {
        size_t taken = 0;
        for (const std::string& key : keys) {
            SCOPED_TRACE(std::string(m.model) + " " + key);
            testing::internal::CaptureStderr();
            // An unknown key leaves parseParams returning true, so false here means that the key
            // was recognised and its value refused.
            const bool applied = !m.make()->parseParams({{key, kInf}});
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(m.make()->takesParam(key), applied);
            if (!applied) continue;
            ++taken;
            // Strips through the first colon only. If a model took a doubled prefix, "tumor:"
            // would remain in the name and the lookup in the list would fail.
            const std::string bare = key.substr(key.find(':') == std::string::npos ? 0 : key.find(':') + 1);
            // Separators are added at both ends so that the search matches a whole entry,
            // including the first and the last, and not part of a longer name.
            const std::string list = ", " + m.make()->paramNames() + ",";
            EXPECT_NE(list.find(", " + bare + ","), std::string::npos) << list;
        }
        // Agreement alone would also hold if takesParam and parseParams both forgot a key; the
        // count catches that.
        EXPECT_EQ(taken, m.taken) << m.model;
    }
    EXPECT_EQ(TumorNormalModel(1).paramNames(),
              HaploModel().paramNames() + ", each also after normal: or tumor:");
}

// The homopolymer table for 45, and a gap-open value given as a parameter
// rebuilds it.
TEST(PairHMMModel, HomopolymerTable) {
    // The table is indexed by run length. Lengths up to 3 keep the full value, then each further
    // base costs one, down to a floor of 30: length 10 gives 45 - 7 = 38, and length 19 would give
    // 29 but stays at 30.
    IndelModel m(45, 10);
    EXPECT_EQ(m.homopolymerTable(), (std::vector<uint8_t>{45, 45, 45, 45, 44, 43, 42, 41, 40, 39,
                                                          38, 37, 36, 35, 34, 33, 32, 31, 30, 30}));
    EXPECT_TRUE(m.parseParams({{"indelGOP", 40}, {"indelGCP", 12}}));
    EXPECT_EQ(m.homopolymerTable(), (std::vector<uint8_t>{40, 40, 40, 40, 39, 38, 37, 36, 35, 34,
                                                          33, 32, 31, 30, 30, 30, 30, 30, 30, 30}));
    EXPECT_EQ(m.indelGCP(), 12);
    // Without BI/BD the run lengths choose the gap-open values.
    TestRead r("AAAAACGG", {30, 31, 32, 33, 34, 35, 36, 37});
    // The run of five A reads entry 5 of the rebuilt table, 38. The single C and the pair of G
    // fall in the flat part and get 40.
    auto pos = setup(m, r);
    ASSERT_EQ(pos.size(), 8u);
    EXPECT_EQ(pos[0], (RecordingEngine::Pos{30, 38, 38, 12}));
    EXPECT_EQ(pos[5], (RecordingEngine::Pos{35, 40, 40, 12}));
    EXPECT_EQ(pos[7], (RecordingEngine::Pos{37, 40, 40, 12}));
    // With both tags their values are used as they are.
    TestRead t("ACG", {20, 21, 22}, "+,-", "567");
    pos = setup(m, t);
    // Tag characters are qualities offset by 33, so ',' is 11 and '6' is 21. Both lie below the
    // table's floor of 30, which shows that the table was not consulted.
    EXPECT_EQ(pos[1], (RecordingEngine::Pos{21, 11, 21, 12}));
}

TEST(PairHMMModel, PcrCurves) {
    // The entry number is the copy count, from 0 to 20. A larger rate makes the quality fall more
    // slowly with copies: at 11 copies the three curves give 10, 35 and 38.
    const struct {
        double rate;
        std::vector<uint8_t> table;
    } cases[] = {
        {1.0, {40, 40, 39, 38, 37, 36, 34, 32, 28, 23, 17, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {2.0, {40, 40, 40, 39, 39, 39, 38, 38, 37, 37, 36, 35, 34, 33, 32, 30, 28, 26, 23, 20, 17}},
        {3.0, {40, 40, 40, 40, 39, 39, 39, 39, 39, 38, 38, 38, 37, 37, 37, 36, 36, 35, 34, 33, 33}},
    };
    for (auto& c : cases) {
        OriginalIndelQualModel m;
        m.init(c.rate);
        EXPECT_EQ(m.table(), c.table) << c.rate;
    }
    OriginalIndelQualModel hostile, conservative;
    hostile.init(1.0);
    conservative.init(3.0);
    uint8_t ins = 45, del = 5;
    // One call bounds both values through the pointers and can only lower them: entry 11 takes the
    // insertion value from 45 to 10, while a deletion value of 5 is already below it.
    hostile.adjustQuals("A", 1, 11, &ins, &del);
    EXPECT_EQ(ins, 10);
    EXPECT_EQ(del, 5);
    ins = 45;
    // 25 copies lie past the end of the table, so its last entry, 33, is used. The insertion value
    // is reset first because the call before lowered it.
    conservative.adjustQuals("A", 1, 25, &ins, &del);
    EXPECT_EQ(ins, 33);
}

// The PCR indel model file: the two-line example, a value kept to 8 bits,
// and one line of each kind of bad input, each reported and skipped.
TEST(PairHMMModel, PcrIndelModelFile) {
    const std::string path = testutil::tempPath("pcr_indel_model.txt");
    // Columns are unit, copies, insertion and deletion quality. A blank line counts as bad input.
    // Copies must rise within a unit, so both the second 6 and the later 4 for A are refused, as
    // are 0 and 5000000 copies. Words after the fourth column are ignored. The 300 is kept as 300
    // - 256 = 44.
    testutil::writeFile(path, "A 3 30 35\n"
                              "A 6 25 28\n"
                              "\n"
                              "CA 2 300 20\n"
                              "AC two 20 20\n"
                              "A 6 10 10\n"
                              "A 4 10 10\n"
                              "G 0 10 10\n"
                              "T 5000000 10 10\n"
                              "AAG 2 20 21 trailing words\n");
    testing::internal::CaptureStderr();
    // The constructor reads the file and reports bad lines, so it has to run inside the capture.
    IndelQualCalTable t(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    std::string expect;
    for (int line : {3, 5, 6, 7, 8, 9})
        expect +=
            "Invalid data format at line " + std::to_string(line) + " of PCR indel model file " + path + "\n";
    EXPECT_EQ(err, expect);
    // A row covers the copy counts from just above the previous row up to its own: A with 1 to 3
    // copies uses the first row, 4 to 6 the second. Counts beyond the last row use that row, so 60
    // copies still give 25 and 28. Zero copies, or a unit whose lines were all refused, leave the
    // starting 50.
    const struct {
        const char* unit;
        int copies;
        int ins, del;
    } cases[] = {
        {"A", 1, 30, 35},  {"A", 3, 30, 35},  {"A", 4, 25, 28},  {"A", 6, 25, 28},
        {"A", 60, 25, 28}, {"CA", 1, 44, 20}, {"CA", 9, 44, 20}, {"AAG", 1, 20, 21},
        {"AC", 3, 50, 50}, {"G", 3, 50, 50},  {"A", 0, 50, 50},
    };
    for (auto& c : cases) {
        uint8_t ins = 50, del = 50;
        t.adjustQuals(c.unit, static_cast<int>(strlen(c.unit)), c.copies, &ins, &del);
        EXPECT_EQ(ins, c.ins) << c.unit << " " << c.copies;
        EXPECT_EQ(del, c.del) << c.unit << " " << c.copies;
    }
    // The refused lines for AC, G and T must not leave a unit with no values behind.
    for (auto& kv : t.table()) EXPECT_FALSE(kv.second.empty()) << kv.first;
    // A value already below the bound stays.
    uint8_t ins = 12, del = 50;
    t.adjustQuals("A", 1, 2, &ins, &del);
    EXPECT_EQ(ins, 12);
    EXPECT_EQ(del, 35);
}

TEST(PairHMMModel, RepeatScan) {
    // The expected values count the copies that meet at the gap after base i, on both sides. In
    // ACACAC at 0, CA follows twice and the lone A before it is no copy, giving 2; at 1, one AC
    // before and two after give 3. A unit is one base long when nothing longer repeats, as in ACGT
    // at 0.
    const struct {
        const char* bases;
        int i, unit, copies;
    } cases[] = {
        {"AAAA", 0, 1, 4},      {"AAAA", 1, 1, 4},         {"AAAA", 2, 1, 4}, {"ACACAC", 0, 2, 2},
        {"ACACAC", 1, 2, 3},    {"ACGTACGTACGT", 3, 4, 3}, {"ACGT", 0, 1, 1}, {"TTTACG", 1, 1, 3},
        {"GACGACGAC", 0, 3, 2}, {"AC", 0, 1, 1},
    };
    for (auto& c : cases) {
        int u, n;
        HaploModel::scanRepeat(c.bases, static_cast<int>(strlen(c.bases)), c.i, u, n);
        EXPECT_EQ(u, c.unit) << c.bases << " " << c.i;
        EXPECT_EQ(n, c.copies) << c.bases << " " << c.i;
    }
}

// Caps and thresholds of HaploModel::setupRead.
TEST(PairHMMModel, HaploModelSetup) {
    HaploModel m;
    TestRead r("ACGTAC", {17, 18, 40, 70, 5, 30});
    r.mapq = 35;
    auto pos = setup(m, r);
    // 17 is below the threshold of 18 and becomes 6, not 18, while 18 itself is kept. Mapping
    // quality 35 caps 40 and 70, and 5 is raised to 6.
    const std::vector<RecordingEngine::Pos> expect = {{6, 45, 45, 10},  {18, 45, 45, 10}, {35, 45, 45, 10},
                                                      {35, 45, 45, 10}, {6, 45, 45, 10},  {30, 45, 45, 10}};
    EXPECT_EQ(pos, expect);
    r.mapq = 0;
    for (auto& p : setup(m, r)) EXPECT_EQ(p.q, 6);
    // Gap-open values in a homopolymer follow the curve; the last position
    // and a one-base clip get no repeat adjustment, and the floor is 6.
    HaploModel h;
    auto q = std::make_unique<OriginalIndelQualModel>();
    q->init(1.0);
    // The model takes ownership, so the curve is initialised before the move leaves q empty.
    h.indelModel = std::move(q);
    h.insQualCap = 38;
    TestRead hp("CAAAAAAAAAAAAT", std::vector<uint8_t>(14, 30), std::string(14, '$'), std::string(14, 'N'));
    pos = setup(h, hp);
    EXPECT_EQ(pos[0].ins, 6);  // BI value 3, raised to the floor
    EXPECT_EQ(pos[0].del, 10); // 12 copies follow: the hostile curve's 10
    EXPECT_EQ(pos[5].del, 10);
    EXPECT_EQ(pos[12].del, 40); // one copy of T
    EXPECT_EQ(pos[13].del, 45);
    TestRead one("A", {30});
    pos = setup(h, one);
    // Without tags the gap-open value starts at 45, and the cap of 38 lowers only the insertion
    // side. A repeat adjustment for one copy would have brought the deletion value to 40.
    EXPECT_EQ(pos[0], (RecordingEngine::Pos{30, 38, 45, 10}));
}

TEST(PairHMMModel, AdjustLikelihoods) {
    TestRead r(std::string(150, 'A'), std::vector<uint8_t>(150, 30));
    const ReadClip c = phmmtest::wholeClip(r);
    // Values are bounded at 4.5 below the best non-reference one: -20 against -2 becomes -6.5.
    // With the symmetrical cap the reference may set the bound too, and with index -1 every column
    // counts as non-reference. If even the best value is too low for 150 bases, the first entry
    // becomes NaN to mark the read: -9 fails, -7.9 passes.
    const struct {
        int symmetric;
        int refIndex;
        std::vector<double> in, out;
    } cases[] = {
        {0, 0, {-20, -2}, {-6.5, -2}},       {0, 0, {-2, -20}, {-2, -20}},
        {1, 0, {-2, -20}, {-2, -6.5}},       {0, -1, {-9, -12}, {kNaN, -12}},
        {0, -1, {-7.9, -30}, {-7.9, -12.4}}, {0, 1, {-9, -7}, {-9, -7}},
        {0, -1, {kNaN, kNaN}, {kNaN, kNaN}},
    };
    for (auto& k : cases) {
        HaploModel m;
        m.useSymmetricalCap = k.symmetric;
        std::vector<double> row = k.in;
        m.adjustLikelihoods(c, row.data(), 2, k.refIndex);
        for (size_t i = 0; i < row.size(); ++i) {
            // NaN equals nothing, itself included, so it needs its own check; the sign bit must be
            // clear as well.
            if (std::isnan(k.out[i]))
                EXPECT_TRUE(std::isnan(row[i]) && !std::signbit(row[i]));
            else
                EXPECT_DOUBLE_EQ(row[i], k.out[i]) << k.in[0] << " " << k.in[1];
        }
    }
    HaploModel off;
    off.filterPoorlyModeledRead = 0;
    std::vector<double> row = {-9, -12};
    off.adjustLikelihoods(c, row.data(), 2, -1);
    // With the filter off, -9 no longer marks the read, and -12 stays because it is above the
    // bound of -13.5.
    EXPECT_EQ(row, (std::vector<double>{-9, -12}));
}

TEST(PairHMMModel, TumorNormalParameterSets) {
    // A bare key sets both sets, a prefixed one only its own. The results fit keys applied in the
    // map's sorted order, the later one winning: mapQualCap sorts before normal:mapQualCap, so 30
    // stands for normal, but useSymmetricalCap sorts after normal:useSymmetricalCap, so the bare 1
    // replaces the 0.
    const struct {
        std::map<std::string, double> params;
        int normalCap, tumorCap, normalThresh, tumorThresh, normalSym, tumorSym;
    } cases[] = {
        {{{"normal:baseQualThresh", 10}}, 0, 0, 10, 18, 0, 0},
        {{{"baseQualThresh", 10}}, 0, 0, 10, 10, 0, 0},
        {{{"mapQualCap", 20}, {"normal:mapQualCap", 30}}, 30, 20, 18, 18, 0, 0},
        {{{"useSymmetricalCap", 1}, {"normal:useSymmetricalCap", 0}}, 0, 0, 18, 18, 1, 1},
        {{{"tumor:mapQualCap", 7}}, 0, 7, 18, 18, 0, 0},
    };
    for (auto& c : cases) {
        TumorNormalModel m(1);
        EXPECT_TRUE(m.parseParams(c.params));
        EXPECT_EQ(m.normal.mapQualCap, c.normalCap);
        EXPECT_EQ(m.tumor.mapQualCap, c.tumorCap);
        EXPECT_EQ(m.normal.baseQualThresh, c.normalThresh);
        EXPECT_EQ(m.tumor.baseQualThresh, c.tumorThresh);
        EXPECT_EQ(m.normal.useSymmetricalCap, c.normalSym);
        EXPECT_EQ(m.tumor.useSymmetricalCap, c.tumorSym);
    }
    // A failure in the tumor set leaves the normal set alone.
    TumorNormalModel m(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.parseParams({{"tumor:mapQualCap", 300}, {"baseQualThresh", 10}}));
    testing::internal::GetCapturedStderr();
    // The bare threshold of 10 is valid in itself, yet normal stays at 18. This differs from
    // HaploModel, which still applies its other parameters after a refusal.
    EXPECT_EQ(m.normal.baseQualThresh, 18);

    // Reads pick their set by sample; a read without a read group is tumor.
    TumorNormalModel tn(1);
    tn.normal.mapQualCap = 60;
    TestRead r("ACG", {50, 50, 50});
    r.mapq = 20;
    ReadGroup normalRg, tumorRg;
    normalRg.sampleIndex = 1;
    tumorRg.sampleIndex = 0;
    const struct {
        const ReadGroup* rg;
        int q;
    } reads[] = {{&normalRg, 50}, {&tumorRg, 20}, {nullptr, 20}};
    for (auto& k : reads) {
        r.rg = k.rg;
        EXPECT_EQ(setup(tn, r)[0].q, k.q);
    }
}

} // namespace
} // namespace quiravel
