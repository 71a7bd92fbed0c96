UPDATE `db_users`, `data_bases` SET `db_users`.`dom_id` = `data_bases`.`dom_id`, `db_users`.`db_server_id` = `data_bases`.`db_server_id` WHERE `data_bases`.`id` = `db_users`.`db_id`
