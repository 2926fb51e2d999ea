select N'Příliš'
