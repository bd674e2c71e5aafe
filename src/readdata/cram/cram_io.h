// The lowest layer of CRAM reading: the integer encodings (ITF8, LTF8), the
// file definition, container headers and blocks, and uncompressing a block
// with its method.
//
// A CRAM file is untrusted input. Everything here reads from memory the
// caller already holds (a container's bytes are read whole before they are
// parsed) through CramCursor, which never moves past its end: a read past it
// yields 0 and marks the cursor bad, and the caller checks `bad` once after a
// group of reads. Sizes, counts and ids are checked before they are used.
//
// Functions of this layer do not throw; they return false (or null) and leave
// a message in the caller's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class IOHandle;

// Error-flag bits of a CRAM reader.
enum : int {
    CRAM_ERR_LIBRARY = 1,
    CRAM_ERR_HEADER = 2,
    CRAM_ERR_TRUNCATED = 4,
    CRAM_ERR_USAGE = 8,
    CRAM_ERR_MEMORY = 16,
    CRAM_ERR_REFERENCE = 32,
    CRAM_ERR_OTHER = 64
};

// Block compression methods as stored in the file.
enum : int {
    CRAM_RAW = 0,
    CRAM_GZIP = 1,
    CRAM_BZIP2 = 2,
    CRAM_LZMA = 3,
    CRAM_RANS = 4,
    CRAM_RANSNX16 = 5,
    CRAM_ARITH = 6,
    CRAM_FQZCOMP = 7,
    CRAM_TOK3 = 8
};

// Block content types.
enum : int {
    CRAM_FILE_HEADER = 0,
    CRAM_COMPRESSION_HEADER = 1,
    CRAM_MAPPED_SLICE = 2,
    CRAM_UNMAPPED_SLICE = 3,
    CRAM_EXTERNAL = 4,
    CRAM_CORE = 5
};

// A bounded reader over bytes held elsewhere.
struct CramCursor {
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;
    bool bad = false;

    CramCursor() = default;
    CramCursor(const uint8_t* data, size_t n) : p(data), end(data + n) {}
    size_t left() const { return static_cast<size_t>(end - p); }
    uint8_t byte() {
        if (p >= end) {
            bad = true;
            return 0;
        }
        return *p++;
    }
    int32_t itf8();
    int64_t ltf8();
    uint32_t le32();
    // The next n bytes (null and bad when fewer are left).
    const uint8_t* take(size_t n);
};

// Versions packed as major * 256 + minor.
inline int cramVersion(int major, int minor) {
    return major * 256 + minor;
}

struct cram_block {
    int method = 0;
    int orig_method = 0;
    int content_type = 0;
    int content_id = 0;
    int32_t comp_size = 0;
    int32_t uncomp_size = 0;
    uint32_t crc32 = 0;
    std::vector<uint8_t> data; // uncomp_size bytes once uncompressed
    // Reading cursors: the byte position and the bit within it (7 = most
    // significant next).
    size_t byte = 0;
    int bit = 7;
};

struct cram_container {
    int32_t length = 0;
    int32_t ref_seq_id = 0;
    int32_t ref_seq_start = 0;
    int32_t ref_seq_span = 0;
    int32_t num_records = 0;
    int64_t record_counter = 0;
    int64_t num_bases = 0;
    int32_t num_blocks = 0;
    std::vector<int32_t> landmark;
    uint32_t crc32 = 0;
    int64_t file_offset = 0; // the container's first byte in the file
    int32_t header_size = 0; // bytes of the header as read

    bool isEof() const { return num_records == 0 && ref_seq_id == -1 && ref_seq_start == 4542278; }
};

// Reads the 26-byte file definition; false with a message for a wrong magic,
// a short file or a major version above 3.
bool cram_read_file_def(IOHandle* io, int* major, int* minor, std::string& err);

// Reads one container header from the stream. Returns 1 with the header
// filled, 0 at a clean end of the stream (nothing left), -1 on a short or
// damaged header (message in err). With checkCrc, a 3.x header CRC mismatch
// fails with "Container header CRC32 failure".
int cram_read_container(IOHandle* io, int version, bool checkCrc, cram_container& c, std::string& err);

// Parses one block from the cursor (the bytes of a container). The block's
// data stays compressed; false with a message when it runs past the cursor or
// its 3.x CRC fails (checkCrc).
bool cram_read_block(CramCursor& in, int version, bool checkCrc, cram_block& b, std::string& err);
// The same without copying: the block's stored bytes are left where they
// are (data, stored), b.data untouched, for cram_uncompress_block_from.
bool cram_read_block_view(CramCursor& in, int version, bool checkCrc, cram_block& b, const uint8_t*& data,
                          size_t& stored, std::string& err);

// Uncompresses a block in place to exactly uncomp_size bytes. 3.1 methods
// fail with a message naming them unsupported.
bool cram_uncompress_block(cram_block& b, std::string& err);
// Uncompresses the n stored bytes at src (outside b.data) into b.data,
// reusing the room b.data holds.
bool cram_uncompress_block_from(cram_block& b, const uint8_t* src, size_t n, std::string& err);

// Reads the SAM header text that follows the file definition (a header
// container in 2.x and 3.x, a length and text in 1.x).
bool cram_read_sam_header(IOHandle* io, int version, bool checkCrc, std::string& text, std::string& err);

// printf into a std::string, for the messages of the CRAM layer.
std::string cram_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Encodes v as ITF8 into out (5 bytes of room); the byte count.
int cram_encode_itf8(int32_t v, uint8_t* out);
// Encodes v as LTF8 into out (9 bytes of room); the byte count.
int cram_encode_ltf8(int64_t v, uint8_t* out);

} // namespace quiravel
