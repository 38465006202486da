// Runs the grep tool off the GUI thread: one search at a time per window, on a detached worker
// that posts exactly one wxEVT_GREP_COMPLETE carrying the GrepResult. Cancel and destruction
// only raise the cancel flag; neither waits for the worker.
#pragma once

#include <string>

#include "records/tool_records.h"
#include "inference/detached_job.h"
#include "inference/worker_event.h"
#include "tools/core/tool_executors.h"
#include "tools/files/tool_grep.h"

// Client object: a GrepResultClientData.
wxDECLARE_EVENT(wxEVT_GREP_COMPLETE, vt::WorkerEvent);

class GrepResultClientData : public wxClientData {
public:
    explicit GrepResultClientData(GrepResult result) : result(std::move(result)) {}
    ~GrepResultClientData() override = default;

    GrepResult result;
};

class GrepExecutor : public GrepExecutorInterface {
public:
    GrepExecutor(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive);
    ~GrepExecutor() override;
    GrepExecutor(const GrepExecutor&) = delete;
    GrepExecutor& operator=(const GrepExecutor&) = delete;

    // False (nothing posted) while a search runs, for more than 50 context lines, an empty
    // pattern, or when no thread starts.
    bool Start(const std::string& pattern, const std::string& resolved_path, const std::string& command_echo,
               const ToolContext& context, int context_lines) override;
    void Cancel() override;
    bool IsBusy() const { return jobs.IsBusy(); }

private:
    DetachedJobRunner jobs;
};
