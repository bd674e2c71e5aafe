// Loading and querying .crai indexes.
#include "readdata/cram/CramIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include <zlib.h>

#include "base/Env.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

CramIndex::CramIndex(const std::string& p) : BamIndexBase(p, "0") {}

namespace {

// Read at the first call and kept for the life of the process, so a variable changed afterwards
// has no effect.
bool craiFirst() {
    static const bool v = Env::getInt("cram_index_crai_first", 1) != 0;
    return v;
}

bool baiQueryMerge() {
    static const bool v = Env::getInt("cram_bai_query_merge", 0) != 0;
    return v;
}

// The handle is a temporary that goes away with the statement; a successful probe leaves nothing
// open, and the loader opens the file again.
bool opens(const std::string& name) {
    return IOHandle::open(name.c_str(), "r") != nullptr;
}

} // namespace

// The two forms exclude each other: loadBai empties entries, parse() drops bai, and query() picks
// its branch by whether bai is set. Loading the other form on the same object therefore leaves no
// old answers behind.
void CramIndex::load(const std::string& cramPath) {
    // Each name is tried only when its turn comes: probing a remote object
    // that is not there costs a request and a message.
    auto openCrai = [&](std::string& name) {
        name = cramPath + ".crai";
        std::unique_ptr<IOHandle> io = IOHandle::open(name.c_str(), "r");
        // For "x.cram" the names tried are "x.cram.crai", then "x.crai". The size must exceed 5 so
        // that something is left in front of the suffix.
        if (!io && cramPath.size() > 5 && cramPath.compare(cramPath.size() - 5, 5, ".cram") == 0) {
            name = cramPath.substr(0, cramPath.size() - 5) + ".crai";
            io = IOHandle::open(name.c_str(), "r");
        }
        return io;
    };
    auto loadBai = [&] {
        bai = std::make_unique<BamIndex>(cramPath, "0");
        bai->load(cramPath);
        entries.clear();
        path = cramPath + ".bai";
        built = true;
    };
    std::string name;
    std::unique_ptr<IOHandle> io;
    if (craiFirst()) {
        io = openCrai(name);
        if (!io && opens(cramPath + ".bai")) return loadBai();
    } else {
        if (opens(cramPath + ".bai")) return loadBai();
        io = openCrai(name);
    }
    if (!io) {
        // After openCrai, name holds the last .crai name tried. For "x.cram" the list is
        // x.cram.bai, x.cram.crai and x.crai; for a path without that suffix the last name equals
        // the second and is not added twice.
        missingNames = {cramPath + ".bai", cramPath + ".crai"};
        if (name != missingNames.back()) missingNames.push_back(name);
        throw InvalidArgument(err_msg("Failed to load index file %s.crai\n", cramPath.c_str()));
    }
    loadCrai(*io, name);
}

// Works in three steps: read the whole file, unpack it if it is gzip, then parse the text. The
// path is set last, after parse() has accepted the content.
void CramIndex::loadCrai(IOHandle& io, const std::string& name) {
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t r = io.read(buf, sizeof buf);
        if (r < 0) throw RuntimeError(err_msg("Failed to read index file %s\n", name.c_str()));
        if (r == 0) break;
        text.append(buf, static_cast<size_t>(r));
    }
    // 0x1f 0x8b is the gzip signature. Content without it goes to parse() unchanged, so an
    // uncompressed .crai is accepted too.
    if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0x1f && static_cast<uint8_t>(text[1]) == 0x8b) {
        // The index is gzip-compressed text (often BGZF: many members).
        std::string plain;
        z_stream z{};
        // 15 is the largest window, and adding 32 makes zlib detect a gzip or zlib header by
        // itself.
        if (inflateInit2(&z, 15 + 32) != Z_OK)
            throw RuntimeError(err_msg("Failed to read index file %s\n", name.c_str()));
        z.next_in = reinterpret_cast<Bytef*>(&text[0]);
        z.avail_in = static_cast<uInt>(text.size());
        int r = Z_OK;
        // Z_OK means the current member goes on; Z_STREAM_END with input left means another member
        // follows.
        while (r == Z_OK || (r == Z_STREAM_END && z.avail_in > 0)) {
            // The reset keeps next_in and avail_in, so reading goes on at the next member. Without
            // it inflate would report the end of the same member again and the loop would not
            // advance.
            if (r == Z_STREAM_END) inflateReset(&z);
            char out[65536];
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            r = inflate(&z, Z_NO_FLUSH);
            plain.append(out, sizeof out - z.avail_out);
            if (r == Z_BUF_ERROR && z.avail_in == 0) break;
        }
        inflateEnd(&z);
        // Input cut off inside a member ends without Z_STREAM_END, and bytes after the last member
        // that are not gzip give a data error; both are refused here.
        if (r != Z_STREAM_END || z.avail_in != 0)
            throw RuntimeError(err_msg("Failed to read index file %s\n", name.c_str()));
        text.swap(plain);
    }
    parse(text, name);
    path = name;
}

