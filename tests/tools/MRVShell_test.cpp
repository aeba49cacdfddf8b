// The SQL shell through its command line: the real veltrane program run on
// files in a temporary folder, with its standard input, output, error and
// exit status: options, TSV values, failing scripts, parameters, the dot
// commands, the .schema round trip and enciphered files; and at a terminal
// (a pseudo-terminal).
#include "MRVShell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql/MRVLexer.h"
#include "support/MRVTestFiles.h"

using veltrane::test::TMRVTestDir;

namespace {

struct TRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

std::string Slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spill(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the built program with `args` in `dir`, `input` as its standard input.
TRun Veltrane(const TMRVTestDir& dir, const std::vector<std::string>& args, const std::string& input = {}) {
  const std::string in = dir.File(".stdin");
  const std::string out = dir.File(".stdout");
  const std::string err = dir.File(".stderr");
  Spill(in, input);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fds[3] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                        ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    for (int i = 0; i < 3; ++i) ::dup2(fds[i], i);
    if (::chdir(dir.Path().c_str()) != 0) ::_exit(97);
    std::vector<char*> argv{const_cast<char*>(VELTRANE_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VELTRANE_PROGRAM, argv.data());
    ::_exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  TRun r;
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  r.Out = Slurp(out);
  r.Err = Slurp(err);
  return r;
}

// A database file "db.mrv" in a temporary folder, made by the shell.
struct ShellFixture : ::testing::Test {
  TMRVTestDir Dir;
  std::string File = Dir.File("db.mrv");
  TRun Sql(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"sql", File});
    return Veltrane(Dir, args, input);
  }
  // Runs `script` (-c); the run must succeed.
  std::string Ok(const std::string& script, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"-c", script});
    const TRun r = Sql(more);
    EXPECT_EQ(r.Code, 0) << script << "\n" << r.Err;
    EXPECT_EQ(r.Err, "") << script;
    return r.Out;
  }
  void SetUp() override { ASSERT_EQ(Veltrane(Dir, {"sql", "--create", File, "-c", ""}).Code, 0); }
};

// ---- the statement splitter ----

TEST(ShellSplitter, EndsStatementsWhereTheLexerEndsCommands) {
  using veltrane::tool::TMRVStatementSplitter;
  const struct {
    const char* Text;
    std::vector<std::string> Statements;
    const char* Rest;
  } cases[] = {
      {"select 1; select 2;\n", {"select 1", " select 2"}, ""},
      {"select ';' from t;\n", {"select ';' from t"}, ""},
      {"select \"a;b\", 'it''s;' from t;\n", {"select \"a;b\", 'it''s;' from t"}, ""},
      {"select [a;]]b] from t;\n", {"select [a;]]b] from t"}, ""},
      {"select `a\\`;b` from t;\n", {"select `a\\`;b` from t"}, ""},
      {"select :\"p;q\" from t;\n", {"select :\"p;q\" from t"}, ""},
      {"select a -- no; end\nfrom t;\n", {"select a -- no; end\nfrom t"}, ""},
      {"select /* ; */ a from t;\n", {"select /* ; */ a from t"}, ""},
      // a quote inside a word is one of its characters, as the lexer reads it
      {"select it's; from t;\n", {"select it's", " from t"}, ""},
      {";;  ; -- only a comment\n;\n", {}, ""},
      {"select 'open;\nstill;\n", {}, "select 'open;\nstill;\n"},
      {"/* open ;\n", {}, ""},
      {"select a\nfrom t\n", {}, "select a\nfrom t\n"},
  };
  for (const auto& c : cases) {
    TMRVStatementSplitter s;
    std::vector<std::string> got;
    // Line by line, as a terminal gives them.
    std::string_view text = c.Text;
    while (!text.empty()) {
      const size_t lf = text.find('\n');
      const size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
      for (std::string& st : s.Add(text.substr(0, n))) got.push_back(st);
      text.remove_prefix(n);
    }
    EXPECT_EQ(got, c.Statements) << c.Text;
    EXPECT_EQ(s.TakeRest(), c.Rest) << c.Text;
    EXPECT_TRUE(s.Blank());
  }
}

// ---- options ----

