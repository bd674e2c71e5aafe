#include "readdata/filter/QualTags.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

int qualTagLength(const bam1_t* b, const uint8_t* s) {
    if (!s || *s != 'Z') return -1;
    const uint8_t* value = s + 1;
    const uint8_t* end = b->data + b->data_len;
    if (value >= end) return -1;
    const void* nul = memchr(value, 0, static_cast<size_t>(end - value));
    return nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - value) : -1;
}

bool lacksQualities(const bam1_t* b) {
    return b->core.seq_len > 0 && bam_rec_qual(b)[0] == 0xff;
}

void appendFilledTextTag(bam1_t* b, const char tag[2], int n, char fill) {
    if (bam_record_reserve(b, static_cast<int64_t>(b->data_len) + n + 4) < 0) throw std::bad_alloc();
    uint8_t* p = b->data + b->data_len;
    p[0] = static_cast<uint8_t>(tag[0]);
    p[1] = static_cast<uint8_t>(tag[1]);
    p[2] = 'Z';
    memset(p + 3, fill, static_cast<size_t>(n));
    p[3 + n] = 0;
    b->aux_len += n + 4;
    b->data_len += n + 4;
}

void restoreQualitiesFromOQ(BAMRead& read, bool removeOQ, bool removeBIBD) {
    bam1_t* b = &read.bam;
    const int n = b->core.seq_len;
    if (uint8_t* oq = bam_tag_find(b, "OQ")) {
        if (qualTagLength(b, oq) != n)
            throw RuntimeError(
                err_msg("Read %s has OQ length not consistent with seq length\n", bam_rec_name(b)));
        const uint8_t* text = oq + 1;
        for (int i = 0; i < n; ++i)
            if (text[i] < '!' || text[i] > '~')
                throw RuntimeError(err_msg("Read %s has an invalid OQ quality character\n", bam_rec_name(b)));
        uint8_t* q = bam_rec_qual(b);
        for (int i = 0; i < n; ++i) q[i] = static_cast<uint8_t>(text[i] - 33);
        if (removeOQ) bam_tag_delete(b, oq);
    }
    if (removeBIBD) {
        if (uint8_t* s = bam_tag_find(b, "BI")) bam_tag_delete(b, s);
        if (uint8_t* s = bam_tag_find(b, "BD")) bam_tag_delete(b, s);
    }
    read.refresh();
}

std::vector<FilterParamRow> oqFlagRows(int& flags, OQFlagBits bits) {
    const auto setBits = [&flags](int b) {
        return [&flags, b](bool on) { flags = on ? flags | b : flags & ~b; };
    };
    return {boolParamRow("keep_oq", setBits(bits.keepOQ)),
            boolParamRow("use_oq", setBits(bits.useOQ | bits.removeBIBD | bits.removeOQ)),
            {"remove_bi_bd", nullptr},
            {"remove_oq", nullptr}};
}

std::vector<FilterParamRow> oqRemoveRows(int& flags, OQFlagBits bits) {
    const auto row = [&flags, bits](const char* key, int bit) {
        const FilterParamRow value =
            boolParamRow(key, [&flags, bit](bool on) { flags = on ? flags | bit : flags & ~bit; });
        return FilterParamRow{
            key, [&flags, bits, value](const std::string& n, const std::string& k, const std::string& v) {
                bool ok = true;
                if (!(flags & bits.useOQ)) {
                    fprintf(stderr, "%s: %s should be used with use_oq=true\n", n.c_str(), k.c_str());
                    ok = false;
                }
                return value.read(n, k, v) == ParamResult::Ok && ok ? ParamResult::Ok : ParamResult::Bad;
            }};
    };
    return {row("remove_bi_bd", bits.removeBIBD), row("remove_oq", bits.removeOQ)};
}

} // namespace quiravel
