// The annotators that compute INFO and FORMAT values of variant records.
//
// Each annotator class keeps one descriptor table: a constant array of
// AnnotationDesc rows with static storage duration, ended by a row whose id is
// null. The table names the keys the class can write and carries the Number,
// Type and Description fields of each key's header item. The class's builder
// (AnnotatorBuilder.h) enters it into the registries under every key of the
// table, and every annotator it creates points to the same table.
//
// An annotator writes only the keys its algorithm enabled: the variant-calling
// base creates one annotator per chosen builder and puts the enabled keys the
// builder serves into its infoKeys and formatKeys. setInfo and setFormat
// enforce that, so annotate() may compute every key of its table and leave
// the choice to them. Each engine owns its annotators; annotate() is called
// on the engine's thread only. An empty table is allowed (an annotator that
// only rewrites genotypes).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quiravel {

class AnnotationContext;
class VCFHeader;
class VariantContext;

struct AnnotationDesc {
    // 1: an INFO key; any other value (2 in practice): a FORMAT key.
    int32_t kind;
    // The key (VCF ID); null ends the table.
    const char* id;
    // VCF Number: "1", "A", "R", ".", "0", "3", "4", ...
    const char* number;
    // VCF Type: "Integer", "Float", "String" or "Flag".
    const char* type;
    // VCF Description with its enclosing double quotes, ready for the header.
    const char* description;
};

// Kind of a descriptor row that goes to the INFO registry.
constexpr int32_t kInfoAnnotation = 1;
// Kind of the FORMAT rows of every table (any kind other than 1 is FORMAT).
constexpr int32_t kFormatAnnotation = 2;

class Annotator {
public:
    // Per-key accumulator of the values that are combined across inputs
    // before an annotation is written (joint calling). Owned by its creator.
    class RawData {
    public:
        virtual ~RawData();
        // Forgets every accumulated value.
        virtual void reset() = 0;
        // Adds one input's value text [value, value + length); alleleMap maps
        // each merged allele to the input's allele (-1: absent there). False
        // when the text holds nothing usable.
        virtual bool accumulate(const std::vector<int>& alleleMap, const char* value, int length) = 0;
        // The key and value text to write; false when there is no value.
        virtual bool format(std::string& key, std::string& value) = 0;
    };

    // `table` outlives the annotator (tables are static arrays); `arg` is
    // the integer given to the builder's create().
    Annotator(const AnnotationDesc* table, int arg) : fields(table), arg(arg) {}
    Annotator(const Annotator&) = delete;
    Annotator& operator=(const Annotator&) = delete;

    // Adds the values of the enabled keys to the record.
    virtual void annotate(VariantContext& vc, const AnnotationContext& ctx) = 0;
    // Adds (replacing an older one) the INFO or FORMAT header item of every
    // row whose key is enabled. Rows not enabled are left alone: another
    // writer may own an item of that ID.
    virtual void initHeader(VCFHeader& h);
    virtual ~Annotator();

    // The raw-data accumulator a class keeps for `key`; none by default. An
    // annotator class that keeps raw data declares its own static
    // createRawData, which hides this one for its builder.
    static std::unique_ptr<RawData> createRawData(const std::string&) { return nullptr; }

    // Appends one printf-formatted value to INFO `key`, only when the key is
    // enabled; a second call for the key appends a further value.
    void setInfo(VariantContext& vc, const char* key, const char* fmt, ...) const
        __attribute__((format(printf, 4, 5)));
    // The FORMAT twin: one value to a sample's `key`, only when enabled.
    void setFormat(VariantContext& vc, const std::string& sample, const char* key, const char* fmt, ...) const
        __attribute__((format(printf, 5, 6)));

    // True when the table has a row of this kind (INFO or FORMAT) for key.
    bool hasRow(bool info, const std::string& key) const;

    const AnnotationDesc* fields; // the class's descriptor table
    int arg;                      // the integer given to create()
    std::set<std::string> infoKeys;
    std::set<std::string> formatKeys;
};

} // namespace quiravel
