// The lines of a small local text table that one of the system's
// algorithms wrote (contamination and segment tables, prior tables, repeat
// models, tranches), read whole and numbered from 1, with the checks every
// such reader shares: the file is a registered input of the run, and a line
// the file ends inside (no line feed after it) or a NUL byte inside a line is
// damage, not a line.
//
// Failures are thrown as InvalidArgument with a first line naming the file
// and the line ("PATH line N: what"), followed by the reader's own message
// when it has one; the reader words everything else.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quiravel {

class TextTableFile {
public:
    // Opens `path` for reading and registers it as an input; see isOpen().
    explicit TextTableFile(const std::string& path);
    ~TextTableFile();
    TextTableFile(const TextTableFile&) = delete;
    TextTableFile& operator=(const TextTableFile&) = delete;

    // False when the file could not be opened; errno tells why.
    bool isOpen() const { return f_ != nullptr; }
    const std::string& path() const { return path_; }

    // The next line without its line feed (a carriage return before it
    // stays); false at the end of the file. Throws on a read error, on a
    // last line without its line feed and on a NUL byte in a line.
    bool next(std::string& line);
    // The number of the line last returned (0 before the first).
    int lineNo() const { return lineNo_; }

    // Throws InvalidArgument: "PATH line N: what\n", then `message` when it
    // is not empty. The line is the one last returned.
    [[noreturn]] void fail(const std::string& what, const std::string& message = "") const;

    // For a table read to its end without the #<METADATA>SAMPLE=<name> line
    // that names its sample: throws RuntimeError `empty` (the reader's
    // message for an empty table), after a line saying that line is missing
    // when the table has lines, since such a table is not empty.
    [[noreturn]] void failWithoutSampleLine(const std::string& empty) const;

    // Closes the file; a failure throws RuntimeError "Failed to close file
    // %s: %s\n".
    void close();

    // The fields of a line between separators; empty fields stay fields, so
    // n separators always give n + 1 fields.
    static std::vector<std::string> fields(const std::string& line, char separator);

private:
    std::string path_;
    FILE* f_ = nullptr;
    char* buf_ = nullptr;
    size_t cap_ = 0;
    int lineNo_ = 0;
};

} // namespace quiravel
