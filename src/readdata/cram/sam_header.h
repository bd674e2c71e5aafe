// sam_header: the SAM header text of a CRAM file and its parsed form: lines
// grouped by their two-character type, each a list of "KEY:value" tags, and
// the tables the codec needs (reference sequences, read groups, programs
// with the chains their PP tags make).
//
// The text is parsed line by line; a malformed line stops the parse with one
// of four messages ("Header line does not start with '@'", "Header line does
// not have a two character key", "Missing tab", "Malformed key:value pair")
// and the line's number. Rebuilding the text writes @HD first, then the other
// types in the order of the type table (a small open-addressing table keyed by
// the two characters), each type's lines in the order they came: a header
// whose types come as HD, SQ, RG, PG is written as HD, PG, SQ, RG.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

struct sam_header_line {
    char type[2];
    std::vector<std::string> tags; // "KEY:value" (a comment line: one tag, its whole text)
};

struct sam_header_sq {
    std::string name;
    int64_t length = 0;
    size_t line = 0;
};

struct sam_header_rg {
    std::string id;
    size_t line = 0;
};

struct sam_header_pg {
    std::string id;
    size_t line = 0;
    int prev = -1; // row of the program named by PP, -1 for none
};

struct sam_header {
    std::string text;
    std::vector<sam_header_line> lines;
    // Type code (first character x 256 + second) -> the lines of that type,
    // in order; `typeSlots` is the open-addressing table whose bucket order
    // decides the order of the types in the rebuilt text.
    std::map<int, std::vector<size_t>> byType;
    std::vector<int> typeSlots; // -1: empty
    int typeCount = 0;
    std::vector<sam_header_sq> sq;
    std::map<std::string, size_t> sqByName;
    std::vector<sam_header_rg> rg;
    std::map<std::string, size_t> rgById;
    std::vector<sam_header_pg> pg;
    std::map<std::string, size_t> pgById;
    std::vector<int> pgEnds; // rows no other program names in PP, in row order
};

std::unique_ptr<sam_header> sam_header_new();
// Parses a whole text (a null text gives an empty header) and links the
// programs; null after a parse failure, whose message (with the failing line
// and its number) is left in `err`.
std::unique_ptr<sam_header> sam_header_parse(const char* text, size_t length, std::string* err = nullptr);
// Appends text and parses its lines: 0, or -1 with the message in `err`;
// lines before the failing one stay.
int sam_header_add_lines(sam_header& h, const char* text, size_t length, std::string* err = nullptr);
// Appends one line of the type with key/value pairs; its order within its
// type.
int sam_header_add_line(sam_header& h, const char type[2],
                        const std::vector<std::pair<std::string, std::string>>& pairs);
// The line of the type (with a key: the one whose tag has that value; SQ/SN
// and RG/ID and PG/ID through their tables), or -1.
long sam_header_find_line(const sam_header& h, const char type[2], const char* key, const char* value);
// The index of the line's first tag with the key, or -1.
long sam_header_find_tag(const sam_header& h, size_t line, const char key[2]);
// Replaces each key's tag in place, or appends it.
int sam_header_set_tags(sam_header& h, size_t line,
                        const std::vector<std::pair<std::string, std::string>>& pairs);
// Rebuilds the text from the lines.
int sam_header_rebuild_text(sam_header& h);
const sam_header_rg* sam_header_find_read_group(const sam_header& h, const char* id);
// Links every program to the one its first PP tag names: 0, or -1 when some
// PP names no program.
int sam_header_link_programs(sam_header& h);

} // namespace quiravel
