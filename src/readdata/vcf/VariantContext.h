// One VCF data line under construction, and the light allele view it uses.
//
// Callers (calling engines, annotators, the gVCF block writer) fill a
// VariantContext field by field, every value already as text, and write it
// as exactly one tab-separated line to an IOHandle, usually the shard file of
// a VCFWriter clone. A record is reused: clear() resets everything write()
// prints except `ref` and `priv`, so one record serves a whole shard.
//
// Ownership: the record owns its strings and containers but not the bytes
// its alleles point to; those must stay valid until the record is written.
// A record is used by one thread at a time; the allele tables are constant.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/vcf/FieldMap.h"

namespace quiravel {

class IOHandle;
struct GQBlock;

// A non-owning allele or haplotype text. A symbolic allele is one byte below
// 32 (a code no allele text contains) of length 1; symbolicAlleleCode gives
// the byte for a name.
struct Allele {
    const char* bases = nullptr;
    int32_t length = 0;
    // The caller's own mark (reference mark of a haplotype, indel flag,
    // extension length); writers ignore it.
    int32_t tag = 0;
};

using ValueList = std::vector<std::string>;

// Codes of the named symbolic alleles.
constexpr int kSymbolicDeletion = 4; // "<*:DEL>"
constexpr int kSymbolicNonRef = 14;  // "<NON_REF>"

// The empty allele, "*", and <NON_REF> as its one-byte code.
extern const Allele kEmptyAllele;
extern const Allele kSpanningDeletionAllele;
extern const Allele kNonRefAllele;
// What the record's lookups return for an absent key or sample.
extern const ValueList kEmptyValues;

// For a named symbolic allele (all `length` bytes, angle brackets included),
// a static one-byte string holding its code, usable as an Allele of length
// 1; otherwise an empty string.
const char* symbolicAlleleCode(const char* name, int length);
// The symbolic name of a one-byte coded allele that has one, otherwise the
// allele's bytes.
std::string alleleString(const Allele& a);

class VariantContext {
public:
    using SampleValues = FieldMap<ValueList>;

    void* priv = nullptr; // the producer's own pointer; clear and write leave it alone
    Allele ref;
    std::vector<Allele> alts;
    std::string chrom;
    int32_t pos = 0;  // 0-based start
    uint32_t end = 0; // 0-based exclusive end; read by the writers' indexes, not printed
    std::string id;
    std::set<std::string> filters;
    double qual = NAN;
    FieldMap<ValueList> info;      // a key without values is a flag
    FieldMap<SampleValues> format; // sample -> key -> values

    void clear();

    // Writes the line and its newline. `samples` is the output's sample list
    // in column order; without samples the line ends after INFO. Write
    // errors stay in the handle.
    void write(IOHandle* h, const std::vector<std::string>& samples) const;

    // Appends one printf-formatted value to an INFO key (created if absent).
    void addInfo(const std::string& key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void addInfoV(const std::string& key, const char* fmt, va_list ap);
    void addInfo(const std::string& key, int v);
    void addInfo(const std::string& key, long v);
    void addInfo(const std::string& key, size_t v);
    void addInfo(const std::string& key, double v); // "%.2f"
    // Appends one value given as text (`length` bytes, no formatting).
    void addInfoText(std::string_view key, const char* text, size_t length);
    // on: the key becomes a flag (its values dropped); off: the key goes.
    void setInfoFlag(std::string_view key, bool on);
    const ValueList& getInfo(std::string_view key) const;

    // Appends one printf-formatted value to a sample's FORMAT key.
    void addFormat(const std::string& sample, const std::string& key, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));
    void addFormatV(const std::string& sample, const std::string& key, const char* fmt, va_list ap);
    void addFormat(const std::string& sample, const std::string& key, int v);
    void addFormat(const std::string& sample, const std::string& key, long v);
    void addFormat(const std::string& sample, const std::string& key, size_t v);
    void addFormat(const std::string& sample, const std::string& key, double v); // "%.2f"
    void addFormatText(std::string_view sample, std::string_view key, const char* text, size_t length);
    const ValueList& getFormat(std::string_view sample, std::string_view key) const;
    // Removes a sample's FORMAT key with all its values.
    void eraseFormat(std::string_view sample, std::string_view key);

    // Fills the record as the reference-block record of `blk` for one
    // sample (REF from the block's first base, ALT <NON_REF>, INFO END,
    // FORMAT MIN_DP, DP, PL, GT and GQ).
    void setGQBlock(const GQBlock& blk, const std::string& contig, const std::string& sample);
    // Writes the line that setGQBlock(blk, contig, sample) followed by
    // write(h, samples) writes, without filling a record: reference blocks
    // are most of a gVCF's lines.
    static void writeGQBlock(IOHandle* h, const GQBlock& blk, const std::string& contig,
                             const std::string& sample, const std::vector<std::string>& samples);
};

} // namespace quiravel
