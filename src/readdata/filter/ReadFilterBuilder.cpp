#include "readdata/filter/ReadFilterBuilder.h"

#include <cstdio>
#include <cstring>

namespace quiravel {

ReadFilterBuilder::~ReadFilterBuilder() = default;

std::map<std::string, ReadFilterBuilder*>& readFilterRegistry() {
    // Constructed inside the first builder's constructor, so destroyed after
    // every builder.
    static std::map<std::string, ReadFilterBuilder*> registry;
    return registry;
}

ReadFilterBuilder* findReadFilterBuilder(const std::string& name) {
    const auto& registry = readFilterRegistry();
    const auto it = registry.find(name);
    return it == registry.end() ? nullptr : it->second;
}

std::unique_ptr<ReadFilter> createReadFilter(const char* spec) {
    const char* comma = strchr(spec, ',');
    const std::string name = comma ? std::string(spec, comma) : std::string(spec);
    ReadFilterBuilder* builder = findReadFilterBuilder(name);
    if (!builder) {
        fprintf(stderr, "Unknown ReadFilter %s\n", name.c_str());
        return nullptr;
    }
    return builder->create(name.c_str(), comma ? comma + 1 : nullptr);
}

} // namespace quiravel
