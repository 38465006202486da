#include "tests/support/gui/look_checks.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "app/base/gui/toolkit_focus.h"
#include "tests/support/gui_test.h"

namespace vt_look {

namespace {

double Luminance(const wxColour& c)
{
    const auto channel = [](unsigned char v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.Red()) + 0.7152 * channel(c.Green()) + 0.0722 * channel(c.Blue());
}

// The controls whose text the toolkit lays out from a best size.
bool HasLabel(wxWindow* w)
{
    return dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxButton*>(w) || dynamic_cast<wxCheckBox*>(w) ||
           dynamic_cast<wxChoice*>(w) || dynamic_cast<wxRadioButton*>(w) || dynamic_cast<wxToggleButton*>(w) ||
           dynamic_cast<wxHyperlinkCtrl*>(w);
}

std::string Describe(wxWindow* w)
{
    std::ostringstream out;
    out << wxString(w->GetClassInfo()->GetClassName()).utf8_string() << " '" << w->GetLabel().utf8_string() << "'";
    if (auto* choice = dynamic_cast<wxChoice*>(w))
        out << " '" << choice->GetStringSelection().utf8_string() << "'";
    if (auto* text = dynamic_cast<wxTextCtrl*>(w))
        out << " hint '" << text->GetHint().utf8_string() << "'";
    if (w->GetLabel().empty()) {  // where it is, for a control without words
        const wxRect r = w->GetRect();
        out << " " << r.width << "x" << r.height << " at " << r.x << "," << r.y << " in "
            << wxString(w->GetParent()->GetClassInfo()->GetClassName()).utf8_string();
    }
    return out.str();
}

wxSize TextExtent(wxWindow* w, const wxString& text)
{
    wxClientDC dc(w);
    dc.SetFont(w->GetFont());
    return dc.GetMultiLineTextExtent(text);
}

// Why the text of a shown static text cannot be read whole.
std::string CutStaticText(wxStaticText* label)
{
    const wxString text = label->GetLabelText();
    if (text.empty())
        return {};
    const wxSize need = TextExtent(label, text);
    const wxSize got = label->GetSize();
    if (need.x <= got.x + 1 && need.y <= got.y + 1)
        return {};
    const bool ellipsized = label->HasFlag(wxST_ELLIPSIZE_END | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_START);
    if (ellipsized && need.y <= got.y + 1 && label->GetToolTipText().Find(text) != wxNOT_FOUND)
        return {};
    std::ostringstream why;
    why << " text " << need.x << "x" << need.y << " in " << got.x << "x" << got.y;
    return why.str();
}

// The part of the screen where `w` can show: its ancestors' client areas up to the top-level
// window or a scrolled page (whose content scrolls into view).
wxRect VisibleArea(wxWindow* w)
{
    wxRect area(-100000, -100000, 200000, 200000);
    for (wxWindow* p = w->GetParent(); p && !dynamic_cast<wxScrollHelperBase*>(p); p = p->GetParent()) {
        area.Intersect(wxRect(p->ClientToScreen(wxPoint(0, 0)), p->GetClientSize()));
        if (p->IsTopLevel())
            break;
    }
    return area;
}

// The colour drawn behind `w`: the nearest own background up its parents.
wxColour BackgroundBehind(wxWindow* w)
{
    for (wxWindow* p = w; p; p = p->GetParent())
        if (p->InheritsBackgroundColour() || p->UseBackgroundColour() || p->IsTopLevel())
            return p->GetBackgroundColour();
    return w->GetBackgroundColour();
}

void FindFaults(wxWindow* window, std::vector<std::string>& out)
{
    // A page that scrolls only up and down shows no more of its content's width than it has.
    if (auto* page = dynamic_cast<wxScrolledWindow*>(window); page && page->IsShownOnScreen()) {
        int rateX = 0, rateY = 0;
        page->GetScrollPixelsPerUnit(&rateX, &rateY);
        const int content = page->GetSizer() ? page->GetSizer()->GetMinSize().x : 0;
        if (rateX == 0 && content > page->GetClientSize().x + 1)
            out.push_back("a page " + std::to_string(page->GetClientSize().x) + " wide holds content " +
                          std::to_string(content) + " wide");
    }
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel())
            continue;
        auto* field = dynamic_cast<wxTextCtrl*>(child);
        if (HasLabel(child) || (field && !field->IsMultiLine() && !field->GetHint().empty())) {
            wxSize best = child->GetBestSize();
            const wxSize got = child->GetSize();
            // GTK gives every button a default width of 85 whatever its text: a button needs its
            // text and its padding; a borderless icon button draws its glyph alone.
            auto* button = dynamic_cast<wxButton*>(child);
            if (button && !child->HasFlag(wxBU_EXACTFIT)) {
                const wxSize text = child->GetTextExtent(child->GetLabel());
                const int padding = child->HasFlag(wxBORDER_NONE) ? 0 : 12;
                best.x = std::min(best.x, text.x + padding);
                if (padding == 0)
                    best.y = got.y;  // a glyph's line height is taller than the glyph
            }
            if (button && button->DontShowLabel())
                best = got;  // an icon button: its name is for screen readers
            const wxRect inParent = child->GetRect();
            const auto* scrolled = dynamic_cast<wxScrolledWindow*>(window);
            const wxSize room = scrolled ? scrolled->GetVirtualSize() : window->GetClientSize();
            if (room.y == 0)
                continue;  // a folded section: nothing of it shows
            std::ostringstream why;
            auto* link = dynamic_cast<wxHyperlinkCtrl*>(child);
            if (auto* label = dynamic_cast<wxStaticText*>(child))
                why << CutStaticText(label);
            else if (link) {
                // The toolkit draws the focus frame inside the link: it needs room beside the text.
                const wxSize need = TextExtent(link, link->GetLabel()) + wxSize(4, 0);
                if (got.x < need.x || got.y < need.y)
                    why << " text and focus frame " << need.x << "x" << need.y << " in " << got.x << "x" << got.y;
            } else if (field) {
                // The hint shows while the field is empty: it needs its text and the entry's frame.
                const int need = child->GetTextExtent(field->GetHint()).x + 12;
                if (field->IsEmpty() && got.x < need)
                    why << " hint needs " << need << " in " << got.x;
            } else if (got.x + 1 < best.x || got.y + 1 < best.y)
                why << " best " << best.x << "x" << best.y << " got " << got.x << "x" << got.y;
            if (inParent.GetRight() >= room.x + 1 || inParent.GetBottom() >= room.y + 1 || inParent.x < -1)
                why << " at " << inParent.x << "," << inParent.y << " past its parent " << room.x << "x" << room.y;
            else if (!scrolled) {
                const wxRect onScreen(child->GetScreenPosition(), got);
                const wxRect shown = VisibleArea(child);
                if (!shown.Contains(onScreen) && shown.Intersects(onScreen))
                    why << " cut by an enclosing panel to " << shown.Intersect(onScreen).width << "x"
                        << shown.Intersect(onScreen).height;
            }
            const bool drawsText = field ? true : !(button && button->DontShowLabel()) && !child->GetLabel().empty();
            if (drawsText && child->IsEnabled() && !field) {
                // A button with a colour of its own draws its text on it.
                const wxColour behind =
                    button && button->UseBackgroundColour() ? button->GetBackgroundColour() : BackgroundBehind(child);
                const double contrast = Contrast(link ? link->GetNormalColour() : child->GetForegroundColour(), behind);
                if ((!button || button->UseBackgroundColour()) && contrast < 2.5)
                    why << " contrast " << contrast;
            }
            if (!why.str().empty() && drawsText)
                out.push_back(Describe(child) + why.str());
        }
        FindFaults(child, out);
    }
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += "\n  " + line;
    return all;
}

