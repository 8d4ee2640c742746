/*
 * Checks temporaries named ".quillet-<host>-<boot>-<pid>-<rest>". ParseTempFileName must split off
 * boot and pid from the right, so a host containing dashes or dots survives. The suffix starts at
 * the first dot of the rest. IsLeftoverOfGoneProcess may report a name only when it belongs to
 * this machine and either to an earlier boot or to a process that no longer exists.
 */
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs/TempFileNames.h"

TEST(TempFileNames, NamesParseBackFromTheRightWhateverTheHostHolds) {
    const struct {
        const char* name;
        bool ok;
        const char* host;
        const char* boot;
        long pid;
        const char* suffix;
    } cases[] = {
        {".quillet-box-0123abcd-42-x7k2m9q0aa", true, "box", "0123abcd", 42, ""},
        {".quillet-my-host.lan-ff00-7-ab12CD.copy", true, "my-host.lan", "ff00", 7, ".copy"},
        {".quillet-h-0-1-r.copy.new", true, "h", "0", 1, ".copy.new"},
        {".quillet-XXXXXX", false, "", "", 0, ""},          // an older temporary's name
        {".quillet-box-notHex-42-abc", false, "", "", 0, ""},
        {".quillet-box-00-4x2-abc", false, "", "", 0, ""},
        {".quillet--00-42-abc", false, "", "", 0, ""},      // no host
        {"quillet-box-00-42-abc", false, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        TTempFileOwner owner;
        std::string suffix;
        // ASSERT stops at the first wrong verdict, since the fields below mean nothing for a name
        // that did not parse.
        ASSERT_EQ(ParseTempFileName(c.name, owner, suffix), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(owner.host, c.host) << c.name;
        EXPECT_EQ(owner.boot, c.boot) << c.name;
        EXPECT_EQ(owner.pid, c.pid) << c.name;
        EXPECT_EQ(suffix, c.suffix) << c.name;
    }
}

TEST(TempFileNames, OnlyThisMachinesEndedProcessesLeaveLeftovers) {
    // A process that has ended, its number not yet reused.
    const pid_t child = fork();
    // The child leaves at once through _exit, skipping the test framework's exit handlers.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Reaping the child means its pid no longer names a live process or a zombie.
    waitpid(child, nullptr, 0);

    const std::string mine = TempFilePrefix();  // ".quillet-<host>-<boot>-<pid>-"
    TTempFileOwner me;
    std::string suffix;
    // A random part "r" is appended so the prefix parses as a full name.
    ASSERT_TRUE(ParseTempFileName(mine + "r", me, suffix));
    EXPECT_EQ(me.pid, static_cast<long>(getpid()));
    const std::string host = ".quillet-" + me.host + "-";

    EXPECT_FALSE(IsLeftoverOfGoneProcess(mine + "abc"));  // this process: a save in progress
    EXPECT_FALSE(IsLeftoverOfGoneProcess(mine + "abc.copy"));
    // Pid 1 always exists, so its names are never leftovers.
    EXPECT_FALSE(IsLeftoverOfGoneProcess(host + me.boot + "-1-abc"));  // init is there
    EXPECT_TRUE(IsLeftoverOfGoneProcess(host + me.boot + "-" + std::to_string(child) + "-abc"));
    EXPECT_TRUE(IsLeftoverOfGoneProcess(host + me.boot + "-" + std::to_string(child) + "-abc.copy"));
    // Before the machine last started: whatever the number.
    EXPECT_TRUE(IsLeftoverOfGoneProcess(host + "0123456789abcdef-" + std::to_string(getpid()) + "-abc"));
    // Another machine's processes cannot be seen from here.
    EXPECT_FALSE(IsLeftoverOfGoneProcess(".quillet-elsewhere-" + me.boot + "-" + std::to_string(child) + "-abc"));
    // An unparsable name is never a leftover.
    EXPECT_FALSE(IsLeftoverOfGoneProcess(".quillet-XXXXXX"));
}
