// The genotype likelihoods of one sample at one site, as the calling engines
// hand them to the site output and to the allele-count models.
//
// A plain value, one per sample in a std::vector. The likelihoods are log10
// values, one per genotype in the genotype order of GenotypeIndex.h (the VCF
// order of the GL and PL fields) over REF and every ALT of the site, ALTs
// that will not be written included. An empty vector means the sample has no
// data: it is written as a no-call and the models ignore it.
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {

struct GenotypeLikelihoods {
    int32_t sampleIndex = -1; // the sample's output position; -1 when not set
    int32_t ploidy = 2;
    std::vector<double> log10Likelihoods;
};

} // namespace quiravel
