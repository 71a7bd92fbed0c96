SELECT id FROM actions WHERE name = 'domain_limit_mysql_quota_reached'
INSERT INTO actions (name, descr, enabled) VALUES('domain_limit_mysql_quota_reached', 'MySQL database quota reached', 'true')
SELECT id FROM actions WHERE name = 'domain_limit_mysql_soft_quota_reached'
INSERT INTO actions (name, descr, enabled) VALUES('domain_limit_mysql_soft_quota_reached', 'MySQL database soft quota reached', 'true')
SELECT id FROM actions WHERE name = 'domain_limit_mssql_quota_reached'
SELECT id FROM actions WHERE name = 'domain_limit_mssql_soft_quota_reached'
INSERT INTO actions (name, descr, enabled) VALUES('domain_limit_mssql_soft_quota_reached', 'MSSQL database soft quota reached', 'true')