TEST_F(ShellFixture, OptionsStandBeforeOrAfterTheFile) {
  Ok("create table t (a integer); insert into t values (1)");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"sql", File, "--tsv", "-c", "select a from t"},
           {"sql", "--tsv", "-c", "select a from t", File},
           {"sql", "-c", "select a from t", File, "--tsv"}}) {
    const TRun r = Veltrane(Dir, args);
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, "a\n1\n");
  }
}

TEST_F(ShellFixture, UsageErrorsExitWithTwo) {
  const std::string other = Dir.File("other.mrv");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"sql"},
           {"sql", "--tsv"},
           {"sql", File, other},
           {"sql", File, "--colour"},
           {"sql", File, "-c"},
           {"sql", File, "-c", "select 1", "-c", "select 2"},
           {"sql", File, "--password"},
           {"sql", File, "--password", ""},
           {"sql", File, "-p", "x"},
           {"sql", File, "-p", "=1"},
           {"sql", File, "-p", "x:integer=1.5"},
           {"sql", File, "-p", "x:integer=99999999999999999999"},
           {"sql", File, "-p", "x:float=abc"},
           {"sql", File, "-p", "x:float=inf"},
           {"sql", File, "-p", "x:currency=1.23456"},
           {"sql", File, "-p", "x:currency=1,5"},
           {"sql", File, "-p", "x:datetime=2024-02-30"},
           {"sql", File, "-p", "x:datetime=2024-03-01 25:00"},
           {"sql", File, "-p", "x:datetime=1.3.2024"},
           {"sql", File, "-p", "x:bool=1"}}) {
    const TRun r = Veltrane(Dir, args);
    EXPECT_EQ(r.Code, 2) << args.back() << "\n" << r.Err;
    EXPECT_TRUE(Has(r.Err, "usage: veltrane")) << args.back();
    EXPECT_EQ(r.Out, "");
  }
}

TEST_F(ShellFixture, AMissingFileIsCreatedOnlyWithCreate) {
  const std::string missing = Dir.File("new.mrv");
  const TRun refused = Veltrane(Dir, {"sql", missing, "-c", "create table t (a integer)"});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_EQ(refused.Err, "Database file '" + missing + "' does not exist\n");
  EXPECT_FALSE(std::filesystem::exists(missing));

  const TRun created = Veltrane(Dir, {"sql", missing, "--create", "-c", "create table t (a integer)"});
  EXPECT_EQ(created.Code, 0) << created.Err;
  // An existing file is opened as it is.
  const TRun again = Veltrane(Dir, {"sql", "--create", missing, "-c", ".tables"});
  EXPECT_EQ(again.Code, 0) << again.Err;
  EXPECT_EQ(again.Out, "t\n");
}

// ---- output ----

TEST_F(ShellFixture, TsvWritesValuesInTheirShortestExactForm) {
  Ok("create table v (id integer, s varchar(40), f extended, c currency, d date, dt datetime, i largeint)");
  // column, how the value is written in SQL or given as a parameter, the TSV text
  const struct {
    const char* Column;
    const char* Value;
    const char* Tsv;
  } cases[] = {
      {"s", "'plain'", "plain"},
      {"s", "'a\tb'", "a\\tb"},
      {"s", "'line\nnext'", "line\\nnext"},
      {"s", "'back\\slash'", "back\\\\slash"},
      {"s", "'\\t is not a tab'", "\\\\t is not a tab"},
      {"s", ":cr", "cr\\rhere"},  // in SQL text a lone CR is a line break
      {"s", "''", "\\N"},          // the engine keeps an empty text as NULL
      {"s", "'\xc5\xa1' || 'ola'", "\xc5\xa1ola"},
      {"s", "NULL", "\\N"},
      {"f", "0.1", "0.1"},
      {"f", "2.5", "2.5"},
      {"f", "-7", "-7"},
      {"f", "1e20", "1e+20"},
      {"f", "1.0/3", "0.3333333333333333"},
      {"f", "0.000001", "1e-06"},
      {"c", "1.25", "1.25"},
      {"c", "3", "3"},
      {"c", "-0.0001", "-0.0001"},
      {"c", "123456789.1234", "123456789.1234"},
      {"i", "9223372036854775807", "9223372036854775807"},
      {"i", "-42", "-42"},
      {"d", ":d", "2024-03-01"},
      {"dt", ":at", "2024-03-01 08:30:00"},
      {"dt", ":ms", "2024-03-01 08:30:05.250"},
  };
  std::string script;
  std::string expected = "id\tv\n";
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    script += "insert into v (id, " + std::string(c.Column) + ") values (" + std::to_string(id) + ", " + c.Value + ");\n";
  }
  Ok(script, {"-p", "cr=cr\rhere", "-p", "d:datetime=2024-03-01", "-p", "at:datetime=2024-03-01 08:30", "-p",
              "ms:datetime=2024-03-01T08:30:05.25"});
  id = 0;
  for (const auto& c : cases) {
    const TRun r = Sql({"--tsv", "-c", "select id, " + std::string(c.Column) + " as v from v where id = " + std::to_string(++id)});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, "id\tv\n" + std::to_string(id) + "\t" + c.Tsv + "\n") << c.Value;
  }
  // Names are escaped as values are; an empty result is the header alone.
  EXPECT_EQ(Ok("select s as \"a\tb\" from v where id = 0", {"--tsv"}), "a\\tb\n");
}

