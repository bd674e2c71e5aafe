/*
 * Parses the text header of a VCF into three containers, edits and merges them, and writes them
 * back as text. read sorts lines by shape: structured ones go to items under their kind, other ##
 * lines to meta without the ##, and the names on the column line to samples. write puts the
 * stripped marks back, so stored text must not contain them. The file-format line is only noted by
 * read, since write produces its own. getLine and getItem step through the content with an index
 * that the caller keeps, starting at 0.
 */
#include "readdata/vcf/VCFHeader.h"

#include "base/ParseUtils.h"
#include "readdata/io/IOHandle.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

namespace quiravel {

namespace {

// The tab after FORMAT is part of the match, so a column line that stops at INFO is not recognised
// as one.
const char kColumns[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t";
// Leaves out the terminating null, which makes this also the offset of the first sample name.
constexpr size_t kColumnsLen = sizeof kColumns - 1;

struct StandardFormat {
    const char *id, *number, *type, *description;
};
// The descriptions carry their own double quotes because write copies attributes out as they
// stand.
const StandardFormat kStandardFormats[] = {
    {"AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {"DP", "1", "Integer", "\"Read depth\""},
    {"GQ", "1", "Integer", "\"Genotype quality\""},
    {"GT", "1", "String", "\"Genotype\""},
    {"PL", "G", "Integer", "\"The phred-scaled genotype likelihoods rounded to the closest integer\""},
};

// One whole line, newline included when there is one, whatever its length:
// its size, 0 at the end of the input, -1 on a read failure.
ssize_t readLine(IOHandle* h, std::string& line) {
    line.clear();
    char buf[65536];
    // A line longer than buf arrives in several pieces; only a piece ending in a newline, or the
    // end of the input, completes it. A last line without a newline is still returned, and the
    // next call gives 0.
    for (;;) {
        ssize_t n = h->read_until(buf, sizeof buf, '\n');
        if (n < 0) return -1;
        if (n == 0) break;
        line.append(buf, (size_t)n);
        if (buf[n - 1] == '\n') break;
    }
    return (ssize_t)line.size();
}

// The value after key= in attrs, or null.
const char* attrValue(const VCFHeader::Item& item, const char* key) {
    size_t n = strlen(key);
    // The size test makes a[n] a real character, and the '=' test stops Number from matching an
    // attribute such as Numbers=3. The result points into the item.
    for (const std::string& a : item.attrs)
        if (a.size() > n && a.compare(0, n, key) == 0 && a[n] == '=') return a.c_str() + n + 1;
    return nullptr;
}

} // namespace

bool VCFHeader::read(IOHandle* h) {
    meta.clear();
    samples.clear();
    items.clear();
    bool fileformat = false;
    // A data line is recognised only after it has been consumed, so the offset where each line
    // starts is kept in order to seek back to it.
    int64_t lineStart = h->seek(0, SEEK_CUR);
    std::string line;
    for (;;) {
        ssize_t n = readLine(h, line);
        if (n <= 0) return false;
        if (line[0] != '#') {
            h->seek(lineStart, SEEK_SET);
            return false;
        }
        // This must come before the trimming below, which would strip a tab at the end of the
        // column line and spoil the match.
        if (line.compare(0, kColumnsLen, kColumns) == 0) {
            bool complete = line.back() == '\n';
            size_t end = line.size();
            if (complete) --end;
            if (end > kColumnsLen && line[end - 1] == '\r') --end;
            size_t at = kColumnsLen;
            for (;;) {
                size_t tab = line.find('\t', at);
                if (tab == std::string::npos || tab >= end) {
                    // A name cut by the end of the input is dropped.
                    if (complete) samples.emplace_back(line, at, end - at);
                    break;
                }
                samples.emplace_back(line, at, tab - at);
                at = tab + 1;
            }
            return fileformat && h->error() == 0;
        }
        lineStart = h->seek(0, SEEK_CUR);
        // The carriage return goes too, so that a structured line from a CRLF file still ends in
        // '>' for the test below.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\t'))
            line.pop_back();
        // Lines with a single # are dropped. A column line without FORMAT ends up here, and
        // reading goes on to the first data line, where read returns false.
        if (line.size() < 2 || line[1] != '#') continue;
        size_t eq = line.find('=');
        // For ##contig=<ID=1,length=5> the '=' is at 8 and the size is 24: the kind is the 6
        // characters from 2, and the body is the 13 characters from 10, without the angle
        // brackets.
        if (eq != std::string::npos && eq + 1 < line.size() && line[eq + 1] == '<' && line.back() == '>') {
            std::vector<Item>& list = items[line.substr(2, eq - 2)];
            list.emplace_back();
            Item& item = list.back();
            std::string body = line.substr(eq + 2, line.size() - eq - 3);
            // Commas inside quoted descriptions split too; writing joins the
            // pieces back unchanged.
            size_t at = 0;
            for (;;) {
                size_t comma = body.find(',', at);
                std::string piece =
                    body.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                if (startsWith(piece, "ID="))
                    item.id = piece.substr(3);
                else
                    item.attrs.push_back(std::move(piece));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
            continue;
        }
        // Without an '=' the whole rest of the line is compared. The value is not kept, because
        // write states its own version.
        if (line.compare(2, eq == std::string::npos ? std::string::npos : eq - 2, "fileformat") == 0) {
            fileformat = true;
            continue;
        }
        meta.push_back(line.substr(2));
    }
}

bool VCFHeader::write(IOHandle* h) {
    std::string out = "##fileformat=VCFv4.2\n";
    // Kinds come out in the map's byte order, so FILTER, FORMAT and INFO precede contig. Only INFO
    // and FORMAT are sorted by ID; the items of other kinds keep the order in which they were
    // added.
    for (auto& kv : items) {
        if (kv.first == "INFO" || kv.first == "FORMAT")
            std::stable_sort(kv.second.begin(), kv.second.end(),
                             [](const Item& a, const Item& b) { return a.id < b.id; });
        for (const Item& item : kv.second) {
            out += "##" + kv.first + "=<ID=" + item.id;
            for (const std::string& a : item.attrs) out += "," + a;
            out += ">\n";
        }
    }
    for (const std::string& m : meta) out += "##" + m + "\n";
    out += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    // FORMAT appears only together with samples. A header written without them has eight columns,
    // and read returns false for it.
    if (!samples.empty()) {
        out += "\tFORMAT";
        for (const std::string& s : samples) out += "\t" + s;
    }
    out += "\n";
    h->write(out.data(), out.size());
    return h->error() == 0;
}

// The variable arguments are read as const char* without any type check, so each must be exactly
// that; a number has to be passed as text. A null value ends the list as well, and its key is then
// dropped.
void VCFHeader::addItem(const char* kind, const char* id, ...) {
    std::vector<Item>& list = items[kind];
    auto it = std::find_if(list.begin(), list.end(), [&](const Item& i) { return i.id == id; });
    if (it == list.end()) {
        list.emplace_back();
        // emplace_back may move the list's storage, so the iterator is taken again.
        it = list.end() - 1;
        it->id = id;
    }
    // Replacing discards all earlier attributes, not just those named in the call, while the item
    // keeps its position.
    it->attrs.clear();
    va_list ap;
    va_start(ap, id);
    for (;;) {
        const char* key = va_arg(ap, const char*);
        if (!key) break;
        const char* value = va_arg(ap, const char*);
        if (!value) break;
        it->attrs.push_back(std::string(key) + "=" + value);
    }
    va_end(ap);
}

void VCFHeader::addInfo(const char* id, const char* number, const char* type, const char* description) {
    addItem("INFO", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addFormat(const char* id, const char* number, const char* type, const char* description) {
    addItem("FORMAT", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addStandardFormat(const char* id) {
    // Goes through addFormat, so a definition already present under this ID is replaced by the
    // built-in one.
    for (const StandardFormat& f : kStandardFormats)
        if (strcmp(f.id, id) == 0) addFormat(f.id, f.number, f.type, f.description);
}

void VCFHeader::addSample(const char* name) {
    samples.emplace_back(name);
}

void VCFHeader::add(const char* key, const char* value) {
    meta.push_back(std::string(key) + "=" + value);
}

void VCFHeader::setContigs(const std::vector<Contig>& contigs, const char* assembly) {
    // Built aside and moved in last: the contig names may point into the very items being
    // replaced, as those from getContigs do.
    std::vector<Item> list;
    for (const Contig& c : contigs) {
        Item item;
        item.id = c.name;
        char buf[256];
        snprintf(buf, sizeof buf, "length=%d", (int)c.end);
        item.attrs.emplace_back(buf);
        if (assembly) {
            snprintf(buf, sizeof buf, "assembly=%s", assembly);
            item.attrs.emplace_back(buf);
        }
        list.push_back(std::move(item));
    }
    items["contig"] = std::move(list);
}

void VCFHeader::remove(const char* key) {
    // With the '=' included, removing the key source leaves a line such as sourceDate=1 in place.
    std::string prefix = std::string(key) + "=";
    meta.erase(std::remove_if(meta.begin(), meta.end(),
                              [&](const std::string& m) { return startsWith(m, prefix.c_str()); }),
               meta.end());
}

void VCFHeader::removeItem(const char* kind, const char* id) {
    auto it = items.find(kind);
    if (it == items.end()) return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Item& i) { return !id || i.id == id; }),
               list.end());
    // Erasing the kind destroys the vector that list refers to, so this has to be the last step.
    if (list.empty()) items.erase(it);
}

const char* VCFHeader::getLine(const char* key, size_t& index) const {
    // Calling again with the same index continues the walk. The index counts all meta lines, not
    // matches, so one index should not be shared between walks.
    if (!key) return index < meta.size() ? meta[index++].c_str() : nullptr;
    size_t n = strlen(key);
    while (index < meta.size()) {
        const std::string& m = meta[index++];
        if (m.size() > n && m.compare(0, n, key) == 0 && m[n] == '=') return m.c_str() + n + 1;
    }
    return nullptr;
}

const VCFHeader::Item* VCFHeader::getItem(const char* kind, const char* id, size_t& index) const {
    auto it = items.find(kind);
    // An unknown kind leaves the index unchanged.
    if (it == items.end()) return nullptr;
    while (index < it->second.size()) {
        const Item& item = it->second[index++];
        if (!id || item.id == id) return &item;
    }
    return nullptr;
}

// A true result promises only that the item exists: any of the three pointers is still null when
// the item lacks that attribute.
bool VCFHeader::getDef(const char* kind, const char* id, const char*& number, const char*& type,
                       const char*& description) const {
    size_t index = 0;
    const Item* item = getItem(kind, id, index);
    number = item ? attrValue(*item, "Number") : nullptr;
    type = item ? attrValue(*item, "Type") : nullptr;
    description = item ? attrValue(*item, "Description") : nullptr;
    return item != nullptr;
}

bool VCFHeader::getInfoDef(const char* id, const char*& number, const char*& type,
                           const char*& description) const {
    return getDef("INFO", id, number, type, description);
}

bool VCFHeader::getFormatDef(const char* id, const char*& number, const char*& type,
                             const char*& description) const {
    return getDef("FORMAT", id, number, type, description);
}

std::map<std::string, std::vector<Contig>> VCFHeader::getContigs() const {
    std::map<std::string, std::vector<Contig>> groups;
    auto it = items.find("contig");
    if (it == items.end()) return groups;
    // Declared outside the loop so that it carries over, whereas end is reset for each item.
    // Contigs A with assembly=x, B with none and C with assembly=y give x {A, B} and y {C}. Items
    // before the first assembly= fall under the empty name.
    std::string assembly;
    for (const Item& item : it->second) {
        Locus end = 0xFFFFFFFF;
        for (const std::string& a : item.attrs) {
            if (startsWith(a, "length="))
                end = (Locus)strtoul(a.c_str() + 7, nullptr, 10);
            else if (startsWith(a, "assembly="))
                assembly = a.substr(9);
        }
        groups[assembly].push_back(Contig{item.id.c_str(), 0, end});
    }
    return groups;
}

bool VCFHeader::merge(const VCFHeader& other, std::vector<int>& sampleMap) {
    sampleMap.assign(other.samples.size(), -1);
    // Samples are appended even when the name already exists. With two samples here and three in
    // other, sampleMap becomes 2, 3, 4.
    for (size_t i = 0; i < other.samples.size(); ++i) {
        samples.push_back(other.samples[i]);
        sampleMap[i] = (int)samples.size() - 1;
    }
    for (const std::string& m : other.meta)
        if (std::find(meta.begin(), meta.end(), m) == meta.end()) meta.push_back(m);
    for (const auto& kv : other.items) {
        std::vector<Item>& mine = items[kv.first];
        for (const Item& item : kv.second) {
            // Only IDs are compared, so on a clash this header's definition stays, even if the
            // other one differs in type or length.
            bool present =
                std::any_of(mine.begin(), mine.end(), [&](const Item& i) { return i.id == item.id; });
            if (present) continue;
            // Samples, meta lines and the kinds sorted before contig have been merged by now.
            // Contigs that only this header has are accepted.
            if (kv.first == "contig") return false;
            mine.push_back(item);
        }
    }
    return true;
}

// Counts the occurrences of each name; the first keeps its name and later ones get their count as
// suffix, so S, S, S becomes S, S:1, S:2. A suffixed name already met is passed over: S:1, S, S
// becomes S:1, S, S:2.
bool VCFHeader::makeSampleNamesUnique() {
    std::map<std::string, int> seen;
    bool repeated = false;
    const int n = (int)samples.size();
    for (std::string& s : samples) {
        int& count = seen[s];
        if (count++ == 0) continue;
        repeated = true;
        int k = count - 1;
        std::string candidate;
        for (;;) {
            candidate = s + ":" + std::to_string(k);
            if (!seen.count(candidate) || k >= n) break;
            ++k;
        }
        s = candidate;
    }
    return repeated;
}

} // namespace quiravel
