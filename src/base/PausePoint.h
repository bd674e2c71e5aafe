// Named points at which a run can be made to stop and wait, so that tests
// can interrupt it (kill -9, SIGTERM) at a known moment instead of guessing
// with sleeps. QUIRAVEL_PAUSE_AT names the point; a run reaching it writes
// "paused at <point>" to standard error and waits until it is killed.
// "<point>:N" stops at the N-th arrival instead of the first (the point
// "publish_group" is reached after each rename of an output group but the
// last, so "publish_group:2" stops after two renames). A
// point inside a publication (ExitCleanup::Publishing) stops waiting when a
// signal asks the run to end, since that signal waits for the publication.
// Unset, a point costs one comparison.
#pragma once

namespace quiravel {

void pausePoint(const char* name);

} // namespace quiravel
