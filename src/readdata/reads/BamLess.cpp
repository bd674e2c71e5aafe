/*
 * Implements the three-way comparisons behind the record orders. The tag and name orders go key by
 * key and return at the first difference; tag values are found through the shared gTag, which
 * setTag fills, and compared as bytes.
 */
#include "readdata/reads/BamLess.h"

#include <cstring>

#include "base/Exception.h"
#include "readdata/bam/BamRecordText.h"

namespace quiravel {

namespace {

char gTag[3] = {'\0', '\0', '\0'};

int sign(int c) {
    return (c > 0) - (c < 0);
}

// The tag value after the type byte, as text that ends at its NUL or at the
// end of the record's data, so a numeric last tag is never read past.
int compareValueText(const bam1_t* a, const uint8_t* va, const bam1_t* b, const uint8_t* vb) {
    auto textLen = [](const bam1_t* r, const uint8_t* v) {
        const size_t left = static_cast<size_t>(r->data + r->data_len - v);
        const void* nul = memchr(v, 0, left);
        return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - v) : left;
    };
    const size_t la = textLen(a, va), lb = textLen(b, vb);
    int c = memcmp(va, vb, la < lb ? la : lb);
    if (c) return sign(c);
    // The common part is equal, so the shorter text comes first: "AC" before "ACG". Digits compare
    // as characters, so "10" comes before "9".
    return (la > lb) - (la < lb);
}

} // namespace

int BamCoordLess::compare(const bam1_t* a, const bam1_t* b) {
    return bam_record_cmp_full(a, b, 2, nullptr, nullptr, false, 0);
}

void BamTagLess::setTag(const char* tag) {
    if (!tag || strlen(tag) != 2)
        throw InvalidArgument(err_msg("Invalid tag name \"%s\": a tag has two letters\n", tag ? tag : ""));
    gTag[0] = tag[0];
    gTag[1] = tag[1];
}

const char* BamTagLess::tag() {
    return gTag;
}

int BamTagLess::compare(const bam1_t* a, const bam1_t* b) {
    const uint8_t* va = bam_tag_find(a, gTag);
    const uint8_t* vb = bam_tag_find(b, gTag);
    // A record without the tag gives 0 - 1 = -1 and comes first; two without it give 0 and their
    // names are not looked at.
    if (!va || !vb) return (va != nullptr) - (vb != nullptr);
    int c = compareValueText(a, va + 1, b, vb + 1);
    if (c) return c;
    c = strcmp(bam_rec_name(a), bam_rec_name(b));
    if (c) return sign(c);
    const bool fa = a->core.flag & BAM_FLAG_READ1, fb = b->core.flag & BAM_FLAG_READ1;
    // Reversed operands put first-of-pair ahead: set in a and clear in b gives 0 - 1 = -1.
    return static_cast<int>(fb) - static_cast<int>(fa);
}

int BamQnameLess::compare(const bam1_t* a, const bam1_t* b) {
    int c = strcmp(bam_rec_name(a), bam_rec_name(b));
    if (c) return sign(c);
    const int pa = a->core.flag & 0xC0, pb = b->core.flag & 0xC0;
    return (pa > pb) - (pa < pb);
}

} // namespace quiravel
