select 1
go
