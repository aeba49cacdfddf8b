// Program entry of Lorvek FIFO: the windowing application and the main window.
#include "Aplikacija.h"
#include "Main.h"

int main(int argc, char** argv) {
  TLorvekApplication app(argc, argv);
  NastaviAplikacijo(app);
  TAMain okno;
  okno.show();
  return QApplication::exec();
}
