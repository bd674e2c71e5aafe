// The common base of the position indexes of sorted text files (".idx"
// linear indexes and ".tbi" tabix indexes): the index settings, the contigs in
// file order and one per-contig index for each contig that has entries. It
// also decides which kind of index a data file uses.
#pragma once

#include "readdata/io/Locus.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

class GenomeIndex {
public:
    // Index settings, copied into the index at construction.
    struct Param {
        std::string preset;   // tabix preset for a new .tbi; empty: from the file name
        bool partial = false; // one part of a sharded output that is joined later
        bool gvcf = false;    // gVCF data
        bool lazy = false;    // load each contig's data on first use
    };

    // The index of one contig. The base reads its name and entry count.
    class ContigIndex {
    public:
        explicit ContigIndex(std::string contigName) : name(std::move(contigName)) {}
        virtual ~ContigIndex() = default;
        ContigIndex(const ContigIndex&) = delete;
        ContigIndex& operator=(const ContigIndex&) = delete;

        std::string name;
        int64_t recordCount = 0;
    };

    // The kinds of index a data file can have.
    enum class Kind { Linear, Tabix };
    // Whether the index is for an existing data file being read, or for an
    // output being written.
    enum class Use { Read, Write };

    // The kind of index for `dataPath`. For reading, an existing
    // dataPath + ".idx" wins, then an existing dataPath + ".tbi"; with neither,
    // and always for writing (a leftover index file next to a new output must
    // not decide its kind), a last path component ending in ".gz" gives Tabix
    // and anything else Linear.
    static Kind chooseKind(const char* dataPath, Use use = Use::Read);
    // True when the text after the last '.' of the last path component is
    // exactly "gz".
    static bool hasGzExtension(const char* path);

    explicit GenomeIndex(const Param& param);
    virtual ~GenomeIndex();
    GenomeIndex(const GenomeIndex&) = delete;
    GenomeIndex& operator=(const GenomeIndex&) = delete;

    // A new, empty index of the same kind with the same settings and contigs;
    // the caller owns it.
    virtual GenomeIndex* clone() const = 0;
    // A new, empty contig index of the kind this index writes; the caller owns
    // it until it is handed to addContigIndex.
    virtual ContigIndex* createContigIndex(const char* name) = 0;
    // Read or write the index file of `dataPath`; false after a message on
    // standard error.
    virtual bool load(const char* dataPath) = 0;
    virtual bool save(const char* dataPath) = 0;
    // The contig index of `name`; null when the name is unknown or has no
    // contig index yet. It stays the index's.
    virtual ContigIndex* getContigIndex(const char* name);
    // The caller is done with a contig index from getContigIndex.
    virtual void releaseContigIndex(ContigIndex* ci);

    // Replaces the contig list with a copy of `list`; each name is entered
    // (without a contig index unless it has one) and the copy's names point
    // at text the index owns.
    void setContigs(const std::vector<Contig>& list);
    // Takes ownership of `ci` and enters it under its contig name. A contig
    // not known yet is appended to the contig list as {name, 0, 0}. A second
    // contig index for one contig is a programming error: RuntimeError (ci is
    // destroyed, the index unchanged).
    void addContigIndex(ContigIndex* ci);

    const Param& param() const { return param_; }
    const std::vector<Contig>& contigs() const { return contigs_; }
    // Sum of the entry counts of every contig index added.
    int64_t recordCount() const { return recordCount_; }

protected:
    Param param_;
    // In file order; names point at the keys of indices_.
    std::vector<Contig> contigs_;
    // Contig name -> its contig index (null: known without entries yet).
    std::map<std::string, std::unique_ptr<ContigIndex>> indices_;
    int64_t recordCount_ = 0;
};

} // namespace quiravel