// The colour most pixels of `image` have.
wxColour CommonColour(const wxImage& image)
{
    std::map<unsigned long, int> counts;
    const unsigned char* data = image.GetData();
    const int n = image.GetWidth() * image.GetHeight();
    for (int i = 0; i < n; ++i)
        ++counts[(data[3 * i] << 16) | (data[3 * i + 1] << 8) | data[3 * i + 2]];
    unsigned long best = 0;
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            best = colour;
        }
    return wxColour((best >> 16) & 0xff, (best >> 8) & 0xff, best & 0xff);
}

void CollectHeaders(wxWindow* window, std::vector<wxListCtrl*>& out)
{
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel())
            continue;
        if (auto* list = dynamic_cast<wxListCtrl*>(child); list && list->InReportView() && !list->HasFlag(wxLC_NO_HEADER))
            out.push_back(list);
        CollectHeaders(child, out);
    }
}

// The windows the keyboard stops at, in the order of the window tree.
void CollectFocusable(wxWindow* window, std::vector<wxWindow*>& out)
{
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsShownOnScreen() || !child->IsEnabled() || child->IsTopLevel())
            continue;
        if (child->AcceptsFocusFromKeyboard() && child->GetChildren().empty())
            out.push_back(child);
        CollectFocusable(child, out);
    }
}

