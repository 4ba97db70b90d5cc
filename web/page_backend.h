#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hid/hid_backend.h"

// The backend the page runs on: WebHID in the page users get, virtual meters in the page the
// tests drive. `meters` is the test page's list of virtual meters (cli/virtual_meters.h);
// `log` gets the lines the program starts with.
std::unique_ptr<HidBackend> MakePageBackend(const std::string& meters, std::vector<std::string>& log);
