#include "base/RunTag.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "base/StreamText.h"

namespace quiravel {

struct ContentDigest::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

ContentDigest::ContentDigest() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::add(const void* data, size_t size) {
    if (size > 0) EVP_DigestUpdate(state_->ctx, data, size);
}

void ContentDigest::addNumber(uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    add(bytes, sizeof bytes);
}

void ContentDigest::addText(const std::string& text) {
    addNumber(text.size());
    add(text);
}

std::string ContentDigest::hex(size_t hexDigits) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(state_->ctx, out, &n);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < n && text.size() < hexDigits; ++i) {
        text += kHex[out[i] >> 4];
        text += kHex[out[i] & 15];
    }
    text.resize(std::min(text.size(), hexDigits));
    return text;
}

namespace runtag {

namespace {

const char kKey[] = "runTag=";
const char kRowsKey[] = "rowsDigest=";

// The value of a comment line "#...KEY=value"; empty when the line is none.
std::string valueOfLine(const std::string& text, const char* key, size_t keyLength) {
    size_t p = 0;
    while (p < text.size() && text[p] == '#') ++p;
    if (p == 0 || text.compare(p, keyLength, key) != 0) return std::string();
    std::string value = text.substr(p + keyLength);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    // A line without its value is damage: it reads as a value that no run
    // wrote.
    return value.empty() ? std::string("(empty)") : value;
}

} // namespace

std::string line(const char* marker, const std::string& tag) {
    return std::string(marker) + kKey + tag + "\n";
}

std::string fromLine(const std::string& text) {
    size_t p = 0;
    while (p < text.size() && text[p] == '#') ++p;
    if (p == 0 || text.compare(p, sizeof kKey - 1, kKey) != 0) return std::string();
    std::string tag = text.substr(p + sizeof kKey - 1);
    while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r')) tag.pop_back();
    // A tag line without a tag is damage: it reads as a tag that no run
    // wrote, so that the pair is refused.
    return tag.empty() ? std::string("(empty)") : tag;
}

std::string ofTextFile(const std::string& path) {
    // Its reader reads the file too: one given as a pipe is read from its
    // kept bytes.
    std::unique_ptr<FILE, int (*)(FILE*)> f(StreamText::open(path), fclose);
    if (!f) return std::string();
    std::string text;
    for (int c = fgetc(f.get()); c == '#'; c = fgetc(f.get())) {
        text.assign(1, '#');
        while ((c = fgetc(f.get())) != EOF && c != '\n') text += static_cast<char>(c);
        const std::string tag = fromLine(text);
        if (!tag.empty() || c == EOF) return tag;
    }
    return std::string();
}

namespace {

// A meta line that says when or how the run was started.
bool isRunStartLine(const char* line) {
    if (line[0] != '#' || line[1] != '#') return false;
    const char* eq = strchr(line, '=');
    if (!eq) return false;
    const std::string key(line + 2, eq);
    return key == "fileDate" || key.find("CommandLine") != std::string::npos;
}

} // namespace

std::string ofVcfContent(const std::string& path) {
    // zlib reads a file that is not compressed as it is.
    std::unique_ptr<gzFile_s, int (*)(gzFile)> f(gzopen(path.c_str(), "rb"), gzclose);
    if (!f) return std::string();
    ContentDigest d;
    std::vector<char> buf(1 << 16);
    // The header line by line (a line longer than the buffer comes in
    // pieces, judged by its first), then the records as they come.
    bool atLineStart = true, skipping = false;
    while (gzgets(f.get(), buf.data(), (int)buf.size())) {
        const size_t n = strlen(buf.data());
        if (atLineStart) {
            if (buf[0] != '#') {
                d.add(buf.data(), n);
                break;
            }
            skipping = isRunStartLine(buf.data());
        }
        if (!skipping) d.add(buf.data(), n);
        atLineStart = n > 0 && buf[n - 1] == '\n';
    }
    int n;
    while ((n = gzread(f.get(), buf.data(), (unsigned)buf.size())) > 0) d.add(buf.data(), (size_t)n);
    int error = Z_OK;
    gzerror(f.get(), &error);
    if (n < 0 || error != Z_OK) return std::string(); // a cut file included
    return d.hex(kDigits);
}

void checkBytesTag(const std::string& who, const std::string& path, const std::string& pathOfTag,
                   const std::string& tag) {
    if (tag.empty()) return;
    const std::string own = ofVcfContent(path);
    if (own.empty()) return; // the file's own reader reports what is wrong with it
    checkPair(who, path, own, pathOfTag, tag);
}

std::string combined(std::vector<std::string> tags) {
    std::sort(tags.begin(), tags.end());
    ContentDigest d;
    d.addNumber(tags.size());
    for (const std::string& t : tags) d.addText(t);
    return d.hex(kDigits);
}

std::string rowsDigestLine(const char* marker, const std::string& digest) {
    return std::string(marker) + kRowsKey + digest + "\n";
}

std::string rowsDigestFromLine(const std::string& text) {
    return valueOfLine(text, kRowsKey, sizeof kRowsKey - 1);
}

std::string rowsDigest(const std::string& rows) {
    ContentDigest d;
    d.add(rows);
    return d.hex();
}

void checkPair(const std::string& who, const std::string& pathA, const std::string& tagA,
               const std::string& pathB, const std::string& tagB) {
    if (tagA.empty() && tagB.empty()) {
        fprintf(stderr,
                "Warning: %s: %s and %s carry no run tag; they are read as the outputs of one run "
                "without a check.\n",
                who.c_str(), pathA.c_str(), pathB.c_str());
        return;
    }
    if (tagA == tagB) return;
    if (tagA.empty() || tagB.empty()) {
        const std::string& with = tagA.empty() ? pathB : pathA;
        const std::string& without = tagA.empty() ? pathA : pathB;
        throw InvalidArgument(who + ": " + with + " carries a run tag and " + without +
                              " carries none: the two files were written by different runs; give the "
                              "outputs of one run.");
    }
    throw InvalidArgument(who + ": " + pathA + " (run tag " + tagA + ") and " + pathB + " (run tag " + tagB +
                          ") were written by different runs; give the outputs of one run.");
}

} // namespace runtag

} // namespace quiravel
