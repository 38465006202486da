// Showing tool results as transcript blocks and storing them in the conversation for the model:
// large bodies become variable handle cards, fed-back results carry the step counter.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "agent/agent_controller.h"
#include "app/base/utf8_scrub.h"
#include "conversation/chat_history.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_registry.h"
#include "tools/memory/var_store.h"

namespace {

constexpr const char* kResultWarningIcon = "\xE2\x9A\xA0";  // U+26A0
// Applies when a result leaves inline_limit_bytes at 0; StoredBody passes it on as the size
// threshold in bytes.
constexpr uint64_t kDefaultInlineLimit = 12288;
constexpr std::streamsize kExtractedTextLimit = 32768;

// The most of one tool call's output (and of its error text) that is shown and kept; the tools
// that stream a capture stop there themselves, this holds for every other tool.
constexpr size_t kMaxToolTextBytes = 4u * 1024 * 1024;

// `text` cut at the cap with a note that names what was left out; false when it fits.
bool CapToolText(std::string& text)
{
    // A text of exactly the cap fits and stays untouched.
    if (text.size() <= kMaxToolTextBytes)
        return false;
    char whole[32];
    // The size is formatted before the resize, because text.size() gives only the cut length
    // afterwards. A text of 5242880 bytes is reported as "5.0 MB".
    std::snprintf(whole, sizeof whole, "%.1f MB", static_cast<double>(text.size()) / (1024.0 * 1024.0));
    // The cut may fall a little below the cap so that no UTF-8 character is split. The note comes
    // on top of it, so a cut text can end up longer than the cap and must not go through here a
    // second time.
    text.resize(vt_utf8::CharBoundaryPrefix(text, kMaxToolTextBytes));
    text += std::string("\n\n[Cut at 4 MB: the tool returned ") + whole +
            ", more than this program keeps from one tool call. Ask for a smaller part.]";
    return true;
}

// The result as it is shown and stored: `original`, or a copy in `holder` cut to the cap.
const ToolInvocationResult& BoundedResult(const ToolInvocationResult& original,
                                          std::optional<ToolInvocationResult>& holder)
{
    // The holder works both ways: a caller that already prepared a changed copy passes it in
    // filled, and that copy is then the one measured and cut. The returned reference points to the
    // original or into the holder, so both must outlive its use.
    const ToolInvocationResult& from = holder ? *holder : original;
    if (from.output.size() <= kMaxToolTextBytes && from.error.size() <= kMaxToolTextBytes)
        return from;
    if (!holder)
        holder = original;
    // A cut output no longer matches the file it came from, and StoredBody hands this flag on to
    // the variable store.
    if (CapToolText(holder->output))
        holder->output_is_whole_file = false;
    CapToolText(holder->error);
    return *holder;
}

// The text of a document extraction's Markdown file, when it is small enough to hand over whole.
bool ReadExtractedText(const std::string& path, std::string& out)
{
    // Binary mode keeps line endings as they are, so the size compared below is the file's size in
    // bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file of exactly 32768 bytes is still accepted. `out` is assigned only on success, so a
    // caller can ignore it after false.
    if (in.bad() || text.size() > static_cast<size_t>(kExtractedTextLimit))
        return false;
    out = std::move(text);
    return true;
}

}  // namespace

bool HasChip(const ToolInvocationResult& result, std::string_view chip)
{
    return std::find(result.chips.begin(), result.chips.end(), chip) != result.chips.end();
}

// The four names listed are answered false whatever their registry entry says; any other name
// follows its entry, and an unregistered one gives false.
bool IsAgentPythonAsyncToolName(const std::string& name)
{
    if (name == "grep" || name == "shell" || name == "web_fetch_url" || name == "py")
        return false;
    const ToolSpec* spec = GetGlobalRouter().Find(name);
    return spec && spec->safety.uses_async_executor;
}

