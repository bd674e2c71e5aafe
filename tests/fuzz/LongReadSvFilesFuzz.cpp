// Fuzz target of LongReadSV's stage files against a reference of two
// contigs ("20" and "21"): the bytes as a signature file, read as stage 1
// reads it, and as a candidates file, read as stage 2 and the training
// export read it, then written again. Damaged lines of either must end in
// an Exception. A file that starts with the first line of its kind is read
// a second time with its end line made again over the lines before it:
// nearly every mutation of a record line would otherwise be refused by the
// count or the digest of the end line, after the record parser but before
// the records are used and written again. The corpus holds a signature
// and a candidates file as stages 0 and 1 write them, and the same records
// without the first and the end line, as earlier builds wrote them.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/sv/SVCandidate.h"
#include "algo/sv/SvEdge.h"
#include "base/Exception.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace quiravel;

namespace {

const std::vector<Contig> kContigs = {{"20", 0, 200000}, {"21", 0, 60000}};
const ContigNameMap kNames = {{"20", 0}, {"21", 1}};

// The bytes with the first line of `kind`: that line, the lines up to the
// first end line (or to the end of the bytes) and an end line over them.
// Empty when the bytes do not start with that first line.
std::string withEndLineMadeAgain(const std::string& bytes, const char* kind) {
    StageFileFrame frame(kind);
    const std::string& head = frame.headLine();
    if (bytes.compare(0, head.size(), head) != 0) return std::string();
    std::string out = head;
    for (size_t at = head.size(); at < bytes.size();) {
        const size_t feed = bytes.find('\n', at);
        const size_t end = feed == std::string::npos ? bytes.size() : feed + 1;
        const std::string line = bytes.substr(at, end - at);
        if (line.compare(0, strlen(StageFileFrame::kEndStart), StageFileFrame::kEndStart) == 0) break;
        frame.add(line);
        out += line;
        at = end;
    }
    return out + frame.endLine();
}

void readAsSignatures(const std::string& path) {
    try {
        std::deque<SvEdgeSignature> sigs;
        readSignatures(path, kNames, kContigs, sigs, "LongReadSV");
    } catch (const Exception&) {}
}

void readAsCandidates(const std::string& path) {
    try {
        std::deque<SVCandidate> cands;
        readCandidates(path, kNames, kContigs, cands, "LongReadSV");
        std::string out;
        for (const SVCandidate& c : cands) {
            out.clear();
            c.print(out, kContigs);
        }
    } catch (const Exception&) {}
}

} // namespace

QUIRAVEL_FUZZ_TARGET(longread_sv) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::scratchFile("candidates.txt", data, size);
    readAsSignatures(path);
    readAsCandidates(path);
    const std::string sigs = withEndLineMadeAgain(bytes, "signatures");
    if (!sigs.empty()) readAsSignatures(fuzz::scratchFile("sealed.txt", sigs.data(), sigs.size()));
    const std::string cands = withEndLineMadeAgain(bytes, "candidates");
    if (!cands.empty()) readAsCandidates(fuzz::scratchFile("sealed.txt", cands.data(), cands.size()));
}
