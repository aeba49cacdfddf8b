// Errors of the ciphers of enciphered database files and of rebuilding a
// database file with a new password or new settings. The classic engine's
// cipher errors (a wrong password, a page whose checksum fails after
// deciphering, another session's different password) are in the engine's
// main table; these are the checks it did not make.
#pragma once

#include "base/MRVConst.h"

namespace veltrane::errors {

inline constexpr TMRVErrorDef UnknownCryptoAlgorithm{31450, "Unknown cipher algorithm %d"};
inline constexpr TMRVErrorDef CipherFailedOnCreate{31451, "Cannot create the database '%s': the cipher failed"};
inline constexpr TMRVErrorDef CipherFailedOnWrite{31452, "Cannot write page %d: the cipher failed"};
inline constexpr TMRVErrorDef NoCipherOnWrite{31453, "Cannot write page %d of an enciphered database: no cipher is available"};
inline constexpr TMRVErrorDef RebuildFailed{31454, "Cannot rebuild the database '%s': %s"};
inline constexpr TMRVErrorDef NotEnoughFreeSpace{
    20303, "There is not enough free space on drive to perform required operation with the database file."};

}  // namespace veltrane::errors