// Returns the output itself or, when the variable store took it over, the card that stands for it.
// The error text is not part of this body; StoreResultMessage passes it separately.
std::string AgentController::StoredBody(const ToolInvocationResult& result) const
{
    varstore::DemotionConfig config;
    config.size_threshold_bytes = result.inline_limit_bytes ? result.inline_limit_bytes : kDefaultInlineLimit;
    const std::string cwd = callbacks_.tool_context ? callbacks_.tool_context().cwd : std::string();
    varstore::DemoteOutcome outcome =
        varstore::MaybeDemoteToolBody(result.tool_kind, result.command_echo, result.output, cwd, config,
                                      result.output_is_whole_file);
    return outcome.demoted ? std::move(outcome.card) : result.output;
}

// Uses up current_call_id_, which must name the call being answered on entry and is empty on
// return, so the next result cannot be filed under the same call.
void AgentController::StoreResultMessage(const ToolInvocationResult& result, const std::string& stored_body,
                                         const std::string& step_suffix)
{
    std::string message =
        ChatHistory::FormatToolBlockAsUserMessage(result.tool_kind, result.command_echo, stored_body, result.error,
                                                  result.chips, result.output_language, result.presented_files);
    // Added after formatting, so the step counter follows the formatted block and is not part of
    // the tool's output.
    message += step_suffix;
    history()->AddToolResultMessage(current_call_id_, message, result.images);
    current_call_id_.clear();
}

void AgentController::FeedResultOnly(const ToolInvocationResult& original, bool counts_as_step)
{
    // Only a document extraction's result changes before it is shown; any other result, which
    // may be megabytes long, is not copied.
    std::optional<ToolInvocationResult> extracted;
    // The extraction must have succeeded and its first presented file must have a path on disk. If
    // that file cannot be read or is too large, the original result goes on unchanged.
    if ((original.tool_kind == "pdf_extract_text" || original.tool_kind == "docx_extract_text") &&
        original.error.empty() && !original.presented_files.empty() &&
        !original.presented_files.front().disk_path.empty()) {
        std::string text;
        if (ReadExtractedText(original.presented_files.front().disk_path, text)) {
            extracted = original;
            extracted->output = std::move(text);
            extracted->output_language = "markdown";
        }
    }
    const ToolInvocationResult& result = BoundedResult(original, extracted);
    std::string stored = StoredBody(result);
    // The notice is taken once and joined after StoredBody has run, so it does not count toward
    // the inline threshold and stays readable when the body became a card. The explicit clear is
    // needed because a moved-from string has no guaranteed content.
    const std::string notice = std::move(pending_notice_);
    pending_notice_.clear();
    stored += notice;
    EmitToolBlock(result, false, notice);

    std::string suffix;
    if (counts_as_step) {
        // steps_used_ is raised only at the end, hence the + 1. With 7 of 10 steps used this reads
        // "step 8 of 10".
        suffix = "\n\n[agent tool step " + std::to_string(steps_used_ + 1) + " of " + std::to_string(max_tool_steps_) +
                 " this turn]";
        // Counted before this step is added: with 7 of 10 used, left is 3 and the reminder goes
        // out while two more steps remain; with 8 used, left is 2 and one remains.
        const int32_t left = max_tool_steps_ - steps_used_;
        if (left == 2 || left == 3)
            suffix += " Tool steps for this turn are nearly used up: answer from the evidence you already have unless "
                      "one final tool call is essential to complete the user's request.";
    }
    StoreResultMessage(result, stored, suffix);
    if (counts_as_step)
        ++steps_used_;
}

// The result has to be in the history before the loop goes on, so these two calls must keep their
// order.
void AgentController::FeedResultAndIterate(const ToolInvocationResult& result, bool counts_as_step)
{
    FeedResultOnly(result, counts_as_step);
    ContinueLoop();
}

// Shows and stores a result without continuing the loop: it adds no step counter, leaves
// steps_used_ alone and does not take the pending notice.
void AgentController::EmitAndStoreTerminalToolResult(const ToolInvocationResult& original, bool start_expanded)
{
    std::optional<ToolInvocationResult> cut;
    const ToolInvocationResult& result = BoundedResult(original, cut);
    EmitToolBlock(result, start_expanded);
    StoreResultMessage(result, StoredBody(result), "");
}

