// How deeply the forest library's YAML reader (OpenCV 4.6's cv::FileStorage)
// nests collections while it reads a text, found without recursion.
//
// The library's reader recurses once for every collection it opens, so a
// text nested some 50,000 levels deep overflows its stack. The count here
// walks the text as that reader does, step for step, with a stack of its
// own: what the reader takes as text (quoted scalars with their escapes,
// plain scalars, keys up to their colon, comments) opens nothing, and every
// collection it opens, block or flow, is one level. Where the reader stops
// with an error the count stops too: the reader went no deeper.
#pragma once

#include <string>

namespace quiravel {

struct YamlNesting {
    // The most collections open at once (the document's own collection is
    // level 1); counting stops once past the limit asked for.
    int depth = 0;
    // The reader would never finish: after a first document, a line that
    // begins with '-' but not "---" makes it wait on the same spot for ever.
    bool endless = false;
    // A base64 block (!!binary), which the count does not follow; no forest
    // holds one.
    bool binary = false;
    // The reader would come to the end of the text without an error.
    bool reads = false;
};

YamlNesting yamlNesting(const std::string& text, int limit);

} // namespace quiravel
