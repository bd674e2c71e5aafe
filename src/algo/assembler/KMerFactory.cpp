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

bool KMerFactory::Equal::operator()(const Kmer* a, const Kmer* b) const {
    if (a->length != b->length) return false;
    return a->bases == b->bases || memcmp(a->bases, b->bases, a->length) == 0;
}

KMerFactory::KMerFactory() {
    index_.max_load_factor(1.0f);
    index_.reserve(1024);
    entries_.reserve(1024);
    blocks_.push_back(std::make_unique<Kmer[]>(kBlock));
}

std::pair<int, bool> KMerFactory::internKmer(const char* bases, size_t length, uint64_t hash) {
    Kmer* slot = &blocks_.back()[freeSlot_];
    slot->length = length;
    slot->bases = bases;
    slot->hash = hash;
    auto found = index_.find(slot);
    if (found != index_.end()) return {found->second, false};
    const int id = static_cast<int>(kmerCount_);
    index_.emplace(slot, id);
    KmerEntry e;
    e.kmer = slot;
    entries_.push_back(e);
    ++kmerCount_;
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
