#include "readdata/io/sameFile.h"

#include <sys/stat.h>

namespace quiravel {

bool sameExistingFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool sameFile(const std::string& a, const std::string& b) {
    return a == b || sameExistingFile(a, b);
}

} // namespace quiravel
