#include "readdata/cram/cram_stats.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "readdata/cram/cram_compress.h"

namespace quiravel {

void cram_stats_add(cram_stats& s, int32_t v) {
    ++s.nsamp;
    if (v >= 0 && v < 1024)
        ++s.freqs[v];
    else
        ++s.hash[v];
}

bool cram_stats_del(cram_stats& s, int32_t v) {
    if (v >= 0 && v < 1024) {
        if (s.freqs[v] <= 0) return false;
        --s.freqs[v];
        --s.nsamp;
        return true;
    }
    auto it = s.hash.find(v);
    if (it == s.hash.end()) {
        fprintf(stderr, "Failed to remove val %d from cram_stats\n", v);
        return false;
    }
    if (--it->second == 0) s.hash.erase(it);
    --s.nsamp;
    return true;
}

int cram_stats_encoding(cram_stats& s) {
    int nvals = 0;
    int64_t ntot = 0;
    for (int i = 0; i < 1024; ++i)
        if (s.freqs[i]) {
            ++nvals;
            ntot += s.freqs[i];
        }
    for (const auto& kv : s.hash)
        if (kv.second) {
            ++nvals;
            ntot += kv.second;
        }
    s.nvals = nvals;
    if (nvals <= 1) return CRAM_CODEC_HUFFMAN;
    if (ntot > 256) return CRAM_CODEC_EXTERNAL;
    if (nvals > 199) return CRAM_CODEC_BETA;
    return CRAM_CODEC_HUFFMAN;
}

void CramBitWriter::put(uint32_t value, int nbits) {
    for (int i = nbits - 1; i >= 0; --i) {
        if (bit < 0) {
            bytes.push_back(0);
            bit = 7;
        }
        if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(1u << bit);
        --bit;
    }
}

bool cram_encoder::encodeInt(int32_t v) {
    switch (codec) {
        case CRAM_CODEC_EXTERNAL: cram_put_itf8(*out, v); return true;
        case CRAM_CODEC_BETA: {
            const int64_t u = static_cast<int64_t>(v) + offset;
            if (u < 0 || (nbits < 32 && u >= (int64_t(1) << nbits))) return false;
            core->put(static_cast<uint32_t>(u), nbits);
            return true;
        }
        case CRAM_CODEC_HUFFMAN: {
            int idx = -1;
            if (v >= -1 && v < 128) {
                idx = direct[v + 1];
            } else {
                for (size_t i = 0; i < codes.size(); ++i)
                    if (codes[i].symbol == v) {
                        idx = static_cast<int>(i);
                        break;
                    }
            }
            if (idx < 0) return false;
            const Code& c = codes[static_cast<size_t>(idx)];
            if (c.len > 0) core->put(c.code, c.len);
            return true;
        }
        default: return false;
    }
}

bool cram_encoder::encodeByte(uint8_t v) {
    if (codec == CRAM_CODEC_EXTERNAL) {
        out->push_back(v);
        return true;
    }
    return encodeInt(v);
}

bool cram_encoder::encodeBytes(const uint8_t* p, size_t n) {
    switch (codec) {
        case CRAM_CODEC_EXTERNAL: out->insert(out->end(), p, p + n); return true;
        case CRAM_CODEC_BYTE_ARRAY_STOP:
            out->insert(out->end(), p, p + n);
            out->push_back(stop);
            return true;
        case CRAM_CODEC_BYTE_ARRAY_LEN:
            if (!lenCodec->encodeInt(static_cast<int32_t>(n))) return false;
            return valCodec->encodeBytes(p, n);
        default:
            for (size_t i = 0; i < n; ++i)
                if (!encodeInt(p[i])) return false;
            return true;
    }
}

void cram_encoder::store(std::vector<uint8_t>& dst, int version) const {
    std::vector<uint8_t> params;
    switch (codec) {
        case CRAM_CODEC_EXTERNAL: cram_put_itf8(params, content_id); break;
        case CRAM_CODEC_BYTE_ARRAY_STOP:
            params.push_back(stop);
            // 1.x files give the block id as a fixed 4-byte number.
            if (version < cramVersion(2, 0))
                cram_put_le32(params, static_cast<uint32_t>(content_id));
            else
                cram_put_itf8(params, content_id);
            break;
        case CRAM_CODEC_BETA:
            cram_put_itf8(params, offset);
            cram_put_itf8(params, nbits);
            break;
        case CRAM_CODEC_HUFFMAN:
            cram_put_itf8(params, static_cast<int32_t>(codes.size()));
            for (const Code& c : codes) cram_put_itf8(params, c.symbol);
            cram_put_itf8(params, static_cast<int32_t>(codes.size()));
            for (const Code& c : codes) cram_put_itf8(params, c.len);
            break;
        case CRAM_CODEC_BYTE_ARRAY_LEN:
            lenCodec->store(params, version);
            valCodec->store(params, version);
            break;
        default: break;
    }
    cram_put_itf8(dst, codec);
    cram_put_itf8(dst, static_cast<int32_t>(params.size()));
    dst.insert(dst.end(), params.begin(), params.end());
}

void cram_encoder::externalIds(std::vector<int>& ids) const {
    if (codec == CRAM_CODEC_EXTERNAL || codec == CRAM_CODEC_BYTE_ARRAY_STOP) ids.push_back(content_id);
    if (lenCodec) lenCodec->externalIds(ids);
    if (valCodec) valCodec->externalIds(ids);
}

std::unique_ptr<cram_encoder> cram_encoder_external(int contentId, int kind) {
    auto e = std::make_unique<cram_encoder>();
    e->codec = CRAM_CODEC_EXTERNAL;
    e->kind = kind;
    e->content_id = contentId;
    return e;
}

std::unique_ptr<cram_encoder> cram_encoder_stop(uint8_t stop, int contentId) {
    auto e = std::make_unique<cram_encoder>();
    e->codec = CRAM_CODEC_BYTE_ARRAY_STOP;
    e->kind = E_BYTE_ARRAY;
    e->stop = stop;
    e->content_id = contentId;
    return e;
}

std::unique_ptr<cram_encoder> cram_encoder_beta(int32_t minV, int32_t maxV, int kind) {
    auto e = std::make_unique<cram_encoder>();
    e->codec = CRAM_CODEC_BETA;
    e->kind = kind;
    e->offset = -minV;
    uint32_t range = static_cast<uint32_t>(static_cast<int64_t>(maxV) - minV);
    int bits = 0;
    while (range) {
        ++bits;
        range >>= 1;
    }
    e->nbits = bits;
    return e;
}

std::unique_ptr<cram_encoder> cram_encoder_huffman(const cram_stats& s, int kind) {
    struct Node {
        int64_t weight;
        int parent;
    };
    std::vector<int32_t> syms;
    std::vector<Node> nodes;
    for (int i = 0; i < 1024; ++i)
        if (s.freqs[i] > 0) {
            syms.push_back(i);
            nodes.push_back({s.freqs[i], -1});
        }
    for (const auto& kv : s.hash)
        if (kv.second > 0) {
            syms.push_back(kv.first);
            nodes.push_back({kv.second, -1});
        }
    const size_t nleaf = syms.size();
    if (nleaf == 0) return nullptr;
    // Join the two lightest live nodes until one is left; the first found
    // wins ties, so the tree is the same on every run.
    size_t live = nleaf;
    while (live > 1) {
        int a = -1, b = -1;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].parent >= 0 || nodes[i].weight <= 0) continue;
            if (a < 0 || nodes[i].weight < nodes[static_cast<size_t>(a)].weight) {
                b = a;
                a = static_cast<int>(i);
            } else if (b < 0 || nodes[i].weight < nodes[static_cast<size_t>(b)].weight) {
                b = static_cast<int>(i);
            }
        }
        const int p = static_cast<int>(nodes.size());
        nodes.push_back({nodes[static_cast<size_t>(a)].weight + nodes[static_cast<size_t>(b)].weight, -1});
        nodes[static_cast<size_t>(a)].parent = p;
        nodes[static_cast<size_t>(b)].parent = p;
        --live;
    }
    auto e = std::make_unique<cram_encoder>();
    e->codec = CRAM_CODEC_HUFFMAN;
    e->kind = kind;
    for (size_t i = 0; i < nleaf; ++i) {
        int len = 0;
        for (int p = nodes[i].parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent) ++len;
        e->codes.push_back({syms[i], len, 0});
    }
    std::sort(e->codes.begin(), e->codes.end(), [](const cram_encoder::Code& x, const cram_encoder::Code& y) {
        return x.len != y.len ? x.len < y.len : x.symbol < y.symbol;
    });
    uint32_t code = 0;
    for (size_t i = 0; i < e->codes.size(); ++i) {
        if (i > 0) code = (code + 1) << (e->codes[i].len - e->codes[i - 1].len);
        e->codes[i].code = code;
    }
    std::fill(std::begin(e->direct), std::end(e->direct), -1);
    for (size_t i = 0; i < e->codes.size(); ++i) {
        const int32_t sy = e->codes[i].symbol;
        if (sy >= -1 && sy < 128) e->direct[sy + 1] = static_cast<int>(i);
    }
    return e;
}

std::unique_ptr<cram_encoder> cram_encoder_len(std::unique_ptr<cram_encoder> len,
                                               std::unique_ptr<cram_encoder> val) {
    auto e = std::make_unique<cram_encoder>();
    e->codec = CRAM_CODEC_BYTE_ARRAY_LEN;
    e->kind = E_BYTE_ARRAY;
    e->lenCodec = std::move(len);
    e->valCodec = std::move(val);
    return e;
}

std::unique_ptr<cram_encoder> cram_encoder_init(cram_stats& s, int kind, int contentId) {
    const int id = cram_stats_encoding(s);
    if (s.nvals == 0) return nullptr;
    if (id == CRAM_CODEC_EXTERNAL) return cram_encoder_external(contentId, kind);
    if (id == CRAM_CODEC_BETA) {
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (int i = 0; i < 1024; ++i)
            if (s.freqs[i]) {
                lo = std::min(lo, i);
                hi = std::max(hi, i);
            }
        for (const auto& kv : s.hash)
            if (kv.second) {
                lo = std::min(lo, kv.first);
                hi = std::max(hi, kv.first);
            }
        return cram_encoder_beta(lo, hi, kind);
    }
    return cram_encoder_huffman(s, kind);
}

} // namespace quiravel
