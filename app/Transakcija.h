// One transaction around a save that writes more than one row, on the
// window's own query: begun when the object is made, committed by Potrdi,
// and rolled back when the object goes away without Potrdi — also while an
// error unwinds — so that a purchase, a correction or an issue is written
// whole or not at all.
#pragma once

#include <utility>

#include "client/MRVMain.h"

// Runs one statement on `q` with nothing to read.
void IzvediStavek(veltrane::TMRVQuery& q, const char* besedilo);

// Opens `q` (its text and parameters set), runs `beri` on the open result
// and closes it again, also when `beri` fails.
template <class F>
void BeriPoizvedbo(veltrane::TMRVQuery& q, F&& beri) {
  q.Open();
  try {
    beri();
  } catch (...) {
    q.Close();
    throw;
  }
  q.Close();
}

class TTransakcija {
 public:
  // `q` must outlive the transaction.
  explicit TTransakcija(veltrane::TMRVQuery& q);
  ~TTransakcija() { Preklici(); }
  TTransakcija(const TTransakcija&) = delete;
  TTransakcija& operator=(const TTransakcija&) = delete;

  // Commits; a failing commit leaves the transaction to be rolled back.
  void Potrdi();
  // Rolls back once; a failing rollback leaves nothing more to do, since the
  // error that led here is the one the user is told about.
  void Preklici() noexcept;

 private:
  veltrane::TMRVQuery& FQ;
  bool FOdprta = true;
};
