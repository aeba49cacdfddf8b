// Helpers of the program tests for windows: acting on a modal window once it
// is shown, answering the program's messages, and screenshots into the test
// folder.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <functional>
#include <initializer_list>
#include <vector>

#include "Aplikacija.h"
#include "siMsgDlg.h"

// The program around a window test: no update check, the message dialog as
// at 96 dots per inch, and the texts of the standard error box kept in
// `napake` instead of shown; `napake` must outlive PospraviOkolje.
inline void PripraviOkolje(QStringList& napake) {
  qputenv("LORVEK_UPDATE_URL", "none");
  NastaviZaslonDpi(96);
  NastaviPrikazNapake([&napake](const QString& text) { napake << text; });
}
inline void PospraviOkolje() {
  NastaviPrikazNapake(nullptr);
  NastaviZaslonDpi(std::nullopt);
}

#include "siMsgDlg.h"

// Runs `action` on the modal window as soon as it is shown.
inline void ObOdprtju(std::function<void(QWidget*)> action) {
  QTimer::singleShot(0, [action] {
    QWidget* w = QApplication::activeModalWidget();
    QVERIFY(w);
    action(w);
  });
}

// The caption a control shows: a group box's title, a label's, button's or
// edit's text.
inline QString Napis(const QObject* o) {
  if (auto* g = qobject_cast<const QGroupBox*>(o)) return g->title();
  if (auto* l = qobject_cast<const QLabel*>(o)) return l->text();
  if (auto* b = qobject_cast<const QPushButton*>(o)) return b->text();
  if (auto* e = qobject_cast<const QLineEdit*>(o)) return e->text();
  return {};
}

// Saves a picture of `w` as `ime` in LORVEK_TEST_TMP (or the temporary
// folder); the path, or empty when it could not be written.
inline QString Posnetek(QWidget* w, const QString& ime) {
  const QString pot = QDir(qEnvironmentVariable("LORVEK_TEST_TMP", QDir::tempPath())).filePath(ime);
  return w->grab().save(pot) ? pot : QString();
}

// While it lives, waits for a modal window of type T to show and runs
// `dejanje` on it once; unlike ObOdprtju it does not mind events that the
// action opening the window processes first (simulated clicks and keys).
template <class T>
class TObOknu {
 public:
  explicit TObOknu(std::function<void(T&)> dejanje) : FDejanje(std::move(dejanje)) {
    FCasovnik.setInterval(5);
    QObject::connect(&FCasovnik, &QTimer::timeout, [this] {
      auto* okno = qobject_cast<T*>(QApplication::activeModalWidget());
      if (!okno || !okno->isVisible()) return;
      FCasovnik.stop();
      FOdprto = true;
      FDejanje(*okno);
    });
    FCasovnik.start();
  }
  TObOknu(const TObOknu&) = delete;
  TObOknu& operator=(const TObOknu&) = delete;
  bool Odprto() const { return FOdprto; }

 private:
  std::function<void(T&)> FDejanje;
  QTimer FCasovnik;
  bool FOdprto = false;
};

// What a message of the program (TDlg) showed.
struct TPrikazanoSporocilo {
  QString Naslov;
  QString Besedilo;
  bool SamoOK = false;
};

// While it lives, answers every message of the program that shows, in turn
// with the answers given, and keeps what each showed. A message beyond the
// answers is kept too and closed with Esc, so that a test never hangs on it.
class TOdgovori {
 public:
  enum TOdgovor { oOK, oDa, oNe, oEsc };

  explicit TOdgovori(std::initializer_list<TOdgovor> odgovori = {}) : FOdgovori(odgovori) {
    FCasovnik.setInterval(5);
    QObject::connect(&FCasovnik, &QTimer::timeout, [this] { Odgovori(); });
    FCasovnik.start();
  }
  TOdgovori(const TOdgovori&) = delete;
  TOdgovori& operator=(const TOdgovori&) = delete;

  std::vector<TPrikazanoSporocilo> Sporocila;
  // Runs while message `i` (from 0) is shown, before it is answered.
  std::function<void(size_t i)> PredOdgovorom;
  // The texts of the messages shown, in order.
  QStringList Besedila() const {
    QStringList b;
    for (const auto& s : Sporocila) b << s.Besedilo;
    return b;
  }

 private:
  void Odgovori() {
    auto* dlg = qobject_cast<TDlg*>(QApplication::activeModalWidget());
    if (!dlg || !dlg->isVisible()) return;
    Sporocila.push_back(
        {dlg->windowTitle(), dlg->lSporocilo->text(), dlg->sbOK->isVisible() && !dlg->sbDa->isVisible()});
    const size_t i = Sporocila.size() - 1;
    if (PredOdgovorom) PredOdgovorom(i);
    switch (i < FOdgovori.size() ? FOdgovori[i] : oEsc) {
      case oOK: dlg->sbOK->click(); break;
      case oDa: dlg->sbDa->click(); break;
      case oNe: dlg->sbNe->click(); break;
      case oEsc: QTest::keyClick(dlg, Qt::Key_Escape); break;
    }
  }

  std::vector<TOdgovor> FOdgovori;
  QTimer FCasovnik;
};

// Answers the message shown next, if one is, with OK and keeps its caption and text.
using TSporocilo = TPrikazanoSporocilo;
inline void ZajemiSporocilo(TSporocilo& s) {
  QTimer::singleShot(0, [&s] {
    auto* dlg = qobject_cast<TDlg*>(QApplication::activeModalWidget());
    if (!dlg) return;
    s.Naslov = dlg->windowTitle();
    s.Besedilo = dlg->lSporocilo->text();
    s.SamoOK = dlg->sbOK->isVisible() && !dlg->sbDa->isVisible();
    dlg->sbOK->click();
  });
}
