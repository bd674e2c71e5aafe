#include "readdata/filter/ReadFilterHelp.h"

#include <cstdio>

#include "readdata/filter/ReadFilterBuilder.h"

namespace quiravel {

void printReadFilterHelp(int argc, char** argv) {
    if (argc <= 1) {
        fprintf(stderr, "\nAvailable read filters:\n");
        for (const auto& entry : readFilterRegistry())
            if (entry.second->isPublic()) fprintf(stderr, "  %s\n", entry.first.c_str());
        fprintf(stderr, "\nFor specific read filter help information, type\n");
        fprintf(stderr, "  driver --help read_filter read_filter_name\n");
        return;
    }
    for (int i = 1; i < argc; ++i)
        if (ReadFilterBuilder* b = findReadFilterBuilder(argv[i])) b->printHelp(argv[i]);
}

} // namespace quiravel
