// The check a panel-of-normals file passes before the HDF5 library reads
// it: its metadata must have the forms the panel's writer gives it.
//
// The library trusts what it reads: a damaged size, message or heap
// reference in a file can make it allocate gigabytes, or copy past its
// buffers, while it opens a dataset or converts strings. So the file's raw
// bytes are walked first, as the library would walk them: the superblock
// (version 0, 8-byte offsets and lengths, no user block), every group
// (object header, symbol-table B-tree, symbol nodes and local heap of
// names), every dataset's object header (its dataspace of rank 1 or 2, its
// type: IEEE 64-bit numbers or variable-length strings of one-byte
// characters, contiguous storage inside the file) and, for string datasets,
// every reference into the global heap against the collection it names.
// Anything else is refused.
//
// A file that does not begin with the HDF5 signature, or that is shorter
// than its superblock says, is left for the library to refuse.
#pragma once

#include <string>

namespace quiravel {

class PanelFileCheck {
public:
    // Throws RuntimeError naming the file (and the dataset, when one is at
    // fault) when the file is not of the panel's forms.
    static void check(const std::string& path);
};

} // namespace quiravel
