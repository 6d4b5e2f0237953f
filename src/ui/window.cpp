#include "ui/window.hpp"

#include "common/console.hpp"
#include "common/exit.hpp"
#include "common/mono_clock.hpp"
#include "common/paths.hpp"
#include "common/product.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/desktop_files.hpp"
#include "desktop/settings.hpp"
#include "ui/frame_actions.hpp"
#include "ui/frame_rules.hpp"
#include "ui/page/app_state.hpp"
#include "ui/page/main_page.hpp"
#include "ui/page/style.hpp"
#include "ui/shell/shell.hpp"

#include <imgui.h>

#include <atomic>
#include <iterator>

namespace velmaron {
namespace {

constexpr float kPanelMargin = 18.0f;
// Every opening that fails, and every lost display, is said in one line that begins so.
constexpr const char* kCouldNotOpen = "Velmaron window could not open: ";
// An X protocol error the window survived (or closed on, its X window gone): one line so.
constexpr const char* kXError = "Velmaron window met an X error: ";
constexpr uint32_t kLogoSize = 128;

// Where the display goes away in the middle of a call the libraries cannot return from (the
// window being made, a frame being drawn): the line any failed opening gives, the settings
// stored where that can still be done, and with a tray to be found in, a fresh run of the
// program hidden in the tray, which brings the receiver, the source and the tray back within
// about a second and opens the window at the next Show; the same process id and output go on.
// Without a tray the process ends with status 1, as after any other lost display.
DisplayLossExit display_loss_exit(const std::shared_ptr<DesktopState>& state,
                                  const std::vector<std::string>& restart_arguments) {
    DisplayLossExit exit;
    exit.line_prefix = kCouldNotOpen;
    exit.before_leaving = [state] { save_shared_settings(*state); };
    if (Result<ProgramToRerun> program = program_to_rerun()) {
        exit.restart.push_back(program.value().exec_path);
        exit.restart.insert(exit.restart.end(), restart_arguments.begin(), restart_arguments.end());
    }
    exit.restart_when = &state->tray_available;
    return exit;
}

WindowSettings velmaron_window_settings(const std::shared_ptr<DesktopState>& state,
                                        const std::vector<std::string>& restart_arguments) {
    WindowSettings settings;
    settings.title = "Velmaron";
    settings.app_id = kWindowClass;
    settings.width = 460;
    settings.height = 780;
    settings.min_width = 400;
    settings.min_height = 520;
    settings.icon = load_app_icon(0);  // decoded anew at every opening
    settings.fonts = FontSizes{{std::begin(kUiFontSizes), std::end(kUiFontSizes)}, kBodyTextSize};
    settings.on_display_loss = display_loss_exit(state, restart_arguments);
    settings.on_x_error = [](const std::string& text) { err_line("{}{}", kXError, text); };
    return settings;
}

// Inside the column: the empty space that centres it, then the page, top-down.
PageRequests draw_column_body(AppState& app, const ColumnLayout& column) {
    if (column.pad > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + column.pad);
    ImGui::BeginGroup();
    const PageRequests requests = draw_main_page(app, column.width);
    ImGui::EndGroup();
    return requests;
}

PageRequests draw_page_column(AppState& app) {
    return draw_column_body(app, centre_column(ImGui::GetContentRegionAvail().x));
}

// Vertical scrolling only, over the whole panel.
PageRequests draw_page_scroll(AppState& app) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::BeginChild("page-scroll", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_None);
    const PageRequests requests = draw_page_column(app);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    return requests;
}

// The filled panel under everything: the whole window, a margin of 18 and no border. Its fill
// is the colour the frame is cleared to, the same pixels as a window-sized rectangle of it
// without rasterising one in every frame.
PageRequests draw_panel(AppState& app, Shell& shell) {
    shell.set_clear_colour(panel_fill(in_dark_theme()));
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPanelMargin, kPanelMargin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground;
    ImGui::Begin("panel", nullptr, flags);
    ImGui::PopStyleVar(3);
    const PageRequests requests = draw_page_scroll(app);
    ImGui::End();
    return requests;
}

// The window object as the window opens (on the main thread, with the window's contexts
// current): the program's look in both themes, following the desktop's; the logo; the
// sliders at the stored settings; the sign-in state as it is now.
AppState create_app(Shell& shell, std::shared_ptr<DesktopState> shared) {
    shell.follow_desktop_theme(window_style(true), window_style(false));
    const ReceiverReadings receiver = read_receiver(shared->records);
    AppState app = new_app_state(std::move(shared), MonoClock::now(), receiver);
    app.logo = shell.register_texture(load_app_icon(kLogoSize));
    app.autostart = autostart_enabled();
    return app;
}

// One frame: the commands queued since the last one (acted on once), the frame's time and the
// receiver's readings, the delayed save, the next frame's request, the page, and what the page
// and the commands asked for.
void update_app(AppState& app, CommandReceiver& commands, Shell& shell, const FrameActions& actions) {
    const CommandResponse response = respond_to_commands(drain_commands(commands));
    if (response.raise) {
        shell.restore();
        shell.focus();
    }
    if (advance_frame(app, MonoClock::now(), read_receiver(app.shared->records))) {
        save_settings_now(app);
    }
    shell.request_repaint_after(kRepaintInterval);
    PageRequests requests = draw_panel(app, shell);
    // The Quit command ends the window as the Quit button does.
    if (response.close) requests.quit = true;
    carry_out(requests, app, actions);
}

// As the window goes: a change made less than the save delay before it closed is not lost.
void destroy_app(AppState& app) {
    if (app.dirty_since) save_settings_now(app);
}

// What the shell runs for one opening: the window object, the command channel it drains (lent
// by run_window) and the actions its frames carry out.
class VelmaronApp final : public ShellApp {
public:
    VelmaronApp(Shell& shell, std::shared_ptr<DesktopState> shared, CommandReceiver& commands)
        : app_(create_app(shell, std::move(shared))),
          commands_(commands),
          actions_{.close_window = [&shell] { shell.close(); },
                   .open_url = open_url,
                   .replace_process = replace_process_image} {}
    ~VelmaronApp() override { destroy_app(app_); }
    void update(Shell& shell) override { update_app(app_, commands_, shell, actions_); }

private:
    AppState app_;
    CommandReceiver& commands_;
    FrameActions actions_;
};

// One opening of the window, until it closes.
Status open_window(const std::shared_ptr<DesktopState>& state, CommandReceiver& commands,
                   const std::vector<std::string>& restart_arguments) {
    return run_shell_window(velmaron_window_settings(state, restart_arguments), [&](Shell& shell) {
        return std::make_unique<VelmaronApp>(shell, state, commands);
    });
}

}  // namespace

void run_window(std::shared_ptr<DesktopState> state, CommandReceiver& commands, bool show_at_start,
                std::vector<std::string> restart_arguments) {
    bool visible = show_at_start;
    for (;;) {
        if (visible) {
            if (Status opened = open_window(state, commands, restart_arguments); !opened) {
                err_line("{}{}", kCouldNotOpen, opened.error_text());
                if (!state->tray_available) end_process(1);
            }
            if (state->quit_requested) break;
        }
        // While the window is closed the main thread does nothing but wait here.
        if (!wait_for_show(commands)) break;
        visible = true;
    }
    save_shared_settings(*state);
    end_process(0);
}

}  // namespace velmaron
