// Handlers that an object binds on windows it does not own (the panels a controller builds under
// its parent, a window beside its own): each is unbound when the object goes, from every window
// that is still there, so no later event reaches a handler whose object is gone.
#pragma once

#include <wx/event.h>
#include <wx/weakref.h>

#include <memory>
#include <utility>
#include <vector>

class VtBoundHandlers {
public:
    VtBoundHandlers() = default;
    VtBoundHandlers(const VtBoundHandlers&) = delete;
    VtBoundHandlers& operator=(const VtBoundHandlers&) = delete;
    ~VtBoundHandlers()
    {
        for (const auto& binding : bindings_)
            binding->Unbind();
    }

    // As `target->Bind(type, handler, id)`, undone when this goes.
    template <typename EventTag, typename Handler>
    void Bind(wxEvtHandler* target, const EventTag& type, Handler handler, int id = wxID_ANY)
    {
        auto binding = std::make_unique<Binding<EventTag, Handler>>(target, type, std::move(handler), id);
        // The toolkit tells bound functors apart by the address they were bound from: the one kept here.
        target->Bind(type, binding->handler, id);
        bindings_.push_back(std::move(binding));
    }

private:
    struct Entry {
        virtual ~Entry() = default;
        virtual void Unbind() = 0;
    };

    template <typename EventTag, typename Handler>
    struct Binding final : Entry {
        Binding(wxEvtHandler* target_, const EventTag& type_, Handler handler_, int id_)
            : target(target_), type(type_), handler(std::move(handler_)), id(id_)
        {
        }
        void Unbind() override
        {
            if (target)
                target->Unbind(type, handler, id);
        }
        wxWeakRef<wxEvtHandler> target;  // empty once the window is gone
        EventTag type;
        Handler handler;
        int id;
    };

    std::vector<std::unique_ptr<Entry>> bindings_;
};
