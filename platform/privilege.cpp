#include "platform/privilege.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

[[noreturn]] void refuse(const char *who, const char *reason)
{
    std::fprintf(stderr, "%s: Dropping to the real user id failed: %s\n", who, reason);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int dropToRealUser(const char *who)
{
    // The group first: once the user id is dropped, the group ids can no
    // longer be changed.
    const gid_t group = getgid();
    if (setresgid(group, group, group) != 0) {
        refuse(who, std::strerror(errno));
    }
    gid_t realGroup, effectiveGroup, savedGroup;
    if (getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0 || realGroup != group ||
        effectiveGroup != group || savedGroup != group) {
        refuse(who, "group ids did not change");
    }
    const uid_t user = getuid();
    // setuid() as root changes all three ids; as a normal user it changes
    // only the effective one, which is already the real one. setresuid makes
    // the saved id follow in every case.
    if (setresuid(user, user, user) != 0) {
        refuse(who, std::strerror(errno));
    }
    uid_t real, effective, saved;
    if (getresuid(&real, &effective, &saved) != 0 || real != user || effective != user ||
        saved != user) {
        refuse(who, "user ids did not change");
    }
    if (user != 0 && setuid(0) == 0) {
        refuse(who, "root rights could be regained");
    }
    return static_cast<int>(user);
}
