// One save of a window as a single transaction: every window that writes
// more than one row (an article with its lot and movement, a purchase, a
// correction, an issue, an article's deletion with its lots and movements, a
// warehouse's deletion after its checks) wraps the statements in a
// TTransakcija on its query, so that they are written whole or not at all.
//
// The transaction begins when the object is made and is rolled back when the
// object ends without Potrdi, also while an error unwinds; a rollback that
// fails is swallowed, because the error that led to it is the one the user
// is told about. Potrdi commits; when the commit fails, the object rolls back
// as it ends and the commit's error passes on.
#pragma once

#include "client/MRVMain.h"

// Runs one statement on `q` with nothing to read.
void IzvediStavek(veltrane::TMRVQuery& q, const char* besedilo);

class TTransakcija {
 public:
  // Begins the transaction on `q`'s database; `q` must outlive the object.
  explicit TTransakcija(veltrane::TMRVQuery& q);
  ~TTransakcija() { Preklici(); }
  TTransakcija(const TTransakcija&) = delete;
  TTransakcija& operator=(const TTransakcija&) = delete;

  void Potrdi();
  // Rolls back at once (nothing when already committed or rolled back).
  void Preklici() noexcept;

 private:
  veltrane::TMRVQuery& FQ;
  bool FOdprta = true;
};
