#include "update/transmit_buffer.h"

void PrepareMiddleSegments(UpdaterState&) {}
void PrepareOuterSegments(UpdaterState&) {}
