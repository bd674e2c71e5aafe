// CRAM compression and slice headers, and slice decoding into BAM records.
#include "readdata/cram/cram_decode.h"
#include "base/AcgtCode.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quiravel {

namespace {

// Indexed by the DS_ values, so the order must match that enum. The header parser finds a series
// by its key here, and decode() names a failed series from it.
const char* const kSeriesKeys[DS_COUNT] = {"BF", "CF", "RI", "RL", "AP", "RG", "RN", "MF", "NS", "NP",
                                           "TS", "NF", "TL", "FN", "FC", "FP", "DL", "BB", "QQ", "BS",
                                           "IN", "RS", "PD", "HC", "SC", "MQ", "BA", "QS", "TC", "TN"};

// Each of the five bytes serves one reference base (A, C, G, T, N) and holds four 2-bit codes, the
// highest pair for the first alternative in kAlt. 0x1b is 00 01 10 11, so for reference A the
// codes 0 to 3 stand for C, G, T and N. Feature X looks its base up in the table built here.
void setSubstitutions(cram_compression_header& h, const uint8_t* sm) {
    static const char* const kAlt[5] = {"CGTN", "AGTN", "ACTN", "ACGN", "ACGT"};
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 4; ++k) h.substitution[r][(sm[r] >> (6 - 2 * k)) & 3] = kAlt[r][k];
}

} // namespace

// Reads three maps in turn: preservation settings, data series codecs and tag codecs. Each map is
// prefixed with its size in bytes and is parsed through a cursor of its own. Tag lines are
// appended to h without clearing it, so h should come in newly made.
bool cram_decode_compression_header(const cram_block& b, int version, cram_compression_header& h,
                                    std::string& err) {
    CramCursor in(b.data.data(), b.data.size());
    auto bad = [&](const char* where) {
        err = cram_printf("corrupted or truncated (%s)", where);
        return false;
    };
    static const uint8_t kDefaultSm[5] = {0x1b, 0x1b, 0x1b, 0x1b, 0x1b};
    // Loaded first, so that a header without an SM entry still has a complete table.
    setSubstitutions(h, kDefaultSm);

    // A 1.x header first repeats the container's place, record count and
    // landmarks, which the container header already gave.
    if (version < cramVersion(2, 0)) {
        for (int i = 0; i < 4; ++i) in.itf8();
        const int32_t nLandmarks = in.itf8();
        // An ITF8 value takes at least one byte, so a count above the bytes left is damage.
        // Checking it here keeps a broken count from driving a long loop.
        if (in.bad || nLandmarks < 0 || static_cast<size_t>(nLandmarks) > in.left())
            return bad("compression header 0");
        for (int32_t i = 0; i < nLandmarks; ++i) in.itf8();
    }

    // Preservation map.
    int32_t size = in.itf8();
    // A negative size gives a null pointer and fails just like a size beyond the end of the block.
    const uint8_t* p = size >= 0 ? in.take(static_cast<size_t>(size)) : nullptr;
    if (!p) return bad("compression header 1");
    // The inner cursor ends with the map, so a damaged entry cannot run into the next map, while
    // the outer cursor already stands behind it.
    CramCursor m(p, static_cast<size_t>(size));
    int32_t n = m.itf8();
    for (int32_t i = 0; i < n && !m.bad; ++i) {
        const uint8_t* k = m.take(2);
        if (!k) break;
        if (!memcmp(k, "RN", 2)) {
            h.read_names_included = m.byte() != 0;
        } else if (!memcmp(k, "AP", 2)) {
            h.AP_delta = m.byte() != 0;
        } else if (!memcmp(k, "RR", 2)) {
            h.reference_required = m.byte() != 0;
        } else if (!memcmp(k, "SM", 2)) {
            const uint8_t* sm = m.take(5);
            if (sm) setSubstitutions(h, sm);
        } else if (!memcmp(k, "TD", 2)) {
            int32_t len = m.itf8();
            const uint8_t* td = len >= 0 ? m.take(static_cast<size_t>(len)) : nullptr;
            if (!td) return bad("compression header 2");
            std::vector<uint8_t> line;
            for (int32_t j = 0; j < len; ++j) {
                if (td[j] == 0) {
                    // An entry is three bytes, two tag letters and a type, so any other length of
                    // the list is damage.
                    if (line.size() % 3) return bad("compression header 3");
                    h.tag_lines.push_back(line);
                    line.clear();
                } else {
                    line.push_back(td[j]);
                }
            }
            // Some writers leave the last list unterminated.
            if (!line.empty()) {
                if (line.size() % 3) return bad("compression header 4");
                h.tag_lines.push_back(line);
            }
        } else {
            // An unknown entry cannot be skipped, since the map does not say how long its value
            // is.
            err = cram_printf("Unrecognised key: %.2s", reinterpret_cast<const char*>(k));
            return false;
        }
    }
    if (m.bad || in.bad) {
        err = "corrupted or truncated (preservation map)";
        return false;
    }

    // Data series encodings.
    size = in.itf8();
    p = size >= 0 ? in.take(static_cast<size_t>(size)) : nullptr;
    if (!p) return bad("compression header 5");
    m = CramCursor(p, static_cast<size_t>(size));
    n = m.itf8();
    for (int32_t i = 0; i < n && !m.bad; ++i) {
        const uint8_t* k = m.take(2);
        if (!k) break;
        int ds = -1;
        for (int s = 0; s < DS_COUNT; ++s)
            if (!memcmp(k, kSeriesKeys[s], 2)) ds = s;
        std::unique_ptr<cram_codec> c = cram_read_codec(m, version, err);
        if (!c) return bad("compression header 6");
        if (ds < 0) {
            err = cram_printf("Unrecognised key: %.2s", reinterpret_cast<const char*>(k));
            return false;
        }
        // A key given twice: the later codec replaces the earlier.
        h.codecs[ds] = std::move(c);
    }
    if (m.bad || in.bad) {
        err = "corrupted or truncated (data series encodings)";
        return false;
    }

    // Tag encodings.
    size = in.itf8();
    p = size >= 0 ? in.take(static_cast<size_t>(size)) : nullptr;
    if (!p) return bad("compression header 7");
    m = CramCursor(p, static_cast<size_t>(size));
    n = m.itf8();
    for (int32_t i = 0; i < n && !m.bad; ++i) {
        // The key packs the two tag letters and the type into 24 bits: NM with type C is 0x4e4d43.
        int32_t key = m.itf8();
        std::unique_ptr<cram_codec> c = cram_read_codec(m, version, err);
        if (!c) return bad("compression header 8");
        h.tag_codecs[key] = std::move(c);
    }
    if (m.bad || in.bad) {
        err = "corrupted or truncated (tag encodings)";
        return false;
    }
    // Resolves the codecs of every tag line once, so that decodeTags() need not search the map for
    // each tag of each record. The pointers are borrowed from tag_codecs, which is why this runs
    // after that map is complete; replacing a codec later would leave them dangling. A tag without
    // a codec gets null here and fails only when a record uses it.
    h.tag_line_codecs.assign(h.tag_lines.size(), {});
    for (size_t l = 0; l < h.tag_lines.size(); ++l) {
        const std::vector<uint8_t>& line = h.tag_lines[l];
        for (size_t i = 0; i + 3 <= line.size(); i += 3) {
            auto it = h.tag_codecs.find(line[i] << 16 | line[i + 1] << 8 | line[i + 2]);
            h.tag_line_codecs[l].push_back(it != h.tag_codecs.end() ? it->second.get() : nullptr);
        }
    }
    return true;
}

