#pragma once

// Before the QApplication exists: the window keeps its pixel sizes at any screen density.
void PrepareApplication();

// After the QApplication exists: makes the window's fonts available where the system lacks them.
void LoadWindowFonts();
