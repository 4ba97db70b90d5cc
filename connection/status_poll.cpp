#include "connection/status_poll.h"

void Timer1Timer(Context&) {}