bool cram_decode_slice_header(const cram_block& b, int version, cram_slice_header& h, std::string& err) {
    CramCursor in(b.data.data(), b.data.size());
    // Resets every field, so that those a version does not store keep their defaults instead of
    // values from the previous slice.
    h = cram_slice_header();
    h.content_type = b.content_type;
    h.ref_seq_id = in.itf8();
    h.ref_seq_start = in.itf8();
    h.ref_seq_span = in.itf8();
    h.num_records = in.itf8();
    if (version >= cramVersion(3, 0))
        h.record_counter = in.ltf8();
    else if (version >= cramVersion(2, 0))
        h.record_counter = in.itf8();
    h.num_blocks = in.itf8();
    int32_t nIds = in.itf8();
    // Tested before the resize below: each id takes at least one byte, so a damaged count cannot
    // ask for more entries than there are bytes left.
    if (in.bad || h.num_records < 0 || h.num_blocks < 0 || nIds < 0 ||
        static_cast<size_t>(nIds) > in.left()) {
        err = "corrupted or truncated (slice header)";
        return false;
    }
    h.content_ids.resize(static_cast<size_t>(nIds));
    for (int32_t& id : h.content_ids) id = in.itf8();
    if (version >= cramVersion(2, 0)) {
        h.ref_base_id = in.itf8();
        const uint8_t* md5 = in.take(16);
        if (md5) memcpy(h.md5, md5, 16);
    }
    // A 1.x unmapped slice has no reference.
    if (h.content_type == CRAM_UNMAPPED_SLICE) {
        h.ref_seq_id = -1;
        h.ref_base_id = -1;
    }
    // The first check came before the ids, the reference block id and the MD5 were read, so a
    // slice header cut short in those is caught here.
    if (in.bad) {
        err = "corrupted or truncated (slice header)";
        return false;
    }
    return true;
}

// Collects names and lengths from the @SQ lines and ids from the @RG lines, in the order of the
// text. The position in each list is the number that slices and records use. A line lacking SN or
// ID therefore still adds an empty entry, since leaving it out would shift all later numbers.
void cram_parse_header_text(const std::string& text, std::vector<std::string>& names,
                            std::vector<int64_t>& lengths, std::vector<std::string>& readGroups,
                            bool& lastRgIsUnknown) {
    names.clear();
    lengths.clear();
    readGroups.clear();
    lastRgIsUnknown = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // Text with CRLF line ends would otherwise leave the carriage return in the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool sq = line.compare(0, 4, "@SQ\t") == 0, rg = line.compare(0, 4, "@RG\t") == 0;
        if (!sq && !rg) continue;
        std::string sn, id;
        int64_t ln = 0;
        int fields = 0;
        bool smUnknown = false;
        size_t f = 4;
        // The bound includes line.size(), so an empty field after a trailing tab is counted too.
        // That matters for the exact field count tested below.
        while (f <= line.size()) {
            size_t t = line.find('\t', f);
            if (t == std::string::npos) t = line.size();
            std::string field = line.substr(f, t - f);
            ++fields;
            if (sq && field.compare(0, 3, "SN:") == 0) sn = field.substr(3);
            if (sq && field.compare(0, 3, "LN:") == 0) ln = strtoll(field.c_str() + 3, nullptr, 10);
            if (rg && field.compare(0, 3, "ID:") == 0) id = field.substr(3);
            if (rg && field == "SM:UNKNOWN") smUnknown = true;
            f = t + 1;
        }
        if (sq) {
            names.push_back(sn);
            lengths.push_back(ln);
        } else {
            // The flag below is set anew for each @RG line, so at the end it describes the last
            // one.
            readGroups.push_back(id);
            // Exactly the line a 1.x writer adds for reads without a group.
            lastRgIsUnknown = id == "UNKNOWN" && smUnknown && fields == 2;
        }
    }
}

// Packs two letters per byte as BAM does, the first in the high half, so out needs (n + 1) / 2
// bytes. ACG gives 0x12 0x40.
void cram_pack_bases(const char* letters, int n, uint8_t* out) {
    int i = 0;
#ifdef __SSE2__
    // Sixteen letters at a time while they are all A, C, G, T or N, as
    // nearly all are; a stretch holding any other letter takes the table.
    const __m128i a = _mm_set1_epi8('A'), c = _mm_set1_epi8('C'), g = _mm_set1_epi8('G'),
                  t = _mm_set1_epi8('T'), nn = _mm_set1_epi8('N');
    // The codes are taken from the same table as the scalar path, so both paths agree letter for
    // letter.
    const __m128i ca = _mm_set1_epi8(static_cast<char>(BAM_BASE_CODE[static_cast<unsigned char>('A')])),
                  cc = _mm_set1_epi8(static_cast<char>(BAM_BASE_CODE[static_cast<unsigned char>('C')])),
                  cg = _mm_set1_epi8(static_cast<char>(BAM_BASE_CODE[static_cast<unsigned char>('G')])),
                  ct = _mm_set1_epi8(static_cast<char>(BAM_BASE_CODE[static_cast<unsigned char>('T')])),
                  cn = _mm_set1_epi8(static_cast<char>(BAM_BASE_CODE[static_cast<unsigned char>('N')]));
    const __m128i lowByte = _mm_set1_epi16(0x00f0), zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(letters + i));
        const __m128i ea = _mm_cmpeq_epi8(v, a), ec = _mm_cmpeq_epi8(v, c), eg = _mm_cmpeq_epi8(v, g),
                      et = _mm_cmpeq_epi8(v, t), en = _mm_cmpeq_epi8(v, nn);
        const __m128i known = _mm_or_si128(_mm_or_si128(_mm_or_si128(ea, ec), _mm_or_si128(eg, et)), en);
        // One letter outside the five clears its mask bit and sends this stretch through the
        // table; the next stretch tries the vector path again.
        if (_mm_movemask_epi8(known) != 0xffff) {
            for (int j = i; j < i + 16; j += 2)
                out[j >> 1] = static_cast<uint8_t>(BAM_BASE_CODE[static_cast<uint8_t>(letters[j])] << 4 |
                                                   BAM_BASE_CODE[static_cast<uint8_t>(letters[j + 1])]);
            continue;
        }
        // A letter matches at most one of the five masks, so OR-ing the masked codes leaves
        // exactly that letter's code in each byte.
        const __m128i codes =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_and_si128(ea, ca), _mm_and_si128(ec, cc)),
                                      _mm_or_si128(_mm_and_si128(eg, cg), _mm_and_si128(et, ct))),
                         _mm_and_si128(en, cn));
        // Each 16-bit lane holds a pair, the first letter's code in its low
        // byte: that code goes to the high half of the lane's output byte.
        const __m128i pairs =
            _mm_or_si128(_mm_and_si128(_mm_slli_epi16(codes, 4), lowByte), _mm_srli_epi16(codes, 8));
        // For the letters A, C the lane holds 0x0201. Shifted left and masked it gives 0x10,
        // shifted right 0x02, together 0x12. Packing the eight lanes leaves eight bytes, and only
        // those are stored, so nothing is written past the output of these sixteen letters.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (i >> 1)), _mm_packus_epi16(pairs, zero));
    }
#endif
    // Takes the pairs the vector loop left over, or all of them in a build without SSE2.
    for (; i + 1 < n; i += 2)
        out[i >> 1] = static_cast<uint8_t>(BAM_BASE_CODE[static_cast<uint8_t>(letters[i])] << 4 |
                                           BAM_BASE_CODE[static_cast<uint8_t>(letters[i + 1])]);
    // With an odd count the last letter fills the high half and the low half stays 0.
    if (i < n) out[i >> 1] = static_cast<uint8_t>(BAM_BASE_CODE[static_cast<uint8_t>(letters[i])] << 4);
}

