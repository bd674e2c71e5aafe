#include "algo/ModelFile.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/Env.h"
#include "base/Logger.h"
#include "base/StreamText.h"
#include "base/base64.h"
#include "external/json/LimitedJson.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

namespace {

Logger logger("ModelFile");

const char kMagic[4] = {'M', 'B', 'N', 'D'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kSchemeCompressed = 0;
constexpr uint8_t kSchemeSealed = 1;
constexpr size_t kPreambleSize = 10;
constexpr size_t kIvSize = 16;
// zlib cannot expand data by more than about 1032 to 1: a recorded length
// beyond what the stream could hold is damage, not a reason to allocate.
constexpr uint64_t kMaxInflateRatio = 1100;
// The OpenSSL and zlib calls take int or uInt lengths: data goes in pieces.
constexpr size_t kPiece = size_t(1) << 30;

const char* const kSealSetting = "QUIRAVEL_MODEL_SEAL_CERT";
const char* const kOpenSetting = "QUIRAVEL_MODEL_OPEN_KEY";

// The key settings, read once: empty means not set.
struct KeySettings {
    std::string sealPath;
    std::string openPath;
};

const KeySettings& keySettings() {
    static const KeySettings s{Env::getString(kSealSetting), Env::getString(kOpenSetting)};
    return s;
}

struct PKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct DecoderFree {
    void operator()(OSSL_DECODER_CTX* p) const { OSSL_DECODER_CTX_free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Key file bytes, cleared when they go.
class KeyBytes {
public:
    ~KeyBytes() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    std::vector<unsigned char>& bytes() { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// Key files are small; anything larger is not a key.
constexpr size_t kMaxKeyFile = 1 << 20;

// Reads a local key file straight into `out`, whose storage is reserved once
// so that no moved-from copy of the bytes is left behind. False with errno
// set on failure.
bool readKeyFile(const std::string& path, KeyBytes& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<unsigned char>& b = out.bytes();
    b.resize(kMaxKeyFile + 1);
    size_t got = 0;
    int e = 0;
    while (got < b.size()) {
        const ssize_t n = ::read(fd, b.data() + got, b.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) e = errno;
        if (n <= 0) break;
        got += (size_t)n;
    }
    ::close(fd);
    if (e == 0 && got > kMaxKeyFile) e = EFBIG;
    OPENSSL_cleanse(b.data() + got, b.size() - got);
    b.resize(got);
    errno = e;
    return e == 0;
}

// Refuses every pass phrase request: key files are not encrypted, and a
// library run must never stop to prompt.
int noPassphrase(char*, size_t, size_t*, const OSSL_PARAM[], void*) {
    return 0;
}
int noPemPassphrase(char*, int, int, void*) {
    return 0;
}

// An RSA key from DER or PEM bytes through the decoders; `selection` picks a
// public or a private key.
PKey decodeRsaKey(const unsigned char* data, size_t len, int selection) {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> dctx(
        OSSL_DECODER_CTX_new_for_pkey(&key, nullptr, nullptr, "RSA", selection, nullptr, nullptr));
    if (!dctx) return nullptr;
    OSSL_DECODER_CTX_set_passphrase_cb(dctx.get(), noPassphrase, nullptr);
    const unsigned char* p = data;
    size_t left = len;
    if (OSSL_DECODER_from_data(dctx.get(), &p, &left) != 1) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return PKey(key);
}

void logKeyFailure(const char* setting, const std::string& path, const char* why) {
    logger.error("%s file %s: %s", setting, path.c_str(), why);
}

// The sealing key of QUIRAVEL_MODEL_SEAL_CERT: a certificate's key or a
// public key. Null (after one log line) when it cannot be used.
PKey loadSealKey(const std::string& path) {
    KeyBytes file;
    if (!readKeyFile(path, file)) {
        logKeyFailure(kSealSetting, path, strerror(errno));
        return nullptr;
    }
    const std::vector<unsigned char>& b = file.bytes();
    PKey key;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(b.data(), (int)b.size()));
    std::unique_ptr<X509, X509Free> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPemPassphrase, nullptr)
                                             : nullptr);
    if (!cert) {
        const unsigned char* p = b.data();
        cert.reset(d2i_X509(nullptr, &p, (long)b.size()));
    }
    if (cert)
        key.reset(X509_get_pubkey(cert.get()));
    else
        key = decodeRsaKey(b.data(), b.size(), EVP_PKEY_PUBLIC_KEY);
    ERR_clear_error();
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
        logKeyFailure(kSealSetting, path, "not an X.509 certificate or RSA public key");
        return nullptr;
    }
    return key;
}

// The opening key of QUIRAVEL_MODEL_OPEN_KEY; the file's bytes are cleared
// before this returns.
PKey loadOpenKey(const std::string& path) {
    KeyBytes file;
    if (!readKeyFile(path, file)) {
        logKeyFailure(kOpenSetting, path, strerror(errno));
        return nullptr;
    }
    PKey key = decodeRsaKey(file.bytes().data(), file.bytes().size(), EVP_PKEY_KEYPAIR);
    ERR_clear_error();
    if (!key) {
        logKeyFailure(kOpenSetting, path, "not an unencrypted RSA private key");
        return nullptr;
    }
    return key;
}

void putU32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += (char)(uint8_t)(v >> s);
}

uint32_t getU32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

bool deflateAll(const std::string& in, std::string& out) {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    out.resize(deflateBound(&zs, (uLong)in.size()));
    zs.next_in = (Bytef*)in.data();
    zs.next_out = (Bytef*)&out[0];
    size_t inLeft = in.size(), outLeft = out.size();
    int rc = Z_OK;
    while (rc == Z_OK) {
        const size_t inPiece = std::min(inLeft, kPiece), outPiece = std::min(outLeft, kPiece);
        zs.avail_in = (uInt)inPiece;
        zs.avail_out = (uInt)outPiece;
        rc = deflate(&zs, inPiece == inLeft ? Z_FINISH : Z_NO_FLUSH);
        inLeft -= inPiece - zs.avail_in;
        outLeft -= outPiece - zs.avail_out;
        if (rc == Z_BUF_ERROR && outLeft > 0) rc = Z_OK; // only a piece boundary
    }
    const bool ok = rc == Z_STREAM_END;
    out.resize(out.size() - outLeft);
    deflateEnd(&zs);
    return ok;
}

// Inflates one complete zlib stream that must hold exactly `len` bytes and
// nothing after it.
bool inflateExact(const unsigned char* in, size_t inLen, uint32_t len, std::string& out) {
    if ((uint64_t)len > (uint64_t)inLen * kMaxInflateRatio + 1024) return false;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) return false;
    // One spare byte shows a stream that holds more than recorded.
    out.assign((size_t)len + 1, '\0');
    zs.next_in = const_cast<Bytef*>(in);
    zs.next_out = (Bytef*)&out[0];
    size_t inLeft = inLen, outLeft = out.size();
    int rc = Z_OK;
    while (rc == Z_OK) {
        const size_t inPiece = std::min(inLeft, kPiece), outPiece = std::min(outLeft, kPiece);
        zs.avail_in = (uInt)inPiece;
        zs.avail_out = (uInt)outPiece;
        rc = inflate(&zs, Z_NO_FLUSH);
        inLeft -= inPiece - zs.avail_in;
        outLeft -= outPiece - zs.avail_out;
        if (rc == Z_BUF_ERROR && inLeft > 0 && outLeft > 0) rc = Z_OK;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || inLeft != 0 || out.size() - outLeft != len) return false;
    out.resize(len);
    return true;
}

