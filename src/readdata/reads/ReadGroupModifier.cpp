/*
 * Turns one option value into an edit of one input's header and, when the ID changes, a matching
 * filter for its records. The constructor unescapes and splits the value once; modifyHeaderLine
 * then swaps in the parsed fields, and createReadTransform copies both IDs into a filter that no
 * longer needs the modifier. Both sides test the input index and the old ID, so header and records
 * change together.
 */
#include "readdata/reads/ReadGroupModifier.h"

#include <cstring>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/BamRecord.h"

namespace quiravel {

std::string parseReadGroupLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            if (n == 't' || n == 'n' || n == '\\' || n == '\r') {
                out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
                // Skipping the escaped character keeps it from starting another escape: two
                // backslashes and a t give one backslash and the letter t, not a TAB.
                ++i;
                continue;
            }
        }
        // Any other character, a backslash before anything else (the next
        // character is then read on its own) and a final backslash.
        out += c;
    }
    return out;
}

ReadGroupModifier::ReadGroupModifier(const char* value, int inputIndex) : inputIndex(inputIndex) {
    if (!value) throw InvalidArgument(err_msg("%s: Empty option\n", "replace_rg"));
    optionText = parseReadGroupLine(value);
    // Only the first = splits: rg1=ID:rg2 gives old ID rg1, and any later = stays in the fields.
    size_t eq = optionText.find('=');
    if (eq == std::string::npos)
        throw InvalidArgument(err_msg("%s: Invalid option \"%s\"\n", "replace_rg", value));
    oldId = optionText.substr(0, eq);
    parseKeyValueMap(optionText.substr(eq + 1), "\t", ":", replacement);
    auto id = replacement.find("ID");
    if (id == replacement.end())
        throw InvalidArgument(err_msg("%s: Invalid option \"%s\", no ID for readgroup %s\n", "replace_rg",
                                      value, oldId.c_str()));
    newId = id->second;
    idChanged = oldId != newId;
}

ReadGroupModifier::~ReadGroupModifier() = default;

bool ReadGroupModifier::modifyHeaderLine(const std::string& tag, HeaderAttributes& attributes, int input) {
    if (tag != "RG" || input != inputIndex) return false;
    auto id = attributes.find("ID");
    // An empty old ID matches only a line whose ID is present but empty, such as the probe
    // ReadInputContent passes in.
    if (id == attributes.end() || id->second != oldId) return false;
    if (attributes == replacement) return false;
    attributes = replacement;
    return true;
}

RawReadFilter* ReadGroupModifier::createReadTransform() {
    if (!idChanged) return nullptr;
    return new ReadGroupReadTransform(oldId, newId, inputIndex);
}

ReadGroupReadTransform::ReadGroupReadTransform(std::string oldId, std::string newId, int32_t inputIndex)
    : RawReadFilter("ReadGroupReadTransform"), oldId(std::move(oldId)), newId(std::move(newId)),
      inputIndex(inputIndex) {}

ReadGroupReadTransform::~ReadGroupReadTransform() = default;

bam1_t* ReadGroupReadTransform::filter(bam1_t* record, int input) {
    if (input != inputIndex || !record) return record;
    uint8_t* tag = bam_tag_find(record, "RG");
    if (tag) {
        const char* value = reinterpret_cast<const char*>(tag + 1);
        const char* dataEnd = reinterpret_cast<const char*>(record->data + record->data_len);
        size_t n = value < dataEnd ? strnlen(value, dataEnd - value) : 0;
        // Comparing lengths first keeps old ID rg1 from matching rg10; with an empty old ID, a
        // record already tagged with a non-empty value is left alone.
        if (n != oldId.size() || memcmp(value, oldId.data(), n) != 0) return record;
        bam_tag_delete(record, tag);
    } else if (!oldId.empty()) {
        return record;
    }
    // The length counts the terminating NUL, so rg2 is stored as 4 bytes.
    bam_tag_append(record, "RG", 'Z', static_cast<int>(newId.size() + 1),
                   reinterpret_cast<const uint8_t*>(newId.c_str()));
    return record;
}

RawReadFilter* ReadGroupReadTransform::clone(FAHandle*) const {
    return new ReadGroupReadTransform(oldId, newId, inputIndex);
}

} // namespace quiravel