// Walks the tags entry by entry, because the letters MD or NM may also turn up inside another
// tag's value. An entry that is cut short or cannot be sized ends the walk, and the flags then
// tell what was seen up to there.
void findMdNm(const uint8_t* p, const uint8_t* end, bool& hasMd, bool& hasNm) {
    hasMd = hasNm = false;
    while (p < end) {
        if (end - p < 3) return;
        // The fixed-size kinds sized here, the rest by the record layer.
        int sz;
        switch (p[2]) {
            case 'A':
            case 'c':
            // Sizes count the three key bytes: 3 + 1 here, then 3 + 2 and 3 + 4 for the wider
            // kinds.
            case 'C': sz = 4; break;
            case 's':
            case 'S': sz = 5; break;
            case 'i':
            case 'I':
            case 'f': sz = 7; break;
            default: sz = bam_tag_entry_size(p, end); break;
        }
        if (sz < 0 || sz > end - p) return;
        hasMd = hasMd || (p[0] == 'M' && p[1] == 'D');
        hasNm = hasNm || (p[0] == 'N' && p[1] == 'M');
        p += sz;
    }
}

// ---------------------------------------------------------------------------
// Slice decoding

bool CramSliceDecoder::refWindow(const CramDecodeContext& ctx, int32_t tid, int64_t start, int64_t end,
                                 std::string& err) {
    // A window already held is reused when it covers the whole range on the same contig, so
    // consecutive reads on one contig do not fetch again.
    if (refTid_ == tid && start >= refStart_ && end <= refStart_ + static_cast<int64_t>(ref_.size()))
        return true;
    if (tid < 0 || static_cast<size_t>(tid) >= ctx.contigNames.size()) {
        err = cram_printf("reference id %d out of range", tid);
        return false;
    }
    if (!ctx.fetchRef) {
        err = "missing reference";
        return false;
    }
    // Whole contigs serve per-record windows, so that a multi-reference slice
    // fetches each contig once.
    const int64_t len = ctx.contigLengths[static_cast<size_t>(tid)];
    int64_t s = sliceWindow_ ? start : 0, e = sliceWindow_ ? end : std::max<int64_t>(len, end);
    if (!ctx.fetchRef(tid, s, e, ref_, err)) {
        // The failed fetch may have left anything in ref_, so the window is marked as belonging to
        // no contig and cannot be reused.
        refTid_ = -1;
        return false;
    }
    refTid_ = tid;
    refStart_ = s;
    return true;
}

