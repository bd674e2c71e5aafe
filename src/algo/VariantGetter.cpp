/*
 * Turns one VCF event into a VariantContext: the fixed columns first, then INFO, then one pass for
 * each sample the header names. Column text is read in place, and the comma lists of INFO and
 * FORMAT go through one shared splitter. The second overload runs the first and then points a
 * VariantGetter at the same record, so the getter is good only as long as that record lives.
 */
#include "algo/VariantGetter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quiravel {

namespace {

// Splits [p, p + n) at `sep` into `out`, one value per piece.
void splitInto(const char* p, int n, char sep, ValueList& out) {
    // Empty pieces are kept, so positions in the list stay aligned with the text: "1,,3" gives
    // "1", "", "3", and "1," gives "1" and "". With n of 0 the result is one empty value, which is
    // why the callers test the length first.
    const char* end = p + n;
    for (;;) {
        const char* q = static_cast<const char*>(memchr(p, sep, (size_t)(end - p)));
        if (!q) q = end;
        out.emplace_back(p, (size_t)(q - p));
        if (q == end) break;
        p = q + 1;
    }
}

bool isDot(const char* p, int n) {
    return n == 1 && p[0] == '.';
}

} // namespace

VariantContext& parseVariantContext(const VCFCache::Event& e, const VCFHeader& header, VariantContext& vc) {
    using C = VCFCache::Event::Column;
    vc.clear();
    vc.chrom = e.chrom();
    vc.pos = e.pos;
    vc.end = (uint32_t)e.end;
    // Columns a short line lacks read as empty strings at its end.
    const char* id = e.column(C::ID);
    if (*id && strcmp(id, ".") != 0) vc.id = id;
    const char* ref = e.column(C::REF);
    vc.ref.bases = ref;
    vc.ref.length = (int32_t)strlen(ref);
    const char* alt = e.column(C::ALT);
    if (*alt && strcmp(alt, ".") != 0) {
        for (const char* p = alt;;) {
            const char* comma = strchr(p, ',');
            const int n = comma ? (int)(comma - p) : (int)strlen(p);
            const char* code = symbolicAlleleCode(p, n);
            // For "A,<DEL>" the first pass has n = 1 and the second n = 5; the length is needed
            // because the text is not terminated at the comma.
            vc.alts.push_back(*code ? Allele{code, 1, 0} : Allele{p, n, 0});
            if (!comma) break;
            p = comma + 1;
        }
    }
    const char* qual = e.column(C::QUAL);
    vc.qual = (!*qual || strcmp(qual, ".") == 0) ? NAN : strtod(qual, nullptr);
    const char* filter = e.column(C::FILTER);
    if (*filter && strcmp(filter, ".") != 0) {
        for (const char* p = filter;;) {
            const char* semi = strchr(p, ';');
            vc.filters.insert(semi ? std::string(p, semi) : std::string(p));
            if (!semi) break;
            p = semi + 1;
        }
    }
    // Index -1 walks the INFO column; indexes from 0 walk the samples.
    for (VCFCache::FieldIterator it(e, -1); !it.done(); it.next()) {
        if (it.keyLength <= 0 || isDot(it.key, it.keyLength)) continue;
        ValueList& values = vc.info[std::string(it.key, (size_t)it.keyLength)];
        // A key that occurs twice keeps only its last values.
        values.clear();
        if (it.value && it.valueLength > 0) splitInto(it.value, it.valueLength, ',', values);
    }
    // The header's samples, as far as the line has columns for them (the
    // iterator ends at once for a missing column).
    for (size_t s = 0; s < header.samples.size(); ++s) {
        // The sample's map entry is made at its first usable value, so a sample with nothing but
        // "." gets no entry.
        VariantContext::SampleValues* values = nullptr;
        for (VCFCache::FieldIterator it(e, (int)s); !it.done(); it.next()) {
            if (it.keyLength <= 0 || !it.value || it.valueLength <= 0) continue;
            const bool gt = it.keyLength == 2 && memcmp(it.key, "GT", 2) == 0;
            if (!gt && isDot(it.value, it.valueLength)) continue;
            if (!values) values = &vc.format[header.samples[s]];
            ValueList& list = (*values)[std::string(it.key, (size_t)it.keyLength)];
            list.clear();
            if (gt)
                list.emplace_back(it.value, (size_t)it.valueLength);
            else
                splitInto(it.value, it.valueLength, ',', list);
        }
    }
    return vc;
}

VariantContext& parseVariantContext(VariantGetter& getter, const VCFCache::Event& e, const VCFHeader& header,
                                    VariantContext& vc) {
    parseVariantContext(e, header, vc);
    getter.set(&vc);
    return vc;
}

} // namespace quiravel
