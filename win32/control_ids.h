#pragma once

// Child-window IDs of the window's controls (GetDlgItem), in the order of the control table.
enum ControlId : int {
    kLabel1Id = 101,
    kB1Id,
    kPr1Id,
    kLBId,
    kG6Id,
    kC2Id,
    kC3Id,
    kC1Id,
    kButton1Id,
    kE1Id,
};

// The window class of the main window.
inline constexpr wchar_t kFormClassName[] = L"TMForm";