namespace {
// Decimal digits of a non-negative count, without a temporary string.
void appendNumber(CramBytes& s, int v) {
    // Most of the numbers in an MD text tend to be short, and a single digit goes out without the
    // buffer below.
    if (v < 10) {
        s.push_back(static_cast<uint8_t>('0' + v));
        return;
    }
    // Filled from the back, as the digits come out lowest first: 120 is stored as 0, 2, 1 towards
    // the front. Twelve bytes are enough for the ten digits of the largest int.
    uint8_t buf[12];
    int n = 12;
    do {
        buf[--n] = static_cast<uint8_t>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    s.append(buf + n, static_cast<size_t>(12 - n));
}
} // namespace

// Positions outside the window read as N, so an alignment reaching past the end of the contig
// still decodes.
char CramSliceDecoder::refBase(int64_t pos) const {
    int64_t i = pos - refStart_;
    if (i < 0 || i >= static_cast<int64_t>(ref_.size())) return 'N';
    return ref_[static_cast<size_t>(i)];
}

bool CramSliceDecoder::decode(const CramDecodeContext& ctx, const cram_compression_header& ch,
                              const cram_slice_header& sh, std::vector<cram_block>& blocks,
                              std::string& err) {
    // Set to the real number only after the last step has succeeded, so a slice that fails part
    // way reports no records.
    count_ = 0;
    blocks_.blocks = &blocks;
    blocks_.core = nullptr;
    for (cram_block& b : blocks)
        if (b.content_type == CRAM_CORE) {
            blocks_.core = &b;
            break;
        }
    if (!blocks_.core) {
        err = "corrupted or truncated";
        return false;
    }
    // Puts every block back to its first byte and highest bit. The codecs advance these positions
    // as they read, so blocks decoded before would otherwise go on from where they stopped.
    for (cram_block& b : blocks) {
        b.byte = 0;
        b.bit = 7;
    }
    blocks_.index();
    // The slice's reference window.
    refTid_ = -1;
    // A window left over from an earlier slice must not pass for this one's, since refWindow()
    // accepts a window on contig and range alone.
    ref_.clear();
    sliceWindow_ = false;
    const bool needRef = sh.ref_seq_id >= 0 && ch.reference_required;
    if (sh.ref_seq_id >= 0 && (sh.ref_seq_id >= static_cast<int32_t>(ctx.contigNames.size()))) {
        err = cram_printf("reference id %d out of range", sh.ref_seq_id);
        return false;
    }
    // A reference carried in the slice itself takes precedence over fetching one, and is used even
    // when the caller wants no reference.
    if (sh.ref_base_id >= 0 && sh.ref_seq_id >= 0) {
        cram_block* e = blocks_.external(sh.ref_base_id);
        if (!e) {
            err = "corrupted or truncated";
            return false;
        }
        ref_.assign(e->data.begin(), e->data.end());
        // Later steps compare reference letters with read letters directly, so the case must be
        // uniform.
        for (char& c : ref_) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        refTid_ = sh.ref_seq_id;
        // Slice positions count from 1 and the window from 0.
        refStart_ = sh.ref_seq_start - 1;
        sliceWindow_ = true;
    } else if (needRef && !ctx.noRef) {
        sliceWindow_ = true;
        int64_t s = std::max<int64_t>(0, sh.ref_seq_start - 1);
        // A start of 101 with a span of 50 asks for positions 100 up to but not including 150.
        if (!refWindow(ctx, sh.ref_seq_id, s, s + std::max<int32_t>(0, sh.ref_seq_span), err)) return false;
    }
    // The slice's MD5 covers the span it was coded against; nothing to
    // compare without a reference.
    static const uint8_t kZero[16] = {0};
    if (ctx.version >= cramVersion(2, 0) && sh.ref_seq_id >= 0 && !ctx.ignoreMd5 &&
        memcmp(sh.md5, kZero, 16) && refTid_ >= 0) {
        // Offset of the slice's start inside the window, normally 0. The length is clipped to the
        // letters the window really holds.
        int64_t s = sh.ref_seq_start - 1 - refStart_;
        int64_t n = std::min<int64_t>(sh.ref_seq_span, static_cast<int64_t>(ref_.size()) - s);
        // A slice start of 0 gives -1 against a fetched window that begins at 0. The digest is
        // then taken over no bytes rather than from before the buffer.
        if (s < 0 || n < 0) s = n = 0;
        uint8_t md5[16];
        unsigned int mdLen = 0;
        EVP_Digest(ref_.data() + s, static_cast<size_t>(n), md5, &mdLen, EVP_md5(), nullptr);
        if (memcmp(md5, sh.md5, 16) != 0) {
            char got[33], want[33];
            for (int i = 0; i < 16; ++i) {
                // Two digits and a terminator each time; the next pair overwrites the terminator,
                // and the last one falls on the 33rd byte.
                snprintf(got + 2 * i, 3, "%02x", md5[i]);
                snprintf(want + 2 * i, 3, "%02x", sh.md5[i]);
            }
            fprintf(stderr, "ERROR: md5sum reference mismatch for ref %d pos %d..%d\nCRAM: %s\nRef : %s\n",
                    sh.ref_seq_id, sh.ref_seq_start, sh.ref_seq_start + sh.ref_seq_span - 1, want, got);
            err = cram_printf("md5sum reference mismatch for ref %d pos %d..%d", sh.ref_seq_id,
                              sh.ref_seq_start, sh.ref_seq_start + sh.ref_seq_span - 1);
            return false;
        }
    }
    const size_t n = static_cast<size_t>(sh.num_records);
    // A record takes at least a bit; a count beyond the data is damage.
    size_t total = 0;
    for (const cram_block& b : blocks) total += b.data.size();
    // Runs before the per-record arrays are sized, so a damaged count cannot trigger a huge
    // allocation: 100 bytes of blocks admit at most 864 records.
    if (n > 8 * total + 64) {
        err = "corrupted or truncated";
        return false;
    }
    while (records_.size() < n) records_.emplace_back(bam_record_alloc());
    // records_ only grows and its records are reused from slice to slice, whereas the side data
    // and mate links must start empty for each slice.
    side_.assign(n, Side());
    firstMate_.assign(n, -1);
    // The first position difference counts from the slice's start.
    lastApos_ = sh.ref_seq_start;
    // Must come before the first record, because readInt() decides by batch_ where a value comes
    // from.
    chooseBatches(ctx, ch, sh);
    for (size_t r = 0; r < n; ++r)
        if (!decodeRecord(ctx, ch, sh, r, err)) {
            if (err.empty()) err = "corrupted or truncated";
            // Adds where decoding stopped to whatever message the failing step left, and the data
            // series if one was being read.
            err += cram_printf(" (record %zu of the slice", r);
            if (failedSeries_ >= 0) err += cram_printf(", data series %s", kSeriesKeys[failedSeries_]);
            err += ")";
            return false;
        }
    // Waits until all records exist, because a record names a mate that comes after it.
    linkMates(n);
    count_ = n;
    return true;
}

void CramSliceDecoder::chooseBatches(const CramDecodeContext& ctx, const cram_compression_header& ch,
                                     const cram_slice_header& sh) {
    // A series is read in batches only when nothing else reads its external
    // block: otherwise reading ahead would take another series' bytes.
    std::vector<int> ids;
    // Collects the ids with repeats, one for each codec or sub-codec that reads the block, so that
    // the count below shows whether a block is shared.
    for (const auto& c : ch.codecs)
        if (c) c->externalIds(ids);
    for (const auto& kv : ch.tag_codecs)
        if (kv.second) kv.second->externalIds(ids);
    const bool v1 = ctx.version < cramVersion(2, 0);
    for (int ds = 0; ds < DS_COUNT; ++ds) batch_[ds] = -1;
    // Without batchSeries the loop does not run and every series is read value by value.
    for (int i = 0; i < kBatchSeries && ctx.batchSeries; ++i) {
        const int ds = kBatched[i];
        const auto& c = ch.codecs[ds];
        if (!c || c->id != CRAM_CODEC_EXTERNAL) continue;
        // In 1.x this series is read through readByte(), which does not look at the batches.
        if (ds == DS_CF && v1) continue;
        // Records carry their own reference id only in a multi-reference slice (-2) from 2.0 on.
        // Elsewhere nothing reads the series, and reading it ahead could fail on an empty block.
        if (ds == DS_RI && (v1 || sh.ref_seq_id != -2)) continue;
        // If BF and CF both read block 1, its id is counted twice and neither series is batched.
        if (std::count(ids.begin(), ids.end(), c->externalId()) != 1) continue;
        batch_[ds] = i;
    }
}

// Reads the next values of every batched series, one for each record. The last batch is cut to the
// records left in the slice, since asking for more would run past the end of the block and fail.
bool CramSliceDecoder::readBatches(const cram_compression_header& ch, const cram_slice_header& sh, size_t r) {
    const size_t m = std::min(kBatch, static_cast<size_t>(sh.num_records) - r);
    for (int ds = 0; ds < DS_COUNT; ++ds)
        if (batch_[ds] >= 0) {
            // Noted before the read, so that a failure is reported under the right series; cleared
            // once all have succeeded.
            failedSeries_ = ds;
            if (!ch.codecs[ds]->readInts(blocks_, m, batchValues_[batch_[ds]])) return false;
        }
    failedSeries_ = -1;
    return true;
}

// A batched series gives the value stored for the current record and its block is not touched,
// which fits only series that a record reads exactly once. Any other series goes through its
// codec, and a series the header gave no codec fails the record.
inline bool CramSliceDecoder::readInt(const cram_compression_header& ch, int ds, int32_t& v) {
    if (batch_[ds] >= 0) {
        v = batchValues_[batch_[ds]][inBatch_];
        return true;
    }
    const auto& c = ch.codecs[ds];
    failedSeries_ = ds;
    return c && c->readInt(blocks_, v);
}

// Goes straight to the codec, so a series read through here must not be batched as well: its bytes
// would already have been consumed.
inline bool CramSliceDecoder::readByte(const cram_compression_header& ch, int ds, uint8_t& v) {
    const auto& c = ch.codecs[ds];
    failedSeries_ = ds;
    return c && c->readBytesTo(blocks_, 1, &v);
}

inline bool CramSliceDecoder::readName(const cram_compression_header& ch) {
    const auto& c = ch.codecs[DS_RN];
    failedSeries_ = DS_RN;
    name_.clear();
    return c && c->readArray(blocks_, name_);
}

bool CramSliceDecoder::decodeRecord(const CramDecodeContext& ctx, const cram_compression_header& ch,
                                    const cram_slice_header& sh, size_t r, std::string& err) {
    failedSeries_ = -1;
    // Position of this record inside the current batch. At 0 a new batch is read before any field
    // of the record.
    inBatch_ = r % kBatch;
    if (inBatch_ == 0 && !readBatches(ch, sh, r)) return false;
    // The series in the order the record stores them.
    RecordFields f;
    // The order of these calls is part of the format. Several series can share one block, the core
    // block above all, so a value read too early or too late would shift everything behind it.
    if (!decodeFlagsAndPosition(ctx, ch, sh, r, f, err) || !decodeNameAndMate(ctx, ch, r, f, err) ||
        !decodeTags(ctx, ch, f, err) || !decodeBasesAndQualities(ctx, ch, r, f, err))
        return false;
    // Needs the finished bases, the CIGAR and the tag flags, and runs before the read group is
    // appended. The tags thus end up as the stored ones, then MD and NM, then RG.
    appendMdNm(ctx, f);
    return buildRecord(ctx, ch, sh, r, f, err);
}

bool CramSliceDecoder::decodeFlagsAndPosition(const CramDecodeContext& ctx, const cram_compression_header& ch,
                                              const cram_slice_header& sh, size_t r, RecordFields& f,
                                              std::string& err) {
    const bool v1 = ctx.version < cramVersion(2, 0);
    int32_t bf, cf = 0, tid, len, apos, rg;
    // The flags fill twelve bits, so 4095 is the largest value accepted.
    if (!readInt(ch, DS_BF, bf) || bf < 0 || bf > 4095) return false;
    uint32_t flag = static_cast<uint32_t>(bf);
    if (v1) {
        // 1.x kept the flag bits in another order.
        static const uint16_t kMap[9][2] = {{0x100, 0x1}, {0x80, 0x2},  {0x40, 0x4},
                                            {0x20, 0x10}, {0x10, 0x40}, {0x8, 0x80},
                                            {0x4, 0x100}, {0x2, 0x200}, {0x1, 0x400}};
        flag = 0;
        // 0x140 turns into 0x1 | 0x4: paired and unmapped. The two flags about the mate, 0x8 and
        // 0x20, have no source in this table; linkMates() sets them.
        for (auto& m : kMap)
            if (bf & m[0]) flag |= m[1];
        uint8_t b;
        if (!readByte(ch, DS_CF, b)) return false;
        cf = b;
    } else if (!readInt(ch, DS_CF, cf)) {
        return false;
    }
    // Kept beyond this record, since linkMates() has to know later whether the mate fields were
    // stored.
    side_[r].cramFlags = cf;
    tid = sh.ref_seq_id;
    // In a multi-reference slice each record brings its own reference id; otherwise the slice's id
    // holds for all of them.
    if (sh.ref_seq_id == -2 && !v1 && !readInt(ch, DS_RI, tid)) return false;
    if (tid < -1 || tid >= static_cast<int32_t>(ctx.contigNames.size())) {
        err = cram_printf("reference id %d out of range", tid);
        return false;
    }
    if (!readInt(ch, DS_RL, len) || len < 0) return false;
    if (!readInt(ch, DS_AP, apos)) return false;
    // With differences 0, 5 and 3 in a slice starting at 1000, the records lie at 1000, 1005 and
    // 1008.
    if (ch.AP_delta) apos += lastApos_;
    lastApos_ = apos;
    if (!readInt(ch, DS_RG, rg)) return false;
    // -1 stands for no read group; anything else must be an index into the header's list.
    if (rg < -1 || rg >= static_cast<int32_t>(ctx.readGroups.size())) return false;
    if (rg == ctx.unknownReadGroup) rg = -1;
    f.flag = flag;
    f.cf = cf;
    f.tid = tid;
    f.len = len;
    f.pos0 = apos - 1;
    f.rg = rg;
    return true;
}

bool CramSliceDecoder::decodeNameAndMate(const CramDecodeContext& ctx, const cram_compression_header& ch,
                                         size_t r, RecordFields& f, std::string& err) {
    const bool v1 = ctx.version < cramVersion(2, 0);
    Side& sd = side_[r];
    // The name of the previous record is still in the buffer, and an empty name is what tells
    // buildRecord() to generate one.
    name_.clear();
    if (ch.read_names_included && !readName(ch)) return false;

    sd.mateLine = -1;
    // Bit 2 means that the mate's details are stored with this record; bit 4 that the mate follows
    // later in this slice and linkMates() works the details out.
    if (f.cf & 2) {
        int32_t mf;
        if (v1) {
            uint8_t b;
            if (!readByte(ch, DS_MF, b)) return false;
            mf = b;
        } else if (!readInt(ch, DS_MF, mf)) {
            return false;
        }
        sd.mateFlags = mf;
        // When names are not kept in general, such a record still stores its own, at this place
        // between the mate flags and the mate's position.
        if (!ch.read_names_included && !readName(ch)) return false;
        if (!readInt(ch, DS_NS, f.mtid) || !readInt(ch, DS_NP, f.mpos) || !readInt(ch, DS_TS, f.tlen))
            return false;
        // Keeps linkMates() from replacing the stored template length.
        sd.tlenKnown = true;
    } else if (f.cf & 4) {
        int32_t nf;
        if (!readInt(ch, DS_NF, nf) || nf < 0) return false;
        // The stored number counts the records in between: record 3 with 0 has its mate at 4.
        sd.mateLine = static_cast<int>(nf + static_cast<int32_t>(r) + 1);
        // A line beyond the slice is not noted here; linkMates() reports it. If several records
        // name the same line, the first one stays.
        if (static_cast<size_t>(sd.mateLine) < firstMate_.size() &&
            firstMate_[static_cast<size_t>(sd.mateLine)] < 0)
            firstMate_[static_cast<size_t>(sd.mateLine)] = static_cast<int>(r);
    }
    // BAM keeps the name length, terminating zero included, in one byte, which leaves 254
    // characters.
    if (name_.size() > 254) {
        err = "read name longer than 254 characters";
        return false;
    }
    return true;
}

bool CramSliceDecoder::decodeTags(const CramDecodeContext& ctx, const cram_compression_header& ch,
                                  RecordFields& f, std::string& err) {
    aux_.clear();
    // codec: the tag's codec when the caller has it at hand, else looked up.
    auto readTag = [&](const uint8_t* key, cram_codec* codec) {
        // A tag is not one of the data series, so the error text names the tag instead of the
        // series read last.
        failedSeries_ = -1;
        if (!codec) {
            auto it = ch.tag_codecs.find(key[0] << 16 | key[1] << 8 | key[2]);
            if (it != ch.tag_codecs.end()) codec = it->second.get();
        }
        // BAM lays a tag out as key, type and value, so the codec can append the value right
        // behind these three bytes.
        aux_.append(key, 3);
        if (codec && codec->readArray(blocks_, aux_)) return true;
        err = cram_printf("corrupted or truncated (tag %c%c:%c)", key[0], key[1], key[2]);
        return false;
    };
    // A 1.x record gives a count and then the key of each tag; later versions give the number of
    // one of the header's tag lines.
    if (ctx.version < cramVersion(2, 0)) {
        uint8_t tc;
        if (!readByte(ch, DS_TC, tc)) return false;
        for (int32_t i = 0; i < tc; ++i) {
            int32_t tn;
            if (!readInt(ch, DS_TN, tn)) return false;
            const uint8_t key[3] = {static_cast<uint8_t>(tn >> 16), static_cast<uint8_t>(tn >> 8),
                                    static_cast<uint8_t>(tn)};
            if (!readTag(key, nullptr)) return false;
        }
    } else {
        int32_t tl;
        if (!readInt(ch, DS_TL, tl) || tl < 0 || static_cast<size_t>(tl) >= ch.tag_lines.size()) return false;
        const std::vector<uint8_t>& line = ch.tag_lines[static_cast<size_t>(tl)];
        // The prepared codecs are used only when there is a list for every line; without them
        // readTag() searches the map.
        const bool known = ch.tag_line_codecs.size() == ch.tag_lines.size();
        for (size_t i = 0; i + 3 <= line.size(); i += 3)
            if (!readTag(&line[i], known ? ch.tag_line_codecs[static_cast<size_t>(tl)][i / 3] : nullptr))
                return false;
    }
    // Looks at the stored tags only, so it has to run before MD and NM are generated.
    findMdNm(aux_.data(), aux_.data() + aux_.size(), f.hasMd, f.hasNm);
    return true;
}

bool CramSliceDecoder::decodeBasesAndQualities(const CramDecodeContext& ctx,
                                               const cram_compression_header& ch, size_t r, RecordFields& f,
                                               std::string& err) {
    const int32_t cf = f.cf, len = f.len;
    const bool unmapped = f.flag & BAM_FLAG_UNMAPPED;
    Side& sd = side_[r];
    seq_.clear();
    // Qualities the record stores replace every value; only a record without
    // them needs the "not available" fill under what its features give.
    if (cf & 1)
        qual_.resize(static_cast<size_t>(len));
    else
        qual_.assign(static_cast<size_t>(len), 0xff);
    cigar_.clear();
    if (!unmapped) {
        if (f.tid < 0) {
            err = "mapped read without a reference";
            return false;
        }
        err.clear();
        if (!decodeFeatures(ctx, ch, f.tid, f.pos0, len, err)) return false;
        // decodeFeatures() leaves the end of the alignment in curAend_, which the next mapped
        // record overwrites.
        sd.aend = curAend_;
        int32_t mq;
        if (!readInt(ch, DS_MQ, mq)) return false;
        f.mapq = mq;
    } else {
        sd.aend = bam_pos_after(f.pos0);
        // An unmapped read has no features, so its bases are stored whole, unless bit 8 says that
        // the bases are unknown.
        if (!(cf & 8)) {
            seq_.resize(static_cast<size_t>(len));
            if (!ch.codecs[DS_BA] || !ch.codecs[DS_BA]->readBytesTo(blocks_, static_cast<size_t>(len),
                                                                    reinterpret_cast<uint8_t*>(&seq_[0])))
                return false;
        }
    }
    // Stored qualities replace any the features gave; read in place when
    // their codec keeps them as bytes of a block.
    f.quals = qual_.data();
    if (cf & 1) {
        cram_codec* c = ch.codecs[DS_QS].get();
        if (!c) return false;
        // The span points into the block, which spares a copy. buildRecord() takes the qualities
        // from there while the slice's blocks are still held.
        const uint8_t* span = c->readSpan(blocks_, static_cast<size_t>(len));
        if (span)
            f.quals = span;
        else if (!c->readBytesTo(blocks_, static_cast<size_t>(len), qual_.data()))
            return false;
    }
    f.seqLen = len;
    // The features were still needed for the CIGAR and the end position; only the bases and their
    // count are dropped.
    if (cf & 8) {
        f.seqLen = 0;
        seq_.clear();
    }
    // BAM counts CIGAR operations in 16 bits.
    if (cigar_.size() > 65535) {
        err = "CIGAR longer than 65535 operations";
        return false;
    }
    return true;
}

// Walks the CIGAR with one position in the reference and one in the read, writing the MD text and
// counting NM on the way. It is left out for unmapped reads, reads without bases, and a reference
// window of another contig, as there is nothing to compare in those cases.
void CramSliceDecoder::appendMdNm(const CramDecodeContext& ctx, const RecordFields& f) {
    // Generated MD and NM for what the record lacks.
    const bool unmapped = f.flag & BAM_FLAG_UNMAPPED;
    const bool hasMd = f.hasMd, hasNm = f.hasNm;
    if (unmapped || !ctx.decodeMd || (f.cf & 8) || refTid_ != f.tid || (hasMd && hasNm) || f.seqLen <= 0)
        return;
    // The MD text goes straight after its key in the tags; a record that has
    // its own MD keeps the text aside, unused.
    CramBytes& md = hasMd ? tmp_ : aux_;
    if (hasMd) {
        tmp_.clear();
    } else {
        const uint8_t key[3] = {'M', 'D', 'Z'};
        aux_.append(key, 3);
    }
    // run counts the matches since the last thing written. For reference ACGT and read ACTT it
    // reaches 2, G is written, one more match follows, and the text is 2G1 with an nm of 1.
    int nm = 0, run = 0;
    int64_t rp = f.pos0;
    size_t qp = 0;
    const char* seq = seq_.data();
    for (uint32_t w : cigar_) {
        const uint32_t op = bam_cigar_op(w), l = bam_cigar_len(w);
        if (op == BAM_CIGAR_M || op == BAM_CIGAR_EQ || op == BAM_CIGAR_X) {
            const int64_t off = rp - refStart_;
            // Inside the window, equal letters that are not N (code 15)
            // match at once; anything else takes the full test.
            const bool inside = off >= 0 && off + l <= static_cast<int64_t>(ref_.size());
            const char* ref = inside ? ref_.data() + off : nullptr;
            const char* s = seq + qp;
#ifdef __SSE2__
            const __m128i a = _mm_set1_epi8('A'), c = _mm_set1_epi8('C'), g = _mm_set1_epi8('G'),
                          t = _mm_set1_epi8('T');
#endif
            for (uint32_t j = 0; j < l; ++j) {
#ifdef __SSE2__
                // Sixteen letters at a time while read and reference agree
                // on plain A, C, G or T, which is nearly always; at the first
                // letter that does not, the full test.
                if (ref && j + 16 <= l) {
                    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
                    const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + j));
                    const __m128i acgt =
                        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(sv, a), _mm_cmpeq_epi8(sv, c)),
                                     _mm_or_si128(_mm_cmpeq_epi8(sv, g), _mm_cmpeq_epi8(sv, t)));
                    const unsigned same =
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(sv, rv), acgt)));
                    if (same == 0xffff) {
                        run += 16;
                        // The loop's own increment adds the sixteenth step.
                        j += 15;
                        continue;
                    }
                    // At least one of the low 16 bits is clear here, so the count of trailing ones
                    // is below 16. For 0xfff7 it is 3: three letters match, and the fourth goes to
                    // the full test below.
                    const unsigned k = static_cast<unsigned>(__builtin_ctz(~same));
                    run += static_cast<int>(k);
                    j += k;
                }
