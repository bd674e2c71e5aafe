// vcfmerge: joins the indexed part files of sharded runs into one output
// with its index, through the writers' whole-file merge.
//
//   vcfmerge [--gvcf] OUT PART...
//
// With --gvcf (or when the first part's header declares the <NON_REF>
// allele) the gVCF writer joins reference blocks across parts. Exit status 1
// with the writer's message on failure.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFWriter.h"

using namespace quiravel;

namespace {

bool declaresNonRef(const char* part) {
    std::unique_ptr<IOHandle> h = IOHandle::openGz(part, "r");
    if (!h) return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = h->read_until(buf, sizeof buf - 1, '\n');
        if (n <= 0 || buf[0] != '#') return false;
        buf[n] = '\0';
        if (strncmp(buf, "##ALT=<ID=NON_REF", 17) == 0) return true;
        if (strncmp(buf, "#CHROM", 6) == 0) return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    int i = 1;
    bool gvcf = false;
    if (i < argc && strcmp(argv[i], "--gvcf") == 0) {
        gvcf = true;
        ++i;
    }
    if (argc - i < 2) {
        fprintf(stderr, "usage: vcfmerge [--gvcf] OUT PART...\n");
        return 2;
    }
    const char* out = argv[i++];
    try {
        if (declaresNonRef(argv[i])) gvcf = true;
        std::unique_ptr<VCFWriter> w;
        if (gvcf)
            w = std::make_unique<GVCFWriter>("vcfmerge");
        else
            w = std::make_unique<VCFWriter>("vcfmerge");
        w->open(out);
        for (; i < argc; ++i) w->merge(argv[i]);
        w->close();
    } catch (const Exception& e) {
        fprintf(stderr, "%s", e.what());
        if (!*e.what() || e.what()[strlen(e.what()) - 1] != '\n') fputc('\n', stderr);
        return 1;
    }
    return 0;
}
