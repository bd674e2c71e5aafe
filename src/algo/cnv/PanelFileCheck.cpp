#include "algo/cnv/PanelFileCheck.h"

#include "base/Exception.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace quiravel {

namespace {

constexpr uint64_t kUndefined = ~uint64_t(0);
// A local heap's free list ends at this offset.
constexpr uint64_t kFreeListEnd = 1;
// Object headers, tree nodes and heaps a file may hold; a loop in a damaged
// file ends here.
constexpr size_t kMaxObjects = 1000000;
constexpr int kMaxDepth = 32;
constexpr size_t kMaxHeaderBlocks = 64;

const uint8_t kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

// Message types of an object header.
enum : unsigned {
    kNil = 0x00,
    kDataspace = 0x01,
    kDatatype = 0x03,
    kFillValueOld = 0x04,
    kFillValue = 0x05,
    kLayout = 0x08,
    kContinuation = 0x10,
    kSymbolTable = 0x11,
    kModificationTime = 0x12,
};

// The two types of the panel's datasets, as the writer encodes them (with
// either byte order, string padding and character set).
const uint8_t kDoubleType[20] = {0x11, 0x20, 0x3f, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x40, 0x00, 0x34, 0x0b, 0x00, 0x34, 0xff, 0x03, 0x00, 0x00};
const uint8_t kStringType[20] = {0x19, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00,
                                 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};

uint64_t littleEndian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// The file's raw bytes, read where they are needed.
class RawFile {
public:
    explicit RawFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st;
        if (fd_ >= 0 && fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~RawFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    // Bytes [at, at + n); false when they are not all in the file.
    bool read(uint64_t at, uint8_t* out, size_t n) const {
        if (at > size_ || n > size_ - at) return false;
        size_t done = 0;
        while (done < n) {
            const ssize_t r = pread(fd_, out + done, n - done, static_cast<off_t>(at + done));
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

struct Message {
    unsigned type;
    std::vector<uint8_t> body;
};

struct LocalHeap {
    std::vector<uint8_t> data;
};

struct Link {
    std::string name;
    uint64_t header;
    bool cached; // the entry caches a group's tree and heap
    uint64_t tree, heap;
};

class Walk {
public:
    Walk(const RawFile& file, const std::string& path) : file_(file), path_(path) {}

    void run() {
        uint8_t sb[96];
        if (!file_.read(0, sb, sizeof sb)) return;
        if (memcmp(sb, kSignature, 8) != 0) {
            // A user block would put the superblock further on: the panel's
            // files have none.
            uint8_t sig[8];
            for (uint64_t at = 512; at < file_.size(); at *= 2)
                if (file_.read(at, sig, 8) && memcmp(sig, kSignature, 8) == 0) damaged("a user block");
            return;
        }
        if (sb[8] != 0 || sb[9] != 0 || sb[10] != 0 || sb[12] != 0 || sb[13] != 8 || sb[14] != 8)
            damaged("the superblock's versions or sizes");
        leafK_ = littleEndian(sb + 16, 2);
        treeK_ = littleEndian(sb + 18, 2);
        if (leafK_ == 0 || treeK_ == 0 || leafK_ > 512 || treeK_ > 512)
            damaged("the superblock's node sizes");
        end_ = littleEndian(sb + 40, 8);
        if (littleEndian(sb + 24, 8) != 0 || littleEndian(sb + 48, 8) != kUndefined)
            damaged("the superblock's addresses");
        // A file shorter than its superblock says is refused by the library.
        if (end_ > file_.size()) return;
        Link root{"", littleEndian(sb + 64, 8), littleEndian(sb + 72, 4) == 1, littleEndian(sb + 80, 8),
                  littleEndian(sb + 88, 8)};
        object(root, 0);
    }

private:
    [[noreturn]] void damaged(const char* what) const {
        throw RuntimeError(err_msg("Panel of Normals input file %s is damaged: %s.\n", path_.c_str(), what));
    }
    [[noreturn]] void unexpected(const std::string& dataset) const {
        throw RuntimeError(
            err_msg("Dataset %s of Panel of Normals input file %s has an unexpected shape or type.\n",
                    dataset.c_str(), path_.c_str()));
    }
    [[noreturn]] void damagedString(const std::string& dataset, size_t i) const {
        throw RuntimeError(
            err_msg("Dataset %s of Panel of Normals input file %s is damaged: string %zu lies outside "
                    "the heap that holds it.\n",
                    dataset.c_str(), path_.c_str(), i + 1));
    }

    // Bytes [at, at + n) of the file's HDF5 space.
    std::vector<uint8_t> bytes(uint64_t at, uint64_t n, const char* what) const {
        if (at > end_ || n > end_ - at) damaged(what);
        std::vector<uint8_t> out(n);
        if (!file_.read(at, out.data(), out.size())) damaged(what);
        return out;
    }

    void count(const char* what) {
        if (++objects_ > kMaxObjects) damaged(what);
    }

    // A version 1 object header: its messages, continuation blocks
    // followed; every message inside its block, aligned, of no shared form.
    std::vector<Message> objectHeader(uint64_t at) {
        count("an object header");
        const char* what = "an object header";
        const std::vector<uint8_t> prefix = bytes(at, 16, what);
        if (prefix[0] != 1 || prefix[1] != 0) damaged(what);
        const uint64_t expected = littleEndian(&prefix[2], 2);
        const uint64_t chunk = littleEndian(&prefix[8], 4);
        std::vector<std::pair<uint64_t, uint64_t>> blocks = {{at + 16, chunk}};
        std::set<uint64_t> seen = {at + 16};
        std::vector<Message> out;
        for (size_t b = 0; b < blocks.size(); ++b) {
            if (b >= kMaxHeaderBlocks) damaged(what);
            const std::vector<uint8_t> block = bytes(blocks[b].first, blocks[b].second, what);
            size_t p = 0;
            while (p < block.size()) {
                if (block.size() - p < 8) damaged(what);
                const unsigned type = static_cast<unsigned>(littleEndian(&block[p], 2));
                const size_t size = littleEndian(&block[p + 2], 2);
                const uint8_t flags = block[p + 4];
                if (size % 8 != 0 || size > block.size() - p - 8 || (flags & ~1u) != 0) damaged(what);
                Message m{type, std::vector<uint8_t>(block.begin() + static_cast<long>(p + 8),
                                                     block.begin() + static_cast<long>(p + 8 + size))};
                if (type == kContinuation) {
                    if (size < 16) damaged(what);
                    const uint64_t next = littleEndian(&m.body[0], 8), length = littleEndian(&m.body[8], 8);
                    if (length < 8 || !seen.insert(next).second) damaged(what);
                    blocks.emplace_back(next, length);
                }
                out.push_back(std::move(m));
                p += 8 + size;
            }
        }
        if (out.size() != expected) damaged(what);
        return out;
    }

    LocalHeap localHeap(uint64_t at) {
        count("a heap of names");
        const char* what = "a heap of names";
        const std::vector<uint8_t> prefix = bytes(at, 32, what);
        if (memcmp(prefix.data(), "HEAP", 4) != 0 || prefix[4] != 0) damaged(what);
        const uint64_t size = littleEndian(&prefix[8], 8);
        uint64_t free = littleEndian(&prefix[16], 8);
        LocalHeap h{bytes(littleEndian(&prefix[24], 8), size, what)};
        for (uint64_t steps = 0; free != kFreeListEnd; ++steps) {
            if (steps > size / 16 || free % 8 != 0 || free > size || size - free < 16) damaged(what);
            const uint64_t next = littleEndian(&h.data[free], 8),
                           blockSize = littleEndian(&h.data[free + 8], 8);
            if (blockSize < 16 || blockSize > size - free) damaged(what);
            free = next;
        }
        return h;
    }

    std::string nameAt(const LocalHeap& h, uint64_t offset) const {
        if (offset >= h.data.size()) damaged("a name's place in its heap");
        const uint8_t* s = &h.data[offset];
        const void* nul = memchr(s, 0, h.data.size() - offset);
        if (!nul) damaged("a name's place in its heap");
        return std::string(reinterpret_cast<const char*>(s), static_cast<const uint8_t*>(nul) - s);
    }

    // The entries of a group's tree: nodes of the superblock's size, each
    // key a name of the heap, leaves pointing to symbol nodes.
    void tree(uint64_t at, const LocalHeap& heap, int level, int depth, std::vector<Link>& out) {
        count("a group's tree");
        const char* what = "a group's tree";
        if (depth > kMaxDepth || !nodes_.insert(at).second) damaged(what);
        const std::vector<uint8_t> node = bytes(at, 24 + 16 * 2 * treeK_ + 8, what);
        if (memcmp(node.data(), "TREE", 4) != 0 || node[4] != 0) damaged(what);
        const int nodeLevel = node[5];
        const uint64_t used = littleEndian(&node[6], 2);
        if ((level >= 0 && nodeLevel != level) || used > 2 * treeK_) damaged(what);
        for (uint64_t i = 0; i <= used; ++i) nameAt(heap, littleEndian(&node[24 + 16 * i], 8));
        for (uint64_t i = 0; i < used; ++i) {
            const uint64_t child = littleEndian(&node[32 + 16 * i], 8);
            if (nodeLevel > 0)
                tree(child, heap, nodeLevel - 1, depth + 1, out);
            else
                symbols(child, heap, out);
        }
    }

    void symbols(uint64_t at, const LocalHeap& heap, std::vector<Link>& out) {
        count("a symbol node");
        const char* what = "a symbol node";
        if (!nodes_.insert(at).second) damaged(what);
        const std::vector<uint8_t> node = bytes(at, 8 + 40 * 2 * leafK_, what);
        if (memcmp(node.data(), "SNOD", 4) != 0 || node[4] != 1 || node[5] != 0) damaged(what);
        const uint64_t n = littleEndian(&node[6], 2);
        if (n > 2 * leafK_) damaged(what);
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* e = &node[8 + 40 * i];
            const uint64_t cache = littleEndian(e + 16, 4);
            Link l{nameAt(heap, littleEndian(e, 8)), littleEndian(e + 8, 8), cache == 1,
                   littleEndian(e + 24, 8), littleEndian(e + 32, 8)};
            if (cache > 1 || l.name.empty() || l.name.find('/') != std::string::npos) damaged(what);
            out.push_back(l);
        }
    }

    void object(const Link& link, int depth) {
        if (depth > kMaxDepth || !headers_.insert(link.header).second) damaged("an object linked twice");
        const std::vector<Message> messages = objectHeader(link.header);
        const Message* table = nullptr;
        for (const Message& m : messages)
            if (m.type == kSymbolTable) {
                if (table || m.body.size() < 16) damaged("a group's object header");
                table = &m;
            }
        if (!table) {
            if (link.cached || depth == 0) damaged("a group's object header");
            dataset(link.name, messages);
            return;
        }
        for (const Message& m : messages)
            if (m.type != kSymbolTable && m.type != kNil && m.type != kContinuation &&
                m.type != kModificationTime)
                damaged("a group's object header");
        const uint64_t treeAt = littleEndian(&table->body[0], 8), heapAt = littleEndian(&table->body[8], 8);
        if (link.cached && (link.tree != treeAt || link.heap != heapAt))
            damaged("a group's cached symbol table");
        const LocalHeap heap = localHeap(heapAt);
        std::vector<Link> links;
        tree(treeAt, heap, -1, 0, links);
        for (Link& l : links) {
            l.name = link.name + "/" + l.name;
            object(l, depth + 1);
        }
    }

    void dataset(const std::string& name, const std::vector<Message>& messages) {
        std::map<unsigned, const Message*> found;
        for (const Message& m : messages) {
            if (m.type == kNil || m.type == kContinuation) continue;
            if (m.type != kDataspace && m.type != kDatatype && m.type != kFillValueOld &&
                m.type != kFillValue && m.type != kLayout && m.type != kModificationTime)
                unexpected(name);
            if (!found.emplace(m.type, &m).second) unexpected(name);
        }
        if (!found.count(kDataspace) || !found.count(kDatatype) || !found.count(kLayout)) unexpected(name);

        const std::vector<uint8_t>& space = found[kDataspace]->body;
        if (space.size() < 8 || space[0] != 1) unexpected(name);
        const size_t rank = space[1];
        if (rank < 1 || rank > 2 || space[2] > 1 || space.size() < 8 + 8 * rank * (1u + space[2]))
            unexpected(name);
        uint64_t elements = 1;
        for (size_t i = 0; i < rank; ++i) {
            const uint64_t n = littleEndian(&space[8 + 8 * i], 8);
            if (n == 0 || n > end_ || elements > end_ / n) unexpected(name);
            elements *= n;
        }

        const std::vector<uint8_t>& type = found[kDatatype]->body;
        if (type.size() < 20) unexpected(name);
        uint8_t given[20];
        memcpy(given, type.data(), 20);
        bool strings = false;
        if (given[0] == kDoubleType[0]) {
            given[1] = static_cast<uint8_t>(given[1] & ~1u); // either byte order
            if (memcmp(given, kDoubleType, 20) != 0) unexpected(name);
        } else {
            // Padding (high half of the first bit byte) and character set.
            if ((given[1] & 0x0f) != 0x01 || (given[1] >> 4) > 2 || given[2] > 1) unexpected(name);
            given[1] = 0x01;
            given[2] = 0;
            if (memcmp(given, kStringType, 20) != 0) unexpected(name);
            strings = true;
        }

        const std::vector<uint8_t>& layout = found[kLayout]->body;
        if (layout.size() < 18 || layout[0] != 3 || layout[1] != 1) unexpected(name);
        const uint64_t at = littleEndian(&layout[2], 8), length = littleEndian(&layout[10], 8);
        const uint64_t elementSize = strings ? 16 : 8;
        if (at > end_ || length > end_ - at || elements > length / elementSize ||
            length != elements * elementSize)
            unexpected(name);

        if (found.count(kFillValue)) fillValue(name, found[kFillValue]->body);
        if (found.count(kFillValueOld)) {
            const std::vector<uint8_t>& f = found[kFillValueOld]->body;
            if (f.size() < 4 || littleEndian(&f[0], 4) > f.size() - 4) unexpected(name);
        }
        if (found.count(kModificationTime) &&
            (found[kModificationTime]->body.size() < 8 || found[kModificationTime]->body[0] != 1))
            unexpected(name);
        if (strings) heapReferences(name, at, elements);
    }

    void fillValue(const std::string& name, const std::vector<uint8_t>& f) {
        size_t sizeAt = 0;
        bool defined = true;
        if (f.empty()) unexpected(name);
        if (f[0] == 1) {
            sizeAt = 4;
        } else if (f[0] == 2) {
            defined = f.size() >= 4 && f[3] != 0;
            sizeAt = 4;
        } else if (f[0] == 3) {
            defined = f.size() >= 2 && (f[1] & 0x20) != 0;
            sizeAt = 2;
        } else {
            unexpected(name);
        }
        if (defined && (f.size() < sizeAt + 4 || littleEndian(&f[sizeAt], 4) > f.size() - sizeAt - 4))
            unexpected(name);
    }

    // The library copies each string's heap object whole into a buffer of
    // the string's recorded length, and trusts the collection it finds at
    // the recorded address: both are checked.
    void heapReferences(const std::string& name, uint64_t at, uint64_t elements) {
        const std::vector<uint8_t> refs = bytes(at, 16 * elements, "a string dataset");
        for (uint64_t i = 0; i < elements; ++i) {
            const uint8_t* p = &refs[16 * i];
            const uint64_t length = littleEndian(p, 4), address = littleEndian(p + 4, 8);
            // Address 0 is a null string, which reads nothing.
            if (address == 0) continue;
            const std::map<uint64_t, uint64_t>* objects = collection(address);
            if (!objects) damagedString(name, i);
            const auto it = objects->find(littleEndian(p + 12, 4));
            if (it == objects->end() || it->second != length) damagedString(name, i);
        }
    }

    // The objects (index -> size) of the global heap collection at `at`, or
    // null when it is not a whole, well-formed collection inside the file:
    // "GCOL", version 1, its size (at least 4096 bytes, header included),
    // then objects: index (2 bytes), reference count (2), reserved (4),
    // size (8), data padded to 8 bytes. The free space is object 0, whose
    // size counts its header; a tail too short for a header is free too.
    const std::map<uint64_t, uint64_t>* collection(uint64_t at) {
        const auto known = collections_.find(at);
        if (known != collections_.end()) return known->second.ok ? &known->second.objects : nullptr;
        Collection& c = collections_[at];
        count("a string heap");
        uint8_t head[16];
        if (at > end_ || end_ - at < 16 || !file_.read(at, head, 16) || memcmp(head, "GCOL", 4) != 0 ||
            head[4] != 1)
            return nullptr;
        const uint64_t size = littleEndian(head + 8, 8);
        if (size < 4096 || size > end_ - at) return nullptr;
        std::vector<uint8_t> heap(size);
        if (!file_.read(at, heap.data(), heap.size())) return nullptr;
        for (uint64_t pos = 16; pos < size && size - pos >= 16;) {
            const uint64_t index = littleEndian(&heap[pos], 2), objectSize = littleEndian(&heap[pos + 8], 8);
            uint64_t need = objectSize;
            if (index == 0) {
                if (need < 16) return nullptr;
            } else {
                if (objectSize > size - pos - 16) return nullptr;
                need = 16 + ((objectSize + 7) & ~uint64_t(7));
                if (!c.objects.emplace(index, objectSize).second) return nullptr;
            }
            if (need > size - pos) return nullptr;
            pos += need;
        }
        c.ok = true;
        return &c.objects;
    }

    struct Collection {
        bool ok = false;
        std::map<uint64_t, uint64_t> objects;
    };

    const RawFile& file_;
    const std::string& path_;
    uint64_t leafK_ = 0, treeK_ = 0;
    uint64_t end_ = 0; // the end of the file's HDF5 space
    size_t objects_ = 0;
    std::set<uint64_t> headers_, nodes_;
    std::map<uint64_t, Collection> collections_;
};

} // namespace

void PanelFileCheck::check(const std::string& path) {
    const RawFile file(path);
    // A file that cannot be read is the library's to report.
    if (!file.ok()) return;
    Walk(file, path).run();
}

} // namespace quiravel
