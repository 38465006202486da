// Request event types, allocated once at program start in a fixed order.
#include "inference/chat_events.h"

#include "app/base/utf8_scrub.h"

wxDEFINE_EVENT(wxEVT_ASSISTANT_DELTA, vt::WorkerEvent);
wxDEFINE_EVENT(wxEVT_ASSISTANT_COMPLETE, vt::WorkerEvent);
wxDEFINE_EVENT(wxEVT_ASSISTANT_ERROR, vt::WorkerEvent);

AssistantCompletePayload::AssistantCompletePayload(std::string tool_calls_json, int64_t prompt_tokens,
                                                   int64_t completion_tokens,
                                                   std::vector<std::string> images,
                                                   std::string responses_output)
    : tool_calls_json(std::move(tool_calls_json)),
      prompt_tokens(prompt_tokens),
      completion_tokens(completion_tokens),
      images(std::move(images)),
      responses_output(std::move(responses_output))
{
}

vt::WorkerEvent* MakeRequestEvent(wxEventType type, const std::string& text, uint64_t request_id)
{
    auto event = std::make_unique<vt::WorkerEvent>(type, 0);
    // Kept in UTF-8, repaired: the receiver takes it as it is.
    event->SetUtf8(vt_utf8::Scrub(text));
    // The extra long is a C long, 64 bits on every platform the program builds for.
    static_assert(sizeof(long) >= sizeof(uint64_t));
    event->SetExtraLong(static_cast<long>(request_id));
    return event.release();
}

std::string EventText(const vt::WorkerEvent& event)
{
    if (const std::string* utf8 = event.GetUtf8())
        return *utf8;
    // Keep the string alive while its UTF-8 buffer is read.
    const wxString text = event.GetString();
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

uint64_t EventRequestId(const vt::WorkerEvent& event)
{
    return static_cast<uint64_t>(event.GetExtraLong());
}
