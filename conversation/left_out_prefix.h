// The oldest messages of a long chat that requests leave out to fit the context window, with
// what they added to the request at each step of its building. A request whose sticky counts
// still leave them all out starts its wire list after them and adds these figures instead of
// building, writing and measuring them again: its cost follows what it sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "conversation/chat_message.h"

// What a run of messages adds to a body: the bytes of their elements with one separator each, and
// the image data among them.
struct BodyShare {
    uint64_t bytes = 0;
    uint64_t image_bytes = 0;
    uint64_t images = 0;
};

struct LeftOutPrefix {
    // What the requests were built with; another shape walks the whole history again.
    bool native_tools = false;
    bool responses_api = false;
    std::string spool_workspace;
    // The stored messages covered, oldest first. Held, so that no other message takes the
    // address of one of them.
    std::vector<ChatMessage::Ptr> messages;
    // Wire messages they made before and after the tool-call repair.
    size_t wire_before_repair = 0;
    size_t wire_messages = 0;
    // Their share of the body before and after the elision.
    BodyShare first_body;
    BodyShare final_body;
    // Their tool results and native calls, every one shortened: bytes saved, how many got shorter.
    size_t results = 0;
    uint64_t results_saved = 0;
    int32_t results_elided = 0;
    size_t calls = 0;
    uint64_t calls_saved = 0;
    int32_t calls_shortened = 0;
    // The tool-call repair changed one of them.
    bool repaired = false;
};
