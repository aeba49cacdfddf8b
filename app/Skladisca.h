// The warehouse register: lists the warehouses and adds, renames and
// deletes them. Two rules hold: at least one warehouse always remains, and
// only a warehouse without articles is deleted. Both are checked before the
// user is asked and again inside the transaction that deletes, so that a
// warehouse that gained an article (or became the last one) meanwhile is
// never deleted. After every change the register reloads its list and has
// the main window rebuild its warehouse filter list.
//
// The window reaches the database "Podatki" of session "Default" through a
// query of its own; statement errors reach the standard error box.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "MemTabela.h"
#include "client/MRVMain.h"

class QPushButton;
class QTableView;
class QWidget;
class TMemModel;

// The fields of the register's list, as "select * from skladisca" gives them.
inline constexpr TMemStolpec PoljaSkladisc[] = {
    {"id", TMemTip::mtInteger},
    {"Naziv", TMemTip::mtString, 200},
};

class TASkladisca : public QDialog {
  Q_OBJECT
 public:
  // `osveziSkladisca` rebuilds the main window's warehouse list; it is
  // called after the list is loaded and after every change, and must stay
  // callable while the window lives. Loads the list (an error passes on).
  explicit TASkladisca(std::function<void()> osveziSkladisca, QWidget* parent = nullptr);
  ~TASkladisca() override;

  // Reloads the list from the database, makes the row of warehouse `naId`
  // the current one (the first row when it is not there) and rebuilds the
  // main window's list.
  void Osvezi(int64_t naId = 0);
  // The current row's warehouse id and name (0 and empty when there is none).
  int64_t IzbranId() const;
  QString IzbranNaziv() const;

  TMemTabela mem{PoljaSkladisc};
  QTableView* grid;
  TMemModel* model;
  QPushButton* sbDodaj;
  QPushButton* sbUredi;
  QPushButton* sbZbrisi;

 public slots:
  void sbDodajClick();
  void sbUrediClick();
  void sbZbrisiClick();

 private:
  // Why warehouse `id` cannot be deleted while `skladisc` warehouses exist,
  // or empty when it can; counts the warehouse's articles when it must.
  QString Ovira(int64_t id, int64_t skladisc);
  // The integer `polje` of the one row of `besedilo`, with `:id` := `id` when given.
  int64_t Stevilo(const char* besedilo, const char* polje, int64_t id = 0);

  std::function<void()> FOsveziSkladisca;
  veltrane::TMRVQuery Fsql;
};

// Creates the register, shows it modally and frees it; `osveziSkladisca` as
// for the window.
void OdpriSkladisca(std::function<void()> osveziSkladisca, QWidget* parent);
