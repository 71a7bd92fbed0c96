-- The state the upgrade to 12.1.0 meets in the tables of the panel database that earlier
-- upgrades re-create: the columns it indexes and later redefines, and rows around the edges of
-- what it changes (the feature parameters around the LIKE pattern, a plan value exactly as long
-- as its new varchar allows), and the tokens table an earlier upgrade creates. Applied by the
-- tests of 12.1.0 to 12.1.5 after the pre-upgrade database.
SET NAMES utf8mb4;
SET sql_mode = 'NO_ENGINE_SUBSTITUTION';

ALTER TABLE clients
  ADD limits_id int(10) unsigned DEFAULT NULL, ADD params_id int(10) unsigned DEFAULT NULL,
  ADD perm_id int(10) unsigned DEFAULT NULL, ADD pool_id int(10) unsigned DEFAULT NULL,
  ADD logo_id int(10) unsigned DEFAULT NULL, ADD tmpl_id int(10) unsigned DEFAULT NULL,
  ADD sapp_pool_id int(10) unsigned DEFAULT NULL, ADD guid varchar(36) DEFAULT NULL,
  ADD KEY account_id (account_id), ADD KEY pool_id (limits_id);
ALTER TABLE domains
  ADD cert_rep_id int(10) unsigned DEFAULT NULL, ADD limits_id int(10) unsigned DEFAULT NULL,
  ADD params_id int(10) unsigned DEFAULT NULL, ADD guid varchar(36) DEFAULT NULL,
  ADD KEY limits_other_name (limits_id);
ALTER TABLE domain_aliases ADD dns_zone_id int(10) unsigned DEFAULT NULL;
ALTER TABLE mail ADD perm_id int(10) unsigned DEFAULT NULL, ADD userId int(11) DEFAULT NULL;
ALTER TABLE Subscriptions ADD uuid varchar(64) DEFAULT NULL;
ALTER TABLE ServiceInstances ADD reference text;
ALTER TABLE sessions ADD modified int(10) unsigned DEFAULT NULL,
  ADD lifetime int(10) unsigned DEFAULT NULL;

-- The LIKE pattern of the feature clean-up: its _ matches any one character.
INSERT INTO cl_param VALUES
  (1, 'feature_reports', 'on'), (1, 'featureX', 'on'), (1, 'feature', 'stays'),
  (1, 'features', 'on'), (1, 'no_feature_x', 'stays');

-- A plan value exactly 255 characters long, two of them of several bytes.
INSERT INTO TmplData VALUES
  (3, 'edge_value', CONCAT('ü', REPEAT('x', 253), '✓'));

CREATE TABLE ApsTokens (
  id int(10) unsigned NOT NULL, subscriptionId int(10) unsigned DEFAULT NULL,
  instanceId int(11) DEFAULT NULL, PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
INSERT INTO ApsTokens VALUES (1, 1, NULL);
