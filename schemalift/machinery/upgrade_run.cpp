#include "schemalift/machinery/upgrade_run.h"

std::wstring currentUpgradeRun;