TEST_F(ShellFixture, TablesAreAlignedWithNumbersToTheRight) {
  Ok("create table t (id integer, naziv varchar(20), cena currency)");
  Ok("insert into t values (7, '\xc5\xbe" "aga', 10.5); insert into t values (12, 'vijak', NULL)");
  EXPECT_EQ(Ok("select id, naziv, cena from t order by id"),
            "id | naziv | cena\n"
            "---+-------+-----\n"
            " 7 | \xc5\xbe" "aga  | 10.5\n"
            "12 | vijak | NULL\n"
            "(2 rows)\n");
  EXPECT_EQ(Ok("select naziv from t where id = 7"), "naziv\n-----\n\xc5\xbe" "aga\n(1 row)\n");
}

// ---- failures ----

// The first failing statement ends a script: its message on one line on
// standard error, exit status 1, and the statements after it never run.
TEST_F(ShellFixture, AFailingStatementStopsTheScript) {
  Ok("create table t (a integer)");
  const std::string script =
      "insert into t values (1);\n"
      "select a from t;\n"
      "select nic from t;\n"
      "insert into t values (2);\n";
  for (const bool fromStdin : {false, true}) {
    const TRun r = fromStdin ? Sql({"--tsv"}, script) : Sql({"--tsv", "-c", script});
    EXPECT_EQ(r.Code, 1) << fromStdin;
    EXPECT_EQ(r.Out, "a\n1\n") << fromStdin;
    EXPECT_TRUE(Has(r.Err, "Cannot find field nic")) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_EQ(Ok("select count(*) as n from t", {"--tsv"}), "n\n1\n");
    Ok("delete from t");
  }
  // A lexical error and an unknown dot command fail the same way.
  const TRun lexical = Sql({"-c", "insert into t values (1); select 'abc from t; insert into t values (2)"});
  EXPECT_EQ(lexical.Code, 1);
  EXPECT_TRUE(Has(lexical.Err, "Unterminated string")) << lexical.Err;
  const TRun dot = Sql({"-c", ".colour\ninsert into t values (3)"});
  EXPECT_EQ(dot.Code, 1);
  EXPECT_TRUE(Has(dot.Err, "unknown command '.colour'")) << dot.Err;
  EXPECT_EQ(Ok("select a from t", {"--tsv"}), "a\n1\n");
}

// ---- parameters ----

