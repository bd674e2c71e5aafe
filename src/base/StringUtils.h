// Small text utilities over one separator character, shared by the HTTP
// stack (header values, query strings, proxy exception lists) and the
// configuration readers.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quiravel {

// Splits at every `sep`, keeping empty fields: "a,,b," gives "a", "", "b",
// "" and the empty text gives one empty field.
std::vector<std::string> splitByChar(const std::string& text, char sep);

// Splits at runs of spaces and tabs: blanks at either end are skipped and no
// field is empty, so a blank text gives none.
std::vector<std::string> splitBlanks(const std::string& text);

// Concatenates `parts`, writing `sep` before an element only when the text
// built so far is not empty (so leading empty elements add no separator).
std::string join(const std::vector<std::string>& parts, char sep);

// The URL as it may be shown: a password becomes "***" ("user:***@") and a
// query "?***", since either may carry a credential or a signature.
std::string redactURL(const std::string& url);

// A word of a command line as it may be shown: redactURL of a word holding a
// URL ("-i", "--known_sites=https://..."), any other word as it is.
std::string redactCommandWord(const std::string& word);

// Appends printf-style text to `out`, at any length.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace quiravel
