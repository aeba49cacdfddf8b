// One save as a single transaction.
#include "Transakcija.h"

using veltrane::TMRVQuery;

namespace {

void Izvedi(TMRVQuery& q, const char* besedilo) {
  q.SQL().SetText(besedilo);
  q.ExecSQL();
}

}  // namespace

TTransakcija::TTransakcija(TMRVQuery& q) : FQ(q) { Izvedi(FQ, "START TRANSACTION"); }

TTransakcija::~TTransakcija() { Preklici(); }

void TTransakcija::Potrdi() {
  Izvedi(FQ, "COMMIT");
  FOdprta = false;
}

void TTransakcija::Preklici() noexcept {
  if (!FOdprta) return;
  FOdprta = false;
  try {
    Izvedi(FQ, "ROLLBACK");
  } catch (...) {
  }
}
