// Morvelan: its option table and whole runs of the driver on the Haplotyper's
// planted-variant fixture (tests/data/haplotyper) and on the breakend
// fixture (tests/data/morvelan: two 400-base insertions planted in 12 kb of
// chromosome 20, made by bench/make-bnd-data.sh), checked against their
// truth with bcftools, tabix and samtools as independent readers.
// test-processors: 4 MorvelanApply[.].*
// test-processors: 8 MorvelanRun.SameRecordsAtAnyThreadCount
// test-processors: 8 MorvelanApply.WritesTheRecordsOfTheStreamedApplier
// test-processors: 4 MorvelanRun.BreakendsAtThePlantedJunctions
// test-processors: 4 MorvelanRun.CallsThePlantedVariantsWithTheirGenotypes
// test-processors: 2 MorvelanRun.GivenSitesAreWrittenWithoutUsableReads
// test-processors: 2 MorvelanRun.HaplotypeBamOfBreakendCalls
// test-processors: 2 MorvelanRun.OptionsThatChangeTheFrameStillCallTheVariants
// test-processors: 4 MorvelanRun.PhaseGroupsAcrossShardBordersAreKept
// test-processors: 2 MorvelanRun.PhasesOnlyHeterozygousCallsInVcfMode
// test-processors: 2 MorvelanRun.VariantTypesSelectTheCalls
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vcall/Morvelan.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using namespace testutil;
using drivertest::DriverRun;
using drivertest::runDriver;

// Each data prefix ends in a slash because callers append a bare file name, as in kHap +
// "truth.vcf".
const std::string kHap = std::string(TEST_DATA_DIR) + "/haplotyper/";
const std::string kBnd = std::string(TEST_DATA_DIR) + "/morvelan/";
// Two levels up from the test data directory. This sample is larger in scope than the planted
// fixtures: the phasing, training and --apply tests all run on it.
const std::string kExample = std::string(TEST_DATA_DIR) + "/../../examples/";

// ---- options --------------------------------------------------------------------

TEST(MorvelanOptions, VariantTypeWords) {
    // The wanted value is a bit mask: snp is 1, indel is 2 and bnd is 8. "snp,bnd" therefore gives
    // 1 + 8 = 9, and "all" gives 1 + 2 + 8 = 11. Case is ignored, and "all" is accepted only on
    // its own, so "snp,all" is refused with "all" as the offending word. An empty word between two
    // commas is refused as well.
    struct Case {
        const char* text;
        int want; // -1: refused
        const char* bad;
    };
    const Case cases[] = {
        {"snp", 1, ""},  {"indel", 2, ""}, {"bnd", 8, ""},         {"SNP,Indel", 3, ""},   {"snp,bnd", 9, ""},
        {"all", 11, ""}, {"ALL", 11, ""},  {"snp,all", -1, "all"}, {"snp,,indel", -1, ""}, {"sv", -1, "sv"},
    };
    for (const Case& c : cases) {
        std::string bad;
        EXPECT_EQ(Morvelan::parseVarTypes(c.text, bad), c.want) << c.text;
        // The offending word is compared only after a refusal; what parseVarTypes leaves in it on
        // success is not part of the contract tested here.
        if (c.want < 0) {
            EXPECT_EQ(bad, c.bad) << c.text;
        }
    }
}

// Pins the shape of the option table: its size, its first six rows, its last row and which rows
// have help text. Adding, removing or moving a row means updating this test.
TEST(MorvelanOptions, TableOrderAndHiddenRows) {
    const auto& rows = Morvelan::optionTable().rows();
    // Fatal on purpose, because the loop below indexes the first rows and rows.back() needs a
    // table that is not empty.
    ASSERT_EQ(rows.size(), 57u);
    const std::vector<std::string> firsts = {"annotation", "model",    "apply",
                                             "dbsnp",      "var_type", "call_conf"};
    for (size_t k = 0; k < firsts.size(); ++k) EXPECT_EQ(rows[k].spec.name, firsts[k]);
    EXPECT_STREQ(rows.back().spec.name, "coalign_hap");
    EXPECT_EQ(rows[3].spec.shortName, 'd');
    // A row without help text counts as hidden. It still parses: the run tests below pass all four
    // of these options on the command line.
    for (const char* hidden : {"prune_min_depth", "trim_str_errors", "active_thresh", "min_base_qual_asm"})
        EXPECT_EQ(Morvelan::optionTable().find(hidden)->spec.help, nullptr) << hidden;
    // The README tells users to type these.
    for (const char* listed : {"model", "apply"})
        EXPECT_NE(Morvelan::optionTable().find(listed)->spec.help, nullptr) << listed;
    // In getopt's terms 2 means an optional argument, so a value has to be attached with "=", as
    // in --trim_adaptor=x. A bare --trim_adaptor leaves the next word on the command line alone.
    EXPECT_EQ(Morvelan::optionTable().find("trim_adaptor")->spec.has_arg, 2);
    // Shared rows are the Haplotyper's own.
    EXPECT_EQ(Morvelan::optionTable().find("kmer_sizes")->set,
              Haplotyper::optionTable().find("kmer_sizes")->set);
}

