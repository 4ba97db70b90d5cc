#pragma once

class HidDevice;

// Whether stand-in images may be streamed into `device`: into a virtual meter, or into any
// device in a build made for testing the real transport; never into a real meter otherwise.
bool StandInImagesMayGoTo(const HidDevice& device);
