// Placeholder until the hidapi transport lands.
#include "device/hidapi_backend.h"

HidapiBackend::HidapiBackend() = default;
HidapiBackend::~HidapiBackend() = default;
std::vector<HidDeviceInfo> HidapiBackend::ListPresent() { return {}; }
std::shared_ptr<HidDevice> HidapiBackend::CreateDevice(const HidDeviceInfo&) { return nullptr; }
