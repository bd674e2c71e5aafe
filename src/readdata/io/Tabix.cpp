#include "readdata/io/Tabix.h"

#include "base/Exception.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/detail/BinaryIO.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quiravel {

using namespace binio;

namespace {

constexpr int kShifts[] = {29, 26, 23, 20, 17, 14};

// The first bin of the level whose bins are 2^shift bases wide.
constexpr uint32_t firstBinOf(int shift) {
    return ((1u << (29 - shift)) - 1) / 7;
}

// An index file of this size or less is always loaded whole.
constexpr int64_t kLazyMinSize = 16384;
// Bin compression of a gVCF reference loaded lazily (compressed bytes).
constexpr int64_t kLazyGvcfMinBinSize = 0x40000;

std::unique_ptr<IOHandle> openBgzf(const std::string& path, const char* mode) {
    std::unique_ptr<IOHandle> inner(IOHandle::open(path.c_str(), mode));
    if (!inner) return nullptr;
    return std::make_unique<BGZFHandle>(inner.release(), -1);
}

} // namespace

// ---------------------------------------------------------------------------
// Tabix::Index

Tabix::Index::~Index() = default;

uint32_t Tabix::reg2bin(uint32_t beg, uint32_t end) {
    if (end <= beg) end = beg + 1;
    uint32_t e = end - 1;
    if (beg >> 14 == e >> 14) return 4681 + (beg >> 14);
    if (beg >> 17 == e >> 17) return 585 + (beg >> 17);
    if (beg >> 20 == e >> 20) return 73 + (beg >> 20);
    if (beg >> 23 == e >> 23) return 9 + (beg >> 23);
    if (beg >> 26 == e >> 26) return 1 + (beg >> 26);
    if (beg >> 29 == e >> 29) return beg >> 29;
    return 0;
}

void Tabix::Index::add(uint32_t s, uint32_t e, int64_t off) {
    checkOrder(s);
    if (e <= s) e = s + 1;
    maxEnd = std::max(maxEnd, e);
    if (linear.empty()) firstWindow = (int)(s >> 14);
    int64_t w = (int64_t)((e - 1) >> 14) - firstWindow;
    // Windows already set keep the offset of their first record.
    if (w >= (int64_t)linear.size()) linear.resize((size_t)w + 1, endOffset);
    // Positions from 2^29 on have no bin; save refuses them.
    uint32_t b = s >= kMaxPosition ? 0 : reg2bin(s, e);
    if (lastBin != bins.end() && lastBin->first == b && !lastBin->second.empty()) {
        lastBin->second.back().end = off;
    } else {
        lastBin = bins.emplace(b, std::vector<Chunk>()).first;
        lastBin->second.push_back(Chunk{endOffset, off});
    }
    ++recordCount;
    endOffset = off;
    pos = s;
}

void Tabix::Index::collectBins(uint32_t low, uint32_t high, std::vector<Chunk>& out,
                               int64_t minOffset) const {
    for (auto it = bins.lower_bound(low); it != bins.end() && it->first <= high; ++it)
        for (const Chunk& c : it->second)
            if (c.end > minOffset) out.push_back(c);
}

bool Tabix::Index::query(uint32_t start, uint32_t end, std::vector<Chunk>& out) const {
    if (firstWindow < 0) return false;
    // Nothing lies at or beyond 2^29 in a .tbi; clipping keeps each level's
    // bin range inside its level.
    end = std::min(end, kMaxPosition);
    if (start >= end) return false;
    int64_t minOffset = 0;
    if (!linear.empty()) {
        int64_t i = std::max<int64_t>((int64_t)(start >> 14) - firstWindow, 0);
        minOffset = linear[(size_t)std::min<int64_t>(i, (int64_t)linear.size() - 1)];
    }
    std::vector<Chunk> mine;
    for (int shift : kShifts) {
        uint32_t f = firstBinOf(shift);
        collectBins(f + (start >> shift), f + ((end - 1) >> shift), mine, minOffset);
    }
    if (mine.empty()) return false;
    GenomeIndex::mergeChunks(mine, 0);
    out.insert(out.end(), mine.begin(), mine.end());
    return true;
}

