// Read-group replacement for one input (the driver's --replace_rg option):
// the @RG line of that input with the given ID is replaced by a new line, and
// the RG tag of that input's records is rewritten to the new ID as they are
// read. With an empty old ID a read group is added to the input instead and
// its untagged records are tagged with it.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

// Unescapes an option value: backslash followed by t, n or a backslash gives
// TAB, line feed or one backslash, backslash followed by a carriage return
// gives a carriage return; any other backslash is kept as it is.
std::string parseReadGroupLine(const std::string& text);

class ReadGroupModifier : public ReadHeaderModifier {
public:
    // value: OLD=FIELDS, FIELDS being the new @RG line's TAB-separated
    // KEY:VALUE fields (a TAB may be written as backslash t); FIELDS must
    // hold ID. inputIndex: the input the replacement applies to. Throws
    // InvalidArgument for a missing value, a value without "=" or fields
    // without ID.
    ReadGroupModifier(const char* value, int inputIndex);
    ~ReadGroupModifier() override;

    bool modifyHeaderLine(const std::string& tag, HeaderAttributes& attributes, int inputIndex) override;
    // A ReadGroupReadTransform when the ID changes, else null.
    RawReadFilter* createReadTransform() override;

    int32_t inputIndex;
    bool idChanged = false;
    std::string optionText;
    std::string oldId;
    std::string newId;
    HeaderAttributes replacement;
};

// Rewrites the RG tag of one input's records from the old ID to the new one
// (or adds it to untagged records when the old ID is empty). Holds no
// changing state: any number of threads may use one transform at once.
class ReadGroupReadTransform : public RawReadFilter {
public:
    ReadGroupReadTransform(std::string oldId, std::string newId, int32_t inputIndex);
    ~ReadGroupReadTransform() override;

    // Changes the record in place and returns it; never drops a record.
    bam1_t* filter(bam1_t* record, int inputIndex) override;
    RawReadFilter* clone(FAHandle* ref) const override;

    std::string oldId;
    std::string newId;
    int32_t inputIndex;
};

} // namespace quiravel
