// What a new user meets first: the README's usage commands, run exactly as
// written on the bundled example with their outputs checked by samtools and
// bcftools, and the set-up scripts behind `make demo`, `make test` and
// `make install`.
// test-processors: 2 FirstContact.ReadmeLongReadSvCommandsRunAsWritten
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

const std::string& kRoot = drivertest::kRepo;

// The usage commands of the README: the lines of its indented code blocks in
// the Usage section that call the built driver.
std::vector<std::string> readmeCommands() {
    const std::string readme = testutil::readFile(kRoot + "/README.md");
    const size_t from = readme.find("\n## Usage\n");
    const size_t to = readme.find("\n## ", from + 1);
    EXPECT_NE(from, std::string::npos);
    std::vector<std::string> commands;
    std::istringstream in(readme.substr(from, to - from));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("    build/src/driver/driver ", 0) == 0) commands.push_back(line.substr(4));
    return commands;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::set<std::string> lines(const std::string& text) {
    std::set<std::string> out;
    for (const std::string& l : testutil::splitLines(text))
        if (!l.empty()) out.insert(l);
    return out;
}

// Every job the README promises a command for has one.
TEST(FirstContact, ReadmeHasACommandForEveryJob) {
    const std::vector<std::string> commands = readmeCommands();
    auto has = [&](const std::vector<std::string>& parts) {
        return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) {
            for (const std::string& p : parts)
                if (c.find(p) == std::string::npos) return false;
            return true;
        });
    };
    EXPECT_TRUE(has({"-i examples/sample.bam", "--algo ReadWriter", ".cram"})) << "BAM to CRAM";
    EXPECT_TRUE(has({"--algo LocusCollector"}));
    EXPECT_TRUE(has({"--algo Dedup", "--score_info"}));
    EXPECT_TRUE(has({" -q examples/recal.table"}));
    EXPECT_TRUE(has({"--algo Genotyper"}));
    EXPECT_TRUE(has({"--algo Haplotyper", ".vcf.gz"}));
    EXPECT_TRUE(has({"--algo Haplotyper", "--emit_mode gvcf"}));
    EXPECT_TRUE(has({"--algo GVCFtyper", "sample1.g.vcf.gz", "sample2.g.vcf.gz"}));
    EXPECT_TRUE(has({"--interval examples/regions.bed"}));
    EXPECT_TRUE(has({"--interval 20_2000001_2100000:"}));
    EXPECT_TRUE(has({"--algo Morvelan", "--trim_adaptor="})) << "an optional value in the option's word";
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const std::string& c) {
        size_t n = 0;
        for (size_t at = 0; (at = c.find("--algo ", at)) != std::string::npos; ++at) ++n;
        return n >= 3;
    })) << "several metrics in one pass";
}

// The commands run as written, in README order, from a directory laid out as
// the top of the tree (the examples and the built driver where the README
// says), on one thread where they name no thread count; every one succeeds
// and its outputs pass the independent checks.
TEST(FirstContact, ReadmeCommandsRunAsWrittenOnTheExample) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    testutil::TempDir top("readme_");
    testutil::expectRun("mkdir -p " + top.path("build/src/driver") + " && ln -s " + kRoot + "/examples " +
                        top.path("examples") + " && ln -s " + drivertest::kDriver + " " +
                        top.path("build/src/driver/driver"));
    const std::vector<std::string> commands = readmeCommands();
    ASSERT_GE(commands.size(), 10u);
    std::vector<std::string> outputs;
    const std::string driver = "build/src/driver/driver";
    for (std::string c : commands) {
        // A command that names no thread count gets the fixture's.
        c = drivertest::driverCommand(c.substr(driver.size() + 1), driver);
        const int status = testutil::run("cd " + top.path() + " && " + c + " 2> " + top.path("log"));
        ASSERT_EQ(status, 0) << c << "\n" << testutil::readFile(top.path("log"));
        for (const std::string& w : words(c))
            if (w.rfind("examples/", 0) != 0 &&
                (w.size() > 4 && (w.find('.') != std::string::npos) && w.find('/') == std::string::npos))
                outputs.push_back(w);
    }
    EXPECT_GE(outputs.size(), 15u);
    const std::string ref = kRoot + "/examples/ref.fa";
    const std::string count = testutil::capture("samtools view -c " + kRoot + "/examples/sample.bam");
    for (const std::string& o : outputs) {
        const std::string p = top.path(o);
        EXPECT_TRUE(testutil::exists(p)) << o;
        if (o.size() > 4 && (o.substr(o.size() - 4) == ".bam" || o.substr(o.size() - 5) == ".cram")) {
            EXPECT_EQ(testutil::run("samtools quickcheck " + p), 0) << o;
            EXPECT_EQ(testutil::capture("samtools view -c -T " + ref + " " + p), count) << o;
        } else if (o.size() > 7 && o.substr(o.size() - 7) == ".vcf.gz") {
            EXPECT_EQ(testutil::run("bcftools view -Ou -o /dev/null " + p + " 2>/dev/null"), 0) << o;
            EXPECT_TRUE(testutil::exists(p + ".tbi")) << o;
        } else if (o.size() > 4 && o.substr(o.size() - 4) == ".txt") {
            EXPECT_GT(testutil::fileSize(p), 0) << o;
        }
    }
    // The joint call set holds the three samples of the bundled gVCFs.
    EXPECT_EQ(testutil::capture("bcftools query -l " + top.path("joint.vcf.gz")),
              "sample1\nsample2\nsample3\n");
    // The recalibration table lowers qualities from 20 up by one, the rest
    // stay: the summed qualities of the first reads show it.
    const std::string sumQuals =
        " | head -n 200 | cut -f 11 | fold -w 1 | od -An -tu1 -v | tr -s ' ' '\\n' | "
        "awk 'NF { s += $1 } END { print s }'";
    const std::string before =
        testutil::capture("samtools view " + kRoot + "/examples/sample.bam" + sumQuals);
    const std::string after = testutil::capture("samtools view " + top.path("recal.bam") + sumQuals);
    EXPECT_NE(before, after);
    // Interval runs call nothing outside their intervals.
    const std::string outside = testutil::capture("bcftools view -H -t ^20_2000001_2100000:10001-30000,"
                                                  "20_2000001_2100000:60001-70000 " +
                                                  top.path("region.vcf.gz") + " | wc -l");
    EXPECT_EQ(outside, "0\n");
}