// Runs the cipher over [in, in + len) and appends to out.
bool cipherAll(EVP_CIPHER_CTX* c, bool seal, const unsigned char* in, size_t len, std::string& out) {
    const size_t base = out.size();
    out.resize(base + len + EVP_MAX_BLOCK_LENGTH);
    unsigned char* dst = (unsigned char*)&out[base];
    size_t done = 0;
    for (size_t at = 0; at < len;) {
        const int piece = (int)std::min(len - at, kPiece);
        int n = 0;
        const int rc = seal ? EVP_SealUpdate(c, dst + done, &n, in + at, piece)
                            : EVP_OpenUpdate(c, dst + done, &n, in + at, piece);
        if (rc != 1) return false;
        done += (size_t)n;
        at += (size_t)piece;
    }
    int n = 0;
    const int rc = seal ? EVP_SealFinal(c, dst + done, &n) : EVP_OpenFinal(c, dst + done, &n);
    if (rc != 1) return false;
    out.resize(base + done + (size_t)n);
    return true;
}

// The binary block of a payload, before base64.
bool encodeBlock(const std::string& payload, std::string& block) {
    if (payload.size() > 0xffffffffull) return false;
    std::string z;
    if (!deflateAll(payload, z)) return false;
    const KeySettings& keys = keySettings();
    block.assign(kMagic, sizeof kMagic);
    block += (char)kVersion;
    block += (char)(keys.sealPath.empty() ? kSchemeCompressed : kSchemeSealed);
    putU32(block, (uint32_t)payload.size());
    if (keys.sealPath.empty()) {
        block += z;
        return true;
    }
    PKey pub = loadSealKey(keys.sealPath);
    if (!pub) return false;
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!c) return false;
    std::vector<unsigned char> wrapped((size_t)EVP_PKEY_get_size(pub.get()));
    unsigned char* wrappedOut[1] = {wrapped.data()};
    int wrappedLen = 0;
    unsigned char iv[kIvSize];
    EVP_PKEY* pubs[1] = {pub.get()};
    const bool ok = EVP_SealInit(c.get(), EVP_aes_128_cbc(), wrappedOut, &wrappedLen, iv, pubs, 1) == 1 &&
                    wrappedLen > 0 && wrappedLen <= 0xffff &&
                    EVP_CIPHER_CTX_get_iv_length(c.get()) == (int)kIvSize;
    if (!ok) {
        ERR_clear_error();
        return false;
    }
    block += (char)(uint8_t)(wrappedLen >> 8);
    block += (char)(uint8_t)wrappedLen;
    block.append((const char*)wrapped.data(), (size_t)wrappedLen);
    block.append((const char*)iv, kIvSize);
    if (!cipherAll(c.get(), true, (const unsigned char*)z.data(), z.size(), block)) {
        ERR_clear_error();
        return false;
    }
    return true;
}

