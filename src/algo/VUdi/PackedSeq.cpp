/*
 * Packs clipped and anchored bases into pool words, decodes them again, and indexes the k-mers of
 * a record's reverse complement. The orientation set before packing decides how the bases are
 * stored, and the decoders rely on it to restore the letters as read, so it must not change
 * afterwards. Records only point into the pool, which therefore has to outlive them. A 16-bit
 * lookup table lets the index builder reverse whole words instead of single bases.
 */
#include "algo/VUdi/PackedSeq.h"

#include <cstdio>
#include <cstring>

namespace quiravel {

namespace {

const char kLetters[] = "ACGT";

int codeOf(char c) {
    switch (c) {
        case 'A': return 0;
        case 'C': return 1;
        case 'G': return 2;
        case 'T': return 3;
        default: return -1;
    }
}

struct RevCompTable {
    uint16_t entry[65536];
    RevCompTable() {
        for (uint32_t w = 0; w < 65536; ++w) {
            uint16_t e = 0;
            for (int j = 0; j < 8; ++j) {
                // Output base j is the complement of input base 7 - j. For w = 1, a C followed by
                // seven A, the entry is seven T and then a G, 0xBFFF.
                const uint32_t base = (w >> (2 * (7 - j))) & 3;
                e = static_cast<uint16_t>(e | ((3 - base) << (2 * j)));
            }
            entry[w] = e;
        }
    }
};

const RevCompTable& table() {
    static const RevCompTable t;
    return t;
}

// Built before main, read-only afterwards.
const uint16_t* const kTableAtStart = table().entry;

void put(BASE_BIN_TYPE* words, size_t pos, int code) {
    // Only sets bits, so the words must start zeroed and each position may be written once.
    words[pos / 32] |= static_cast<BASE_BIN_TYPE>(code & 3) << (2 * (pos % 32));
}

int get(const BASE_BIN_TYPE* words, size_t pos) {
    return static_cast<int>((words[pos / 32] >> (2 * (pos % 32))) & 3);
}

int checkedCode(char c) {
    const int code = codeOf(c);
    if (code < 0) {
        fprintf(stderr, "Invalid base %c\n", c);
        return 0;
    }
    return code;
}

} // namespace

BASE_BIN_TYPE* WordPool::take(size_t n) {
    // An exact fit also opens a new block, leaving the remaining words unused. A request larger
    // than blockWords_ gets a block of its own size. Earlier blocks stay where they are, so
    // pointers already handed out remain valid.
    if (blocks_.empty() || used_ + n >= blockWords_) {
        const size_t size = std::max(blockWords_, n);
        blocks_.emplace_back(new BASE_BIN_TYPE[size]);
        used_ = 0;
    }
    BASE_BIN_TYPE* w = blocks_.back().get() + used_;
    used_ += n;
    memset(w, 0, n * sizeof(BASE_BIN_TYPE));
    return w;
}

void packPointMt(PackedSeq& r, const std::string& clip, const std::string& anchor, WordPool& pool) {
    r.headLen = static_cast<uint16_t>(clip.size());
    r.tailLen = static_cast<uint16_t>(anchor.size());
    const size_t n = clip.size() + anchor.size();
    // Rounds up to bytes and then to words: 32 bases need 8 bytes and one word, 33 need 9 bytes
    // and two words.
    const size_t words = ((n + 3) / 4 + 7) / 8;
    BASE_BIN_TYPE* w = pool.take(words);
    size_t pos = 0;
    if (r.orient == 'L') {
        for (char c : clip) put(w, pos++, checkedCode(c));
        for (char c : anchor) put(w, pos++, checkedCode(c));
    } else {
        // For an "R" record with clip AC and anchor GGT this stores GT and then ACC, which
        // together are the reverse complement of the read GGTAC. An invalid letter is stored here
        // as T, so that it decodes as A.
        for (size_t i = clip.size(); i-- > 0;) put(w, pos++, 3 - checkedCode(clip[i]));
        for (size_t i = anchor.size(); i-- > 0;) put(w, pos++, 3 - checkedCode(anchor[i]));
    }
    r.seq = w;
}

static std::string decodeRange(const PackedSeq& r, size_t from, size_t n) {
    std::string s(n, 'A');
    for (size_t i = 0; i < n; ++i) s[i] = kLetters[get(r.seq, from + i)];
    return r.orient == 'R' ? reverseComplement(s) : s;
}

std::string decodeHead(const PackedSeq& r) {
    return decodeRange(r, 0, r.headLen);
}
std::string decodeTail(const PackedSeq& r) {
    return decodeRange(r, r.headLen, r.tailLen);
}

char junctionAnchorBase(const PackedSeq& r) {
    // The first tail base touches the junction in both orientations. For an "R" anchor GGT the
    // tail is ACC, and its A complements back to the last anchor letter, T. The record needs at
    // least one anchored base.
    const char c = kLetters[get(r.seq, r.headLen)];
    return r.orient == 'L' ? c : complementBase(c);
}

const uint16_t* revComp2BitTable() {
    // The pointer is still null if another static initializer calls this first; table() then
    // builds the entries on demand.
    return kTableAtStart ? kTableAtStart : table().entry;
}

std::unordered_map<uint64_t, std::vector<int32_t>> revCompKmerIndex(const PackedSeq& r, int k,
                                                                    BASE_BIN_TYPE* out, int& n) {
    n = r.headLen + r.tailLen;
    const int W = (n + 31) / 32;
    const uint16_t* t = revComp2BitTable();
    for (int i = 0; i < W; ++i) {
        const BASE_BIN_TYPE in = r.seq[i];
        BASE_BIN_TYPE o = 0;
        for (int q = 0; q < 4; ++q)
            o |= static_cast<BASE_BIN_TYPE>(t[(in >> (16 * q)) & 0xFFFF]) << (16 * (3 - q));
        // Words land in reverse order, so out must not overlap r.seq.
        out[W - 1 - i] = o;
    }
    std::unordered_map<uint64_t, std::vector<int32_t>> index;
    if (k < 1 || k > 32 || n < k) return index;
    // Reversal moves the padding to the front, where its zeros become T. With n = 40 there are two
    // words and the sequence starts at base 24 of out. Indexed positions count from that start,
    // not from the start of out.
    const size_t base = static_cast<size_t>(32 * W - n);
    // A shift by 64 bits is undefined, so k = 32 gets its mask separately.
    const uint64_t mask = k == 32 ? ~0ull : ((1ull << (2 * k)) - 1);
    for (int j = n - k; j >= 0; --j) {
        const size_t p = base + static_cast<size_t>(j);
        const size_t wi = p / 32, bit = 2 * (p % 32);
        uint64_t key = out[wi] >> bit;
        // The k-mer runs into the next word. Since 2k is at most 64, bit is above 0 here and the
        // shift by 64 - bit stays below 64.
        if (bit + 2 * static_cast<size_t>(k) > 64 && wi + 1 < static_cast<size_t>(W))
            key |= out[wi + 1] << (64 - bit);
        index[key & mask].push_back(j);
    }
    return index;
}

char complementBase(char c) {
    switch (c) {
        case 'A': return 'T';
        case 'T': return 'A';
        case 'C': return 'G';
        case 'G': return 'C';
        case 'N': return 'N';
        default: fprintf(stderr, "unrecognized base %c\n", c); return 'N';
    }
}

std::string reverseComplement(const std::string& s) {
    std::string out(s.size(), 'N');
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[s.size() - 1 - i];
        char o;
        switch (c) {
            case 'A': o = 'T'; break;
            case 'T': o = 'A'; break;
            case 'C': o = 'G'; break;
            case 'G': o = 'C'; break;
            case 'N': o = 'N'; break;
            // An unknown letter is kept as it is, whereas complementBase turns it into N.
            default: fprintf(stderr, "unrecognized base %c\n", c); o = c;
        }
        out[i] = o;
    }
    return out;
}

} // namespace quiravel
