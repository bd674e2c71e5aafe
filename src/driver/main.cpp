// Entry point of the driver: one invocation is one run (see Run.h).
#include "base/CrashHandler.h"
#include "base/ExitCleanup.h"
#include "driver/Run.h"

int main(int argc, char** argv) {
    quiravel::installCrashHandler();
    // Before any other thread exists, so that every thread inherits the
    // blocked termination signals and the clean-up thread takes them.
    quiravel::ExitCleanup::installSignalCleanup();
    quiravel::Run run(argc, argv);
    return run.main();
}
