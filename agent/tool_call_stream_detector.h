// Holds back text-protocol tool-call markup while an agent reply streams: the window feeds every
// flushed piece of the reply and shows only the visible prose. Text before the first opener is
// released (minus a few trailing bytes that could still grow into a marker), reasoning spans pass
// through with their tags, and the detector latches once a block is complete or too long.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "conversation/records/marker_search.h"
#include "conversation/records/tool_records.h"

class ToolCallStreamDetector {
public:
    ToolCallStreamDetector() { Reset(); }

    void Reset();

    // Takes one piece of reply text; true exactly once per reply, when the detector latches.
    bool Feed(const std::string& piece);

    // Received but not yet released text: a held-back tail, an open block, or everything since
    // the latch.
    const std::string& pending_text() const { return pending_; }
    // Prose released for display and not yet taken, in reply order (everything released when
    // nothing was taken).
    const std::string& visible_prose() const { return visible_; }
    // Forgets the released prose once it is shown: a window that shows each piece as it comes
    // keeps the detector's memory to a piece, however long the reply grows.
    void ForgetVisibleProse() { visible_.clear(); }
    // The call of the first complete block (or an invalid one for an over-limit block).
    const ToolInvocation& call() const { return call_; }
    bool latched() const { return latched_; }
    bool inside_block() const { return inside_block_; }
    bool inside_reasoning() const { return inside_reasoning_; }
    uint64_t opener_length() const { return opener_length_; }

private:
    // Cases of Feed; each returns true to look again, false when it is done with this piece.
    bool StepInReasoning();
    bool StepOutside();
    bool StepInBlock(bool& latched_now);
    // Moves pending text [head_, end) to the visible prose.
    void Release(size_t end);
    void Compact();
    std::array<vt_text::MarkerSearch*, 6> Searches()
    {
        return {&open_canonical_, &open_gemma_, &think_open_, &think_close_, &close_, &close_gemma_};
    }

    std::string pending_;
    std::string visible_;
    ToolInvocation call_;
    bool latched_ = false;
    bool inside_block_ = false;
    bool inside_reasoning_ = false;
    uint64_t opener_length_ = 0;

    // Bytes of pending_ already released within this Feed.
    size_t head_ = 0;
    // Inside a block: the first "</think>" after the opener and whether the text before it
    // already shows a real call (then that "</think>" is part of the call's text).
    size_t block_think_ = std::string::npos;
    bool block_think_real_ = false;
    vt_text::MarkerSearch open_canonical_{"<tool_call>"};
    vt_text::MarkerSearch open_gemma_{"<|tool_call>call"};
    vt_text::MarkerSearch think_open_{"<think>"};
    vt_text::MarkerSearch think_close_{"</think>"};
    vt_text::MarkerSearch close_{"</tool_call>"};
    vt_text::MarkerSearch close_gemma_{"<tool_call|>"};
};
