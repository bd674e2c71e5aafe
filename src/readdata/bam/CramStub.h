// The CRAM side of the input factory until the CRAM reader exists: CRAM
// files are recognised by content and refused with a clear message.
#pragma once

namespace quiravel {

class BAMHandle;
class FAHandle;

// Opens a CRAM input for BAMHandle::open. Until CRAM reading is built this
// throws RuntimeError "Failed to open %s: CRAM input is not supported yet".
BAMHandle* openCramInput(const char* path, FAHandle* ref, bool withIndex);

} // namespace quiravel
