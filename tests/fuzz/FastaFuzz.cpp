// Fuzz target of the reference reader: the bytes split at their first NUL
// into a .fai index and a FASTA file, then every contig fetched whole, in
// pieces and past its end.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "readdata/genome/FAHandle.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

using namespace quiravel;

namespace {

void writeAll(const std::string& path, const std::string& bytes) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

} // namespace

QUIRAVEL_FUZZ_TARGET(fasta) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t nul = text.find('\0');
    const std::string fai = nul == std::string::npos ? text : text.substr(0, nul);
    const std::string fa = nul == std::string::npos ? std::string() : text.substr(nul + 1);
    const std::string path = fuzz::scratchDir() + "/ref" + std::to_string(getpid()) + ".fa";
    writeAll(path, fa);
    writeAll(path + ".fai", fai);
    try {
        FAHandle ref(path.c_str());
        FAHandle copy(ref);
        std::vector<Contig> contigs;
        std::map<std::string, int> names;
        ref.getContigs(contigs, names);
        std::vector<char> buf(4096);
        for (const Contig& c : contigs) {
            // Bounded pieces: the index may claim any length.
            const Locus len = c.end;
            const Locus starts[] = {0, len > 10 ? len - 10 : 0, len, len + 5};
            for (Locus s : starts) {
                ref.fetch(c.name, s, s + 1000, buf.data());
                copy.fetch(c.name, s, s + 4096, buf.data());
            }
        }
        ref.fetch("no such contig", 0, 10, buf.data());
    } catch (const std::exception&) {
        // A refused file or index is an error, as it should be.
    }
}
