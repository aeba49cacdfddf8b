// Program entry of Lorvek FIFO.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Lorvek");
  QMainWindow window;
  window.setWindowTitle("Lorvek");
  window.show();
  return QApplication::exec();
}
