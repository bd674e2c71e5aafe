// The annotator classes that compute INFO and FORMAT values of variant
// records, as far as their builders need them.
//
// Each annotator class keeps one descriptor table: a constant array of
// AnnotationDesc rows with static storage duration, ended by a row whose id is
// null. The table names the keys the class can write and carries the Number,
// Type and Description fields of each key's header item. The class's builder
// (AnnotatorBuilder.h) enters it into the registries under every key of the
// table, and every annotator it creates points to the same table.
//
// Annotator and Annotator::RawData are completed by the variant-calling base;
// what is fixed here is what a builder relies on: deletion through the base,
// and the constructor X(const AnnotationDesc* table, int arg) of every
// annotator class X.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quiravel {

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
    // Per-key accumulator of the values that are summed across records or
    // samples before an annotation is written.
    class RawData {
    public:
        virtual ~RawData();
    };

    virtual ~Annotator();

    // The raw-data accumulator a class keeps for `key`; none by default. An
    // annotator class that keeps raw data declares its own static
    // createRawData, which hides this one for its builder.
    static std::unique_ptr<RawData> createRawData(const std::string& key) { return nullptr; }
};

} // namespace quiravel
