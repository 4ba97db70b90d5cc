/*
 * Suspends the program in an asynchronous JavaScript call until the page's sleep promise settles.
 */
#include "web/web_clock.h"

#include <emscripten.h>

namespace {

// clang-format off
EM_ASYNC_JS(void, lm_page_sleep, (int milliseconds), {
    await Module.page.sleep(milliseconds);
});
// clang-format on

}  // namespace

void WebClock::Sleep(int milliseconds) { lm_page_sleep(milliseconds); }
