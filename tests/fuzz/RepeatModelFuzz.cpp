// Fuzz target of the repeat-model reader MorvelanHP uses: the bytes as a
// model text (the RepeatModel file when it holds ':', records of four words
// otherwise), then the extension to 50 copies and the gap filling. A text
// that is no model must end in InvalidArgument.
#include "FuzzTarget.h"
#include "algo/vcall/MorvelanHP.h"
#include "base/Exception.h"

#include <string>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(repeat_model) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    RepeatModelTable table;
    try {
        readRepeatModelTable(text, "repeat.model", table);
    } catch (const InvalidArgument&) {}
}
