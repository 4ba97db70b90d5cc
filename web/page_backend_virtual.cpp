/*
 * Gives the page simulated meters plugged from the given list, or from "11" when it is empty; the
 * log gets that list, or the error instead.
 */
#include "cli/virtual_meters.h"
#include "web/page_backend.h"

std::unique_ptr<HidBackend> MakePageBackend(const std::string& meters, std::vector<std::string>& log)
{
    auto backend = std::make_unique<SimBackend>();
    std::string error;
    PlugVirtualMeters(meters.empty() ? "11" : meters, *backend, error);
    log.push_back(error.empty() ? "Виртуальный прибор: " + (meters.empty() ? std::string("11") : meters) : error);
    return backend;
}
