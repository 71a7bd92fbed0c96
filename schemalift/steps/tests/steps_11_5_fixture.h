// The pre-upgrade panel database as the steps of 11.5 and 11.6 meet it: its webspaces carry
// the permissions that decide who may manage their maintenance mode.
#pragma once

#include "schemalift/steps/tests/steps_fixture.h"

namespace tovix::test {

class Steps11_5Test : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        admin().executeScript(
            "ALTER TABLE domains ADD COLUMN permissions_id int(10) unsigned DEFAULT NULL;"
            "UPDATE domains SET permissions_id = CASE id WHEN 2 THEN 40 WHEN 44 THEN 41 WHEN 45 "
            "THEN 43 WHEN 46 THEN 41 END WHERE id IN (2, 44, 45, 46)");
    }
};

} // namespace tovix::test
