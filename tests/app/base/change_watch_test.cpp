// The owned change watch: events in order with their names, a stop on request, lost events
// reported, and an instance that is gone or was never there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/base/change_watch.h"
#include "tests/support/test_env.h"

namespace {

using vt::ChangeWatch;

struct Seen {
    uint32_t mask;
    std::string name;
};

std::vector<Seen> ReadAll(ChangeWatch& watch, ChangeWatch::ReadEnd expected = ChangeWatch::ReadEnd::kDrained)
{
    std::vector<Seen> seen;
    EXPECT_EQ(watch.Read([&](const ChangeWatch::Event& e) {
        seen.push_back({e.mask, std::string(e.name)});
        return true;
    }),
              expected);
    return seen;
}

TEST(ChangeWatch, ReportsEventsInOrderWithTheirNames)
{
    const std::string folder = vt_test::MakeTempDir("watch");
    ChangeWatch watch;
    ASSERT_TRUE(watch.Valid());
    const int wd = watch.Add(folder, IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR);
    ASSERT_GE(wd, 0);
    EXPECT_TRUE(ReadAll(watch).empty());  // nothing happened yet: drained at once

    ASSERT_TRUE(vt_test::WriteFile(folder + "/a.json", "{}"));
    std::filesystem::remove(folder + "/a.json");
    std::filesystem::remove(folder);
    const std::vector<Seen> seen = ReadAll(watch);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].mask, IN_CREATE);
    EXPECT_EQ(seen[0].name, "a.json");
    EXPECT_EQ(seen[1].mask, IN_DELETE);
    EXPECT_EQ(seen[1].name, "a.json");
    EXPECT_EQ(seen[2].mask, IN_DELETE_SELF);
    EXPECT_EQ(seen[2].name, "");  // the folder itself has no name
    EXPECT_EQ(seen[3].mask, IN_IGNORED);
    EXPECT_TRUE(ReadAll(watch).empty());

    // A stop leaves the rest of what was read behind.
    const std::string other = vt_test::MakeTempDir("watch-stop");
    ASSERT_GE(watch.Add(other, IN_CREATE), 0);
    ASSERT_TRUE(vt_test::WriteFile(other + "/1", ""));
    ASSERT_TRUE(vt_test::WriteFile(other + "/2", ""));
    int calls = 0;
    EXPECT_EQ(watch.Read([&](const ChangeWatch::Event&) { return ++calls < 1; }), ChangeWatch::ReadEnd::kStopped);
    EXPECT_EQ(calls, 1);
}

TEST(ChangeWatch, ReportsLostEventsWhenTheQueueOverflows)
{
    int limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    ASSERT_GT(limit, 0);
    const std::string folder = vt_test::MakeTempDir("watch-overflow");
    const std::string file = folder + "/f";
    ASSERT_TRUE(vt_test::WriteFile(file, ""));
    ChangeWatch watch;
    ASSERT_GE(watch.Add(folder, IN_OPEN | IN_CLOSE_NOWRITE), 0);
    // An open and a close alternate, so the kernel merges none of them.
    for (int i = 0; i <= limit / 2; ++i) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const std::vector<Seen> seen = ReadAll(watch);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().mask, IN_Q_OVERFLOW);
    EXPECT_EQ(static_cast<int>(seen.size()), limit + 1);
}

TEST(ChangeWatch, AnInstanceThatIsNotThereFailsEveryCall)
{
    ChangeWatch none = ChangeWatch::None();
    EXPECT_FALSE(none.Valid());
    EXPECT_EQ(none.Add(vt_test::HomeDir(), IN_CREATE), -1);
    ReadAll(none, ChangeWatch::ReadEnd::kFailed);

    ChangeWatch first;
    ASSERT_TRUE(first.Valid());
    ChangeWatch second = std::move(first);
    EXPECT_FALSE(first.Valid());
    EXPECT_TRUE(second.Valid());
    const int fd = second.Release();
    EXPECT_GE(fd, 0);
    EXPECT_FALSE(second.Valid());
    EXPECT_EQ(::close(fd), 0);  // the caller owns it now: nothing closed it before
    second.Close();
}

}  // namespace
