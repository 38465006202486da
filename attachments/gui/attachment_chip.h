// One pending attachment above the composer: a square card with the image's thumbnail, or a wide
// card with an extension badge, the name and the kind and size; a round × in the top right
// removes it, and a click elsewhere on an image opens it. Each chip is a Tab stop of its own,
// ringed while it has the focus: Delete or Backspace removes it, Enter or Space opens an image.
// Chips never change: the row is rebuilt.
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <string>

struct ThemeData;

struct AttachmentChipModel {
    bool isImage = false;
    std::string name;
    std::string typeLabel;
    uint64_t size = 0;
    wxImage thumbnail;
};

class AttachmentChip : public wxWindow {
public:
    using IndexCallback = std::function<void(size_t)>;

    AttachmentChip(wxWindow* parent, size_t index, AttachmentChipModel model, const ThemeData& theme,
                   IndexCallback onRemove, IndexCallback onOpen);
    ~AttachmentChip() override = default;

    void ResolveColours(const ThemeData& theme);
    // A W × H bitmap cut from the centre of the cover-fitted image, corners rounded by `radius`.
    static wxBitmap BuildRoundedCover(const wxImage& image, int width, int height, double radius);
    static wxColour Mix(const wxColour& a, const wxColour& b, double t);
    std::string BuildTooltip() const;
    // The × badge's hit rectangle in client coordinates.
    wxRect CloseHitRect() const;
    bool HasCover() const { return m_cover.IsOk(); }
    size_t Index() const { return m_index; }
    const wxColour& BadgeText() const { return m_badgeText; }

    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);

private:
    void ApplyCursor();
    // Removing or opening runs after the event on the row: removing rebuilds the row and destroys
    // this chip.
    void RemoveLater();
    void OpenLater();
    bool Viewable() const { return m_model.isImage && m_cover.IsOk() && m_onOpen; }

    size_t m_index;
    AttachmentChipModel m_model;
    IndexCallback m_onRemove;
    IndexCallback m_onOpen;
    wxBitmap m_cover;
    int m_cardHeight = 72;
    int m_cornerRadius = 10;
    int m_closeRadius = 9;
    bool m_hovered = false;
    bool m_hoverClose = false;
    wxColour m_fill, m_fillHover, m_border, m_borderHover, m_nameColour, m_subColour, m_badgeFill, m_badgeText,
        m_closeFill, m_closeFillHot, m_crossColour;
};