bool decodeBlock(const unsigned char* p, size_t n, std::string& payload) {
    if (n < kPreambleSize || memcmp(p, kMagic, sizeof kMagic) != 0 || p[4] != kVersion) return false;
    const uint8_t scheme = p[5];
    const uint32_t len = getU32(p + 6);
    p += kPreambleSize;
    n -= kPreambleSize;
    if (scheme == kSchemeCompressed) return inflateExact(p, n, len, payload);
    if (scheme != kSchemeSealed || n < 2) return false;
    const size_t wrappedLen = (size_t)p[0] << 8 | p[1];
    p += 2;
    n -= 2;
    if (wrappedLen == 0 || n < wrappedLen + kIvSize) return false;
    const unsigned char* wrapped = p;
    const unsigned char* iv = p + wrappedLen;
    p += wrappedLen + kIvSize;
    n -= wrappedLen + kIvSize;
    const std::string& keyPath = keySettings().openPath;
    if (keyPath.empty()) {
        logger.error("the model file is sealed and %s is not set", kOpenSetting);
        return false;
    }
    PKey priv = loadOpenKey(keyPath);
    if (!priv) return false;
    CipherCtx c(EVP_CIPHER_CTX_new());
    std::string z;
    const bool ok = c &&
                    EVP_OpenInit(c.get(), EVP_aes_128_cbc(), wrapped, (int)wrappedLen, iv, priv.get()) > 0 &&
                    cipherAll(c.get(), false, p, n, z);
    priv.reset();
    c.reset();
    ERR_clear_error();
    return ok && inflateExact((const unsigned char*)z.data(), z.size(), len, payload);
}

// Every line of the header text begins with "#".
bool headerLinesMarked(const std::string& h) {
    for (size_t at = 0; at < h.size();) {
        if (h[at] != '#') return false;
        const size_t nl = h.find('\n', at);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return true;
}

// The top-level keys of a bundle's document that a reader of the program
// takes, whichever bundle it reads: the variant callers' --model, the
// germline model's apply and training, the repeat caller, the somatic
// model's apply, and the long-read candidate model.
const char* const kReadKeys[] = {
    "algo_name",      "algo_param", "model_ID",    "model_params", "model_version", "SNP_features",
    "INDEL_features", "SNP_model",  "INDEL_model", "repeat_model", "Models",        "Features",
    "model_id",       "features",   "LGBM",        "ModelType",    "other_options",
};

// The names of a bundle's model_params that a reader takes: the germline
// model's apply reads its mirror mode there.
const char* const kReadModelParams[] = {"mirror"};

// Collects the keys of a document's top-level object, and those of its
// model_params object, without building it; the parse keeps its own stack,
// so no nesting is too deep for it.
struct TopKeys : nlohmann::json_sax<nlohmann::json> {
    std::vector<std::string> keys;
    std::vector<std::string> params; // the keys of model_params
    int depth = 0;
    bool closed = false;   // the top-level object ended
    bool inParams = false; // model_params is the open object
    std::string lastTopKey;
    bool level(int by) {
        depth += by;
        if (depth == 0) closed = true;
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        if (depth == 1 && lastTopKey == "model_params") inParams = true;
        return level(1);
    }
    bool key(string_t& k) override {
        if (depth == 1) {
            keys.push_back(k);
            lastTopKey = k;
        } else if (depth == 2 && inParams) {
            params.push_back(k);
        }
        return true;
    }
    bool end_object() override {
        if (depth == 2) inParams = false;
        return level(-1);
    }
    bool start_array(std::size_t) override { return level(1); }
    bool end_array() override { return level(-1); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

// Warns, once for each file, of a key of the bundle's document that no
// reader takes: it is read without it, and the user is told. A payload
// that is no JSON object is its reader's to judge.
void warnOfUnreadKeys(const std::string& path, const std::string& payload) {
    size_t end = payload.size();
    // Some documents end in NUL bytes; they are no JSON text.
    while (end > 0 && payload[end - 1] == '\0') --end;
    const size_t at = payload.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || at >= end || payload[at] != '{') return;
    TopKeys sax;
    if (!nlohmann::json::sax_parse(payload.begin() + (long)at, payload.begin() + (long)end, &sax) ||
        !sax.closed)
        return;
    std::vector<std::string> unread, unreadParams;
    for (const std::string& k : sax.keys)
        if (std::find(std::begin(kReadKeys), std::end(kReadKeys), k) == std::end(kReadKeys))
            unread.push_back(k);
    // A misspelt mirror was ignored by the training too, so the bundle is
    // read as it was trained; the user is told which name was meant.
    for (const std::string& k : sax.params)
        if (std::find(std::begin(kReadModelParams), std::end(kReadModelParams), k) ==
            std::end(kReadModelParams))
            unreadParams.push_back(k);
    if (unread.empty() && unreadParams.empty()) return;
    static std::mutex lock;
    static std::set<std::string> warned;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!warned.insert(path).second) return;
    }
    for (const std::string& k : unread)
        fprintf(stderr, "Warning: the model file %s holds the key %s, which no reader takes: it is ignored\n",
                path.c_str(), LimitedJson::shown(k).c_str());
    std::string held;
    for (const char* k : kReadModelParams) held += std::string(held.empty() ? "" : ", ") + k;
    for (const std::string& k : unreadParams)
        fprintf(stderr,
                "Warning: the model file %s holds the key %s in model_params, which no reader takes: it is "
                "ignored; model_params holds %s\n",
                path.c_str(), LimitedJson::shown(k).c_str(), held.c_str());
}

} // namespace

