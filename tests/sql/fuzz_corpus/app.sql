-- The program's own statements, with their parameters.
select * from skladisca
select count(id) artiklov from artikli
select count(id) artiklov from artikli where skladisca_id=:id
select count(id) skladisc from skladisca
select max(id) id from skladisca
select max(id) id from artikli
select sum(kol - poraba) z from zaloga where artikli_id=:id
select kol, cena from zaloga where id=:id
select id, datum, kol, cena, poraba from zaloga where artikli_id=:id and (kol - poraba) > 0 order by datum, id
select a.id, min(z.id) zaloga_id, a.skladisca_id, a.sifra, a.naziv, a.em, min(z.datum) datum, avg(z.cena) cena2, sum(z.kol) kol, sum(z.cena * kol) vrednost, sum(poraba) poraba, sum(z.cena * poraba) vrednostporabe, sum(kol - poraba) zaloga, sum(z.cena * (kol - poraba)) vrednostzaloge from artikli a inner join zaloga z on (a.id = z.artikli_id) group by a.id, a.skladisca_id, a.sifra, a.naziv, a.em order by a.id, z.datum
select a.id, min(z.id) zaloga_id, a.skladisca_id, a.sifra, a.naziv, a.em, min(z.datum) datum, avg(z.cena) cena2, sum(z.kol) kol, sum(z.cena * kol) vrednost, sum(poraba) poraba, sum(z.cena * poraba) vrednostporabe, sum(kol - poraba) zaloga, sum(z.cena * (kol - poraba)) vrednostzaloge from artikli a inner join zaloga z on (a.id = z.artikli_id) group by z.cena, a.id, a.skladisca_id, a.sifra, a.naziv, a.em order by a.id, z.datum
select a.id, a.sifra, a.naziv, a.em, p.datum, p.kol, p.cena, (p.cena * kol) vrednost, p.izdaja, p.racun from artikli a inner join promet p on (a.id = p.artikli_id) where datum >= :od and datum <= :do order by datum desc
insert into skladisca (naziv) values (:naziv)
insert into razno (verzija) values (1)
insert into artikli (skladisca_id, sifra, naziv, em) values (:skladisca_id, :sifra, :naziv, :em)
insert into zaloga (artikli_id, datum, kol, cena, poraba) values (:artikli_id, :datum, :kol, :cena, 0)
insert into promet (artikli_id, datum, kol, cena) values (:artikli_id, :datum, :kol, :cena)
insert into promet (artikli_id, datum, kol, cena, izdaja) values (:artikli_id, :datum, :kol, :cena, 2)
insert into promet (artikli_id, datum, kol, cena, izdaja, racun) values (:artikli_id, :datum, :kol, :cena, 1, :racun)
update zaloga set poraba=poraba + :poraba where id=:id
update zaloga set kol=:kol, cena=:cena where id=:id
update skladisca set naziv=:naziv where id=:id
update artikli set skladisca_id=:skladisca_id, sifra=:sifra, naziv=:naziv, em=:em where id=:id
update artikli set sifra=:sifra, naziv=:naziv, em=:em where id=:id
delete from skladisca where id=:id
delete from artikli where id=:id
delete from zaloga where artikli_id=:id
delete from promet where artikli_id=:id
