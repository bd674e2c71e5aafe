#include "base/PausePoint.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/Env.h"

namespace quiravel {

namespace {

const std::string kPauseAt = Env::getString("QUIRAVEL_PAUSE_AT");

} // namespace

void pausePoint(const char* name) {
    if (kPauseAt.empty() || kPauseAt != name) return;
    fprintf(stderr, "paused at %s\n", name);
    fflush(stderr);
    for (;;) pause();
}

} // namespace quiravel
