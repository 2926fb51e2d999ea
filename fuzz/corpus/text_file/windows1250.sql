insert into t values ('Pøíliš luouèkı kùò')
