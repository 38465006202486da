// The top bar and the composer of a main window.
#include "ui/main/gui/ui_builder.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/icons.h"
#include "app/base/gui/no_focus_panel.h"
#include "app/base/gui/themed_dialogs.h"
#include "server/gui/model_pill_label.h"
#include "server/model_selection.h"
#include "ui/transcript/mono_face.h"
#include "ui/main/frame_rules.h"
#include "ui/main/gui/status_dot.h"
#include "ui/main/gui/status_widgets.h"

namespace {

constexpr int kSettingsIcon = 0;
constexpr int kAttachIcon = 1;

wxFont MonoFont(int points)
{
    return wxFont(wxFontInfo(points).Family(wxFONTFAMILY_TELETYPE).FaceName(kTranscriptMonoFace));
}

void SetPointSize(wxWindow* w, int points, wxFontWeight weight = wxFONTWEIGHT_NORMAL, bool keepWeight = true)
{
    wxFont font = w->GetFont();
    font.SetPointSize(points);
    if (!keepWeight)
        font.SetWeight(weight);
    w->SetFont(font);
}

// A button showing a glyph; `name` is what it does, for a screen reader (the glyph says nothing).
wxButton* GlyphButton(wxWindow* parent, const wxString& label, const wxSize& size, const ThemeData& theme,
                      const wxString& name, const wxString& tip, int points)
{
    auto* b = new wxButton(parent, wxID_ANY, label, wxDefaultPosition, size, wxBORDER_NONE);
    VtSetAccessibleName(b, name, VtAccessibleRole::kButton);
    b->SetBackgroundColour(theme.headerBackground);
    b->SetForegroundColour(theme.textSecondary);
    b->SetToolTip(tip);
    SetPointSize(b, points);
    b->SetCursor(wxCursor(wxCURSOR_HAND));
    return b;
}

void StylePillText(wxStaticText* text, const wxColour& colour, const wxFont& font)
{
    text->SetForegroundColour(colour);
    text->SetCursor(wxCursor(wxCURSOR_HAND));
    text->SetFont(font);
}

wxStaticText* PillText(wxWindow* parent, const wxString& text, const wxColour& colour, const wxFont& font)
{
    auto* t = new wxStaticText(parent, wxID_ANY, text);
    StylePillText(t, colour, font);
    return t;
}

// The top bar gives way as the window narrows, so its buttons always stay whole: the context meter
// gives up the room it keeps for longer counts, then the title goes, then the meter drops its
// "ctx", then the buttons give up the margins around their glyphs; then the model's name gives up
// its quantisation and is cut at its end where that is not enough (its tooltip keeps it whole),
// down to a few characters.
class TopBarPanel : public wxPanel {
public:
    using wxPanel::wxPanel;

    bool Layout() override
    {
        if (title && modelLabel && GetSizer())
            GiveWay(GetClientSize().x);
        return wxPanel::Layout();
    }

