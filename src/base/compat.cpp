/*
 * Computes digests and HMACs through OpenSSL and does ASCII-only text clean-up. The public hash
 * functions end in one of two helpers that feed a list of lines to a context; a single message
 * travels as a list of one, so no newline is added to it. The base64 variants encode the raw bytes
 * those helpers return.
 */
#include "base/compat.h"

#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "base/base64.h"

namespace quiravel {

namespace {

// These deleters let unique_ptr release the OpenSSL handles on every way out, including an
// exception while the result string is built.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Feeds the pieces in place instead of building a joined copy: {"a", "b"} hashes the same three
// bytes as the single text "a\nb", and an empty list hashes no bytes.
std::string digestLines(const EVP_MD* md, const std::vector<std::string>& lines) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), md, nullptr);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) EVP_DigestUpdate(ctx.get(), "\n", 1);
        EVP_DigestUpdate(ctx.get(), lines[i].data(), lines[i].size());
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &n);
    // The length is passed explicitly because a digest may contain zero bytes, which would cut a C
    // string short.
    return std::string((const char*)out, n);
}

std::string hmacLines(const char* digest, const std::string& key, const std::vector<std::string>& lines) {
    // The MAC algorithm is fetched once per process; contexts are per call,
    // so concurrent signers share nothing mutable.
    static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    // Length 0 makes OpenSSL measure the name itself, so it must be zero-terminated. The parameter
    // type wants a non-const pointer, hence the cast; the end marker closes the array.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(digest), 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx.get(), (const unsigned char*)key.data(), key.size(), params);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) EVP_MAC_update(ctx.get(), (const unsigned char*)"\n", 1);
        EVP_MAC_update(ctx.get(), (const unsigned char*)lines[i].data(), lines[i].size());
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t n = 0;
    EVP_MAC_final(ctx.get(), out, &n, sizeof out);
    return std::string((const char*)out, n);
}

} // namespace

std::string sha256(const std::string& data) {
    return digestLines(EVP_sha256(), {data});
}

std::string sha256Lines(const std::vector<std::string>& lines) {
    return digestLines(EVP_sha256(), lines);
}

std::string hmacSha256(const std::string& key, const std::string& message) {
    return hmacLines("SHA256", key, {message});
}

std::string hmacSha256Lines(const std::string& key, const std::vector<std::string>& lines) {
    return hmacLines("SHA256", key, lines);
}

std::string hmacSha1(const std::string& key, const std::string& message) {
    return hmacLines("SHA1", key, {message});
}

std::string hmacSha1Base64(const std::string& key, const std::string& message) {
    std::string mac = hmacSha1(key, message);
    // The flag matters even for short results: the 20-byte MAC becomes 28 characters, and without
    // it a newline would follow them.
    return base64Encode(mac.data(), mac.size(), true);
}

std::string md5Base64(const std::string& data) {
    std::string d = digestLines(EVP_md5(), {data});
    return base64Encode(d.data(), d.size(), true);
}

std::string lowerHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Iterating as unsigned char keeps the table index in range: 0xAB gives 10 and 11, "ab", while
    // a negative char would shift to a negative index.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Comparing plain ranges keeps the result independent of the locale and leaves the bytes of
// multi-byte UTF-8 characters alone.
std::string lowerCase(const std::string& text) {
    std::string out = text;
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

std::string upperCase(const std::string& text) {
    std::string out = text;
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return out;
}

std::string trimSpaceTab(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    // This search must succeed, as a non-blank byte was just found. The position is inclusive: "
    // a b\t" has b = 2 and e = 4, so 3 bytes are kept.
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

} // namespace quiravel