TEST_F(ShellFixture, ParametersOfEveryType) {
  Ok("create table p (s varchar(20), i largeint, f extended, c currency, dt datetime)");
  Ok("insert into p values (:s, :i, :f, :c, :dt)",
     {"-p", "s=\xc4\x8d;'x", "-p", "i:integer=-9223372036854775808", "-p", "f:float=0.1", "-p",
      "c:currency=-12.3456", "-p", "dt:datetime=1999-12-31 23:59:59.999"});
  Ok("insert into p (s) values (:S)", {"-p", "s:string=42"});
  EXPECT_EQ(Ok("select * from p", {"--tsv"}),
            "s\ti\tf\tc\tdt\n"
            "\xc4\x8d;'x\t-9223372036854775808\t0.1\t-12.3456\t1999-12-31 23:59:59.999\n"
            "42\t\\N\t\\N\t\\N\t\\N\n");
  // Parameters compare with values of their type, and bind in WHERE as well.
  EXPECT_EQ(Ok("select s from p where i = :i and dt > :after", {"--tsv", "-p", "i:integer=-9223372036854775808", "-p",
                                                                "after:datetime=1999-12-31"}),
            "s\n\xc4\x8d;'x\n");
  // A parameter without a value is refused, as the lexer refuses one.
  const TRun missing = Sql({"-c", "select s from p where i = :nothing"});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_EQ(missing.Err, "Value for parameter 'nothing' not found - Native error: 30358\n");
  // .plan binds them too.
  const std::string plan = Ok(".plan select s from p where i = :i", {"-p", "i:integer=5"});
  EXPECT_TRUE(Has(plan, "table p, rows 2, with condition")) << plan;
  EXPECT_TRUE(Has(plan, "result rows: 0")) << plan;
}

// ---- dot commands ----

TEST_F(ShellFixture, TablesIndexesAndRead) {
  Spill(Dir.File("inner.sql"), "insert into b values ('iz datoteke');\nselect x from b;\n");
  Spill(Dir.File("outer.sql"),
        "create table b (x varchar(20), y integer, index iX (x desc nocase), unique index iY (y));\n"
        "create table a (id autoinc, primary key pk (id));\n"
        ".read inner.sql\n"
        "insert into b values ('na koncu', 1)");
  const std::string out = Ok(".read outer.sql\n.tables\n.indexes b\n.indexes a", {"--tsv"});
  EXPECT_EQ(out, "x\niz datoteke\na\nb\niX: INDEX (x DESC NOCASE)\niY: UNIQUE INDEX (y)\npk: PRIMARY KEY (id)\n");
  EXPECT_EQ(Ok("select count(*) as n from b", {"--tsv"}), "n\n2\n");

  Spill(Dir.File("loop.sql"), ".read loop.sql\n");
  const TRun loop = Sql({"-c", ".read loop.sql"});
  EXPECT_EQ(loop.Code, 1);
  EXPECT_TRUE(Has(loop.Err, "deeper than 16 levels")) << loop.Err;
  for (const char* bad : {".read none.sql", ".read", ".indexes nothing", ".indexes"}) {
    const TRun r = Sql({"-c", bad});
    EXPECT_EQ(r.Code, 1) << bad;
    EXPECT_NE(r.Err, "") << bad;
  }
  // .quit ends a script; what follows is not run.
  EXPECT_EQ(Ok("select x from b where y = 1;\n.quit\ndrop table b", {"--tsv"}), "x\nna koncu\n");
  EXPECT_EQ(Ok(".tables"), "a\nb\n");
}

