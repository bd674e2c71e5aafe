#include "base/StringUtils.h"

namespace quiravel {

std::vector<std::string> splitByChar(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = text.find(sep, start);
        if (p == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, p - start));
        start = p + 1;
    }
}

std::string join(const std::vector<std::string>& parts, char sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

void parseKeyValues(const std::string& text, std::map<std::string, std::string>& out, char sep, char eq) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(start, end - start);
        size_t e = pair.find(eq);
        if (e == std::string::npos)
            out.emplace(pair, std::string());
        else
            out.emplace(pair.substr(0, e), pair.substr(e + 1));
        if (end == text.size()) break;
        start = end + 1;
    }
}

} // namespace quiravel
