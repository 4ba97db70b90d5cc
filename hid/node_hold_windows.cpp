#include "hid/node_hold.h"

#include <windows.h>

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

// One name per interface, whatever the case the system spells its path in; a backslash may
// only separate the namespace from the name.
std::wstring MutexName(const std::string& path)
{
    std::wstring name = L"lm-updater-meter-";
    for (wchar_t c : Wide(path)) name += c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
    return name;
}

HANDLE OpenMutex(const std::wstring& name)
{
    // Global: a second user session on the same PC sees the same meter.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
    if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED)
        mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
    return mutex;
}

}  // namespace

NodeHolding HoldNode(const std::string& path)
{
    const HANDLE mutex = OpenMutex(MutexName(path));
    if (mutex == nullptr) return {};
    // Abandoned: its holder ended without letting go, and the mutex is ours now.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return {std::make_unique<MutexHold>(mutex), false, {}};
    CloseHandle(mutex);
    NodeHolding holding;
    holding.busy = waited == WAIT_TIMEOUT;  // Windows does not name the owner of a mutex
    return holding;
}
