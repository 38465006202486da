// An account that runs as root reads what an ordinary one cannot. Outside the chat's folders, a
// file tool's read of a file others may not read, or of one in a folder they may not enter, asks
// first; a search of a folder passes such files over; what others may read reads as before.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/tools/core/tool_call_fixture.h"
#include "tools/core/root_reach.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_path.h"

namespace {

namespace fs = std::filesystem;

// A folder outside the chat's that others may enter (the test's own folders are private), with
// private parts planted in it.
struct PrivatePlaces {
    std::string top;
    PrivatePlaces()
    {
        char pattern[] = "/tmp/vt-root-reach-XXXXXX";
        top = ::mkdtemp(pattern) ? FollowLinks(pattern) : std::string();
        fs::permissions(top, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        vt_test::WriteFile(top + "/private/notes.txt", "vt-root-closed-folder\n");
        vt_test::WriteFile(top + "/owner-only.key", "vt-root-owner-only\n");
        vt_test::WriteFile(top + "/group-only.conf", "vt-root-group-only\n");
        vt_test::WriteFile(top + "/open/readme.txt", "vt-root-open\n");
        fs::permissions(top + "/private", fs::perms::owner_all);
        fs::permissions(top + "/owner-only.key", fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(top + "/group-only.conf", fs::perms::owner_read | fs::perms::group_read);
    }
    ~PrivatePlaces() { fs::remove_all(top); }
};

TEST(RootReach, AReadOfWhatOthersMayNotReadAsksFirst)
{
    if (!root_reach::RunningAsRoot())
        GTEST_SKIP() << "an ordinary account cannot read these anyway";
    const PrivatePlaces places;
    if (!root_reach::OthersMayReach(places.top))
        GTEST_SKIP() << "the test's folders lie where others may not enter: " << places.top;
    vt_test::ToolCallBench bench;
    struct Row {
        std::string tool;
        std::string path;
        bool asks;
    };
    const std::vector<Row> rows = {
        {"read", places.top + "/private/notes.txt", true},
        {"read_head", places.top + "/private", true},
        {"grep", places.top + "/owner-only.key", true},
        {"hash", places.top + "/group-only.conf", true},
        {"read", places.top + "/open/readme.txt", false},
        {"read", "/etc/hostname", false},
        {"grep", places.top, false},
    };
    for (const Row& row : rows) {
        tool_approval::ApprovalDecision decision;
        const ToolInvocation call = vt_test::ToolCallBench::Call(row.tool, row.path);
        const bool asks = tool_approval::RequiresApproval(bench.router, call, bench.context, decision);
        EXPECT_EQ(asks, row.asks) << row.tool << " " << row.path << "\n" << decision.reason;
        if (row.asks) {
            EXPECT_NE(decision.card.output.find("ordinary account could not read"), std::string::npos)
                << decision.card.output;
        }
    }
    // The chat's own folders are the user's, whatever their modes.
    vt_test::WriteFile(bench.workspace + "/mine/own.txt", "vt-root-own\n");
    fs::permissions(bench.workspace + "/mine", fs::perms::owner_all);
    tool_approval::ApprovalDecision decision;
    EXPECT_FALSE(tool_approval::RequiresApproval(
        bench.router, vt_test::ToolCallBench::Call("read", bench.workspace + "/mine/own.txt"), bench.context, decision))
        << decision.reason;
}

}  // namespace
