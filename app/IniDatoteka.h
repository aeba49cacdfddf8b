// The settings storage of Lorvek: the file lorvek.ini kept in memory and
// written back whole.
//
// Text form (UTF-8, lines ending in LF; CR LF is read too):
//   [sys]
//   Podjetje=Kestran d.o.o.\nGlavna cesta 1
//   AutoUpdate=TRUE
//
//   [AMain]
//   Flags=0
// Sections appear in the order they were first read or written, each as its
// "[name]" line followed by its "key=value" lines in the same order, with one
// empty line between sections. Names of sections and keys are compared
// without regard to case; the first of two equal keys counts. Lines without
// '=', keys outside a section, and lines starting with ';' or '#' are
// skipped. Values are trimmed on reading. A line break inside a value is
// written as "\n" (CR as "\r") and a backslash as "\\", so a value of several
// lines comes back whole; any other backslash reads as itself. Booleans are
// written "TRUE" or "FALSE"; "TRUE", "YES", "Y" read as true and "FALSE",
// "NO", "N" as false, in any case; anything else reads as the default.
//
// Invariants: the file on disk is always a complete earlier or later state,
// never a torn one: it is written whole to a temporary file in its folder and
// renamed into place. A file that is not a regular file, cannot be read, is
// larger than MaxSize or is not text (holds a NUL byte) is taken as empty, so every read answers its
// default; it is replaced on the next write.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

class TIniDatoteka {
 public:
  // The section keys written without a section belong to.
  static inline const QString Sys = QStringLiteral("sys");
  // A larger file is taken as damaged.
  static constexpr qint64 MaxSize = 1 << 20;

  // Names the file and reads it.
  void NastaviIme(const QString& ime);
  const QString& Ime() const { return FIme; }

  QString Beri(const QString& sekcija, const QString& kljuc, const QString& privzeto = {}) const;
  bool BeriBool(const QString& sekcija, const QString& kljuc, bool privzeto) const;
  // The integer of the value, or `privzeto` when it is missing or not one.
  int BeriInt(const QString& sekcija, const QString& kljuc, int privzeto) const;
  bool ImaKljuc(const QString& sekcija, const QString& kljuc) const;

  void Pisi(const QString& sekcija, const QString& kljuc, const QString& vrednost);
  void PisiBool(const QString& sekcija, const QString& kljuc, bool vrednost);
  void PisiInt(const QString& sekcija, const QString& kljuc, int vrednost);

  // Writes the whole file when something changed since it was read or last
  // written; false when it could not be written (the values stay in memory
  // and the file keeps its earlier state).
  bool Shrani();

  // The file's text form of the values in memory.
  QByteArray Besedilo() const;
  // Replaces the values in memory by those of `besedilo`, read as the file.
  void Preberi(const QByteArray& besedilo);

 private:
  struct TSekcija {
    QString Ime;
    QList<QPair<QString, QString>> Kljuci;
    QHash<QString, qsizetype> Indeks;  // case-folded key -> place in Kljuci
  };
  const QString* Najdi(const QString& sekcija, const QString& kljuc) const;
  qsizetype Sekcija(const QString& ime);  // its place; added at the end when missing

  QString FIme;
  QList<TSekcija> FSekcije;
  QHash<QString, qsizetype> FIndeks;  // case-folded section name -> place in FSekcije
  bool FSpremenjeno = false;
};
