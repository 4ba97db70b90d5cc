/*
 * Supplies the Win32 HID backend, newly made and owned by the caller.
 */
#include "win32/platform_backend.h"

#include "hid/win32_backend.h"

std::unique_ptr<HidBackend> MakePlatformBackend()
{
    return std::make_unique<Win32HidBackend>();
}
