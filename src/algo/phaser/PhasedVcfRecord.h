// The records of the phased output: an input record written again with a
// phased genotype and its phase set (or without phase: '|' turned into '/'
// and any PS dropped), and the reduced record of the extension output.
// Pure text functions; the merger thread writes their lines.
#pragma once

#include <string>
#include <vector>

#include "algo/phaser/PhaserTypes.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

// The output line (with its newline) of an input record: phased with the
// alleles `gt` joined by '|' and PS = `ps` when `ps` is not empty and the
// record can carry a phase (a GT key and a value for every key); otherwise
// unphased.
std::string phasedRecordLine(const VCFCache::Event& ev, const std::string& ps, const std::vector<int>& gt);

// The extension output's line of a phased variant.
std::string extRecordLine(const SNPEvent& v, const std::string& ps, const std::vector<int>& gt);

// Whether record `ev` gets the phase of variant j of `pb`, at the same
// position; fills the alleles of both haplotypes at j.
bool recordTakesPhase(const VCFCache::Event& ev, const PhaseBlock& pb, size_t j, std::vector<int>& gt);

// The phase-set value of a block: its 1-based start; empty without
// variants.
std::string phaseSetOf(const PhaseBlock& pb);

} // namespace quiravel
