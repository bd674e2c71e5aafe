// The chunk index file (".chunks.idx"): the chunks of a set of chunk files
// as text, one line per chunk:
//
//     NAME[INDEX] START END
//
// NAME the chunk file, INDEX the chunk's number in it (from 0), START and
// END the positions (BGZF virtual offsets, signed decimal) of its first
// record and of the first record after it. A line that holds only a name
// lists a whole BAM file as one chunk, from its first record to its end.
//
// Neither function throws: errors are written to standard error, naming the
// file (and line), and the result is false.
#pragma once

#include <string>
#include <vector>

#include "readdata/reads/BamChunkImpl.h"

namespace quiravel {

// Writes one line per chunk of every entry (an entry with fewer than two
// offsets writes none) to `path`, replacing it only once complete.
bool writeChunkIndex(const std::vector<MultiChunkFileInfo>& files, const std::string& path);

// Reads a chunk index into `files`, which it replaces (on failure they are
// left as they were). Consecutive lines of one name make one entry; a
// name seen again after another name's lines starts a new entry. A chunk
// must start where the previous chunk of its entry ended. Names may be of
// any length but cannot contain "[" or white space. Empty lines are
// skipped; any other line that is neither "NAME" nor "NAME[i] START END"
// is an error, as is a whole-file line naming a file that does not open as
// BAM.
bool readChunkIndex(std::vector<MultiChunkFileInfo>& files, const std::string& path);

} // namespace quiravel