#endif
                if (ref && s[j] == ref[j] && BAM_BASE_CODE[static_cast<uint8_t>(s[j])] != 15) {
                    ++run;
                    continue;
                }
                const char rb = ref ? ref[j] : refBase(rp + j);
                const int c1 = BAM_BASE_CODE[static_cast<uint8_t>(s[j])];
                const int c2 = BAM_BASE_CODE[static_cast<uint8_t>(rb)];
                // Code 0 is the letter = and counts as a match. An N in the read does not, even
                // over an N in the reference.
                if (c1 == 0 || (c1 == c2 && c1 != 15)) {
                    ++run;
                } else {
                    // Written even when it is 0, because MD needs a number between two mismatches:
                    // A and C side by side read 0A0C0.
                    appendNumber(md, run);
                    md.push_back(static_cast<uint8_t>(rb));
                    run = 0;
                    ++nm;
                }
            }
            rp += l;
            qp += l;
        } else if (op == BAM_CIGAR_D) {
            appendNumber(md, run);
            // One block of room for the caret and the deleted bases; the pointer stays good
            // because nothing is appended until all of it is filled.
            uint8_t* d = md.extend(l + 1);
            d[0] = '^';
            for (uint32_t j = 0; j < l; ++j) d[j + 1] = static_cast<uint8_t>(refBase(rp++));
            // A mismatch right after the deletion then writes a 0 first, which keeps its letter
            // apart from the deleted ones, as in ^AC0T.
            run = 0;
            nm += static_cast<int>(l);
        } else if (op == BAM_CIGAR_N) {
            // A skipped stretch of reference counts neither in MD nor in NM.
            rp += l;
        } else if (op == BAM_CIGAR_I) {
            // Inserted bases do not show in the MD text and the run goes on across them; they
            // count only in NM.
            qp += l;
            nm += static_cast<int>(l);
        } else if (op == BAM_CIGAR_S) {
            qp += l;
        }
    }
    // Closes the text with a number, also when it is 0. The terminating zero is needed only where
    // the text is part of the tags.
    appendNumber(md, run);
    if (!hasMd) aux_.push_back(0);
    if (!hasNm) {
        // Three key bytes and a 32-bit value, lowest byte first as BAM stores it.
        uint8_t* d = aux_.extend(7);
        d[0] = 'N';
        d[1] = 'M';
        d[2] = 'i';
        for (int i = 0; i < 4; ++i) d[3 + i] = static_cast<uint8_t>(static_cast<uint32_t>(nm) >> (8 * i));
    }
}

