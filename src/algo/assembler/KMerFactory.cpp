/*
 * Gives each distinct k-mer a dense id through a hash index with linear probing. The caller passes
 * in the hash, and the index, the entries and the k-mer blocks grow as new k-mers arrive. An id is
 * a position in entries_, whose storage may move on a later insertion, while the Kmer objects stay
 * where they are.
 */
#include "algo/assembler/KMerFactory.h"

#include <cstring>

namespace quiravel {

uint64_t kmerHash(const char* bases, size_t length) {
    uint64_t h = 0;
    for (size_t i = 0; i < length; ++i)
        h = h * 33 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(bases[i])));
    return h;
}

uint64_t kmerPow33(size_t length) {
    uint64_t p = 1;
    for (size_t i = 1; i < length; ++i) p *= 33;
    return p;
}

bool KMerFactory::same(const Kmer& a, const Kmer& b) {
    if (a.length != b.length) return false;
    return a.bases == b.bases || memcmp(a.bases, b.bases, a.length) == 0;
}

KMerFactory::KMerFactory() {
    entries_.reserve(1024);
    blocks_.push_back(std::make_unique<Kmer[]>(kBlock));
    index_.assign(2048, -1);
    // 2048 is 2^11, so home keeps the top 11 bits; each doubling of the index lowers shift_ by
    // one.
    shift_ = 64 - 11;
}

void KMerFactory::growIndex() {
    std::vector<int> old(index_.size() * 2, -1);
    old.swap(index_);
    --shift_;
    const size_t mask = index_.size() - 1;
    for (int id : old) {
        if (id < 0) continue;
        size_t i = home(entries_[static_cast<size_t>(id)].kmer->hash);
        while (index_[i] >= 0) i = (i + 1) & mask;
        index_[i] = id;
    }
}

std::pair<int, bool> KMerFactory::internKmer(const char* bases, size_t length, uint64_t hash) {
    // Filled in before the lookup so that same can compare it. A hit leaves freeSlot_ alone, and
    // the next call overwrites the slot.
    Kmer* slot = &blocks_.back()[freeSlot_];
    slot->length = length;
    slot->bases = bases;
    slot->hash = hash;
    const size_t mask = index_.size() - 1;
    size_t i = home(hash);
    for (; index_[i] >= 0; i = (i + 1) & mask) {
        const Kmer& k = *entries_[static_cast<size_t>(index_[i])].kmer;
        if (k.hash == hash && same(k, *slot)) return {index_[i], false};
    }
    const int id = static_cast<int>(kmerCount_);
    index_[i] = id;
    KmerEntry e;
    e.kmer = slot;
    entries_.push_back(e);
    ++kmerCount_;
    // Staying at most half full means that a probe always meets an empty slot. 2048 slots grow
    // with the 1025th k-mer.
    if (2 * kmerCount_ > index_.size()) growIndex();
    if (++freeSlot_ == kBlock) {
        blocks_.push_back(std::make_unique<Kmer[]>(kBlock));
        freeSlot_ = 0;
    }
    return {id, true};
}

const std::string& KMerFactory::keepText(std::unique_ptr<std::string> text) {
    keptTexts_.push_back(std::move(text));
    return *keptTexts_.back();
}

} // namespace quiravel
