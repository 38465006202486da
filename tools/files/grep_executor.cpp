/*
 * Wraps each search in a background job and routes both of its outcomes, a finished result or a
 * thrown error, into the same answer function. Start checks the request before any job exists, and
 * Cancel raises the flag that the running search was handed.
 */
#include "tools/files/grep_executor.h"

#include <algorithm>

GrepExecutor::GrepExecutor(wxEvtHandler* window, vantorell_ui_event_post::WeakAlive alive, Answer answer)
    : jobs(window, std::move(alive)), answer_(std::move(answer))
{
}

GrepExecutor::~GrepExecutor() { Cancel(); }

bool GrepExecutor::Start(const std::string& pattern, const std::string& resolved_path,
                         const std::string& command_echo, const ToolContext& context, int context_lines)
{
    if (context_lines > kGrepMaxContextLines || pattern.empty())
        return false;
    // The functions capture copies and never `this`, so a job that outlives the executor does not
    // reach into a destroyed object. Negative context counts become 0.
    return jobs.Start(
        [pattern, resolved_path, command_echo, context, lines = std::max(context_lines, 0)](
            const DetachedJobRunner::CancelFlag& cancel) {
            return RunGrepSearch(pattern, resolved_path, command_echo, context, lines, cancel);
        },
        [answer = answer_](GrepResult result) {
            if (answer)
                answer(std::move(result));
        },
        [answer = answer_, command_echo](const std::string& message) {
            GrepResult failed;
            failed.command_echo = command_echo;
            failed.chips = {"error"};
            failed.error = "Grep failed: " + message;
            if (answer)
                answer(std::move(failed));
        });
}

void GrepExecutor::Cancel() { jobs.Cancel()->store(true, std::memory_order_release); }