// The control that has the keyboard focus in `top`: the toolkit's own record, or, where that is
// empty, the control holding GTK's focus widget (a drop-down list's button is a part the toolkit
// does not know of).
wxWindow* FocusedIn(wxTopLevelWindow* top)
{
    if (wxWindow* focus = wxWindow::FindFocus())
        return focus;
    void* widget = VtToolkitFocus(top);
    return widget ? VtWindowHolding(top, widget) : nullptr;
}

// Whether `w` shows as far as the windows that hold it let it: whole, or, where it is larger than
// what they show (a view whose scrollbar a clip hides), filling that.
bool ShownWhole(wxWindow* w)
{
    const wxRect own = w->GetScreenRect();
    wxRect visible = own;
    visible.Inflate(100000);
    for (wxWindow* p = w->GetParent(); p; p = p->GetParent()) {
        visible.Intersect(wxRect(p->ClientToScreen(wxPoint(0, 0)), p->GetClientSize()));
        if (p->IsTopLevel())
            break;
    }
    const wxRect shown = own.Intersect(visible);
    return shown.width >= std::min(own.width, visible.width) && shown.height >= std::min(own.height, visible.height);
}

// Raises `top` and gives the focus to its first stop; the stops found in the window tree (none:
// nothing was focused).
std::vector<wxWindow*> FocusFirstStop(wxTopLevelWindow* top)
{
    top->Raise();
    vt_test::PumpUntil([top] { return top->IsActive(); }, 3000);
    std::vector<wxWindow*> stops;
    CollectFocusable(top, stops);
    if (stops.empty())
        return stops;
    stops.front()->SetFocus();
    vt_test::PumpUntil([&] { return wxWindow::FindFocus() != nullptr || VtToolkitFocus(top) != nullptr; }, 2000);
    return stops;
}

}  // namespace