int64_t Tabix::Index::firstOffsetAt(uint32_t pos) const {
    // Every record overlapping a window starts at or after the window's
    // offset, which query relies on to skip chunks.
    const int64_t w = (int64_t)(pos >> 14) - firstWindow;
    if (firstWindow < 0 || w < 0 || w >= (int64_t)linear.size()) return 0;
    return linear[(size_t)w];
}

void Tabix::Index::add(const ContigIndex& other, const BlockMap& map) {
    const auto* o = dynamic_cast<const Index*>(&other);
    if (!o)
        throw RuntimeError(
            err_msg("Index of contig %s: cannot merge an index of another kind\n", name.c_str()));
    if (o->recordCount <= 0) return;
    OffsetTranslator tr(map, o->startOffset, endOffset);
    recordCount += o->recordCount;
    maxEnd = std::max(maxEnd, o->maxEnd);
    int64_t i = (int64_t)firstWindow + (int64_t)linear.size();
    int64_t stop = (int64_t)o->firstWindow + (int64_t)o->linear.size();
    if (i < stop) {
        linear.resize((size_t)(stop - firstWindow));
        for (int64_t j = i; j < stop; ++j)
            linear[(size_t)(j - firstWindow)] =
                tr(o->linear[(size_t)std::max<int64_t>(0, j - o->firstWindow)]);
    }
    endOffset = tr(o->endOffset);
    for (const auto& kv : o->bins) {
        if (kv.second.empty()) continue;
        std::vector<Chunk>& mine = bins[kv.first];
        for (const Chunk& c : kv.second) {
            int64_t b = tr(c.begin);
            mine.push_back(Chunk{b, tr(c.end)});
        }
    }
    lastBin = bins.empty() ? bins.end() : std::prev(bins.end());
}

void Tabix::Index::trim(int64_t n, int64_t offset) {
    recordCount -= n;
    for (int64_t& w : linear) {
        if (w >= offset) break;
        w = offset;
    }
    for (auto& kv : bins) {
        auto& chunks = kv.second;
        auto keep =
            std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.end > offset; });
        chunks.erase(chunks.begin(), keep);
        if (!chunks.empty() && chunks.front().begin <= offset) chunks.front().begin = offset;
    }
    startOffset = offset;
}

void Tabix::Index::clipEnd(int64_t offset) {
    for (auto it = bins.begin(); it != bins.end();) {
        auto& chunks = it->second;
        chunks.erase(
            std::remove_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.begin >= offset; }),
            chunks.end());
        for (Chunk& c : chunks) c.end = std::min(c.end, offset);
        it = chunks.empty() ? bins.erase(it) : std::next(it);
    }
    for (int64_t& w : linear) w = std::min(w, offset);
    lastBin = bins.end();
    endOffset = offset;
}

void Tabix::Index::compress(int64_t minimum, bool bgzf) {
    if (bins.size() <= 1 || minimum == 0) return;
    const int shift16 = bgzf ? 16 : 0;
    for (int shift : {14, 17, 20, 23, 26}) {
        uint32_t f = firstBinOf(shift);
        for (auto it = bins.lower_bound(f); it != bins.end() && it->first <= 8 * f;) {
            auto& chunks = it->second;
            if (chunks.empty()) {
                it = bins.erase(it);
                continue;
            }
            int64_t span = (chunks.back().end >> shift16) - (chunks.front().begin >> shift16);
            if (span >= minimum) {
                ++it;
                continue;
            }
            // Parents have smaller numbers than the level being visited.
            auto& parent = bins[(it->first - 1) >> 3];
            parent.insert(parent.end(), chunks.begin(), chunks.end());
            GenomeIndex::mergeChunks(parent, shift16);
            it = bins.erase(it);
        }
    }
    lastBin = bins.end();
}

