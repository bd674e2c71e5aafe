#include "readdata/io/TextTableFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/StreamText.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

TextTableFile::TextTableFile(const std::string& path) : path_(path) {
    errno = 0;
    // A table given as a pipe is read again from its kept bytes.
    f_ = StreamText::open(path);
    if (f_) RunInputs::add(path);
}

TextTableFile::~TextTableFile() {
    if (f_) fclose(f_);
    free(buf_);
}

bool TextTableFile::next(std::string& line) {
    errno = 0;
    const ssize_t n = getline(&buf_, &cap_, f_);
    if (n < 0) {
        if (ferror(f_)) {
            const int err = errno ? errno : EIO;
            throw InvalidArgument(err_msg("%s line %d: the file cannot be read: %s\n", path_.c_str(),
                                          lineNo_ + 1, strerror(err)));
        }
        return false;
    }
    ++lineNo_;
    const size_t length = static_cast<size_t>(n);
    if (buf_[length - 1] != '\n') fail("the file ends inside this line (no line feed after it)");
    if (memchr(buf_, '\0', length - 1)) fail("a NUL byte inside the line");
    line.assign(buf_, length - 1);
    return true;
}

void TextTableFile::fail(const std::string& what, const std::string& message) const {
    std::string text = path_ + " line " + std::to_string(lineNo_) + ": " + what + "\n";
    text += message;
    throw InvalidArgument(text);
}

std::vector<std::string> TextTableFile::fields(const std::string& line, char separator) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = line.find(separator, from);
        out.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

void TextTableFile::failWithoutSampleLine(const std::string& empty) const {
    if (lineNo_ > 0)
        throw RuntimeError(
            path_ + ": the #<METADATA>SAMPLE=<name> line is missing (" + std::to_string(lineNo_) +
            (lineNo_ == 1 ? " line, not a # line)\n" : " lines, none of them a # line)\n") + empty);
    throw RuntimeError(empty);
}

void TextTableFile::close() {
    if (!f_) return;
    const bool failed = ferror(f_) != 0;
    const int err = errno;
    const int rc = fclose(f_);
    f_ = nullptr;
    if (failed || rc != 0)
        throw RuntimeError(
            err_msg("Failed to close file %s: %s\n", path_.c_str(), strerror(rc ? errno : err)));
}

} // namespace quiravel
