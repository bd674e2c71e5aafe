// Keeps only the primary record of one read (by name): the calling stage
// attaches it to a clone of the read cache to fetch the primary alignment of
// a read it met as a supplementary one. Used by one thread.
#pragma once

#include <string>

#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class MainReadFilter : public ReadFilter {
public:
    // `target` is the read whose primary record is wanted; only its name is
    // kept.
    explicit MainReadFilter(const Read* target);
    // The read when it has the target's name and is neither secondary nor
    // supplementary; else null.
    Read* filter(Read* read) override;
    ReadFilter* clone(FAHandle* ref) const override;

private:
    std::string target_;
};

} // namespace quiravel
