// Fuzz target of the recal VCF as ApplyVarCal reads it: the header lines it
// keys by ID, then every record of every contig through the region reader,
// with its INFO items and the VQSLOD and END values the join reads. A
// damaged file must end in an error.
#include "FuzzTarget.h"
#include "IndexedVcf.h"
#include "algo/vqsr/ApplyVarCal.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(recal_vcf) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (text[at] == '#') ApplyVarCal::headerId(text.substr(at, nl - at + 1));
        at = nl + 1;
    }
    const std::string path = fuzz::indexedVcf(data, size, "recal.vcf");
    if (path.empty()) return;
    try {
        VCFCache cache(path.c_str());
        VCFHeader header;
        cache.readHeader(header);
        std::map<std::string, std::string> info;
        volatile double sum = 0;
        fuzz::forEachRecord(cache, header, [&](const Contig&, const VCFCache::Event& e) {
            info.clear();
            parseKeyValueMap(e.column(VCFCache::Event::INFO), ";", "=", info);
            const auto lod = info.find("VQSLOD"), end = info.find("END");
            if (lod != info.end()) sum = sum + strtod(lod->second.c_str(), nullptr);
            if (end != info.end()) sum = sum + static_cast<double>(strtoll(end->second.c_str(), nullptr, 10));
        });
    } catch (const Exception&) {}
}
