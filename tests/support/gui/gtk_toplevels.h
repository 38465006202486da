// GTK's own top-level windows as shown, for the native choosers the toolkit does not list: found,
// measured and answered through GTK, reached at run time (the toolkit links GTK; its headers are
// not in the tests' include path).
#pragma once

#include <dlfcn.h>
#include <wx/gdicmn.h>

#include <string>
#include <vector>

namespace vt_test {

struct GtkToplevel {
    void* window = nullptr;
    std::string title;
    bool mapped = false;
    // The frame as the window manager drew it; empty while the window has no drawn window.
    wxRect frame;
};

// Every GTK top-level window now. Empty when GTK cannot be reached.
inline std::vector<GtkToplevel> GtkToplevels()
{
    struct GdkRect {
        int x, y, width, height;
    };
    struct GList {
        void* data;
        GList* next;
        GList* prev;
    };
    static const auto listToplevels = reinterpret_cast<GList* (*)()>(::dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels"));
    static const auto titleOf = reinterpret_cast<const char* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_window_get_title"));
    static const auto gdkWindowOf = reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto mappedOf = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
    static const auto extents =
        reinterpret_cast<void (*)(void*, GdkRect*)>(::dlsym(RTLD_DEFAULT, "gdk_window_get_frame_extents"));
    static const auto freeList = reinterpret_cast<void (*)(GList*)>(::dlsym(RTLD_DEFAULT, "g_list_free"));
    std::vector<GtkToplevel> out;
    if (!listToplevels || !titleOf || !gdkWindowOf || !mappedOf || !extents || !freeList)
        return out;
    GList* all = listToplevels();
    for (GList* item = all; item; item = item->next) {
        GtkToplevel shown;
        shown.window = item->data;
        const char* title = titleOf(item->data);
        shown.title = title ? title : "";
        shown.mapped = mappedOf(item->data) != 0;
        if (void* drawn = gdkWindowOf(item->data)) {
            GdkRect r{};
            extents(drawn, &r);
            shown.frame = wxRect(r.x, r.y, r.width, r.height);
        }
        out.push_back(shown);
    }
    freeList(all);
    return out;
}

// Answers a GTK dialog as its Cancel button does.
inline void CancelGtkDialog(void* window)
{
    static const auto respond = reinterpret_cast<void (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    if (respond) respond(window, -6);  // GTK_RESPONSE_CANCEL
}

}  // namespace vt_test
