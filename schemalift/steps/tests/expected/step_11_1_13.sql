SELECT `val` FROM `misc` WHERE `param` = 'upgrade_11_1_13_created_ServiceNodeConfiguration'
INSERT INTO `misc` (`param`, `val`) VALUES ('upgrade_11_1_13_created_ServiceNodeConfiguration', 'true')
SELECT serviceNodeId, name, value FROM MailServerProperties
DELETE FROM ServiceNodeConfiguration WHERE serviceNodeId = 1 AND section = 'mailServer' AND name = 'relay'
INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES (1, 'mailServer', 'relay', 'auth')
DELETE FROM ServiceNodeConfiguration WHERE serviceNodeId = 1 AND section = 'mailServer' AND name = 'signature'
INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES (1, 'mailServer', 'signature', 'Regards,\n<b>Team</b> & \"friends\"')
DELETE FROM ServiceNodeConfiguration WHERE serviceNodeId = 1 AND section = 'mailServer' AND name = 'spf_exp'
INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES (1, 'mailServer', 'spf_exp', 'it\'s \\ <b>&</b> 🎉\n')
DELETE FROM ServiceNodeConfiguration WHERE serviceNodeId = 1 AND section = 'mailServer' AND name = 'spf_rule'
INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES (1, 'mailServer', 'spf_rule', '')
DELETE FROM ServiceNodeConfiguration WHERE serviceNodeId = 2 AND section = 'mailServer' AND name = 'relay'
INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES (2, 'mailServer', 'relay', 'open')
DROP TABLE MailServerProperties
DROP TABLE ServiceNodeProperties