// .schema writes CREATE TABLE statements that build the same tables again:
// run into a new file, they give the same .schema text, and the copy keeps
// the defaults, auto-increment settings and indexes of the original.
TEST_F(ShellFixture, SchemaRoundTrip) {
  Ok("CREATE TABLE artikli (id AUTOINC(INCREMENT 5, INITIALVALUE 100, MAXVALUE 100000, CYCLED), "
     "sifra VARCHAR(20) NOT NULL, naziv VARCHAR(200) DEFAULT 'a;''b\"', kol EXTENDED DEFAULT 1.5, "
     "n INTEGER DEFAULT -3 MINVALUE -10 MAXVALUE 10, m SMALLINT MINVALUE 1 MAXVALUE 5, vpis DATETIME DEFAULT NOW, d DATE, cena CURRENCY, "
     "\"select\" SMALLINT, opis MEMO BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 9, "
     "PRIMARY KEY pk (id), UNIQUE INDEX iSifra (sifra NOCASE), INDEX (naziv DESC, kol))");
  Ok("CREATE TABLE razno (verzija AUTOINCSMALLINT(MINVALUE -100, INITIALVALUE -50), x WORD)");
  const std::string schema = Ok(".schema");
  for (const char* part :
       {"CREATE TABLE artikli (\n  id AUTOINC(INCREMENT 5, INITIALVALUE 100, MAXVALUE 100000, CYCLED),\n",
        "  sifra STRING(20) NOT NULL,\n", "DEFAULT 'a;''b\"'", "kol EXTENDED DEFAULT 1.5", "n INTEGER DEFAULT -3 MINVALUE -10 MAXVALUE 10,", "m SMALLINT MINVALUE 1 MAXVALUE 5,",
        "vpis DATETIME DEFAULT NOW,", "BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 9",
        "  PRIMARY KEY pk (id),\n", "UNIQUE INDEX iSifra (sifra NOCASE)", "(naziv DESC, kol)\n);\n",
        "CREATE TABLE razno (\n  verzija AUTOINCSMALLINT(INITIALVALUE -50, MINVALUE -100),\n"}) {
    EXPECT_TRUE(Has(schema, part)) << part << "\n" << schema;
  }
  EXPECT_EQ(Ok(".schema razno"), schema.substr(schema.find("CREATE TABLE razno")));

  const std::string copy = Dir.File("copy.mrv");
  const TRun built = Veltrane(Dir, {"sql", copy, "--create"}, schema);
  ASSERT_EQ(built.Code, 0) << built.Err << "\n" << schema;
  const TRun again = Veltrane(Dir, {"sql", copy, "-c", ".schema"});
  EXPECT_EQ(again.Out, schema);

  const TRun row = Veltrane(Dir, {"sql", copy, "--tsv", "-p", "t:datetime=2000-01-01", "-c",
                                  "insert into artikli (sifra) values ('A'); "
                                  "select id, naziv, kol, n from artikli where vpis > :t"});
  EXPECT_EQ(row.Code, 0) << row.Err;
  EXPECT_EQ(row.Out, "id\tnaziv\tkol\tn\n105\ta;'b\"\t1.5\t-3\n");
}

// ---- enciphered files ----

TEST_F(ShellFixture, PasswordOpensAndCreatesEncipheredFiles) {
  const std::string secret = Dir.File("secret.mrv");
  const TRun created =
      Veltrane(Dir, {"sql", secret, "--create", "--password", "geslo", "-c", "create table t (a varchar(10)); "
                                                                           "insert into t values ('skrito')"});
  ASSERT_EQ(created.Code, 0) << created.Err;
  const TRun right = Veltrane(Dir, {"sql", "--password", "geslo", secret, "--tsv", "-c", "select a from t"});
  EXPECT_EQ(right.Code, 0) << right.Err;
  EXPECT_EQ(right.Out, "a\nskrito\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"sql", secret, "-c", "select a from t"},
           {"sql", secret, "--password", "Geslo", "-c", "select a from t"},
           {"sql", secret, "--create", "--password", "drugo", "-c", "select a from t"}}) {
    const TRun r = Veltrane(Dir, args);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Err, "Cannot open database - incorrect password - Native error: 30445\n");
    EXPECT_EQ(r.Out, "");
  }
  // A password is 8-bit text: a character the code page cannot hold is
  // refused before anything is created.
  const std::string cjk = Dir.File("cjk.mrv");
  const TRun refused = Veltrane(Dir, {"sql", cjk, "--create", "--password", "\xe6\x97\xa5", "-c", ".tables"});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_TRUE(Has(refused.Err, "31001")) << refused.Err;
  EXPECT_FALSE(std::filesystem::exists(cjk));
  // The file is enciphered: the other commands need the password too.
  EXPECT_EQ(Veltrane(Dir, {"info", secret}).Code, 1);
  const TRun info = Veltrane(Dir, {"info", secret, "--password", "geslo"});
  EXPECT_TRUE(Has(info.Out, "Encrypted: yes")) << info.Out;
  const TRun plan = Veltrane(Dir, {"plan", secret, "--password", "geslo", "select a from t"});
  EXPECT_EQ(plan.Code, 0) << plan.Err;
  EXPECT_TRUE(Has(plan.Out, "result rows: 1")) << plan.Out;
  EXPECT_EQ(Veltrane(Dir, {"plan", secret, "--password", "narobe", "select a from t"}).Code, 1);
  EXPECT_EQ(Veltrane(Dir, {"plan", secret, "select a from t"}).Code, 1);
}

// ---- standard input ----

