// Real inputs for benchmarks beside the generated ones: the llama.cpp source the set-up keeps in
// the user's cache (~/.cache/vantorell/llama-server-*/src), or this project's own source when that
// is missing. Its Markdown stands for replies and prose, its C and C++ files for tool outputs.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/real_tree.h"
#include "conversation/chat_history.h"
#include "tests/support/chat_history_test_access.h"

namespace vt_bench {

// The real tree's regular files with one of `extensions`, in name order (build and hidden folders
// left out), at most `max_files`.
inline std::vector<std::string> RealFiles(const std::vector<std::string>& extensions, size_t max_files = 100000)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(RealTreeRoot(), fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && (name.starts_with(".") || name.starts_with("build"))) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) &&
            std::find(extensions.begin(), extensions.end(), it->path().extension().string()) != extensions.end())
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    if (files.size() > max_files)
        files.resize(max_files);
    return files;
}

// `text` cut to at most `bytes`, on a character's first byte.
inline void CutAtCharacter(std::string& text, size_t bytes)
{
    if (text.size() <= bytes)
        return;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    text.resize(bytes);
}

inline std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real files with `extensions` back to back, cut at `bytes` (or all of them when shorter).
inline std::string RealText(const std::vector<std::string>& extensions, size_t bytes)
{
    std::string text;
    for (const std::string& path : RealFiles(extensions)) {
        if (text.size() >= bytes)
            break;
        text += ReadWhole(path);
    }
    CutAtCharacter(text, bytes);
    return text;
}

inline const std::vector<std::string>& CodeExtensions()
{
    static const std::vector<std::string> kinds = {".c", ".cpp", ".h", ".hpp", ".py", ".cmake", ".txt"};
    return kinds;
}

inline const std::vector<std::string>& ProseExtensions()
{
    static const std::vector<std::string> kinds = {".md"};
    return kinds;
}

// About `bytes` of a real Markdown reply: each real source file in a code box under a heading and a
// passage of the real tree's Markdown, as a reply that walks through a code base reads.
inline std::string RealMarkdownReply(size_t bytes)
{
    const std::string prose = RealText(ProseExtensions(), 1 << 20);
    const std::vector<std::string> code = RealFiles(CodeExtensions());
    std::string out;
    size_t at = 0;
    for (size_t i = 0; out.size() < bytes && !code.empty(); ++i) {
        const std::string& path = code[i % code.size()];
        if (at >= prose.size())
            at = 0;
        while (at < prose.size() && (static_cast<unsigned char>(prose[at]) & 0xC0) == 0x80)
            ++at;
        std::string passage = prose.substr(at, 601);
        CutAtCharacter(passage, 600);
        at += passage.size();
        out += "### " + std::to_string(i + 1) + ". " + std::filesystem::path(path).filename().string() + "\n" +
               passage + "\n\n```" + (std::filesystem::path(path).extension() == ".py" ? "python" : "cpp") + "\n" +
               ReadWhole(path) + "\n```\n\n";
    }
    CutAtCharacter(out, bytes);
    return out;
}

// The shape of FillConversation with real text: each user turn a real Markdown passage, each tool
// result a real source file (the first `big_results` even-numbered groups up to `big_bytes`, the
// others up to 1,250 bytes), each reply a real Markdown passage.
inline void FillRealConversation(ChatHistory& h, size_t messages = 2000, int big_results = 300,
                                 size_t big_bytes = 20000)
{
    const std::string prose = RealText(ProseExtensions(), 8 << 20);
    const std::vector<std::string> code = RealFiles(CodeExtensions(), 4000);
    size_t at = 0;
    const auto passage = [&](size_t bytes) {
        if (prose.size() <= bytes)
            return prose;
        if (at + bytes > prose.size())
            at = 0;
        size_t end = at + bytes;  // on a character's first byte
        while (end < prose.size() && (static_cast<unsigned char>(prose[end]) & 0xC0) == 0x80)
            ++end;
        const std::string piece = prose.substr(at, end - at);
        at = end;
        return piece;
    };
    ChatHistoryTestAccess::Settings(h).title = "Review of a real source tree";
    int big_made = 0;
    for (int i = 0; h.GetMessageCount() < messages; ++i) {
        h.AddUserMessage(passage(1500), "", {});
        h.AddAssistantMessage("", "local-model");
        const std::string call_id = "call_" + std::to_string(i);
        const std::string path = code.empty() ? std::string("README.md") : code[static_cast<size_t>(i) % code.size()];
        h.SetLastAssistantToolCalls(R"([{"id":")" + call_id +
                                    R"(","type":"function","function":{"name":"read_file","arguments":"{\"path\":\")" +
                                    path + R"(\"}"}}])");
        const bool big = big_made < big_results && i % 2 == 0;
        big_made += big ? 1 : 0;
        std::string output = code.empty() ? passage(1250) : ReadWhole(path);
        CutAtCharacter(output, big ? big_bytes : size_t{1250});
        h.AddToolResultMessage(call_id,
                               ChatHistory::FormatToolBlockAsUserMessage("read_file", "read_file " + path, output, "",
                                                                         {"exit 0"}, "cpp", {}),
                               {});
        h.AddAssistantMessage(passage(2600), "local-model");
    }
}

}  // namespace vt_bench
