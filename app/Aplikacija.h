// The windowing application of Lorvek: its standard error box, which shows
// every error that reaches the event loop, and the program-wide hint timing.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

class TLorvekApplication : public QApplication {
  Q_OBJECT
 public:
  TLorvekApplication(int& argc, char** argv);
  // Errors raised while an event is handled reach the standard error box here.
  bool notify(QObject* receiver, QEvent* event) override;
};

// Sets up the running application: title "Lorvek", hints after 200 ms that
// stay visible 30000 ms, and the engine's questions shown as message boxes.
void NastaviAplikacijo(QApplication& app);

// The application's standard error box with the message of `error`.
void PokaziNapako(const std::exception& error);
// The text the box shows: the message, with a period added when it ends in
// a letter or digit.
QString BesediloNapake(const std::exception& error);
// Wraps a handler of a signal so that an error it raises goes to the
// standard error box right there, without unwinding through the toolkit.
template <class F>
auto Varno(F fn) {
  return [fn](auto&&...) {
    try {
      fn();
    } catch (const std::exception& e) {
      PokaziNapako(e);
    }
  };
}

// Replaces the box (tests); returns the previous replacement.
std::function<void(const QString&)> NastaviPrikazNapake(std::function<void(const QString&)> prikaz);
