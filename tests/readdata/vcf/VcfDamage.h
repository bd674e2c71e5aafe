// Helpers of tests that damage VCF files: text written as BGZF with block
// boundaries where a test wants them, so that whole blocks can be lost or
// added the way storage and transfers do, and the check of the messages
// that report the damage.
#pragma once

#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quiravel {
namespace testutil {

// Writes `parts` to path, each part in blocks of its own (no block holds the
// end of one part and the start of the next), then the end-of-file block.
inline void writeBgzfParts(const std::string& path, const std::vector<std::string>& parts) {
    BGZFHandle w(IOHandle::open(path.c_str(), "w").release(), -1);
    for (const std::string& p : parts) {
        ASSERT_EQ(w.write(p.data(), p.size()), (ssize_t)p.size()) << path;
        ASSERT_EQ(w.flush(), 0) << path;
    }
    ASSERT_EQ(w.close(), 0) << path;
}

// The data lines of `text` in parts of `perPart` lines, after one part
// holding the header; parts never mix two contigs.
inline std::vector<std::string> vcfParts(const std::string& text, size_t perPart) {
    std::vector<std::string> parts(1);
    std::string contig;
    size_t inPart = 0;
    for (size_t b = 0, e; b < text.size(); b = e + 1) {
        e = text.find('\n', b);
        if (e == std::string::npos) e = text.size() - 1;
        const std::string line = text.substr(b, e - b + 1);
        if (line[0] == '#') {
            parts[0] += line;
            continue;
        }
        const std::string c = line.substr(0, line.find('\t'));
        if (parts.size() == 1 || inPart == perPart || c != contig) {
            parts.emplace_back();
            inPart = 0;
        }
        contig = c;
        parts.back() += line;
        ++inPart;
    }
    return parts;
}

// Each line of `message`, in order, in `err` (the tools mark every line they
// print).
inline void expectLinesInOrder(const std::string& err, const std::string& message) {
    size_t at = 0;
    for (size_t b = 0, e; b < message.size(); b = e + 1) {
        e = message.find('\n', b);
        if (e == std::string::npos) e = message.size();
        at = err.find(message.substr(b, e - b), at);
        EXPECT_NE(at, std::string::npos) << message << "\ngot: " << err;
        if (at == std::string::npos) break;
    }
}

// A run that read `in` under an index that does not describe it: it failed,
// its message names the damage (`detail`, a line beginning after the file's
// name), the file and its index, and nothing stands under the output's name.
inline void expectIndexMismatch(int status, const std::string& err, const std::string& in,
                                const std::string& detail, const std::string& out) {
    EXPECT_NE(status, 0) << in;
    expectLinesInOrder(err, in + detail + "index " + in + ".tbi does not match " + in +
                                "\nCorrupted index for " + in + "\n");
    EXPECT_FALSE(exists(out)) << in;
    EXPECT_FALSE(exists(out + ".tbi")) << in;
}

// The parts without the one numbered k.
inline std::vector<std::string> withoutPart(std::vector<std::string> parts, size_t k) {
    parts.erase(parts.begin() + (long)k);
    return parts;
}

} // namespace testutil
} // namespace quiravel
