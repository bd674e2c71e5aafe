// UltimaReadFilter end to end: flow-based reads with tp and t0 tags, written
// with pysam, run through ReadWriter with --read_filter UltimaReadFilter;
// samtools view shows the BI, BD, OQ and base qualities the filter derived.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/DriverTestUtil.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/filter/ReadFilterBuilder.h"

namespace quiravel {

using bamtest::capture;
using bamtest::run;
using bamtest::splitLines;
using bamtest::splitTabs;
using bamtest::writeFile;
using drivertest::DriverRun;
using drivertest::runDriver;

namespace {

// Tests that build or view BAM files are skipped without these tools. The skip has to come before
// fixture(), which already runs them.
const std::vector<std::string> kPeers = {"samtools", "python3-pysam"};

// Writes <dir>/<name>.bam (indexed) from (name, seq, quals, tp, t0) rows; an
// empty t0 means none, and a read without tp values gets no tp tag.
struct FlowRead {
    std::string name, seq;
    std::vector<int> quals, tp;
    std::string t0;
};

// Builds a Python script as text, runs it and indexes the result. Names, sequences and t0 go
// unescaped between single quotes, so they must not contain one. The tp and t0 lengths are not
// checked against the sequence, which the failure cases rely on.
std::string writeFlowBam(const std::string& dir, const std::string& name,
                         const std::vector<FlowRead>& reads) {
    std::string py = "import array, pysam\n"
                     "h = {'HD': {'VN': '1.6', 'SO': 'coordinate'}, 'SQ': [{'SN': 'chr1', 'LN': 500}],\n"
                     "     'RG': [{'ID': 'u1', 'SM': 's', 'PL': 'ULTIMA'}]}\n"
                     "with pysam.AlignmentFile('" +
                     dir + "/" + name + ".bam', 'wb', header=h) as f:\n";
    int pos = 0;
    for (const FlowRead& r : reads) {
        auto list = [](const std::vector<int>& v) {
            std::string s = "[";
            // The trailing comma, as in [30,30,], is valid Python, so no special case is needed
            // for the last value.
            for (int x : v) s += std::to_string(x) + ",";
            return s + "]";
        };
        py += "    a = pysam.AlignedSegment()\n"
              "    a.query_name = '" +
              r.name + "'\n    a.query_sequence = '" + r.seq +
              "'\n    a.flag = 0\n    a.reference_id = 0\n    a.reference_start = " + std::to_string(pos) +
              "\n    a.mapping_quality = 60\n    a.cigarstring = '" + std::to_string(r.seq.size()) +
              "M'\n    a.query_qualities = pysam.qualitystring_to_array(''.join(chr(q + 33) for q in " +
              list(r.quals) + "))\n    a.set_tag('RG', 'u1', 'Z')\n";
        // Type code 'b' stores signed bytes, which the negative tp values need.
        if (!r.tp.empty()) py += "    a.set_tag('tp', array.array('b', " + list(r.tp) + "))\n";
        if (!r.t0.empty()) py += "    a.set_tag('t0', '" + r.t0 + "', 'Z')\n";
        py += "    f.write(a)\n";
        // Rising start positions keep the file in the coordinate order its header declares and
        // samtools index requires. The reads have to fit in the 500 bases of chr1.
        pos += 20;
    }
    writeFile(dir + "/" + name + ".py", py);
    const std::string bam = dir + "/" + name + ".bam";
    EXPECT_EQ(run("/usr/bin/python3 " + dir + "/" + name + ".py && samtools index " + bam), 0);
    return bam;
}

// In aacccg the middle C has tp -3 and quality 30, which gives BI 35 over the run of three, in
// line with 30 + 10 * log10(3) = 34.8. The G has tp 2 and gives BD 30. Runs whose tp values are 0
// get the flat 40.
const std::vector<FlowRead> kReads = {
    {"aacccg", "AACCCG", {30, 30, 30, 30, 30, 30}, {0, 0, 0, -3, 0, 2}, ""},
    {"aacccg_t0", "AACCCG", {30, 30, 30, 30, 30, 30}, {0, 0, 0, -3, 0, 2}, "555555"},
    // Values in the second half of a run are not looked at; a quality above
    // the printable range is capped at '~'.
    {"second_half", "AAAAGG", {40, 40, 40, 40, 93, 93}, {0, 0, -1, 0, -1, 0}, ""},
    {"no_tp", "ACGT", {30, 30, 30, 30}, {}, ""},
};

struct Fixture {
    std::string dir, ref, bam;
};

// Built once, on first use, and shared by the tests; the static local keeps the directory and BAM
// paths the same for all callers.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture f;
        f.dir = bamtest::makeTempDir();
        f.ref = f.dir + "/ref.fa";
        writeFile(f.ref, ">chr1\n" + std::string(500, 'A') + "\n");
        EXPECT_EQ(run("samtools faidx " + f.ref), 0);
        f.bam = writeFlowBam(f.dir, "flow", kReads);
        return f;
    }();
    return f;
}

