// Reads built by hand for the UMI tests: a record from a cigar text, bases
// and qualities, wrapped in a BAMRead that owns its copy.
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace umitest {

// Digits build up n until an operation letter closes the element, so "5S10M" gives 5S, then 10M,
// and an empty text gives no elements. A letter's code is its index in ops: M is 0, S is 4.
inline std::vector<uint32_t> cigarOf(const std::string& text) {
    std::vector<uint32_t> c;
    uint32_t n = 0;
    for (char ch : text) {
        if (isdigit((unsigned char)ch)) {
            n = n * 10 + (ch - '0');
            continue;
        }
        const char* ops = "MIDNSHP=XB";
        uint32_t op = 0;
        while (ops[op] && ops[op] != ch) ++op;
        c.push_back(bam_cigar_gen(n, op));
        n = 0;
    }
    return c;
}

inline std::string cigarText(const bam1_t* b) {
    return cigarToString(b->core.cigar_ops, bam_rec_cigar(b));
}

struct ReadSpec {
    std::string name = "r";
    uint16_t flag = 0;
    int32_t pos = 100;
    std::string cigar;
    std::string bases;
    std::vector<uint8_t> quals; // empty: 30 throughout
    uint8_t mapq = 60;
    std::string tags; // raw aux bytes
};

inline std::unique_ptr<BAMRead> makeRead(const ReadSpec& s) {
    std::vector<uint32_t> cigar = cigarOf(s.cigar);
    // When given, quals must hold one value per base, because the record builder is told only the
    // base count.
    std::vector<uint8_t> q = s.quals.empty() ? std::vector<uint8_t>(s.bases.size(), 30) : s.quals;
    // A scratch core: bam_ref_end gets just the position and operation count from it, and the
    // record is built separately below.
    bam1_core_t core{};
    core.pos = s.pos;
    core.cigar_ops = (uint16_t)cigar.size();
    const int32_t end = cigar.empty() ? s.pos + 1 : bam_ref_end(&core, cigar.data());
    BamRecordPtr b(bam_record_alloc());
    const bool unmapped = s.flag & BAM_FLAG_UNMAPPED;
    // The reference index is -1 only for an unmapped read without a cigar. A paired read gets its
    // mate on reference 0 at its own position.
    bam_build_record(b.get(), s.name.c_str(), (int)s.name.size(), s.flag, unmapped && cigar.empty() ? -1 : 0,
                     s.pos, end, s.mapq, (int)cigar.size(), cigar.data(), (s.flag & BAM_FLAG_PAIRED) ? 0 : -1,
                     (s.flag & BAM_FLAG_PAIRED) ? s.pos : -1, 0, (int)s.bases.size(), s.bases.c_str(),
                     q.data(), (int)s.tags.size(), (const uint8_t*)s.tags.data());
    auto r = std::make_unique<BAMRead>(b.get(), nullptr, 0);
    r->flag_ext = 0;
    return r;
}

inline std::string basesOf(const bam1_t* b) {
    std::string s(b->core.seq_len, ' ');
    bam_unpack_bases(b->core.seq_len, bam_rec_seq(b), &s[0], false);
    return s;
}

inline std::vector<uint8_t> qualsOf(const bam1_t* b) {
    return std::vector<uint8_t>(bam_rec_qual(b), bam_rec_qual(b) + b->core.seq_len);
}

// An absent tag and an empty one both come back as "", so a test cannot tell them apart here.
inline std::string tagText(const bam1_t* b, const char* tag) {
    const uint8_t* t = bam_tag_find(b, tag);
    return t ? std::string(bam_tag_string(t)) : std::string();
}

} // namespace umitest
} // namespace quiravel
