// Base64 text for binary data (RFC 4648 alphabet with "=" padding): HTTP
// Basic credentials, request signatures and binary blobs stored in text files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quiravel {

// The base64 text of `len` bytes. Without `noNewlines` a line end follows
// every 64 characters and the last line, the layout PEM-style files use.
std::string base64Encode(const void* data, size_t len, bool noNewlines);

// Decodes `text` into `out` and returns the number of bytes decoded. Line
// ends (and carriage returns) between groups are skipped. `out` is resized to
// the text's length, an upper bound of the result, and is not shrunk: callers
// use the count. Text that is not base64 (a character outside the alphabet,
// padding inside the text, a lone trailing character) gives -1.
long base64Decode(const std::string& text, std::vector<unsigned char>& out);

} // namespace quiravel
