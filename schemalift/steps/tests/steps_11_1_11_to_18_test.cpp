// Steps 11.1.11 to 11.1.18 on the panel database.
#include "steps_11_1_fixture.h"

#include "schemalift/steps/steps_11_1.h"

#include <gtest/gtest.h>

namespace tovix::test {
namespace {} // namespace
} // namespace tovix::test
