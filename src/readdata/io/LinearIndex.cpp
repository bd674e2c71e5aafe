/*
 * Loads and saves .idx files: a header, a contig count, then one record per contig, which reads
 * and writes itself. The type in the header decides which kind of contig record is created, so it
 * must be set before any record is made. Contigs named in the header's dictionary come first and
 * may stay without a record, as a null entry. Saving renews the header from the data file and the
 * dictionary from the contig list, then coarsens the records before writing them.
 */
#include "readdata/io/LinearIndex.h"

#include "base/Env.h"
#include "base/Exception.h"
#include "readdata/io/IntervalTreeChrIndex.h"
#include "readdata/io/LinearChrIndex.h"
#include "readdata/io/detail/BinaryIO.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quiravel {

using namespace binio;

namespace {

const char kDictPrefix[] = "DICT:";
// sizeof counts the closing NUL, so the prefix length is 6 - 1 = 5.
constexpr size_t kDictPrefixLen = sizeof kDictPrefix - 1;
constexpr int32_t kDictFlag = 0x8000;

bool isDictKey(const std::string& key) {
    // A key shorter than the prefix compares unequal and does not throw, since position 0 is valid
    // even in an empty string.
    return key.compare(0, kDictPrefixLen, kDictPrefix) == 0;
}

// The header fields, in file order; false at the first short read.
bool readHeader(IOHandle* h, LinearIndex::Header& hd) {
    if (!get(h, hd.version) || !getString(h, hd.path) || !get(h, hd.size) || !get(h, hd.timestamp) ||
        !getString(h, hd.md5) || !get(h, hd.flags))
        return false;
    hd.properties.clear();
    int32_t n;
    // From this version on the property count is always present. An older header without the
    // dictionary flag ends at the flags, and the next number is already the contig count.
    if (hd.version >= LinearIndex::kVersion) {
        if (!get(h, n) || n < 0) return false;
        for (int32_t i = 0; i < n; ++i) {
            std::string k, v;
            if (!getString(h, k) || !getString(h, v)) return false;
            hd.properties.emplace_back(std::move(k), std::move(v));
        }
    } else if (hd.flags & kDictFlag) {
        // Older files carry the contig dictionary as (name, length) pairs.
        if (!get(h, n) || n < 0) return false;
        for (int32_t i = 0; i < n; ++i) {
            std::string name;
            int32_t len;
            if (!getString(h, name) || !get(h, len)) return false;
            char buf[16];
            snprintf(buf, sizeof buf, "%d", len);
            hd.properties.emplace_back(kDictPrefix + name, buf);
        }
        // The pairs are now ordinary properties, so the header must no longer announce the old
        // layout.
        hd.flags &= ~kDictFlag;
        hd.version = LinearIndex::kVersion;
    }
    return true;
}

bool writeHeader(IOHandle* h, const LinearIndex::Header& hd) {
    // Magic and type are written here but not read by readHeader: load takes them first, to tell a
    // foreign file from a damaged header.
    if (!put(h, hd.magic) || !put(h, hd.type) || !put(h, hd.version) || !putString(h, hd.path) ||
        !put(h, hd.size) || !put(h, hd.timestamp) || !putString(h, hd.md5) || !put(h, hd.flags) ||
        !put(h, (int32_t)hd.properties.size()))
        return false;
    for (const auto& kv : hd.properties)
        if (!putString(h, kv.first) || !putString(h, kv.second)) return false;
    return true;
}

} // namespace

int32_t LinearIndex::typeSetting() {
    // Read once and kept for the life of the process; a value other than 2 means type 1.
    static const int32_t type = Env::getInt("VCF_INDEX_TYPE", 1) == 2 ? 2 : 1;
    return type;
}

// A factor of 0 makes the computed widening 0, so the bins of a partial index keep their width.
LinearIndex::LinearIndex(const Param& param)
    : GenomeIndex(param), binWidth(param.gvcf ? LinearChrIndex::kGvcfBinWidth : 8000),
      optimizeFactor(param.partial ? 0 : 100) {
    header.type = typeSetting();
}

