// Parsing one input VCF line into a VariantContext, for the algorithms that
// read variants (filters, models, evaluators), and VariantGetter, the read
// access to the parsed record that those algorithms pass around.
//
// The record's alleles point into the event's line, so a parsed record is
// valid only while the event's line is (until the VCFCache advances). The
// parser reads only inside the line's columns.
#pragma once

#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

// Read access to one parsed record; it does not own the record.
class VariantGetter {
public:
    VariantGetter() = default;
    explicit VariantGetter(const VariantContext* vc) : vc_(vc) {}

    const VariantContext& record() const { return *vc_; }
    const VariantContext* get() const { return vc_; }
    void set(const VariantContext* vc) { vc_ = vc; }

private:
    const VariantContext* vc_ = nullptr;
};

// Clears `vc` and fills it from the event: CHROM, POS, END (the event's),
// ID ("." gives none), FILTER codes split at ";" ("." gives none), REF,
// ALTs (a named symbolic allele becomes its one-byte code; any other text
// stays as it is), QUAL (NaN for "."), INFO values split at "," (a flag is a
// key without values) and, for each sample of the header, its FORMAT values
// split at ",". A value "." leaves the key out, except GT, which stays one
// text. Sample columns beyond the header's are ignored, a missing column
// gives no entry, and keys beyond a sample's last value are left out.
VariantContext& parseVariantContext(const VCFCache::Event& e, const VCFHeader& header, VariantContext& vc);
// The same, and `getter` gives the record afterwards.
VariantContext& parseVariantContext(VariantGetter& getter, const VCFCache::Event& e, const VCFHeader& header,
                                    VariantContext& vc);

} // namespace quiravel
