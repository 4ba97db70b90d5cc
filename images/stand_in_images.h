#pragma once

#include <string>

#include "images/image_segments.h"

// Stand-in image 1 to 3 in sending order: a header line that says what it is, then bytes of a
// pseudo-random sequence with a fixed seed of its own, so every byte position tells in a test.
// Here rather than with the tools: the program knows a stand-in whatever build it is.
Image MakeStandInImage(int which);
std::string StandInHeader(int which);  // "LM-UPDATER STAND-IN IMAGE <n> - NOT FIRMWARE"
