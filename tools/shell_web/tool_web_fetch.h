// The body of the web_fetch_url tool: guard, fetch, classify, decode, save the artifacts in the
// conversation's "Web Pages" folder and write the bounded, clearly labelled report for the model.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/tool_records.h"
#include "tools/shell_web/web_url.h"

struct WebFetchResult {
    std::string command;
    std::vector<std::string> chips;
    std::string body;
    std::string error;
    std::string body_language = "markdown";
    std::string raw_artifact_path;
    std::string raw_artifact_name;
    std::string text_artifact_path;
    std::string text_artifact_name;
    uint64_t raw_artifact_bytes = 0;
    uint64_t text_artifact_bytes = 0;
    uint32_t text_artifact_lines = 0;
    bool cancelled = false;
};

WebFetchResult FetchWebPageUrlImpl(const std::string& url, const ToolContext& context,
                                   const std::shared_ptr<std::atomic<bool>>& cancel);

namespace vt_web {

// Seconds since `start` with two decimals and "s" ("1.50s").
std::string ElapsedChip(std::chrono::steady_clock::time_point start);

// The artifact file stem of a URL: host and path made file-name safe, cut, and an FNV-1a hash
// of `display_url` so that URLs differing only in their query keep apart.
std::string WebArtifactStem(const ParsedUrl& url, const std::string& display_url);

// The "Web Pages" folder of the conversation that owns `cwd`.
std::string WebArtifactFolder(const std::string& cwd);

// 0 for empty text, else 1 + the number of line feeds.
uint32_t WebLineCount(const std::string& text);

}  // namespace vt_web
