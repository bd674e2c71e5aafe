/*
 * Parses SAM header text into lines of tags, keeps rows for reference sequences, read groups and
 * programs beside them, and writes the text back in a fixed type order. Both ways of adding a line
 * share the same steps: newLine stores it and registers its type, the caller fills in its tags,
 * and updateTables then reads those tags into the rows. Rows and type lists refer to lines by
 * index, which stays good because lines are only appended here. A whole parse ends by linking the
 * programs.
 */
#include "readdata/cram/sam_header.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quiravel {

namespace {

// "HD" gives 72 x 256 + 68 = 18500. The unsigned casts keep a code from going negative, since -1
// marks an empty bucket.
int typeCode(const char t[2]) {
    return static_cast<unsigned char>(t[0]) * 256 + static_cast<unsigned char>(t[1]);
}

// The type table: power-of-two buckets (4 at first), probing i, i+1, i+3,
// i+6, ..., doubled when the occupied buckets reach round(buckets x 0.77).
// Growing re-places the entries in the order of their old buckets; an entry
// whose new bucket is held by one not yet re-placed takes it and the other
// moves on, so the final order is the one the text rebuild depends on.
int upper(size_t buckets) {
    // Adding 0.5 and truncating rounds to the nearest: 4 buckets give 3, 8 give 6. The limit stays
    // below the bucket count, so a free bucket remains for probe to end on.
    return static_cast<int>(static_cast<double>(buckets) * 0.77 + 0.5);
}

// Returns the bucket holding the key, or the free one where it belongs. The table must not be
// empty, and the mask replaces a modulus only because the size is a power of two.
size_t probe(const std::vector<int>& slots, const std::vector<char>& taken, int key) {
    const size_t mask = slots.size() - 1;
    size_t i = static_cast<size_t>(key) & mask, step = 0;
    while (taken[i] && slots[i] != key) i = (i + ++step) & mask;
    return i;
}

void growTypes(sam_header& h) {
    const size_t n = h.typeSlots.empty() ? 4 : h.typeSlots.size() * 2;
    // Widened to the new size so that any new bucket can be looked up in it; -1 means empty or
    // already lifted out.
    std::vector<int> old = h.typeSlots;
    old.resize(n, -1);
    std::vector<char> placed(n, 0); // buckets holding a re-placed entry
    std::vector<int> slots(n, -1);
    for (size_t j = 0; j < h.typeSlots.size(); ++j) {
        int key = old[j];
        if (key < 0) continue;
        // Lifted out before probing: otherwise an entry whose new bucket equals its old one would
        // displace itself and be stored twice.
        old[j] = -1;
        for (;;) {
            const size_t mask = n - 1;
            size_t i = static_cast<size_t>(key) & mask, step = 0;
            while (placed[i]) i = (i + ++step) & mask;
            placed[i] = 1;
            // A bucket still holding an entry not yet re-placed: take it and
            // re-place that one next.
            if (i < old.size() && old[i] >= 0) {
                // The outer loop later finds -1 in this old bucket and skips it, so the displaced
                // entry is placed once.
                const int displaced = old[i];
                old[i] = -1;
                slots[i] = key;
                key = displaced;
                continue;
            }
            slots[i] = key;
            break;
        }
    }
    h.typeSlots.swap(slots);
}

void addType(sam_header& h, int key) {
    if (!h.typeSlots.empty()) {
        std::vector<char> taken(h.typeSlots.size());
        for (size_t i = 0; i < taken.size(); ++i) taken[i] = h.typeSlots[i] >= 0;
        const size_t i = probe(h.typeSlots, taken, key);
        // Returning before the growth test means a repeated type cannot enlarge the table and so
        // change the output order.
        if (h.typeSlots[i] == key) return;
    }
    if (h.typeSlots.empty() || h.typeCount >= upper(h.typeSlots.size())) growTypes(h);
    // Growing may have moved the entries, so the flags are built again. With HD, SQ and RG in 4
    // buckets, PG meets the limit of 3 and the table doubles: HD goes to 4, SQ to 1, RG to 7, and
    // PG, also starting at 7, steps on to 0.
    std::vector<char> taken(h.typeSlots.size());
    for (size_t i = 0; i < taken.size(); ++i) taken[i] = h.typeSlots[i] >= 0;
    h.typeSlots[probe(h.typeSlots, taken, key)] = key;
    ++h.typeCount;
}

// A missing key and a tag with nothing after its colon both give an empty string, so callers treat
// them alike.
std::string valueOf(const sam_header_line& l, const char* key) {
    std::string v;
    bool found = false;
    for (const std::string& t : l.tags)
        if (t.size() >= 3 && t[0] == key[0] && t[1] == key[1]) {
            v = t.substr(3);
            found = true; // a later tag of the same key counts
        }
    return found ? v : std::string();
}

// Must run after the line's tags are complete. A repeated name or ID still gets its own row, but
// the map then points to the newest one.
void updateTables(sam_header& h, size_t index) {
    const sam_header_line& l = h.lines[index];
    if (l.type[0] == 'S' && l.type[1] == 'Q') {
        sam_header_sq row;
        row.name = valueOf(l, "SN");
        // A missing LN becomes 0, as strtoll finds no digits.
        row.length = strtoll(valueOf(l, "LN").c_str(), nullptr, 10);
        row.line = index;
        h.sq.push_back(row);
        if (!row.name.empty()) h.sqByName[row.name] = h.sq.size() - 1;
    } else if (l.type[0] == 'R' && l.type[1] == 'G') {
        sam_header_rg row;
        row.id = valueOf(l, "ID");
        row.line = index;
        h.rg.push_back(row);
        if (!row.id.empty()) h.rgById[row.id] = h.rg.size() - 1;
    } else if (l.type[0] == 'P' && l.type[1] == 'G') {
        sam_header_pg row;
        row.id = valueOf(l, "ID");
        row.line = index;
        const std::string pp = valueOf(l, "PP");
        if (!pp.empty()) {
            // Looked up before this row's own ID is entered, so it finds programs added earlier; a
            // PP naming a later one waits for sam_header_link_programs.
            const auto named = h.pgById.find(pp);
            if (named != h.pgById.end()) {
                row.prev = static_cast<int>(named->second);
                h.pgEnds.erase(std::remove(h.pgEnds.begin(), h.pgEnds.end(), row.prev), h.pgEnds.end());
            }
        }
        h.pg.push_back(row);
        if (!row.id.empty()) h.pgById[row.id] = h.pg.size() - 1;
        h.pgEnds.push_back(static_cast<int>(h.pg.size() - 1));
    }
}

size_t newLine(sam_header& h, const char type[2]) {
    sam_header_line l;
    l.type[0] = type[0];
    l.type[1] = type[1];
    h.lines.push_back(l);
    const size_t index = h.lines.size() - 1;
    const int code = typeCode(type);
    // The map creates the list on first use, so an empty list marks a type not met before.
    std::vector<size_t>& of = h.byType[code];
    if (of.empty()) addType(h, code);
    of.push_back(index);
    return index;
}

} // namespace

