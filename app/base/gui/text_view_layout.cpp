#include "app/base/gui/text_view_layout.h"

#include <wx/textctrl.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>

namespace {

// What the toolkit's headers would declare; looked up once, as the program links no GTK itself.
struct Gtk {
    struct TypeQuery {
        std::size_t type;
        const char* name;
        unsigned classSize;
        unsigned instanceSize;
    };
    // A GtkTextIter is a plain struct of 80 bytes on this platform; the room left over is spare.
    struct alignas(8) TextIter {
        unsigned char bytes[128] = {};
    };

    std::size_t (*textViewType)() = nullptr;
    std::size_t (*textLayoutType)() = nullptr;
    int (*isA)(void*, std::size_t) = nullptr;
    void (*typeQuery)(std::size_t, TypeQuery*) = nullptr;
    void* (*binChild)(void*) = nullptr;
    void* (*buffer)(void*) = nullptr;
    void* (*insertMark)(void*) = nullptr;
    void (*iterAtMark)(void*, TextIter*, void*) = nullptr;
    void (*iterAtOffset)(void*, TextIter*, int) = nullptr;
    void (*lineYRange)(void*, const TextIter*, int*, int*) = nullptr;
    void (*validateYRange)(void*, TextIter*, int, int) = nullptr;

    Gtk()
    {
        Find(textViewType, "gtk_text_view_get_type");
        Find(textLayoutType, "gtk_text_layout_get_type");
        Find(isA, "g_type_check_instance_is_a");
        Find(typeQuery, "g_type_query");
        Find(binChild, "gtk_bin_get_child");
        Find(buffer, "gtk_text_view_get_buffer");
        Find(insertMark, "gtk_text_buffer_get_insert");
        Find(iterAtMark, "gtk_text_buffer_get_iter_at_mark");
        Find(iterAtOffset, "gtk_text_buffer_get_iter_at_offset");
        Find(lineYRange, "gtk_text_view_get_line_yrange");
        Find(validateYRange, "gtk_text_layout_validate_yrange");
    }
    bool Complete() const
    {
        return textViewType && textLayoutType && isA && typeQuery && binChild && buffer && insertMark && iterAtMark &&
               iterAtOffset && lineYRange && validateYRange;
    }

    // The text view of a multi-line control: its native widget is a scrolled window around it.
    void* TextView(const wxTextCtrl* ctrl) const
    {
        if (!ctrl || !ctrl->IsMultiLine() || !ctrl->GetHandle())
            return nullptr;
        void* child = binChild(ctrl->GetHandle());
        return child && isA(child, textViewType()) ? child : nullptr;
    }

    // The view's layout. The toolkit offers no call for it: a text view's instance ends with the
    // pointer to its private part, whose first field is the layout. The layout's type is checked
    // before it is used.
    void* Layout(void* view) const
    {
        TypeQuery query{};
        typeQuery(textViewType(), &query);
        if (query.instanceSize < sizeof(void*))
            return nullptr;
        auto* privatePart = *reinterpret_cast<void**>(static_cast<char*>(view) + query.instanceSize - sizeof(void*));
        void* layout = privatePart ? *static_cast<void**>(privatePart) : nullptr;
        return layout && isA(layout, textLayoutType()) ? layout : nullptr;
    }

private:
    template <class F>
    static void Find(F& f, const char* name)
    {
        f = reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
    }
};

const Gtk& Toolkit()
{
    static const Gtk gtk;
    return gtk;
}

}  // namespace

bool VtLayOutLinesAroundCaret(wxTextCtrl* ctrl)
{
    const Gtk& gtk = Toolkit();
    if (!gtk.Complete())
        return false;
    void* view = gtk.TextView(ctrl);
    void* layout = view ? gtk.Layout(view) : nullptr;
    if (!layout)
        return false;
    void* buffer = gtk.buffer(view);
    Gtk::TextIter caret;
    gtk.iterAtMark(buffer, &caret, gtk.insertMark(buffer));
    const int span = 2 * std::max(ctrl->GetClientSize().y, 200);
    gtk.validateYRange(layout, &caret, -span, span);
    return true;
}

int VtLaidOutLineHeight(const wxTextCtrl* ctrl, long pos)
{
    const Gtk& gtk = Toolkit();
    void* view = gtk.Complete() ? gtk.TextView(ctrl) : nullptr;
    if (!view)
        return -1;
    Gtk::TextIter at;
    gtk.iterAtOffset(gtk.buffer(view), &at, static_cast<int>(pos));
    int y = 0;
    int height = 0;
    gtk.lineYRange(view, &at, &y, &height);
    return height;
}
