#pragma once

#include <windows.h>

// The window's own messages and its timer: posted and set by the form (win32/tm_form.cpp),
// handled by its window procedure (win32/tm_form_events.cpp).
inline constexpr UINT kTickMessage = WM_APP + 1;
inline constexpr UINT kFirstNoticeMessage = WM_APP + 2;
inline constexpr UINT kDroppedMessage = WM_APP + 3;
inline constexpr UINT_PTR kDeviceSettleTimer = 1;