std::unique_ptr<sam_header> sam_header_new() {
    return std::unique_ptr<sam_header>(new sam_header);
}

int sam_header_add_lines(sam_header& h, const char* text, size_t length, std::string* err) {
    if (!text) return 0;
    // With a length of 0 the text must be NUL-terminated.
    if (length == 0) length = strlen(text);
    const size_t from = h.text.size();
    h.text.append(text, length);
    // Points into h.text, so nothing in the loop may change that string: an append could move its
    // buffer.
    const char* s = h.text.data() + from;
    const size_t n = length;
    size_t i = 0;
    int lineNo = 0;
    while (i < n) {
        ++lineNo;
        const size_t lineStart = i;
        size_t lineEnd = i;
        while (lineEnd < n && s[lineEnd] != '\n') ++lineEnd;
        auto fail = [&](const char* why) {
            char head[64];
            snprintf(head, sizeof head, "%s at line %d: ", why, lineNo);
            // Only the reason and number pass through the fixed buffer, so a long line is still
            // quoted whole.
            const std::string message =
                std::string(head) + "\"" + std::string(s + lineStart, lineEnd - lineStart) + "\"";
            if (err) *err = message;
            fprintf(stderr, "%s\n", message.c_str());
            return -1;
        };
        if (s[i] != '@') return fail("Header line does not start with '@'");
        // The length tests come first, so s[i + 2] is at most the string's own terminator, which
        // fails the range test. "@H" is refused that way.
        if (i + 2 >= n + 1 || i + 2 > lineEnd || s[i + 1] < 'A' || s[i + 1] > 'z' || s[i + 2] < 'A' ||
            s[i + 2] > 'z')
            return fail("Header line does not have a two character key");
        const char type[2] = {s[i + 1], s[i + 2]};
        i += 3;
        // A bare type such as "@CO" followed by a newline is accepted but stores no line, so a
        // rebuild leaves it out.
        if (i < n && s[i] == '\n') {
            ++i;
            continue;
        }
        if (i >= n || s[i] != '\t') return fail("Missing tab");
        const size_t index = newLine(h, type);
        if (type[0] == 'C' && type[1] == 'O') {
            // Tabs inside a comment are kept: "@CO", tab, "a", tab, "b" gives one tag of three
            // characters.
            h.lines[index].tags.emplace_back(s + i + 1, lineEnd - i - 1);
        } else {
            while (i < lineEnd && s[i] == '\t') {
                const size_t f = i + 1;
                size_t e = f;
                while (e < lineEnd && s[e] != '\t') ++e;
                // "SN:" passes with an empty value, while "SN" or a trailing tab fails.
                if (e - f < 3 || s[f + 2] != ':') return fail("Malformed key:value pair");
                h.lines[index].tags.emplace_back(s + f, e - f);
                i = e;
            }
        }
        updateTables(h, index);
        i = lineEnd + 1;
    }
    return 0;
}