TEST_F(ShellFixture, StandardInputIsAScript) {
  const TRun r = Sql({"--tsv"},
                     "create table t (a varchar(20), b integer);\n"
                     "insert into t values ('x;y', 1); insert into t\n"
                     "  values ('two\n lines', 2);\n"
                     "-- a comment; with a semicolon\n"
                     "/* and ; another\n */\n"
                     ".tables\n"
                     "select a from t\n"
                     "where b = 2");
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "t\na\ntwo\\n lines\n");
  const TRun empty = Sql({}, "");
  EXPECT_EQ(empty.Code, 0);
  EXPECT_EQ(empty.Out, "");
}

// A line is read up to a bound and the rest of it passed over, so that no
// input makes the reader hold more.
TEST(ShellInput, LinesAreReadUpToABound) {
  TMRVTestDir dir;
  const std::string name = dir.File("in.txt");
  Spill(name, "abc\n0123456789abcdef\n\nlast");
  std::FILE* in = std::fopen(name.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<std::string> lines;
  std::string line;
  while (veltrane::tool::MRVReadInputLine(in, line, 8)) lines.push_back(line);
  std::fclose(in);
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "012345678", "", "last"}));
}

// A statement longer than the engine takes as SQL text is refused as the
// lexer refuses it, without the shell holding more than that.
TEST_F(ShellFixture, AStatementBeyondTheSqlTextLimitIsRefused) {
  Ok("create table t (a integer)");
  std::string input = "insert into t values (1);\nselect '";
  input.append(static_cast<size_t>(veltrane::MRVMaxSQLTextLength), 'x');
  input += "' from t;\ninsert into t values (2);\n";
  const TRun r = Sql({}, input);
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(Has(r.Err, "SQL text is too long")) << r.Err.substr(0, 200);
  EXPECT_EQ(Ok("select a from t", {"--tsv"}), "a\n1\n");
}

// ---- at a terminal ----

// What a pseudo-terminal shows, read until a text appears (or a time-out).
struct TTerminalOutput {
  int Fd;
  std::string Seen;
  size_t From = 0;
  // True when `what` appears after what was waited for before.
  bool WaitFor(const std::string& what) {
    for (int waited = 0; waited < 300; ++waited) {
      const size_t at = Seen.find(what, From);
      if (at != std::string::npos) {
        From = at + what.size();
        return true;
      }
      pollfd p{Fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[512];
        const ssize_t n = ::read(Fd, buf, sizeof buf);
        if (n <= 0) return false;
        Seen.append(buf, static_cast<size_t>(n));
      }
    }
    return false;
  }
};

// Typed at a terminal, a statement may run over several lines (the prompt
// shows that it goes on), an error is told and the session goes on, and the
// lines are kept in the history file of the home folder.
TEST_F(ShellFixture, AtATerminalStatementsRunOverLinesAndErrorsDoNotEndIt) {
  winsize size{24, 100, 0, 0};
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("HOME", Dir.Path().c_str(), 1);
    ::setenv("TERM", "dumb", 1);
    ::execl(VELTRANE_PROGRAM, VELTRANE_PROGRAM, "sql", File.c_str(), static_cast<char*>(nullptr));
    ::_exit(98);
  }
  TTerminalOutput term{master};
  // prompt to wait for, then the line to type
  const std::pair<const char*, const char*> dialogue[] = {
      {"veltrane> ", "create table t (a integer);"},
      {"veltrane> ", "insert into t"},
      {"...> ", "  values (5);"},
      {"Rows affected: 1", ""},
      {"veltrane> ", "select nic from t;"},
      {"Cannot find field nic", ""},
      {"veltrane> ", "select a"},
      {"...> ", "from t;"},
      {"(1 row)", ""},
      {"veltrane> ", ".quit"},
  };
  for (const auto& [prompt, line] : dialogue) {
    ASSERT_TRUE(term.WaitFor(prompt)) << prompt << "\n" << term.Seen;
    if (*line == '\0') continue;
    const std::string typed = std::string(line) + "\r";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << term.Seen;
  EXPECT_TRUE(Has(term.Seen, "a\r\n-\r\n5\r\n(1 row)")) << term.Seen;
  // (libedit writes a blank as \040)
  const std::string history = Slurp(Dir.File(".veltrane_history"));
  EXPECT_TRUE(Has(history, "insert") && Has(history, "values")) << history;
  EXPECT_EQ(Ok("select a from t", {"--tsv"}), "a\n5\n");
}

}  // namespace
