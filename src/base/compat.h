// Digests and the small text helpers of request signing, on OpenSSL's EVP
// interface. Every result is a byte string (raw digest bytes unless the name
// says hex or base64); a list of lines is hashed joined by "\n" with no
// newline after the last, which is how signing strings are built.
//
// These functions have no failure path: OpenSSL's digests cannot fail on
// memory they are handed, and a signer that got a wrong value would only
// see the server refuse it.
#pragma once

#include <string>
#include <vector>

namespace quiravel {

std::string sha256(const std::string& data);
std::string sha256Lines(const std::vector<std::string>& lines);
std::string hmacSha256(const std::string& key, const std::string& message);
std::string hmacSha256Lines(const std::string& key, const std::vector<std::string>& lines);
std::string hmacSha1(const std::string& key, const std::string& message);
// base64, without line breaks, of the HMAC-SHA1 of `message` under `key`.
std::string hmacSha1Base64(const std::string& key, const std::string& message);
// base64, without line breaks, of the MD5 of `data`.
std::string md5Base64(const std::string& data);

// Two lower-case hex digits per byte, high nibble first.
std::string lowerHex(const std::string& bytes);
// Copies with every ASCII letter mapped; other bytes stay as they are.
std::string lowerCase(const std::string& text);
std::string upperCase(const std::string& text);
// The text between the first and the last byte that is neither a blank nor a
// tab; empty when there is none.
std::string trimSpaceTab(const std::string& text);

} // namespace quiravel
