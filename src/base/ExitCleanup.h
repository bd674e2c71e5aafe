// Removal of what a run created and did not finish, however the run ends.
//
// Writers register the temporary files and private folders they create and
// drop them again once published or removed. Whatever is still registered is
// removed when the process ends through exit or quick_exit (a failing run
// ends through quick_exit, so no destructor runs), and when it is stopped by
// SIGTERM, SIGINT or SIGHUP: installSignalCleanup() blocks those signals and
// starts one thread that waits for them with sigwait, removes the registered
// paths (a signal handler could not do that safely), restores the default
// action and raises the signal again, so the parent sees a death by it.
//
// Only registered paths are ever removed: clean-up never touches a final
// output name, an input or a device node.
//
// Publishing: renames that must all happen or none (an output and its index,
// the outputs of one algorithm) run inside a Publishing scope. A signal that
// arrives meanwhile waits until the scope ends, so the set is never cut in
// two; from then on no scope begins, and a thread that leaves a scope or
// would begin one waits for the process to end by the signal, so a stopped
// run never goes on to end as if it had finished.
//
// Owner tags: names of temporary files and folders carry ownerTag() (host
// name, process id and process start time), so a later run can tell that a
// leftover of a killed run belongs to a process that is gone, and remove it
// (removeStaleLeftovers, removeStaleTagged) without ever touching another
// live run's files or those made on another host of a shared file system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quiravel {

class ExitCleanup {
public:
    // Registers (on) or drops a path to remove at an abnormal end.
    static void watchFile(const std::string& path, bool on);
    // A folder and everything in it.
    static void watchDirectory(const std::string& path, bool on);
    // A child process (a negative id: a process group) that an abnormal end
    // stops with SIGTERM.
    static void watchChild(long pid, bool on);

    // Removes every registered path now and forgets them. Never blocks: when
    // another thread is changing the lists right now, nothing is done.
    static void runNow();

    // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and every
    // thread it starts later, and starts the clean-up thread. Call once, at
    // start-up, before any other thread exists. Later calls do nothing.
    static void installSignalCleanup();

    // "<pid>@<start>@<host>" for this process, usable in a file name (a
    // forked child gets its own).
    static std::string ownerTag();

    // True when `tag` (an ownerTag()) names a process of this host that no
    // longer runs. Tags of other hosts, malformed tags and live processes
    // give false.
    static bool ownerIsGone(const std::string& tag);

    // In `dir`, removes files and folders whose names start with `prefix`
    // followed by an owner tag of a process that is gone; a folder is
    // removed with everything in it. Returns how many were removed.
    static int removeStaleLeftovers(const std::string& dir, const std::string& prefix);

    // A kind of owner-tagged name: "." + any text + `marker` + an owner tag
    // + "." + `suffixLength` letters or digits, on a folder or a regular file.
    struct TaggedName {
        std::string marker;
        bool folder;
        size_t suffixLength;
    };

    // In `dir`, removes every entry named as one of `kinds` whose owner is a
    // process of this host that is gone, whatever text comes before the
    // marker; a folder is removed with everything in it. Returns how many
    // were removed.
    static int removeStaleTagged(const std::string& dir, const std::vector<TaggedName>& kinds);

    // Removes a folder and everything in it. Symbolic links are removed,
    // never followed, and the walk stays on the folder's file system.
    static void removeDirectory(const std::string& path);

    // Marks the calling thread as publishing for its lifetime; nests.
    class Publishing {
    public:
        Publishing();
        ~Publishing();
        Publishing(const Publishing&) = delete;
        Publishing& operator=(const Publishing&) = delete;
    };
    // True when the calling thread is publishing and a signal waits for it
    // to end (a pause point inside a publication then lets it go on).
    static bool publishingAwaited();
};

} // namespace quiravel
