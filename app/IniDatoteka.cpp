// The settings file: reading, the text form and the whole-file write.
#include "IniDatoteka.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// Only backslash, LF and CR are escaped, so a value stays on one line; doubling the backslash
// keeps a literal backslash-n in a value apart from a line break.
QString Zakodiraj(const QString& vrednost) {
  QString out;
  out.reserve(vrednost.size());
  for (QChar c : vrednost) {
    if (c == '\\') out += QStringLiteral("\\\\");
    else if (c == '\n') out += QStringLiteral("\\n");
    else if (c == '\r') out += QStringLiteral("\\r");
    else out += c;
  }
  return out;
}

QString Odkodiraj(const QString& zapis) {
  QString out;
  out.reserve(zapis.size());
  for (qsizetype i = 0; i < zapis.size(); ++i) {
    const QChar c = zapis[i];
    // Only the three escapes are undone; any other backslash, and a lone one at the very end, is
    // copied as it is.
    if (c == '\\' && i + 1 < zapis.size()) {
      const QChar n = zapis[i + 1];
      if (n == '\\' || n == 'n' || n == 'r') {
        out += n == 'n' ? QChar('\n') : n == 'r' ? QChar('\r') : QChar('\\');
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// UTF-8, or the Windows code page of a file written on Windows.
QString BesediloDatoteke(const QByteArray& bajti) {
  // The bytes count as UTF-8 only when decoding reports no error; otherwise Windows-1250 is tried
  // when the platform offers it, and Latin-1, which accepts any byte, comes last.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bajti);
  if (!utf8.hasError()) return text;
  QStringDecoder cp1250("windows-1250");
  if (cp1250.isValid()) return cp1250(bajti);
  return QString::fromLatin1(bajti);
}

}  // namespace

void TIniDatoteka::NastaviIme(const QString& ime) {
  FIme = ime;
  // The old values are dropped first, so each early return below leaves an empty file in memory
  // whose reads answer their defaults.
  FSekcije.clear();
  FIndeks.clear();
  FSpremenjeno = false;
  // Only a regular file is read: a pipe or a device of that name could block
  // or never end.
  if (!QFileInfo(ime).isFile()) return;
  QFile f(ime);
  if (!f.open(QIODevice::ReadOnly)) return;  // missing or unreadable: the defaults
  if (f.size() > MaxSize) return;
  // Reading up to MaxSize + 1 bytes and checking the size again catches a file that grew after the
  // first check.
  const QByteArray bajti = f.read(MaxSize + 1);
  if (bajti.size() > MaxSize || f.error() != QFileDevice::NoError) return;
  Preberi(bajti);
}

void TIniDatoteka::Preberi(const QByteArray& bajti) {
  FSekcije.clear();
  FIndeks.clear();
  if (bajti.contains('\0')) return;  // not text: damaged
  // Splitting on LF alone also handles CR LF, because trimming each line removes the CR.
  const QStringList vrstice = BesediloDatoteke(bajti).split('\n');
  qsizetype trenutna = -1;
  for (const QString& surova : vrstice) {
    const QString vrstica = surova.trimmed();
    if (vrstica.isEmpty() || vrstica.startsWith(';') || vrstica.startsWith('#')) continue;
    if (vrstica.startsWith('[')) {
      const qsizetype konec = vrstica.indexOf(']');
      // A header without ']' clears the current section, so the keys under it are skipped until
      // the next valid header.
      trenutna = -1;
      if (konec < 0) continue;
      trenutna = Sekcija(vrstica.mid(1, konec - 1).trimmed());
      continue;
    }
    const qsizetype enacaj = vrstica.indexOf('=');
    // The check enacaj <= 0 also skips a line that starts with '=', which would give an empty key.
    if (trenutna < 0 || enacaj <= 0) continue;
    const QString kljuc = vrstica.left(enacaj).trimmed();
    TSekcija& s = FSekcije[trenutna];
    const QString iskani = kljuc.toCaseFolded();
    if (kljuc.isEmpty() || s.Indeks.contains(iskani)) continue;  // the first of equal keys counts
    s.Indeks.insert(iskani, s.Kljuci.size());
    s.Kljuci.append({kljuc, Odkodiraj(vrstica.mid(enacaj + 1).trimmed())});
  }
}

qsizetype TIniDatoteka::Sekcija(const QString& ime) {
  // A section named again in another case maps to its first spelling: "SYS" after "sys" finds the
  // same place and keeps "sys".
  const QString iskano = ime.toCaseFolded();
  const auto it = FIndeks.constFind(iskano);
  if (it != FIndeks.constEnd()) return *it;
  FIndeks.insert(iskano, FSekcije.size());
  FSekcije.append({ime, {}, {}});
  return FSekcije.size() - 1;
}

const QString* TIniDatoteka::Najdi(const QString& sekcija, const QString& kljuc) const {
  const auto s = FIndeks.constFind(sekcija.toCaseFolded());
  if (s == FIndeks.constEnd()) return nullptr;
  const TSekcija& sek = FSekcije[*s];
  const auto k = sek.Indeks.constFind(kljuc.toCaseFolded());
  return k == sek.Indeks.constEnd() ? nullptr : &sek.Kljuci[*k].second;
}

bool TIniDatoteka::ImaKljuc(const QString& sekcija, const QString& kljuc) const {
  return Najdi(sekcija, kljuc) != nullptr;
}

QString TIniDatoteka::Beri(const QString& sekcija, const QString& kljuc, const QString& privzeto) const {
  const QString* v = Najdi(sekcija, kljuc);
  return v ? *v : privzeto;
}

bool TIniDatoteka::BeriBool(const QString& sekcija, const QString& kljuc, bool privzeto) const {
  const QString* v = Najdi(sekcija, kljuc);
  if (!v) return privzeto;
  const QString z = v->toUpper();
  if (z == "TRUE" || z == "YES" || z == "Y") return true;
  if (z == "FALSE" || z == "NO" || z == "N") return false;
  return privzeto;
}

int TIniDatoteka::BeriInt(const QString& sekcija, const QString& kljuc, int privzeto) const {
  const QString* v = Najdi(sekcija, kljuc);
  bool ok = false;
  // A value such as "12abc" is not a whole integer, so ok stays false and the default is returned,
  // as it is for a missing key.
  const int n = v ? v->toInt(&ok) : 0;
  return ok ? n : privzeto;
}

void TIniDatoteka::Pisi(const QString& sekcija, const QString& kljuc, const QString& vrednost) {
  TSekcija& s = FSekcije[Sekcija(sekcija)];
  const QString iskani = kljuc.toCaseFolded();
  const auto k = s.Indeks.constFind(iskani);
  // An existing key keeps its first spelling; the file counts as changed only when the value
  // differs, so writing the same value again gives Shrani nothing to write.
  if (k != s.Indeks.constEnd()) {
    QString& v = s.Kljuci[*k].second;
    if (v != vrednost) FSpremenjeno = true;
    v = vrednost;
    return;
  }
  s.Indeks.insert(iskani, s.Kljuci.size());
  s.Kljuci.append({kljuc, vrednost});
  FSpremenjeno = true;
}

void TIniDatoteka::PisiBool(const QString& sekcija, const QString& kljuc, bool vrednost) {
  Pisi(sekcija, kljuc, vrednost ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void TIniDatoteka::PisiInt(const QString& sekcija, const QString& kljuc, int vrednost) {
  Pisi(sekcija, kljuc, QString::number(vrednost));
}

QByteArray TIniDatoteka::Besedilo() const {
  QString text;
  for (const TSekcija& s : FSekcije) {
    // A newline before each header except the first gives the one empty line between sections; a
    // section with no keys is still written as its header.
    if (!text.isEmpty()) text += '\n';
    text += '[' + s.Ime + "]\n";
    for (const auto& [k, v] : s.Kljuci) text += k + '=' + Zakodiraj(v) + '\n';
  }
  return text.toUtf8();
}

bool TIniDatoteka::Shrani() {
  // When nothing has changed, the file is left untouched and the call counts as a success.
  if (!FSpremenjeno) return true;
  if (FIme.isEmpty()) return false;
  // The whole text goes to a temporary file beside the settings file, which
  // is renamed over it only when it is completely on disk.
  QSaveFile f(FIme);
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QByteArray text = Besedilo();
  // A short write or a failed commit leaves FSpremenjeno set, so a later Shrani tries again;
  // QSaveFile discards its temporary file when it is destroyed without a commit.
  if (f.write(text) != text.size() || !f.commit()) return false;
  FSpremenjeno = false;
  return true;
}
