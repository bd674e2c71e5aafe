// Reads built in memory for the phaser tests: one BAM record from a
// ReadSpec (position, CIGAR, bases, qualities, flags, integer tags) in the
// read group of a merged header with the contigs chr1 and chr2.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace phasertest {

// The merged header the reads belong to and its one read group.
struct Header {
    ReadFileHeader header;
    ReadGroup rg;
    Header() {
        header.contigs = {Contig{"chr1", 0, 1000000}, Contig{"chr2", 0, 100000}};
        rg.id = "g";
        rg.header = &header;
    }
};

inline const Header& header() {
    static const Header h;
    return h;
}

struct ReadSpec {
    int32_t pos = 100; // 0-based
    std::string cigar = "10M";
    std::string seq = "AAAAAAAAAA";
    std::vector<uint8_t> quals; // default 30 each
    uint16_t flag = 0;
    uint32_t ext = 0; // derived flag bits
    int32_t tid = 0;
    std::vector<std::pair<std::string, int32_t>> tags; // integer tags
    std::string name = "r";
};

// A read of `name` at `pos` with the CIGAR and bases "A" as many as the
// CIGAR's query takes.
inline ReadSpec readOf(const std::string& name, int32_t pos, const std::string& cigarText) {
    ReadSpec s;
    s.name = name;
    s.pos = pos;
    s.cigar = cigarText;
    int len = 0;
    for (uint32_t c : bamtest::parseCigar(cigarText))
        if ((c & 0xf) == 0 || (c & 0xf) == 1 || (c & 0xf) == 4) len += static_cast<int>(c >> 4);
    s.seq.assign(static_cast<size_t>(len), 'A');
    return s;
}

inline std::unique_ptr<BAMRead> makeRead(const ReadSpec& s) {
    const std::vector<uint32_t> cigar = bamtest::parseCigar(s.cigar);
    bam1_core_t core{};
    core.pos = s.pos;
    core.cigar_ops = static_cast<uint16_t>(cigar.size());
    const int32_t end = bam_ref_end(&core, cigar.data());
    std::vector<uint8_t> quals = s.quals;
    if (quals.empty()) quals.assign(s.seq.size(), 30);
    BamRecordPtr b(bam_record_alloc());
    bam_build_record(b.get(), s.name.c_str(), s.name.size(), s.flag, s.tid, s.pos, end, 60,
                     static_cast<int>(cigar.size()), cigar.data(), -1, -1, 0, static_cast<int>(s.seq.size()),
                     s.seq.c_str(), quals.data(), 0, nullptr);
    for (const auto& t : s.tags) {
        uint8_t v[4];
        memcpy(v, &t.second, 4);
        bam_tag_append(b.get(), t.first.c_str(), 'i', 4, v);
    }
    auto r = std::make_unique<BAMRead>(b.get(), &header().rg, 0);
    r->flag_ext = static_cast<uint8_t>(s.ext >> 16);
    return r;
}

} // namespace phasertest
} // namespace quiravel
