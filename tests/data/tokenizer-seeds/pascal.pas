unit a;
(* open
{ x } // c
begin x:=1.5; s:='it''s'; $1F; a[1..2] end.
