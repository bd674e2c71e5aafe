// Encoding CRAM containers: record conversion into CRAM records and read
// features, codec choice from the container's statistics, slice blocks, the
// compression header, and the byte layout of containers and file parts.
#include "readdata/cram/cram_encode.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "readdata/cram/cram_stats.h"

namespace quiravel {

namespace {

// Content ids of the data series blocks.
enum : int {
    ID_CORE = 0,
    ID_AUX = 1,
    ID_EMBED_REF = 10,
    ID_RN = 11,
    ID_QS = 12,
    ID_IN = 13,
    ID_SC = 14,
    ID_BF = 15,
    ID_CF = 16,
    ID_AP = 17,
    ID_RG = 18,
    ID_MQ = 19,
    ID_NS = 20,
    ID_MF = 21,
    ID_TS = 22,
    ID_NP = 23,
    ID_NF = 24,
    ID_RL = 25,
    ID_FN = 26,
    ID_FC = 27,
    ID_FP = 28,
    ID_DL = 29,
    ID_BA = 30,
    ID_BS = 31,
    ID_TL = 32,
    ID_RI = 33,
    ID_RS = 34,
    ID_PD = 35,
    ID_HC = 36,
    ID_BB = 37,
    ID_QQ = 38,
    ID_TN = 39,
    ID_BB_LEN = 42,
    ID_TC = 44
};

// Series in the order of the compression header, with their content ids.
struct SeriesKey {
    const char* key;
    int id;
};
const SeriesKey kSeriesOrder[] = {{"BF", ID_BF}, {"CF", ID_CF}, {"RL", ID_RL}, {"AP", ID_AP}, {"RG", ID_RG},
                                  {"MF", ID_MF}, {"NS", ID_NS}, {"NP", ID_NP}, {"TS", ID_TS}, {"NF", ID_NF},
                                  {"TC", ID_TC}, {"TN", ID_TN}, {"TL", ID_TL}, {"FN", ID_FN}, {"FC", ID_FC},
                                  {"FP", ID_FP}, {"BS", ID_BS}, {"IN", ID_IN}, {"DL", ID_DL}, {"BA", ID_BA},
                                  {"BB", ID_BB}, {"MQ", ID_MQ}, {"RN", ID_RN}, {"QS", ID_QS}, {"QQ", ID_QQ},
                                  {"RI", ID_RI}, {"SC", ID_SC}, {"RS", ID_RS}, {"PD", ID_PD}, {"HC", ID_HC}};

const char kBaseLetters[] = "=ACMGRSVTWYHKDBN";

// Code of a base in the substitution matrix rows (A C G T N), -1 otherwise.
struct SubTable {
    int8_t code[256];
    SubTable() {
        for (int8_t& c : code) c = -1;
        code[static_cast<uint8_t>('A')] = 0;
        code[static_cast<uint8_t>('C')] = 1;
        code[static_cast<uint8_t>('G')] = 2;
        code[static_cast<uint8_t>('T')] = 3;
        code[static_cast<uint8_t>('N')] = 4;
    }
};
const SubTable kSub;

inline int subIndex(char c) {
    return kSub.code[static_cast<uint8_t>(c)];
}

void appendInt(std::string& s, int v) {
    char buf[16];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0) s.push_back(buf[--n]);
}

// With every row byte 0x1B the substitutes of a reference base are coded in
// the order A, C, G, T, N with the reference base itself left out.
int subCode(int ref, int read) {
    return read < ref ? read : read - 1;
}

struct Feature {
    int32_t pos; // 1-based read position
    char code;
    int32_t a;
    int32_t b;
};

struct CramRec {
    int32_t ref_id, flags, cram_flags, len, apos, rg;
    int32_t bf;           // the flag word as the file stores it
    bool rgByIndex;       // the read group travels as its index, not as a tag
    int32_t tn_first, tc; // 1.x: the record's tag keys in the slice's list
    int32_t mate_flags, mate_ref, mate_pos, tlen, mate_line;
    int32_t tl, feat_first, nfeat, mapq, aend;
    int32_t base_off;
    int32_t name_off, name_len;
    int32_t bam_flags, bam_mtid, bam_mpos, bam_isize, tid0, pos0; // as in BAM, for pairing
    int32_t end0;  // 0-based exclusive end as a reader computes it
    bool pairable; // may be attached to a mate in the slice
};

// Per-slice conversion state: records, features and the buffers that become
// external blocks as they are.
struct SliceWork {
    std::vector<CramRec> recs;
    std::vector<Feature> feats;
    std::vector<int32_t> tagKeys; // 1.x: every record's tag keys in turn
    std::vector<uint8_t> ext[CRAM_NUM_IDS];
    std::string bases;
    // Open-addressing table of names waiting for their mate: {hash, record + 1}.
    std::vector<std::pair<uint64_t, int32_t>> mates;
    int32_t prevApos = 0;
    int32_t start = INT32_MAX, end = INT32_MIN;
};

struct EncodeState {
    const cram_enc_file& f;
    cram_enc_container& c;
    cram_stats stats[CRAM_NUM_IDS];
    bool pos_sorted = true;
    int32_t max_apos = 0;
    std::map<std::string, int> tagLists;
    std::string td;
    std::map<int32_t, char> tagsUsed; // key -> type
    std::string tagList;              // scratch
    std::string md;                   // scratch
    std::string& err;
    EncodeState(const cram_enc_file& ff, cram_enc_container& cc, std::string& e) : f(ff), c(cc), err(e) {}
};

void addFeature(EncodeState& st, SliceWork& w, CramRec& r, const Feature& ft) {
    if (r.nfeat == 0) {
        r.feat_first = static_cast<int32_t>(w.feats.size());
        cram_stats_add(st.stats[ID_FP], ft.pos);
    } else {
        cram_stats_add(st.stats[ID_FP], ft.pos - w.feats.back().pos);
    }
    cram_stats_add(st.stats[ID_FC], static_cast<uint8_t>(ft.code));
    w.feats.push_back(ft);
    ++r.nfeat;
}

void addBaseFeature(EncodeState& st, SliceWork& w, CramRec& r, int32_t pos, char base, uint8_t qual) {
    addFeature(st, w, r, Feature{pos, 'B', static_cast<uint8_t>(base), qual});
    cram_stats_add(st.stats[ID_BA], static_cast<uint8_t>(base));
    w.ext[ID_QS].push_back(qual);
}

// MD and NM as a reader rebuilds them from the bases and the reference;
// false when the alignment leaves the window.
bool generateMdNm(const bam1_t& b, const char* read, const CramRefWindow& win, std::string& md, int& nm) {
    md.clear();
    nm = 0;
    int run = 0;
    int64_t rp = b.core.pos;
    size_t qp = 0;
    const uint32_t* cig = bam_rec_cigar(&b);
    const int64_t wEnd = win.start + static_cast<int64_t>(win.bases.size());
    for (int i = 0; i < b.core.cigar_ops; ++i) {
        const uint32_t w = bam_cigar_word(cig, i);
        const uint32_t op = bam_cigar_op(w), l = bam_cigar_len(w);
        if (op == BAM_CIGAR_M || op == BAM_CIGAR_EQ || op == BAM_CIGAR_X) {
            if (rp < win.start || rp + l > wEnd) return false;
            for (uint32_t j = 0; j < l; ++j, ++rp, ++qp) {
                const char rb = win.bases[static_cast<size_t>(rp - win.start)];
                // Ambiguity codes are matched differently by different
                // readers: such tags are kept as they are.
                if (subIndex(rb) < 0 || subIndex(rb) == 4 || (subIndex(read[qp]) < 0 && read[qp] != '='))
                    return false;
                const int c1 = BAM_BASE_CODE[static_cast<uint8_t>(read[qp])];
                const int c2 = BAM_BASE_CODE[static_cast<uint8_t>(rb)];
                if (c1 == 0 || (c1 == c2 && c1 != 15)) {
                    ++run;
                } else {
                    appendInt(md, run);
                    md += rb;
                    run = 0;
                    ++nm;
                }
            }
        } else if (op == BAM_CIGAR_D) {
            if (rp < win.start || rp + l > wEnd) return false;
            appendInt(md, run);
            md += '^';
            for (uint32_t j = 0; j < l; ++j) {
                const char rb = win.bases[static_cast<size_t>(rp++ - win.start)];
                if (subIndex(rb) < 0 || subIndex(rb) == 4) return false;
                md += rb;
            }
            run = 0;
            nm += static_cast<int>(l);
        } else if (op == BAM_CIGAR_N) {
            rp += l;
        } else if (op == BAM_CIGAR_I) {
            qp += l;
            nm += static_cast<int>(l);
        } else if (op == BAM_CIGAR_S) {
            qp += l;
        }
    }
    appendInt(md, run);
    return true;
}

int auxBlockForZ(const uint8_t* t) {
    auto is = [t](const char* k) { return t[0] == k[0] && t[1] == k[1]; };
    if (is("OQ")) return 2;
    if (is("BQ")) return 3;
    if (is("BD")) return 4;
    if (is("BI")) return 5;
    if (is("CQ") || is("QT") || is("Q2") || is("U2")) return 7;
    if (is("E2") || is("R2") || is("CS") || is("BC") || is("RT")) return 8;
    return 9;
}

bool isIntType(uint8_t t) {
    return t == 'c' || t == 'C' || t == 's' || t == 'S' || t == 'i' || t == 'I';
}

// Stores the record's optional fields and sets its tag list. MD and NM are
// left out only when a reader rebuilds exactly the same values.
bool encodeAux(EncodeState& st, SliceWork& w, CramRec& r, const bam1_t& b, bool dropMd, bool dropNm,
               const char* name) {
    const uint8_t* p = bam_rec_aux(&b);
    const uint8_t* end = b.data + b.data_len;
    st.tagList.clear();
    while (p + 3 <= end) {
        const int sz = bam_tag_entry_size(p, end);
        if (sz <= 0) {
            st.err = cram_printf("Read %s has damaged optional fields", name);
            return false;
        }
        const uint8_t type = p[2];
        const uint8_t* v = p + 3;
        if (p[0] == 'R' && p[1] == 'G' && type == 'Z' && r.rgByIndex) {
            p += sz;
            continue;
        }
        if (p[0] == 'M' && p[1] == 'D' && type == 'Z' && dropMd) {
            p += sz;
            continue;
        }
        if (p[0] == 'N' && p[1] == 'M' && isIntType(type) && dropNm) {
            p += sz;
            continue;
        }
        std::vector<uint8_t>* dst = &w.ext[ID_AUX];
        switch (type) {
            case 'A':
            case 'c':
            case 'C': dst->push_back(v[0]); break;
            case 's':
            case 'S': dst->insert(dst->end(), v, v + 2); break;
            case 'i':
            case 'I':
            case 'f': dst->insert(dst->end(), v, v + 4); break;
            case 'Z':
            case 'H': {
                dst = &w.ext[type == 'H' ? 9 : auxBlockForZ(p)];
                const size_t n = static_cast<size_t>(sz - 3); // value and its NUL
                dst->insert(dst->end(), v, v + n);
                dst->push_back('\t');
                break;
            }
            case 'B': {
                if (bam_array_elem_size(v[0]) == 0) {
                    st.err = cram_printf("Unknown sub-type '%c' for aux type 'B' (read %s, tag %c%c)", v[0],
                                         name, p[0], p[1]);
                    return false;
                }
                if ((p[0] == 'F' && p[1] == 'Z') || (p[0] == 'Z' && p[1] == 'M')) dst = &w.ext[6];
                const int32_t n = sz - 3;
                cram_put_itf8(*dst, n);
                dst->insert(dst->end(), v, v + n);
                break;
            }
            case 'd':
                st.err =
                    cram_printf("Unsupported SAM aux type '%c' (read %s, tag %c%c)", type, name, p[0], p[1]);
                return false;
            default:
                st.err = cram_printf("Unknown aux type '%c' (read %s, tag %c%c)", type, name, p[0], p[1]);
                return false;
        }
        st.tagList.append(reinterpret_cast<const char*>(p), 3);
        st.tagsUsed[p[0] << 16 | p[1] << 8 | type] = static_cast<char>(type);
        p += sz;
    }
    if (st.f.opt.version < cramVersion(2, 0)) {
        // 1.x names each tag of a record in turn after their count.
        r.tc = static_cast<int32_t>(st.tagList.size() / 3);
        if (r.tc > 255) {
            st.err = cram_printf("Read %s has %d optional fields; CRAM 1.0 stores at most 255", name, r.tc);
            return false;
        }
        r.tn_first = static_cast<int32_t>(w.tagKeys.size());
        cram_stats_add(st.stats[ID_TC], r.tc);
        for (size_t i = 0; i < st.tagList.size(); i += 3) {
            const uint8_t* k = reinterpret_cast<const uint8_t*>(st.tagList.data()) + i;
            const int32_t key = k[0] << 16 | k[1] << 8 | k[2];
            w.tagKeys.push_back(key);
            cram_stats_add(st.stats[ID_TN], key);
        }
        return true;
    }
    auto it = st.tagLists.find(st.tagList);
    if (it == st.tagLists.end()) {
        const int idx = static_cast<int>(st.tagLists.size());
        it = st.tagLists.emplace(st.tagList, idx).first;
        st.td += st.tagList;
        st.td.push_back('\0');
    }
    r.tl = it->second;
    cram_stats_add(st.stats[ID_TL], r.tl);
    return true;
}

int64_t cigarRefLen(const bam1_t& b) {
    int64_t n = 0;
    const uint32_t* cig = bam_rec_cigar(&b);
    for (int i = 0; i < b.core.cigar_ops; ++i) {
        const uint32_t w = bam_cigar_word(cig, i);
        if (bam_cigar_consumes_ref(bam_cigar_op(w))) n += bam_cigar_len(w);
    }
    return n;
}

uint64_t nameHash(const uint8_t* p, int n) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h | 1; // 0 marks an empty slot
}

