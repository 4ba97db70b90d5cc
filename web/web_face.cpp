/*
 * Carries the shell's calls over to the page's script object. Plain updates go through two generic
 * bridges that pick the page's method by name, one for text and one for numbers; reading a box,
 * showing a message and asking a question have bridges of their own. The last two are asynchronous
 * and hold the caller until the page's promise settles.
 */
#include "web/web_face.h"

#include <emscripten.h>

namespace {

// clang-format off
EM_JS(void, lm_page_call, (const char* name, const char* text), {
    Module.page[UTF8ToString(name)](UTF8ToString(text));
});
// The method is looked up at run time, so a name passed here must match the page's exactly.
// Callers with one value fill the second with 0.
EM_JS(void, lm_page_call_numbers, (const char* name, int first, int second), {
    Module.page[UTF8ToString(name)](first, second);
});
EM_JS(int, lm_page_box_checked, (int box), {
    return Module.page.boxChecked(box) ? 1 : 0;
});
EM_ASYNC_JS(void, lm_page_message, (const char* text), {
    await Module.page.showMessage(UTF8ToString(text));
});
EM_ASYNC_JS(int, lm_page_ask, (const char* question), {
    return (await Module.page.ask(UTF8ToString(question))) ? 1 : 0;
});
// clang-format on

int BoxNumber(OptionBox box) { return static_cast<int>(box); }

}  // namespace

void WebFace::LogAppend(const std::string& line) { lm_page_call("logAppend", line.c_str()); }
// The empty string only fills the bridge's text parameter.
void WebFace::LogClear() { lm_page_call("logClear", ""); }
void WebFace::SetStatusText(const std::string& text) { lm_page_call("setStatus", text.c_str()); }
void WebFace::SetCaption(const std::string& text) { lm_page_call("setCaption", text.c_str()); }
void WebFace::SetProgressMax(int maximum) { lm_page_call_numbers("setProgressMax", maximum, 0); }
void WebFace::SetProgressPosition(int position) { lm_page_call_numbers("setProgress", position, 0); }
// The flag crosses as 1 or 0.
void WebFace::SetUpdateButtonEnabled(bool enabled) { lm_page_call_numbers("setUpdateEnabled", enabled, 0); }
void WebFace::SetOptionsEnabled(bool enabled) { lm_page_call_numbers("setOptionsEnabled", enabled, 0); }

void WebFace::ShowOptionChecked(OptionBox box, bool checked)
{
    lm_page_call_numbers("showBox", BoxNumber(box), checked);
}

bool WebFace::OptionChecked(OptionBox box) const { return lm_page_box_checked(BoxNumber(box)) != 0; }
void WebFace::SetDiagnosticText(const std::string& text) { lm_page_call("setDiagnostic", text.c_str()); }
void WebFace::ShowMessage(const std::string& text) { lm_page_message(text.c_str()); }
bool WebFace::Ask(const std::string& question) { return lm_page_ask(question.c_str()) != 0; }
std::string WebFace::DocumentsFolder() { return kPageDocuments; }

// The timer crosses as its enum number, the form that lm_tick casts back to a TimerId, and the
// interval as whole milliseconds.
void WebFace::StartTimer(TimerId timer, std::chrono::milliseconds interval)
{
    lm_page_call_numbers("startTimer", static_cast<int>(timer), static_cast<int>(interval.count()));
}

void WebFace::StopTimer(TimerId timer) { lm_page_call_numbers("stopTimer", static_cast<int>(timer), 0); }
