// The program's tables as a new stock database is created with them. Plain
// text without Qt, so that the engine's tests and benchmarks run the very
// statements the program runs.
#pragma once

inline constexpr const char* UstvariTabele[] = {
    "CREATE TABLE artikli (id AUTOINCINTEGER, skladisca_id SMALLINT, sifra VARCHAR(20), naziv VARCHAR(200), "
    "em VARCHAR(20), PRIMARY KEY 'Primary' (id));",
    "CREATE TABLE zaloga (id AUTOINCINTEGER, artikli_id INTEGER, datum DATETIME, kol EXTENDED, cena EXTENDED, "
    "poraba EXTENDED DEFAULT 0, PRIMARY KEY iId (id), INDEX iAId (artikli_id));",
    "CREATE TABLE promet (id AUTOINCINTEGER, artikli_id INTEGER, datum DATETIME, kol EXTENDED, cena EXTENDED, "
    "izdaja SHORTINT DEFAULT 0, racun VARCHAR(20), PRIMARY KEY iId (id), INDEX iAid (artikli_id));",
    "CREATE TABLE skladisca (id AUTOINCSMALLINT, naziv VARCHAR(200), PRIMARY KEY iId (id));",
    "CREATE TABLE razno (verzija SMALLINT);",
};
