#pragma once

// Before the QApplication exists: the window keeps its pixel sizes at any screen density, and
// timers and waits wake the thread on time.
void PrepareApplication();

// After the QApplication exists: makes the window's fonts available where the system lacks them.
void LoadWindowFonts();