struct OutRead {
    std::string qual;
    std::map<std::string, std::string> tags;
};

// Numbers output and input files so that runs sharing the fixture directory do not overwrite one
// another.
int g_serial = 0;

// ReadWriter over `in` with one --read_filter; the records by name.
std::map<std::string, OutRead> filtered(const std::string& in, const std::string& filter,
                                        std::string* path = nullptr) {
    const Fixture& f = fixture();
    const std::string out = f.dir + "/out" + std::to_string(++g_serial) + ".bam";
    const DriverRun r =
        runDriver({"-r", f.ref, "-i", in, "--read_filter", filter, "--algo", "ReadWriter", out});
    EXPECT_EQ(r.status, 0) << r.err;
    if (path) *path = out;
    std::map<std::string, OutRead> reads;
    for (const auto& line : splitLines(capture("samtools view " + out))) {
        const auto f = splitTabs(line);
        OutRead o;
        o.qual = f[10];
        // Columns from 11 on are tags of the form BI:Z:IIDDDI. The first two characters are the
        // key, and the value starts at offset 5, after the type.
        for (size_t i = 11; i < f.size(); ++i) o.tags[f[i].substr(0, 2)] = f[i].substr(5);
        reads[f[0]] = o;
    }
    return reads;
}

// The marker keeps a missing tag apart from one with an empty value.
std::string tagOf(const OutRead& o, const char* tag) {
    return o.tags.count(tag) ? o.tags.at(tag) : "(none)";
}

} // namespace

