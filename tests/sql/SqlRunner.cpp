// The engine side of the differential test and the fuzzer.
#include "SqlRunner.h"

#include <cmath>
#include <cstdio>

#include "core/MRVCursor.h"
#include "core/MRVDatabaseRegistry.h"
#include "sql/MRVExpressions.h"
#include "storage/MRVDiskDatabaseDriver.h"

namespace veltrane::test {

// Whole finite values under 1e15 in magnitude print through long long, which holds them exactly,
// and all others use %.9g: 3.0 gives "3", 2.5 gives "2.5", 1e15 gives "1e+15".
std::string NumberText(double v) {
  char buf[40];
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  } else {
    std::snprintf(buf, sizeof buf, "%.9g", v);
  }
  return buf;
}

std::string ValueText(const TMRVVariant& v) {
  if (v.IsNull()) return "NULL";
  switch (v.DataType()) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
    // Floating-point and currency values share NumberText, so a double 7.0 reads "7", the same
    // text as an integer 7.
    case bftCurrency: return NumberText(v.AsDouble());
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: return std::to_string(v.AsInt64());
    // Unlisted types, unsigned 64-bit among them, go through their ANSI text, and an empty text
    // reads as NULL.
    default: {
      std::string text = v.AsAnsiString();
      return text.empty() ? "NULL" : text;
    }
  }
}

// FDir is declared before FFileName, so the folder exists when the file name is taken from it. A
// separate session only creates the file, and FSession is the one kept connected.
TEngineDatabase::TEngineDatabase() : FFileName(FDir.File("differential.vdb")) {
  MRVInitializeDiskEngine();
  MRVInstallExpressionEvaluator();
  TMRVLocalSession creator;
  creator.FDatabaseName = FFileName;
  creator.FDatabaseFileName = FFileName;
  creator.CreateDatabase();
  FSession = std::make_unique<TMRVLocalSession>();
  FSession->FDatabaseName = FFileName;
  FSession->FDatabaseFileName = FFileName;
  FSession->SetConnected(true);
}

TEngineDatabase::~TEngineDatabase() {
  // This order ends the processor before the session while the registry still has its disk driver.
  FProcessor.reset();
  FSession.reset();
  // Other users of the process see the registry as the engine leaves it
  // without start-up.
  TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr);
}

TMRVSQLProcessor& TEngineDatabase::Prepare(const std::string& sql, bool inMemory) {
  // Dropping the old processor first ends its result, so a cursor from the previous run is no
  // longer usable.
  FProcessor.reset();
  FProcessor = std::make_unique<TMRVLocalSQLProcessor>(TMRVSQLQueryContext(FSession.get()));
  FProcessor->Query().InMemory = inMemory;
  FProcessor->PrepareStatement(sql);
  return *FProcessor;
}

void TEngineDatabase::Run(const std::string& sql, bool inMemory) { Prepare(sql, inMemory).ExecuteQuery(); }

std::vector<TResultRow> TEngineDatabase::Query(const std::string& sql, bool inMemory,
                                               const std::function<void(TMRVSQLParams&)>& bind) {
  std::vector<TResultRow> rows;
  TMRVSQLProcessor& p = Prepare(sql, inMemory);
  // bind runs after PrepareStatement and before OpenQuery, so the values are in place when the
  // query opens.
  if (bind) bind(p.Params());
  TMRVCursor* c = p.OpenQuery();
  if (c == nullptr) return rows;
  const int32_t n = c->VisibleFieldDefs().GetCount();
  c->InternalFirst();
  TMRVVariant v;
  // Reading stops at the first grmNext answer other than grrOK. Each row gets one text per visible
  // column, counted once before the loop.
  while (c->GetRecordBuffer(grmNext) == grrOK) {
    TResultRow row;
    for (int32_t i = 0; i < n; ++i) {
      c->GetFieldValue(v, i, false);
      row.push_back(ValueText(v));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace veltrane::test
