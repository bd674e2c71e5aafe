// Entry point of the driver: one invocation is one run (see Run.h).
#include "base/CrashHandler.h"
#include "base/ExitCleanup.h"
#include "driver/Run.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUIRAVEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUIRAVEL_ASAN 1
#endif
#endif

#ifdef QUIRAVEL_ASAN
// In an AddressSanitizer build a C allocation that cannot be met returns
// null, as the system allocator's does, instead of ending the process: a
// library that sizes a buffer from a damaged file (HDF5 sizes its metadata
// so) then fails cleanly, as it does in the shipped driver. A failing
// operator new still ends the run with a report.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

int main(int argc, char** argv) {
    quiravel::installCrashHandler();
    // Before any other thread exists, so that every thread inherits the
    // blocked termination signals and the clean-up thread takes them.
    quiravel::ExitCleanup::installSignalCleanup();
    quiravel::Run run(argc, argv);
    return run.main();
}
