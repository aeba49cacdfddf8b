// Helpers of the program tests for windows: acting on a modal window once it
// is shown, and screenshots into the test folder.
#pragma once

#include <QApplication>
#include <QDir>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <functional>

// Runs `action` on the modal window as soon as it is shown.
inline void ObOdprtju(std::function<void(QWidget*)> action) {
  QTimer::singleShot(0, [action] {
    QWidget* w = QApplication::activeModalWidget();
    QVERIFY(w);
    action(w);
  });
}

// Saves a picture of `w` as `ime` in LORVEK_TEST_TMP (or the temporary
// folder); the path, or empty when it could not be written.
inline QString Posnetek(QWidget* w, const QString& ime) {
  const QString pot = QDir(qEnvironmentVariable("LORVEK_TEST_TMP", QDir::tempPath())).filePath(ime);
  return w->grab().save(pot) ? pot : QString();
}
