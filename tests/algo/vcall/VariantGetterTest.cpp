// The record parser: VCF files read by region, every record parsed and
// written again, both files read with pysam and compared column by column
// (values "." that the parser leaves out count as absent); and the lines
// that do not fit their header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/vcall/VariantGetter.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {
namespace {

using namespace testutil;

const char* const kPython = "/usr/bin/python3";

// Parses every record of an indexed VCF and writes header and records to
// `out` (plain text).
void rewrite(const std::string& in, const std::string& out) {
    VCFCache cache(in.c_str());
    VCFHeader header;
    cache.readHeader(header);
    std::unique_ptr<IOHandle> h = IOHandle::open(out.c_str(), "w");
    ASSERT_TRUE(h);
    ASSERT_TRUE(header.write(h.get()));
    VariantContext vc;
    VariantGetter getter;
    std::vector<const VCFCache::Event*> events;
    const std::vector<Contig> contigs = cache.getContigs();
    for (const Contig& c : contigs) {
        cache.setContig(c.name);
        cache.advance(0, 0x7fffffff);
        events.clear();
        cache.fetch(0, 0x7fffffff, events);
        for (const VCFCache::Event* e : events) {
            parseVariantContext(getter, *e, header, vc);
            ASSERT_EQ(getter.get(), &vc);
            vc.write(h.get(), header.samples);
        }
    }
    ASSERT_EQ(h->close(), 0);
}

const char* const kCompare = R"PY(
import sys, pysam
def norm(v):
    if v is None: return None
    if isinstance(v, tuple):
        if all(x is None for x in v): return None
        return tuple(v)
    return v
a = pysam.VariantFile(sys.argv[1]); b = pysam.VariantFile(sys.argv[2])
ra = list(a); rb = list(b)
assert len(ra) == len(rb), (len(ra), len(rb))
assert len(ra) > 0
for x, y in zip(ra, rb):
    where = "%s:%d" % (x.chrom, x.pos)
    assert (x.chrom, x.pos, x.id, x.ref, x.alts) == (y.chrom, y.pos, y.id, y.ref, y.alts), where
    assert (x.qual is None and y.qual is None) or abs(x.qual - y.qual) < 1e-3, where
    assert sorted(x.filter.keys()) == sorted(y.filter.keys()), where
    assert {k: norm(v) for k, v in x.info.items()} == {k: norm(v) for k, v in y.info.items()}, where
    keys = set(x.format.keys()) | set(y.format.keys())
    for s in a.header.samples:
        for k in keys:
            if k == "GT":
                ax, ay = (norm(tuple(r.samples[s].alleles)) if "GT" in r.format else None for r in (x, y))
                assert ax == ay, (where, s, ax, ay)
                continue
            vx = norm(x.samples[s].get(k)) if k in x.format else None
            vy = norm(y.samples[s].get(k)) if k in y.format else None
            assert vx == vy, (where, s, k, vx, vy)
print("ok", len(ra))
)PY";

class VariantGetterRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(VariantGetterRoundTrip, AgreesWithPysam) {
    const std::string src = GetParam();
    if (!exists(src)) GTEST_SKIP() << src << " not installed";
    if (run(std::string(kPython) + " -c 'import pysam'") != 0 || !haveTool("tabix"))
        GTEST_SKIP() << "needs pysam";
    const std::string dir = makeTempDir("vgetter_");
    const std::string gz = dir + "/in.vcf.gz";
    if (src.size() > 3 && src.compare(src.size() - 3, 3, ".gz") == 0)
        expectRun("cp '" + src + "' " + gz);
    else
        expectRun("bgzip -c '" + src + "' > " + gz);
    expectRun("tabix -f -p vcf " + gz);
    rewrite(gz, dir + "/out.vcf");
    writeFile(dir + "/cmp.py", kCompare);
    std::string out;
    EXPECT_EQ(run(std::string(kPython) + " " + dir + "/cmp.py " + gz + " " + dir + "/out.vcf 2>&1", &out), 0)
        << out;
    const std::vector<std::string> lines = splitLines(out);
    EXPECT_TRUE(!lines.empty() && lines.back().rfind("ok ", 0) == 0) << out;
    removeTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Files, VariantGetterRoundTrip,
                         ::testing::Values(testutil::kHtslibTestData + "formatcols.vcf",
                                           testutil::kHtslibTestData + "formatmissing.vcf",
                                           testutil::kHtslibTestData + "vcf_meta_meta.vcf",
                                           testutil::kHtslibTestData + "index.vcf",
                                           std::string(TEST_DATA_DIR) + "/vcf/genotypes.vcf.gz"));

// Lines that the reader accepts but that do not fit the header.
TEST(VariantGetter, LinesThatDoNotFitTheHeader) {
    VCFHeader header;
    header.samples = {"s1", "s2"};
    struct Case {
        const char* line;
        std::string expect; // the record written again
    } cases[] = {
        // A third sample column is ignored.
        {"c\t5\trs1\tA\tC,<DEL>\t.\tq10;LowQual\tDP=3;FLAG;E=\tGT:AD\t0/1:1,2\t1|1:.\t0/0:9",
         "c\t5\trs1\tA\tC,<DEL>\t.\tLowQual;q10\tDP=3;E;FLAG\tGT:AD\t0/1:1,2\t1|1:."},
        // A missing sample column gives no entry; keys beyond a sample's
        // last value are left out; "." is left out, GT stays.
        {"c\t5\t.\tA\t.\t7.5\tPASS\t.\tGT:AD:DP\t./.:.", "c\t5\t.\tA\t.\t7.50\tPASS\t.\tGT\t./.\t./."},
        // A named symbolic allele becomes its code; another stays text.
        {"c\t9\t.\tA\t<NON_REF>,<FOO>\t.\t.\t.", "c\t9\t.\tA\t<NON_REF>,<FOO>\t.\t.\t.\tGT\t./.\t./."},
    };
    for (const Case& c : cases) {
        std::string text = c.line;
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        VCFCache::Event e;
        ASSERT_EQ(e.parse(buf.data()), 0) << c.line;
        VariantContext vc;
        vc.addInfo("STALE", 1);
        parseVariantContext(e, header, vc);
        EXPECT_TRUE(vc.getInfo("STALE").empty());
        std::unique_ptr<IOHandle> h = IOHandle::open(tempPath("line.vcf").c_str(), "w");
        vc.write(h.get(), header.samples);
        h->close();
        EXPECT_EQ(readFile(tempPath("line.vcf")), c.expect + "\n") << c.line;
    }
    // The symbolic code and the text stay apart.
    std::string text = "c\t9\t.\tA\t<NON_REF>,<FOO>\t.\t.\t.";
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    VCFCache::Event e;
    ASSERT_EQ(e.parse(buf.data()), 0);
    VariantContext vc;
    parseVariantContext(e, header, vc);
    ASSERT_EQ(vc.alts.size(), 2u);
    EXPECT_EQ(vc.alts[0].length, 1);
    EXPECT_EQ(vc.alts[0].bases[0], kSymbolicNonRef);
    EXPECT_EQ(std::string(vc.alts[1].bases, (size_t)vc.alts[1].length), "<FOO>");
}

} // namespace
} // namespace quiravel
