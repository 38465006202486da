// Where a speaker's name may break: after each separator, never before the name's end.
#include <gtest/gtest.h>

#include "ui/transcript/speaker_name.h"

TEST(SpeakerName, SplitsAfterEachSeparator)
{
    using Pieces = std::vector<std::string>;
    const std::pair<const char*, Pieces> cases[] = {
        {"Qwen3-Coder-30B-A3B-Instruct-Q4_K_M",
         {"Qwen3-", "Coder-", "30B-", "A3B-", "Instruct-", "Q4_", "K_", "M"}},
        {"org/model.v2", {"org/", "model.", "v2"}},
        {"Assistant", {"Assistant"}},
        {"ends-", {"ends-"}},
        {"a--b", {"a-", "-", "b"}},
        {"", {}},
    };
    for (const auto& [name, pieces] : cases)
        EXPECT_EQ(vt_speaker::SplitAfterSeparators(name), pieces) << name;
}