// The lines of the README's indented code blocks in the Usage section, a
// block per entry, lines ending in a backslash joined with the next.
std::vector<std::vector<std::string>> usageBlocks() {
    const std::string readme = testutil::readFile(kRoot + "/README.md");
    const size_t from = readme.find("\n## Usage\n");
    const size_t to = readme.find("\n## ", from + 1);
    std::vector<std::vector<std::string>> blocks;
    bool inBlock = false;
    std::istringstream in(readme.substr(from, to - from));
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 4, "    ") != 0) {
            inBlock = false;
            continue;
        }
        if (!inBlock) blocks.emplace_back();
        inBlock = true;
        std::string text = line.substr(4);
        if (!blocks.back().empty() && !blocks.back().back().empty() && blocks.back().back().back() == '\\') {
            blocks.back().back().pop_back();
            blocks.back().back() += " " + text.substr(text.find_first_not_of(' '));
        } else {
            blocks.back().push_back(text);
        }
    }
    return blocks;
}

// The option names a help text lists ("-x" and "--name" of each entry).
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> out;
    for (const std::string& line : testutil::splitLines(help)) {
        std::string rest = line;
        if (rest.compare(0, 3, "  -") == 0 && rest.size() > 4 && rest[4] == ',') {
            out.insert(rest.substr(2, 2));
            rest = "  " + rest.substr(5);
        }
        const size_t at = rest.find("--");
        if (at == std::string::npos || rest.find_first_not_of(' ') != at) continue;
        out.insert(rest.substr(at, rest.find_first_of(" [", at) - at));
    }
    return out;
}

// The paragraphs of the README's list of algorithms in the Usage section,
// "- `NAME`: text", each as the algorithm's name and its text, wrapped lines
// joined.
std::vector<std::pair<std::string, std::string>> algorithmParagraphs() {
    const std::string readme = testutil::readFile(kRoot + "/README.md");
    const size_t from = readme.find("\n## Usage\n");
    const size_t to = readme.find("\n## ", from + 1);
    std::vector<std::pair<std::string, std::string>> out;
    bool inParagraph = false;
    std::istringstream in(readme.substr(from, to - from));
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 3, "- `") == 0) {
            const size_t end = line.find('`', 3);
            out.emplace_back(line.substr(3, end - 3), line.substr(end + 1));
            inParagraph = true;
        } else if (inParagraph && line.compare(0, 2, "  ") == 0 && line.compare(0, 4, "    ") != 0) {
            out.back().second += " " + line.substr(2);
        } else {
            inParagraph = false;
        }
    }
    return out;
}

// The options that the backticked spans of a text give ("--name", "-x"),
// without an attached value ("--name=1", "--name[=VALUE]").
std::vector<std::string> backtickedOptions(const std::string& text) {
    std::vector<std::string> out;
    for (size_t open = text.find('`'); open != std::string::npos;) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        for (const std::string& w : words(text.substr(open + 1, close - open - 1)))
            if (w.size() >= 2 && w[0] == '-' && !isdigit(static_cast<unsigned char>(w[1])))
                out.push_back(w.substr(0, w.find_first_of("=[")));
        open = text.find('`', close + 1);
    }
    return out;
}