void AgentController::EmitAndStoreAgentStatusCard(const std::string& title, const std::vector<std::string>& chips,
                                                  const std::string& text, bool start_expanded)
{
    ToolInvocationResult result;
    result.tool_kind = "agent_status";
    result.icon = kResultWarningIcon;
    result.title = title.empty() ? "Agent Status" : title;
    result.command_echo = "agent loop";
    result.chips = chips;
    // The text travels as the error and the output stays empty; EmitToolBlock therefore has to
    // recognise the card by its tool_kind.
    result.error = text;
    EmitAndStoreTerminalToolResult(result, start_expanded);
}

ToolBlock ToolBlockFromResult(const ToolInvocationResult& result, std::string_view output_suffix)
{
    ToolBlock block;
    block.icon = result.icon;
    block.title = result.title;
    block.chips = result.chips;
    block.command_echo = result.command_echo;
    // Reserving room for both parts lets the suffix be appended without reallocating an output
    // that may be megabytes long.
    block.output.reserve(result.output.size() + output_suffix.size());
    block.output = result.output;
    block.output += output_suffix;
    block.error = result.error;
    block.output_language = result.output_language;
    block.presented_files = result.presented_files;
    return block;
}

void AgentController::EmitToolBlock(const ToolInvocationResult& result, bool start_expanded,
                                    std::string_view output_suffix)
{
    // Without a sink nothing is shown, but callers still store the result, since storing is a
    // separate step.
    if (!sink_)
        return;
    AgentEvent event;
    event.start_expanded = start_expanded;
    event.block = ToolBlockFromResult(result, output_suffix);

    const std::string& kind = result.tool_kind;
    // Tested first, because a status card has an error and no output and would otherwise become
    // kError. The file kinds also need their chip: a "write" without "created" falls through to
    // the last two cases, where an error counts as kError only if the block has no output, suffix
    // included.
    if (kind == "agent_status")
        event.kind = AgentEvent::kAgentStatus;
    else if (kind == "write" && HasChip(result, "created"))
        event.kind = AgentEvent::kFileCreated;
    else if (kind == "edit" && HasChip(result, "edited"))
        event.kind = AgentEvent::kEditApplied;
    else if (kind == "mkdir" && HasChip(result, "created"))
        event.kind = AgentEvent::kDirectoryCreated;
    else if (kind == "delete" && HasChip(result, "deleted"))
        event.kind = AgentEvent::kFileDeleted;
    else if (!result.error.empty() && event.block.output.empty())
        event.kind = AgentEvent::kError;
    else
        event.kind = AgentEvent::kToolOutput;
    sink_->OnAgentEvent(event);
}

void AgentController::DrainQueuedInvocationsWithSkippedResults(const std::string& reason)
{
    // The queue is emptied before the first result is emitted, so the loop runs over a local list
    // that changes to call_queue_ cannot disturb.
    std::vector<ToolInvocation> queued = std::move(call_queue_);
    call_queue_.clear();
    for (const ToolInvocation& call : queued) {
        // May be null for an unknown tool; icon and title then fall back to the warning sign and
        // the call's own name, or "Tool" when that is empty.
        const ToolSpec* spec = GetGlobalRouter().Find(call.name);
        ToolInvocationResult result;
        result.tool_kind = call.name.empty() ? "tool" : call.name;
        result.raw_call = call.raw;
        result.icon = spec && !spec->icon.empty() ? spec->icon : kResultWarningIcon;
        result.title = spec && !spec->display_title.empty() ? spec->display_title
                       : !call.name.empty()                  ? call.name
                                                             : "Tool";
        result.command_echo = tool_approval::CommandEcho(call);
        result.chips = {"skipped"};
        // `reason` is placed between two sentences, so it should end with its own full stop.
        result.error = "Not executed: " + reason + " Re-issue this tool call in your next turn if it is still needed.";
        // Set anew for each call, because storing the previous result cleared it; this ties every
        // skipped result to its own call.
        current_call_id_ = call.call_id;
        EmitAndStoreTerminalToolResult(result, false);
    }
}