namespace {

// The whole of a model file; false after a message when it cannot be read.
// Readers may read one model more than once (checked at set-up, then
// loaded): one given as a pipe is read from its kept bytes.
bool readModelText(const std::string& path, std::string& text) {
    if (StreamText::isStream(path)) {
        const std::string* kept = StreamText::bytes(path);
        if (!kept) {
            fprintf(stderr, "Failed to open model file %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        text = *kept;
        return true;
    }
    std::unique_ptr<IOHandle> h = IOHandle::open(path.c_str(), "r");
    if (!h) {
        fprintf(stderr, "Failed to open model file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    const int64_t size = h->size();
    // A hint only: a directory or device may report any size.
    if (size > 0 && size < (int64_t(1) << 32)) text.reserve((size_t)size);
    char buf[65536];
    for (;;) {
        const ssize_t n = h->read(buf, sizeof buf);
        if (n < 0) {
            fprintf(stderr, "Failed to read model file %s: %s\n", path.c_str(), h->strerror());
            return false;
        }
        if (n == 0) break;
        text.append(buf, (size_t)n);
    }
    h->close();
    return true;
}

} // namespace

bool readModelFile(const std::string& path, std::string& header, std::string& payload) {
    std::string text;
    if (!readModelText(path, text)) return false;

    size_t at = 0;
    std::string head;
    while (at < text.size() && text[at] == '#') {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        head.append(text, at, end - at);
        at = end;
    }
    // The body is exactly the base64 of one block: text that is not its
    // canonical form (stray characters, altered padding bits) is damage.
    std::string body;
    body.reserve(text.size() - at);
    for (size_t i = at; i < text.size(); ++i)
        if (text[i] != '\n' && text[i] != '\r') body += text[i];
    std::vector<unsigned char> block;
    const long n = body.empty() ? -1 : base64Decode(body, block);
    std::string out;
    if (n <= 0 || base64Encode(block.data(), (size_t)n, true) != body ||
        !decodeBlock(block.data(), (size_t)n, out)) {
        fprintf(stderr, "Failed to decode model data\n");
        return false;
    }
    warnOfUnreadKeys(path, out);
    header += head;
    payload.swap(out);
    return true;
}

bool writeModelFile(const std::string& path, const std::string& header, const std::string& payload) {
    // Everything is encoded before the file is created, so that a payload
    // that cannot be encoded leaves no file behind.
    std::string text = header;
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::string block;
    if (!headerLinesMarked(text) || !encodeBlock(payload, block)) {
        fprintf(stderr, "Failed to encode model data\n");
        return false;
    }
    text += base64Encode(block.data(), block.size(), false);
    block.clear();

    std::unique_ptr<IOHandle> h = IOHandle::open(path.c_str(), "w");
    if (!h) {
        fprintf(stderr, "Failed to create model file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    const bool ok = h->write(text.data(), text.size()) == (ssize_t)text.size() && h->close() == 0;
    if (!ok) {
        h->close();
        fprintf(stderr, "Failed to write to model file %s: %s\n", path.c_str(), h->strerror());
        // A partial bundle would fail to decode; removing it says so plainly.
        // Only a regular file goes: a device such as /dev/full stays.
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
        return false;
    }
    return true;
}

} // namespace quiravel
