#pragma once
// The multi-lock as it lives in the shared segment.

#include "lm_lib/non_blocking_lock/multi_lock.h"
#include "lm_lib/non_blocking_lock/shared/shared_types.h"

using SharedMultiLock = NonBlockMultiLock::MultiLock<SharedTypes>;
