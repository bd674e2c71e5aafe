// The header of a VCF or gVCF file in memory: the plain meta lines, the
// structured meta lines ("##KIND=<ID=...,...>") grouped by kind, and the
// sample names of the "#CHROM" line. Readers fill it from a handle, writers
// build, extend and write it, and multi-input algorithms merge headers.
//
// A plain value, used by one thread at a time. Pointers returned by the
// query operations point into the header and stay valid until it changes;
// write sorts INFO and FORMAT items in place, so it counts as a change.
#pragma once

#include "readdata/io/Locus.h"

#include <map>
#include <string>
#include <vector>

namespace quiravel {

class IOHandle;

class VCFHeader {
public:
    struct Item {
        std::string id;                 // the ID= value, empty when none
        std::vector<std::string> attrs; // every other attribute as key=value
    };

    // Replaces the content with the header read from the handle's position.
    // Afterwards the handle stands at the first data line. True only when a
    // file-format line and a "#CHROM" line with a FORMAT column were read
    // without a handle error: a sites-only file reads whole but gives false.
    // Lines and sample names may be of any length.
    bool read(IOHandle* h);
    // Always writes "##fileformat=VCFv4.2", then the structured lines by
    // kind (INFO and FORMAT sorted by ID), the plain lines and the column
    // line. True when the handle reports no error.
    bool write(IOHandle* h);

    // Adds or replaces (in place) the item of `kind` with this id; the
    // arguments after id are key/value pairs ended by a null pointer.
    void addItem(const char* kind, const char* id, ...) __attribute__((sentinel));
    // Descriptions are passed with their double quotes.
    void addInfo(const char* id, const char* number, const char* type, const char* description);
    void addFormat(const char* id, const char* number, const char* type, const char* description);
    // The built-in definition of AD, DP, GQ, GT or PL; other IDs add nothing.
    void addStandardFormat(const char* id);
    void addSample(const char* name);
    // Appends the meta line key=value.
    void add(const char* key, const char* value);
    // Replaces the contig items: length=<end> and, when given, assembly=.
    void setContigs(const std::vector<Contig>& contigs, const char* assembly);

    // Removes every meta line beginning with key=.
    void remove(const char* key);
    // Removes the items of `kind` with this id (every item when id is null);
    // an emptied kind disappears.
    void removeItem(const char* kind, const char* id);
    void removeInfo(const char* id) { removeItem("INFO", id); }
    void removeFormat(const char* id) { removeItem("FORMAT", id); }

    // Key null: the whole meta line at index, index advanced. Otherwise the
    // value of the next line at or after index that begins with key=, index
    // advanced past every line examined. Null when none is left.
    const char* getLine(const char* key, size_t& index) const;
    // The next item of kind (with id given: the next one with that id) at or
    // after index, index advanced past it; null when none.
    const Item* getItem(const char* kind, const char* id, size_t& index) const;
    // The Number, Type and Description values of the first INFO (FORMAT)
    // item with this id; false with all three null when there is none.
    bool getInfoDef(const char* id, const char*& number, const char*& type, const char*& description) const;
    bool getFormatDef(const char* id, const char*& number, const char*& type, const char*& description) const;
    // The contig items grouped by assembly: an item without assembly= joins
    // the group last named. End is the length, or 0xFFFFFFFF without one.
    // Names point into the header.
    std::map<std::string, std::vector<Contig>> getContigs() const;

    // Appends other's samples (sampleMap[i] = new index of its sample i),
    // its new meta lines and its items of IDs not present here; false (with
    // what was merged kept) when other has a contig this header lacks.
    bool merge(const VCFHeader& other, std::vector<int>& sampleMap);
    // Renames repeated sample names to name:k; true when any repeated.
    bool makeSampleNamesUnique();

    std::vector<std::string> meta;
    std::vector<std::string> samples;
    std::map<std::string, std::vector<Item>> items;

private:
    bool getDef(const char* kind, const char* id, const char*& number, const char*& type,
                const char*& description) const;
};

} // namespace quiravel
