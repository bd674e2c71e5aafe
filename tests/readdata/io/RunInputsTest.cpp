/*
 * Checks the registry that keeps a run from writing over its own inputs or writing two outputs to
 * one name. Inputs are added by name, owners are set before their outputs are made, and the
 * OutputFile constructor, addCompanion() and checkOutputAhead() throw InvalidArgument on a clash.
 * The registry is static state that does nothing for outputs until enable() is called, so the
 * order of enable(), add() and setOwner() matters in each test that relies on a refusal.
 */
#include "readdata/io/RunInputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/io/OutputFile.h"

namespace quiravel {
namespace {

using testutil::readFile;
using testutil::TempDir;

// The registry outlives a single test, so it is cleared on both sides: no test sees names left by
// an earlier one, and none are left for tests outside this fixture.
class RunInputsTest : public ::testing::Test {
protected:
    void SetUp() override { RunInputs::reset(); }
    void TearDown() override { RunInputs::reset(); }
};

TEST_F(RunInputsTest, OffUntilTheDriverTurnsItOn) {
    TempDir dir;
    const std::string in = dir.write("ref.fa", ">c\nACGT\n");
    // Without enable() the name is not recorded, so inputAt() finds nothing and the output below
    // is accepted on the same file.
    RunInputs::add(in);
    EXPECT_EQ(RunInputs::inputAt(in), "");
    OutputFile f(in); // a library user may write what it read
}

TEST_F(RunInputsTest, AnOutputThatIsAnInputIsRefusedByAnyOfItsNames) {
    TempDir dir;
    const std::string in = dir.write("ref.fa", ">c\nACGT\n");
    const std::string fai = dir.write("ref.fa.fai", "c\t4\t3\t4\t5\n");
    RunInputs::enable();
    RunInputs::add(in);
    RunInputs::add(fai);
    RunInputs::add(dir.path("absent.bam")); // never opened: nothing to protect
    ASSERT_EQ(link(in.c_str(), dir.path("hard.fa").c_str()), 0);
    ASSERT_EQ(symlink(in.c_str(), dir.path("soft.fa").c_str()), 0);
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0700), 0);
    // The names are the file itself, a hard link, a symbolic link and a path through "..". For
    // each, inputAt() answers with the name given to add(), not the one asked about, so the
    // message can show both.
    for (const std::string& name :
         {in, dir.path("hard.fa"), dir.path("soft.fa"), dir.path("sub/../ref.fa")}) {
        EXPECT_EQ(RunInputs::inputAt(name), in) << name;
        try {
            OutputFile f(name);
            // ADD_FAILURE() does not leave the test, so the remaining names are still tried after
            // one is wrongly accepted.
            ADD_FAILURE() << name << " accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error: Output file " + name + " is also an input of this run (" + in + ")\n");
        }
    }
    // An index beside an output counts as an output too.
    OutputFile out(dir.path("ref"));
    // The output "ref" is accepted by itself; it is the companion ref.fa.fai that is refused,
    // since that file was added as an input.
    EXPECT_THROW(out.addCompanion(fai), InvalidArgument);
    EXPECT_EQ(RunInputs::inputAt(dir.path("absent.bam")), "");
    EXPECT_EQ(RunInputs::inputAt("-"), "");
    EXPECT_EQ(readFile(in), ">c\nACGT\n");
}

TEST_F(RunInputsTest, TwoOutputsNeverShareAName) {
    TempDir dir;
    RunInputs::enable();
    // The owner in force when an output is made is kept with it: the message below still says
    // First after the owner has become Second.
    RunInputs::setOwner("First");
    OutputFile vcf(dir.path("x.vcf.gz"));
    // Its own index is its companion, not another output.
    EXPECT_NO_THROW(vcf.addCompanion(dir.path("x.vcf.gz.tbi")));
    RunInputs::setOwner("Second");
    // The .csi name was never passed to addCompanion(), yet it is refused too, because the index
    // names that belong to an output are taken along with it. The message names the output itself,
    // x.vcf.gz, in all three cases.
    for (const std::string& name :
         {dir.path("x.vcf.gz"), dir.path("x.vcf.gz.tbi"), dir.path("x.vcf.gz.csi")}) {
        try {
            OutputFile f(name);
            ADD_FAILURE() << name << " accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), "Error: Output file " + name +
                                                 " of Second is also an output of First (" +
                                                 dir.path("x.vcf.gz") + ")\n");
        }
    }
    // A name that is the first output's index name, taken as a companion.
    OutputFile other(dir.path("y.vcf.gz"));
    EXPECT_THROW(other.addCompanion(dir.path("x.vcf.gz.tbi")), InvalidArgument);
    // Outputs written in place (standard output, devices) may repeat.
    OutputFile a("/dev/null"), b("/dev/null");
    // The object `vcf` is still alive here, so it is the registry and not the object that holds
    // the claim on the name; after the reset the name is free again.
    RunInputs::reset();
    RunInputs::enable();
    EXPECT_NO_THROW(OutputFile again(dir.path("x.vcf.gz")));
}

