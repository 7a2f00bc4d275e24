select @p, (1,2) from t /* a
b */ -- c
where x='y
