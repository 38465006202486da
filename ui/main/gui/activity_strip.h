// The one-line strip under the transcript while a tool call or a wait runs: what runs, its clock
// and limit, the latest output line, a gauge, and in the last minute a time-out warning. It shows
// only after 750 ms and asks for attention when a long activity ends in the background.
#pragma once

#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/base/themes.h"
#include "ui/main/activity_text.h"

class wxFrame;
class wxGauge;
class wxPanel;
class wxStaticText;
class wxWindow;

class ActivityStrip {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ActivityStrip(wxFrame* frame, wxWindow* parent, const ThemeData& theme);
    ~ActivityStrip();
    ActivityStrip(const ActivityStrip&) = delete;
    ActivityStrip& operator=(const ActivityStrip&) = delete;

    void ApplyTheme(const ThemeData& theme);
    void Begin(const std::string& label, int32_t seconds, bool waitMode);
    void SetLiveLine(const std::string& line);
    void End();
    double ElapsedSec() const;
    void Reveal();
    void OnTick();
    void UpdateTaskbar() {}

    wxPanel* GetPanel() const { return panel; }
    wxGauge* GetGauge() const { return gauge; }
    wxStaticText* GetLabel() const { return label; }
    bool IsActive() const { return active; }
    bool IsRevealed() const { return revealed; }
    int32_t GetPercent() const { return percent; }
    int GetTickerInterval() const { return ticker.IsRunning() ? ticker.GetInterval() : 0; }

    // Replaceable in tests: the monotonic clock and the attention request.
    Clock clock;
    std::function<void()> requestAttention;

private:
    class Ticker : public wxTimer {
    public:
        explicit Ticker(ActivityStrip* owner) : strip(owner) {}
        void Notify() override { strip->OnTick(); }
        ActivityStrip* strip;
    };

    void Render();
    std::chrono::steady_clock::time_point Now() const;
    activity_text::Activity Current() const;

    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    wxGauge* gauge = nullptr;
    wxStaticText* label = nullptr;
    Ticker ticker;
    bool active = false;
    bool revealed = false;
    bool waitMode = false;
    int32_t seconds = 0;
    int32_t percent = -1;
    std::string labelText;
    std::string liveLine;
    std::chrono::steady_clock::time_point started;
};