std::unique_ptr<sam_header> sam_header_parse(const char* text, size_t length, std::string* err) {
    std::unique_ptr<sam_header> h = sam_header_new();
    if (text && sam_header_add_lines(*h, text, length, err) < 0) return nullptr;
    // Runs once every line is in, so PP tags may name programs further down. Its result is not
    // passed on: an unknown PP does not fail the parse.
    sam_header_link_programs(*h);
    return h;
}

int sam_header_add_line(sam_header& h, const char type[2],
                        const std::vector<std::pair<std::string, std::string>>& pairs) {
    const size_t index = newLine(h, type);
    h.text += '@';
    h.text.append(type, 2);
    for (const auto& p : pairs) {
        const std::string tag = p.first + ":" + p.second;
        h.text += '\t';
        h.text += tag;
        h.lines[index].tags.push_back(tag);
    }
    h.text += '\n';
    updateTables(h, index);
    // Zero-based: the first line of a type returns 0.
    return static_cast<int>(h.byType[typeCode(type)].size()) - 1;
}

long sam_header_find_line(const sam_header& h, const char type[2], const char* key, const char* value) {
    const auto of = h.byType.find(typeCode(type));
    if (of == h.byType.end()) return -1;
    if (key && value) {
        if (type[0] == 'S' && type[1] == 'Q' && !strcmp(key, "SN")) {
            const auto it = h.sqByName.find(value);
            return it == h.sqByName.end() ? -1 : static_cast<long>(h.sq[it->second].line);
        }
        if (!strcmp(key, "ID") &&
            ((type[0] == 'R' && type[1] == 'G') || (type[0] == 'P' && type[1] == 'G'))) {
            const bool rg = type[0] == 'R';
            const auto& m = rg ? h.rgById : h.pgById;
            const auto it = m.find(value);
            if (it == m.end()) return -1;
            return static_cast<long>(rg ? h.rg[it->second].line : h.pg[it->second].line);
        }
        // Other keys need a scan, which returns the first line whose whole value matches.
        for (size_t l : of->second)
            for (const std::string& t : h.lines[l].tags)
                if (t.size() >= 3 && t[0] == key[0] && t[1] == key[1] &&
                    t.compare(3, std::string::npos, value) == 0)
                    return static_cast<long>(l);
        return -1;
    }
    // Without both key and value, the type's first line is the answer; newLine never leaves a list
    // empty.
    return static_cast<long>(of->second.front());
}

