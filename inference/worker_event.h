// The event worker threads post to windows and other handlers. It carries what a result needs
// (a string, an int, an extra long, a client object) like the toolkit's command event, but it
// is an event of wx base, so the libraries that post and handle results need no wx GUI library.
#pragma once

#include <wx/clntdata.h>
#include <wx/event.h>
#include <wx/string.h>

#include <memory>
#include <string>

namespace vt {

class WorkerEvent : public wxEvent {
public:
    explicit WorkerEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxEvent(id, type)
    {
        // Like a command event it climbs from a child window to its parents, so a handler bound
        // on the frame also sees results posted to one of its panels.
        m_propagationLevel = wxEVENT_PROPAGATE_MAX;
    }
    WorkerEvent(const WorkerEvent&) = default;
    WorkerEvent& operator=(const WorkerEvent&) = delete;

    wxEvent* Clone() const override { return new WorkerEvent(*this); }
    wxEventCategory GetEventCategory() const override { return wxEVT_CATEGORY_THREAD; }

    // Setting a string drops the UTF-8 text below.
    void SetString(const wxString& text)
    {
        text_ = text;
        utf8_.reset();
    }
    const wxString& GetString() const { return text_; }
    // Text kept in UTF-8 as the worker made it (clones share it), for receivers that read UTF-8:
    // a stream of pieces is not converted to the toolkit's wide string and back, on the receiving
    // thread, piece after piece. Null when none was set.
    void SetUtf8(std::string text) { utf8_ = std::make_shared<const std::string>(std::move(text)); }
    const std::string* GetUtf8() const { return utf8_.get(); }
    void SetInt(int value) { int_ = value; }
    int GetInt() const { return int_; }
    void SetExtraLong(long value) { extra_long_ = value; }
    long GetExtraLong() const { return extra_long_; }
    // The event owns its client object, and its clones share it: the first to take it
    // (TakeClientObject) owns it from then on, and one nobody took goes with the last of them, so
    // an event dropped unhandled (its window destroyed first, or no handler taking it) frees it.
    // Setting another frees the one held before.
    void SetClientObject(wxClientData* object) { client_object_->reset(object); }
    wxClientData* GetClientObject() const { return client_object_->get(); }
    // Takes the client object out of the event as a T, owned by the caller from here on; null
    // when there is none, or when it is of another type (which is then freed).
    template <class T>
    std::unique_ptr<T> TakeClientObject()
    {
        std::unique_ptr<wxClientData> owned = std::move(*client_object_);
        T* typed = dynamic_cast<T*>(owned.get());
        if (typed)
            owned.release();
        return std::unique_ptr<T>(typed);
    }

private:
    wxString text_;
    std::shared_ptr<const std::string> utf8_;
    int int_ = 0;
    long extra_long_ = 0;
    std::shared_ptr<std::unique_ptr<wxClientData>> client_object_ = std::make_shared<std::unique_ptr<wxClientData>>();
};

}  // namespace vt
