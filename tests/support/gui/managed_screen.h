// A screen of its own for tests that start the real program: an Xvfb server of the asked size
// with openbox managing it, as a user's desktop has one, and the program's windows read back from
// it as the manager placed them (in the screen's pixels, whatever the program's scale).
#pragma once

#include <sys/types.h>
#include <wx/gdicmn.h>

#include <optional>
#include <string>
#include <vector>

namespace vt_test {

class ManagedScreen {
public:
    // `size` is "<width>x<height>"; the manager's settings are read from `home`.
    ManagedScreen(const std::string& size, const std::string& home);
    ~ManagedScreen();
    ManagedScreen(const ManagedScreen&) = delete;
    ManagedScreen& operator=(const ManagedScreen&) = delete;

    // The display's name (":<number>") for the program's DISPLAY.
    const std::string& Name() const { return name_; }

    // True once the manager manages the screen.
    bool Managed() const;

    // The part of the screen the manager lets windows use.
    wxRect WorkArea() const;

    // The shown window titled `title`, with the frame the manager drew round it.
    std::optional<wxRect> Outer(const std::string& title) const;
    // Every shown window titled `title`, in the same way, the lowest in the stack first.
    std::vector<wxRect> AllOuter(const std::string& title) const;

    // Presses `keys` (xdotool's names, as "ctrl+shift+n") on the screen, for the window that has
    // the keyboard; true once they were sent.
    bool PressKeys(const std::string& keys) const;

private:
    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string name_;
    void* display_ = nullptr;
};

}  // namespace vt_test
