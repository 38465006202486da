// What the agent loop reports to its window: one AgentEvent per step, the reason a turn ended,
// and the observer interface the window implements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "inference/inference_target.h"
#include "records/tool_block.h"

struct ToolInvocationResult;

// "xml", "native" or "unknown".
const char* ToolProtocolName(ToolProtocol protocol);

// The transcript block that shows a finished tool call.
ToolBlock ToolBlockFromResult(const ToolInvocationResult& result, std::string_view output_suffix = {});

enum class AgentEndReason : int32_t {
    kNormal = 0,
    kCancelled = 1,
    kIterationCap = 2,
    kMalformedCap = 3,
    kStreamError = 4,
    kSendFailed = 5,
    kLoopGuard = 6,
    kToolFailedStop = 7,
};

struct AgentEvent {
    enum Kind : uint32_t {
        kLoopBegin = 0,
        kIterationBegin = 1,
        kToolCall = 2,
        kToolOutput = 3,
        kApprovalRequired = 4,
        kAgentStatus = 5,
        kError = 6,
        kTurnComplete = 7,
        kFileCreated = 8,
        kEditApplied = 9,
        kDirectoryCreated = 10,
        kFileDeleted = 11,
        kLoopEnd = 12,
    };

    uint32_t kind = kLoopBegin;
    ToolBlock block;
    bool start_expanded = false;
    std::string tool;
    std::string command_echo;
    std::string tool_call_id;
    std::string signature;
    AgentEndReason reason = AgentEndReason::kNormal;
    std::string text;

    // A turn_complete event carrying the final answer the loop wrote itself.
    static AgentEvent TurnComplete(const std::string& text);
};

// The event's name as written to the agent trace ("loop_begin", "tool_output", ...).
const char* AgentEventKindName(uint32_t kind);

// The window's side of the loop. The controller calls only OnAgentEvent; the window forwards each
// kind to the slot below that shows it.
class AgentEventSink {
public:
    virtual ~AgentEventSink() = default;
    virtual void OnAgentEvent(const AgentEvent& event) = 0;
    virtual void OnAgentLoopBegin() {}
    virtual void OnAgentIterationBegin() = 0;
    virtual void OnAgentToolBlock(const ToolBlock& block, bool start_expanded) = 0;
    virtual void OnAgentApprovalRequired(const ToolBlock& block) = 0;
    virtual void OnAgentTurnComplete(const std::string& text) = 0;
    virtual void OnAgentLoopEnd(AgentEndReason reason, const std::string& text) = 0;
};
