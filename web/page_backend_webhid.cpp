/*
 * Puts the page on WebHID, leaving the meter list and the log untouched.
 */
#include "hid/webhid_backend.h"
#include "web/page_backend.h"

std::unique_ptr<HidBackend> MakePageBackend(const std::string& /*meters*/, std::vector<std::string>& /*log*/)
{
    return std::make_unique<WebHidBackend>();
}
