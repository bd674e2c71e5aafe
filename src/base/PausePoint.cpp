#include "base/PausePoint.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/Env.h"
#include "base/ExitCleanup.h"

namespace quiravel {

namespace {

const std::string kPauseAt = Env::getString("QUIRAVEL_PAUSE_AT");

} // namespace

void pausePoint(const char* name) {
    if (kPauseAt.empty() || kPauseAt != name) return;
    if (ExitCleanup::publishingAwaited()) return;
    fprintf(stderr, "paused at %s\n", name);
    fflush(stderr);
    while (!ExitCleanup::publishingAwaited()) usleep(10000);
}

} // namespace quiravel
