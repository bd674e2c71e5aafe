// The process-wide catalogue of error formats.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace quiravel {

class ErrorFormatRegistry {
public:
    struct Hash {
        size_t operator()(const std::string& s) const noexcept {
            uint64_t h = 0;
            for (char c : s)
                h = h * 131 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
            return static_cast<size_t>(h);
        }
    };

    // Builds the maps from a catalogue (array of "CODE) TEXT" entries ended by
    // a null pointer) and a list of registered formats.
    ErrorFormatRegistry(const char* const* catalogue, const std::vector<const char*>& formats);

    // The catalogue entry whose text (after "CODE) ") equals `text`, or null.
    const char* find(const char* text) const;
    // The listing of --query_error_format.
    void print(FILE* out) const;

    // Number of call sites registered for a format text (0 when unknown).
    int count(const char* fmt) const;

    static const ErrorFormatRegistry& instance();
    // Every format pointer in the set_err_fmt section, in section order.
    static std::vector<const char*> sectionFormats();

private:
    std::unordered_map<std::string, const char*, Hash> catalogue_;
    std::unordered_map<std::string, int, Hash> formats_;
};

} // namespace quiravel