    wxStaticText* title = nullptr;
    // The gap after the title, which goes with it.
    wxSizerItem* titleGap = nullptr;
    ModelPillLabel* modelLabel = nullptr;
    wxStaticText* context = nullptr;
    // The gap after the context meter, which it gives up with its spare room.
    wxSizerItem* contextGap = nullptr;
    // The bar's buttons and their usual widths; each narrows to kNarrowButton, its glyph whole.
    std::vector<std::pair<wxWindow*, int>> buttons;
    static constexpr int kNarrowButton = 38;
    // The context meter's width with room for its longest count.
    static constexpr int kContextWidth = 190;
    static constexpr int kContextGap = 10;
    static constexpr int kPillGap = 6;

private:
    void GiveWay(int room)
    {
        // The meter's whole label (unless the meter has counted since it was shortened); the
        // label is set once, at the end, so a layout never sets it back and forth.
        wxString full = context ? context->GetLabel() : wxString();
        if (!compactContext.empty() && full == compactContext)
            full = kContextWord + compactContext;
        bool compact = false;
        const int wanted = model_selection::PillLabelWidth(modelLabel->GetTextExtent(modelLabel->WholeLabel()).x);
        const int height = modelLabel->GetMinSize().y;
        modelLabel->SetMinSize(wxSize(0, height));
        modelLabel->GetParent()->InvalidateBestSize();
        // The pill sits in the middle while there is room for that: the groups either side then
        // take equal widths, which costs the name room in a narrow window, where it follows the
        // left group instead.
        wxSizerItem* leftGroup = GetSizer()->GetItem(static_cast<size_t>(0));
        leftGroup->SetProportion(1);
        title->Show();
        if (titleGap)
            titleGap->Show(true);
        if (context)
            context->SetMinSize(wxSize(kContextWidth, context->GetMinSize().y));
        if (contextGap)
            contextGap->SetBorder(kContextGap);
        const auto buttonWidths = [this](bool narrow) {
            for (const auto& [button, usual] : buttons)
                button->SetMinSize(wxSize(narrow ? kNarrowButton : usual, button->GetMinSize().y));
        };
        buttonWidths(false);
        int others = LeastWidth();
        if (context && context->IsShown() && others + wanted > room) {
            const int text = context->GetTextExtent(full).x + 2;
            context->SetMinSize(wxSize(std::min(kContextWidth, text), context->GetMinSize().y));
            if (contextGap)
                contextGap->SetBorder(2);
            others = LeastWidth();
        }
        if (others + wanted > room) {
            leftGroup->SetProportion(0);
            others = LeastWidth();
        }
        if (others + std::min(wanted, kNameBeforeTitle) > room) {
            title->Hide();
            if (titleGap)
                titleGap->Show(false);
            others = LeastWidth();
        }
        // Then the meter drops its "ctx" (its tooltip still says what it counts), so a name of
        // a dozen characters shows whole at the window's least width.
        if (context && context->IsShown() && others + wanted > room && full.StartsWith(kContextWord)) {
            compact = true;
            const wxString shortForm = full.Mid(wxStrlen(kContextWord));
            context->SetMinSize(wxSize(context->GetTextExtent(shortForm).x + 2, context->GetMinSize().y));
            others = LeastWidth();
        }
        if (others + wanted > room) {
            buttonWidths(true);
            others = LeastWidth();
        }
        if (context) {
            const wxString shown = compact ? full.Mid(wxStrlen(kContextWord)) : full;
            compactContext = compact ? shown : wxString();
            if (context->GetLabel() != shown)
                context->SetLabel(shown);
        }
        int width = std::clamp(room - others, kLeastName, std::max(wanted, kLeastName));
        modelLabel->FitToWidth(width);
        // A name shown shorter (without its quantisation, or cut) takes only the room it needs: no
        // gap after it.
        if (modelLabel->GetLabel() != modelLabel->WholeLabel())
            width = std::min(width,
                             model_selection::PillLabelWidth(modelLabel->GetTextExtent(modelLabel->GetLabel()).x));
        modelLabel->SetMinSize(wxSize(width, height));
        modelLabel->SetSize(wxSize(width, modelLabel->GetSize().y));
        modelLabel->GetParent()->InvalidateBestSize();
        modelLabel->GetParent()->Layout();
    }

    // The least width of the groups as the sizer lays them out: groups that share the spare room
    // by proportion each need their share of the largest of them.
    int LeastWidth() const { return GetSizer()->CalcMin().x; }

    // The meter's first word, and the rest of its label while it goes without it.
    static constexpr const char* kContextWord = "ctx ";
    wxString compactContext;
    // The name keeps this much before the title gives way, and never less than the least.
    static constexpr int kNameBeforeTitle = 140;
    static constexpr int kLeastName = 48;
};

}  // namespace

namespace UIBuilder {

TopBarWidgets BuildTopBar(wxWindow* parent, wxBoxSizer* parentSizer, const ThemeData& theme)
{
    TopBarWidgets w;
    auto* bar = new TopBarPanel(parent);
    w.panel = bar;
    w.panel->SetBackgroundColour(theme.headerBackground);
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxHORIZONTAL);
    auto* centre = new wxBoxSizer(wxHORIZONTAL);
    auto* right = new wxBoxSizer(wxHORIZONTAL);
    // The pill keeps a gap to the context meter when it takes all the room there is.
    right->Add(TopBarPanel::kPillGap, 0, 1);

    w.sidebarButton = GlyphButton(w.panel, wxString::FromUTF8("\xE2\x98\xB0"), wxSize(52, 44), theme,
                                  "Show or hide sidebar", "Toggle sidebar", 24);
    left->Add(w.sidebarButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);