bool CramSliceDecoder::buildRecord(const CramDecodeContext& ctx, const cram_compression_header& ch,
                                   const cram_slice_header& sh, size_t r, const RecordFields& f,
                                   std::string& err) {
    if (f.rg >= 0) {
        const std::string& id = ctx.readGroups[static_cast<size_t>(f.rg)];
        const uint8_t key[3] = {'R', 'G', 'Z'};
        aux_.append(key, 3);
        aux_.append(id.data(), id.size());
        aux_.push_back(0);
    }
    if (name_.empty() || !ch.read_names_included) {
        if (name_.empty()) {
            // Named after the file and the record's number; mates share the
            // number of the first of them.
            const int64_t k = firstMate_[r] >= 0 ? firstMate_[r] : static_cast<int64_t>(r);
            // Numbers count from 1 through the whole file: with a counter of 1000, record 3 of the
            // slice becomes 1004.
            const std::string gen = ctx.namePrefix + ":" + std::to_string(sh.record_counter + k + 1);
            name_.clear();
            name_.append(gen.data(), std::min<size_t>(gen.size(), 254));
        }
    }
    // -1 means no mate reference. The value was read from the data unchecked, so the range is
    // tested here before it goes into the record.
    if (f.mtid < -1 || f.mtid >= static_cast<int32_t>(ctx.contigNames.size())) {
        err = cram_printf("mate reference id %d out of range", f.mtid);
        return false;
    }
    const bool unmapped = f.flag & BAM_FLAG_UNMAPPED;
    bam1_t* b = records_[r].get();
    const int32_t end0 = unmapped ? bam_pos_after(f.pos0) : side_[r].aend;
    const int32_t seqLen = f.seqLen;
    // The bases are left unset by the builder (N throughout) and packed in
    // place.
    if (bam_build_record(b, reinterpret_cast<const char*>(name_.data()), static_cast<int>(name_.size()),
                         static_cast<uint16_t>(f.flag), f.tid, f.pos0, end0, static_cast<uint8_t>(f.mapq),
                         static_cast<int>(cigar_.size()), cigar_.data(), f.mtid, f.mpos - 1, f.tlen, seqLen,
                         nullptr, seqLen ? f.quals : nullptr, static_cast<int>(aux_.size()),
                         aux_.data()) < 0) {
        err = "out of memory";
        return false;
    }
    // Has to follow the build, which lays out the record and so decides where its bases lie.
    if (seqLen) cram_pack_bases(seq_.data(), seqLen, bam_rec_seq(b));
    b->aux_len = static_cast<int32_t>(aux_.size());
    b->end = end0;
    return true;
}

