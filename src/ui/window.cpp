#include "ui/window.hpp"

#include "common/console.hpp"
#include "common/exit.hpp"
#include "common/product.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/desktop_files.hpp"
#include "desktop/settings.hpp"
#include "ui/app_state.hpp"
#include "ui/frame_rules.hpp"
#include "ui/main_page.hpp"
#include "ui/shell.hpp"
#include "ui/style.hpp"

#include <imgui.h>

#include <atomic>

namespace velmaron {
namespace {

constexpr float kPanelMargin = 18.0f;
constexpr ImU32 kDarkPanelFill = IM_COL32(22, 22, 22, 255);
constexpr ImU32 kLightPanelFill = IM_COL32(244, 244, 244, 255);
constexpr uint32_t kLogoSize = 128;

WindowSettings velmaron_window_settings() {
    WindowSettings settings;
    settings.title = "Velmaron";
    settings.app_id = kWindowClass;
    settings.width = 460;
    settings.height = 780;
    settings.min_width = 400;
    settings.min_height = 520;
    settings.icon = load_app_icon(0);  // decoded anew at every opening
    return settings;
}

ReceiverReadings read_receiver(const ReceiverStats& stats) {
    return ReceiverReadings{
        .packets = stats.packets.load(std::memory_order_relaxed),
        .muted = stats.muted.load(std::memory_order_relaxed),
        .level = stats.level(),
    };
}

// Inside the column: the empty space that centres it, then the page, top-down.
void draw_column_body(AppState& app, const ColumnLayout& column) {
    if (column.pad > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + column.pad);
    ImGui::BeginGroup();
    draw_main_page(app, column.width);
    ImGui::EndGroup();
}

void draw_page_column(AppState& app) {
    draw_column_body(app, centre_column(ImGui::GetContentRegionAvail().x));
}

// Vertical scrolling only, over the whole panel.
void draw_page_scroll(AppState& app) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::BeginChild("page-scroll", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_None);
    draw_page_column(app);
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// The filled panel under everything: the whole window, a margin of 18 and no border. Its fill
// is the colour the frame is cleared to, the same pixels as a window-sized rectangle of it
// without rasterising one in every frame.
void draw_panel(AppState& app, Shell& shell) {
    shell.set_clear_colour(
        ImGui::ColorConvertU32ToFloat4(style_is_dark(ImGui::GetStyle()) ? kDarkPanelFill : kLightPanelFill));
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
    draw_page_scroll(app);
    ImGui::End();
}

class VelmaronApp final : public ShellApp {
public:
    // create_app: runs on the main thread while the window is being opened.
    VelmaronApp(Shell& shell, std::shared_ptr<DesktopState> shared, CommandReceiver& commands) {
        shell.follow_system_theme();
        apply_ui_style(shell.dark_style(), true);
        apply_ui_style(shell.light_style(), false);
        app_.logo = shell.register_texture(load_app_icon(kLogoSize));
        Settings settings = snapshot_settings(*shared);
        app_.buffer_ms = settings.prefill_ms;
        app_.mic_boost = settings.gain;
        app_.last_packets = shared->stats->packets.load(std::memory_order_relaxed);
        app_.last_frame_at = MonoClock::now();
        app_.autostart = autostart_enabled();
        app_.shared = std::move(shared);
        app_.commands = &commands;
    }

    // destroy_app: a change made less than the save delay before closing is not lost.
    ~VelmaronApp() override {
        if (app_.dirty_since) save_settings_now(app_);
    }

    // update_app
    void update(Shell& shell) override {
        take_commands(shell);
        bool save_due = advance_frame(
            app_, [] { return MonoClock::now(); }, [this] { return read_receiver(*app_.shared->stats); });
        if (save_due) save_settings_now(app_);
        shell.request_repaint_after(kRepaintInterval);
        draw_panel(app_, shell);
    }

private:
    // Everything queued since the last frame, acted on once.
    void take_commands(Shell& shell) {
        const CommandResponse response = respond_to_commands(drain_commands(*app_.commands));
        if (response.close) {
            app_.shared->quit_requested = true;
            shell.close();
        }
        if (response.raise) {
            shell.restore();
            shell.focus();
        }
    }

    AppState app_;
};

// One opening of the window, until it closes.
Status open_window(const std::shared_ptr<DesktopState>& state, CommandReceiver& commands) {
    return run_shell_window(velmaron_window_settings(), [&](Shell& shell) {
        return std::make_unique<VelmaronApp>(shell, state, commands);
    });
}

}  // namespace

void run_window(std::shared_ptr<DesktopState> state, CommandReceiver& commands, bool show_at_start) {
    bool visible = show_at_start;
    for (;;) {
        if (visible) {
            if (Status opened = open_window(state, commands); !opened) {
                err_line("Velmaron window could not open: {}", opened.error_text());
                if (!state->tray_available) end_process(1);
            }
            if (state->quit_requested) break;
        }
        // While the window is closed the main thread does nothing but wait here. A burst of
        // commands opens the window once; a Quit among them ends the process instead.
        std::optional<UiCommand> command = commands.receive();
        if (!command || drain_commands(commands, command).quit) break;
        visible = true;
    }
    save_shared_settings(*state);
    end_process(0);
}

void save_settings_now(AppState& app) {
    app.dirty_since.reset();
    (void)save_settings(snapshot_settings(*app.shared));
}

}  // namespace velmaron
