-- Grows the pre-upgrade panel database into a large panel: ROWS accounts, clients, domains
-- with their hosting, system users, mail names, domain parameters, DNS zones and records,
-- subdomains, web users, subscriptions with a property each, limits, permissions and
-- parameters. Values carry quotes, backslashes, markup and non-ASCII text. ROWS is replaced
-- by the script that loads this file; ids start above 1,000,000, clear of the fixture's.
SET NAMES utf8mb4;
SET sql_mode = 'NO_ENGINE_SUBSTITUTION';
SET @base = 1000000;

-- The fixture keeps the settings tables without keys. At this size every per-owner statement
-- would scan its whole table; a plain index on the owner keeps the benchmark measuring the
-- upgrader rather than table scans (the unique keys these tables had before cost the same).
ALTER TABLE SubscriptionProperties ADD INDEX bench_owner (subscription_id);
ALTER TABLE Parameters ADD INDEX bench_owner (id);
ALTER TABLE TmplData ADD INDEX bench_owner (tmpl_id);
ALTER TABLE mn_param ADD INDEX bench_owner (mn_id);

INSERT INTO accounts (id, type, password)
SELECT @base + seq, 'plain', CONCAT('pw''', seq, '\\') FROM seq_1_to_ROWS;
INSERT INTO clients (id, parent_id, type, login, account_id, pname, cname, email, status, cr_date)
SELECT @base + seq, 1, 'client', CONCAT('user', seq), @base + seq, CONCAT('Müller "', seq, '" <&>'),
       CONCAT('O''Co ', seq), CONCAT('user', seq, '@example.com'), 0, '2011-05-06'
FROM seq_1_to_ROWS;
INSERT INTO domains (id, cr_date, name, displayName, status, htype, cl_id, webspace_id)
SELECT @base + seq, '2011-05-06', CONCAT('d', seq, '.example.com'), CONCAT('d', seq, ' Grüße'), 0,
       IF(seq % 10 = 0, 'none', 'vrt_hst'), @base + seq, IF(seq % 4 = 0, @base + seq - 1, 0)
FROM seq_1_to_ROWS;
INSERT INTO sys_users (id, login, account_id, home, shell, quota)
SELECT @base + seq, CONCAT('sys', seq), @base + seq, CONCAT('C:\\inetpub\\vhosts\\d', seq),
       '/bin/false', seq * 1024
FROM seq_1_to_ROWS;
INSERT INTO hosting (dom_id, sys_user_id, ip_address_id, php, php_handler_type, php_version, www_root)
SELECT @base + seq, @base + seq, 1, 'true', IF(seq % 2, 'isapi', 'fastcgi'), '5.2',
       CONCAT('C:\\inetpub\\vhosts\\d', seq, '\\httpdocs')
FROM seq_1_to_ROWS;
INSERT INTO mail (id, mail_name, dom_id, account_id, postbox)
SELECT @base + seq, CONCAT('info', seq), @base + seq, @base + seq, 'true' FROM seq_1_to_ROWS;
INSERT INTO dom_param (dom_id, param, val)
SELECT @base + seq, 'note', CONCAT('it''s ', seq, ' \\ <b>&</b>') FROM seq_1_to_ROWS;
INSERT INTO dns_zone (id, name, email, status, serial)
SELECT @base + seq, CONCAT('d', seq, '.example.com'), 'hostmaster@example.com', 0, '2011050601'
FROM seq_1_to_ROWS;
INSERT INTO dns_recs (id, dns_zone_id, type, host, val, opt)
SELECT @base + seq, @base + seq, 'A', CONCAT('d', seq, '.example.com.'), '10.0.0.1', ''
FROM seq_1_to_ROWS;
INSERT INTO subdomains (id, dom_id, name, sys_user_id)
SELECT @base + seq, @base + seq, 'www', @base + seq FROM seq_1_to_ROWS;
INSERT INTO web_users (id, dom_id, sys_user_id)
SELECT @base + seq, @base + seq, @base + seq FROM seq_1_to_ROWS;
INSERT INTO Subscriptions (id, object_id, object_type)
SELECT @base + seq, @base + seq, 'domain' FROM seq_1_to_ROWS;
INSERT INTO SubscriptionProperties (subscription_id, name, value)
SELECT @base + seq, 'comment', CONCAT('line one\nline "two" ', seq) FROM seq_1_to_ROWS;
INSERT INTO Limits (id, limit_name, value) SELECT @base + seq, 'disk_space', seq * 1048576
FROM seq_1_to_ROWS;
INSERT INTO Permissions (id, permission, value)
SELECT @base + seq, 'manage_dns', IF(seq % 2, 'true', 'false') FROM seq_1_to_ROWS;
INSERT INTO Parameters (id, parameter, value)
SELECT @base + seq, 'turnOffAction', 'suspend' FROM seq_1_to_ROWS;
INSERT INTO IisAppPoolDomains (poolId, domainId)
SELECT 1 + seq % 50, @base + seq FROM seq_1_to_ROWS WHERE seq % 4 = 3;
