#include "update/update_completion.h"

void Timer3Timer(Context&) {}
