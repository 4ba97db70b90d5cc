#pragma once

class HidDevice;
struct ImageSet;

// Whether stand-in images may be streamed into `device`: into a virtual meter, or into any
// device in a build made for testing the real transport; never into a real meter otherwise.
bool StandInImagesMayGoTo(const HidDevice& device);

// Whether `images` hold stand-ins that may not go into `device` (none: nothing refuses them).
bool StandInsRefused(const ImageSet& images, const HidDevice* device);
