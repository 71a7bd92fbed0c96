// The local time as the driver's records show it.
#pragma once

#include <string>

// "YYYY-MM-DD hh:mm:ss", now.
std::string localTimeNow();