long sam_header_find_tag(const sam_header& h, size_t line, const char key[2]) {
    const std::vector<std::string>& tags = h.lines[line].tags;
    for (size_t i = 0; i < tags.size(); ++i)
        if (tags[i].size() >= 2 && tags[i][0] == key[0] && tags[i][1] == key[1]) return static_cast<long>(i);
    return -1;
}

int sam_header_set_tags(sam_header& h, size_t line,
                        const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& p : pairs) {
        // Pairs before a too short key stay applied. Longer keys are cut to two characters.
        if (p.first.size() < 2) return -1;
        const std::string tag = p.first.substr(0, 2) + ":" + p.second;
        const long at = sam_header_find_tag(h, line, p.first.c_str());
        if (at >= 0)
            h.lines[line].tags[static_cast<size_t>(at)] = tag;
        else
            h.lines[line].tags.push_back(tag);
    }
    return 0;
}

int sam_header_rebuild_text(sam_header& h) {
    std::string out;
    auto writeType = [&](int code) {
        const auto of = h.byType.find(code);
        if (of == h.byType.end()) return;
        for (size_t l : of->second) {
            const sam_header_line& line = h.lines[l];
            out += '@';
            out.append(line.type, 2);
            for (const std::string& t : line.tags) {
                out += '\t';
                out += t;
            }
            out += '\n';
        }
    };
    const int hd = 'H' * 256 + 'D';
    writeType(hd);
    // Bucket order decides here: PG, SQ, HD, RG in buckets 0, 1, 4, 7 come out as HD, PG, SQ, RG.
    for (int code : h.typeSlots)
        if (code >= 0 && code != hd) writeType(code);
    h.text.swap(out);
    return 0;
}

const sam_header_rg* sam_header_find_read_group(const sam_header& h, const char* id) {
    const auto it = h.rgById.find(id ? id : "");
    // The pointer leads into h.rg, so adding another RG line may invalidate it.
    return it == h.rgById.end() ? nullptr : &h.rg[it->second];
}

int sam_header_link_programs(sam_header& h) {
    int result = 0;
    // Each row counts as a chain end until some PP names it: with a, and b naming a, only row 1 is
    // left.
    std::vector<char> end(h.pg.size(), 1);
    for (size_t r = 0; r < h.pg.size(); ++r) {
        const sam_header_line& l = h.lines[h.pg[r].line];
        for (const std::string& t : l.tags) {
            if (t.size() < 3 || t[0] != 'P' || t[1] != 'P') continue;
            const auto named = h.pgById.find(t.substr(3));
            if (named == h.pgById.end()) {
                // The remaining programs are still linked, and this row's prev stays as it was.
                result = -1;
            } else {
                h.pg[r].prev = static_cast<int>(named->second);
                end[named->second] = 0;
            }
            break;
        }
    }
    h.pgEnds.clear();
    for (size_t r = 0; r < h.pg.size(); ++r)
        if (end[r]) h.pgEnds.push_back(static_cast<int>(r));
    return result;
}

} // namespace quiravel