double Contrast(const wxColour& a, const wxColour& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

wxRect ScreenPixels(wxWindow* window, const wxRect& rect)
{
    const double scale = window->GetContentScaleFactor();
    wxRect pixels(static_cast<int>(std::lround(rect.x * scale)), static_cast<int>(std::lround(rect.y * scale)),
                  static_cast<int>(std::lround(rect.width * scale)), static_cast<int>(std::lround(rect.height * scale)));
    // Only what the screen has can be read from it.
    const wxSize screen = wxGetDisplaySize();
    return pixels.Intersect(wxRect(0, 0, static_cast<int>(std::lround(screen.x * scale)),
                                   static_cast<int>(std::lround(screen.y * scale))));
}

Drawn DrawnColours(wxWindow* window, const wxRect& rect)
{
    Drawn drawn;
    const wxImage shot = vt_test::CaptureScreen(ScreenPixels(window, rect));
    if (!shot.IsOk())
        return drawn;
    drawn.background = CommonColour(shot);
    drawn.strongest = drawn.background;
    for (int py = 0; py < shot.GetHeight(); ++py)
        for (int px = 0; px < shot.GetWidth(); ++px) {
            const wxColour pixel(shot.GetRed(px, py), shot.GetGreen(px, py), shot.GetBlue(px, py));
            const double contrast = Contrast(drawn.background, pixel);
            if (contrast > drawn.contrast) {
                drawn.contrast = contrast;
                drawn.strongest = pixel;
            }
        }
    return drawn;
}

std::string LayoutFaults(wxWindow* top)
{
    top->Layout();
    vt_test::PumpEvents(40);
    std::vector<std::string> found;
    FindFaults(top, found);
    return Lines(found);
}

std::string HeaderFaults(wxWindow* top)
{
    top->Refresh();
    top->Update();
    vt_test::PumpEvents(60);
    std::vector<wxListCtrl*> lists;
    CollectHeaders(top, lists);
    std::vector<std::string> found;
    for (wxListCtrl* list : lists) {
        wxWindow* header = nullptr;
        // The generic list's header: the short child along its top edge.
        for (wxWindow* child : list->GetChildren())
            if (child->IsShown() && child->GetPosition().y <= 1 && child->GetSize().y < list->GetSize().y / 2)
                header = child;
        if (!header || header->GetSize().y < 4)
            continue;
        int x = 0;
        for (int column = 0; column < list->GetColumnCount(); ++column) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
            list->GetColumn(column, item);
            const int width = list->GetColumnWidth(column);
            const wxString caption = item.GetText();
            if (!caption.empty() && width > 12) {
                // Where the caption stands in its column: a right-aligned one at the far end.
                const int textWidth = std::min(width - 8, header->GetTextExtent(caption).x + 8);
                const int slack = width - 8 - textWidth;
                const int from = item.GetAlign() == wxLIST_FORMAT_RIGHT    ? slack
                                 : item.GetAlign() == wxLIST_FORMAT_CENTRE ? slack / 2
                                                                           : 0;
                const wxRect area(header->ClientToScreen(wxPoint(x + 4 + from, 3)),
                                  wxSize(textWidth, header->GetSize().y - 6));
                const Drawn drawn = DrawnColours(header, area);
                if (drawn.background.IsOk() && drawn.contrast < 3.0) {
                    std::ostringstream why;
                    why << "column header '" << caption.utf8_string() << "' contrast " << drawn.contrast;
                    found.push_back(why.str());
                }
            }
            x += width;
        }
    }
    return Lines(found);
}

std::string InvisibleFocus(wxTopLevelWindow* top)
{
    const std::vector<wxWindow*> stops = FocusFirstStop(top);
    if (stops.empty())
        return {};
    const wxRect whole = ScreenPixels(top, top->GetScreenRect());
    std::vector<std::string> found;
    wxWindow* first = nullptr;
    wxUIActionSimulator keys;
    for (size_t press = 0; press < stops.size() + 4; ++press) {
        wxWindow* before = wxWindow::FindFocus();
        vt_test::PumpEvents(30);
        const wxImage was = vt_test::CaptureScreen(whole);
        keys.Char(WXK_TAB);
        if (!vt_test::PumpUntil([&] { return wxWindow::FindFocus() != before; }, 2000)) {
            found.push_back("Tab left the focus on " + (before ? Describe(before) : std::string("nothing")));
            break;
        }
        wxWindow* now = wxWindow::FindFocus();
        if (!now || now == first)
            break;
        if (!first)
            first = now;
        if (!was.IsOk())
            continue;
        // The control and a margin round it, less the control that lost the focus.
        wxRect area = ScreenPixels(now, now->GetScreenRect()).Inflate(3);
        area.Intersect(whole);
        const wxRect own = ScreenPixels(now, now->GetScreenRect());
        const wxRect left = before ? ScreenPixels(before, before->GetScreenRect()).Inflate(3) : wxRect();
        const auto changedPixels = [&] {
            const wxImage is = vt_test::CaptureScreen(whole);
            int changed = 0;
            if (!is.IsOk())
                return changed;
            for (int y = area.y; y < area.GetBottom(); ++y)
                for (int x = area.x; x < area.GetRight(); ++x) {
                    if (left.Contains(x, y) && !own.Contains(x, y))
                        continue;
                    const int px = x - whole.x, py = y - whole.y;
                    const wxColour a(was.GetRed(px, py), was.GetGreen(px, py), was.GetBlue(px, py));
                    const wxColour b(is.GetRed(px, py), is.GetGreen(px, py), is.GetBlue(px, py));
                    if (Contrast(a, b) >= 1.5)
                        ++changed;
                }
            return changed;
        };
        // The mark shows once the toolkit has drawn it: looked for until it does, or a deadline.
        int changed = 0;
        vt_test::PumpUntil([&] {
            changed = changedPixels();
            return changed >= 12;
        }, 1500);
        if (changed < 12)
            found.push_back(Describe(now) + " shows no focus (" + std::to_string(changed) + " pixels changed)");
    }
    return Lines(found);
}

