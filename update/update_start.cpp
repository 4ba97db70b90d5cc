#include "update/update_start.h"

void B1Click(Context&) {}
void Timer2Timer(Context&) {}