// One file named several ways is one file: the same identity the output
// checks use, whether the registry is on or not.
TEST_F(RunInputsTest, AFileNamedTwiceIsFoundHoweverItIsSpelt) {
    TempDir dir;
    const std::string a = dir.write("a.bam", "a"), b = dir.write("b.bam", "b");
    ASSERT_EQ(link(a.c_str(), dir.path("hard.bam").c_str()), 0);
    ASSERT_EQ(symlink(a.c_str(), dir.path("soft.bam").c_str()), 0);
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0700), 0);
    const std::vector<std::string> paths = {a,
                                            b,
                                            dir.path("hard.bam"),
                                            dir.path("soft.bam"),
                                            dir.path("sub/../a.bam"),
                                            dir.path("absent.bam"),
                                            dir.path("sub/../absent.bam"),
                                            "-",
                                            "-"};
    // Each group holds positions in `paths`, in rising order, and a file named once gets no group,
    // so position 1 (b.bam) is missing. The absent file is matched through its directory: 5 and 6
    // are two spellings of one place. A repeated "-" counts as well.
    const std::vector<std::vector<size_t>> want = {{0, 2, 3, 4}, {5, 6}, {7, 8}};
    EXPECT_EQ(RunInputs::repeatedFiles(paths), want);
    EXPECT_TRUE(RunInputs::repeatedFiles({a, b, dir.path("absent.bam")}).empty());
}

TEST_F(RunInputsTest, AnOutputWrittenLaterIsCheckedAhead) {
    TempDir dir;
    RunInputs::enable();
    RunInputs::setOwner("Late");
    const std::string missing = dir.path("none/out.txt");
    try {
        // The directory "none" does not exist, so the output could not be opened later. The
        // system's reason comes first in the message, before the "Error:" line with the owner.
        RunInputs::checkOutputAhead(missing);
        ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), missing +
                                             ": No such file or directory\nError: Late: Failed to open "
                                             "output file " +
                                             missing + "\n");
    }
    // The refusal is also remembered in the registry, so it can be asked for after the exception
    // has been handled.
    EXPECT_TRUE(RunInputs::outputRefused());
    // A file's name is no folder.
    const std::string file = dir.write("f", "x");
    EXPECT_THROW(RunInputs::checkOutputAhead(file + "/out.txt"), InvalidArgument);
    // The output beside it, or that output's index.
    const std::string bam = dir.path("d.bam");
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0700), 0);
    // d.bam is never written in this test, so these clashes are found from the names and their
    // directory, not from an existing file. The list passed as second argument stands for outputs
    // of the same owner, which is why Late appears twice in the message.
    for (const std::string& name : {bam, bam + ".bai", dir.path("sub/../d.bam")}) {
        try {
            RunInputs::checkOutputAhead(name, {bam});
            ADD_FAILURE() << name << " accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error: Output file " + name + " of Late is also an output of Late (" + bam + ")\n");
        }
    }
    EXPECT_NO_THROW(RunInputs::checkOutputAhead(dir.path("m.txt"), {bam, "-"}));
    EXPECT_NO_THROW(RunInputs::checkOutputAhead("-"));
    EXPECT_NO_THROW(RunInputs::checkOutputAhead("/dev/null"));
    // An input still refuses it, as checkOutput does.
    const std::string in = dir.write("in.vcf", "x");
    RunInputs::add(in);
    EXPECT_THROW(RunInputs::checkOutputAhead(in), InvalidArgument);
}

TEST_F(RunInputsTest, AFileWithoutAnIndexIsFound) {
    TempDir dir;
    const std::string gz = dir.write("a.vcf.gz", "x"), plain = dir.write("b.vcf", "x");
    EXPECT_TRUE(RunInputs::lacksIndex(gz));
    EXPECT_TRUE(RunInputs::lacksIndex(plain));
    // The content "i" is no real index: the presence of the file is enough. The compressed file is
    // satisfied by a .tbi, the plain one by an .idx.
    dir.write("a.vcf.gz.tbi", "i");
    dir.write("b.vcf.idx", "i");
    EXPECT_FALSE(RunInputs::lacksIndex(gz));
    EXPECT_FALSE(RunInputs::lacksIndex(plain));
    // Nothing to say of what is not there or not local.
    EXPECT_FALSE(RunInputs::lacksIndex(dir.path("absent.vcf.gz")));
    EXPECT_FALSE(RunInputs::lacksIndex("-"));
    EXPECT_FALSE(RunInputs::lacksIndex("https://example.invalid/a.vcf.gz"));
}

} // namespace
} // namespace quiravel
