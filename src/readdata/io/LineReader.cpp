/*
 * Gathers a line of any length in one growing buffer, then cuts it into fields without copying.
 * Both splitters trim the line first and put NULs over the separators, so fields point into the
 * line itself and those of a reader's line hold only until the next read. A read failure is kept,
 * and later reads return false at once.
 */
#include "readdata/io/LineReader.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "readdata/io/IOHandle.h"

namespace quiravel {

bool LineReader::next() {
    if (failed_) return false;
    len_ = 0;
    for (;;) {
        // One byte and the NUL must still fit: with 1023 bytes held in 1024, the buffer doubles to
        // 2048 and keeps them.
        if (buf_.size() - len_ < 2) buf_.resize(buf_.size() * 2);
        ssize_t r = h_->read_until(buf_.data() + len_, buf_.size() - len_ - 1, '\n');
        if (r < 0) {
            failed_ = true;
            return false;
        }
        if (r == 0) break;
        len_ += (size_t)r;
        if (buf_[len_ - 1] == '\n') {
            buf_[--len_] = '\0';
            ++lineNo_;
            return true;
        }
    }
    if (len_ == 0) return false; // the end of the stream
    buf_[len_] = '\0';           // a last line without its newline
    ++lineNo_;
    return true;
}

void LineReader::reportFailure(const char* part) const {
    fprintf(stderr, "Failed to read %s at line %d: %s\n", part, lineNo_, h_->strerror());
}

size_t splitWords(char* line, std::vector<char*>& fields, bool* cutShort) {
    fields.clear();
    if (cutShort) *cutShort = false;
    char* p = trimLine(line);
    while (*p) {
        char* f = p;
        while (*p && *p != '\t' && *p != ' ') ++p;
        if (p == f) {
            // An empty field ends the list; the line's end is not white
            // space (it was cut off), so a word follows it.
            if (cutShort) *cutShort = true;
            break;
        }
        fields.push_back(f);
        if (!*p) break;
        char sep = *p;
        *p++ = '\0';
        // Spaces are skipped only after a space: "a  b" gives two fields, but "a \tb" meets the
        // tab as an empty field and stops after "a".
        if (sep == ' ')
            while (*p == ' ') ++p;
    }
    return fields.size();
}

size_t splitTabs(char* line, std::vector<char*>& fields) {
    fields.clear();
    char* p = trimLine(line);
    fields.push_back(p);
    for (; *p; ++p) {
        if (*p == '\t') {
            *p = '\0';
            fields.push_back(p + 1);
        }
    }
    return fields.size();
}

char* trimLine(char* line) {
    char* p = line;
    while (*p && isspace((unsigned char)*p)) ++p;
    char* e = p + strlen(p);
    while (e > p && isspace((unsigned char)e[-1])) *--e = '\0';
    return p;
}

} // namespace quiravel
