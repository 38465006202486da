// Runs the grep tool off the GUI thread: one search at a time per window, on a background job
// whose one GrepResult goes to the window's answer function on the window's thread. A search that
// throws answers with its error, so the call waiting for it still ends. Cancel and destruction
// only raise the cancel flag; neither waits for the job.
#pragma once

#include <functional>
#include <string>

#include "conversation/records/tool_records.h"
#include "inference/detached_job.h"
#include "tools/core/tool_executors.h"
#include "tools/files/tool_grep.h"

class GrepExecutor : public GrepExecutorInterface {
public:
    // Runs on the window's thread with each search's result.
    using Answer = std::function<void(GrepResult)>;

    GrepExecutor(wxEvtHandler* window, vantorell_ui_event_post::WeakAlive alive, Answer answer);
    ~GrepExecutor() override;
    GrepExecutor(const GrepExecutor&) = delete;
    GrepExecutor& operator=(const GrepExecutor&) = delete;

    // False (no answer comes) while a search runs, for more than 50 context lines, an empty
    // pattern, or when no thread starts.
    bool Start(const std::string& pattern, const std::string& resolved_path, const std::string& command_echo,
               const ToolContext& context, int context_lines) override;
    void Cancel() override;
    bool IsBusy() const { return jobs.IsBusy(); }

private:
    DetachedJobRunner jobs;
    Answer answer_;
};
