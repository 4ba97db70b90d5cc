#include "images/stand_in_policy.h"

#include "hid/hid_device.h"
#include "images/image_set.h"

// 1 only in the builds that test the real transport with the stand-in images; see
// images/CMakeLists.txt.
#ifndef LM_STANDIN_ON_REAL_METERS
#define LM_STANDIN_ON_REAL_METERS 0
#endif

bool StandInImagesMayGoTo(const HidDevice& device)
{
    return !device.IsReal() || LM_STANDIN_ON_REAL_METERS != 0;
}

bool StandInsRefused(const ImageSet& images, const HidDevice* device)
{
    return images.stand_in && device != nullptr && !StandInImagesMayGoTo(*device);
}
