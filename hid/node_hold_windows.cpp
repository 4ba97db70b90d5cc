#include "hid/node_hold.h"
#include "hid/node_hold_windows.h"

#include <windows.h>

#include <sddl.h>

#include <cwctype>

#include "core/wide_text.h"

namespace {

class MutexHold final : public NativeHold {
public:
    explicit MutexHold(HANDLE mutex) : mutex_(mutex) {}
    ~MutexHold() override
    {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    HANDLE mutex_;
};

// Every user may wait on the hold and let go of it (SYNCHRONIZE | MUTEX_MODIFY_STATE for
// Everyone): a second user's session, or a program started beside an elevated one, opens the
// mutex and finds it held, instead of being refused it.
constexpr wchar_t kHoldSecurity[] = L"D:(A;;0x00100001;;;WD)";
constexpr DWORD kHoldAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

struct OpenedMutex {
    HANDLE mutex = nullptr;
    bool refused = false;  // a mutex of that name exists and is not ours to open
};

OpenedMutex OpenMutex(const std::wstring& name)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kHoldSecurity, SDDL_REVISION_1, &descriptor, nullptr);
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    OpenedMutex opened;
    opened.mutex = CreateMutexExW(descriptor != nullptr ? &security : nullptr, name.c_str(), 0, kHoldAccess);
    opened.refused = opened.mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED;
    LocalFree(descriptor);
    return opened;
}

}  // namespace

std::wstring HoldMutexName(const std::string& path)
{
    // A backslash may only separate the namespace from the name.
    std::wstring name = L"Global\\lm-updater-meter-";
    for (wchar_t c : Wide(path)) name += c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
    return name;
}

NodeHolding HoldNode(const std::string& path)
{
    const auto [mutex, refused] = OpenMutex(HoldMutexName(path));
    // Refused: a mutex of that name that its creator keeps from us (another user's, an elevated
    // one's, made without this descriptor) is a hold all the same, never a free meter: both
    // programs would write to its one report buffer.
    if (refused) return {nullptr, true, {}};
    if (mutex == nullptr) return {};
    // Abandoned: its holder ended without letting go, and the mutex is ours now.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return {std::make_unique<MutexHold>(mutex), false, {}};
    CloseHandle(mutex);
    NodeHolding holding;
    holding.busy = waited == WAIT_TIMEOUT;  // Windows does not name the owner of a mutex
    return holding;
}
