// The keep-or-drop filters created by name: their parameters, messages,
// decisions and help texts, and the read_filter help topic.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "readdata/filter/FilterTestUtil.h"
#include "readdata/filter/ReadFilterHelp.h"
#include "readdata/filter/ReadFlagMask.h"

namespace quiravel {

using filtertest::create;
using filtertest::makeRead;
using filtertest::makeRecord;
using filtertest::RecordSpec;
using filtertest::stderrOf;

namespace {

// Whether the filter keeps a read of the given record and derived bits.
bool keeps(ReadFilter& f, const bam1_t* b, uint32_t ext = 0) {
    // The record is wrapped anew on each call, so nothing a filter does to the read carries over
    // to the next check that uses the same record.
    auto r = makeRead(b, ext);
    // A null result means the read was dropped. A kept read has to come back as the very same
    // object: a filter that handed back a different read would fail the next check, although keeps
    // would still report true.
    Read* out = f.filter(r.get());
    EXPECT_TRUE(out == nullptr || out == r.get());
    return out != nullptr;
}

// Splits one word over the two places where flags live. Bits 0 to 15 go into the record, and bits
// 16 to 23 become the derived bits, which makeRead shifts down by 16 into flag_ext. For example,
// 0x100001 gives a record flag of 0x1 and a flag_ext of 0x10. Higher bits are masked off.
bool keepsFlag(ReadFilter& f, uint32_t flagWord) {
    RecordSpec s;
    s.flag = static_cast<uint16_t>(flagWord & 0xffff);
    BamRecordPtr b = makeRecord(s);
    return keeps(f, b.get(), flagWord & 0xff0000);
}

} // namespace

// Compares the whole of standard error for each specification, so wording, message order and line
// ends all count, and a filter that is created must print nothing. One refusal can carry several
// messages: drop=,pass=x reports both the empty drop and the unknown pass value. A number need not
// be echoed as it was written, since 0x3 comes back as 3.
TEST(KeepDropFilters, CreationMessages) {
    struct Case {
        const char* spec;
        bool created;
        const char* err;
    } cases[] = {
        {"ReadFlagFilter,0x2:0x2", true, ""},
        {"ReadFlagFilter,12", false, "ReadFlagFilter: Invalid value 12. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,0x2:0x3", false, "ReadFlagFilter: Invalid value 3, having bits not included mask\n"},
        {"ReadFlagFilter,0x2:bogus", false,
         "ReadFlagFilter: Invalid value 0x2:bogus. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter", true, ""},
        {"MapQualFilter,min_map_qual=300", false,
         "MapQualFilter: min_map_qual val 300 is out of range [0, 255]\n"},
        {"MapQualFilter,min_map_qual=30,max_map_qual=20", false,
         "MapQualFilter: min_map_qual 30 is larger than max_map_qual 20\n"},
        {"MapQualFilter,min_map_qual=x", false, "MapQualFilter: Invalid min_map_qual value x\n"},
        {"MapQualFilter,foo=1,min_map_qual=-1", false,
         "MapQualFilter: Unknown option foo\nMapQualFilter: min_map_qual val -1 is out of range [0, 255]\n"
         "MapQualFilter: Known options: min_map_qual, max_map_qual\n"},
        // Keys are handled in ascending order: the range conflict is found
        // after both were read.
        {"ReadLengthFilter,max_read_len=3,min_read_len=5", false,
         "ReadLengthFilter: min_read_len 5 is larger than max_read_len 3\n"},
        {"ReadLengthFilter,min_read_len=5,min_read_len=7", true, ""},
        {"OverclippingFilter,min_align_len=-3", false,
         "OverclippingFilter: min_align_len need be non-negative\n"},
        // Negative however large: not wrapped into a length.
        {"OverclippingFilter,min_align_len=-4294967295", false,
         "OverclippingFilter: min_align_len need be non-negative\n"},
        {"OverclippingFilter,min_align_len=abc", false,
         "OverclippingFilter: Invalid min_align_len value abc\n"},
        {"OverclippingFilter,min_align_len=99999999999", false,
         "OverclippingFilter: Invalid min_align_len value 99999999999\n"},
        {"OverclippingFilter,count_both_ends=maybe", false,
         "OverclippingFilter: Unknown count_both_ends val maybe\n"},
        {"OverclippingFilter,count_both_ends=FALSE", true, ""},
        {"OverclippingFilter,x=1", false,
         "OverclippingFilter: Unknown option x\nOverclippingFilter: Known options: min_align_len, "
         "count_both_ends\n"},
        {"ReadTagFilter", false, "ReadTagFilter: tag missing\n"},
        {"ReadTagFilter,-RG:Z", false, "ReadTagFilter: invalid tag RG:Z\n"},
        {"ReadTagFilter,RGZ:grp1", false, "ReadTagFilter: invalid tag RGZ:grp1\n"},
        {"ReadTagFilter,+NM:i:", true, ""},
        {"AlgoFlagFilterModifier,drop=DUP+SECONDARY+QCFAIL", true, ""},
        {"AlgoFlagFilterModifier,drop=,pass=x", false,
         "AlgoFlagFilterModifier: Empty drop\nAlgoFlagFilterModifier: Unknown bam flag value x\n"},
        {"NoSuchFilter,a=1", false, "Unknown ReadFilter NoSuchFilter\n"},
    };
    for (const Case& c : cases) {
        auto got = create(c.spec);
        EXPECT_EQ(got.filter != nullptr, c.created) << c.spec;
        EXPECT_EQ(got.err, c.err) << c.spec;
        // The instance name is the text before the first comma. Without a comma, find returns npos
        // and substr keeps the whole text, which covers rows such as a bare ReadFlagFilter.
        if (got.filter) {
            EXPECT_EQ(got.filter->name, std::string(c.spec).substr(0, std::string(c.spec).find(',')));
        }
    }
    // Of a repeated key the last value wins. With 7 in force, six bases are too few and seven are
    // enough; if the first value, 5, had been used, the 6M read would be kept.
    auto len = create("ReadLengthFilter,min_read_len=5,min_read_len=7");
    RecordSpec s;
    // The sequence is left empty, so makeRecord supplies one base per query base and the CIGAR
    // alone sets the read length.
    s.cigar = "6M";
    // The temporary record lives until the end of the full expression, so the raw pointer stays
    // valid throughout the keeps call.
    EXPECT_FALSE(keeps(*len.filter, makeRecord(s).get()));
    s.cigar = "7M";
    EXPECT_TRUE(keeps(*len.filter, makeRecord(s).get()));
}

// A mask filter keeps a read when (flag & mask) equals one of the listed values: with 0x3:0x1,0x3
// a flag of 0x2 leaves 0x2, which is not listed, so the read is dropped. With the
// AlgoFlagFilterModifier rows that set both keys, a matching pass flag wins over drop: under
// drop=all,pass=READ1 the word 0x41 is kept and 0x81 is dropped.
TEST(KeepDropFilters, FlagFilters) {
    struct Case {
        const char* spec;
        // Carries record flags and derived bits together, in the layout keepsFlag takes apart.
        uint32_t flagWord;
        bool kept;
    } cases[] = {
        {"ReadFlagFilter,0x2:0x2", 0x3, true},
        {"ReadFlagFilter,0x2:0x2", 0x1, false},
        {"ReadFlagFilter,12:0", 0x1, true},
        {"ReadFlagFilter,12:0", 0x9, false},
        {"ReadFlagFilter,12:0", 0x4, false},
        {"ReadFlagFilter,PROPER_PAIR+PAIRED:paired+proper_pair", 0x3, true},
        {"ReadFlagFilter,PROPER_PAIR+PAIRED:paired+proper_pair", 0x1, false},
        {"ReadFlagFilter,0x3:0x1,0x3", 0x1, true},
        {"ReadFlagFilter,0x3:0x1,0x3", 0x3, true},
        {"ReadFlagFilter,0x3:0x1,0x3", 0x2, false},
        {"ReadFlagFilter", 0x0, false},
        {"MalformedReadFilter", 0x20000, true},
        {"MalformedReadFilter", 0x200000, true},
        {"MalformedReadFilter", 0x220000, true},
        {"MalformedReadFilter", 0x100000, false},
        {"WellformedReadFilter", 0x100001, true},
        {"WellformedReadFilter", 0x20000, false},
        {"BadCigarReadFilter", 0x100000, true},
        {"BadCigarReadFilter", 0x0, false},
        {"GoodCigarReadFilter", 0x0, true},
        {"GoodCigarReadFilter", 0x100000, false},
        // A preset's parameters replace its mask; its values stay.
        {"GoodCigarReadFilter,0x4:0x4", 0x4, true},
        {"GoodCigarReadFilter,0x4:0x4", 0x1, true},
        {"GoodCigarReadFilter,0x4:0x4", 0x400, true},
        {"AlgoFlagFilterModifier", 0xfff, true},
        {"AlgoFlagFilterModifier,drop=DUP+SECONDARY+QCFAIL", 0x400, false},
        {"AlgoFlagFilterModifier,drop=DUP+SECONDARY+QCFAIL", 0x843, true},
        {"AlgoFlagFilterModifier,drop=all,pass=READ1", 0x41, true},
        {"AlgoFlagFilterModifier,drop=all,pass=READ1", 0x81, false},
        {"AlgoFlagFilterModifier,drop=all,pass=DUP", 0x400, true},
        {"AlgoFlagFilterModifier,drop=all,pass=DUP", 0x3, false},
        {"AlgoFlagFilterModifier,pass=all,drop=DUP", 0x3, true},
    };
    for (const Case& c : cases) {
        auto f = create(c.spec);
        // Ends the test here when creation failed, because the lines below dereference the filter;
        // the captured message is shown to explain the failure.
        ASSERT_TRUE(f.filter) << c.spec << f.err;
        EXPECT_EQ(keepsFlag(*f.filter, c.flagWord), c.kept) << c.spec << " " << std::hex << c.flagWord;
        // A clone decides alike; a preset's clone is a plain ReadFlagFilter.
        std::unique_ptr<ReadFilter> clone(f.filter->clone(nullptr));
        // The name has to survive cloning even where the clone's type differs from the original's.
        EXPECT_EQ(clone->name, f.filter->name);
        EXPECT_EQ(keepsFlag(*clone, c.flagWord), c.kept) << c.spec;
    }
}

// The limits are inclusive: mapping qualities 20 and 59 pass a range of 20 to 59, while 19 and 60
// do not. Hard clips add nothing to the read length, so 5H100M counts as 100 bases, and 0x10 is
// read as 16, which makes 17M too long. By default OverclippingFilter drops a short alignment only
// when it is soft-clipped at both ends, so 80S20M and 29M stay; count_both_ends=false also drops
// 80S20M, but keeps 70S30M.
TEST(KeepDropFilters, MapQualLengthAndOverclipping) {
    struct Case {
        const char* spec;
        const char* cigar;
        uint8_t mapq;
        bool kept;
    } cases[] = {
        {"MapQualFilter,min_map_qual=20,max_map_qual=59", "10M", 20, true},
        {"MapQualFilter,min_map_qual=20,max_map_qual=59", "10M", 59, true},
        {"MapQualFilter,min_map_qual=20,max_map_qual=59", "10M", 19, false},
        {"MapQualFilter,min_map_qual=20,max_map_qual=59", "10M", 60, false},
        {"MapQualFilter", "10M", 255, true},
        {"ReadLengthFilter,min_read_len=100", "99M", 60, false},
        {"ReadLengthFilter,min_read_len=100", "5H100M", 60, true},
        {"ReadLengthFilter,max_read_len=0x10", "17M", 60, false},
        {"OverclippingFilter", "40S20M40S", 60, false},
        {"OverclippingFilter", "80S20M", 60, true},
        {"OverclippingFilter", "29M", 60, true},
        {"OverclippingFilter", "5H1S20M1S5H", 60, false},
        {"OverclippingFilter,count_both_ends=false", "40S20M40S", 60, false},
        {"OverclippingFilter,count_both_ends=false", "80S20M", 60, false},
        {"OverclippingFilter,count_both_ends=false", "70S30M", 60, true},
        {"OverclippingFilter,min_align_len=0", "40S0M40S", 60, true},
    };
    for (const Case& c : cases) {
        auto f = create(c.spec);
        ASSERT_TRUE(f.filter) << c.spec;
        RecordSpec s;
        // Both the CIGAR and the mapping quality are set for every row, although a given filter
        // looks at what concerns it; the other value is then just a plausible filler.
        s.cigar = c.cigar;
        s.mapq = c.mapq;
        EXPECT_EQ(keeps(*f.filter, makeRecord(s).get()), c.kept) << c.spec << " " << c.cigar;
    }
}

// Checks tag matching by type and value against six records that differ only in their one tag, or
// in having none. A string must match whole, so grp1 does not match grp10. An empty value after
// the type matches on the tag and type alone, whatever the value is.
TEST(KeepDropFilters, ReadTagFilter) {
    RecordSpec s;
    // Tags are appended to a record in place, so each variant needs a record of its own.
    BamRecordPtr g1 = makeRecord(s), g10 = makeRecord(s), none = makeRecord(s), nm8 = makeRecord(s),
                 nm32 = makeRecord(s), nm3 = makeRecord(s);
    filtertest::addStringTag(g1.get(), "RG", "grp1");
    filtertest::addStringTag(g10.get(), "RG", "grp10");
    // Zero is stored once in one byte and once in four, to show that type i matches an integer
    // whatever its stored width. Type C, in contrast, matches none of the records, not even the
    // one stored as C.
    const uint8_t zero8 = 0;
    bam_tag_append(nm8.get(), "NM", 'C', 1, &zero8);
    const int32_t zero32 = 0;
    bam_tag_append(nm32.get(), "NM", 'i', 4, reinterpret_cast<const uint8_t*>(&zero32));
    // A nonzero value in a third width: NM:i: accepts it because no value is asked for, while
    // NM:i:0 rejects it.
    const int16_t three = 3;
    bam_tag_append(nm3.get(), "NM", 's', 2, reinterpret_cast<const uint8_t*>(&three));
    struct Case {
        const char* spec;
        // The expected decision for each record above, in the order in which they are checked
        // below.
        bool g1, g10, none, nm8, nm32, nm3;
    } cases[] = {
        {"ReadTagFilter,RG:Z:grp1", true, false, false, false, false, false},
        {"ReadTagFilter,-RG:Z:grp1", false, true, true, true, true, true},
        {"ReadTagFilter,NM:i:0", false, false, false, true, true, false},
        {"ReadTagFilter,NM:i:", false, false, false, true, true, true},
        {"ReadTagFilter,NM:C:0", false, false, false, false, false, false},
        {"ReadTagFilter,RG:Z:", true, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        auto f = create(c.spec);
        ASSERT_TRUE(f.filter) << c.spec;
        EXPECT_EQ(keeps(*f.filter, g1.get()), c.g1) << c.spec;
        EXPECT_EQ(keeps(*f.filter, g10.get()), c.g10) << c.spec;
        EXPECT_EQ(keeps(*f.filter, none.get()), c.none) << c.spec;
        EXPECT_EQ(keeps(*f.filter, nm8.get()), c.nm8) << c.spec;
        EXPECT_EQ(keeps(*f.filter, nm32.get()), c.nm32) << c.spec;
        EXPECT_EQ(keeps(*f.filter, nm3.get()), c.nm3) << c.spec;
    }
    // A read that is not a BAM record never matches.
    auto f = create("ReadTagFilter,-RG:Z:grp1");
    // The leading minus keeps whatever does not match, so a read without a record to search must
    // come back unchanged, not as null.
    Read plain;
    EXPECT_EQ(f.filter->filter(&plain), &plain);
}

// Help is compared byte for byte, blank lines included, so any rewording of a filter's help has to
// be repeated here. ReadNameFilter is expected to print nothing.
TEST(KeepDropFilters, HelpTexts) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"MapQualFilter",
         "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT,max_map_qual=INT\n\n"},
        {"ReadLengthFilter", "ReadLengthFilter option:\n\n  --read_filter "
                             "ReadLengthFilter,min_read_len=INT,max_read_len=INT\n\n"},
        {"OverclippingFilter", "OverclippingFilter option:\n\n  --read_filter "
                               "OverclippingFilter,min_align_len=INT,count_both_ends=true/false\n\n"},
        {"ReadTagFilter", "ReadTagFilter option:\n\n  --read_filter ReadTagFilter,[-]TAG:TYPE:VALUE\n\n"},
        {"ClipPalindromeReadTransform",
         "ClipPalindromeReadTransform option:\n\n  --read_filter "
         "ClipPalindromeReadTransform,min_palindrome_size=INT,min_match_fraction="
         "FLOAT\n\n"},
        {"ReadNameFilter", ""},
    };
    // Captured before any other help text, because GoogleTest allows just one capture of standard
    // error at a time and this table is needed to build the expected text further down.
    const std::string table = stderrOf([] { printReadFlagTable(); });
    for (const Case& c : cases) {
        // The arguments look like a command line: the topic word comes first, then the filter
        // name. The casts are needed because the function takes non-const char pointers.
        std::vector<char*> argv{const_cast<char*>("read_filter"), const_cast<char*>(c.name)};
        EXPECT_EQ(stderrOf([&] { printReadFilterHelp(2, argv.data()); }), c.text) << c.name;
    }
    std::vector<char*> argv{const_cast<char*>("read_filter"), const_cast<char*>("AlgoFlagFilterModifier")};
    const std::string afm = stderrOf([&] { printReadFilterHelp(2, argv.data()); });
    // The heading, the usage line and the blank line after it come to exactly 90 characters, so
    // the name that ends the expected literal is cut off by its own substr and takes no part in
    // the comparison.
    EXPECT_EQ(afm.substr(0, 90),
              std::string("AlgoFlagFilterModifier option:\n\n  --read_filter "
                          "AlgoFlagFilterModifier,drop=xxx,pass=yyy\n\n  AlgoFlagFilterModifier")
                  .substr(0, 90));
    // The rest must be just what printDropPassHelp prints for this name. The two captures do not
    // overlap, since the filter help is already held in a string.
    EXPECT_EQ(
        afm,
        "AlgoFlagFilterModifier option:\n\n  --read_filter AlgoFlagFilterModifier,drop=xxx,pass=yyy\n\n" +
            stderrOf([] { printDropPassHelp("AlgoFlagFilterModifier"); }));
    // The mask filter and its presets share one text in which only the name changes, followed by
    // the flag table captured above.
    for (const char* preset : {"ReadFlagFilter", "MalformedReadFilter", "GoodCigarReadFilter"}) {
        std::vector<char*> a{const_cast<char*>("read_filter"), const_cast<char*>(preset)};
        const std::string n = preset;
        EXPECT_EQ(stderrOf([&] { printReadFilterHelp(2, a.data()); }),
                  n + " option:\n  " + n + " option supports one flag mask against one or multiple values\n" +
                      "  that reads will pass through if (mask & flag) is one of the listed values.\n" +
                      "  Multiple " + n + " will be applied one by one in order.\n  Exmaples:\n" +
                      "  1. Proper paired reads only\n\t--" + n + " 0x2:0x2\n" +
                      "  2. No unmapped or mate unmapped\n\t--" + n + " 12:0\n\n  BAM flag description:\n" +
                      table);
    }
}

// With the topic word alone the help lists filters; with names after it, it prints the usage of
// each one it knows.
TEST(ReadFilterHelpTopic, ListsPublicFiltersAndNamedUsages) {
    std::vector<char*> alone{const_cast<char*>("read_filter")};
    EXPECT_EQ(
        stderrOf([&] { printReadFilterHelp(1, alone.data()); }),
        "\nAvailable read filters:\n  OverclippingFilter\n"
        "\nFor specific read filter help information, type\n  driver --help read_filter read_filter_name\n");
    // The unknown last name adds neither a message nor a blank line to the output.
    std::vector<char*> words{const_cast<char*>("read_filter"), const_cast<char*>("MapQualFilter"),
                             const_cast<char*>("NotAFilter")};
    EXPECT_EQ(stderrOf([&] { printReadFilterHelp(3, words.data()); }),
              "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT,max_map_qual=INT\n\n");
}

} // namespace quiravel
