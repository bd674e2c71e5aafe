// Narrows an assembled active region to where the haplotypes differ from the
// reference and cuts every haplotype down to that part, so that read
// likelihoods are computed on short haplotypes. `trim` pads the span of the
// events as a whole; `trimWithEvents` pads each event by itself, more widely
// inside tandem repeats. A Trimmer holds only its settings: one per engine,
// used for many regions from one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/assembler/Haplotype.h"

namespace quiravel {

class Trimmer {
public:
    // The output haplotypes are new objects owned by the caller (each owns
    // a copy of its bases), appended to `out`. Nothing is written when no
    // event exists at all.
    void trim(const GenomeLoc& region, int32_t extension, const Haplotype& ref,
              const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
              GenomeLoc& active, GenomeLoc& extended, std::vector<Haplotype*>& out, FILE* debug) const;
    void trimWithEvents(const GenomeLoc& region, const Haplotype& ref,
                        const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                        GenomeLoc& active, GenomeLoc& extended, std::vector<Haplotype*>& out,
                        FILE* debug) const;

    // The margin of one event in trimWithEvents.
    int32_t eventPad(const Event& ev, const Haplotype& ref) const;
    // Cuts `cigar` to the reference offsets [rs, re); sets the haplotype
    // base range [alnStart, alnEnd).
    static void trimCigar(const Cigar& cigar, int rs, int re, Cigar& out, int& alnStart, int& alnEnd);

    int32_t indelPad = 150;
    int32_t snpPad = 20;
    int32_t repeatPad = 75;
    int32_t maxRegionExtension = 25;
    bool useEventSpan = false;
    bool extendOverIndels = false;
    bool extendOverDeletions = false;

private:
    void computeHaplotypeRegion(GenomeLoc& E, const Haplotype& ref, const std::vector<Haplotype*>& haplotypes,
                                const std::vector<Event>& events, GenomeLoc& G) const;
    void trimHaplotypes(const GenomeLoc& G, const std::vector<Haplotype*>& haplotypes,
                        std::vector<Haplotype*>& out) const;
    static void printHaplotypes(FILE* f, const Haplotype& ref, const std::vector<Haplotype*>& out,
                                size_t from);
};

} // namespace quiravel
