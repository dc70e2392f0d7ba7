// What the client asks of its window shell (the desktop window and its tray component implement it). The
// App core is written against this so it is tested without a display.
#pragma once

#include <string>

namespace vorn::client {

class Shell {
  public:
    virtual ~Shell() = default;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Unminimise() = 0;
    // Ends the shell's run; the shell asks onBeforeClose first.
    virtual void Quit() = 0;
    // Opens an address in the user's browser.
    virtual void OpenExternal(const std::string& address) = 0;
};

// The notification-area component's loop.
class Bandeja {
  public:
    virtual ~Bandeja() = default;
    // Ends the tray's loop and removes its icon.
    virtual void Quit() = 0;
};

}  // namespace vorn::client