// Whether a reader rebuilds exactly the mate fields of both records when
// `b` is attached to the earlier `a`.
bool matesRebuild(const CramRec& a, const CramRec& b) {
    if (a.tid0 != b.tid0 || a.bam_mtid != b.tid0 || b.bam_mtid != a.tid0 || a.bam_mpos != b.pos0 ||
        b.bam_mpos != a.pos0)
        return false;
    const bool au = a.bam_flags & BAM_FLAG_UNMAPPED, bu = b.bam_flags & BAM_FLAG_UNMAPPED;
    if (((a.bam_flags & BAM_FLAG_MATE_UNMAPPED) != 0) != bu ||
        ((b.bam_flags & BAM_FLAG_MATE_UNMAPPED) != 0) != au)
        return false;
    if (((a.bam_flags & BAM_FLAG_MATE_REVERSE) != 0) != ((b.bam_flags & BAM_FLAG_REVERSE) != 0) ||
        ((b.bam_flags & BAM_FLAG_MATE_REVERSE) != 0) != ((a.bam_flags & BAM_FLAG_REVERSE) != 0))
        return false;
    int32_t t = 0;
    if (!au && !bu) {
        t = std::max(a.end0, b.end0) - std::min(a.pos0, b.pos0);
        const bool aPositive = a.pos0 < b.pos0 || (a.pos0 == b.pos0 && !(b.bam_flags & BAM_FLAG_READ1));
        if (!aPositive) t = -t;
    }
    return a.bam_isize == t && b.bam_isize == -t;
}

// Pairs the record with an earlier record of the same name in the slice
// when a reader would rebuild both records' mate fields; the earlier one
// then loses its stored mate fields and points at this one.
bool attachMate(EncodeState& st, SliceWork& w, CramRec& r) {
    if (!r.pairable || w.mates.empty()) return false;
    const uint8_t* names = w.ext[ID_RN].data();
    const uint64_t h = nameHash(names + r.name_off, r.name_len);
    const size_t mask = w.mates.size() - 1;
    const int32_t self = static_cast<int32_t>(w.recs.size());
    for (size_t k = h & mask;; k = (k + 1) & mask) {
        auto& slot = w.mates[k];
        if (slot.first == 0) {
            slot = {h, self + 1};
            return false;
        }
        if (slot.first != h || slot.second <= 0) continue;
        CramRec& a = w.recs[static_cast<size_t>(slot.second - 1)];
        if (a.name_len != r.name_len ||
            memcmp(names + a.name_off, names + r.name_off, static_cast<size_t>(r.name_len)))
            continue;
        if (!matesRebuild(a, r)) {
            slot.second = self + 1; // a later record may still pair with this one
            return false;
        }
        slot.second = -1; // paired: a third record of the name stays detached
        cram_stats_del(st.stats[ID_MF], a.mate_flags);
        cram_stats_del(st.stats[ID_NS], a.mate_ref);
        cram_stats_del(st.stats[ID_NP], a.mate_pos);
        cram_stats_del(st.stats[ID_TS], a.tlen);
        cram_stats_del(st.stats[ID_CF], a.cram_flags);
        a.cram_flags = (a.cram_flags & ~2) | 4;
        a.mate_line = self - static_cast<int32_t>(&a - w.recs.data()) - 1;
        cram_stats_add(st.stats[ID_CF], a.cram_flags);
        cram_stats_add(st.stats[ID_NF], a.mate_line);
        return true;
    }
}

