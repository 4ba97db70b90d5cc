#include "device/device_float.h"

double DecodeDeviceFloat(const DeviceFloatBytes&) { return 0; }
DeviceFloatBytes EncodeDeviceFloat(double) { return {}; }
