/*
 * Checks two comparisons of file names over one table, after setting up a hard link, a symbolic
 * link and a subdirectory for the spellings to go through. sameFile() also accepts a name that
 * does not exist yet, if both strings are equal, while sameExistingFile() needs a file on disk.
 */
#include "readdata/io/sameFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestUtil.h"

namespace quiravel {
namespace {

using testutil::TempDir;

TEST(SameFileTest, NamesOfOneFileAndNamesOfNone) {
    TempDir dir;
    const std::string file = dir.write("a.vcf", "x\n");
    // The bytes equal those of a.vcf on purpose: equal content must not make two files the same.
    const std::string other = dir.write("b.vcf", "x\n");
    ASSERT_EQ(link(file.c_str(), dir.path("hard.vcf").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), dir.path("soft.vcf").c_str()), 0);
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0700), 0);
    const std::string missing = dir.path("out.vcf");
    const struct {
        std::string a, b;
        bool same, existing;
    } cases[] = {
        {file, file, true, true},
        {file, dir.path("hard.vcf"), true, true},
        {dir.path("soft.vcf"), file, true, true},
        {dir.path("sub/../a.vcf"), file, true, true},
        {file, other, false, false},
        // An output not written yet: taken by its very name only.
        {missing, missing, true, false},
        {missing, dir.path("sub/../out.vcf"), false, false},
        {missing, file, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameFile(c.a, c.b), c.same) << c.a << " " << c.b;
        // The answer must not depend on the order of the arguments.
        EXPECT_EQ(sameFile(c.b, c.a), c.same) << c.b << " " << c.a;
        EXPECT_EQ(sameExistingFile(c.a, c.b), c.existing) << c.a << " " << c.b;
    }
}

} // namespace
} // namespace quiravel
