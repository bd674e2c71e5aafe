#include "algo/onco/VOradudivera2Stats.h"

#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/Exception.h"
#include "base/NumberText.h"
#include "base/RunTag.h"
#include "readdata/io/TextTableFile.h"
#include "readdata/vcf/VcfValueKey.h"

namespace quiravel {

namespace {

// The keys VOradudivera2's header declares: its own and those of the
// annotators it enables, phasing included. A key another tool adds to the
// records is no part of the tag.
constexpr std::string_view kInfoKeys[] = {"AS_SB_TABLE", "DP",   "ECNT",  "MBQ",  "MFRL",
                                          "MMQ",         "MPOS", "NALOD", "NLOD", "PON",
                                          "POPAF",       "RPA",  "RU",    "STR",  "TLOD"};
constexpr std::string_view kFormatKeys[] = {"AD", "AF",  "DP",  "F1R2", "F2R1", "GQ",
                                            "GT", "PGT", "PID", "PL",   "PS",   "SB"};

// A text up to `end` or to the next `separator`.
struct Piece {
    const char* text;
    size_t size;
};

Piece pieceAt(const char* at, const char* end, char separator) {
    const char* stop = static_cast<const char*>(memchr(at, separator, static_cast<size_t>(end - at)));
    return Piece{at, static_cast<size_t>((stop ? stop : end) - at)};
}

// The record as the tag reads it, into `key` (reused from record to record).
// Pieces end with a tab and groups (the INFO keys, each sample) with a line
// feed: neither is ever inside a field of a record.
class RecordKey {
public:
    void build(const char* line, size_t length) {
        key_.clear();
        const char* const end = line + length;
        size_t count = 0;
        for (const char* at = line; count < kFields; ++count) {
            fields_[count] = pieceAt(at, end, '\t');
            at = fields_[count].text + fields_[count].size;
            if (at == end) {
                ++count;
                break;
            }
            ++at;
        }
        if (count < 8) {
            // No record a VCF reader takes: its text stands for it.
            key_ += "?\t";
            key_.append(line, length);
            return;
        }
        for (size_t f : {0, 1, 3, 4, 6}) add(fields_[f]);
        addInfo(fields_[7]);
        if (count < 10) return;
        // The FORMAT keys the tag covers, by their place in the column.
        places_.clear();
        const Piece format = fields_[8];
        const char* const formatEnd = format.text + format.size;
        for (const char* at = format.text; at <= formatEnd;) {
            const Piece k = pieceAt(at, formatEnd, ':');
            if (VOradudivera2Stats::covers(true, k.text, k.size))
                places_.push_back(k);
            else
                places_.push_back(Piece{nullptr, 0});
            at = k.text + k.size + 1;
        }
        // Each sample's column, read on past the fields kept in fields_.
        const char* at = fields_[9].text;
        while (at <= end) {
            const Piece sample = pieceAt(at, end, '\t');
            addSample(sample);
            at = sample.text + sample.size + 1;
        }
    }
    const std::string& key() const { return key_; }

private:
    static constexpr size_t kFields = 10;

    void add(const Piece& p) {
        key_.append(p.text, p.size);
        key_ += '\t';
    }
    // "KEY=" and each value's key after a comma, or "KEY" for a flag.
    void addEntry(const Piece& name, const char* values, const char* valuesEnd) {
        key_.append(name.text, name.size);
        if (values) {
            key_ += '=';
            for (const char* at = values; at <= valuesEnd;) {
                const Piece v = pieceAt(at, valuesEnd, ',');
                if (at != values) key_ += ',';
                appendVcfValueKey(key_, v.text, v.size);
                at = v.text + v.size + 1;
            }
        }
        key_ += '\t';
    }
    void addInfo(const Piece& info) {
        const char* const end = info.text + info.size;
        if (!(info.size == 1 && info.text[0] == '.'))
            for (const char* at = info.text; at < end;) {
                const Piece entry = pieceAt(at, end, ';');
                const Piece name = pieceAt(entry.text, entry.text + entry.size, '=');
                if (name.size > 0 && VOradudivera2Stats::covers(false, name.text, name.size))
                    addEntry(name, name.size < entry.size ? name.text + name.size + 1 : nullptr,
                             entry.text + entry.size);
                at = entry.text + entry.size + 1;
            }
        key_ += '\n';
    }
    // A field the sample leaves out at its end is missing, as a reader
    // takes it.
    void addSample(const Piece& sample) {
        const char* const end = sample.text + sample.size;
        const char* at = sample.text;
        bool more = true;
        for (const Piece& k : places_) {
            Piece v{".", 1};
            if (more) {
                v = pieceAt(at, end, ':');
                at = v.text + v.size;
                more = at < end;
                ++at;
            }
            if (k.text) addEntry(k, v.text, v.text + v.size);
        }
        key_ += '\n';
    }

