// "/bench": parse, refuse or start the window's speed benchmark and show what it reports. While a
// series runs the window is streaming, so Send is refused and Stop ends the series.
#include <wx/stattext.h>

#include <filesystem>

#include "app/app_state.h"
#include "server/gui/model_pill_label.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "server/server_manager.h"
#include "stats/bench.h"
#include "stats/bench_controller.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

// The model pill's text, or the model file's name without folder and extension while the pill is
// empty, still loading or names no model.
std::string BenchDisplayName(const std::string& pill, const std::string& model)
{
    if (!pill.empty() && pill != "loading..." && pill != "No model")
        return pill;
    // stem() drops the folder and only the last extension: "/models/m-1.5.gguf" becomes "m-1.5".
    return std::filesystem::path(model).stem().string();
}

}  // namespace

// Handles one /bench command. Wrong arguments, help and stop are answered before the server is
// looked at, so they work without a loaded model; after that each check that fails shows its
// reason and returns before any state has changed.
void MyFrame::HandleBenchCommand(const std::string& args)
{
    Probe("HandleBenchCommand");
    bench::Options options;
    bool stop = false;
    bool help = false;
    std::string error;
    if (!bench::ParseArgs(args, options, stop, help, error)) {
        chatDisplay->DisplaySystemMessage(error + "\n" + bench::UsageText());
        return;
    }
    if (help) {
        chatDisplay->DisplaySystemMessage(bench::UsageText());
        return;
    }
    if (stop) {
        if (benchController && benchController->running())
            benchController->Stop();
        else
            chatDisplay->DisplaySystemMessage("No benchmark is running.");
        return;
    }
    if (!modelSwitcher || !modelSwitcher->IsServerReady()) {
        chatDisplay->DisplaySystemMessage("Load a model first, then run /bench.");
        return;
    }
    BenchController::Setup setup;
    setup.target = modelSwitcher->ResolveTargetForConversation();
    if (setup.target.image_output) {
        chatDisplay->DisplaySystemMessage("/bench measures text generation; this is an image-output model.");
        return;
    }
    // Matters only for a local target, where the windows share one server and another window's
    // reply would slow the runs. This window is passed along so that it is not counted as another
    // one.
    if (setup.target.is_local && modelService && modelService->AnyOtherWindowBusyOnLocalServer(this)) {
        chatDisplay->DisplaySystemMessage(
            "Another window is using the model. Run /bench when it's idle so the timings aren't skewed.");
        return;
    }
    setup.model = modelSwitcher->GetConversationModelForSave();
    setup.display_name = BenchDisplayName(topWidgets.modelLabel ? WxToUtf8(topWidgets.modelLabel->WholeLabel()) : std::string(), setup.model);
    setup.thinking = chatHistory ? static_cast<int32_t>(chatHistory->Settings().thinking) : 0;
    setup.results_folder = ServerManager::GetSharedLanesRootDir() + "/Benchmarks";
    setup.options = options;

    // Created at the first run and reused later. The callbacks capture only the window; whatever
    // differs between runs goes in through setup.
    if (!benchController) {
        BenchController::Callbacks callbacks;
        callbacks.line = [this](const std::string& line) {
            if (!closing)
                chatDisplay->DisplaySystemMessage(line);
        };
        // Undoes what is set after Start below, so that Send works again. While the window is
        // closing it leaves the display and the flags alone.
        callbacks.finished = [this](const std::string& text) {
            if (closing)
                return;
            benchRunning = false;
            chatDisplay->DisplaySystemMessage(text);
            SetStreamingState(false);
        };
        benchController = std::make_unique<BenchController>(std::move(callbacks));
    }
    if (setup.target.is_local && modelService)
        modelService->NoteSlotOwner(this, setup.results_folder + "/bench.json");
    // The window turns to streaming only after a successful start, so a refused one needs no
    // clean-up. The finished callback must come after Start has returned; if it ran inside, the
    // two lines below would set the streaming state again with nothing left to end it.
    if (!benchController->Start(setup, error)) {
        chatDisplay->DisplaySystemMessage(error);
        return;
    }
    benchRunning = true;
    SetStreamingState(true);
    // The bytes are a middle dot in UTF-8. With 3 runs, a short prompt and 128 tokens on a local
    // target, the line reads "Benchmark · name · 3 runs · ~540-token prompt · 128-token generation
    // · run 1 cold", then the hint about Stop.
    const std::string dot = " \xc2\xb7 ";
    // Remote is tested first, so for a remote target the cold option is not mentioned.
    const std::string mode = !setup.target.is_local ? "remote (output length varies)"
                             : options.cold         ? "every run cold"
                                                    : "run 1 cold";
    chatDisplay->DisplaySystemMessage("Benchmark" + dot + setup.display_name + dot + std::to_string(options.runs) +
                                      (options.runs == 1 ? " run" : " runs") + dot +
                                      (options.long_prompt ? "~4k" : "~540") + "-token prompt" + dot +
                                      std::to_string(options.generated_tokens) + "-token generation" + dot + mode +
                                      ". Press Stop to cancel.");
}