// The record's read group, reference, flags and position into `r`.
void convertPlacement(EncodeState& st, SliceWork& w, const bam1_t& b, CramRec& r) {
    const cram_enc_file& f = st.f;
    const bool v3 = f.opt.version >= cramVersion(3, 0);
    const bam1_core_t& core = b.core;
    r.len = core.seq_len;
    r.mate_line = -1;

    // Read group: the index of a declared group; an undeclared one stays a tag.
    r.rg = -1;
    if (const uint8_t* rg = bam_tag_find(&b, "RG")) {
        if (rg[0] == 'Z') {
            auto it = f.readGroups.find(reinterpret_cast<const char*>(rg + 1));
            if (it != f.readGroups.end() && it->second != f.noReadGroup) r.rg = it->second;
        }
    }
    r.rgByIndex = r.rg >= 0;
    // 1.x files give every record a group: readers drop this one again.
    if (r.rg < 0) r.rg = f.noReadGroup;
    cram_stats_add(st.stats[ID_RG], r.rg);

    r.ref_id = core.tid;
    if (st.c.multi_seq) cram_stats_add(st.stats[ID_RI], r.ref_id);
    r.flags = core.flag;
    // A record a reader could not place as mapped is stored unmapped.
    if (core.cigar_ops == 0 || core.tid < 0 || core.pos < 0) r.flags |= BAM_FLAG_UNMAPPED;
    r.bf = cram_stored_flags(f.opt.version, r.flags & 0xfff);
    cram_stats_add(st.stats[ID_BF], r.bf);

    r.cram_flags = 1;
    if (v3 && core.seq_len <= 0) r.cram_flags |= 8;
    st.c.num_bases += core.seq_len;

    r.apos = core.pos + 1;
    if (st.pos_sorted) {
        if (r.apos < w.prevApos) {
            st.pos_sorted = false;
        } else {
            cram_stats_add(st.stats[ID_AP], r.apos - w.prevApos);
            w.prevApos = r.apos;
        }
    }
    st.max_apos = std::max(st.max_apos, r.apos);
}

// The name (with its NUL as the stop byte) and the bases as letters, into
// the slice's buffers.
void storeNameAndBases(SliceWork& w, const bam1_t& b, CramRec& r) {
    const bam1_core_t& core = b.core;
    const char* name = bam_rec_name(&b);
    r.name_off = static_cast<int32_t>(w.ext[ID_RN].size());
    r.name_len = core.name_len;
    w.ext[ID_RN].insert(w.ext[ID_RN].end(), name, name + core.name_len);
    if (core.name_len == 0) w.ext[ID_RN].push_back(0);

    r.base_off = static_cast<int32_t>(w.bases.size());
    const uint8_t* seq = bam_rec_seq(&b);
    w.bases.resize(w.bases.size() + static_cast<size_t>(core.seq_len));
    char* out = &w.bases[static_cast<size_t>(r.base_off)];
    const int pairs = core.seq_len / 2;
    for (int i = 0; i < pairs; ++i) {
        out[2 * i] = kBaseLetters[seq[i] >> 4];
        out[2 * i + 1] = kBaseLetters[seq[i] & 15];
    }
    if (core.seq_len & 1) out[core.seq_len - 1] = kBaseLetters[seq[pairs] >> 4];
}

// What the alignment of a mapped record gives the rest of its conversion.
struct AlignedRecord {
    int32_t qlen = 0;    // read bases the CIGAR covers
    int64_t refEnd = 0;  // 0-based end on the reference
    bool dropMd = false; // MD and NM a reader rebuilds exactly
    bool dropNm = false;
};

// The read features of a mapped record from its CIGAR, against the
// reference window `win` (null: none); false with st.err set when CIGAR and
// bases disagree.
bool convertCigar(EncodeState& st, SliceWork& w, const bam1_t& b, CramRec& r, const CramRefWindow* win,
                  int64_t contigLen, AlignedRecord& a) {
    const bam1_core_t& core = b.core;
    const bool v3 = st.f.opt.version >= cramVersion(3, 0);
    const bool v1 = st.f.opt.version < cramVersion(2, 0);
    const bool hasBases = core.seq_len > 0;
    const char* name = bam_rec_name(&b);
    const char* read = w.bases.data() + r.base_off;
    const uint8_t* qual = bam_rec_qual(&b);
    const uint32_t* cig = bam_rec_cigar(&b);
    int64_t rp = core.pos;
    int32_t qp = 0;
    const int64_t wEnd = win ? win->start + static_cast<int64_t>(win->bases.size()) : contigLen;
    for (int i = 0; i < core.cigar_ops; ++i) {
        const uint32_t cw = bam_cigar_word(cig, i);
        const uint32_t op = bam_cigar_op(cw);
        const int32_t L = static_cast<int32_t>(bam_cigar_len(cw));
        switch (op) {
            case BAM_CIGAR_M:
            case BAM_CIGAR_EQ:
            case BAM_CIGAR_X: {
                if (hasBases && win) {
                    if (qp + L > core.seq_len) {
                        st.err =
                            cram_printf("Read %s: CIGAR and query sequence are of different length", name);
                        return false;
                    }
                    int64_t inRef = std::max<int64_t>(0, std::min<int64_t>(L, wEnd - rp));
                    if (rp < win->start) inRef = 0;
                    // Most runs match the reference whole.
                    if (inRef == L && memcmp(read + qp, win->bases.data() + (rp - win->start),
                                             static_cast<size_t>(L)) == 0) {
                        rp += L;
                        qp += L;
                        break;
                    }
                    for (int32_t j = 0; j < L; ++j) {
                        const char qb = read[qp + j];
                        if (j < inRef) {
                            const char rb = win->bases[static_cast<size_t>(rp + j - win->start)];
                            if (qb == rb) continue;
                            const int ri = subIndex(rb), qi = subIndex(qb);
                            if (ri >= 0 && qi >= 0) {
                                const int code = subCode(ri, qi);
                                addFeature(st, w, r, Feature{qp + j + 1, 'X', code, 0});
                                cram_stats_add(st.stats[ID_BS], code);
                                continue;
                            }
                        }
                        addBaseFeature(st, w, r, qp + j + 1, qb, qual[qp + j]);
                    }
                } else if (hasBases) {
                    if (qp + L > core.seq_len) {
                        st.err =
                            cram_printf("Read %s: CIGAR and query sequence are of different length", name);
                        return false;
                    }
                    if (v3) {
                        addFeature(st, w, r, Feature{qp + 1, 'b', L, r.base_off + qp});
                    } else {
                        for (int32_t j = 0; j < L; ++j)
                            addBaseFeature(st, w, r, qp + j + 1, read[qp + j], qual[qp + j]);
                    }
                }
                rp += L;
                qp += L;
                break;
            }
            case BAM_CIGAR_I: {
                if (hasBases && qp + L > core.seq_len) {
                    st.err = cram_printf("Read %s: CIGAR and query sequence are of different length", name);
                    return false;
                }
                if (L == 1) {
                    const char base = hasBases ? read[qp] : 'N';
                    addFeature(st, w, r, Feature{qp + 1, 'i', static_cast<uint8_t>(base), 0});
                    cram_stats_add(st.stats[ID_BA], static_cast<uint8_t>(base));
                } else {
                    addFeature(st, w, r, Feature{qp + 1, 'I', L, 0});
                    std::vector<uint8_t>& in = w.ext[ID_IN];
                    if (hasBases)
                        in.insert(in.end(), read + qp, read + qp + L);
                    else
                        in.insert(in.end(), static_cast<size_t>(L), 'N');
                    in.push_back(0);
                }
                qp += L;
                break;
            }
            case BAM_CIGAR_D:
                addFeature(st, w, r, Feature{qp + 1, 'D', L, 0});
                cram_stats_add(st.stats[ID_DL], L);
                rp += L;
                break;
            case BAM_CIGAR_N:
                addFeature(st, w, r, Feature{qp + 1, 'N', L, 0});
                cram_stats_add(st.stats[ID_RS], L);
                rp += L;
                break;
            case BAM_CIGAR_S: {
                if (hasBases && qp + L > core.seq_len) {
                    st.err = cram_printf("Read %s: CIGAR and query sequence are of different length", name);
                    return false;
                }
                addFeature(st, w, r, Feature{qp + 1, 'S', L, 0});
                // 1.x keeps soft-clipped bases with the inserted ones.
                std::vector<uint8_t>& sc = w.ext[v1 ? ID_IN : ID_SC];
                if (hasBases)
                    sc.insert(sc.end(), read + qp, read + qp + L);
                else
                    sc.insert(sc.end(), static_cast<size_t>(L), 'N');
                sc.push_back(0);
                qp += L;
                break;
            }
            case BAM_CIGAR_H:
                addFeature(st, w, r, Feature{qp + 1, 'H', L, 0});
                cram_stats_add(st.stats[ID_HC], L);
                break;
            case BAM_CIGAR_P:
                addFeature(st, w, r, Feature{qp + 1, 'P', L, 0});
                cram_stats_add(st.stats[ID_PD], L);
                break;
            default: break;
        }
    }
    if (hasBases && qp != core.seq_len) {
        st.err = cram_printf("Read %s: CIGAR and query sequence are of different length", name);
        return false;
    }
    a.qlen = qp;
    a.refEnd = rp;
    return true;
}

