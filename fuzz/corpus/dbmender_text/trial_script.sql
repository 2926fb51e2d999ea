/* a /* b */ ' */
SELECT [x]]] FROM "cvd" . dbo.tUSE cvd -- '