bool Tabix::Index::readBins(IOHandle* h) {
    int32_t n;
    if (!get(h, n) || n < 0) return false;
    std::vector<Chunk> chunks;
    bool pseudo = false;
    int64_t pseudoStart = 0, pseudoEnd = 0, pseudoCount = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t bin;
        int32_t nChunk;
        if (!get(h, bin) || !get(h, nChunk) || nChunk < 0 || bin > kPseudoBin) return false;
        if (!getArray(h, chunks, (uint64_t)nChunk)) return false;
        // The counts bin is never queried, translated, merged or trimmed;
        // save writes a fresh one. Its range and record count are exact
        // (the bins count chunks, not records) and hold for a contig
        // without records too, which a part of a sharded output may keep.
        if (bin == kPseudoBin) {
            if (nChunk == 2) {
                pseudo = true;
                pseudoStart = chunks[0].begin;
                pseudoEnd = chunks[0].end;
                pseudoCount = chunks[1].begin;
            }
            continue;
        }
        if (!chunks.empty()) {
            startOffset = std::min(startOffset, chunks.front().begin);
            endOffset = std::max(endOffset, chunks.back().end);
            recordCount += nChunk;
        }
        bins[bin] = std::move(chunks);
        chunks = std::vector<Chunk>();
    }
    lastBin = bins.end();
    if (pseudo && pseudoCount >= 0 && pseudoStart <= pseudoEnd) {
        recordCount = pseudoCount;
        startOffset = pseudoStart;
        endOffset = pseudoEnd;
    }
    int32_t nw;
    if (!get(h, nw) || nw < 0) return false;
    return getArray(h, linear, (uint64_t)nw);
}

void Tabix::Index::freeBins() {
    bins.clear();
    lastBin = bins.end();
    std::vector<int64_t>().swap(linear);
    firstWindow = -1;
}

// ---------------------------------------------------------------------------
// Tabix

Tabix::Tabix(const Param& param)
    : GenomeIndex(param), minBinSize(param.partial ? 0 : 65536), lazy_(param.lazy) {}

Tabix::~Tabix() = default;

GenomeIndex* Tabix::clone() const {
    auto c = std::make_unique<Tabix>(Param{});
    c->setContigs(contigs_);
    c->header = header;
    c->minBinSize = minBinSize;
    return c.release();
}

GenomeIndex::ContigIndex* Tabix::createContigIndex(const char* name) {
    return new Index(name);
}

