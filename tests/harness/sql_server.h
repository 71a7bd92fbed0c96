// An SQL Server panel database for tests: the management service names the provider "MSSQL",
// the connection parameters name a server that is never reached, and the recording stand-in of
// the ADO layer (db) answers every connection made while the fixture lives.
#pragma once

#include "database/ado/fake_connection.h"
#include "standins/tovixsrv/harness.h"
#include "tests/harness/panel.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovix::test {

class RecordingSqlServerTest : public ::testing::Test {
protected:
    ScopedRegistry registry{installationRegistryText()};
    tovixsrv::ServiceProcess service{{.settings = {{L"TOVIX_DATABASE_PROVIDER_NAME", L"MSSQL"}},
                                      .passwords = {},
                                      .components = {},
                                      .options = {}}};
    ScopedEnv host{"TOVIX_DB_HOST", "db.example"};
    ScopedEnv name{"TOVIX_DB_NAME", "kdx"};
    ScopedEnv login{"TOVIX_DB_LOGIN", "sa"};
    ScopedEnv password{"TOVIX_DB_PASSWD", "pw"};
    std::shared_ptr<ado::FakeDatabase> db = std::make_shared<ado::FakeDatabase>();
    ado::FakeDatabase::Installed installed{db};
};

} // namespace tovix::test