void CramIndex::parse(const std::string& text, const std::string& name) {
    bai.reset();
    entries.clear();
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // A last line without a newline still counts as a line.
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        int64_t v[6];
        const char* p = line.c_str();
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) {
            char* e;
            // strtoll reports overflow through errno alone and does not clear it on success, hence
            // the zero before each number.
            errno = 0;
            v[i] = strtoll(p, &e, 10);
            // The first five numbers must end at a tab and the sixth at the end of the line, so a
            // missing or a seventh column makes the line malformed.
            ok = e != p && errno == 0 && (i == 5 ? (*e == 0) : (*e == '\t'));
            p = e + (*e ? 1 : 0);
        }
        // A contig of -1 marks unplaced records. The container offset is bounded so that shifting
        // it left by 16 still fits in 63 bits.
        if (!ok || v[0] < -1 || v[0] > INT32_MAX || v[3] < 0 || v[3] > (INT64_MAX >> 16) || v[4] < 0 ||
            v[5] < 0)
            throw RuntimeError(err_msg("Malformed index file %s at line %d\n", name.c_str(), lineNo));
        entries.push_back({static_cast<int32_t>(v[0]), v[1], v[2], v[3], v[4], v[5], 0});
    }
    // Slices are numbered within their container by their offsets.
    std::map<int64_t, std::vector<int64_t>> slices;
    // Lines of a container with slice offsets 300, 700 and 300 give the list 300, 700 once sorted
    // and made unique, and so the indexes 0, 1 and 0. Lines that share a slice must share its
    // number.
    for (const Entry& e : entries) slices[e.containerOffset].push_back(e.sliceOffset);
    for (auto& s : slices) {
        std::sort(s.second.begin(), s.second.end());
        s.second.erase(std::unique(s.second.begin(), s.second.end()), s.second.end());
    }
    for (Entry& e : entries) {
        const auto& s = slices[e.containerOffset];
        e.sliceIndex = static_cast<int>(std::lower_bound(s.begin(), s.end(), e.sliceOffset) - s.begin());
        // The index takes the low 16 bits of a virtual offset; a larger one would run into the
        // container offset.
        if (e.sliceIndex > 0xffff) throw RuntimeError(err_msg("Malformed index file %s\n", name.c_str()));
    }
    // query() depends on this order, both to find the slice that follows and to join neighbouring
    // chunks. Stability keeps the lines of one slice as the file had them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.containerOffset != b.containerOffset ? a.containerOffset < b.containerOffset
                                                      : a.sliceIndex < b.sliceIndex;
    });
    built = true;
}

// Returns 1 for arguments it rejects. In the .crai branch a valid region without data gives 0 and
// an empty list.
int CramIndex::query(int tid, uint32_t beg, uint32_t end, std::vector<BamChunk>* chunks) {
    chunks->clear();
    if (bai) {
        if (tid < -1) return 1;
        if (tid == -1) {
            // The unplaced records follow the last placed one, but may share
            // its slice: the end of the placed records is then one past that
            // slice's offset, not a slice of the file. Starting at the last
            // chunk of the last contig never misses them; the reader skips
            // the placed records before them.
            const uint64_t from = bai->getContigOffset(1).first;
            if (from == ~0ull) return 1;
            chunks->emplace_back(from, ~0ull);
            return 0;
        }
        const int r = bai->query(tid, beg, end, chunks);
        if (baiQueryMerge() && !chunks->empty()) {
            chunks->resize(1);
            chunks->front().second = ~0ull;
        }
        return r;
    }
    if (tid < -1 || (tid >= 0 && end < beg)) return 1;
    // The virtual offset after each slice: the next slice of its container,
    // or the start of the next container.
    auto after = [&](size_t i) -> uint64_t {
        const Entry& e = entries[i];
        for (size_t k = i + 1; k < entries.size(); ++k) {
            const Entry& n = entries[k];
            // Another line of the same slice is passed over; taking it would make the chunk end at
            // its own start.
            if (n.containerOffset == e.containerOffset && n.sliceIndex == e.sliceIndex) continue;
            if (n.containerOffset == e.containerOffset)
                return static_cast<uint64_t>(n.containerOffset) << 16 | static_cast<uint64_t>(n.sliceIndex);
            return static_cast<uint64_t>(n.containerOffset) << 16;
        }
        return ~0ull;
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.tid != tid) continue;
        if (tid >= 0) {
            // Slice [start, start + span) against the 0-based [beg, end).
            const int64_t s0 = e.start - 1, e0 = e.start - 1 + e.span;
            if (e0 <= static_cast<int64_t>(beg) || s0 >= static_cast<int64_t>(end)) continue;
        }
        // Container offset 1000 and slice 2 give 1000 * 65536 + 2 = 65536002.
        const uint64_t a =
            static_cast<uint64_t>(e.containerOffset) << 16 | static_cast<uint64_t>(e.sliceIndex);
        const uint64_t b = tid < 0 ? ~0ull : after(i);
        // The end of one slice equals the beginning of the next, so adjacent hits grow a single
        // chunk, and a repeated line of one slice adds nothing.
        if (!chunks->empty() && chunks->back().second >= a) {
            chunks->back().second = std::max(chunks->back().second, b);
        } else {
            chunks->emplace_back(a, b);
        }
        // The first unplaced slice already opens a chunk to the end of the file, which takes in
        // the later ones.
        if (tid < 0) break;
    }
    return 0;
}

} // namespace quiravel
