// The activity strip's widgets, ticker and life cycle.
#include "ui/main/gui/activity_strip.h"

#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

// Shows one running activity at a time, driven by a single timer with two roles. Begin stores the
// activity and starts the timer with the reveal delay; the first tick shows the panel and switches
// to the refresh interval, and later ticks redraw clock and gauge. Render passes the stored fields
// to activity_text, which works out gauge value and text. End stops the timer, hides the strip and
// may ask for attention. The active flag guards these steps, so late ticks and output lines have
// no effect.
ActivityStrip::ActivityStrip(wxFrame* owner, wxWindow* parent, const ThemeData& theme) : frame(owner), ticker(this)
{
    panel = new wxPanel(parent);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    gauge = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, wxSize(110, 10), wxGA_HORIZONTAL | wxGA_SMOOTH);
    sizer->Add(gauge, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    label = new wxStaticText(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                             wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    sizer->Add(label, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 10);
    panel->SetSizer(sizer);
    panel->SetMinSize(wxSize(-1, 24));
    ApplyTheme(theme);
    panel->Hide();
}

ActivityStrip::~ActivityStrip()
{
    ticker.Stop();
}

void ActivityStrip::ApplyTheme(const ThemeData& theme)
{
    if (!panel)
        return;
    panel->SetBackgroundColour(theme.background);
    label->SetBackgroundColour(theme.background);
    label->SetForegroundColour(theme.textSecondary);
    // From the default GUI font, so that applying a theme again keeps the same size.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetFamily(wxFONTFAMILY_TELETYPE);
    // Takes one point off a size of at least 9: 10 becomes 9, and 7 becomes 8.
    font.SetPointSize(std::max(font.GetPointSize(), 9) - 1);
    label->SetFont(font);
    panel->Refresh();
}

std::chrono::steady_clock::time_point ActivityStrip::Now() const
{
    return clock ? clock() : std::chrono::steady_clock::now();
}

// May be called while another activity runs: text, limit and clock start afresh, and a strip
// already revealed stays on screen instead of waiting for the delay again.
void ActivityStrip::Begin(const std::string& text, int32_t limit, bool wait)
{
    active = true;
    labelText = text;
    waitMode = wait;
    seconds = limit;
    // Negative means that no percentage has been read yet.
    percent = -1;
    liveLine.clear();
    started = Now();
    Render();
    ticker.Start(revealed ? activity_text::kTickMs : activity_text::kRevealDelayMs, wxTIMER_CONTINUOUS);
}

void ActivityStrip::OnTick()
{
    if (!active)
        return;
    if (revealed) {
        Render();
        return;
    }
    Reveal();
}

void ActivityStrip::Reveal()
{
    if (!active || revealed)
        return;
    revealed = true;
    panel->Show();
    if (panel->GetParent())
        panel->GetParent()->Layout();
    Render();
    ticker.Start(activity_text::kTickMs, wxTIMER_CONTINUOUS);
}

void ActivityStrip::SetLiveLine(const std::string& line)
{
    if (!active)
        return;
    liveLine = line;
    // The earlier percentage goes in along with the new line.
    percent = activity_text::ReadPercent(line, percent);
    Render();
}

void ActivityStrip::End()
{
    if (!active)
        return;
    // Must be read before active is cleared, because ElapsedSec returns 0 for an inactive strip
    // and the attention check would then see no duration.
    const double lasted = ElapsedSec();
    ticker.Stop();
    active = false;
    // An activity that ended before the reveal left the layout untouched, so nothing has to be
    // undone.
    if (revealed) {
        revealed = false;
        panel->Hide();
        if (panel->GetParent())
            panel->GetParent()->Layout();
    }
    if (frame && activity_text::ShouldAskAttention(frame->IsActive(), lasted)) {
        if (requestAttention)
            requestAttention();
        else
            frame->RequestUserAttention(wxUSER_ATTENTION_INFO);
    }
}

double ActivityStrip::ElapsedSec() const
{
    if (!active)
        return 0.0;
    return std::chrono::duration<double>(Now() - started).count();
}

activity_text::Activity ActivityStrip::Current() const
{
    activity_text::Activity a;
    a.label = labelText;
    a.seconds = seconds;
    a.waitMode = waitMode;
    a.liveLine = liveLine;
    a.percent = percent;
    return a;
}

void ActivityStrip::Render()
{
    if (!active || !label)
        return;
    // Drops the fraction: 59.9 seconds counts as 59.
    const auto whole = static_cast<int64_t>(ElapsedSec());
    const activity_text::Activity a = Current();
    const int value = activity_text::GaugeValue(a, whole);
    // A negative value means there is no position to show, so the gauge just moves.
    if (value >= 0)
        gauge->SetValue(value);
    else
        gauge->Pulse();
    label->SetLabel(wxString::FromUTF8(activity_text::StripText(a, whole)));
}
