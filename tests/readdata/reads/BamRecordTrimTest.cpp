// Clipping a record to a range of its query bases, and unmapping it.

#include <gtest/gtest.h>

#include <string>

#include "readdata/filter/FilterTestUtil.h"
#include "readdata/reads/BamRecordTrim.h"
#include "readdata/reads/Read.h"

namespace quiravel {

using filtertest::addStringTag;
using filtertest::makeRecord;
using filtertest::RecordSpec;

namespace {

// Drives bam1_trim through a table of CIGARs, query ranges and clip modes, and compares the
// resulting record with a copy taken beforehand. Every case builds its own record with per-base
// tags (BI, OQ) and alignment tags (NM, MD), trims it, and then follows one of three paths:
// unchanged, unmapped or clipped. The two helpers turn the record's CIGAR and tags into text, so
// that expectations can be written as plain strings.
std::string cigarOf(const bam1_t* b) {
    std::string s;
    for (int i = 0; i < b->core.cigar_ops; ++i) {
        const uint32_t w = bam_cigar_word(bam_rec_cigar(b), i);
        s += std::to_string(bam_cigar_len(w)) + BAM_CIGAR_LETTERS[bam_cigar_op(w)];
    }
    return s;
}

// Skips the type byte that precedes the value. A missing tag gives "-", so comparing two records
// also catches a tag that only one of them has.
std::string tagText(const bam1_t* b, const char* tag) {
    const uint8_t* t = bam_tag_find(b, tag);
    return t ? std::string(reinterpret_cast<const char*>(t + 1)) : "-";
}

} // namespace

TEST(BamRecordTrim, Cases) {
    struct Case {
        const char* cigar;
        // Query range [qs, qe), counted over the stored bases, soft clips included. Mode 0 changes
        // nothing, 1 clips softly and 2 clips hard.
        int qs, qe, mode;
        bool result;
        const char* newCigar; // "" when unmapped
        // Reference bases passed over by the new left clip. For 10M1D90M from 20, the clip takes
        // 10M, the deletion and 10 more matches: 10 + 1 + 10 = 21. For 5S95M from 3 the clip ends
        // inside the old one, so nothing moves.
        int posShift;
        int seqLen;
    } cases[] = {
        {"100M", 0, 100, 1, true, "100M", 0, 100},
        {"100M", 0, 100, 2, true, "100M", 0, 100},
        {"100M", 20, 90, 0, true, "100M", 0, 100},
        {"100M", 20, 90, 1, true, "20S70M10S", 20, 100},
        {"100M", 20, 90, 2, true, "20H70M10H", 20, 70},
        {"5S95M", 3, 95, 1, true, "5S90M5S", 0, 100},
        {"10M1D90M", 20, 100, 1, true, "20S80M", 21, 100},
        // Hard clips of the record stay outside the new clips.
        {"5H100M", 10, 100, 2, true, "15H90M", 10, 90},
        {"100M5H", 10, 100, 1, true, "10S90M5H", 10, 100},
        // A deletion right after the new clip is stepped over.
        {"20M1D80M", 20, 100, 1, true, "20S80M", 21, 100},
        {"20M3N80M", 20, 100, 2, true, "20H80M", 23, 80},
        {"30S70M", 0, 20, 1, true, "", 0, 100},
        {"100M", 40, 40, 1, true, "", 0, 100},
        {"100M", 40, 40, 2, false, "", 0, 100},
        {"30S70M", 0, 20, 2, false, "", 0, 100},
    };
    for (const Case& c : cases) {
        RecordSpec s;
        s.cigar = c.cigar;
        s.pos = 1000;
        // Paired and properly paired. Unmapping has to turn this into 0x5: paired stays, proper
        // pair goes, unmapped is set.
        s.flag = 0x3;
        BamRecordPtr b = makeRecord(s);
        const int qlen = b->core.seq_len;
        std::string text(static_cast<size_t>(qlen), 'A');
        // Running digits rather than one letter, so a tag cut at the wrong offset shows up as
        // different text.
        for (int i = 0; i < qlen; ++i) text[static_cast<size_t>(i)] = static_cast<char>('0' + i % 10);
        addStringTag(b.get(), "BI", text);
        addStringTag(b.get(), "OQ", text);
        const int32_t nm = 2;
        bam_tag_append(b.get(), "NM", 'i', 4, reinterpret_cast<const uint8_t*>(&nm));
        addStringTag(b.get(), "MD", "100");
        BamRecordPtr before(bam_record_dup(b.get()));
        const std::string label = std::string(c.cigar) + " " + std::to_string(c.qs) + "-" +
                                  std::to_string(c.qe) + " mode " + std::to_string(c.mode);
        EXPECT_EQ(bam1_trim(b.get(), c.qs, c.qe, c.mode), c.result) << label;
        // Mode 0 and a range covering all bases must leave the record's data byte for byte as it
        // was, tags included.
        const bool unchanged = c.mode == 0 || c.qe - c.qs == qlen;
        if (unchanged) {
            ASSERT_EQ(b->data_len, before->data_len) << label;
            EXPECT_EQ(memcmp(b->data, before->data, static_cast<size_t>(b->data_len)), 0) << label;
            continue;
        }
        EXPECT_EQ(cigarOf(b.get()), c.newCigar) << label;
        EXPECT_EQ(b->core.seq_len, c.seqLen) << label;
        // Nothing aligned is left in the range. The record keeps its position, all its bases and
        // its NM tag, and spans one base for indexing: end 1001, bin 4681 + (1000 >> 14) = 4681.
        if (std::string(c.newCigar).empty()) {
            EXPECT_EQ(b->core.flag, 0x5) << label;
            EXPECT_EQ(b->core.qual, 0) << label;
            EXPECT_EQ(b->core.pos, 1000) << label;
            EXPECT_EQ(b->end, 1001) << label;
            EXPECT_EQ(b->core.bin, 4681 + (1000 >> 14)) << label;
            EXPECT_EQ(tagText(b.get(), "NM"), tagText(before.get(), "NM")) << label;
            continue;
        }
        EXPECT_EQ(b->core.pos, 1000 + c.posShift) << label;
        EXPECT_EQ(bam_record_end(b.get()), bam_ref_end(&b->core, bam_rec_cigar(b.get()))) << label;
        // NM and MD described the longer alignment, so a real clip drops them.
        EXPECT_EQ(bam_tag_find(b.get(), "NM"), nullptr) << label;
        EXPECT_EQ(bam_tag_find(b.get(), "MD"), nullptr) << label;
        // BI and OQ hold one character per stored base. A hard clip removes bases, so 20-90 leaves
        // characters 20 to 89; a soft clip keeps the bases and the whole text.
        const std::string kept =
            c.mode == 2 ? text.substr(static_cast<size_t>(c.qs), static_cast<size_t>(c.qe - c.qs)) : text;
        EXPECT_EQ(tagText(b.get(), "BI"), kept) << label;
        EXPECT_EQ(tagText(b.get(), "OQ"), kept) << label;
        EXPECT_TRUE(bam_tags_valid(b.get())) << label;
        EXPECT_EQ(bam_cigar_sane(b.get(), bam_rec_cigar(b.get())), 0) << label;
    }
}

} // namespace quiravel
