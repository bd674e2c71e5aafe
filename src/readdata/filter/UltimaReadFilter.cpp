#include "readdata/filter/UltimaReadFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "base/LogMath.h"
#include "base/ParseUtils.h"
#include "readdata/filter/QualTags.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {
TemplateReadFilterBuilder<UltimaReadFilter> builder("UltimaReadFilter", kInternalReadFilterLabel);

// Quality texts stay printable: no character above '~' (quality 93).
constexpr int kMaxQualChar = '~';

inline char qualChar(int q) {
    return static_cast<char>(std::min(q + 33, kMaxQualChar));
}

// The value of element i of a B array whose subtype is `sub`.
int arrayValue(const uint8_t* data, char sub, int i) {
    switch (sub) {
        case 'c': return static_cast<int8_t>(data[i]);
        case 'C': return data[i];
        case 's': {
            int16_t v;
            memcpy(&v, data + 2 * i, 2);
            return v;
        }
        case 'S': {
            uint16_t v;
            memcpy(&v, data + 2 * i, 2);
            return v;
        }
        default: {
            int32_t v;
            memcpy(&v, data + 4 * i, 4);
            return v;
        }
    }
}

} // namespace

bool UltimaReadFilter::setParams(const char* params) {
    if (!params) return true;
    const auto qualRow = [](const char* key, int& out) {
        return FilterParamRow{key, [&out](const std::string& n, const std::string& k, const std::string& v) {
                                  uint32_t q = 0;
                                  const bool good = readUIntParam(n, k, v, 0, 255, q);
                                  out = static_cast<int>(q);
                                  return good ? ParamResult::Ok : ParamResult::Bad;
                              }};
    };
    const OQFlagBits bits{kKeepOQ, kUseOQ, kRemoveBIBD, kRemoveOQ};
    std::vector<FilterParamRow> rows = oqFlagRows(flags, bits);
    rows.push_back(qualRow("flat_base_qual", flatBaseQual));
    rows.push_back(qualRow("flat_ins_qual", flatInsQual));
    rows.push_back(qualRow("flat_del_qual", flatDelQual));
    const FilterParams kv(name, params);
    const bool ok = kv.read(rows);
    return kv.readKnown(oqRemoveRows(flags, bits)) && ok;
}

int UltimaReadFilter::extraBytes(const ReadGroup*, bam1_t* record) {
    if (flags & kUseOQ) return 0;
    const int per = record->core.seq_len + 4;
    int extra = 0;
    if (!bam_tag_find(record, "BI")) extra += per;
    if (!bam_tag_find(record, "BD")) extra += per;
    if ((flags & kKeepOQ) && !bam_tag_find(record, "OQ")) extra += per;
    return extra;
}

ReadFilter* UltimaReadFilter::clone(FAHandle*) const {
    return new UltimaReadFilter(*this);
}

void UltimaReadFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,flat_base_qual=INT,keep_oq=true/false\n", name);
    fprintf(stderr, "\n  --read_filter %s,use_oq=true", name);
    fprintf(stderr, "\n");
}

