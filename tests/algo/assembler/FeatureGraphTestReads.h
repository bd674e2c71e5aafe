// Hand-made aligned reads for the assembler tests: a read from a position, a
// CIGAR text and its bases, with flat qualities, mapping quality 60 and its
// clip over the whole read (soft clips included).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {
namespace testreads {

class ReadStore {
public:
    Read* add(Locus pos, const std::string& cigar, const std::string& b, uint8_t q = 30,
              const std::string& name = "r") {
        bases_.push_back(b);
        names_.push_back(name);
        quals_.emplace_back(b.size(), q);
        cigars_.emplace_back();
        for (uint32_t e : Cigar(cigar)) cigars_.back().push_back(e); // same packing as BAM
        reads_.emplace_back();
        Read& r = reads_.back();
        r.bases = &bases_.back()[0];
        r.quals = quals_.back().data();
        r.len = static_cast<int32_t>(b.size());
        r.name = names_.back().c_str();
        r.pos = pos;
        r.mapq = 60;
        r.cigar = cigars_.back().data();
        r.cigar_ops = static_cast<int32_t>(cigars_.back().size());
        r.end = pos + static_cast<Locus>(Cigar(cigar).getReferenceLength());
        return &r;
    }

private:
    std::deque<std::string> bases_, names_;
    std::deque<std::vector<uint8_t>> quals_;
    std::deque<std::vector<uint32_t>> cigars_;
    std::deque<Read> reads_;
};

// The whole read, its window widened by its soft clips.
inline ReadClip wholeClip(Read* r) {
    ReadClip c;
    c.read = r;
    c.soff = 0;
    c.eoff = r->len;
    c.sloc = r->getUnclippedStart();
    c.eloc = r->getUnclippedEnd();
    c.astart = r->pos;
    c.aend = r->end;
    return c;
}

} // namespace testreads
} // namespace quiravel
