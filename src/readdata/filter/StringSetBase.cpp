#include "readdata/filter/StringSetBase.h"

#include <cctype>
#include <memory>
#include <vector>

#include "readdata/io/IOHandle.h"

namespace quiravel {

StringSetBase::~StringSetBase() = default;

bool StringSetBase::loadFile(const char* path) {
    std::unique_ptr<IOHandle> in = IOHandle::open(path, "r");
    if (!in) return false;
    constexpr size_t kBuffer = 65536;
    std::vector<char> buf(kBuffer);
    for (;;) {
        const ssize_t n = in->read_until(buf.data(), kBuffer - 1, '\n');
        if (n <= 0) break;
        if (buf[0] == '#') continue;
        buf[static_cast<size_t>(n)] = '\0';
        char* s = buf.data();
        while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
        char* e = buf.data() + n;
        while (e > s && isspace(static_cast<unsigned char>(e[-1]))) --e;
        *e = '\0';
        insert(s);
    }
    return true;
}

} // namespace quiravel