// A mapped record's features, end, and whether its MD and NM may be left
// for a reader to rebuild.
bool convertAlignment(EncodeState& st, SliceWork& w, const bam1_t& b, CramRec& r, AlignedRecord& a) {
    const bam1_core_t& core = b.core;
    const cram_enc_file& f = st.f;
    const CramRefWindow* win = nullptr;
    if (!f.opt.no_ref && core.tid >= 0) {
        auto it = st.c.refs.find(core.tid);
        if (it != st.c.refs.end()) win = &it->second;
    }
    const int64_t contigLen = core.tid >= 0 && static_cast<size_t>(core.tid) < f.refLengths.size()
                                  ? f.refLengths[static_cast<size_t>(core.tid)]
                                  : INT64_MAX;
    if (!convertCigar(st, w, b, r, win, contigLen, a)) return false;
    const int64_t rp = a.refEnd;
    r.aend = static_cast<int32_t>(std::min<int64_t>(rp, contigLen));
    if (r.aend < r.apos - 1) r.aend = r.apos - 1;
    cram_stats_add(st.stats[ID_FN], r.nfeat);
    if (win && core.seq_len > 0 && rp <= contigLen) {
        int nm = 0;
        if (generateMdNm(b, w.bases.data() + r.base_off, *win, st.md, nm)) {
            if (const uint8_t* md = bam_tag_find(&b, "MD"))
                a.dropMd = md[0] == 'Z' && st.md == reinterpret_cast<const char*>(md + 1);
            if (const uint8_t* t = bam_tag_find(&b, "NM")) a.dropNm = isIntType(t[0]) && bam_tag_int(t) == nm;
        }
    }
    return true;
}

// Qualities, read length, the mate fields (attached to a mate in the slice,
// or stored with the record) and the mapping quality.
void convertQualitiesAndMate(EncodeState& st, SliceWork& w, const bam1_t& b, CramRec& r, int32_t qlen) {
    const bam1_core_t& core = b.core;
    // Qualities: the BAM values, or missing ones for a record without bases.
    if (core.seq_len > 0) {
        const uint8_t* qual = bam_rec_qual(&b);
        w.ext[ID_QS].insert(w.ext[ID_QS].end(), qual, qual + core.seq_len);
    } else {
        r.len = qlen;
        w.ext[ID_QS].insert(w.ext[ID_QS].end(), static_cast<size_t>(qlen), 0xff);
    }
    cram_stats_add(st.stats[ID_RL], r.len);

    r.bam_flags = core.flag;
    r.bam_mtid = core.mtid;
    r.bam_mpos = core.mpos;
    r.bam_isize = core.isize;
    r.tid0 = core.tid;
    r.pos0 = core.pos;
    r.end0 = (r.flags & BAM_FLAG_UNMAPPED) ? core.pos + 1 : static_cast<int32_t>(core.pos + cigarRefLen(b));
    r.pairable = (core.flag & BAM_FLAG_PAIRED) &&
                 !(core.flag & (BAM_FLAG_SECONDARY | BAM_FLAG_SUPPLEMENTARY)) && r.flags == core.flag &&
                 core.tid >= 0 && ((r.flags & BAM_FLAG_UNMAPPED) || r.end0 == r.aend);
    if (!attachMate(st, w, r)) {
        // Detached: the mate fields are stored with the record.
        r.cram_flags |= 2;
        r.mate_flags =
            ((core.flag & BAM_FLAG_MATE_UNMAPPED) ? 2 : 0) | ((core.flag & BAM_FLAG_MATE_REVERSE) ? 1 : 0);
        r.mate_ref = core.mtid;
        r.mate_pos = core.mpos >= 0 ? core.mpos + 1 : 0;
        r.tlen = core.isize;
        cram_stats_add(st.stats[ID_MF], r.mate_flags);
        cram_stats_add(st.stats[ID_NS], r.mate_ref);
        cram_stats_add(st.stats[ID_NP], r.mate_pos);
        cram_stats_add(st.stats[ID_TS], r.tlen);
    }
    cram_stats_add(st.stats[ID_CF], r.cram_flags);

    r.mapq = core.qual;
    cram_stats_add(st.stats[ID_MQ], r.mapq);
}

// One BAM record into the slice under way, phase by phase: placement, name
// and bases, features, qualities and mate, tags.
bool convertRecord(EncodeState& st, SliceWork& w, const bam1_t& b) {
    const bam1_core_t& core = b.core;
    CramRec r{};
    convertPlacement(st, w, b, r);
    storeNameAndBases(w, b, r);

    AlignedRecord a;
    a.qlen = core.seq_len;
    if (r.flags & BAM_FLAG_UNMAPPED) {
        r.aend = r.apos;
        if (!(r.cram_flags & 8)) {
            const char* read = w.bases.data() + r.base_off;
            for (int i = 0; i < core.seq_len; ++i)
                cram_stats_add(st.stats[ID_BA], static_cast<uint8_t>(read[i]));
        }
    } else if (!convertAlignment(st, w, b, r, a)) {
        return false;
    }
    convertQualitiesAndMate(st, w, b, r, a.qlen);
    if (!encodeAux(st, w, r, b, a.dropMd, a.dropNm, bam_rec_name(&b))) return false;

    w.start = std::min(w.start, r.apos);
    w.end = std::max(w.end, r.aend);
    w.recs.push_back(r);
    return true;
}

bool encodeRecords(const cram_enc_file& f, EncodeState& st, SliceWork& w, cram_enc_slice& s,
                   std::unique_ptr<cram_encoder>* codecs, std::string& err) {
    bool ok = true;
    auto I = [&](int id, int32_t v) {
        if (codecs[id]) ok = codecs[id]->encodeInt(v) && ok;
    };
    auto B = [&](int id, uint8_t v) {
        if (codecs[id]) ok = codecs[id]->encodeByte(v) && ok;
    };
    const bool v1 = f.opt.version < cramVersion(2, 0);
    int32_t prev = s.hdr.ref_seq_start;
    for (const CramRec& r : w.recs) {
        I(ID_BF, r.bf);
        // 1.x stores the CRAM and mate flags as bytes.
        if (v1)
            B(ID_CF, static_cast<uint8_t>(r.cram_flags));
        else
            I(ID_CF, r.cram_flags);
        if (s.hdr.ref_seq_id == -2) I(ID_RI, r.ref_id);
        I(ID_RL, r.len);
        if (st.pos_sorted) {
            I(ID_AP, r.apos - prev);
            prev = r.apos;
        } else {
            I(ID_AP, r.apos);
        }
        I(ID_RG, r.rg);
        if (r.cram_flags & 2) {
            if (v1)
                B(ID_MF, static_cast<uint8_t>(r.mate_flags));
            else
                I(ID_MF, r.mate_flags);
            I(ID_NS, r.mate_ref);
            I(ID_NP, r.mate_pos);
            I(ID_TS, r.tlen);
        } else if (r.cram_flags & 4) {
            I(ID_NF, r.mate_line);
        }
        if (v1) {
            B(ID_TC, static_cast<uint8_t>(r.tc));
            for (int32_t k = 0; k < r.tc; ++k) I(ID_TN, w.tagKeys[static_cast<size_t>(r.tn_first + k)]);
        } else {
            I(ID_TL, r.tl);
        }
        if (r.flags & BAM_FLAG_UNMAPPED) {
            if (r.len > 0 && !(r.cram_flags & 8))
                for (int32_t i = 0; i < r.len; ++i)
                    B(ID_BA, static_cast<uint8_t>(w.bases[static_cast<size_t>(r.base_off + i)]));
        } else {
            I(ID_FN, r.nfeat);
            int32_t lastPos = 0;
            for (int32_t k = 0; k < r.nfeat; ++k) {
                const Feature& ft = w.feats[static_cast<size_t>(r.feat_first + k)];
                B(ID_FC, static_cast<uint8_t>(ft.code));
                I(ID_FP, ft.pos - lastPos);
                lastPos = ft.pos;
                switch (ft.code) {
                    case 'B':
                    case 'i': B(ID_BA, static_cast<uint8_t>(ft.a)); break;
                    case 'X': B(ID_BS, static_cast<uint8_t>(ft.a)); break;
                    case 'D': I(ID_DL, ft.a); break;
                    case 'N': I(ID_RS, ft.a); break;
                    case 'P': I(ID_PD, ft.a); break;
                    case 'H': I(ID_HC, ft.a); break;
                    case 'b':
                        if (!codecs[ID_BB]) return false;
                        ok = codecs[ID_BB]->encodeBytes(reinterpret_cast<const uint8_t*>(w.bases.data()) +
                                                            ft.b,
                                                        static_cast<size_t>(ft.a)) &&
                             ok;
                        break;
                    case 'I':
                    case 'S': break;
                    default: err = cram_printf("unhandled feature code %c", ft.code); return false;
                }
            }
            I(ID_MQ, r.mapq);
        }
    }
    if (!ok) err = "Failed to encode a data series";
    return ok;
}

