// Where a speaker's name may break: after a separator, never leaving a stub on the last line.
#include <gtest/gtest.h>

#include "ui/transcript/speaker_name.h"

TEST(SpeakerName, SplitsAfterEachSeparator)
{
    using Pieces = std::vector<std::string>;
    const std::pair<const char*, Pieces> cases[] = {
        {"Qwen3-Coder-30B-A3B-Instruct-Q4_K_M",
         {"Qwen3-", "Coder-", "30B-", "A3B-", "Instruct-", "Q4_K_M"}},
        {"org/model.gguf", {"org/", "model.", "gguf"}},
        {"gpt-4o-mini", {"gpt-", "4o-", "mini"}},
        {"Assistant", {"Assistant"}},
        {"a-b", {"a-b"}},
        {"ends-", {"ends-"}},
        {"name--tail", {"name-", "-", "tail"}},
        {"", {}},
    };
    for (const auto& [name, pieces] : cases)
        EXPECT_EQ(vt_speaker::SplitAfterSeparators(name), pieces) << name;
}