// ---- runs ---------------------------------------------------------------------

class MorvelanRun : public ::testing::Test {
protected:
    // The tool check comes first, since the helpers below shell out to these programs.
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT("bcftools", "tabix", "samtools", "bgzip");
        dir_ = std::make_unique<TempDir>("morvelan_");
    }
    std::string path(const std::string& name) const { return dir_->path(name); }

    // Runs the driver in the order it expects: driver options, reference and reads, then --algo
    // with the algorithm's own options. The output path is not added here, so callers put it last
    // in algoArgs. `data` is a directory prefix holding ref.fa and sample.bam.
    DriverRun mv(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs,
                 const std::string& data = kHap, const std::string& algo = "Morvelan") {
        std::vector<std::string> a = driverArgs;
        for (const char* w : {"-r", "ref.fa", "-i", "sample.bam"}) a.push_back(w);
        // The four words just pushed sit at the end, so size - 3 is the reference and size - 1 the
        // reads. With no driverArgs these are indexes 1 and 3. Both lines must run before "--algo"
        // is pushed, which would shift the positions.
        a[a.size() - 3] = data + "ref.fa";
        a[a.size() - 1] = data + "sample.bam";
        a.push_back("--algo");
        a.push_back(algo);
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        return runDriver(a);
    }
    // One line per record, in file order, with the genotype of each sample. Comparing two such
    // lists therefore also checks the order of records, and "0/1" differs from "0|1". The doubled
    // backslash leaves the \n for bcftools to expand.
    std::vector<std::string> sites(const std::string& file) {
        return splitLines(capture("bcftools query -f '%CHROM %POS %REF %ALT[ %GT]\\n' " + file));
    }
    // Checks that independent readers accept the file: bcftools parses it without a word, REF
    // agrees with the reference, and tabix finds a usable index. It suits compressed output only,
    // because of the index check.
    void expectValid(const std::string& file, const std::string& ref) {
        std::string err;
        // The records go to /dev/null and stderr is folded into stdout, so the captured text holds
        // nothing but warnings and errors. bcftools can warn and still exit with 0, which is why
        // the text is tested too.
        EXPECT_EQ(run("bcftools view " + file + " -Ou -o /dev/null 2>&1", &err), 0);
        EXPECT_EQ(err, "");
        // Breakend ALTs are no sequence to bcftools: it warns of them, while
        // every REF must still match the reference.
        EXPECT_EQ(capture("bcftools norm -c w -f " + ref + " " + file +
                          " -Ou -o /dev/null 2>&1 | grep -c REF_MISMATCH || true"),
                  "0\n");
        EXPECT_EQ(run("tabix -l " + file + " >/dev/null"), 0);
    }

    // Null until SetUp has passed the tool check, so path() must not be called before that.
    std::unique_ptr<TempDir> dir_;
};