// Every option that a README command gives, to the driver or to an
// algorithm, is listed by the help of the driver or of that algorithm; so is
// every option that the README's paragraph of an algorithm tells users to
// type (in backticks), by that algorithm's help or the driver's.
TEST(FirstContact, ReadmeOptionsAreInTheHelp) {
    const std::string& driver = drivertest::kDriver;
    const std::set<std::string> driverOptions = helpOptions(testutil::outputOf(driver + " --help 2>&1"));
    std::map<std::string, std::set<std::string>> algoOptions;
    auto optionsOf = [&](const std::string& algo) -> const std::set<std::string>& {
        if (!algoOptions.count(algo))
            algoOptions[algo] = helpOptions(testutil::outputOf(driver + " --help algo " + algo + " 2>&1"));
        return algoOptions[algo];
    };
    size_t checked = 0;
    for (const auto& block : usageBlocks())
        for (const std::string& line : block) {
            std::vector<std::string> w = words(line);
            if (w.empty() || (w[0] != "driver" && w[0] != "build/src/driver/driver")) continue;
            std::string algo;
            for (size_t i = 1; i < w.size(); ++i) {
                if (w[i] == "#") break;
                if (w[i] == "--algo" && i + 1 < w.size()) {
                    algo = w[++i];
                    continue;
                }
                if (w[i].size() < 2 || w[i][0] != '-' || isdigit(static_cast<unsigned char>(w[i][1])))
                    continue;
                const std::string option = w[i].substr(0, w[i].find('='));
                const std::set<std::string>& listed = algo.empty() ? driverOptions : optionsOf(algo);
                EXPECT_TRUE(listed.count(option))
                    << option << " of " << (algo.empty() ? "driver" : algo) << " in\n"
                    << line;
                ++checked;
            }
        }
    EXPECT_GT(checked, 100u);
    const auto paragraphs = algorithmParagraphs();
    EXPECT_GE(paragraphs.size(), 40u);
    size_t named = 0;
    for (const auto& p : paragraphs)
        for (const std::string& option : backtickedOptions(p.second)) {
            EXPECT_TRUE(optionsOf(p.first).count(option) || driverOptions.count(option))
                << option << " in the paragraph of " << p.first;
            ++named;
        }
    EXPECT_GT(named, 50u);
}

// The README's LongReadSV commands, run as written in README order on the
// long-read fixture: calls with the keep-all model, stage by stage, the
// training tables of stage 99 and a model of stage 98. The fixture's
// contigs are named 20 and 21, whose rows stage 99 puts in the test table,
// so stage 98 is given the tables of make_training_tables.py instead.
TEST(FirstContact, ReadmeLongReadSvCommandsRunAsWritten) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "pbsim", "minimap2", "bgzip", "tabix", "bcftools");
    std::vector<std::string> commands;
    for (const auto& block : usageBlocks())
        if (std::any_of(block.begin(), block.end(), [](const std::string& l) {
                return l.find("--algo LongReadSV") != std::string::npos;
            }))
            for (const std::string& l : block)
                if (!l.empty() && l[0] != '#') commands.push_back(l);
    ASSERT_GE(commands.size(), 8u);
    std::string err;
    const std::string data = kRoot + "/tests/data/sv/";
    const std::string fixture =
        testutil::sharedFixture("longread-readme", "sh " + data + "make_longread_fixture.sh",
                                {data + "make_longread_fixture.sh", data + "make_longread_fixture.py"}, &err);
    ASSERT_FALSE(fixture.empty()) << err;
    testutil::TempDir top("readme_lr_");
    const std::string d = top.path();
    testutil::expectRun("mkdir " + d + "/bin && ln -s " + drivertest::kDriver + " " + d + "/bin/driver");
    testutil::expectRun("cd " + d + " && cp " + fixture + "/ref.fa " + fixture + "/ref.fa.fai " + fixture +
                        "/truth.bed . && cp " + fixture + "/reads.bam long.bam && cp " + fixture +
                        "/reads.bam.bai long.bam.bai && bgzip -c " + fixture +
                        "/truth.vcf > truth.vcf.gz && tabix -p vcf truth.vcf.gz");
    testutil::expectRun("mkdir " + d + "/tables && /usr/bin/python3 " + data + "make_training_tables.py " +
                        d + "/tables 5");
    for (std::string c : commands) {
        // Two threads where a command says N, one where it names none.
        for (size_t at; (at = c.find("-t N ")) != std::string::npos;) c.replace(at, 5, "-t 2 ");
        if (c.compare(0, 7, "driver ") == 0) c = drivertest::driverCommand(c.substr(7), "driver");
        if (c.find("--train_param train.json") != std::string::npos)
            for (const char* t : {"train", "valid", "test"})
                testutil::expectRun("cp " + d + "/tables/" + t + ".csv " + d + "/cand.txt_" + t + ".csv");
        const int status =
            testutil::run("cd " + d + " && PATH=" + d + "/bin:$PATH " + c + " 2> " + d + "/log");
        ASSERT_EQ(status, 0) << c << "\n" << testutil::readFile(d + "/log");
    }
    // Both ways of calling give the same insertions and deletions, and
    // nothing else.
    const std::string query = "bcftools query -f '%CHROM %POS %INFO/SVTYPE %INFO/SVLEN\\n' ";
    const std::string calls = testutil::capture(query + d + "/calls.vcf.gz");
    EXPECT_EQ(calls, testutil::capture(query + d + "/stage2.vcf.gz"));
    EXPECT_NE(calls.find(" INS "), std::string::npos) << calls;
    EXPECT_NE(calls.find(" DEL "), std::string::npos) << calls;
    for (const std::string& l : testutil::splitLines(calls)) {
        if (l.empty()) continue;
        EXPECT_TRUE(l.find(" INS ") != std::string::npos || l.find(" DEL ") != std::string::npos) << l;
    }
    for (const char* t : {"_all", "_test"})
        EXPECT_GT(testutil::fileSize(d + "/cand.txt" + t + ".csv"), 100) << t;
    EXPECT_GT(testutil::fileSize(d + "/trained.model"), 0);
}

