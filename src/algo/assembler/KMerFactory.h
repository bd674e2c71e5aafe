// K-mer interning for one assembly and k-mer size, and the vertex id counter
// shared by the graphs of one assembly.
//
// A Kmer never copies its bases: it points into the sequence it was first
// seen in (a read of the assembly's read list, or a text handed over with
// keepText), which must outlive the factory. Kmers sit in fixed blocks so
// that vertices and the index may point at them while the factory grows.
// Ids are dense, in the order k-mers are first seen. One factory belongs to
// one assembly on one thread; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

class IdFactory {
public:
    explicit IdFactory(int first = 0) : next_(first) {}
    int take() { return next_++; }
    int peek() const { return next_; }

private:
    int next_;
};

struct Kmer {
    size_t length = 0;
    const char* bases = nullptr;
    uint64_t hash = 0;
};

// Sum of the bases (as signed bytes) times 33^(k-1-i), wrapping at 64 bits.
uint64_t kmerHash(const char* bases, size_t length);
// The hash of the k-mer one base further on: drop `first`, append `next`.
// pow33 is 33^(k-1).
inline uint64_t kmerHashRoll(uint64_t hash, char first, char next, uint64_t pow33) {
    return (hash - static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(first))) * pow33) *
               33 +
           static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(next)));
}
uint64_t kmerPow33(size_t length);

struct KmerEntry {
    const Kmer* kmer = nullptr;
    int nextKmerId[5] = {-1, -1, -1, -1, -1}; // by the base code of the next base
};

class KMerFactory {
public:
    KMerFactory();
    KMerFactory(const KMerFactory&) = delete;
    KMerFactory& operator=(const KMerFactory&) = delete;

    // The id of the k-mer, and whether it is new.
    std::pair<int, bool> internKmer(const char* bases, size_t length, uint64_t hash);
    // Keeps a text alive for the factory's lifetime; k-mers may point into it.
    const std::string& keepText(std::unique_ptr<std::string> text);

    KmerEntry& entry(int id) { return entries_[static_cast<size_t>(id)]; }
    const Kmer* kmer(int id) const { return entries_[static_cast<size_t>(id)].kmer; }
    uint64_t kmerCount() const { return kmerCount_; }

private:
    static bool same(const Kmer& a, const Kmer& b);
    // The index's home slot of a hash (the k-mer hash's low bits alone are
    // poorly spread, so they are mixed first).
    size_t home(uint64_t hash) const { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_); }
    void growIndex();
    static constexpr size_t kBlock = 256;

    std::vector<std::unique_ptr<Kmer[]>> blocks_;
    size_t freeSlot_ = 0;
    // Open-addressing index from k-mer to id (-1: empty slot), linear
    // probing, at most half full; looked up only, never iterated. One array
    // instead of a node per k-mer: interning is the hot loop of graph
    // building.
    std::vector<int> index_;
    unsigned shift_ = 64;
    std::vector<KmerEntry> entries_;
    uint64_t kmerCount_ = 0;
    std::vector<std::unique_ptr<std::string>> keptTexts_;
};

} // namespace quiravel
