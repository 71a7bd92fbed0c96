// The panel database as the 11.1 steps meet it.
#pragma once

#include "step_test.h"

namespace tovix::test {

class Steps11_1Test : public StepTest {
protected:
    // The tables as 11.1.0 meets them: service nodes of 11.0, no per-node mail settings and no
    // pool links yet.
    void prepareFor11_1_0() {
        admin().executeScript(R"sql(
DROP TABLE ServiceNodes;
CREATE TABLE ServiceNodes (
  id int(10) unsigned NOT NULL AUTO_INCREMENT,
  name varchar(255) CHARACTER SET utf8mb4 DEFAULT NULL,
  remoteIpAddress varchar(255) DEFAULT NULL,
  transport varchar(32) DEFAULT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
INSERT INTO ServiceNodes VALUES (1, 'Management node', NULL, 'local'),
  (2, NULL, '', 'http'), (3, 'Mail ''relay'' <2> & 🎉', '192.0.2.20', 'https');
DROP TABLE MailServerProperties;
DROP TABLE IisAppPoolDomains;
)sql");
    }

    // Buttons of a domain (level 8), one of them naming no domain.
    void addDomainButtons() {
        admin().execute(
            "INSERT INTO custom_buttons VALUES (3, 300, 8, 2, 3, 0, 'Domain ''stats''', "
            "'https://example.com/stats'), (4, 400, 8, 99, 3, 0, NULL, NULL)");
    }

    std::vector<Row> rows(const std::string& sql) { return admin().rows(sql); }
    bool tableExists(const std::string& table) {
        return admin().value("select count(*) from information_schema.tables where table_schema = "
                             "database() and table_name = '" +
                             table + "'") == "1";
    }
};

} // namespace tovix::test