// install-deps.sh: --runtime (the demo) leaves the test-only packages out,
// the default installs both sets, --list installs nothing.
TEST(FirstContact, InstallDepsListsRuntimeAndTestSets) {
    const std::string script = "bash " + kRoot + "/scripts/install-deps.sh";
    const std::set<std::string> runtime = lines(testutil::capture(script + " --runtime --list"));
    const std::set<std::string> tests = lines(testutil::capture(script + " --test --list"));
    const std::set<std::string> all = lines(testutil::capture(script + " --list"));
    for (const char* p :
         {"cmake", "ninja-build", "zlib1g-dev", "libdeflate-dev", "samtools", "bcftools", "tabix", "python3"})
        EXPECT_TRUE(runtime.count(p)) << p;
    for (const char* p : {"libgtest-dev", "qemu-user", "freebayes", "art-nextgen-simulation-tools",
                          "shapeit4-example", "htslib-test", "mosdepth", "dwgsim", "clang"}) {
        EXPECT_FALSE(runtime.count(p)) << p;
        EXPECT_TRUE(tests.count(p)) << p;
    }
    std::set<std::string> both = runtime;
    both.insert(tests.begin(), tests.end());
    EXPECT_EQ(all, both);
    EXPECT_EQ(testutil::run(script + " --bogus 2>/dev/null"), 2);
}

// make demo builds the driver alone with the runtime packages; make install
// puts it under PREFIX (dry runs: nothing is built or installed here).
TEST(FirstContact, MakeTargetsDoOnlyTheirPart) {
    QUIRAVEL_SKIP_WITHOUT("make");
    const std::string demo = testutil::capture("make -n -C " + kRoot + " demo BUILD_DIR=/nonexistent/b 2>&1");
    EXPECT_NE(demo.find("install-deps.sh --runtime"), std::string::npos) << demo;
    EXPECT_NE(demo.find("cmake --build /nonexistent/b -j"), std::string::npos) << demo;
    EXPECT_NE(demo.find("--target driver"), std::string::npos) << demo;
    EXPECT_NE(demo.find("examples/run-demo.sh /nonexistent/b"), std::string::npos) << demo;
    const std::string install =
        testutil::capture("make -n -C " + kRoot + " install BUILD_DIR=/nonexistent/b PREFIX=/opt/q 2>&1");
    EXPECT_NE(install.find("cmake --install /nonexistent/b --prefix /opt/q"), std::string::npos) << install;
}

// The install rule of the build puts the driver, and only it, in PREFIX/bin.
TEST(FirstContact, InstallPutsTheDriverInPrefixBin) {
    const std::string& driver = drivertest::kDriver;
    const std::string buildDir = driver.substr(0, driver.size() - std::string("/src/driver/driver").size());
    testutil::TempDir prefix("install_");
    const std::string out =
        testutil::outputOf("cmake --install " + buildDir + " --prefix " + prefix.path() + " 2>&1");
    EXPECT_EQ(testutil::listDir(prefix.path()), std::vector<std::string>{"bin"}) << out;
    EXPECT_EQ(testutil::listDir(prefix.path("bin")), std::vector<std::string>{"driver"}) << out;
    EXPECT_EQ(testutil::capture(prefix.path("bin/driver") + " --version"), "quiravel-1.0.0\n");
}

} // namespace
} // namespace quiravel