TEST_F(MorvelanRun, CallsThePlantedVariantsWithTheirGenotypes) {
    const DriverRun r = mv({"-t", "4"}, {path("out.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sites(path("out.vcf.gz")), sites(kHap + "truth.vcf"));
    expectValid(path("out.vcf.gz"), kHap + "ref.fa");
    EXPECT_NE(
        capture("bcftools view -h " + path("out.vcf.gz") + " | grep -c '^##QuiravelCommandLine.Morvelan'"),
        "0\n");
    // No breakend header lines without bnd.
    EXPECT_EQ(capture("bcftools view -h " + path("out.vcf.gz") + " | grep -c 'BNDHAP' || true"), "0\n");
}

// Each restricted run is checked from both sides: no record of another type is present, and the
// count of the wanted type equals that of the truth.
TEST_F(MorvelanRun, VariantTypesSelectTheCalls) {
    ASSERT_EQ(mv({"-t", "2"}, {"--var_type", "snp", path("snp.vcf.gz")}).status, 0);
    ASSERT_EQ(mv({"-t", "2"}, {"--var_type", "indel", path("indel.vcf.gz")}).status, 0);
    const std::string snps = capture("bcftools view -H -v snps " + kHap + "truth.vcf | wc -l");
    const std::string indels = capture("bcftools view -H -v indels " + kHap + "truth.vcf | wc -l");
    // Without a nonzero count in the truth, an empty output would satisfy the comparisons below.
    ASSERT_NE(snps, "0\n");
    ASSERT_NE(indels, "0\n");
    // Capital -V leaves out the records that have the named type, so whatever remains here would
    // be a call of the wrong kind. Lower-case -v keeps them.
    EXPECT_EQ(capture("bcftools view -H -V snps " + path("snp.vcf.gz") + " | wc -l"), "0\n");
    EXPECT_EQ(capture("bcftools view -H -v snps " + path("snp.vcf.gz") + " | wc -l"), snps);
    EXPECT_EQ(capture("bcftools view -H -V indels " + path("indel.vcf.gz") + " | wc -l"), "0\n");
    EXPECT_EQ(capture("bcftools view -H -v indels " + path("indel.vcf.gz") + " | wc -l"), indels);
}

TEST_F(MorvelanRun, PhasesOnlyHeterozygousCallsInVcfMode) {
    const DriverRun r = mv({"-t", "2"}, {path("out.vcf.gz")}, kExample);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(capture("bcftools view -h " + path("out.vcf.gz") + " | grep -c 'FORMAT=<ID=PGT'"), "0\n");
    int phased = 0;
    for (const std::string& line :
         splitLines(capture("bcftools query -f '[%SAMPLE %GT %PGT\\n]' " + path("out.vcf.gz")))) {
        std::istringstream in(line);
        std::string sample, gt, pgt;
        in >> sample >> gt >> pgt;
        // bcftools prints "." for a missing value, which is what a call outside any phase group
        // shows. A homozygous 1/1 has to end up here, since the check below accepts only two
        // different alleles.
        if (pgt == ".") continue;
        ++phased;
        EXPECT_TRUE(gt == "0/1" || gt == "1/2") << line;
    }
    // Guards the loop above: if no call were phased, its expectation would never have been
    // evaluated.
    EXPECT_GT(phased, 0);
    // --phasing 0, and a haploid run without --phasing, write neither key.
    ASSERT_EQ(mv({"-t", "2"}, {"--phasing", "0", path("np.vcf.gz")}, kExample).status, 0);
    // grep -c prints 0 but exits with 1 when nothing matches; the "|| true" turns that into a
    // successful pipeline while the printed count stays.
    EXPECT_EQ(capture("bcftools view -h " + path("np.vcf.gz") + " | grep -c 'ID=PGT' || true"), "0\n");
    // Ploidy 1 on its own quietly goes without phasing. Asking for both, with --phasing 1 --ploidy
    // 1, is an error, as OptionErrorsWriteNothing checks.
    ASSERT_EQ(mv({"-t", "2"}, {"--ploidy", "1", path("hp.vcf.gz")}, kExample).status, 0);
    EXPECT_EQ(capture("bcftools view -h " + path("hp.vcf.gz") + " | grep -c 'ID=PGT\\|ID=PID' || true"),
              "0\n");
}

TEST_F(MorvelanRun, PhaseGroupsAcrossShardBordersAreKept) {
    // The example's phase group at 21064 and 21146 straddles a shard border
    // at 21100: each shard groups the whole region and writes its own sites.
    ASSERT_EQ(mv({"-t", "1"}, {path("one.vcf.gz")}, kExample).status, 0);
    // The first number sets the shard length, which places the border at 21100, between the two
    // sites of the group.
    ASSERT_EQ(mv({"-t", "4", "--traverse_param", "21100/1000"}, {path("four.vcf.gz")}, kExample).status, 0);
    // Only record lines are compared, because the header carries the command line and that differs
    // between the two runs.
    const std::string one = capture("bcftools view -H " + path("one.vcf.gz"));
    // The group is named after its first site: position, REF and ALT. Finding the name shows that
    // the group exists at all; equality alone would also hold if both runs had lost it.
    EXPECT_NE(one.find("21064_C_T"), std::string::npos);
    EXPECT_EQ(one, capture("bcftools view -H " + path("four.vcf.gz")));
}

// Every bad option must end the run with status 1 and its own message before the output file is
// created.
TEST_F(MorvelanRun, OptionErrorsWriteNothing) {
    // The second row has a word where a number belongs, so the file opens but does not parse.
    writeFile(path("bad.model"), "A 1 40 40\nA five 20 20\n");
    // The raw string stops just after an opening quote; the path and the closing quote and
    // brackets are appended to it. The result is a bundle whose stored options name the malformed
    // PCR model.
    writeFile(path("p.json"), R"({"model_ID":"","algo_name":"Morvelan","algo_param":["--pcr_indel_model",")" +
                                  path("bad.model") + "\"]}");
    // Training accepts the stored options as they are, so it is left to Morvelan to refuse them
    // when it loads the bundle, which the last case below relies on.
    ASSERT_EQ(runDriver({"--algo", "DNAModelTrain", "--param", path("p.json"), path("path.bundle")}).status,
              0);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The same malformed PCR file appears twice. Given directly it is reported as a bad PCR model,
    // but when it comes out of the bundle's stored options the whole bundle is called
    // incompatible.
    const Case cases[] = {
        {{"--var_type", "snp,sv"}, "Morvelan: unknown variant type sv"},
        {{"--min_base_qual_asm", "256"}, "Morvelan: invalid min_base_qual_asm 256"},
        {{"--apply", path("applied.vcf.gz")}, "Morvelan: cannot apply with a model"},
        {{"--pcr_indel_model", path("missing.model")}, "Morvelan: invalid PCR indel model "},
        {{"--phasing", "1", "--ploidy", "1"}, "Morvelan: phasing is only support for diploid samples"},
        {{"--trim_adaptor=x"}, "Morvelan: invalid trim_adaptor x"},
        {{"--pcr_indel_model", path("bad.model")}, "Morvelan: invalid PCR indel model file "},
        {{"--model", path("path.bundle")}, "Morvelan: Incompatible model file "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(path("out.vcf.gz"));
        const DriverRun r = mv({}, args);
        EXPECT_EQ(r.status, 1) << c.message;
        // Matched as a substring, since some messages go on with a path that changes from run to
        // run.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(path("out.vcf.gz"))) << c.message;
    }
    // --apply has no place in a merge.
    const DriverRun m = runDriver(
        {"--algo", "Morvelan", "--merge", "--apply", path("a.vcf.gz"), path("m.vcf.gz"), kHap + "truth.vcf"});
    EXPECT_EQ(m.status, 1);
    EXPECT_FALSE(exists(path("m.vcf.gz")));
}

// These options alter how reads are trimmed, filtered or assembled. Each set is run on its own,
// and the planted variants are clear enough that sites and genotypes must still equal the truth.
TEST_F(MorvelanRun, OptionsThatChangeTheFrameStillCallTheVariants) {
    writeFile(path("pcr.model"), "A 1 40 40\nA 5 20 20\nAC 1 40 40\n");
    const std::vector<std::vector<std::string>> variants = {
        {"--pcr_indel_model", path("pcr.model")},
        {"--trim_str_errors", "2", "--trim_large_insert", "20"},
        {"--trim_adaptor", "--filter_chimeric_reads", "0", "--prune_min_depth", "1000"},
        {"--assemble_mode", "1"},
        {"--min_base_qual_asm", "10", "--active_thresh", "0.002"},
    };
    for (const auto& v : variants) {
        std::vector<std::string> args = v;
        args.push_back(path("v.vcf.gz"));
        const DriverRun r = mv({"-t", "2"}, args);
        ASSERT_EQ(r.status, 0) << v[0] << r.err;
        EXPECT_EQ(sites(path("v.vcf.gz")), sites(kHap + "truth.vcf")) << v[0];
    }
}

// The given sites are the truth itself, compressed and indexed first. Both algorithms run with
// identical options, so the difference in output comes from the algorithm alone.
TEST_F(MorvelanRun, GivenSitesAreWrittenWithoutUsableReads) {
    // No read reaches mapping quality 70: the Haplotyper writes nothing,
    // Morvelan every given site, its QUAL from the allele-count model alone.
    expectRun("bgzip -c " + kHap + "truth.vcf > " + path("given.vcf.gz") + " && tabix -f " +
              path("given.vcf.gz"));
    for (const char* algo : {"Haplotyper", "Morvelan"}) {
        const std::string out = path(std::string(algo) + ".vcf.gz");
        const DriverRun r =
            mv({"-t", "2"}, {"--given", path("given.vcf.gz"), "--min_map_qual", "70", out}, kHap, algo);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string got = capture("bcftools query -f '%CHROM %POS %REF %ALT\\n' " + out);
        if (std::string(algo) == "Haplotyper") {
            EXPECT_EQ(got, "");
        } else {
            // Genotypes are left out of this comparison, unlike in sites(): with no usable read
            // there is nothing to reproduce the truth's genotypes from.
            EXPECT_EQ(got, capture("bcftools query -f '%CHROM %POS %REF %ALT\\n' " + kHap + "truth.vcf"));
        }
    }
}

// ---- breakends ------------------------------------------------------------------

struct Junction {
    // One side of a planted insertion. `trailing` means that the inserted bases follow the
    // position, otherwise they precede it. `flank` is the stretch of insertion next to the
    // junction and must hold at least 15 bases, because matchesJunction takes bases 5 to 14 of it.
    int pos;
    bool trailing;
    std::string flank;
};

// Reads the tab-separated truth, using columns 2, 3 and 5. std::stoi throws on text that is no
// number, so the table cannot have a header line. Any orientation other than "trail" is taken as
// leading.
std::vector<Junction> junctions() {
    std::vector<Junction> out;
    for (const std::string& line : splitLines(readFile(kBnd + "junctions.tsv"))) {
        const std::vector<std::string> f = splitTabs(line);
        out.push_back({std::stoi(f[1]), f[2] == "trail", f[4]});
    }
    return out;
}

// True when `alt` is a breakend of the junction's orientation whose first
// (trailing) or last (leading) 20 clipped bases are the inserted flank, a
// few bases of slack allowed where the aligner moved the junction.
bool matchesJunction(const std::string& alt, const Junction& j) {
    // Ensures at least 22 clipped bases once the anchor base and the dot are removed. It also
    // keeps back() and front() below from being called on an empty string.
    if (alt.size() < 24) return false;
    // A trailing breakend reads as anchor base, clipped bases, dot. The middle ten bases of the
    // flank should start at offset 5 of the clip; offsets 0 to 11 are accepted, so the junction
    // may be off by five bases one way and six the other.
    if (j.trailing) {
        if (alt.back() != '.') return false;
        const std::string clipped = alt.substr(1, alt.size() - 2);
        return clipped.find(j.flank.substr(5, 10)) != std::string::npos &&
               clipped.find(j.flank.substr(5, 10)) < 12;
    }
    if (alt.front() != '.') return false;
    const std::string clipped = alt.substr(1, alt.size() - 2);
    // For a leading breakend the flank lies at the end of the clip, so the search runs from the
    // right and the distance is measured from the end. With a 20-base flank and a 100-base clip,
    // the exact place is 85, a distance of 15. A match at 73 gives 27 and passes; one at 72 gives
    // 28 and fails.
    const size_t at = clipped.rfind(j.flank.substr(5, 10));
    return at != std::string::npos && clipped.size() - at < 28;
}

TEST_F(MorvelanRun, BreakendsAtThePlantedJunctions) {
    const DriverRun r = mv({"-t", "4"}, {"--var_type", "all", path("bnd.vcf.gz")}, kBnd);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = path("bnd.vcf.gz");
    expectValid(out, kBnd + "ref.fa");
    // Collected over all records first, because the search below goes from the truth to the calls
    // and not the other way round.
    std::vector<std::pair<int, std::string>> bnds; // POS, ALT
    for (const std::string& line :
         splitLines(capture("bcftools query -f '%POS\\t%ALT\\t%INFO/SVTYPE\\t%INFO/BNDHAP\\n' " + out))) {
        const std::vector<std::string> f = splitTabs(line);
        std::vector<std::string> alts, haps;
        // ALT and BNDHAP are both comma-separated lists. Entry k of one belongs to entry k of the
        // other, so they are split alike and indexed together.
        std::stringstream a(f[1]), h(f[3]);
        for (std::string w; std::getline(a, w, ',');) alts.push_back(w);
        for (std::string w; std::getline(h, w, ',');) haps.push_back(w);
        bool any = false;
        for (size_t k = 0; k < alts.size(); ++k) {
            // A single breakend is written with a dot in place of the unknown mate, at the front
            // or at the back. No sequence allele contains one.
            const bool bnd = alts[k].front() == '.' || alts[k].back() == '.';
            if (!bnd) continue;
            any = true;
            bnds.push_back({std::stoi(f[0]), alts[k]});
            // BNDHAP: one value per ALT, the breakend's with bases, "|" and a CIGAR holding its clip.
            ASSERT_EQ(haps.size(), alts.size()) << line;
            const size_t bar = haps[k].find('|');
            ASSERT_NE(bar, std::string::npos) << line;
            // The search starts at the bar, so that only the CIGAR part can supply the S of a soft
            // clip.
            EXPECT_NE(haps[k].find('S', bar), std::string::npos) << line;
        }
        // SVTYPE belongs to the whole record: one breakend among several ALTs is enough to set it,
        // and a record without any must lack the key, which bcftools prints as ".".
        EXPECT_EQ(f[2], any ? "BND" : ".") << line;
    }
    // Each planted side needs a call within 10 bases that also has the right orientation and
    // inserted sequence; position alone does not count.
    for (const Junction& j : junctions()) {
        bool found = false;
        for (const auto& [pos, alt] : bnds)
            if (std::abs(pos - j.pos) <= 10 && matchesJunction(alt, j)) found = true;
        EXPECT_TRUE(found) << "junction side " << j.pos << (j.trailing ? " trail" : " lead");
    }

    // The default types write no breakend and no breakend header lines.
    ASSERT_EQ(mv({"-t", "4"}, {path("def.vcf.gz")}, kBnd).status, 0);
    EXPECT_EQ(capture("bcftools view -H " + path("def.vcf.gz") + " | cut -f5 | grep -c '\\.' || true"),
              "0\n");
    EXPECT_EQ(capture("bcftools view -h " + path("def.vcf.gz") + " | grep -c 'BNDHAP\\|SVTYPE' || true"),
              "0\n");
}

// Results must depend neither on threads nor on where shards end. Shards of 2000 bases cut the 12
// kb fixture into about six pieces, so the runs being compared have quite different borders.
TEST_F(MorvelanRun, SameRecordsAtAnyThreadCount) {
    ASSERT_EQ(mv({"-t", "1"}, {"--var_type", "all", path("t1.vcf.gz")}, kBnd).status, 0);
    ASSERT_EQ(mv({"-t", "8", "--traverse_param", "2000/500"}, {"--var_type", "all", path("t8.vcf.gz")}, kBnd)
                  .status,
              0);
    const std::string a = capture("bcftools view -H " + path("t1.vcf.gz"));
    EXPECT_NE(a, "");
    EXPECT_EQ(a, capture("bcftools view -H " + path("t8.vcf.gz")));
    // Repeated in gVCF mode because its reference blocks span many positions; a block cut at a
    // shard border would show up as a different record.
    ASSERT_EQ(mv({"-t", "1"}, {"--emit_mode", "gvcf", path("g1.g.vcf.gz")}, kBnd).status, 0);
    ASSERT_EQ(
        mv({"-t", "8", "--traverse_param", "5000/1000"}, {"--emit_mode", "gvcf", path("g8.g.vcf.gz")}, kBnd)
            .status,
        0);
    EXPECT_EQ(capture("bcftools view -H " + path("g1.g.vcf.gz")),
              capture("bcftools view -H " + path("g8.g.vcf.gz")));
}

// With bnd as the only type, the haplotype BAM must still be a complete file, and each record
// written must have a breakend in its ALT column.
TEST_F(MorvelanRun, HaplotypeBamOfBreakendCalls) {
    const DriverRun r =
        mv({"-t", "2"}, {"--var_type", "bnd", "--bam_output", path("hap.bam"), path("b.vcf.gz")}, kBnd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run("samtools quickcheck " + path("hap.bam")), 0);
    // grep -vc counts the lines without a dot, in other words the records with no breakend.
    EXPECT_EQ(capture("bcftools view -H " + path("b.vcf.gz") + " | cut -f5 | grep -vc '\\.' || true"), "0\n");
}

// ---- --apply ----------------------------------------------------------------------

// A genotype model trained on Morvelan's own calls of the example, made
// once: a stencil bundle with a model ID, calls made with it, labelled
// against the example's truth, then trained.
struct TrainedModel {
    // All training files live in `dir`, and `bundle` is set only once labelling has succeeded.
    std::string bundle, dir;
    // Stays false when any step returns early. gtest's fatal assertions cannot be used in a
    // constructor, so the failure is recorded here and reported by MorvelanApply::SetUp.
    bool ok = false;
    TrainedModel() {
        dir = makeTempDir("morvelan_model_");
        const std::string d = dir + "/";
        const std::string ref = kExample + "ref.fa", bam = kExample + "sample.bam";
        // No parameters written as an empty object, as training stencils
        // usually are: Morvelan takes it as an empty list.
        writeFile(d + "p.json", R"({"model_ID":"m53","algo_name":"Morvelan","algo_param":{}})");
        writeFile(d + "hp.json", R"({"num_trees": 30, "early_stopping_round": 8, "learning_rate": 0.2,
                                     "num_leaves": 7, "INDEL": {"num_trees": 20}})");
        if (runDriver({"--algo", "DNAModelTrain", "--param", d + "p.json", d + "stencil.bundle"}).status != 0)
            return;
        // The calls are made with the stencil bundle, and the same bundle is handed to the
        // training step below.
        if (runDriver({"-t", "4", "-r", ref, "-i", bam, "--algo", "Morvelan", "--model", d + "stencil.bundle",
                       d + "calls.vcf.gz"})
                .status != 0)
            return;
        // The labelling script gets the calls as plain text, so they are unpacked first. Its two
        // results, the labelled calls and the matching truth, are then compressed and indexed for
        // training. The commands are chained with &&, so one failure stops the rest.
        if (run("zcat " + d + "calls.vcf.gz > " + d + "calls.vcf && /usr/bin/python3 " +
                std::string(TEST_DATA_DIR) + "/vmodel/label-calls.py " + d + "calls.vcf " + kHap +
                "example.truth.vcf " + d + "lab.vcf " + d + "t2.vcf && bgzip -f " + d +
                "lab.vcf && tabix -f " + d + "lab.vcf.gz && bgzip -f " + d + "t2.vcf && tabix -f " + d +
                "t2.vcf.gz") != 0)
            return;
        bundle = d + "m.bundle";
        ok = runDriver({"-t", "4", "-r", ref, "--algo", "DNAModelTrain", "--model", d + "stencil.bundle",
                        "--hyper_param", d + "hp.json", "--vcf", d + "lab.vcf.gz", "--truth", d + "t2.vcf.gz",
                        bundle})
                 .status == 0;
    }
    // Also runs after a failed setup, since an early return still leaves a fully constructed
    // object.
    ~TrainedModel() { removeTree(dir); }
};

const TrainedModel& trainedModel() {
    // Built on the first call and shared by every later test in the process, including a failed
    // result, which is not tried again. Tests must therefore leave the bundle untouched. It is
    // removed at program exit.
    static TrainedModel m;
    return m;
}

class MorvelanApply : public MorvelanRun {
protected:
    void SetUp() override {
        MorvelanRun::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the body
        // would go on and train a model without the tools it needs.
        if (IsSkipped()) return;
        // Asked for by full path because the labelling command runs exactly this interpreter.
        if (!haveTool("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
        // This first call is what triggers the training, hence its place after all tool checks.
        ASSERT_TRUE(trainedModel().ok) << "the model could not be trained";
    }
};

// Records written by --apply during the run must equal those of a separate DNAModelApply over the
// finished output. The cases vary thread count, compressed and plain output, and gVCF.
TEST_F(MorvelanApply, WritesTheRecordsOfTheStreamedApplier) {
    const std::string& bundle = trainedModel().bundle;
    struct Case {
        const char* threads;
        const char* out;
        bool gvcf;
    };
    const Case cases[] = {{"1", "o1.vcf.gz", false},
                          {"8", "o8.vcf.gz", false},
                          {"8", "p8.vcf", false},
                          {"1", "p1.vcf", false},
                          {"8", "g8.g.vcf.gz", true}};
    for (const Case& c : cases) {
        // The prefix goes in front of the name so that the suffix is kept: "o1.vcf.gz" becomes
        // "a.o1.vcf.gz", and both files have the same format.
        const std::string out = path(c.out), applied = path(std::string("a.") + c.out);
        std::vector<std::string> args = {"--model", bundle, "--apply", applied};
        if (c.gvcf) {
            args.push_back("--emit_mode");
            args.push_back("gvcf");
        }
        args.push_back(out);
        const DriverRun r = mv({"-t", c.threads}, args, kExample);
        ASSERT_EQ(r.status, 0) << c.out << r.err;
        const std::string peer = path(std::string("r.") + c.out);
        // Reads the unapplied output of the very run that also wrote `applied`, so both appliers
        // see the same input records.
        const DriverRun p = runDriver({"--algo", "DNAModelApply", "-m", bundle, "-v", out, peer});
        ASSERT_EQ(p.status, 0) << p.err;
        const std::string mine = capture("bcftools view -H " + applied);
        EXPECT_NE(mine, "") << c.out;
        EXPECT_EQ(mine, capture("bcftools view -H " + peer)) << c.out;
        const std::string name = c.out;
        // The kind of index follows the suffix: a compressed file must be readable through tabix,
        // while plain text gets an .idx file beside it.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) {
            EXPECT_EQ(run("tabix -l " + applied + " >/dev/null 2>&1"), 0) << c.out;
        } else {
            EXPECT_TRUE(exists(applied + ".idx")) << c.out;
        }
        if (!c.gvcf) {
            EXPECT_NE(capture("bcftools view -h " + applied + " | grep -c 'ID=ML_PROB'"), "0\n");
        }
    }
}

TEST_F(MorvelanApply, RefusedBeforeAnyOutput) {
    const std::string& bundle = trainedModel().bundle;
    const std::string out = path("out.vcf.gz");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The applied file may not be the output, the output's index or the model bundle, as writing
    // one would destroy the other. A pipe or device is refused because the applier follows the
    // output as a file that grows.
    const Case cases[] = {
        {{"--model", bundle, "--apply", out, out}, "collides"},
        {{"--model", bundle, "--apply", out + ".tbi", out}, "collides"},
        {{"--model", bundle, "--apply", bundle, out}, "collides"},
        {{"--model", bundle, "--apply", path("a.vcf.gz"), "-"}, "regular output"},
        {{"--model", bundle, "--apply", path("a.vcf.gz"), "/dev/null"}, "regular output"},
        {{"--model", path("missing.bundle"), "--apply", path("a.vcf.gz"), out}, "Error loading model file"},
    };
    for (const Case& c : cases) {
        const DriverRun r = mv({"-t", "2"}, c.args, kExample);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
        // The second output must be absent too: a bad model or an unusable main output is noticed
        // before either file is opened.
        EXPECT_FALSE(exists(path("a.vcf.gz")));
    }
}

TEST_F(MorvelanApply, PumpFollowsAGrowingFile) {
    // The output of a finished run, fed to the applier in pieces: the pump
    // follows the file as it grows, and the end byte arrives while it is
    // still behind.
    const std::string& bundle = trainedModel().bundle;
    const std::string whole = path("whole.vcf");
    ASSERT_EQ(mv({"-t", "2"}, {"--model", bundle, whole}, kExample).status, 0);
    const std::string text = readFile(whole);
    const size_t headerEnd = text.find("\n#CHROM");
    ASSERT_NE(headerEnd, std::string::npos);
    // The search above matches the newline before the column line, so the search for the next one
    // starts a character later. The result is the offset of the first record, just past the
    // complete header.
    const size_t bodyStart = text.find('\n', headerEnd + 1) + 1;
    // The descriptors the applier could leave open: sockets and files of
    // this test's directory, with what they name. Worker threads of the
    // model's runtime wind down on their own after the run and may read a
    // system file for a moment as they go; those are not the applier's.
    const std::string dir = path("");
    // Maps each descriptor number to what it names, so that a number closed and reused for another
    // file still shows up as a difference.
    auto held = [&dir]() {
        std::map<std::string, std::string> open;
        for (const std::string& fd : listDir("/proc/self/fd")) {
            char target[4096];
            const ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
            // A descriptor can be closed between listing and reading, as the one used for the
            // listing itself is; readlink then fails and the entry is passed over.
            if (n <= 0) continue;
            // readlink adds no terminating zero, so the length it returned is needed to build the
            // string.
            const std::string name(target, static_cast<size_t>(n));
            if (name.compare(0, 7, "socket:") == 0 || name.compare(0, dir.size(), dir) == 0) open[fd] = name;
        }
        return open;
    };

    for (bool headerOnly : {false, true}) {
        const auto before = held();
        const std::string growing = path(headerOnly ? "h.vcf" : "g.vcf");
        const std::string applied = path(headerOnly ? "ah.vcf" : "ag.vcf");
        // Cuts the text in the middle of the header, so the applier starts on a file whose header
        // is still incomplete.
        writeFile(growing, text.substr(0, bodyStart / 2));
        {
            // The inner scope destroys the applier before the descriptors are counted again.
            Morvelan::ModelApply apply(growing, applied, bundle, "Morvelan");
            apply.start(nullptr, growing);
            FILE* f = fopen(growing.c_str(), "a");
            ASSERT_NE(f, nullptr);
            // The header-only round stops at the first record, the other goes on to the end of the
            // text. If the header took 6000 bytes, 3000 would already be in the file and the
            // header-only round would append the other 3000.
            const std::string rest =
                text.substr(bodyStart / 2, (headerOnly ? bodyStart : text.size()) - bodyStart / 2);
            for (size_t at = 0; at < rest.size(); at += 4096) {
                fwrite(rest.data() + at, 1, std::min<size_t>(4096, rest.size() - at), f);
                // Pushes each piece out of the stdio buffer, since the applier sees only what has
                // reached the file.
                fflush(f);
                if (at == 0) apply.signalEnd(); // the end byte while the pump is behind
            }
            fclose(f);
            // Called after fclose, when the file has its final content.
            apply.finish();
            // -1 is no valid descriptor: finish has to give up this end of the pair itself and not
            // leave it to the destructor.
            EXPECT_EQ(apply.sockets[1], -1);
        }
        EXPECT_EQ(held(), before);
        const std::string peer = path(headerOnly ? "rh.vcf" : "rg.vcf");
        ASSERT_EQ(runDriver({"--algo", "DNAModelApply", "-m", bundle, "-v", growing, peer}).status, 0);
        EXPECT_EQ(capture("bcftools view -H " + applied), capture("bcftools view -H " + peer));
        if (headerOnly) {
            // A file without records must still give an output that bcftools can read, with a
            // header and nothing after it.
            EXPECT_EQ(capture("bcftools view -H " + applied + " | wc -l"), "0\n");
        }
    }
}

} // namespace
} // namespace quiravel
