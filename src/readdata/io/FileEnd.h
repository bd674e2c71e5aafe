// How a data file ends, told from its last bytes alone: a copy that was
// interrupted, or a file whose writer stopped, reads as a shorter file that
// looks sound up to where it stops. A BGZF file ends with the fixed
// end-of-file block, and the text of a line-based file ends with a line
// feed; a file without them was cut short.
//
// Only the end is read (a seek, then the BGZF blocks back from the end,
// past any empty blocks, or for plain text the bytes back from the end), so
// a check costs the same for a part of any size. A text file cut exactly at
// a line end cannot be told from a whole one by its bytes: its last line
// says more to a reader that knows what that line must be.
#pragma once

#include <string>

namespace quiravel {

class FileEnd {
public:
    // What the file at `path` lacks at its end, in words that complete "it
    // ends without ...": "the end-of-file block of a BGZF file" for a BGZF
    // (or gzip) file without it, "a line feed after its last line" for text
    // (BGZF text too) whose last byte is another; for BGZF text, the last
    // byte of the last block that holds data. "" for a whole file, and
    // for what this cannot tell: an empty file, one that cannot be opened or
    // read (its reader says why), a pipe or a device.
    static std::string whatIsMissing(const std::string& path);

    // The last line of the text file at `path`, plain or BGZF, without its
    // line feed. It may begin blocks before the last one when the line is
    // long or the last blocks hold little. False when that cannot be told
    // here: the file cannot be opened or read, holds no byte, is a pipe or
    // a device, or is BGZF data without its end-of-file block or whose
    // blocks cannot be found or read (its reader names the damage).
    static bool lastLine(const std::string& path, std::string& line);
};

} // namespace quiravel