    std::string key_;
    Piece fields_[kFields] = {};
    std::vector<Piece> places_;
};

template <size_t N>
bool inList(const std::string_view (&list)[N], std::string_view key) {
    for (const std::string_view& k : list)
        if (k == key) return true;
    return false;
}

// A tag of the earlier recipe: runtag::kDigits hex digits alone.
bool isTextTag(const std::string& tag) {
    if (tag.size() != runtag::kDigits) return false;
    for (char c : tag)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

VOradudivera2Stats VOradudivera2Stats::read(const std::string& who, const std::string& path,
                                            const std::string& missing) {
    TextTableFile f(path);
    if (!f.isOpen()) {
        const int err = errno;
        throw InvalidArgument((err == ENOENT ? missing : std::string()) + who + ": cannot open file " + path +
                              ", " + strerror(err));
    }
    VOradudivera2Stats s;
    s.path = path;
    bool found = false;
    std::string line;
    // The first line names the columns.
    f.next(line);
    while (f.next(line)) {
        if (s.tag.empty()) s.tag = runtag::fromLine(line);
        const size_t tab = line.find('\t');
        if (found || tab == std::string::npos || line.compare(0, tab, "callable") != 0) continue;
        found = true;
        const std::string value = line.substr(tab + 1);
        if (parseDataUnsigned(value.c_str(), INT64_MAX, s.callable) != 0)
            f.fail("the callable count " + value + " is not a whole number from 0 to " +
                       std::to_string(INT64_MAX),
                   who + ": Invalid callable value " + value + " in stats file " + path);
    }
    f.close();
    if (!found) throw InvalidArgument(who + ": Callable statistic is not found in stats file " + path);
    return s;
}

std::string VOradudivera2Stats::text(uint64_t callable, const std::string& tag) {
    char count[32];
    snprintf(count, sizeof count, "%" PRIu64, callable);
    return std::string("statistic\tvalue\ncallable\t") + count + "\n" +
           (tag.empty() ? std::string() : runtag::line("#", tag));
}

std::string VOradudivera2Stats::recordsTag(const std::string& path) {
    // zlib reads a file that is not compressed as it is, whatever its name
    // (the writer's working file has none of a VCF's).
    std::unique_ptr<gzFile_s, int (*)(gzFile)> f(gzopen(path.c_str(), "rb"), gzclose);
    if (!f) return std::string();
    ContentDigest digest;
    RecordKey record;
    auto take = [&](const char* line, size_t length) {
        if (length > 0 && line[0] == '#') return;
        record.build(line, length);
        digest.addText(record.key());
    };
    std::vector<char> buf(1 << 16);
    std::string pending; // a line the buffer ends inside
    int n;
    while ((n = gzread(f.get(), buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
        const char* at = buf.data();
        const char* const end = at + n;
        while (at < end) {
            const char* eol = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
            if (!eol) {
                pending.append(at, end);
                break;
            }
            if (pending.empty()) {
                take(at, static_cast<size_t>(eol - at));
            } else {
                pending.append(at, eol);
                take(pending.data(), pending.size());
                pending.clear();
            }
            at = eol + 1;
        }
    }
    int error = Z_OK;
    gzerror(f.get(), &error);
    if (n < 0 || error != Z_OK) return std::string(); // a cut file included
    if (!pending.empty()) take(pending.data(), pending.size());
    return kPrefix + digest.hex(runtag::kDigits);
}

bool VOradudivera2Stats::covers(bool format, const char* key, size_t n) {
    const std::string_view k(key, n);
    return format ? inList(kFormatKeys, k) : inList(kInfoKeys, k);
}

void VOradudivera2Stats::checkCalls(const std::string& who, const std::string& vcfPath) const {
    if (tag.empty()) {
        runtag::checkPair(who, vcfPath, tag, path, tag);
        return;
    }
    if (isTextTag(tag)) {
        // The earlier recipe covers the text: a text that no longer gives
        // the tag may be the same records written again, or other records
        // (a record lost, a VCF of another run beside these statistics),
        // and nothing tells which.
        const std::string own = runtag::ofVcfContent(vcfPath);
        if (!own.empty() && own != tag)
            throw InvalidArgument(
                who + ": the statistics " + path +
                " carry a run tag written by an earlier release, which the text of " + vcfPath +
                " no longer gives: an earlier release's tag cannot tell a VCF written again "
                "from the statistics of another run or a lost record, so give the pair as "
                "that release wrote it, or run VOradudivera2 again.");
        return;
    }
    const std::string own = recordsTag(vcfPath);
    if (own.empty() || own == tag) return; // the VCF's own reader says what is wrong with it
    throw InvalidArgument(who + ": the records of " + vcfPath + " differ from those the statistics " + path +
                          " were written with (records added, lost or changed since, or the statistics "
                          "of other calls): give the statistics written with these calls.");
}

} // namespace quiravel