TEST(UltimaReadFilter, DerivesIndelAndBaseQualities) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    struct Expect {
        const char* read;
        std::string bi, bd, qual;
    };
    struct Case {
        std::string filter;
        std::vector<Expect> reads;
    };
    // Characters: 'I' 40, 'D' 35, '?' 30, ':' 25, '8' 23, '5' 20, '~' 93.
    const std::vector<Case> cases = {
        {"UltimaReadFilter",
         {{"aacccg", "IIDDDI", "IIIII?", "IIDDD?"},
          {"aacccg_t0", "IIDDDI", "88:::5", "88:::5"},
          {"second_half", "IIII~~", "IIIIII", "IIIIII"},
          {"no_tp", "(none)", "(none)", "????"}}},
        {"UltimaReadFilter,flat_base_qual=0",
         {{"aacccg", "IIDDDI", "IIIII?", "??????"}, {"no_tp", "(none)", "(none)", "????"}}},
        {"UltimaReadFilter,flat_base_qual=20,flat_ins_qual=30,flat_del_qual=0x19",
         {{"aacccg", "??DDD?", ":::::?", "555555"}, {"no_tp", "(none)", "(none)", "????"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto out = filtered(f.bam, c.filter);
        for (const Expect& e : c.reads) {
            SCOPED_TRACE(e.read);
            const OutRead& o = out.at(e.read);
            EXPECT_EQ(tagOf(o, "BI"), e.bi);
            EXPECT_EQ(tagOf(o, "BD"), e.bd);
            EXPECT_EQ(o.qual, e.qual);
            // The original qualities are not saved unless keep_oq is given.
            EXPECT_EQ(o.tags.count("OQ"), 0u);
        }
    }
}

// Runs in two passes: the first saves the original qualities in OQ, and the second takes that
// output and puts them back.
TEST(UltimaReadFilter, KeepAndRestoreOQ) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    std::string kept;
    const auto withOQ = filtered(f.bam, "UltimaReadFilter,keep_oq=true", &kept);
    EXPECT_EQ(tagOf(withOQ.at("aacccg"), "OQ"), "??????");
    EXPECT_EQ(withOQ.at("aacccg").qual, "IIDDD?");
    // The filter did not change this read's qualities, so it has nothing to save.
    EXPECT_EQ(tagOf(withOQ.at("no_tp"), "OQ"), "(none)");

    const auto restored = filtered(kept, "UltimaReadFilter,use_oq=true");
    EXPECT_EQ(restored.at("aacccg").qual, "??????");
    // The sum is 0 only if all three tags are gone; restoring removes them by default.
    EXPECT_EQ(restored.at("aacccg").tags.count("OQ") + restored.at("aacccg").tags.count("BI") +
                  restored.at("aacccg").tags.count("BD"),
              0u);
    // With remove_bi_bd=false the indel tags stay, but OQ is still removed once it has been used.
    const auto keepTags = filtered(kept, "UltimaReadFilter,use_oq=true,remove_bi_bd=false");
    EXPECT_EQ(keepTags.at("aacccg").qual, "??????");
    EXPECT_EQ(tagOf(keepTags.at("aacccg"), "BI"), "IIDDDI");
    EXPECT_EQ(tagOf(keepTags.at("aacccg"), "OQ"), "(none)");
}

// A tp or t0 tag must have one value per base. Here 5 tp values or 3 t0 characters meet 6 bases,
// and the run stops with a message naming the read.
TEST(UltimaReadFilter, Failures) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    struct Case {
        std::vector<FlowRead> reads;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"short_tp", "AACCCG", {30, 30, 30, 30, 30, 30}, {0, 0, 0, -3, 0}, ""}},
         "tp tag length is different from the read length for read short_tp.\n"},
        {{{"short_t0", "AACCCG", {30, 30, 30, 30, 30, 30}, {0, 0, 0, -3, 0, 2}, "555"}},
         "t0 tag length is different from the read length for read short_t0.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string in = writeFlowBam(f.dir, "bad" + std::to_string(++g_serial), c.reads);
        const std::string out = f.dir + "/bad_out" + std::to_string(++g_serial) + ".bam";
        const DriverRun r = runDriver(
            {"-r", f.ref, "-i", in, "--read_filter", "UltimaReadFilter", "--algo", "ReadWriter", out});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // After the error, no output may remain that passes as a complete BAM; quickcheck also
        // fails if the file is absent.
        EXPECT_NE(run("samtools quickcheck " + out + " 2>/dev/null"), 0);
    }
}

// Needs no outside tools because it builds filters without running them. Bad parameters give a
// null filter and a message on stderr. An out-of-range number and text that is no number get
// different messages, and remove_bi_bd is refused unless use_oq=true is also given.
TEST(UltimaReadFilter, Parameters) {
    struct Case {
        std::string params;
        bool ok;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"flat_base_qual=20,keep_oq=true", true, ""},
        {"use_oq=true,remove_oq=false", true, ""},
        {"flat_base_qual=-5", false, "UltimaReadFilter: flat_base_qual val -5 is out of range [0, 255]\n"},
        {"flat_ins_qual=300", false, "UltimaReadFilter: flat_ins_qual val 300 is out of range [0, 255]\n"},
        {"flat_del_qual=x", false, "UltimaReadFilter: Invalid flat_del_qual value x\n"},
        {"keep_oq=perhaps", false, "UltimaReadFilter: Unknown keep_oq val perhaps\n"},
        {"remove_bi_bd=false", false, "UltimaReadFilter: remove_bi_bd should be used with use_oq=true\n"},
        {"colour=red", false,
         "UltimaReadFilter: Unknown option colour\nUltimaReadFilter: Known options: keep_oq, use_oq, "
         "remove_bi_bd, "
         "remove_oq, flat_base_qual, flat_ins_qual, flat_del_qual\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        ::testing::internal::CaptureStderr();
        const auto f = createReadFilter(("UltimaReadFilter," + c.params).c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(f != nullptr, c.ok);
    }
    // Created by name, but not listed to users.
    const ReadFilterBuilder* b = findReadFilterBuilder("UltimaReadFilter");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->isPublic());
    EXPECT_EQ(b->label, "__INTERNAL__");
}

} // namespace quiravel