std::unique_ptr<cram_encoder> tagEncoder(int32_t key, char type) {
    const char t0 = static_cast<char>(key >> 16), t1 = static_cast<char>(key >> 8);
    auto single = [](int n) {
        cram_stats s;
        cram_stats_add(s, n);
        return cram_encoder_huffman(s, E_INT);
    };
    switch (type) {
        case 'A':
        case 'c':
        case 'C': return cram_encoder_len(single(1), cram_encoder_external(ID_AUX, E_BYTE_ARRAY));
        case 's':
        case 'S': return cram_encoder_len(single(2), cram_encoder_external(ID_AUX, E_BYTE_ARRAY));
        case 'i':
        case 'I':
        case 'f': return cram_encoder_len(single(4), cram_encoder_external(ID_AUX, E_BYTE_ARRAY));
        case 'B': {
            const int id = (t0 == 'F' && t1 == 'Z') || (t0 == 'Z' && t1 == 'M') ? 6 : ID_AUX;
            return cram_encoder_len(cram_encoder_external(id, E_INT),
                                    cram_encoder_external(id, E_BYTE_ARRAY));
        }
        case 'Z': {
            const uint8_t k[2] = {static_cast<uint8_t>(t0), static_cast<uint8_t>(t1)};
            return cram_encoder_stop('\t', auxBlockForZ(k));
        }
        case 'H': return cram_encoder_stop('\t', 9);
        default: return nullptr;
    }
}

