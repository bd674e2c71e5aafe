// Fuzz target of the gVCF values as GVCFtyper reads them: every line parsed
// as a record (END of a block included), its ALTs read as the engine reads
// an input's site, each merged with a coding the first byte chooses (every
// ALT its own merged allele, every other one left out, or numbered from the
// end; spanning deletions last), then the FORMAT layout and every sample's
// GT, PL, GQ, ML, DP, MIN_DP, AD and SAC re-indexed to the merged alleles.
// Values that do not fit the record must end in RuntimeError.
#include "FuzzTarget.h"
#include "algo/vcall/GVCFSampleReader.h"
#include "algo/vcall/GVCFtyperEngine.h"
#include "base/Exception.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(gvcf_values) {
    if (size == 0) return;
    const int coding = data[0] % 3;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::set<std::string> dropped = {"PGT", "PID"};
    const std::string algoName = "GVCFtyper";
    GVCFSampleReader reader;
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() + 1 : nl + 1;
        VCFCache::Event e;
        if (e.parse(&line[0]) != 0 || e.countColumns() < 10) continue;
        GVCFtyper::Engine::InputSite in;
        in.set(&e);
        // The merged alleles: the coded ALTs, then one spanning deletion.
        int merged = 0;
        bool star = false;
        const int nAlt = static_cast<int>(in.alts.size());
        for (int u = 0; u < nAlt; ++u) {
            Allele& a = in.alts[static_cast<size_t>(u)];
            if (a.bases == kSpanningDeletionAllele.bases) {
                a.tag = -1;
                star = true;
            } else if (a.length == 1 && a.bases[0] == kSymbolicNonRef) {
                a.tag = 0;
            } else if (coding == 1 && u % 2 == 1) {
                a.tag = -2;
            } else {
                a.tag = ++merged;
            }
        }
        if (coding == 2)
            for (Allele& a : in.alts)
                if (a.tag >= 1) a.tag = merged + 1 - a.tag;
        GVCFSampleReader::Site site;
        site.record = &e;
        site.nMerged = merged + (star ? 1 : 0);
        site.alts = &in.alts;
        site.algoName = &algoName;
        site.maxGenotypes = GVCFtyper::kMaxGenotypes;
        GVCFSampleReader::mapAlleles(site);
        GVCFFormatLayout layout;
        gvcfFormatLayout(e.column(VCFCache::Event::FORMAT), dropped, layout);
        double qual = 0;
        const char* col = e.column(VCFCache::Event::SAMPLES);
        for (int s = 0; s < 4 && *col; ++s) {
            const char* tab = strchr(col, '\t');
            const char* colEnd = tab ? tab : col + strlen(col);
            GVCFSampleValues sv;
            GenotypeLikelihoods gl;
            try {
                reader.read(site, layout, col, colEnd, "s" + std::to_string(s), sv, gl, qual);
            } catch (const RuntimeError&) {}
            if (!tab) break;
            col = tab + 1;
        }
    }
}