GenomeIndex* LinearIndex::clone() const {
    auto c = std::make_unique<LinearIndex>(Param{});
    c->setContigs(contigs_);
    // Replaces the type the constructor took from the environment, so that the clone creates the
    // same kind of contig record as this index.
    c->header = header;
    c->optimizeFactor = optimizeFactor;
    c->binWidth = binWidth;
    if (header.type == 1) {
        // optimize may have widened the bins of the contig records.
        for (const auto& kv : indices_) {
            // Null entries and records of the other kind fail the cast and are passed over; the
            // first linear record gives the width.
            if (auto* l = dynamic_cast<const LinearChrIndex*>(kv.second.get())) {
                c->binWidth = l->binWidth;
                break;
            }
        }
    }
    return c.release();
}

std::unique_ptr<ChrIndex> LinearIndex::newChrIndex(const char* name) const {
    if (header.type == 1) return std::make_unique<LinearChrIndex>(name, binWidth);
    return std::make_unique<IntervalTreeChrIndex>(name);
}

GenomeIndex::ContigIndex* LinearIndex::createContigIndex(const char* name) {
    return newChrIndex(name).release();
}

bool LinearIndex::load(const char* dataPath) {
    const std::string idx = std::string(dataPath) + ".idx";
    std::unique_ptr<IOHandle> h(IOHandle::open(idx.c_str(), "r"));
    if (!h) {
        fprintf(stderr, "Failed to open index file %s: %s\n", idx.c_str(), strerror(errno));
        return false;
    }
    Header hd;
    if (!get(h.get(), hd.magic)) {
        fprintf(stderr, "Failed to load header from index file %s: %s\n", idx.c_str(), errorText(h.get()));
        return false;
    }
    if (hd.magic != kMagic) {
        fprintf(stderr, "File %s is not an index file\n", idx.c_str());
        return false;
    }
    if (!get(h.get(), hd.type)) {
        fprintf(stderr, "Failed to load header from index file %s: %s\n", idx.c_str(), errorText(h.get()));
        return false;
    }
    if (hd.type != 1 && hd.type != 2) {
        fprintf(stderr, "File %s is not an index file\n", idx.c_str());
        return false;
    }
    if (!readHeader(h.get(), hd)) {
        fprintf(stderr, "Failed to load header from index file %s: %s\n", idx.c_str(), errorText(h.get()));
        return false;
    }
    // Must precede the contig records, because newChrIndex looks at header.type. A failure after
    // this point leaves the new header in place.
    header = std::move(hd);

    // When the data file cannot be opened, both checks are skipped and loading goes on. A wrong
    // size is fatal, a later modification time only a warning.
    if (std::unique_ptr<IOHandle> data{IOHandle::open(dataPath, "q")}) {
        int64_t size = data->size();
        if (size >= 0 && header.size != kUnknown && size != header.size) {
            fprintf(stderr, "File size mismatch in index header %s\n", idx.c_str());
            return false;
        }
        int64_t mtime = data->mtime();
        // The header holds milliseconds: a file saved at second 100 has 100000, and data changed
        // at second 101 gives 101000 and the warning.
        if (mtime >= 0 && header.timestamp != kUnknown && (uint64_t)mtime * 1000 > (uint64_t)header.timestamp)
            fprintf(stderr, "Warning: outdated index file %s\n", idx.c_str());
    }

    for (const auto& kv : header.properties) {
        if (!isDictKey(kv.first)) continue;
        auto pib = indices_.emplace(kv.first.substr(kDictPrefixLen), nullptr);
        // A name repeated in the dictionary is listed once.
        if (pib.second) contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
    }

    auto failIndices = [&](const char* why) {
        fprintf(stderr, "Failed to load indices from index file %s: %s\n", idx.c_str(), why);
        return false;
    };
    int32_t n;
    if (!get(h.get(), n)) return failIndices(errorText(h.get()));
    if (n < 0) return failIndices("negative contig count");
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        std::unique_ptr<ChrIndex> ci = newChrIndex("");
        if (!ci->read(h.get())) return failIndices(h->error() ? h->strerror() : "file truncated or damaged");
        // A new name is inserted and listed, a dictionary name has its null entry filled, and a
        // name that already holds a record is a duplicate.
        auto pib = indices_.emplace(ci->name, nullptr);
        if (pib.first->second) {
            std::string why = "contig " + ci->name + " appears twice";
            return failIndices(why.c_str());
        }
        if (pib.second) contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
        total += ci->recordCount;
        pib.first->second = std::move(ci);
    }
    recordCount_ = total;
    h->close();
    return true;
}