void putMap(std::vector<uint8_t>& out, const std::vector<uint8_t>& entries, int count) {
    std::vector<uint8_t> body;
    cram_put_itf8(body, count);
    body.insert(body.end(), entries.begin(), entries.end());
    cram_put_itf8(out, static_cast<int32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

void rawBlock(cram_block& b, int type, int id, int version) {
    b.method = CRAM_RAW;
    b.content_type = type;
    b.content_id = id;
    b.uncomp_size = b.comp_size = static_cast<int32_t>(b.data.size());
    cram_block_update_crc32(b, version);
}

// The name of a block's stored method in progress messages; an rANS block
// tells its order in its first byte.
const char* methodName(const cram_block& b) {
    switch (b.method) {
        case CRAM_RAW: return "RAW";
        case CRAM_GZIP: return "GZIP";
        case 2: return "BZIP2";
        case 3: return "LZMA";
        case CRAM_RANS: return !b.data.empty() && b.data[0] == 1 ? "RANS1" : "RANS0";
        default: return "?";
    }
}

bool compressBlock(cram_block& b, cram_metrics* m, int methods, int level, int version, bool verbose,
                   std::string& err) {
    if (cram_block_compress_best(b, m, methods, level, version, err) < 0) return false;
    if (verbose)
        fprintf(stderr, "Compressed block ID %d from %d to %d by method %s\n", b.content_id, b.uncomp_size,
                b.comp_size, methodName(b));
    return true;
}

} // namespace

int32_t cram_stored_flags(int version, int32_t flags) {
    if (version >= cramVersion(2, 0)) return flags;
    // The 9-bit flag word of 1.x: the mate's strand and mapping come from the
    // mate fields, and a supplementary alignment cannot be told.
    static const int32_t kMap[9][2] = {{0x1, 0x100}, {0x2, 0x80},  {0x4, 0x40},  {0x10, 0x20}, {0x40, 0x10},
                                       {0x80, 0x8},  {0x100, 0x4}, {0x200, 0x2}, {0x400, 0x1}};
    int32_t out = 0;
    for (const auto& m : kMap)
        if (flags & m[0]) out |= m[1];
    return out;
}

void cram_enc_container::record(size_t i, bam1_t& out) const {
    const uint8_t* p = arena.data() + recs[i];
    memcpy(&out.core, p, sizeof(bam1_core_t));
    int32_t lens[2];
    memcpy(lens, p + sizeof(bam1_core_t), sizeof lens);
    out.data_len = lens[0];
    out.aux_len = lens[1];
    out.m_data = lens[0];
    out.end = 0;
    out.data = const_cast<uint8_t*>(p + sizeof(bam1_core_t) + sizeof lens);
}

void cram_put(const cram_enc_file& f, cram_enc_container& c, const bam1_t* b) {
    if (c.sliceStarts.empty() && f.opt.multi_ref_per_slice == 1 && f.opt.version >= cramVersion(2, 0))
        c.multi_seq = true;
    const int tid = b->core.tid;
    const bool newSlice =
        c.sliceStarts.empty() ||
        c.recs.size() - static_cast<size_t>(c.sliceStarts.back()) >= static_cast<size_t>(c.max_rec) ||
        (tid != c.curr_ref && !c.multi_seq);
    if (newSlice) c.sliceStarts.push_back(static_cast<int>(c.recs.size()));
    c.curr_ref = tid;
    const size_t off = c.arena.size();
    const size_t need = sizeof(bam1_core_t) + 8 + static_cast<size_t>(b->data_len);
    c.arena.resize(off + ((need + 7) & ~size_t(7)));
    uint8_t* p = c.arena.data() + off;
    memcpy(p, &b->core, sizeof(bam1_core_t));
    const int32_t lens[2] = {b->data_len, b->aux_len};
    memcpy(p + sizeof(bam1_core_t), lens, sizeof lens);
    memcpy(p + sizeof(bam1_core_t) + 8, b->data, static_cast<size_t>(b->data_len));
    c.recs.push_back(off);
    c.bases += b->core.seq_len;
}

namespace {

std::unique_ptr<cram_enc_container> newPutContainer(const cram_enc_file& f, cram_put_state& st) {
    std::unique_ptr<cram_enc_container> c(new cram_enc_container);
    c->max_rec = f.opt.reads_per_slice;
    c->max_slice = f.opt.slices_per_container;
    c->record_counter = st.record_counter;
    return c;
}

} // namespace

int cram_put_bam(const cram_enc_file& f, cram_put_state& st, const bam1_t* b,
                 const std::function<int(std::unique_ptr<cram_enc_container>)>& flush) {
    if (!st.ctr) {
        st.ctr = newPutContainer(f, st);
        st.curr_ref = -2;
    }
    const int tid = b->core.tid;
    const int maxRec = st.ctr->max_rec;
    const int open =
        st.ctr->sliceStarts.empty() ? -1 : static_cast<int>(st.ctr->size()) - st.ctr->sliceStarts.back();
    const bool boundary = open < 0 || open >= maxRec || (tid != st.curr_ref && st.curr_ref >= -1);
    bool forceSlice = false;
    if (boundary) {
        const int small = maxRec / 4 + 9;
        const int held = open < 0 ? 0 : open;
        // 1.x records carry no contig of their own: its slices hold one.
        const bool multi = f.opt.version >= cramVersion(2, 0) &&
                           (st.multi_ref_per_slice == 1 ||
                            (st.multi_ref_per_slice == -1 && held <= small && st.last_slice != 0 &&
                             st.last_slice <= small && !f.opt.embed_ref));
        if (f.opt.verbose && multi && st.multi_ref_per_slice != 1 && !st.ctr->multi_seq)
            fprintf(stderr, "Multi-ref enabled for this container\n");
        int runStart = 0;
        if (open >= 0 && open < maxRec && st.multi_ref_per_slice == 1) {
            // The open slice goes on across the change of contig.
            runStart = open;
        } else {
            if (st.curr_ref == -2) st.curr_ref = tid;
            const size_t slices = st.ctr->sliceStarts.size();
            if (slices > 0 && (slices >= static_cast<size_t>(st.ctr->max_slice) ||
                               (tid != st.curr_ref && !st.ctr->multi_seq))) {
                std::unique_ptr<cram_enc_container> done = std::move(st.ctr);
                st.record_counter += static_cast<int64_t>(done->size());
                st.ctr = newPutContainer(f, st);
                if (flush(std::move(done)) < 0) return -1;
            }
            forceSlice = true;
        }
        if (multi) {
            st.multi_ref_per_slice = 1;
            st.ctr->multi_seq = true;
        }
        st.last_slice = held - st.slice_run_start;
        st.slice_run_start = runStart;
        st.curr_ref = tid;
    }
    cram_enc_container& c = *st.ctr;
    // A new slice begins where the rule above closed one.
    if (forceSlice && (c.sliceStarts.empty() || c.sliceStarts.back() != static_cast<int>(c.size())))
        c.sliceStarts.push_back(static_cast<int>(c.size()));
    if (forceSlice) c.curr_ref = tid;
    cram_put(f, c, b);
    return 0;
}

int cram_put_flush(cram_put_state& st, const std::function<int(std::unique_ptr<cram_enc_container>)>& flush) {
    if (!st.ctr || st.ctr->size() == 0) return 0;
    std::unique_ptr<cram_enc_container> done = std::move(st.ctr);
    st.record_counter += static_cast<int64_t>(done->size());
    st.curr_ref = -2;
    return flush(std::move(done));
}

void cram_container_ref_ranges(const cram_enc_file& f, const cram_enc_container& c,
                               std::map<int, std::pair<int64_t, int64_t>>& ranges) {
    ranges.clear();
    bam1_t b{};
    for (size_t i = 0; i < c.size(); ++i) {
        c.record(i, b);
        if (b.core.tid < 0 || b.core.pos < 0) continue;
        const int64_t s = b.core.pos;
        int64_t e = b.core.cigar_ops > 0 ? bam_ref_end(&b.core, bam_rec_cigar(&b)) : s + 1;
        if (static_cast<size_t>(b.core.tid) < f.refLengths.size())
            e = std::min<int64_t>(e, f.refLengths[static_cast<size_t>(b.core.tid)]);
        if (e <= s) e = s + 1;
        auto it = ranges.find(b.core.tid);
        if (it == ranges.end())
            ranges.emplace(b.core.tid, std::make_pair(s, e));
        else {
            it->second.first = std::min(it->second.first, s);
            it->second.second = std::max(it->second.second, e);
        }
    }
}

void cram_encode_slice_header(const cram_enc_file& f, cram_enc_slice& s) {
    const int v = f.opt.version;
    cram_block& b = s.header;
    b = cram_block();
    std::vector<uint8_t>& d = b.data;
    cram_put_itf8(d, s.hdr.ref_seq_id);
    cram_put_itf8(d, s.hdr.ref_seq_start);
    cram_put_itf8(d, s.hdr.ref_seq_span);
    cram_put_itf8(d, s.hdr.num_records);
    // 1.x slices count no records before them and carry no reference MD5.
    if (v >= cramVersion(3, 0))
        cram_put_ltf8(d, s.hdr.record_counter);
    else if (v >= cramVersion(2, 0))
        cram_put_itf8(d, static_cast<int32_t>(s.hdr.record_counter));
    cram_put_itf8(d, s.hdr.num_blocks);
    cram_put_itf8(d, static_cast<int32_t>(s.hdr.content_ids.size()));
    for (int32_t id : s.hdr.content_ids) cram_put_itf8(d, id);
    cram_put_itf8(d, s.hdr.ref_base_id);
    if (v >= cramVersion(2, 0)) d.insert(d.end(), s.hdr.md5, s.hdr.md5 + 16);
    rawBlock(b, CRAM_MAPPED_SLICE, 0, v);
}

namespace {

void layout(const cram_enc_file& f, cram_enc_container& c) {
    const int v = f.opt.version;
    int64_t sum = static_cast<int64_t>(cram_block_size(c.comp_hdr, v));
    c.landmarks.clear();
    c.num_blocks = 1;
    for (cram_enc_slice& s : c.slices) {
        c.landmarks.push_back(static_cast<int32_t>(sum));
        sum += static_cast<int64_t>(cram_block_size(s.header, v)) + s.dataBytes;
        c.num_blocks += 1 + static_cast<int32_t>(s.hdr.num_blocks);
    }
    c.length = static_cast<int32_t>(sum);
}

} // namespace

// The phases of cram_encode_container. Converts each slice's records into
// work[slice] and fills the slice headers (reference span, index runs, the
// reference MD5); false when a record cannot be converted (st's error says
// why).
bool convertSlices(const cram_enc_file& f, cram_enc_container& c, EncodeState& st,
                   std::vector<SliceWork>& work) {
    const size_t nslices = work.size();
    bam1_t b{};
    for (size_t si = 0; si < nslices; ++si) {
        SliceWork& w = work[si];
        cram_enc_slice& s = c.slices[si];
        s.first = c.sliceStarts[si];
        const size_t last = si + 1 < nslices ? static_cast<size_t>(c.sliceStarts[si + 1]) : c.size();
        s.nrec = static_cast<int>(last - static_cast<size_t>(s.first));
        w.recs.reserve(static_cast<size_t>(s.nrec));
        size_t cap = 16;
        while (cap < 2 * static_cast<size_t>(s.nrec)) cap <<= 1;
        w.mates.assign(cap, {0, 0});
        if (s.nrec > 0) {
            c.record(static_cast<size_t>(s.first), b);
            w.prevApos = c.multi_seq ? 1 : b.core.pos + 1;
        }
        for (size_t i = static_cast<size_t>(s.first); i < last; ++i) {
            c.record(i, b);
            if (!convertRecord(st, w, b)) return false;
        }
        cram_slice_header& h = s.hdr;
        h.num_records = s.nrec;
        h.record_counter = c.record_counter + s.first;
        if (c.multi_seq) {
            h.ref_seq_id = -2;
            h.ref_seq_start = 0;
            h.ref_seq_span = 0;
        } else {
            h.ref_seq_id = s.nrec > 0 ? w.recs.front().ref_id : -1;
            h.ref_seq_start = s.nrec > 0 ? w.start : 0;
            h.ref_seq_span = s.nrec > 0 ? w.end - w.start + 1 : 0;
            if (h.ref_seq_id < 0) {
                h.ref_seq_id = -1;
            }
        }
        // Index runs: the slice itself, or each run of one contig.
        if (h.ref_seq_id >= -1) {
            s.runs.push_back({h.ref_seq_id, h.ref_seq_start, h.ref_seq_start + h.ref_seq_span - 1});
        } else {
            for (const CramRec& r : w.recs) {
                if (s.runs.empty() || s.runs.back().tid != r.ref_id)
                    s.runs.push_back({r.ref_id, r.apos, r.aend});
                else
                    s.runs.back().end = std::max(s.runs.back().end, r.aend);
            }
        }
        // The reference MD5 of a single-contig slice that lies within its
        // window (1.x slices have none).
        memset(h.md5, 0, 16);
        if (h.ref_seq_id >= 0 && !f.opt.no_ref && f.opt.version >= cramVersion(2, 0)) {
            auto it = c.refs.find(h.ref_seq_id);
            if (it != c.refs.end()) {
                const CramRefWindow& win = it->second;
                const int64_t s0 = h.ref_seq_start - 1;
                if (s0 >= win.start &&
                    s0 + h.ref_seq_span <= win.start + static_cast<int64_t>(win.bases.size())) {
                    unsigned int mdLen = 0;
                    EVP_Digest(win.bases.data() + (s0 - win.start), static_cast<size_t>(h.ref_seq_span),
                               h.md5, &mdLen, EVP_md5(), nullptr);
                }
            }
        }
    }
    return true;
}

// The data-series codecs of the container, from the statistics of its records.
void chooseCodecs(EncodeState& st, int version, std::unique_ptr<cram_encoder> (&codecs)[CRAM_NUM_IDS]) {
    const bool v3 = version >= cramVersion(3, 0), v1 = version < cramVersion(2, 0);
    for (int id :
         {ID_BF, ID_RL, ID_RG, ID_MQ, ID_NS, ID_TS, ID_NP, ID_NF, ID_FN, ID_FP, ID_DL, ID_RS, ID_PD, ID_HC})
        codecs[id] = cram_encoder_init(st.stats[id], E_INT, id);
    for (int id : {ID_FC, ID_BA, ID_BS}) codecs[id] = cram_encoder_init(st.stats[id], E_BYTE, id);
    // 1.x names a record's tags one by one and keeps its CRAM and mate flags
    // in bytes; later versions point into the tag dictionary, and a slice
    // may hold several contigs. Skips, padding and hard clips keep their
    // series in 1.x as well: readers take them, and without them such
    // records could not be stored.
    for (int id : {ID_CF, ID_MF}) codecs[id] = cram_encoder_init(st.stats[id], v1 ? E_BYTE : E_INT, id);
    if (v1) {
        codecs[ID_TC] = cram_encoder_init(st.stats[ID_TC], E_BYTE, ID_TC);
        codecs[ID_TN] = cram_encoder_init(st.stats[ID_TN], E_INT, ID_TN);
    } else {
        for (int id : {ID_TL, ID_RI}) codecs[id] = cram_encoder_init(st.stats[id], E_INT, id);
    }
    if (st.pos_sorted)
        codecs[ID_AP] = cram_encoder_init(st.stats[ID_AP], E_INT, ID_AP);
    else
        codecs[ID_AP] = cram_encoder_beta(0, st.max_apos, E_INT);
    if (v3)
        codecs[ID_BB] = cram_encoder_len(cram_encoder_external(ID_BB_LEN, E_INT),
                                         cram_encoder_external(ID_BB, E_BYTE_ARRAY));
    if (!v1) codecs[ID_SC] = cram_encoder_stop(0, ID_SC);
    codecs[ID_IN] = cram_encoder_stop(0, ID_IN);
    codecs[ID_QS] = cram_encoder_external(ID_QS, E_BYTE);
    codecs[ID_RN] = cram_encoder_stop(0, ID_RN);
}

namespace {

// Points every series' encoder at its output for slice `w`: its external
// block, or the slice's core bit stream.
void bindCodecs(std::unique_ptr<cram_encoder>* codecs, SliceWork& w, CramBitWriter& core) {
    for (int id = 0; id < CRAM_NUM_IDS; ++id) {
        if (!codecs[id]) continue;
        cram_encoder& e = *codecs[id];
        if (e.codec == CRAM_CODEC_EXTERNAL || e.codec == CRAM_CODEC_BYTE_ARRAY_STOP) {
            e.out = &w.ext[e.content_id];
        } else if (e.codec == CRAM_CODEC_BYTE_ARRAY_LEN) {
            e.lenCodec->out = &w.ext[e.lenCodec->content_id];
            e.lenCodec->core = &core;
            e.valCodec->out = &w.ext[e.valCodec->content_id];
            e.valCodec->core = &core;
        } else {
            e.core = &core;
        }
    }
}

// The reference bases the slice spans, as a block of its own when the
// options embed the reference.
bool embedReference(const cram_enc_file& f, const cram_enc_container& c, cram_enc_slice& s, SliceWork& w,
                    std::string& err) {
    if (!f.opt.embed_ref || s.hdr.ref_seq_id < 0) {
        s.hdr.ref_base_id = -1;
        return true;
    }
    auto it = c.refs.find(s.hdr.ref_seq_id);
    if (it == c.refs.end()) {
        err = cram_printf("no reference bases to embed for contig %d", s.hdr.ref_seq_id);
        return false;
    }
    const CramRefWindow& win = it->second;
    const int64_t s0 = s.hdr.ref_seq_start - 1 - win.start;
    int64_t n = s.hdr.ref_seq_span;
    if (s0 < 0 || s0 > static_cast<int64_t>(win.bases.size())) {
        err = cram_printf("reference window misses contig %d", s.hdr.ref_seq_id);
        return false;
    }
    n = std::min<int64_t>(n, static_cast<int64_t>(win.bases.size()) - s0);
    w.ext[ID_EMBED_REF].assign(win.bases.begin() + s0, win.bases.begin() + s0 + n);
    s.hdr.ref_base_id = ID_EMBED_REF;
    return true;
}

// The slice's core and external blocks, compressed by the plan of the
// compression level, and its header.
bool sliceBlocks(const cram_enc_file& f, cram_enc_container& c, cram_enc_slice& s, SliceWork& w,
                 CramBitWriter& core, std::string& err) {
    const int v = f.opt.version;
    const int M = cram_method_set(f.opt.use_bzip2, f.opt.use_lzma, f.opt.use_rans);
    const int L = f.opt.level;
    const int Mfast = L < 6 ? (M & ~(CRAM_M_GZIP | CRAM_M_BZIP2 | CRAM_M_LZMA)) : M;
    const int Mnames = M & ~(CRAM_M_RANS0 | CRAM_M_GZIP_RLE);
    std::vector<cram_block> blocks;
    cram_block cb;
    cb.data.swap(core.bytes);
    cb.method = CRAM_RAW;
    cb.content_type = CRAM_CORE;
    cb.content_id = 0;
    cb.uncomp_size = static_cast<int32_t>(cb.data.size());
    if (L > 5 && cb.data.size() > 500) {
        if (!compressBlock(cb, nullptr, CRAM_M_GZIP, 1, v, f.opt.verbose != 0, err)) return false;
    } else {
        rawBlock(cb, CRAM_CORE, 0, v);
    }
    blocks.push_back(std::move(cb));
    cram_block ext[CRAM_NUM_IDS];
    for (int id = 1; id < CRAM_NUM_IDS; ++id) {
        ext[id].content_type = CRAM_EXTERNAL;
        ext[id].content_id = id;
        ext[id].data.swap(w.ext[id]);
        ext[id].uncomp_size = static_cast<int32_t>(ext[id].data.size());
    }
    auto comp = [&](int id, int methods, int level) {
        if (ext[id].data.empty() || ext[id].method != CRAM_RAW || ext[id].comp_size) return true;
        return compressBlock(ext[id], &c.metrics[id], methods, level, v, f.opt.verbose != 0, err);
    };
    bool ok = comp(ID_IN, M, L);
    if (L == 1) {
        ok = ok && comp(ID_QS, Mfast, 1);
        for (int id = 1; id <= 9; ++id) ok = ok && comp(id, M, 1);
    } else if (L == 2) {
        for (int id : {ID_QS, ID_BA, ID_BB}) ok = ok && comp(id, M, 1);
        for (int id = 1; id <= 9; ++id) ok = ok && comp(id, M, 2);
    } else if (L >= 3) {
        for (int id : {ID_QS, ID_BA, ID_BB}) ok = ok && comp(id, M, L);
        for (int id = 1; id <= 9; ++id) ok = ok && comp(id, M, L);
    }
    ok = ok && comp(ID_RN, Mnames, std::min(L, 9));
    ok = ok && comp(ID_NS, M, L);
    for (int id = 1; id < CRAM_NUM_IDS; ++id) ok = ok && comp(id, Mfast, L);
    if (!ok) return false;
    s.hdr.content_ids.clear();
    for (int id = 1; id < CRAM_NUM_IDS; ++id) {
        if (ext[id].data.empty()) continue;
        if (ext[id].method == CRAM_RAW) rawBlock(ext[id], CRAM_EXTERNAL, id, v);
        s.hdr.content_ids.push_back(id);
        blocks.push_back(std::move(ext[id]));
    }
    s.hdr.num_blocks = static_cast<int32_t>(blocks.size());
    s.dataBytes = 0;
    for (const cram_block& bl : blocks) s.dataBytes += static_cast<int64_t>(cram_block_size(bl, v));
    s.blocks = std::move(blocks);
    cram_encode_slice_header(f, s);
    return true;
}

// The three maps of the container's compression header: preservation map,
// the series' encodings and the tags'.
void compressionMaps(const cram_enc_file& f, const EncodeState& st, std::unique_ptr<cram_encoder>* codecs,
                     std::vector<uint8_t>& maps) {
    const int v = f.opt.version;
    std::vector<uint8_t> pres;
    int npres = 0;
    // 1.x names tags record by record and has no tag dictionary.
    if (v >= cramVersion(2, 0)) {
        pres.push_back('T');
        pres.push_back('D');
        cram_put_itf8(pres, static_cast<int32_t>(st.td.size()));
        pres.insert(pres.end(), st.td.begin(), st.td.end());
        ++npres;
    }
    if (f.opt.embed_ref || f.opt.no_ref) {
        pres.insert(pres.end(), {'R', 'R', 0});
        ++npres;
    }
    pres.insert(pres.end(), {'S', 'M', 0x1b, 0x1b, 0x1b, 0x1b, 0x1b});
    pres.insert(pres.end(), {'R', 'N', 1});
    pres.insert(pres.end(), {'A', 'P', static_cast<uint8_t>(st.pos_sorted ? 1 : 0)});
    npres += 3;
    std::vector<uint8_t> ds;
    int nds = 0;
    for (const SeriesKey& k : kSeriesOrder) {
        if (!codecs[k.id]) continue;
        ds.push_back(static_cast<uint8_t>(k.key[0]));
        ds.push_back(static_cast<uint8_t>(k.key[1]));
        codecs[k.id]->store(ds, v);
        ++nds;
    }
    std::vector<uint8_t> tags;
    int ntags = 0;
    for (const auto& kv : st.tagsUsed) {
        std::unique_ptr<cram_encoder> e = tagEncoder(kv.first, kv.second);
        if (!e) continue;
        cram_put_itf8(tags, kv.first);
        e->store(tags, v);
        ++ntags;
    }
    maps.clear();
    putMap(maps, pres, npres);
    putMap(maps, ds, nds);
    putMap(maps, tags, ntags);
}

// The compression header block from its maps. A 1.x header repeats the
// container's place, record count and landmarks at its head.
void compressionHeader(int version, const std::vector<uint8_t>& maps, cram_enc_container& c) {
    cram_block& h = c.comp_hdr;
    h = cram_block();
    if (version < cramVersion(2, 0)) {
        for (int32_t v : {c.ref_seq_id, c.ref_seq_start, c.ref_seq_span, c.num_records})
            cram_put_itf8(h.data, v);
        cram_put_itf8(h.data, static_cast<int32_t>(c.landmarks.size()));
        for (int32_t l : c.landmarks) cram_put_itf8(h.data, l);
    }
    h.data.insert(h.data.end(), maps.begin(), maps.end());
    rawBlock(h, CRAM_COMPRESSION_HEADER, 0, version);
}

} // namespace

int cram_encode_container(const cram_enc_file& f, cram_enc_container& c, std::string& err) {
    EncodeState st(f, c, err);
    c.num_bases = 0;
    if (c.multi_seq) st.pos_sorted = false;
    const size_t nslices = c.sliceStarts.size();
    std::vector<SliceWork> work(nslices);
    c.slices.assign(nslices, cram_enc_slice());
    if (!convertSlices(f, c, st, work)) return -1;

    // Codec choice.
    std::unique_ptr<cram_encoder> codecs[CRAM_NUM_IDS];
    chooseCodecs(st, f.opt.version, codecs);

    if (f.opt.verbose) {
        std::set<int32_t> refs;
        bam1_t b{};
        for (size_t i = 0; i < c.size() && refs.size() < 2; ++i) {
            c.record(i, b);
            refs.insert(b.core.tid);
        }
        if (refs.size() > 1) fprintf(stderr, "Multi-ref container\n");
    }
    for (size_t si = 0; si < nslices; ++si) {
        if (f.opt.verbose) fprintf(stderr, "Encode slice %d\n", static_cast<int>(si));
        SliceWork& w = work[si];
        cram_enc_slice& s = c.slices[si];
        CramBitWriter core;
        bindCodecs(codecs, w, core);
        if (!encodeRecords(f, st, w, s, codecs, err) || !embedReference(f, c, s, w, err) ||
            !sliceBlocks(f, c, s, w, core, err))
            return -1;
    }
    std::vector<uint8_t> maps;
    compressionMaps(f, st, codecs, maps);

    c.num_records = static_cast<int32_t>(c.size());
    c.ref_seq_id = c.slices.empty() ? -1 : c.slices.front().hdr.ref_seq_id;
    c.ref_seq_start = c.slices.empty() ? 0 : c.slices.front().hdr.ref_seq_start;
    int64_t endAll = c.ref_seq_start;
    for (const cram_enc_slice& s : c.slices)
        endAll = std::max<int64_t>(endAll, static_cast<int64_t>(s.hdr.ref_seq_start) + s.hdr.ref_seq_span);
    c.ref_seq_span = static_cast<int32_t>(endAll - c.ref_seq_start);
    compressionHeader(f.opt.version, maps, c);
    layout(f, c);
    // A 1.x header holds the landmarks that its own size moves: rebuilt
    // until they stand still (their numbers only grow, so this ends).
    for (std::vector<int32_t> used; f.opt.version < cramVersion(2, 0) && used != c.landmarks;) {
        used = c.landmarks;
        compressionHeader(f.opt.version, maps, c);
        layout(f, c);
    }
    if (f.opt.verbose)
        fprintf(stderr, "Wrote compression block header in %d bytes\n",
                static_cast<int>(c.comp_hdr.data.size()));

    // The record copies and reference bases are no longer needed.
    std::vector<uint8_t>().swap(c.arena);
    std::vector<size_t>().swap(c.recs);
    c.refs.clear();
    return 0;
}

void cram_renumber_container(const cram_enc_file& f, cram_enc_container& c, int64_t counter) {
    c.record_counter = counter;
    for (cram_enc_slice& s : c.slices) {
        s.hdr.record_counter = counter;
        counter += s.hdr.num_records;
        cram_encode_slice_header(f, s);
    }
    layout(f, c);
}

void cram_container_header_bytes(const cram_enc_container& c, int version, std::vector<uint8_t>& out) {
    std::vector<uint8_t> h;
    // 1.x: the length as ITF8, and neither record counter nor base count.
    if (version < cramVersion(2, 0))
        cram_put_itf8(h, c.length);
    else
        cram_put_le32(h, static_cast<uint32_t>(c.length));
    cram_put_itf8(h, c.ref_seq_id);
    cram_put_itf8(h, c.ref_seq_start);
    cram_put_itf8(h, c.ref_seq_span);
    cram_put_itf8(h, c.num_records);
    if (version >= cramVersion(3, 0))
        cram_put_ltf8(h, c.record_counter);
    else if (version >= cramVersion(2, 0))
        cram_put_itf8(h, static_cast<int32_t>(c.record_counter));
    if (version >= cramVersion(2, 0)) cram_put_ltf8(h, c.num_bases);
    cram_put_itf8(h, c.num_blocks);
    cram_put_itf8(h, static_cast<int32_t>(c.landmarks.size()));
    for (int32_t l : c.landmarks) cram_put_itf8(h, l);
    if (version >= cramVersion(3, 0))
        cram_put_le32(h, static_cast<uint32_t>(::crc32(0L, h.data(), static_cast<uInt>(h.size()))));
    out.insert(out.end(), h.begin(), h.end());
}

void cram_container_bytes(const cram_enc_container& c, int version, std::vector<uint8_t>& out) {
    cram_container_header_bytes(c, version, out);
    cram_write_block(c.comp_hdr, version, out);
    for (const cram_enc_slice& s : c.slices) {
        cram_write_block(s.header, version, out);
        for (const cram_block& b : s.blocks) cram_write_block(b, version, out);
    }
}

void cram_container_body_bytes(const cram_enc_container& c, int version, std::vector<uint8_t>& out) {
    cram_write_block(c.comp_hdr, version, out);
    for (const cram_enc_slice& s : c.slices)
        for (const cram_block& b : s.blocks) cram_write_block(b, version, out);
}

void cram_file_def_bytes(int version, const std::string& fileId, std::vector<uint8_t>& out) {
    out.insert(out.end(),
               {'C', 'R', 'A', 'M', static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version)});
    char id[20] = {0};
    memcpy(id, fileId.data(), std::min<size_t>(20, fileId.size()));
    out.insert(out.end(), id, id + 20);
}

