// The last line of a text file, plain or BGZF-compressed, read from the
// file's end: a check of how a part ends costs the same for a part of any
// size.
//
// Only the end is read: the blocks (or, for plain text, the bytes) back from
// the end until the one in which the last line begins, which may lie before
// the last block when the line is long or the last block holds little.
#pragma once

#include <string>

namespace quiravel {

class LastLine {
public:
    // The last line of the file at `path`, without its line feed. False when
    // that cannot be told here: the file cannot be opened or read, holds no
    // byte, is a pipe or a device, or is BGZF data without its end-of-file
    // block or whose blocks cannot be found or read (its reader names the
    // damage).
    static bool read(const std::string& path, std::string& line);
};

} // namespace quiravel