bool LinearIndex::saveAs(const char* dataPath, const char* dataFile, const std::string& indexFile) {
    int64_t size = -1, mtime = -1;
    // The size and time come from dataFile, while the header names dataPath; the two may differ.
    // If dataFile cannot be opened, both are stored as unknown.
    if (std::unique_ptr<IOHandle> data{IOHandle::open(dataFile, "q")}) {
        size = data->size();
        mtime = data->mtime();
    }
    header.path = dataPath;
    header.size = size < 0 ? kUnknown : size;
    header.timestamp = mtime < 0 ? kUnknown : mtime * 1000;
    header.flags = 0;
    auto& props = header.properties;
    // Old dictionary entries go before the current contigs are appended, so repeated saves do not
    // pile them up; other properties stay.
    props.erase(
        std::remove_if(props.begin(), props.end(), [](const auto& kv) { return isDictKey(kv.first); }),
        props.end());
    for (const Contig& c : contigs_) {
        char buf[16];
        snprintf(buf, sizeof buf, "%u", c.end);
        props.emplace_back(kDictPrefix + std::string(c.name), buf);
    }
    // Changes the records in memory, not a copy. With factor 100, offsets spanning 1000000 bytes,
    // a largest gap of 50000 and 500 records, the widening is 100000000 / 25000000 = 4, so bins of
    // 8000 become 32000.
    for (auto& kv : indices_)
        if (kv.second) static_cast<ChrIndex*>(kv.second.get())->optimize(optimizeFactor);

    const std::string& idx = indexFile;
    std::unique_ptr<IOHandle> h(IOHandle::open(idx.c_str(), "w"));
    if (!h) {
        fprintf(stderr, "Failed to create index file %s: %s\n", idx.c_str(), strerror(errno));
        return false;
    }
    if (!writeHeader(h.get(), header)) {
        fprintf(stderr, "Failed to save header to index file %s: %s\n", idx.c_str(), errorText(h.get()));
        h->close();
        return false;
    }
    // Counts only contigs with a record, by the same test as the writing loop, since load reads
    // exactly this many. Each listed contig needs an entry in indices_, even a null one, or at()
    // throws.
    int32_t n = 0;
    for (const Contig& c : contigs_)
        if (indices_.at(c.name)) ++n;
    bool ok = put(h.get(), n);
    for (const Contig& c : contigs_) {
        if (!ok) break;
        if (const auto& ci = indices_.at(c.name)) ok = static_cast<const ChrIndex*>(ci.get())->write(h.get());
    }
    if (!ok) {
        fprintf(stderr, "Failed to save indices to index file %s: %s\n", idx.c_str(), errorText(h.get()));
        h->close();
        return false;
    }
    // Buffered output may fail only when it is flushed at closing, so the save counts as done only
    // after this succeeds.
    if (h->close() != 0) {
        fprintf(stderr, err_fmt("Failed to close file %s: %s\n"), idx.c_str(), errorText(h.get()));
        return false;
    }
    return true;
}

} // namespace quiravel