Announced AnnouncedFocus(wxTopLevelWindow* top)
{
    static const auto accessibleOf =
        reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_accessible"));
    static const auto nameOf = reinterpret_cast<const char* (*)(void*)>(::dlsym(RTLD_DEFAULT, "atk_object_get_name"));
    static const auto roleOf = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "atk_object_get_role"));
    static const auto roleName = reinterpret_cast<const char* (*)(int)>(::dlsym(RTLD_DEFAULT, "atk_role_get_name"));
    Announced out;
    if (!accessibleOf || !nameOf || !roleOf || !roleName || !top->GetHandle())
        return out;
    void* widget = VtToolkitFocus(top);
    void* accessible = widget ? accessibleOf(widget) : nullptr;
    if (!accessible) {
        out.role = "nothing";
        return out;
    }
    const char* name = nameOf(accessible);
    const char* role = roleName(roleOf(accessible));
    out.name = name ? name : "";
    out.role = role ? role : "unknown";
    return out;
}

std::string StopFaults(wxTopLevelWindow* top)
{
    const std::vector<wxWindow*> stops = FocusFirstStop(top);
    if (stops.empty())
        return {};
    std::vector<std::string> found;
    std::map<std::string, wxWindow*> named;  // a name announced, and the control it was first heard at
    void* first = nullptr;
    wxUIActionSimulator keys;
    // Each widget GTK gives the focus to is a stop: a control of the toolkit's can hold more than
    // one (the field and the button of a combo box).
    for (size_t press = 0; press < 2 * stops.size() + 4; ++press) {
        void* before = VtToolkitFocus(top);
        keys.Char(WXK_TAB);
        if (!vt_test::PumpUntil([&] { return VtToolkitFocus(top) != before; }, 2000)) {
            wxWindow* held = FocusedIn(top);
            found.push_back("Tab left the focus on " + (held ? Describe(held) : std::string("nothing")));
            break;
        }
        void* widget = VtToolkitFocus(top);
        wxWindow* now = FocusedIn(top);
        if (!widget || !now) {
            found.push_back("Tab left nothing focused");
            break;
        }
        if (widget == first)
            break;
        if (!first)
            first = widget;
        // A scrolled page brings the stop into view as the focus arrives, or a moment after.
        if (!vt_test::PumpUntil([now] { return ShownWhole(now); }, 1000))
            found.push_back(Describe(now) + " lies outside the part of the window shown");
        const Announced heard = AnnouncedFocus(top);
        if (std::getenv("VT_TEST_STOPS"))  // for a person to read the walk
            std::fprintf(stderr, "stop: %s '%s' (%s)\n", heard.role.c_str(), heard.name.c_str(), Describe(now).c_str());
        const std::string where = Describe(now) + " is announced as " + heard.role;
        if (heard.name.empty())
            found.push_back(where + " with no name");
        else if (heard.role == "panel" || heard.role == "filler" || heard.role == "unknown")
            found.push_back(where + " '" + heard.name + "', which says nothing of what it is");
        else if (const auto [at, fresh] = named.emplace(heard.role + " '" + heard.name + "'", now);
                 !fresh && at->second != now)  // the parts of one control may share its name
            found.push_back(where + " '" + heard.name + "', as " + Describe(at->second) + " is");
    }
    return Lines(found);
}

}  // namespace vt_look
