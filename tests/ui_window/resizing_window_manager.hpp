#pragma once
// A window manager of the test's own on a test's X display. Like every window manager it
// takes the root window's structure requests (map and configure requests come to it instead of
// being carried out), and it answers them its own way: a window is given another size than it
// asked for, at a chosen moment of its opening, as desktops do (a laptop's short screen, a
// panel, a tiling layout). It draws no frames and reparents nothing.

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmaron::testing {

class ResizingWindowManager {
public:
    enum class Moment {
        Never,          // mapped at the size it asked for
        BeforeMapping,  // resized, then mapped, in answer to its map request
        AfterMapping,   // mapped, then resized at once
        FramesLater,    // mapped, then resized a few of its frames later
    };
    struct Answer {
        Moment moment = Moment::Never;
        int width = 0, height = 0;  // the size it gets, and keeps whatever it asks for later
    };

    // Takes over the display's root window; throws when another window manager has it.
    explicit ResizingWindowManager(const std::string& display);
    ~ResizingWindowManager();
    ResizingWindowManager(const ResizingWindowManager&) = delete;
    ResizingWindowManager& operator=(const ResizingWindowManager&) = delete;

    // How the windows mapped from now on are answered.
    void answer(Answer answer);

    // Closes the window as a window manager's close button does (WM_DELETE_WINDOW).
    void close(const std::string& id) const;

private:
    void run();

    std::string display_name_;
    struct Connection;
    std::unique_ptr<Connection> connection_;
    int wake_[2] = {-1, -1};
    std::mutex mu_;
    Answer answer_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmaron::testing
