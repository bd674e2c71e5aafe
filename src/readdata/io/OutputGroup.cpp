#include "readdata/io/OutputGroup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/PausePoint.h"

namespace quiravel {

namespace {

thread_local OutputGroup* openGroup = nullptr;

bool isRegularFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void removeWorking(const std::string& working) {
    unlink(working.c_str());
    ExitCleanup::watchFile(working, false);
}

} // namespace

OutputGroup::OutputGroup(Nesting nesting) : outer_(openGroup), nesting_(nesting) {
    openGroup = this;
}

OutputGroup::~OutputGroup() {
    if (closed_) return;
    openGroup = outer_;
    for (const Member& m : members_)
        for (const auto& r : m.renames) removeWorking(r.first);
}

void OutputGroup::publish() {
    if (closed_) return;
    closed_ = true;
    openGroup = outer_;
    std::vector<Member> members;
    members.swap(members_);
    if (outer_ && nesting_ == kJoinsOuter) {
        for (Member& m : members) outer_->members_.push_back(std::move(m));
        return;
    }
    renameAll(members);
}

void OutputGroup::publishMember(Member member) {
    if (member.renames.empty()) return;
    if (openGroup) {
        openGroup->members_.push_back(std::move(member));
        return;
    }
    std::vector<Member> one(1);
    one[0] = std::move(member);
    renameAll(one);
}

void OutputGroup::renameAll(std::vector<Member>& members) {
    ExitCleanup::Publishing publishing;
    bool renamed = false;
    for (size_t i = 0; i < members.size(); ++i) {
        // A stale index beside new data would answer queries with wrong
        // records: it goes first.
        for (const std::string& s : members[i].stale)
            if (isRegularFile(s)) unlink(s.c_str());
        const auto& renames = members[i].renames;
        for (size_t j = 0; j < renames.size(); ++j) {
            if (renamed) pausePoint("publish_group");
            const std::string& working = renames[j].first;
            const std::string& finalName = renames[j].second;
            if (rename(working.c_str(), finalName.c_str()) != 0) {
                const int e = errno;
                for (size_t k = j; k < renames.size(); ++k) removeWorking(renames[k].first);
                for (size_t m = i + 1; m < members.size(); ++m)
                    for (const auto& r : members[m].renames) removeWorking(r.first);
                throw RuntimeError(err_msg("Failed to rename %s to %s: %s\n", working.c_str(),
                                           finalName.c_str(), strerror(e)));
            }
            ExitCleanup::watchFile(working, false);
            renamed = true;
        }
    }
}

} // namespace quiravel
