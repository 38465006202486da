// A generated conversation for benchmarks: 2,000 messages of about 8 MB in all - user turns,
// assistant turns with native tool calls, tool results in the saved tool-block form (300 of
// them 20 KB long) and replies - plus a private HOME so chat folders and spool files never
// touch the real user's tree.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "conversation/chat_history.h"
#include "tests/support/chat_history_test_access.h"

namespace vt_bench {

// Points HOME and the XDG folders at a fresh temporary folder for the life of the process.
class TemporaryHome {
public:
    TemporaryHome()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "vt-bench-home-XXXXXX").string();
        if (::mkdtemp(templ.data()) != nullptr) {
            dir_ = templ;
            ::setenv("HOME", dir_.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (dir_ + "/.local/share").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (dir_ + "/.config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (dir_ + "/.cache").c_str(), 1);
        }
    }
    ~TemporaryHome()
    {
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

inline const TemporaryHome& Home()
{
    static TemporaryHome home;
    return home;
}

// Writes `text` to `path`, creating the parent folders.
inline void WriteTree(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// `bytes` of English-like text with quotes and line breaks (so JSON escaping has work to do).
inline std::string Prose(size_t bytes, int seed)
{
    const std::string words = "The quarterly figures show a \"steady\" rise in orders from the northern region,\n"
                              "while returns fell by a fifth after the packaging change. ";
    std::string text = "Note " + std::to_string(seed) + ": ";
    while (text.size() < bytes)
        text += words;
    text.resize(bytes);
    return text;
}

// Appends groups of four messages (user, assistant tool call, tool result, assistant reply)
// until `messages` are held; the first `big_results` even-numbered groups get a tool output of
// `big_bytes`, the others one of 1,250 bytes.
inline void FillConversation(ChatHistory& h, size_t messages = 2000, int big_results = 300, size_t big_bytes = 20000)
{
    ChatHistoryTestAccess::Settings(h).title = "Quarterly report review";
    int big_made = 0;
    for (int i = 0; h.GetMessageCount() < messages; ++i) {
        h.AddUserMessage(Prose(1500, i), "", {});
        h.AddAssistantMessage("", "local-model");
        const std::string call_id = "call_" + std::to_string(i);
        const std::string path = "/data/report_" + std::to_string(i) + ".csv";
        h.SetLastAssistantToolCalls(R"([{"id":")" + call_id +
                                    R"(","type":"function","function":{"name":"read_file","arguments":"{\"path\":\")" +
                                    path + R"(\"}"}}])");
        const bool big = big_made < big_results && i % 2 == 0;
        big_made += big ? 1 : 0;
        h.AddToolResultMessage(call_id,
                               ChatHistory::FormatToolBlockAsUserMessage("read_file", "read_file " + path,
                                                                         Prose(big ? big_bytes : 1250, i), "",
                                                                         {"exit 0"}, "csv", {}),
                               {});
        h.AddAssistantMessage(Prose(2600, i), "local-model");
    }
}

// `messages` short questions and answers (about 140 bytes each on disk): a chat where each
// message's own bookkeeping, not its text, is what costs.
inline void FillShortMessages(ChatHistory& h, size_t messages = 100000)
{
    for (int i = 0; h.GetMessageCount() < messages; ++i) {
        h.AddUserMessage("Question " + std::to_string(i) + ": which trail is shortest?", "", {});
        h.AddAssistantMessage("## Answer " + std::to_string(i) +
                                  "\nThe **river** trail, by about a mile.\n- flat\n- shaded\n\nAsk again "
                                  "tomorrow: the bridge may close and the ford is deep.",
                              "tiny");
    }
}

}  // namespace vt_bench
