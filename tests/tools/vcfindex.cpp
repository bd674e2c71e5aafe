// vcfindex: the indexing copy of a sorted VCF file.
//
//   vcfindex [-o OUT] IN
//
// With -o, IN ("-" for standard input) is copied to OUT (BGZF when OUT ends
// in ".gz") and the copy is indexed; without, IN is indexed in place. Exit
// status 1 with the message on failure.
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "readdata/vcf/indexVcfFile.h"

using namespace quiravel;

int main(int argc, char** argv) {
    const char* out = nullptr;
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "-o") == 0) {
        out = argv[i + 1];
        i += 2;
    }
    if (argc - i != 1) {
        fprintf(stderr, "usage: vcfindex [-o OUT] IN\n");
        return 2;
    }
    try {
        VcfIndexContext ctx;
        ctx.name = "vcfindex";
        indexVcfFile(ctx, argv[i], out);
    } catch (const Exception& e) {
        fprintf(stderr, "%s", e.what());
        if (!*e.what() || e.what()[strlen(e.what()) - 1] != '\n') fputc('\n', stderr);
        return 1;
    }
    return 0;
}