    w.title = new wxStaticText(w.panel, wxID_ANY, "Vantorell");
    w.title->SetForegroundColour(theme.text);
    SetPointSize(w.title, 20, wxFONTWEIGHT_BOLD, false);
    left->Add(w.title, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    bar->titleGap = left->AddSpacer(8);

    const wxFont pillFont = MonoFont(16);
    w.modelPill = new wxPanel(w.panel);
    w.modelPill->SetBackgroundColour(theme.headerBackground);
    w.modelPill->SetCursor(wxCursor(wxCURSOR_HAND));
    auto* pill = new wxBoxSizer(wxHORIZONTAL);
    w.openBracket = PillText(w.modelPill, "[", theme.textSecondary, pillFont);
    pill->Add(w.openBracket, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    w.statusDot = new StatusDot(w.modelPill, 10);
    w.statusDot->SetCursor(wxCursor(wxCURSOR_HAND));
    pill->Add(w.statusDot, 0, wxALIGN_CENTER_VERTICAL);
    w.modelLabel = new ModelPillLabel(w.modelPill, wxID_ANY, wxString(), wxDefaultPosition, wxSize(96, -1),
                                      wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    w.modelLabel->SetLabel("loading...");
    StylePillText(w.modelLabel, theme.text, pillFont);
    pill->Add(w.modelLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    w.protocolChip = new wxStaticText(w.modelPill, wxID_ANY, "native", wxDefaultPosition, wxSize(64, -1),
                                      wxST_NO_AUTORESIZE);
    w.protocolChip->SetForegroundColour(theme.textSecondary);
    SetPointSize(w.protocolChip, 13, wxFONTWEIGHT_NORMAL, false);
    w.protocolChip->SetMinSize(wxSize(64, -1));
    w.protocolChip->SetLabel("");
    w.protocolChip->Hide();
    pill->Add(w.protocolChip, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    w.thinkingLabel = PillText(w.modelPill, wxString::FromUTF8("\xC2\xB7 Auto"), theme.textSecondary, pillFont);
    w.thinkingLabel->SetName("Thinking mode for this conversation");
    w.thinkingLabel->SetToolTip(
        "Thinking for this conversation; applies to the next message.\nAuto uses the model's default. Off "
        "requests no thinking.\nOn enables thinking; Low, Medium and High request an effort level.\nSupport "
        "depends on the model and provider. Local models treat effort levels as On.\nClick to change. "
        "Unavailable while a turn is running.");
    pill->Add(w.thinkingLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    w.closeBracket = PillText(w.modelPill, "]", theme.textSecondary, pillFont);
    pill->Add(w.closeBracket, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    w.modelPill->SetSizer(pill);
    centre->Add(w.modelPill, 0, wxALIGN_CENTER_VERTICAL);

    w.contextLabel = new wxStaticText(w.panel, wxID_ANY, "ctx 888.8k/888.8k \xC2\xB7" "elided", wxDefaultPosition,
                                      wxSize(TopBarPanel::kContextWidth, -1), wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    w.contextLabel->SetForegroundColour(theme.textSecondary);
    w.contextLabel->SetBackgroundColour(theme.headerBackground);
    w.contextLabel->SetFont(MonoFont(13));
    w.contextLabel->SetMinSize(wxSize(TopBarPanel::kContextWidth, w.contextLabel->GetTextExtent("ctx 0/0").y));
    w.contextLabel->SetLabel("");
    w.contextLabel->Hide();
    bar->contextGap = right->Add(w.contextLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, TopBarPanel::kContextGap);

    w.newChatButton = GlyphButton(w.panel, "+", wxSize(48, 44), theme, "New Chat", "New Chat (Ctrl+N)", 29);
    right->Add(w.newChatButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);

    w.settingsButton = new wxButton(w.panel, wxID_ANY, "Settings", wxDefaultPosition, wxSize(52, 44),
                                    wxBORDER_NONE | wxBU_NOTEXT, wxDefaultValidator, "Settings");
    w.settingsButton->SetToolTip("Settings");
    VtSetAccessibleName(w.settingsButton, "Settings", VtAccessibleRole::kButton);  // an icon, no text
    VtIcons::ApplyFlatButton(w.settingsButton, kSettingsIcon, theme, theme.headerBackground);
    w.settingsButton->SetCursor(wxCursor(wxCURSOR_HAND));
    right->Add(w.settingsButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);

    w.aboutButton = GlyphButton(w.panel, wxString::FromUTF8("\xE2\x93\x98"), wxSize(48, 44), theme,
                                "About Vantorell", "About Vantorell", 24);
    right->Add(w.aboutButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);

    outer->Add(left, 1, wxEXPAND);
    outer->Add(centre, 0, wxALIGN_CENTER_VERTICAL);
    outer->Add(right, 1, wxEXPAND);
    w.panel->SetSizer(outer);
    bar->title = w.title;
    bar->modelLabel = w.modelLabel;
    bar->context = w.contextLabel;
    for (wxWindow* button : {static_cast<wxWindow*>(w.sidebarButton), static_cast<wxWindow*>(w.newChatButton),
                             static_cast<wxWindow*>(w.settingsButton), static_cast<wxWindow*>(w.aboutButton)})
        bar->buttons.emplace_back(button, button->GetMinSize().x);
    parentSizer->Add(w.panel, 0, wxEXPAND);

    w.separator = new VtNoFocusPanel(parent, wxSize(-1, 1), wxTAB_TRAVERSAL);
    w.separator->SetBackgroundColour(theme.border);
    parentSizer->Add(w.separator, 0, wxEXPAND);
    return w;
}

InputAreaWidgets BuildInputArea(wxWindow* parent, wxBoxSizer* parentSizer, const ThemeData& theme)
{
    InputAreaWidgets w;
    w.panel = new wxPanel(parent);
    w.panel->SetBackgroundColour(theme.composerBackground);
    auto* vertical = new wxBoxSizer(wxVERTICAL);

    w.resizeGrip = new wxPanel(w.panel, wxID_ANY, wxDefaultPosition, wxSize(-1, 5));
    w.resizeGrip->SetBackgroundColour(theme.border);
    w.resizeGrip->SetCursor(wxCursor(wxCURSOR_SIZENS));
    w.resizeGrip->SetToolTip("Drag to resize input area (double-click to reset)");
    w.resizeGrip->Hide();
    vertical->Add(w.resizeGrip, 0, wxEXPAND);

    w.rowSizer = new wxBoxSizer(wxHORIZONTAL);
    w.attachButton = new wxButton(w.panel, wxID_ANY, "Attach files", wxDefaultPosition, wxSize(58, 46),
                                  wxBORDER_NONE | wxBU_NOTEXT, wxDefaultValidator, "Attach files");
    w.attachButton->SetToolTip("Attach files");
    VtSetAccessibleName(w.attachButton, "Attach files", VtAccessibleRole::kButton);  // an icon, no text
    VtIcons::ApplyFlatButton(w.attachButton, kAttachIcon, theme, theme.composerBackground);
    w.attachButton->SetCursor(wxCursor(wxCURSOR_HAND));
    w.rowSizer->Add(w.attachButton, 0, wxALIGN_BOTTOM | wxLEFT, 6);

    w.inputFrame = new wxPanel(w.panel);
    w.inputFrame->SetBackgroundColour(theme.inputBackground);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    w.chipsPanel = new wxPanel(w.inputFrame);
    w.chipsPanel->SetBackgroundColour(theme.inputBackground);
    w.chipsSizer = new wxWrapSizer(wxHORIZONTAL, wxREMOVE_LEADING_SPACES);
    w.chipsPanel->SetSizer(w.chipsSizer);
    w.chipsPanel->Hide();
    frameSizer->Add(w.chipsPanel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);

    w.inputClip = new VtFollowClip(w.inputFrame);
    w.inputClip->SetBackgroundColour(theme.inputBackground);
    w.input = new ChatInputCtrl(w.inputClip, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_PROCESS_ENTER | wxBORDER_NONE);
    w.input->SetBackgroundColour(theme.inputBackground);
    w.input->SetForegroundColour(theme.text);
    w.input->SetPlaceholderColour(theme.textSecondary);
    w.input->SetHint("Message...");
    VtSetAccessibleName(w.input, "Message", VtAccessibleRole::kText);
    w.inputClip->child = w.input;
    w.inputSizer = new wxBoxSizer(wxHORIZONTAL);
    w.inputSizer->Add(w.inputClip, 1, wxEXPAND);
    frameSizer->Add(w.inputSizer, 1, wxEXPAND);
    w.inputFrame->SetSizer(frameSizer);
    w.rowSizer->Add(w.inputFrame, 1, wxEXPAND | wxTOP | wxBOTTOM, 6);

    wxFont buttonFont;
    w.sendButton = new wxButton(w.panel, wxID_ANY, "Send", wxDefaultPosition, wxSize(76, 36), wxBORDER_NONE);
    w.sendButton->SetBackgroundColour(theme.accent);
    w.sendButton->SetForegroundColour(theme.textOnAccent);
    VtFadeWhenDisabled(w.sendButton);
    buttonFont = w.sendButton->GetFont();
    buttonFont.SetPointSize(15);
    buttonFont.SetNumericWeight(500);
    w.sendButton->SetFont(buttonFont);
    const int margin = frame_rules::HalfDifferenceBorder(w.attachButton->GetSize().GetHeight(),
                                                         w.sendButton->GetSize().GetHeight());
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(w.sendButton, 0, wxBOTTOM, margin);
    w.stopButton = new wxButton(w.panel, wxID_ANY, "Stop", wxDefaultPosition, wxSize(76, 36), wxBORDER_NONE);
    w.stopButton->SetBackgroundColour(theme.danger);
    w.stopButton->SetForegroundColour(theme.textOnDanger);
    w.stopButton->SetFont(buttonFont);
    w.stopButton->Hide();
    column->Add(w.stopButton, 0, wxBOTTOM, margin);
    w.rowSizer->Add(column, 0, wxALIGN_BOTTOM | wxLEFT | wxRIGHT, 6);

    vertical->Add(w.rowSizer, 0, wxEXPAND | wxALL, 4);
    w.panel->SetSizer(vertical);
    parentSizer->Add(w.panel, 0, wxEXPAND);
    return w;
}

}  // namespace UIBuilder
