// CopiedInputs: two inputs of one list that hold the same data under two
// names (a copy, a rewrite by another tool, a local file and its URL, one
// shard's part made again under another name). Where every input of a list
// is read into one result, such a pair counts its data twice, as one file
// named twice would (MergeParts refuses that one); the checks of each list
// tell the data apart and refuse the pair through `refuse`.
//
// An input that holds no data is never a copy: two empty parts add nothing
// twice.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quiravel {

class CopiedInputs {
public:
    // The first pair i < j (by j, then by i) whose keys are equal; empty
    // keys (inputs without data) match nothing. False when there is none.
    static bool findPair(const std::vector<std::string>& keys, size_t& i, size_t& j);

    // Throws InvalidArgument "<who>: <noun> <i> (<path>) and <noun> <j>
    // (<path>) of <option> hold the same data<detail>; <consequence>", the
    // places counted from 1.
    [[noreturn]] static void refuse(const std::string& who, const std::string& option,
                                    const std::string& noun, const std::vector<std::string>& paths, size_t i,
                                    size_t j, const std::string& detail, const std::string& consequence);

    // "<noun> <i> (<path>) and <noun> <j> (<path>)", for messages about a pair.
    static std::string pairText(const std::string& noun, const std::vector<std::string>& paths, size_t i,
                                size_t j);

    // "a named pipe" or "a character device" when `path` is one (by stat
    // alone: opening a pipe waits for its writer); null otherwise.
    static const char* streamKind(const std::string& path);

    // Throws InvalidArgument "<who>: <noun> <i> (<path>) of <option> is a
    // named pipe|character device; the input must be a file the driver can
    // read twice ..." for the first of `paths` of that type. Only the type
    // is looked at, never the data: an open of a pipe waits for a writer.
    // A path that is no local file (a URL, a missing file) is left to its
    // reader.
    static void refuseStreams(const std::string& who, const std::string& option, const std::string& noun,
                              const std::vector<std::string>& paths);

    // Throws InvalidArgument "<who>: <option> <path> is a named
    // pipe|character device; the input must be a file the driver can read
    // <how>, which a pipe or a device is not: write it to a file first" when
    // `path` is one: for a file read through its index or by seeking in it,
    // which a stream cannot give, whether or not anything writes to it. By
    // type alone, before anything opens it.
    static void refuseStream(const std::string& who, const std::string& option, const std::string& path,
                             const std::string& how);

    // A digest of the lines of a text file that `keep` takes (given each
    // line without its line feed and its 1-based number); empty when it
    // takes none, or when the file cannot be read (its reader says why).
    static std::string digestOfLines(const std::string& path,
                                     const std::function<bool(const std::string& line, size_t number)>& keep);
};

} // namespace quiravel
