// Line-oriented reading of small text files (BED, Picard interval lists,
// VCF records read as intervals, files of interval strings, FASTA indexes),
// and the two field splitters they share.
#pragma once

#include <cstddef>
#include <vector>

namespace quiravel {

class IOHandle;

// Reads whole lines from a handle into one reused buffer, however long the
// line: a record is never judged on a truncated prefix.
class LineReader {
public:
    explicit LineReader(IOHandle* h) : h_(h), buf_(1024) {}

    // Reads the next line. Returns false at the end of the stream or on a
    // read failure (see failed()). The line is NUL-terminated, without its
    // newline, and may be modified by the caller until the next call.
    bool next();

    char* line() { return buf_.data(); }
    size_t length() const { return len_; }
    // Number of lines read so far, counted from 1.
    int lineNo() const { return lineNo_; }
    bool failed() const { return failed_; }
    // After a read failure: the one line on standard error that tells which
    // part of the file (`part`: "file" or "header") could not be read, where,
    // and the handle's reason.
    void reportFailure(const char* part) const;

private:
    IOHandle* h_;
    std::vector<char> buf_;
    size_t len_ = 0;
    int lineNo_ = 0;
    bool failed_ = false;
};

// Splits at runs of blanks: leading white space is skipped and trailing white
// space cut off; fields end at a tab or a space, spaces after a space are
// skipped, and an empty field (a tab followed by white space, two tabs) ends
// the list. Fields are NUL-terminated in place. Returns the field count.
// With `cutShort`, it is told whether an empty field ended the list before
// the line's last word: a field left out, which a reader that takes every
// field of a line refuses rather than read the line as its first words.
size_t splitWords(char* line, std::vector<char*>& fields, bool* cutShort = nullptr);

// Trims leading and trailing white space, then splits at every tab; empty
// fields stay fields, so an empty line gives one empty field. Fields are
// NUL-terminated in place. Returns the field count.
size_t splitTabs(char* line, std::vector<char*>& fields);

// Cuts leading and trailing white space off a NUL-terminated line, in place;
// returns the first kept character.
char* trimLine(char* line);

} // namespace quiravel
