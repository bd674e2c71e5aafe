// Whether two names lead to one file, for the checks that refuse an output
// written over one of the run's own files before anything is opened.
#pragma once

#include <string>

namespace quiravel {

// True when both names exist and are one file (the same device and inode):
// a hard link, a symbolic link or a path through ".." counts as the file it
// reaches. A name that does not exist is no file, so it is the same as none.
bool sameExistingFile(const std::string& a, const std::string& b);

// sameExistingFile, or the very same text: an output not written yet is
// still taken when another file of the run is to be written under its name.
bool sameFile(const std::string& a, const std::string& b);

} // namespace quiravel