void cram_sam_header_bytes(const std::string& text, int version, int level, std::vector<uint8_t>& out) {
    if (version < cramVersion(2, 0)) {
        // 1.x: the text's length and the text, outside any container.
        cram_put_le32(out, static_cast<uint32_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
        return;
    }
    cram_block b;
    cram_put_le32(b.data, static_cast<uint32_t>(text.size()));
    b.data.insert(b.data.end(), text.begin(), text.end());
    b.content_type = CRAM_FILE_HEADER;
    b.content_id = 0;
    cram_enc_container c;
    if (version >= cramVersion(3, 0)) {
        std::string err;
        if (level > 0 && cram_block_compress_best(b, nullptr, CRAM_M_GZIP, level, version, err) == 0) {
        } else {
            rawBlock(b, CRAM_FILE_HEADER, 0, version);
        }
        const size_t first = cram_block_size(b, version);
        cram_block pad;
        pad.data.assign(first / 2 < 10000 ? first / 2 : 10000, 0);
        rawBlock(pad, CRAM_FILE_HEADER, 0, version);
        c.length = static_cast<int32_t>(first + cram_block_size(pad, version));
        c.num_blocks = 2;
        c.landmarks = {0, static_cast<int32_t>(first)};
        c.num_bases = 0;
        cram_container_header_bytes(c, version, out);
        cram_write_block(b, version, out);
        cram_write_block(pad, version, out);
    } else {
        b.data.insert(b.data.end(), 10000, 0);
        rawBlock(b, CRAM_FILE_HEADER, 0, version);
        c.length = static_cast<int32_t>(cram_block_size(b, version));
        c.num_blocks = 1;
        c.landmarks = {0};
        cram_container_header_bytes(c, version, out);
        cram_write_block(b, version, out);
    }
}

void cram_eof_bytes(int version, std::vector<uint8_t>& out) {
    if (version >= cramVersion(3, 0) || version < cramVersion(2, 0)) {
        // An empty container at a place no contig has, with empty maps; a
        // 1.x compression header first repeats the container's fields.
        cram_enc_container c;
        c.ref_seq_id = -1;
        c.ref_seq_start = 4542278;
        c.num_blocks = 1;
        compressionHeader(version, {1, 0, 1, 0, 1, 0}, c);
        c.length = static_cast<int32_t>(cram_block_size(c.comp_hdr, version));
        cram_container_header_bytes(c, version, out);
        cram_write_block(c.comp_hdr, version, out);
        return;
    }
    static const uint8_t kEof2[30] = {0x0b, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xe0,
                                      0x45, 0x4f, 0x46, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                      0x01, 0x00, 0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};
    out.insert(out.end(), kEof2, kEof2 + 30);
}

void cram_container_index_rows(const cram_enc_container& c, int64_t offset,
                               std::vector<CramIndexRecord>& out) {
    for (size_t i = 0; i < c.slices.size(); ++i) {
        const cram_enc_slice& s = c.slices[i];
        const int32_t so = c.landmarks[i];
        const int32_t next = i + 1 < c.slices.size() ? c.landmarks[i + 1] : c.length;
        for (const cram_enc_slice::Run& r : s.runs) {
            CramIndexRecord rec;
            rec.refid = r.tid;
            rec.start = r.start - 1;
            rec.span = r.end - r.start + 1;
            rec.containerOffset = offset;
            rec.sliceOffset = so;
            rec.sliceSize = next - so;
            out.push_back(rec);
        }
    }
}

bool cram_header_with_m5(const std::string& text, const std::vector<std::string>& names,
                         const std::function<bool(int, std::string&)>& md5, std::string& out,
                         std::string& err) {
    out.clear();
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(p, e - p);
        p = e + 1;
        if (line.compare(0, 4, "@SQ\t") == 0 && line.find("\tM5:") == std::string::npos) {
            const size_t sn = line.find("\tSN:");
            if (sn == std::string::npos) {
                err = "an @SQ line without SN";
                return false;
            }
            size_t se = line.find('\t', sn + 4);
            const std::string name =
                line.substr(sn + 4, se == std::string::npos ? std::string::npos : se - sn - 4);
            int tid = -1;
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] == name) {
                    tid = static_cast<int>(i);
                    break;
                }
            std::string digest;
            if (tid < 0 || !md5(tid, digest)) {
                err = cram_printf("Failed to compute the MD5 of contig %s", name.c_str());
                return false;
            }
            line += "\tM5:" + digest;
        }
        out += line;
        out += '\n';
    }
    return true;
}

} // namespace quiravel
