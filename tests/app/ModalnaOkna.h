// Helpers of the program tests for windows: acting on a modal window once it
// is shown, answering the program's messages, and screenshots into the test
// folder.
#pragma once

#include <QApplication>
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

// Answers the message shown next, if one is, with OK and keeps its caption and text.
struct TSporocilo {
  QString Naslov;
  QString Besedilo;
  bool SamoOK = false;
};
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
