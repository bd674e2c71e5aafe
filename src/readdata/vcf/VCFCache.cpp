#include "readdata/vcf/VCFCache.h"

#include "base/Env.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFHeader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/stat.h>

namespace quiravel {

// A cache block: this header, then `capacity` bytes of record text, each
// record's line with its newline replaced by a null byte.
struct VCFCache::Block {
    Block* next;
    uint32_t used;     // bytes taken by stored records
    uint32_t capacity; // bytes of text room
    uint32_t minPos;   // smallest pos stored
    uint32_t maxEnd;   // largest end stored
    char* data() { return reinterpret_cast<char*>(this + 1); }
    bool holds(const char* p) { return p >= data() && p < data() + capacity; }
};

namespace {

struct Settings {
    uint32_t maxRecordSize = 16 << 20;
    uint32_t blockSize = 16 << 10;
    uint32_t minSkip = 2000;
    bool dumpStat = false;
};

// A positive decimal number with an optional K, M or G (either case);
// anything else leaves the default.
uint32_t sizeSetting(const char* name, uint32_t dflt) {
    const char* text = Env::get(name);
    if (!text) return dflt;
    char* end;
    long long v = strtoll(text, &end, 10);
    if (end == text || v <= 0) return dflt;
    switch (*end) {
        case '\0': break;
        case 'k':
        case 'K': v <<= 10; break;
        case 'm':
        case 'M': v <<= 20; break;
        case 'g':
        case 'G': v <<= 30; break;
        default: return dflt;
    }
    return (uint32_t)std::min<long long>(v, INT_MAX);
}

// Read once, by the first VCFCache of the process.
const Settings& settings() {
    static const Settings s = [] {
        Settings r;
        r.maxRecordSize = sizeSetting("MAX_VCF_RECORD_SIZE", r.maxRecordSize);
        // A block must hold its own header and some text.
        r.blockSize = std::max<uint32_t>(sizeSetting("VCFCACHE_BLOCKSIZE", r.blockSize), 1024);
        r.minSkip = sizeSetting("VCFCACHE_MINSKIP", r.minSkip);
        r.dumpStat = Env::isSet("VCFCACHE_DUMPSTAT");
        return r;
    }();
    return s;
}

// Blocks allocated at the process-wide size ("cbz").
std::atomic<uint64_t> g_blocksAllocated{0};
// Guards the adding of clone statistics into their parents.
std::mutex g_statsMutex;

// Blocks of the process-wide size that this thread's caches gave back.
struct FreeList {
    VCFCache::Block* head = nullptr;
    VCFCache::Block* tail = nullptr;
    size_t count = 0;
    ~FreeList() {
        while (head) {
            VCFCache::Block* n = head->next;
            std::free(head);
            head = n;
        }
    }
};
thread_local FreeList t_free;

VCFCache::Block* allocBlock(uint32_t size) {
    void* p = std::malloc(size);
    if (!p) throw std::bad_alloc();
    auto* b = static_cast<VCFCache::Block*>(p);
    b->capacity = size - (uint32_t)sizeof(VCFCache::Block);
    return b;
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What to do about a local VCF that has no index beside it: a compressed one
// is indexed with tabix, a plain one compressed first. Empty when an index
// exists (and failed to load for a reason of its own) or the file is remote.
std::string missingIndexHint(const std::string& path, const std::string& shown, bool compressed) {
    if (path.find("://") != std::string::npos || isFile(path + ".tbi") || isFile(path + ".idx"))
        return std::string();
    // Plain text: these lines precede the refusal's own message.
    std::string hint =
        compressed ? shown + " has no index (" + shown + ".tbi): make it with: tabix -p vcf " + shown + "\n"
                   : shown + " has no index (" + shown + ".idx): compress and index it with: bgzip " + shown +
                         " && tabix -p vcf " + shown + ".gz, and give " + shown + ".gz\n";
    if (isFile(path + ".csi")) hint += shown + ".csi is not read: only .tbi and .idx indexes are\n";
    return hint;
}

} // namespace

VCFCache::VCFCache(const char* path, const GenomeIndex::Param& param)
    : path_(path), shown_(redactCommandWord(path_)) {
    settings();
    handle_ = std::unique_ptr<IOHandle>(IOHandle::openGz(path, "r"));
    if (!handle_)
        throw RuntimeError(err_msg("Failed to open vcf file %s: %s\n", shown_.c_str(), strerror(errno)));
    char buf[1024];
    ssize_t n = handle_->read(buf, sizeof buf - 1);
    if (n < 0)
        throw RuntimeError(err_msg("Failed to read vcf file %s: %s\n", shown_.c_str(), handle_->strerror()));
    if (n == 0) throw RuntimeError(err_msg("Empty vcf file %s\n", shown_.c_str()));
    // Only once the start reads as BGZF: a plain gzip file fails above.
    if (auto* bgzf = dynamic_cast<BGZFHandle*>(handle_.get())) {
        if (bgzf->hasEofBlock() == 0) {
            std::string detail =
                err_msg("%s: the file does not end with the BGZF end-of-file block; it is truncated\n",
                        shown_.c_str());
            throw RuntimeError(detail + err_msg("Truncated vcf file %s\n", shown_.c_str()));
        }
    }
    buf[n] = '\0';
    int major, minor;
    if (sscanf(buf, "##fileformat=VCFv%d.%d", &major, &minor) != 2)
        throw RuntimeError(err_msg("Unrecognized format for vcf file %s\n", shown_.c_str()));
    if (major != 4)
        throw RuntimeError(
            err_msg("Unsupported format v%d.%d for vcf file %s\n", major, minor, shown_.c_str()));
    readHeaderShape();
    // A variant file read by the run (known sites, given alleles, joint
    // inputs) must never be overwritten by one of the run's outputs.
    for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(std::string(path) + suffix);
    ownedIndex_ = GenomeIndex::create(path, param);
    if (!ownedIndex_->load(path)) {
        const std::string hint =
            missingIndexHint(path_, shown_, dynamic_cast<BGZFHandle*>(handle_.get()) != nullptr);
        throw RuntimeError(hint + err_msg("Failed to load index for %s\n", shown_.c_str()));
    }
    index_ = ownedIndex_.get();
}

VCFCache::VCFCache(const VCFCache& other)
    : path_(other.path_), shown_(other.shown_), index_(other.index_), isClone_(true),
      parentStats_(const_cast<Stats*>(&other.stats_)), blockSize_(other.blockSize_), shape_(other.shape_) {
    handle_ = std::unique_ptr<IOHandle>(other.handle_->dup());
    if (!handle_)
        throw RuntimeError(err_msg("Failed to open vcf file %s: %s\n", shown_.c_str(), strerror(errno)));
}

VCFCache::~VCFCache() {
    if (contigIndex_) {
        clear();
        index_->releaseContigIndex(contigIndex_);
    }
    if (settings().dumpStat) {
        if (parentStats_) {
            std::lock_guard<std::mutex> lock(g_statsMutex);
            Stats& p = *parentStats_;
            p.fills += stats_.fills;
            p.seeks += stats_.seeks;
            p.records += stats_.records;
            p.skipped += stats_.skipped;
            p.dropped += stats_.dropped;
            p.fetched += stats_.fetched;
            p.maxBlocks = std::max(p.maxBlocks, stats_.maxBlocks);
            p.maxBlockSize = std::max(p.maxBlockSize, stats_.maxBlockSize);
        } else {
            const Stats& s = stats_;
            uint64_t cbs = std::max<uint64_t>(s.maxBlockSize, settings().blockSize);
            fprintf(stderr,
                    "stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched %lu/%lu/%lu "
                    "cbs/cbn/cbz %s\n",
                    (unsigned long)s.fills, (unsigned long)s.seeks, (unsigned long)s.records,
                    (unsigned long)s.skipped, (unsigned long)s.dropped, (unsigned long)s.fetched,
                    (unsigned long)cbs, (unsigned long)s.maxBlocks, (unsigned long)g_blocksAllocated.load(),
                    shown_.c_str());
        }
    }
    while (head_) {
        Block* n = head_->next;
        std::free(head_);
        head_ = n;
    }
}

uint32_t VCFCache::currentBlockSize() const {
    return blockSize_ ? blockSize_ : settings().blockSize;
}

VCFCache::Block* VCFCache::newBlock() {
    Block* b;
    if (blockSize_) {
        b = allocBlock(blockSize_);
        stats_.maxBlockSize = std::max<uint64_t>(stats_.maxBlockSize, blockSize_);
    } else if (t_free.head) {
        b = t_free.head;
        t_free.head = b->next;
        if (!t_free.head) t_free.tail = nullptr;
        --t_free.count;
    } else {
        b = allocBlock(settings().blockSize);
        g_blocksAllocated.fetch_add(1, std::memory_order_relaxed);
    }
    b->next = nullptr;
    b->used = 0;
    b->minPos = 0xFFFFFFFF;
    b->maxEnd = 0;
    return b;
}

void VCFCache::releaseBlock(Block* b) {
    if (b->capacity + sizeof(Block) > settings().blockSize || !isClone_) {
        std::free(b);
        return;
    }
    b->next = t_free.head;
    t_free.head = b;
    if (!t_free.tail) t_free.tail = b;
    ++t_free.count;
}

void VCFCache::appendBlock(Block* b) {
    b->next = nullptr;
    if (tail_)
        tail_->next = b;
    else
        head_ = b;
    tail_ = b;
    ++blockCount_;
}

void VCFCache::recordMaxBlocks() {
    stats_.maxBlocks = std::max<uint64_t>(stats_.maxBlocks, (uint64_t)std::max(blockCount_, 0));
}

void VCFCache::clear() {
    recordMaxBlocks();
    if (blockSize_ == 0) {
        // Every block is of the process-wide size: the whole list joins the
        // thread's free list in one step.
        if (head_) {
            if (t_free.tail)
                t_free.tail->next = head_;
            else
                t_free.head = head_;
            t_free.tail = tail_;
            t_free.count += (size_t)blockCount_;
        }
    } else {
        while (head_) {
            Block* n = head_->next;
            releaseBlock(head_);
            head_ = n;
        }
    }
    head_ = tail_ = nullptr;
    blockCount_ = 0;
    for (const Event& e : events_)
        if ((Locus)e.pos >= filledTo_) ++stats_.dropped;
    events_.clear();
}

namespace {

// The value of `key` (e.g. "ID=") inside a structured header line's <...>.
std::string headerAttr(const std::string& line, const char* key) {
    const size_t klen = strlen(key);
    for (size_t at = line.find('<'); at != std::string::npos && at < line.size(); at = line.find(',', at)) {
        ++at;
        if (line.compare(at, klen, key) == 0) {
            const size_t b = at + klen;
            const size_t e = line.find_first_of(",>", b);
            return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
        }
    }
    return std::string();
}

} // namespace

// Reads the header once from the start: a data line is only trusted when its
// column count agrees with the #CHROM line, and a block only when it ends
// inside its contig. A file without a #CHROM line is refused outright: its
// records could not be told from damaged ones.
void VCFCache::readHeaderShape() {
    auto shape = std::make_shared<HeaderShape>();
    if (handle_->seek(0, SEEK_SET) < 0)
        throw RuntimeError(err_msg("Failed to read vcf file %s: %s\n", shown_.c_str(), handle_->strerror()));
    std::string line;
    std::vector<char> buf(65536);
    for (;;) {
        line.clear();
        bool ended = false;
        for (;;) {
            ssize_t n = handle_->read_until(buf.data(), buf.size(), '\n');
            if (n < 0)
                throw RuntimeError(
                    err_msg("Failed to read vcf file %s: %s\n", shown_.c_str(), handle_->strerror()));
            if (n == 0) {
                ended = true;
                break;
            }
            line.append(buf.data(), (size_t)n);
            if (buf[(size_t)n - 1] == '\n') break;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] != '#') break;
        ++shape->headerLines;
        if (line.compare(0, 6, "#CHROM") == 0) {
            shape->columns = 1 + (int)std::count(line.begin(), line.end(), '\t');
            break;
        }
        if (line.compare(0, 10, "##contig=<") == 0) {
            const std::string id = headerAttr(line, "ID=");
            const std::string len = headerAttr(line, "length=");
            char* endp = nullptr;
            const unsigned long long n = len.empty() ? 0 : strtoull(len.c_str(), &endp, 10);
            // Several assemblies may name one contig: the longest never refuses a sound record.
            if (!id.empty() && endp && *endp == '\0' && n > 0) {
                uint64_t& have = shape->contigLengths[id];
                have = std::max<uint64_t>(have, n);
            }
        }
        if (ended) break;
    }
    if (shape->columns == 0)
        throw RuntimeError(err_msg("Missing #CHROM header line in vcf file %s\n", shown_.c_str()));
    if (shape->columns < 8) {
        std::string detail =
            err_msg("%s: the #CHROM line has %d columns, not at least 8\n", shown_.c_str(), shape->columns);
        throw RuntimeError(detail + err_msg("Corrupted vcf file %s\n", shown_.c_str()));
    }
    shape_ = shape;
}

uint64_t VCFCache::contigLength(const char* name) const {
    if (!shape_ || !name) return 0;
    auto it = shape_->contigLengths.find(name);
    return it == shape_->contigLengths.end() ? 0 : it->second;
}

std::string VCFCache::staleIndex() const {
    const std::string idx = index_->indexFileName(path_.c_str());
    struct stat is, ds;
    const bool older =
        stat(idx.c_str(), &is) == 0 && stat(path_.c_str(), &ds) == 0 && is.st_mtime < ds.st_mtime;
    // A time stamp alone never refuses (copies change them); it only helps
    // to tell what happened.
    return err_msg("index %s does not match %s%s\n", redactCommandWord(idx).c_str(), shown_.c_str(),
                   older ? " (the index is older than its data)" : "");
}

void VCFCache::indexMismatch(const std::string& detail) const {
    // err_msg's text lives in one buffer per thread: each piece is copied
    // out before the next is built.
    std::string text = detail + staleIndex();
    text += err_msg("Corrupted index for %s\n", shown_.c_str());
    throw RuntimeError(text);
}

std::string VCFCache::lastRead(Locus from) const {
    if (contigIndex_ && lastPos_ >= 0)
        return err_msg("%s: last record read %s:%d\n", shown_.c_str(), contigIndex_->name.c_str(),
                       lastPos_ + 1);
    if (contigIndex_)
        return err_msg("%s: no record read yet on %s from position %u\n", shown_.c_str(),
                       contigIndex_->name.c_str(), from + 1);
    return err_msg("%s: no record read yet\n", shown_.c_str());
}

void VCFCache::checkRecord(const Event& ev, int parsed, const char* chrom, uint64_t length,
                           long lineNo) const {
    const std::string where = lineNo > 0 ? shown_ + " line " + std::to_string(lineNo) : shown_;
    if (parsed == Event::kEndBeforePos) {
        std::string detail =
            err_msg("%s: the record at %s:%d has its END before its POS\n", where.c_str(), chrom, ev.pos + 1);
        throw RuntimeError(detail + err_msg("Corrupted vcf file %s\n", shown_.c_str()));
    }
    const int have = ev.countColumns();
    const int want = shape_ ? shape_->columns : have;
    // A FORMAT column without samples may be left out of the records.
    if (have != want && !(want == 9 && have == 8)) {
        std::string detail = err_msg("%s: the record at %s:%d has %d columns where the #CHROM line has %d\n",
                                     where.c_str(), chrom, ev.pos + 1, have, want);
        throw RuntimeError(detail + err_msg("Corrupted vcf file %s\n", shown_.c_str()));
    }
    // Only an END item can carry a block past the contig (a REF that runs
    // past it is clipped by the callers, as reads of the reference are).
    const int64_t refEnd = (int64_t)ev.pos + (ev.col[Event::ALT] - ev.col[Event::REF] - 1);
    if (length && (uint64_t)ev.end > length && ev.end != refEnd) {
        std::string detail = err_msg("%s: the record at %s:%d ends at %d, past the contig's length %lu\n",
                                     where.c_str(), chrom, ev.pos + 1, ev.end, (unsigned long)length);
        throw RuntimeError(detail + err_msg("Corrupted vcf file %s\n", shown_.c_str()));
    }
}

void VCFCache::setContig(const char* name) {
    GenomeIndex::ContigIndex* ci = name ? index_->getContigIndex(name) : nullptr;
    if (ci && ci == contigIndex_) {
        index_->releaseContigIndex(ci);
        return;
    }
    clear();
    winStart_ = filledTo_ = 0;
    positioned_ = false;
    GenomeIndex::ContigIndex* prev = contigIndex_;
    contigIndex_ = ci;
    contigLength_ = ci ? contigLength(ci->name.c_str()) : 0;
    lastPos_ = -1;
    endChecked_ = false;
    if (prev) index_->releaseContigIndex(prev);
}

void VCFCache::advance(Locus start, Locus end) {
    if (start < winStart_) {
        clear();
        winStart_ = start;
        filledTo_ = 0;
        positioned_ = false;
        if (end == 0) return;
        fill(start, end, 0);
    } else {
        if (start > winStart_) {
            recordMaxBlocks();
            while (head_ && head_->maxEnd <= start) {
                Block* b = head_;
                head_ = b->next;
                if (!head_) tail_ = nullptr;
                --blockCount_;
                releaseBlock(b);
            }
            // The events whose text lay in the released blocks come first.
            if (!head_)
                events_.clear();
            else
                while (!events_.empty() && !head_->holds(events_.front().line)) events_.pop_front();
            winStart_ = start;
        }
        if (filledTo_ >= end) return;
        if (filledTo_ != 0 && (uint64_t)start < (uint64_t)filledTo_ + settings().minSkip) start = filledTo_;
        fill(start, end, filledTo_);
    }
    filledTo_ = end;
    if (!events_.empty()) filledTo_ = std::max(filledTo_, (Locus)events_.back().pos);
}

void VCFCache::fill(Locus start, Locus end, Locus from) {
    if (!contigIndex_) return;
    ++stats_.fills;
    int64_t cur = handle_->seek(0, SEEK_CUR);
    std::vector<Chunk> ranges;
    const bool sequential = positioned_ && start == from;
    auto seekTo = [&](int64_t off) {
        if (handle_->seek(off, SEEK_SET) < 0)
            throw RuntimeError(
                err_msg("Failed to read vcf file %s, %s\n", shown_.c_str(), handle_->strerror()));
        ++stats_.seeks;
        cur = off;
    };
    if (sequential) {
        ranges.push_back(Chunk{cur, contigIndex_->endOffset});
    } else {
        positioned_ = false;
        endChecked_ = false;
        clear();
        if (!contigIndex_->query(start, end, ranges)) return;
        seekTo(ranges[0].begin);
    }
    bool firstOfSequential = sequential;
    size_t ri = 0;
    Block* blk;
    bool inList;
    if (tail_) {
        blk = tail_;
        inList = true;
    } else {
        blk = newBlock();
        inList = false;
    }
    // A block not in the list yet goes back when a damaged line ends the
    // fill with an exception.
    struct Unlisted {
        VCFCache* cache;
        Block*& blk;
        bool& inList;
        ~Unlisted() {
            if (!inList) cache->releaseBlock(blk);
        }
    } unlisted{this, blk, inList};
    uint32_t pending = 0; // bytes of an unfinished line at blk->data() + blk->used
    int64_t prevPos = -1; // of the record read before, in this call
    int64_t lineStart = cur;
    // Reading the line after the index's end of the contig's records, which
    // must belong to another contig: a record of this one there was never
    // indexed and a query would miss it.
    bool peeking = false;

    // The unfinished line does not fit the current block: continue it at the
    // start of a new block, doubling the block size when a line alone
    // overflows one.
    auto overflow = [&]() {
        if (blk->used == 0) {
            uint32_t size = currentBlockSize();
            if (size >= settings().maxRecordSize)
                throw RuntimeError(err_msg("Cannot handle vcf lines longer than %d in file %s\n",
                                           (int)pending, shown_.c_str()));
            blockSize_ = (uint32_t)std::min<uint64_t>((uint64_t)size * 2, settings().maxRecordSize);
        }
        Block* nb = newBlock();
        memcpy(nb->data(), blk->data() + blk->used, pending);
        if (blk->used > 0) {
            if (!inList) appendBlock(blk);
        } else if (!inList) {
            releaseBlock(blk);
        }
        blk = nb;
        inList = false;
    };

    for (;;) {
        if (pending == 0) {
            if (cur >= ranges[ri].end) {
                size_t j = ri + 1;
                while (j < ranges.size() && ranges[j].end <= cur) ++j;
                if (j < ranges.size()) {
                    ri = j;
                    if (cur < ranges[ri].begin) seekTo(ranges[ri].begin);
                } else if (positioned_ && !endChecked_) {
                    // Once positioned, the range ends where the index ends the contig.
                    peeking = true;
                } else {
                    break;
                }
            }
            lineStart = cur;
        }
        uint32_t room = blk->capacity - blk->used - pending - 1;
        if (room == 0) {
            overflow();
            continue;
        }
        char* lineBegin = blk->data() + blk->used;
        ssize_t n = handle_->read_until(lineBegin + pending, room, '\n');
        if (n < 0)
            throw RuntimeError(
                err_msg("Failed to read vcf file %s, %s\n", shown_.c_str(), handle_->strerror()));
        if (n == 0) {
            if (pending) {
                std::string detail = lastRead(start);
                throw RuntimeError(detail + err_msg("Truncated vcf file %s\n", shown_.c_str()));
            }
            // The file ends before the index's range does: what the index
            // places there was lost from the file.
            if (!peeking && cur < ranges[ri].end) {
                std::string detail = lastRead(start);
                detail += err_msg("%s: the file ends before the records its index places on %s\n",
                                  shown_.c_str(), contigIndex_->name.c_str());
                indexMismatch(detail);
            }
            endChecked_ = endChecked_ || peeking;
            break;
        }
        pending += (uint32_t)n;
        if (lineBegin[pending - 1] != '\n') {
            if ((uint32_t)n < room) {
                std::string detail = lastRead(start);
                throw RuntimeError(detail + err_msg("Truncated vcf file %s\n", shown_.c_str()));
            }
            overflow();
            continue;
        }
        lineBegin[pending - 1] = '\0';
        const uint32_t lineLen = pending;
        pending = 0;
        cur = handle_->seek(0, SEEK_CUR);
        if (lineBegin[0] == '#') continue;
        if (peeking) {
            endChecked_ = true;
            Event next;
            if (next.parse(lineBegin) != -1 && strcmp(next.line, contigIndex_->name.c_str()) == 0)
                indexMismatch(err_msg("%s: the record at %s:%d lies past the end of the contig's records in "
                                      "its index\n",
                                      shown_.c_str(), next.line, next.pos + 1));
            break;
        }
        ++stats_.records;
        Event ev;
        // Right after a seek through the index, a line that is no record of
        // the contig means the index points elsewhere than it should.
        const bool afterSeek = !positioned_;
        const int parsed = ev.parse(lineBegin);
        if (parsed == -1) {
            std::string detail = lastRead(start);
            if (afterSeek) detail += staleIndex();
            throw RuntimeError(detail + err_msg("Corrupted vcf file %s\n", shown_.c_str()));
        }
        if (strcmp(ev.line, contigIndex_->name.c_str()) != 0) {
            std::string detail = lastRead(start) + staleIndex();
            throw RuntimeError(detail + err_msg("Corrupted index for %s\n", shown_.c_str()));
        }
        if (afterSeek) {
            try {
                checkRecord(ev, parsed, ev.line, contigLength_, 0);
            } catch (const RuntimeError& e) {
                throw RuntimeError(staleIndex() + e.what());
            }
        } else {
            checkRecord(ev, parsed, ev.line, contigLength_, 0);
        }
        // A record before where the index says the records of its position
        // begin: bytes before it were lost from the file after indexing.
        if (ev.pos >= 0 && lineStart < contigIndex_->firstOffsetAt((uint32_t)ev.pos))
            indexMismatch(err_msg("%s: the record at %s:%d lies before where its index places the records "
                                  "of its position\n",
                                  shown_.c_str(), ev.line, ev.pos + 1));
        // Records come in coordinate order: one that goes back was reached
        // through an index that does not describe this file, or the file is
        // not sorted; either way records would be lost.
        if (prevPos >= 0 && ev.pos < prevPos) {
            std::string detail = err_msg("%s: the record at %s:%d comes after %s:%d\n", shown_.c_str(),
                                         ev.line, ev.pos + 1, ev.line, (int)prevPos + 1);
            detail += staleIndex();
            throw RuntimeError(detail + err_msg("Unsorted vcf file %s\n", shown_.c_str()));
        }
        prevPos = ev.pos;
        if (!positioned_) {
            if ((Locus)ev.pos >= end) {
                ++stats_.dropped;
                break;
            }
            ranges.assign(1, Chunk{lineStart, contigIndex_->endOffset});
            ri = 0;
            positioned_ = true;
        } else if (firstOfSequential) {
            firstOfSequential = false;
            if ((Locus)ev.end <= start) {
                std::string detail = lastRead(start);
                throw RuntimeError(detail + err_msg("Unsorted vcf file %s\n", shown_.c_str()));
            }
        }
        start = (Locus)ev.pos;
        lastPos_ = ev.pos;
        if ((Locus)ev.end <= winStart_) {
            ++stats_.skipped;
        } else {
            blk->minPos = std::min(blk->minPos, (uint32_t)ev.pos);
            blk->maxEnd = std::max(blk->maxEnd, (uint32_t)ev.end);
            events_.push_back(ev);
            blk->used += lineLen;
        }
        if (start >= end) break;
    }
    if (!inList && blk->used > 0) {
        appendBlock(blk);
        inList = true;
    }
}

void VCFCache::fetch(Locus start, Locus end, std::vector<const Event*>& out) {
    uint64_t n = 0;
    for (const Event& e : events_) {
        if ((Locus)e.pos >= end) break;
        if ((Locus)e.end > start) {
            out.push_back(&e);
            ++n;
        }
    }
    stats_.fetched += n;
}

void VCFCache::readHeader(VCFHeader& header) {
    int64_t saved = handle_->seek(0, SEEK_CUR);
    handle_->seek(0, SEEK_SET);
    header.read(handle_.get());
    handle_->seek(saved, SEEK_SET);
}

const VCFCache::Event* VCFCache::readFirstRecord(VCFHeader& header, std::vector<char>& buffer) {
    int64_t saved = handle_->seek(0, SEEK_CUR);
    handle_->seek(0, SEEK_SET);
    header.read(handle_.get());
    const size_t room = sizeof(Event);
    size_t size = std::max<size_t>(settings().blockSize, room + 2);
    buffer.resize(size);
    // The header was read from the start, so lines can be counted from here.
    long lineNo = shape_ ? shape_->headerLines : 0;
    for (;;) {
        int64_t lineStart = handle_->seek(0, SEEK_CUR);
        char* line = buffer.data() + room;
        size_t cap = size - room - 1;
        ssize_t n = handle_->read_until(line, cap, '\n');
        if (n < 0)
            throw RuntimeError(
                err_msg("Failed to read vcf file %s, %s\n", shown_.c_str(), handle_->strerror()));
        if (n == 0) {
            handle_->seek(saved, SEEK_SET);
            return nullptr;
        }
        if (line[n - 1] != '\n') {
            if ((size_t)n < cap) throw RuntimeError(err_msg("Truncated vcf file %s\n", shown_.c_str()));
            if (size >= settings().maxRecordSize)
                throw RuntimeError(err_msg("Cannot handle vcf lines longer than %d in file %s\n",
                                           (int)(size - room), shown_.c_str()));
            size = std::min<size_t>(size * 2, settings().maxRecordSize);
            buffer.resize(size);
            handle_->seek(lineStart, SEEK_SET);
            continue;
        }
        line[n - 1] = '\0';
        ++lineNo;
        if (line[0] == '#') continue;
        Event ev;
        const int parsed = ev.parse(line);
        if (parsed == -1) {
            std::string detail = err_msg("%s line %ld: not a record\n", shown_.c_str(), lineNo);
            throw RuntimeError(detail + err_msg("Corrupted vcf file %s\n", shown_.c_str()));
        }
        checkRecord(ev, parsed, ev.line, contigLength(ev.line), lineNo);
        memcpy(buffer.data(), &ev, sizeof ev);
        handle_->seek(saved, SEEK_SET);
        return reinterpret_cast<const Event*>(buffer.data());
    }
}

void VCFCache::setCacheBlockSize(unsigned n) {
    if (head_) throw InvalidArgument(err_msg("VCFCache: block size changed while blocks are held\n"));
    uint64_t p = 1;
    while (p <= n) p <<= 1;
    blockSize_ = p > settings().blockSize ? (uint32_t)std::min<uint64_t>(p, INT_MAX) : 0;
}

} // namespace quiravel
