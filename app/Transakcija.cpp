// The transaction of one save.
#include "Transakcija.h"

void IzvediStavek(veltrane::TMRVQuery& q, const char* besedilo) {
  q.SQL().SetText(besedilo);
  q.ExecSQL();
}

TTransakcija::TTransakcija(veltrane::TMRVQuery& q) : FQ(q) { IzvediStavek(FQ, "START TRANSACTION"); }

void TTransakcija::Potrdi() {
  IzvediStavek(FQ, "COMMIT");
  FOdprta = false;
}

void TTransakcija::Preklici() noexcept {
  // FOdprta is cleared before ROLLBACK, so a later call or the destructor does nothing even when
  // the rollback throws.
  if (!FOdprta) return;
  FOdprta = false;
  try {
    IzvediStavek(FQ, "ROLLBACK");
  } catch (...) {
  }
}
