// Outputs that belong together, published together: either all new or all
// old under their final names.
//
// While a group is open on a thread, every output that the thread publishes
// (OutputFile::publish) joins the group instead of being renamed: its
// working files stay, registered for clean-up, and its final names keep what
// they held. publish() then renames every member, in the order they joined,
// as one publication (ExitCleanup::Publishing): a SIGTERM that arrives
// meanwhile waits for the last rename, then ends the run as usual. A group
// closed without publish() (the run failed) removes its members' working
// files, so a failed run publishes none of them.
//
// Renames are not atomic as a set: a kill -9 between two renames, or a
// rename that fails halfway, leaves the earlier ones done (the failing one
// throws and removes the working files that remain).
//
// Groups nest: an inner group's members join the outer group when the
// inner one publishes, unless the inner group is of its own (kOfItsOwn):
// files the run reads again before the outer group publishes (intermediate
// files of a larger output) are renamed when their own group publishes.
// Not thread-safe: one owner, the thread that opened it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quiravel {

class OutputGroup {
public:
    enum Nesting { kJoinsOuter, kOfItsOwn };
    explicit OutputGroup(Nesting nesting = kJoinsOuter);
    OutputGroup(const OutputGroup&) = delete;
    OutputGroup& operator=(const OutputGroup&) = delete;
    // Removes the working files of members not published.
    ~OutputGroup();

    // Renames every member into place (see above); throws RuntimeError when
    // a rename fails. Closes the group.
    void publish();

    // One output's renames: the stale names go first (index files that
    // must not stand beside new data), then each working name is renamed to
    // its final name, in order.
    struct Member {
        std::vector<std::string> stale;
        std::vector<std::pair<std::string, std::string>> renames;
    };
    // Joins the group open on the calling thread, or renames the member now
    // when none is open.
    static void publishMember(Member member);

private:
    static void renameAll(std::vector<Member>& members);

    OutputGroup* outer_;
    Nesting nesting_;
    std::vector<Member> members_;
    bool closed_ = false;
};

} // namespace quiravel