Read* UltimaReadFilter::filter(Read* read) {
    auto* br = dynamic_cast<BAMRead*>(read);
    if (!br) return read;
    bam1_t* b = &br->bam;
    const int n = b->core.seq_len;
    // Without qualities there is nothing to derive or restore.
    if (n <= 0 || lacksQualities(b)) return read;
    if (flags & kUseOQ) {
        restoreQualitiesFromOQ(*br, (flags & kRemoveOQ) != 0, (flags & kRemoveBIBD) != 0);
        return read;
    }
    const uint8_t* tp = bam_tag_find(b, "tp");
    if (!tp) return read;
    const char* rname = bam_rec_name(b);
    const uint8_t* dataEnd = b->data + b->data_len;
    char sub = 0;
    int count = -1;
    if (tp[0] == 'B' && tp + 6 <= dataEnd) {
        sub = static_cast<char>(tp[1]);
        int32_t c;
        memcpy(&c, tp + 2, 4);
        const int size = bam_array_elem_size(static_cast<uint8_t>(sub));
        if (size > 0 && sub != 'f' && c >= 0 && tp + 6 + static_cast<int64_t>(c) * size <= dataEnd) count = c;
    }
    if (count != n)
        throw RuntimeError(err_msg("tp tag length is different from the read length for read %s.\n", rname));
    const uint8_t* t0 = bam_tag_find(b, "t0");
    if (t0 && qualTagLength(b, t0) != n)
        throw RuntimeError(err_msg("t0 tag length is different from the read length for read %s.\n", rname));
    const uint8_t* bi0 = bam_tag_find(b, "BI");
    const uint8_t* bd0 = bam_tag_find(b, "BD");
    if (bi0 && qualTagLength(b, bi0) != n)
        throw RuntimeError(err_msg("Read %s has BI length not consistent with seq length\n", rname));
    if (bd0 && qualTagLength(b, bd0) != n)
        throw RuntimeError(err_msg("Read %s has BD length not consistent with seq length\n", rname));
    const uint8_t* oq0 = (flags & kKeepOQ) ? bam_tag_find(b, "OQ") : nullptr;
    if (oq0 && qualTagLength(b, oq0) != n)
        throw RuntimeError(err_msg("Read %s has OQ length not consistent with seq length\n", rname));

    // Appending may move the data: tags are found again afterwards.
    const bool addBI = !bi0, addBD = !bd0, addOQ = (flags & kKeepOQ) && !oq0;
    if (addBI) appendFilledTextTag(b, "BI", n, 'N');
    if (addBD) appendFilledTextTag(b, "BD", n, 'N');
    if (addOQ) {
        appendFilledTextTag(b, "OQ", n, '!');
        const uint8_t* q = bam_rec_qual(b);
        uint8_t* oq = b->data + b->data_len - (n + 1);
        for (int i = 0; i < n; ++i) oq[i] = static_cast<uint8_t>(q[i] + 33);
    }
    char* bi = reinterpret_cast<char*>(bam_tag_find(b, "BI") + 1);
    char* bd = reinterpret_cast<char*>(bam_tag_find(b, "BD") + 1);
    std::fill(bi, bi + n, qualChar(flatInsQual));
    std::fill(bd, bd + n, qualChar(flatDelQual));
    tp = bam_tag_find(b, "tp");
    t0 = bam_tag_find(b, "t0");
    const uint8_t* tpValues = tp + 6;
    const char* t0Text = t0 ? reinterpret_cast<const char*>(t0 + 1) : nullptr;
    uint8_t* q = bam_rec_qual(b);
    const uint8_t* seq = bam_rec_seq(b);

    for (int s = 0; s < n;) {
        const int code = bam_seq_base(seq, s);
        int e = s + 1;
        while (e < n && bam_seq_base(seq, e) == code) ++e;
        const int len = e - s;
        // The run-length term: 10 log10(len), halves away from zero.
        const int g = static_cast<int>(std::lround(10.0 * log10Int(len)));
        bool sawIns = false, sawDel = false;
        const int half = (len + 1) / 2;
        for (int i = s; i < s + half; ++i) {
            const int v = arrayValue(tpValues, sub, i);
            if (v < 0 && !sawIns) {
                sawIns = true;
                std::fill(bi + s, bi + e, qualChar(q[i] + g));
            } else if (v > 0 && !sawDel) {
                sawDel = true;
                int x = q[i];
                if (t0Text) {
                    const int t = static_cast<uint8_t>(t0Text[e - 1]) - 33;
                    const double p = std::pow(10.0, -q[i] / 10.0) + std::pow(10.0, -t / 10.0);
                    x = std::max(3, static_cast<int>(std::lround(-10.0 * std::log10(p))));
                }
                std::fill(bd + s, bd + e, qualChar(x + g));
            }
        }
        if (!sawDel && t0Text) {
            const int t = static_cast<uint8_t>(t0Text[e - 1]) - 33;
            std::fill(bd + s, bd + e, qualChar(t + g));
        }
        if (flatBaseQual > 0) {
            std::fill(q + s, q + e, static_cast<uint8_t>(flatBaseQual));
        } else if (flatBaseQual < 0) {
            for (int k = s; k < e; ++k) q[k] = static_cast<uint8_t>(std::min(bi[k], bd[k]) - 33);
        }
        s = e;
    }
    br->refresh();
    return read;
}

} // namespace quiravel