// Leaves the array in tmp_, which the next call overwrites, so a feature must use it up before
// reading another one.
inline bool CramSliceDecoder::readArray(const cram_compression_header& ch, int ds) {
    const auto& c = ch.codecs[ds];
    failedSeries_ = ds;
    tmp_.clear();
    return c && c->readArray(blocks_, tmp_);
}

// Holds the latest operation back and lengthens it as long as the same one follows, so matches of
// 5, a substitution and 4 more matches come out as one 10M. The operation still pending at the end
// is written by decodeFeatures().
inline void CramSliceDecoder::addOp(FeatureWalk& w, uint32_t op, uint32_t l) {
    if (w.pendLen && w.pendOp != op) {
        cigar_.push_back(bam_cigar_gen(w.pendLen, w.pendOp));
        w.pendLen = 0;
    }
    w.pendOp = op;
    w.pendLen += l;
}

void CramSliceDecoder::copyRef(FeatureWalk& w, int32_t upto) {
    // Bases seqPos .. upto-1 match the reference: copied at once when the
    // window holds them all, else base by base ('N' outside it).
    const int32_t last = std::min(upto - 1, w.len);
    if (last >= w.seqPos) {
        const size_t n = static_cast<size_t>(last - w.seqPos + 1);
        char* dst = &seq_[static_cast<size_t>(w.seqPos - 1)];
        const int64_t off = w.refPos - refStart_;
        // Without a reference the letter = marks a base that equals it.
        if (!w.haveRef)
            memset(dst, '=', n);
        else if (off >= 0 && off + static_cast<int64_t>(n) <= static_cast<int64_t>(ref_.size()))
            memcpy(dst, ref_.data() + off, n);
        else
            for (size_t i = 0; i < n; ++i) dst[i] = refBase(w.refPos + static_cast<int64_t>(i));
    }
    // From base 1 up to 6 this adds five matches and moves both positions by five.
    if (upto > w.seqPos) {
        addOp(w, BAM_CIGAR_M, static_cast<uint32_t>(upto - w.seqPos));
        w.refPos += upto - w.seqPos;
        w.seqPos = upto;
    }
}

// Bases beyond the read are dropped here; the position check in decodeFeatures() then rejects the
// record.
inline void CramSliceDecoder::putBases(const FeatureWalk& w, int32_t at, const CramBytes& b) {
    for (size_t i = 0; i < b.size(); ++i) {
        int64_t k = at - 1 + static_cast<int64_t>(i);
        if (k >= 0 && k < w.len) seq_[static_cast<size_t>(k)] = static_cast<char>(b[i]);
    }
}

// Rebuilds bases and CIGAR from the differences to the reference. Each feature names a read
// position; the gap before it is copied from the reference, then the feature itself is applied,
// and after the last one the rest of the read is copied.
bool CramSliceDecoder::decodeFeatures(const CramDecodeContext& ctx, const cram_compression_header& ch,
                                      int32_t tid, int32_t pos, int32_t len, std::string& err) {
    FeatureWalk w;
    // A container coded without a reference stores every base itself,
    // unless its slice carries the reference.
    w.haveRef = sliceWindow_ || (ch.reference_required && !ctx.noRef);
    if (w.haveRef && !sliceWindow_) {
        // A range of one base is enough, because refWindow() fetches the whole contig when the
        // slice has no window of its own.
        if (!refWindow(ctx, tid, pos, pos + 1, err)) return false;
    }
    // With a window for the whole slice, a record on another contig would otherwise take its bases
    // from the wrong sequence.
    if (w.haveRef && refTid_ != tid) {
        err = "reference window does not match the read";
        return false;
    }
    seq_.assign(static_cast<size_t>(len), 'N');
    w.len = len;
    w.refPos = pos;
    int32_t fn;
    if (!readInt(ch, DS_FN, fn) || fn < 0) return false;
    int32_t prevPos = 0;
    for (int32_t f = 0; f < fn; ++f) {
        uint8_t code;
        if (!readByte(ch, DS_FC, code)) return false;
        int32_t delta;
        if (!readInt(ch, DS_FP, delta)) return false;
        // Positions are stored as differences from the previous feature: 3 and 4 mean bases 3 and
        // 7.
        const int32_t fpos = prevPos + delta;
        prevPos = fpos;
        // A record stored without bases (length 0) still carries the
        // features its CIGAR is built from.
        // A quality feature may stand on a base an earlier feature gave.
        if (fpos < 1 || (fpos < w.seqPos && code != 'Q') || fpos > (len ? len + 1 : (1 << 28))) {
            err = cram_printf("read feature %c at %d out of the read (next base %d, length %d)", code, fpos,
                              w.seqPos, len);
            return false;
        }
        copyRef(w, fpos);
        if (!decodeFeature(ctx, ch, code, fpos, w, err)) return false;
        // The check before the feature covered only its start. One that brings several bases can
        // still end too far on, and at most one past the last base is allowed.
        if (w.seqPos > (len ? len + 1 : (1 << 28)) || w.refPos > INT32_MAX) {
            err = cram_printf("read feature %c at %d runs past the read (length %d)", code, fpos, len);
            return false;
        }
        // Stops a damaged feature count from growing the CIGAR without limit; the exact limit is
        // tested again once the last operation is in.
        if (cigar_.size() > 65536) {
            err = "CIGAR longer than 65535 operations";
            return false;
        }
    }
    copyRef(w, len + 1);
    // addOp() writes an operation only when a different one follows, so the last one is still
    // pending.
    if (w.pendLen) cigar_.push_back(bam_cigar_gen(w.pendLen, w.pendOp));
    // The reference position now stands one past the last aligned base, which is the end that
    // linkMates() uses.
    curAend_ = static_cast<int32_t>(w.refPos);
    return true;
}

