// Files other programs and other users share: appends from two processes at
// once, links planted where a file is opened, the settings lock's mode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Journal.h"
#include "SettingsLock.h"
#include "TempFiles.h"

namespace {

// 40 batches of 1 000 lines from each of two processes at once: a batch is
// one write, so no line of one lands inside a line of the other (with the C
// library's buffered writes, dozens of lines broke at this size).
TEST(LocalFiles, TwoProcessesAppendingBatchesBreakNoLine)
{
    TempDir dir;
    constexpr int kBatches = 40;
    constexpr int kLines = 1000;
    std::vector<pid_t> children;
    for (char who : {'a', 'b'}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            TLineFile file(dir.Path(), "lines.jsonl", 1);
            const std::string pad(80, who);
            for (int b = 0; b < kBatches; ++b) {
                std::vector<std::string> batch;
                for (int i = 0; i < kLines; ++i)
                    batch.push_back(std::string(1, who) + std::to_string(b * kLines + i) + pad + "end");
                if (!file.Append(batch))
                    _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> lines = TLineFile::ReadAll(dir.Path() + "/lines.jsonl");
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kBatches * kLines));
    size_t broken = 0;
    size_t next[2] = {0, 0};
    size_t outOfOrder = 0;
    for (const std::string& line : lines) {
        const char who = line.empty() ? '?' : line[0];
        const size_t digits = line.find_first_not_of("0123456789", 1);
        const bool whole = (who == 'a' || who == 'b') && digits != std::string::npos && digits > 1 &&
                           line == std::string(1, who) + line.substr(1, digits - 1) + std::string(80, who) + "end";
        if (!whole) {
            ++broken;
            continue;
        }
        const size_t n = std::stoul(line.substr(1, digits - 1));
        outOfOrder += n != next[who - 'a'] ? 1 : 0;
        next[who - 'a'] = n + 1;
    }
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(outOfOrder, 0u);
}

// A link planted where a line file or a lock file is opened is refused: the
// file it points to is neither made nor written.
TEST(LocalFiles, APlantedLinkIsNotFollowed)
{
    TempDir dir;
    const std::string target = dir.Path() + "/target";
    WriteAll(target, "mine\n");
    ASSERT_EQ(symlink(target.c_str(), (dir.Path() + "/overview-events.jsonl").c_str()), 0);
    TLineFile file(dir.Path(), "overview-events.jsonl", 1);
    EXPECT_FALSE(file.Append("a line"));
    EXPECT_NE(file.ErrorText().find("overview-events.jsonl"), std::string::npos) << file.ErrorText();
    EXPECT_EQ(ReadAll(target), "mine\n");

    const std::string settings = dir.Path() + "/wd.ini";
    WriteAll(settings, "");
    const std::string elsewhere = dir.Path() + "/nologin";
    ASSERT_EQ(symlink(elsewhere.c_str(), SettingsLockPath(settings).c_str()), 0);
    TSettingsLock lock;
    std::string error;
    EXPECT_FALSE(lock.Acquire(settings, std::chrono::milliseconds(100), error));
    EXPECT_NE(error.find(".lock"), std::string::npos) << error;
    struct stat st {};
    EXPECT_NE(lstat(elsewhere.c_str(), &st), 0) << "the link's target was made";
}

// Whoever can open the lock file can hold it and stop every writer: it is
// only as open as the settings file is writable.
TEST(LocalFiles, TheSettingsLockIsOnlyAsOpenAsTheSettingsAreWritable)
{
    struct Case {
        unsigned settings;
        unsigned lock;
    };
    const Case cases[] = {{0644, 0600}, {0600, 0600}, {0664, 0660}, {0666, 0666}, {0444, 0600}};
    const mode_t mask = umask(0);
    for (const Case& c : cases) {
        TempDir dir;
        const std::string settings = dir.Path() + "/s.ini";
        WriteAll(settings, "");
        ASSERT_EQ(chmod(settings.c_str(), c.settings), 0);
        TSettingsLock lock;
        std::string error;
        ASSERT_TRUE(lock.Acquire(settings, std::chrono::milliseconds(1000), error)) << error;
        struct stat st {};
        ASSERT_EQ(stat(SettingsLockPath(settings).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.lock) << std::oct << c.settings;
    }
    umask(mask);
}

// A settings directory others may write in, or another user's, is not
// written in: the lock, the backup and the temporary file are made there.
TEST(LocalFiles, ASettingsDirectoryOfAnotherUserOrOpenToOthersIsNotWrittenIn)
{
    TempDir dir;
    const std::string open = dir.Path() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 01777), 0);
    TSettingsLock lock;
    std::string error;
    EXPECT_FALSE(lock.Acquire(open + "/s.ini", std::chrono::milliseconds(100), error));
    EXPECT_EQ(error, open + ": others may write in it (mode 1777); the settings file in it is not written");
    struct stat st {};
    EXPECT_NE(stat((open + "/s.ini.lock").c_str(), &st), 0) << "a lock file was made in it";

    const std::string mine = dir.Path() + "/mine";
    ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
    EXPECT_TRUE(lock.Acquire(mine + "/s.ini", std::chrono::milliseconds(100), error)) << error;
    lock.Release();

    if (geteuid() != 0)
        GTEST_SKIP() << "a directory another user owns needs root to make: not run as root";
    const std::string theirs = dir.Path() + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(lock.Acquire(theirs + "/s.ini", std::chrono::milliseconds(100), error));
    EXPECT_NE(error.find("owned by another user (uid 65534, this is uid 0)"), std::string::npos) << error;
}

}  // namespace

namespace {

// A state directory someone else made, or one others may write in, is not
// used: they could plant a link where we append. New ones are 0700.
TEST(LocalFiles, AStateDirectoryOfAnotherUserOrOpenToOthersIsRefused)
{
    TempDir dir;
    const std::string fresh = dir.Path() + "/new/state/sentrova";
    std::string error;
    ASSERT_TRUE(MakeStateDirectory(fresh, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir.Path() + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string open = dir.Path() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    TLineFile file(open, "actions.jsonl", 1);
    EXPECT_FALSE(file.Append("a line"));
    EXPECT_NE(file.ErrorText().find("others may write in it (mode 0777)"), std::string::npos) << file.ErrorText();

    const std::string linked = dir.Path() + "/linked";
    ASSERT_EQ(symlink(fresh.c_str(), linked.c_str()), 0);
    EXPECT_FALSE(MakeStateDirectory(linked, error));
    EXPECT_NE(error.find("a symbolic link"), std::string::npos) << error;

    if (geteuid() != 0)
        GTEST_SKIP() << "a directory another user owns needs root to make: not run as root";
    const std::string theirs = dir.Path() + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    TLineFile planted(theirs, "overview-events.jsonl", 1);
    EXPECT_FALSE(planted.Append("a line"));
    EXPECT_NE(planted.ErrorText().find("owned by another user (uid 65534, this is uid 0)"), std::string::npos)
        << planted.ErrorText();
    EXPECT_NE(stat((theirs + "/overview-events.jsonl").c_str(), &st), 0) << "a file was made in it";
}

}  // namespace
