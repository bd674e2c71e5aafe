#include "algo/onco/TableOutput.h"

#include <cerrno>
#include <cstring>

#include "base/Exception.h"

namespace quiravel {

std::unique_ptr<OutputFile> openTableOutput(const std::string& algo, const std::string& path) {
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    if (!out) throw InvalidArgument(algo + ": cannot open file " + path + ", " + strerror(errno));
    return out;
}

FILE* openTableWorking(const std::string& algo, const OutputFile& out) {
    FILE* f = fopen(out.workingPath().c_str(), "w");
    if (!f) throw InvalidArgument(algo + ": cannot open file " + out.path() + ", " + strerror(errno));
    return f;
}

void closeTable(FILE* f, const std::string& path, bool ok) {
    errno = 0;
    if (fclose(f) != 0 || !ok)
        throw RuntimeError(
            err_msg("Failed to close file %s: %s\n", path.c_str(), strerror(errno ? errno : EIO)));
}

} // namespace quiravel