bool CramSliceDecoder::decodeFeature(const CramDecodeContext& ctx, const cram_compression_header& ch,
                                     uint8_t code, int32_t fpos, FeatureWalk& w, std::string& err) {
    const int32_t len = w.len;
    switch (code) {
        // A substitution: the code picks one of four alternatives to the reference base. With the
        // default table, reference A and code 2 give T. It counts as M, so it joins the matches
        // around it.
        case 'X': {
            uint8_t bs;
            if (!readByte(ch, DS_BS, bs)) return false;
            const char rb = w.haveRef ? refBase(w.refPos) : 'N';
            // The position may be one past the read, or the read may be stored without bases, so
            // each write is tested against the length.
            if (fpos <= len) seq_[static_cast<size_t>(fpos - 1)] = ch.substitution[acgtCode(rb)][bs & 3];
            addOp(w, BAM_CIGAR_M, 1);
            ++w.refPos;
            ++w.seqPos;
            break;
        }
        // A base stored together with its quality, independent of the reference.
        case 'B': {
            uint8_t base, q;
            if (!readByte(ch, DS_BA, base) || !readByte(ch, DS_QS, q)) return false;
            if (fpos <= len) {
                seq_[static_cast<size_t>(fpos - 1)] = static_cast<char>(base);
                qual_[static_cast<size_t>(fpos - 1)] = q;
            }
            addOp(w, BAM_CIGAR_M, 1);
            ++w.refPos;
            ++w.seqPos;
            break;
        }
        case 'b': {
            if (!readArray(ch, DS_BB)) return false;
            putBases(w, fpos, tmp_);
            const int32_t n = static_cast<int32_t>(tmp_.size());
            addOp(w, BAM_CIGAR_M, static_cast<uint32_t>(n));
            w.refPos += n;
            w.seqPos += n;
            break;
        }
        // A stretch of qualities whose bases equal the reference, so the bases have to be filled
        // in here as well as the scores.
        case 'q': {
            if (!readArray(ch, DS_QQ)) return false;
            const int32_t n = static_cast<int32_t>(tmp_.size());
            for (int32_t i = 0; i < n; ++i) {
                int64_t k = fpos - 1 + i;
                if (k < len) {
                    qual_[static_cast<size_t>(k)] = tmp_[static_cast<size_t>(i)];
                    seq_[static_cast<size_t>(k)] = w.haveRef ? refBase(w.refPos + i) : '=';
                }
            }
            addOp(w, BAM_CIGAR_M, static_cast<uint32_t>(n));
            w.refPos += n;
            w.seqPos += n;
            break;
        }
        // Changes one quality and moves neither position, which is why it may stand on a base
        // already passed.
        case 'Q': {
            uint8_t q;
            if (!readByte(ch, DS_QS, q)) return false;
            if (fpos <= len) qual_[static_cast<size_t>(fpos - 1)] = q;
            break;
        }
        case 'i': {
            uint8_t base;
            if (!readByte(ch, DS_BA, base)) return false;
            if (fpos <= len) seq_[static_cast<size_t>(fpos - 1)] = static_cast<char>(base);
            addOp(w, BAM_CIGAR_I, 1);
            ++w.seqPos;
            break;
        }
        // Inserted bases advance the read but not the reference.
        case 'I': {
            if (!readArray(ch, DS_IN)) return false;
            putBases(w, fpos, tmp_);
            const int32_t n = static_cast<int32_t>(tmp_.size());
            addOp(w, BAM_CIGAR_I, static_cast<uint32_t>(n));
            w.seqPos += n;
            break;
        }
        case 'S': {
            // Before 2.0 soft-clipped bases shared the series of the insertions.
            if (!readArray(ch, ctx.version < cramVersion(2, 0) ? DS_IN : DS_SC)) return false;
            putBases(w, fpos, tmp_);
            const int32_t n = static_cast<int32_t>(tmp_.size());
            addOp(w, BAM_CIGAR_S, static_cast<uint32_t>(n));
            w.seqPos += n;
            break;
        }
        case 'D':
        case 'N':
        case 'P':
        case 'H': {
            const int ds = code == 'D' ? DS_DL : code == 'N' ? DS_RS : code == 'P' ? DS_PD : DS_HC;
            int32_t n;
            if (!readInt(ch, ds, n) || n < 0) return false;
            const uint32_t op = code == 'D'   ? BAM_CIGAR_D
                                : code == 'N' ? BAM_CIGAR_N
                                : code == 'P' ? BAM_CIGAR_P
                                              : BAM_CIGAR_H;
            addOp(w, op, static_cast<uint32_t>(n));
            // Deletions and skips use up reference; padding and hard clips move neither position.
            // None of the four uses bases of the read.
            if (code == 'D' || code == 'N') w.refPos += n;
            break;
        }
        default: err = cram_printf("unknown read feature code %d", code); return false;
    }
    return true;
}

// Fills in the mate fields once all records are decoded. A record with a mate line copies them
// from that record; one that stored its own details only has its flags completed.
void CramSliceDecoder::linkMates(size_t n) {
    for (size_t i = 0; i < n; ++i) {
        Side& si = side_[i];
        bam1_core_t& c = records_[i]->core;
        if (si.mateLine < 0) {
            if (si.cramFlags & 2) {
                // Bit 1 of the stored mate flags means that the mate is reversed, bit 2 that it is
                // unmapped. They are apart from the BAM flags, which lack both.
                if (si.mateFlags & 1) c.flag |= BAM_FLAG_PAIRED | BAM_FLAG_MATE_REVERSE;
                if (si.mateFlags & 2) c.flag |= BAM_FLAG_MATE_UNMAPPED;
                if (!(c.flag & BAM_FLAG_PAIRED)) c.mtid = -1;
            }
            continue;
        }
        // Only reported: the record stays as it was decoded and the slice does not fail.
        if (static_cast<size_t>(si.mateLine) >= n) {
            fprintf(stderr, "Mate line out of bounds: %d vs [0, %d]\n", si.mateLine, static_cast<int>(n) - 1);
            continue;
        }
        const size_t j = static_cast<size_t>(si.mateLine);
        Side& sj = side_[j];
        bam1_core_t& m = records_[j]->core;
        // Links the mate back to this record if it has no link and no stored details. The mate
        // comes later in the slice, so the loop still reaches it and fills its fields the same
        // way.
        if (sj.mateLine < 0 && !(sj.cramFlags & 2)) sj.mateLine = static_cast<int>(i);
        if (!si.tlenKnown) {
            // The outer span of the two reads, positive on the leftmost; on
            // equal starts on the later record when it is the first of the
            // pair, else on the earlier one.
            int32_t t = 0;
            if (!(c.flag & BAM_FLAG_UNMAPPED) && !(m.flag & BAM_FLAG_UNMAPPED) && c.tid == m.tid) {
                // Reads covering 100 to 150 and 180 to 230 span 130: the first gets 130, the
                // second -130.
                const int32_t lo = std::min(c.pos, m.pos), hi = std::max(si.aend, sj.aend);
                t = hi - lo;
                bool iPositive = c.pos < m.pos || (c.pos == m.pos && !(m.flag & BAM_FLAG_READ1));
                if (c.pos == m.pos && i > j) iPositive = c.flag & BAM_FLAG_READ1;
                if (!iPositive) t = -t;
            }
            c.isize = t;
            si.tlenKnown = true;
            // The mate gets the opposite sign at once, so its own turn does not compute the length
            // again.
            if (!sj.tlenKnown) {
                m.isize = -t;
                sj.tlenKnown = true;
            }
        }
        c.mtid = m.tid;
        c.mpos = m.pos;
        c.flag |= BAM_FLAG_PAIRED;
        // With either read unmapped there is no template length, so it is set to 0 here even if
        // one had been given before.
        if (m.flag & BAM_FLAG_UNMAPPED) {
            c.flag |= BAM_FLAG_MATE_UNMAPPED;
            c.isize = 0;
        }
        if (c.flag & BAM_FLAG_UNMAPPED) c.isize = 0;
        if (m.flag & BAM_FLAG_REVERSE) c.flag |= BAM_FLAG_MATE_REVERSE;
    }
}

} // namespace quiravel