bool Tabix::load(const char* dataPath) {
    const std::string path = std::string(dataPath) + ".tbi";
    std::unique_ptr<IOHandle> h = openBgzf(path, "r");
    if (!h) {
        fprintf(stderr, "Failed to open tabix file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    Header hd;
    if (!get(h.get(), hd.magic)) {
        fprintf(stderr, "Failed to load header from tabix file %s: %s\n", path.c_str(), errorText(h.get()));
        return false;
    }
    if (hd.magic != kMagic) {
        fprintf(stderr, "File %s is not a tabix file\n", path.c_str());
        return false;
    }
    if (!get(h.get(), hd.n_ref) || !get(h.get(), hd.format) || !get(h.get(), hd.col_seq) ||
        !get(h.get(), hd.col_beg) || !get(h.get(), hd.col_end) || !get(h.get(), hd.meta) ||
        !get(h.get(), hd.skip) || !get(h.get(), hd.l_nm)) {
        fprintf(stderr, "Failed to load header from tabix file %s: %s\n", path.c_str(), errorText(h.get()));
        return false;
    }
    header = hd;
    if (lazy_) {
        int64_t size = IOHandle::fileSize(path.c_str());
        if (size < 0 || size <= kLazyMinSize) lazy_ = false;
    }
    auto fail = [&](const char* why) {
        fprintf(stderr, "Failed to load indices from tabix file %s: %s\n", path.c_str(), why);
        return false;
    };
    if (hd.n_ref < 0 || hd.l_nm < 0) return fail("negative reference count or name length");
    std::vector<char> names;
    if (!getArray(h.get(), names, (uint64_t)hd.l_nm)) return fail(errorText(h.get()));
    std::vector<Index*> refs;
    size_t at = 0;
    while ((int32_t)refs.size() < hd.n_ref && at < names.size()) {
        const char* z = static_cast<const char*>(memchr(names.data() + at, 0, names.size() - at));
        if (!z) break;
        std::string name(static_cast<const char*>(names.data()) + at, z);
        at = (size_t)(z - names.data()) + 1;
        auto pib = indices_.emplace(name, nullptr);
        if (pib.first->second) return fail(("contig " + name + " appears twice").c_str());
        if (pib.second) contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
        auto ci = std::make_unique<Index>(name);
        ci->startOffset = INT64_MAX;
        ci->endOffset = 0;
        refs.push_back(ci.get());
        pib.first->second = std::move(ci);
    }
    if ((int32_t)refs.size() != hd.n_ref || at != names.size())
        return fail("name block does not match its counts");
    int64_t total = 0;
    for (Index* ci : refs) {
        ci->dataOffset = h->seek(0, SEEK_CUR);
        if (!ci->readBins(h.get())) return fail(h->error() ? h->strerror() : "file truncated or damaged");
        total += ci->recordCount;
        if (lazy_) ci->freeBins();
    }
    recordCount_ = total;
    uint64_t trailer = 0;
    if (h->read(&trailer, sizeof trailer) == (ssize_t)sizeof trailer) {
        noCoorCount = trailer;
    } else if (h->error()) {
        fprintf(stderr, "Failed to load trailer from tabix file %s: %s\n", path.c_str(), h->strerror());
        return false;
    }
    if (lazy_) {
        // The bins are gone from memory: without a second reader no
        // reference could be loaded again.
        tbi_ = openBgzf(path, "r");
        if (!tbi_) {
            fprintf(stderr, "Failed to open tabix file %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        path_ = path;
    }
    h->close();
    return true;
}

void Tabix::presetColumns(const std::string& preset, Header& h) {
    struct Row {
        const char* name;
        int32_t format, seq, beg, end, meta;
    } static const rows[] = {
        {"sam", 1, 3, 4, 4, '@'},
        {"vcf", 2, 1, 2, 2, '#'},
        {"bed", 0x10000, 1, 2, 3, '#'},
        {"gff", 0, 1, 4, 5, '#'},
    };
    h.format = h.col_seq = h.col_beg = h.col_end = h.meta = 0;
    for (const Row& r : rows) {
        if (strcasecmp(preset.c_str(), r.name) != 0) continue;
        h.format = r.format;
        h.col_seq = r.seq;
        h.col_beg = r.beg;
        h.col_end = r.end;
        h.meta = r.meta;
    }
    h.skip = 0;
}

std::string Tabix::presetFor(const char* dataPath, const std::string& preset, bool* bgzf) {
    *bgzf = hasGzExtension(dataPath);
    if (!preset.empty()) return preset;
    const char* slash = strrchr(dataPath, '/');
    std::string base(slash ? slash + 1 : dataPath);
    if (*bgzf) base.resize(base.size() - 3);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos) return "vcf";
    return base.substr(dot + 1);
}

bool Tabix::saveAs(const char* dataPath, const char*, const std::string& indexFile) {
    const std::string& path = indexFile;
    bool bgzf;
    presetColumns(presetFor(dataPath, param_.preset, &bgzf), header);
    header.magic = kMagic;
    std::vector<Index*> refs;
    int64_t nameBytes = 0;
    for (const Contig& c : contigs_) {
        auto* ci = static_cast<Index*>(indices_.at(c.name).get());
        if (!ci) continue;
        // Refused before anything is written: a wrong bin would lose records.
        if (ci->maxEnd > kMaxPosition) {
            char why[256];
            snprintf(why, sizeof why, "contig %s reaches position %u; a tabix index holds positions below %u",
                     c.name, ci->maxEnd, kMaxPosition);
            fprintf(stderr, "Failed to save indices to tabix file %s: %s\n", path.c_str(), why);
            return false;
        }
        refs.push_back(ci);
        nameBytes += (int64_t)strlen(c.name) + 1;
    }
    header.n_ref = (int32_t)refs.size();
    header.l_nm = (int32_t)nameBytes;
    if (minBinSize != 0)
        for (Index* ci : refs) ci->compress(minBinSize, bgzf);

    std::unique_ptr<IOHandle> h = openBgzf(path, "w");
    if (!h) {
        fprintf(stderr, "Failed to create tabix file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    const Header& hd = header;
    if (!put(h.get(), hd.magic) || !put(h.get(), hd.n_ref) || !put(h.get(), hd.format) ||
        !put(h.get(), hd.col_seq) || !put(h.get(), hd.col_beg) || !put(h.get(), hd.col_end) ||
        !put(h.get(), hd.meta) || !put(h.get(), hd.skip) || !put(h.get(), hd.l_nm)) {
        fprintf(stderr, "Failed to save header to tabix file %s: %s\n", path.c_str(), errorText(h.get()));
        return false;
    }
    bool ok = true;
    for (Index* ci : refs) ok = ok && putString(h.get(), ci->name);
    for (Index* ci : refs) {
        if (!ok) break;
        ok = put(h.get(), (int32_t)(ci->bins.size() + 1));
        for (const auto& kv : ci->bins) {
            ok = ok && put(h.get(), kv.first) && put(h.get(), (int32_t)kv.second.size());
            for (const Chunk& c : kv.second)
                ok = ok && put(h.get(), (uint64_t)c.begin) && put(h.get(), (uint64_t)c.end);
        }
        // The counts bin other tools read for their record counts.
        ok = ok && put(h.get(), kPseudoBin) && put(h.get(), (int32_t)2) &&
             put(h.get(), (uint64_t)ci->startOffset) && put(h.get(), (uint64_t)ci->endOffset) &&
             put(h.get(), (uint64_t)ci->recordCount) && put(h.get(), (uint64_t)0);
        int64_t nw = ci->linear.empty() ? 0 : (int64_t)ci->firstWindow + (int64_t)ci->linear.size();
        ok = ok && put(h.get(), (int32_t)nw);
        for (int64_t j = 0; ok && j < nw; ++j)
            ok = put(h.get(), (uint64_t)ci->linear[(size_t)std::max<int64_t>(0, j - ci->firstWindow)]);
    }
    if (!ok) {
        fprintf(stderr, "Failed to save indices to tabix file %s: %s\n", path.c_str(), errorText(h.get()));
        return false;
    }
    if (!put(h.get(), noCoorCount)) {
        fprintf(stderr, "Failed to save trailer to tabix file %s: %s\n", path.c_str(), errorText(h.get()));
        return false;
    }
    if (h->close() < 0) {
        fprintf(stderr, "Failed to write to file %s: %s\n", path.c_str(), errorText(h.get()));
        return false;
    }
    return true;
}

GenomeIndex::ContigIndex* Tabix::getContigIndex(const char* name) {
    ContigIndex* found = GenomeIndex::getContigIndex(name);
    if (!lazy_ || !found) return found;
    auto* ci = static_cast<Index*>(found);
    std::lock_guard<std::mutex> lock(mutex_);
    if (ci->refcnt++ <= 0) {
        if (ci->firstWindow < 0) {
            ci->recordCount = 0;
            ci->firstWindow = 0;
            if (tbi_->seek(ci->dataOffset, SEEK_SET) < 0 || !ci->readBins(tbi_.get())) {
                ci->freeBins();
                --ci->refcnt;
                throw RuntimeError(err_msg("Failed to reload index for %s from file %s, %s\n", name,
                                           path_.c_str(), errorText(tbi_.get())));
            }
        }
        if (param_.gvcf && ci->bins.size() > 1) ci->compress(kLazyGvcfMinBinSize, true);
    }
    return ci;
}

void Tabix::releaseContigIndex(ContigIndex* ci) {
    if (!lazy_ || !ci) return;
    auto* t = static_cast<Index*>(ci);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--t->refcnt <= 0) t->freeBins();
}

} // namespace quiravel
