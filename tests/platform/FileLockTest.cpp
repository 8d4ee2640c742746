#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs/FileLock.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillet::test::TempDir;
using quillet::test::WriteFileBytes;

namespace {

// Takes the lock on another thread; done turns true once it is held.
struct Waiter {
    std::atomic<bool> done{false};
    std::atomic<bool> release{false};
    std::thread thread;

    explicit Waiter(const fs::path& p)
        : thread([this, p] {
              TFileLock lock(p.string());
              done = true;
              while (!release) std::this_thread::sleep_for(5ms);
          }) {}
    ~Waiter() {
        release = true;
        thread.join();
    }
    bool WaitDone() {
        for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(5ms);
        return done;
    }
};

}  // namespace

// A run that waited while another replaced the file (a new inode under the
// same name) must hold the new file, or a third run would take it at once.
TEST(FileLock, AWaiterFollowsTheFileThatReplacedTheLockedOne) {
    TempDir dir;
    const fs::path file = dir / "a.jpg";
    WriteFileBytes(file, "first");
    auto first = std::make_unique<TFileLock>(file.string());
    ASSERT_TRUE(first->Held());

    Waiter second(file);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(second.done) << "the lock did not hold off a second taker";

    // The holder replaces the file, as a save by rename does, then lets go.
    WriteFileBytes(dir / "new", "second");
    fs::rename(dir / "new", file);
    first.reset();
    ASSERT_TRUE(second.WaitDone());

    Waiter third(file);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(third.done) << "the second taker holds the replaced file, not the one the name has now";
    second.release = true;
    EXPECT_TRUE(third.WaitDone());
}

TEST(FileLock, AMissingOrSpecialFileIsNotLocked) {
    TempDir dir;
    EXPECT_FALSE(TFileLock((dir / "none.jpg").string()).Held());
    EXPECT_FALSE(TFileLock(dir.path().string()).Held());
    const fs::path fifo = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(TFileLock(fifo.string()).Held());  // and does not hang
}
