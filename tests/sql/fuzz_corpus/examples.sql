-- Statements of the dialect's own examples: clauses, functions, errors.
select 1; select 2;
select 'it''s', "a b", [order] from skladisca
select z.cena*(kol-poraba) from zaloga z
select 1.5, .5, 1e5, 1E+5, 2e-3, 10, 2-1 from razno
select 5a from razno
select (1 from razno
select 1) from razno
select 'abc from razno
select a--comment
select a /* block */ from razno
select 2147483646, 2147483647, -2147483648, 9223372036854775807 from razno
select 1 + 2 * 3, -2 * 3, a - b + c, a / b * c from razno
select x from razno where x = NULL or x <> NULL
select * from artikli where naziv LIKE 'ab%' and naziv LIKE 'a_b%' and 'a%c' LIKE 'a\%c' ESCAPE '\'
select * from artikli where sifra BETWEEN 'a' AND 'c' and sifra IN ('abc') and sifra = 'abc'
select COUNT(em), SUM(skladisca_id), AVG(skladisca_id) from artikli
select LENGTH(NULL), 'a' || NULL, ROUND(2.5), ROUND(3.5), ROUND(2.345, 2), ROUND(2.345, 2, HALFUP) from razno
select EXTRACT(YEAR FROM datum), TOSTRING(datum, 'yyyy-mm-dd'), TODATE('2024-01-05', 'yyyy-mm-dd') from zaloga
select (select id from artikli) from razno
select CASE WHEN id > 1 THEN 'x' ELSE 'y' END, CASE id WHEN 1 THEN 'a' END, COALESCE(em, naziv) from artikli
select CAST(id AS VARCHAR(3)), CAST('12' AS INTEGER), CAST(1.5, INTEGER) from artikli
select UPPER(naziv), LOWER(naziv), TRIM(naziv), LTRIM(naziv), RTRIM(naziv), POS('a', naziv), POSITION('a' IN naziv), SUBSTRING(naziv FROM 2 FOR 3) from artikli
select ABS(-1), ACOS(1), ASIN(0), ATAN(1), CEIL(1.5), COS(0), EXP(1), FLOOR(1.5), LOG(1), POWER(2, 10), RAND(10), SIGN(-3), SIN(0), SQR(3), SQRT(4) from razno
select SYSDATE, NOW, CURRENT_TIMESTAMP, CURRENT_DATE, CURRENT_TIME, ROWNUM from razno
select DATE '2024-01-02', TIME '10:11:12', TIMESTAMP '2024-01-02 10:11:12' from razno
select id from artikli where id > ALL (select artikli_id from zaloga) or id = ANY (select artikli_id from zaloga) or id < SOME (select id from skladisca)
select id from artikli where EXISTS (select * from zaloga where zaloga.artikli_id = artikli.id)
select id from artikli where id IN (select artikli_id from zaloga) and id NOT IN (1, 2)
select id from artikli where (id > 1) IS TRUE and (id > 2) IS NOT FALSE and (em = 'x') IS UNKNOWN
select DISTINCT TOP 2, 1 sifra kode from artikli where kode = 'A1'
select * INTO MEMORY IMMEDIATE kopija from artikli
select * from artikli a inner join zaloga z on (a.id = z.artikli_id)
select * from artikli NATURAL JOIN zaloga
select * from artikli a LEFT OUTER JOIN zaloga z USING (id)
select * from artikli a RIGHT JOIN zaloga z on a.id = z.artikli_id FULL JOIN promet p on p.artikli_id = z.artikli_id
select * from artikli a CROSS JOIN skladisca s
select * from (select id from artikli) x, (artikli) y
select x from artikli group by y
select x + 1 from artikli group by y
select skladisca_id, count(*) from artikli group by skladisca_id having count(*) > 1 order by 2 desc
select * from artikli union select * from artikli
select * from artikli union all select * from artikli intersect select * from artikli except select * from artikli minus select * from artikli
select id from artikli union corresponding by (id) select id from zaloga order by 1
select naziv from artikli where naziv = :x and id = ? and sifra = ?
select LASTAUTOINC(artikli, id), MIMETOBIN('aGVsbG8=') from razno
START TRANSACTION
COMMIT FLUSH
COMMIT WORK
ROLLBACK
CREATE TABLE t1 (a INTEGER, b VARCHAR(10) DEFAULT 'x', c DATE, d BOOLEAN, e BLOB, PRIMARY KEY pk (a))
CREATE UNIQUE INDEX ix ON artikli (sifra, naziv DESC)
DROP INDEX artikli.ix
ALTER TABLE artikli ADD x INTEGER, DROP em, MODIFY naziv VARCHAR(10)
RENAME TABLE artikli TO artikli2
TRUNCATE TABLE promet
DROP TABLE razno
UPDATE artikli SET (sifra, naziv) = (select sifra, naziv from artikli where id = 1) where id = 2
insert into artikli (sifra) select naziv from skladisca
