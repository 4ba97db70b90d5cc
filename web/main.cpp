// The page's entries: each event of the page (a tick, a click, a device change, a dropped file)
// comes in here, one at a time (web/page.js), and goes to the shell as a window's would.
#include <emscripten.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/faces_need.h"
#include "shell/shell.h"
#include "web/page_backend.h"
#include "web/saved_files.h"
#include "web/web_clock.h"
#include "web/web_face.h"

namespace {

// clang-format off
EM_JS(void, lm_page_file_saved, (const char* name, const char* bytes, int length), {
    Module.page.fileSaved(UTF8ToString(name), HEAPU8.slice(bytes, bytes + length));
});
// clang-format on

struct Program {
    WebClock clock;
    WebFace face;
    std::unique_ptr<HidBackend> backend;
    std::unique_ptr<Shell> shell;
    SavedFiles saved{std::filesystem::path(kPageDocuments) / kBackupFolderName};
};

Program* program = nullptr;

// What an event wrote (a backup, a history line) goes to the page.
void HandOverSavedFiles()
{
    for (const SavedFiles::File& file : program->saved.Changed())
        lm_page_file_saved(file.name.c_str(), file.content.data(), static_cast<int>(file.content.size()));
}

Shell::Control ControlOf(int number)
{
    switch (number) {
    case 1: return Shell::Control::Button1;
    case 2: return Shell::Control::C1;
    case 3: return Shell::Control::C2;
    case 4: return Shell::Control::C3;
    default: return Shell::Control::B1;
    }
}

}  // namespace

extern "C" {

// `meters`: the virtual meters of the test page; the page users get ignores it. `images`: the
// folder the page put the owner's image set into, empty for none.
EMSCRIPTEN_KEEPALIVE void lm_start(const char* meters, const char* images)
{
    if (program != nullptr) return;
    program = new Program;
    std::vector<std::string> lines;
    program->backend = MakePageBackend(meters, lines);
    // What the page found in the folder before (the history it keeps) is not handed back.
    program->saved.Changed();
    program->shell = std::make_unique<Shell>(*program->backend, program->face, program->clock);
    // An owner's set is checked whole here, and refused whole for the built-in one.
    std::vector<std::filesystem::path> folders;
    if (*images != '\0') folders.emplace_back(images);
    const ImageSetChoice choice = ChooseImageSet(std::nullopt, folders);
    for (const std::string& line : choice.log) lines.push_back(line);
    program->shell->UseImages(choice.set, lines);
    program->shell->Start();
}

EMSCRIPTEN_KEEPALIVE void lm_device_change()
{
    program->shell->DeviceChangeNotice();
    HandOverSavedFiles();
}

EMSCRIPTEN_KEEPALIVE void lm_tick(int timer)
{
    program->shell->Tick(static_cast<TimerId>(timer));
    HandOverSavedFiles();
}

EMSCRIPTEN_KEEPALIVE void lm_click(int control)
{
    program->shell->Click(ControlOf(control));
    HandOverSavedFiles();
}

EMSCRIPTEN_KEEPALIVE void lm_file_dropped(const char* path)
{
    program->shell->FileDropped(path);
    HandOverSavedFiles();
}

// The page asks before it is left while this is so.
EMSCRIPTEN_KEEPALIVE int lm_update_running() { return program != nullptr && program->shell->UpdateRunning(); }

// The USB IDs the browser is asked for, one pair a line.
EMSCRIPTEN_KEEPALIVE const char* lm_supported_meters()
{
    static const std::string text = [] {
        std::string ids;
        for (const SupportedMeter& meter : SupportedMeters())
            ids += std::to_string(meter.vendor_id) + " " + std::to_string(meter.product_id) + "\n";
        return ids;
    }();
    return text.c_str();
}
}
