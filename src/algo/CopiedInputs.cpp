/*
 * Finds inputs of one list with equal content, words the errors about them, and refuses pipes and
 * devices by file type. An empty string means "no data" both as the result of digestOfLines() and
 * as a key of findPair(), so the digests can be used as keys directly. The stream checks belong
 * before digestOfLines(), which opens the path and would wait on a pipe without a writer.
 */
#include "algo/CopiedInputs.h"

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "base/Exception.h"
#include "base/RunTag.h"

namespace quiravel {

bool CopiedInputs::findPair(const std::vector<std::string>& keys, size_t& i, size_t& j) {
    std::map<std::string, size_t> first;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k].empty()) continue;
        // emplace leaves an existing entry alone, so the map keeps the first place of a key. For
        // keys a, b, b, a the result is i = 1, j = 2, as the second b is reached before the second
        // a. Without a pair, i and j stay untouched.
        const auto seen = first.emplace(keys[k], k);
        if (seen.second) continue;
        i = seen.first->second;
        j = k;
        return true;
    }
    return false;
}

std::string CopiedInputs::pairText(const std::string& noun, const std::vector<std::string>& paths, size_t i,
                                   size_t j) {
    return noun + " " + std::to_string(i + 1) + " (" + paths[i] + ") and " + noun + " " +
           std::to_string(j + 1) + " (" + paths[j] + ")";
}

void CopiedInputs::refuse(const std::string& who, const std::string& option, const std::string& noun,
                          const std::vector<std::string>& paths, size_t i, size_t j,
                          const std::string& detail, const std::string& consequence) {
    throw InvalidArgument(err_msg("%s: %s of %s hold the same data%s; %s", who.c_str(),
                                  pairText(noun, paths, i, j).c_str(), option.c_str(), detail.c_str(),
                                  consequence.c_str()));
}

const char* CopiedInputs::streamKind(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a pipe counts as a pipe.
    if (stat(path.c_str(), &st) != 0) return nullptr;
    return S_ISFIFO(st.st_mode) ? "a named pipe" : S_ISCHR(st.st_mode) ? "a character device" : nullptr;
}

void CopiedInputs::refuseStreams(const std::string& who, const std::string& option, const std::string& noun,
                                 const std::vector<std::string>& paths) {
    for (size_t k = 0; k < paths.size(); ++k) {
        const char* kind = streamKind(paths[k]);
        if (!kind) continue;
        throw InvalidArgument(err_msg("%s: %s %zu (%s) of %s is %s; the input must be a file the driver can "
                                      "read twice, which a pipe or a device is not: write it to a file first",
                                      who.c_str(), noun.c_str(), k + 1, paths[k].c_str(), option.c_str(),
                                      kind));
    }
}

void CopiedInputs::refuseStream(const std::string& who, const std::string& option, const std::string& path,
                                const std::string& how) {
    const char* kind = streamKind(path);
    if (!kind) return;
    throw InvalidArgument(err_msg("%s: %s %s is %s; the input must be a file the driver can read %s, which a "
                                  "pipe or a device is not: write it to a file first",
                                  who.c_str(), option.c_str(), path.c_str(), kind, how.c_str()));
}

std::string
CopiedInputs::digestOfLines(const std::string& path,
                            const std::function<bool(const std::string& line, size_t number)>& keep) {
    std::ifstream in(path);
    if (!in) return std::string();
    ContentDigest digest;
    bool any = false;
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // The number goes up for lines that `keep` turns down as well, so it is the place in the
        // file.
        if (!keep(line, ++number)) continue;
        digest.addText(line);
        any = true;
    }
    // getline also ends the loop on a read error; without the bad() test the digest of a partly
    // read file would pass for the whole. `any` lets a file whose kept lines are all blank still
    // have a digest.
    if (in.bad() || !any) return std::string();
    return digest.hex();
}

} // namespace quiravel
