/*
 * Ties an annotator's descriptor table to its enabled keys: initHeader declares the enabled rows,
 * and setInfo and setFormat drop values for keys that are not enabled. The INFO and FORMAT sets
 * are consulted separately, so enabling a key in one does not enable it in the other.
 */
#include "algo/annotator/Annotator.h"

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

Annotator::RawData::~RawData() = default;
Annotator::~Annotator() = default;

void Annotator::initHeader(VCFHeader& h) {
    // A null table or a null id ends the loop, so an annotator without rows adds nothing.
    for (const AnnotationDesc* row = fields; row && row->id; ++row) {
        const bool info = row->kind == kInfoAnnotation;
        if (!(info ? infoKeys : formatKeys).count(row->id)) continue;
        // Removed first, so that a line another caller added earlier takes
        // this table's wording.
        if (info) {
            h.removeInfo(row->id);
            h.addInfo(row->id, row->number, row->type, row->description);
        } else {
            h.removeFormat(row->id);
            h.addFormat(row->id, row->number, row->type, row->description);
        }
    }
}

void Annotator::setInfo(VariantContext& vc, const char* key, const char* fmt, ...) const {
    if (!infoKeys.count(key)) return;
    va_list ap;
    va_start(ap, fmt);
    vc.addInfoV(key, fmt, ap);
    va_end(ap);
}

void Annotator::setFormat(VariantContext& vc, const std::string& sample, const char* key, const char* fmt,
                          ...) const {
    if (!formatKeys.count(key)) return;
    va_list ap;
    va_start(ap, fmt);
    vc.addFormatV(sample, key, fmt, ap);
    va_end(ap);
}

// Looks at the table alone, whether or not the key is enabled. The kind must match too, because
// the same ID can exist as both INFO and FORMAT.
bool Annotator::hasRow(bool info, const std::string& key) const {
    for (const AnnotationDesc* row = fields; row && row->id; ++row)
        if ((row->kind == kInfoAnnotation) == info && key == row->id) return true;
    return false;
}

} // namespace quiravel
