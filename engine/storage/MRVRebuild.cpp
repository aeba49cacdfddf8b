/*
 * Rewrites a database file page by page into a sibling ".tmp" file, with each page's data moved
 * from the old password to the new one, and then renames that file over the original. TNewFile
 * owns the temporary file: it creates it, writes to it at given offsets, and unlinks it when it is
 * destroyed unless the rename has happened. Rebuild opens the old file through TMRVDiskDatabase
 * and runs every check before creating that file. It writes the header prefix and then each page
 * at its own position, wipes its secrets, closes the database and calls PlaceOver.
 * MRVPlaceFileOver then sets the mode, syncs, renames and syncs the folder.
 */
#include "storage/MRVRebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVChecksum.h"
#include "base/MRVExcept.h"
#include "base/MRVFileOps.h"
#include "core/MRVPage.h"
#include "storage/MRVCipher.h"
#include "storage/MRVCipherErrors.h"
#include "storage/MRVDiskEngine.h"

namespace veltrane {
namespace {

// The new file while it is written: removed unless it was renamed into place.
class TNewFile {
 public:
  explicit TNewFile(std::string name) : LName(std::move(name)) {
    // Created owner-only; PlaceOver gives it the old file's mode only once its content is
    // complete.
    LFd = ::open(LName.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (LFd < 0) Fail("cannot create " + LName);
  }
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;
  ~TNewFile() {
    if (LFd >= 0) ::close(LFd);
    // Any exception before the rename unwinds through here, so a partial file does not stay
    // behind.
    if (!LPlaced) ::unlink(LName.c_str());
  }

  void Write(std::span<const uint8_t> bytes, uint64_t offset) {
    if (!MRVFileOps().WriteAt(LFd, bytes, offset)) Fail("cannot write " + LName);
  }
  // Durable, with the old file's permissions, then renamed over `target`.
  void PlaceOver(const std::string& target, mode_t mode) {
    const int fd = LFd;
    // Cleared before close so that the destructor never closes the descriptor a second time, even
    // when close fails and Fail throws.
    LFd = -1;
    if (::close(fd) != 0) Fail(LName, "cannot close " + LName);
    // Once renamed, the name left behind is no longer ours to remove.
    MRVPlaceFileOver(LName, target, mode, [this] { LPlaced = true; });
  }

  [[noreturn]] void Fail(const std::string& what) const { Fail(LName, what); }
  [[noreturn]] static void Fail(const std::string& name, const std::string& what) {
    MRVRaise(errors::RebuildFailed, name, what + ": " + std::strerror(errno));
  }

 private:
  std::string LName;
  int LFd = -1;
  bool LPlaced = false;
};

}  // namespace

void MRVPlaceFileOver(const std::string& newName, const std::string& target, mode_t mode,
                      const std::function<void()>& renamed) {
  const auto fail = [&](const std::string& what) {
    MRVRaise(errors::RebuildFailed, newName, what + ": " + std::strerror(errno));
  };
  // Reopened by name because TNewFile has already closed its own descriptor.
  const int fd = ::open(newName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + newName);
  if (::fchmod(fd, mode) != 0 || !MRVFileOps().Sync(fd)) {
    // errno is saved across close so that the message reports the fchmod or sync failure, not
    // close's result.
    const int e = errno;
    ::close(fd);
    errno = e;
    fail("cannot set the permissions of or flush " + newName);
  }
  if (::close(fd) != 0) fail("cannot close " + newName);
  if (std::rename(newName.c_str(), target.c_str()) != 0) fail("cannot rename " + newName + " to " + target);
  // Called straight after the rename and before the folder sync, so a later failure does not lead
  // the caller to unlink a name it no longer owns.
  if (renamed) renamed();
  if (!MRVFileOps().SyncDirectory(MRVDirectoryOf(target))) fail("cannot flush the folder of " + target);
}

void MRVCheckFreeSpace(const std::string& fileName, uint64_t needed) {
  struct statvfs fs {};
  if (::statvfs(MRVDirectoryOf(fileName).c_str(), &fs) != 0) return;  // nothing known: the writes will tell
  // Blocks free to unprivileged users times the fragment size, e.g. 1000 blocks of 4096 bytes give
  // 4096000 bytes.
  const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
  if (available < needed) MRVRaise(errors::NotEnoughFreeSpace);
}

namespace {

// Pages of these two types are copied with their data left as read.
bool InClear(uint16_t pageType) { return pageType == ptActiveSessionList || pageType == ptTableLocks; }

// `geometry`: the page size, extent size and connection limit the new file
// must have, or null for those of the old one.
void Rebuild(const std::string& fileName, const TMRVPassword& oldPassword, const TMRVPassword& newPassword,
             const TMRVDatabaseSettings* geometry) {
  TMRVPageCipher* const cipher = MRVPageCipher();
  // An empty new password means the new file is written in clear.
  const bool encipher = !newPassword.Password.empty();
  if (encipher && cipher == nullptr) MRVRaise(errors::NoCipherOnCreate, fileName);
  // The old file's mode is read now and applied to the new file when it is placed.
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) MRVRaise(errors::RebuildFailed, fileName, std::strerror(errno));

  TMRVDiskDatabase db;
  bool readOnly = false;
  bool repairNeeded = false;
  bool multiUser = false;
  db.Open(fileName, oldPassword, readOnly, repairNeeded, true, multiUser);
  // A file that opened read-only or needing repair is refused before anything is written.
  if (readOnly || repairNeeded) MRVRaise(errors::RebuildFailed, fileName, "the file must be writable and sound");
  TMRVDiskPageManager& pm = db.PageManager();
  TMRVDatabaseImage& image = pm.Image();
  // A changed geometry is refused before the temporary file exists, so nothing is created on disk.
  if (geometry != nullptr &&
      (geometry->PageSize != image.Header().PageSize || geometry->PageCountInExtent != image.Header().PageCountInExtent ||
       geometry->MaxConnections != db.MaxConnections())) {
    MRVRaise(errors::EngineNotAvailable,
             "change the page size, extent size or connection limit of a database file page by page "
             "(that needs its tables copied)");
  }
  const bool deciphers = pm.Encrypted();
  // A copy, so that it can be wiped once the pages are done.
  TMRVPassword old = pm.Password();  // with the file's cipher
  if (deciphers && cipher == nullptr) MRVRaise(errors::NoCipherOnOpen, fileName);

  TNewFile out(fileName + ".tmp");

  // The prefix: the old bytes with the new crypto header and flag.
  const uint64_t first = image.OffsetToFirstPage();
  // Everything before the first page is copied as it is, except the database header (new Encrypted
  // flag) and the crypto header, which is empty when the new file is in clear.
  std::vector<uint8_t> prefix(static_cast<size_t>(first));
  pm.File().ReadBuffer(prefix, 0, errors::ReadCryptoHeaderFailed);
  TMRVDBHeader header = image.Header();
  header.Encrypted = encipher;
  const auto headerBytes = header.Store();
  std::memcpy(prefix.data() + image.OffsetToDBHeader(), headerBytes.data(), headerBytes.size());
  const TMRVCryptoHeader crypto = encipher ? MRVNewCryptoHeader(newPassword, *cipher, fileName) : TMRVCryptoHeader{};
  const auto cryptoBytes = crypto.Store();
  std::memcpy(prefix.data() + image.OffsetToCryptoHeader(), cryptoBytes.data(), cryptoBytes.size());
  out.Write(prefix, 0);

  const uint32_t pageSize = pm.PageSize();
  const uint32_t headerSize = pm.PageHeaderSize();
  TMRVDatabaseFreeSpaceManager& fsm = pm.FreeSpaceManager();
  std::vector<uint8_t> page(pageSize);
  // Each page is written back at the position it was read from, so the layout of the file does not
  // change.
  for (int32_t p = 0; p < header.TotalPageCount; ++p) {
    const uint64_t position = image.PagePosition(p);
    pm.File().ReadBuffer(page, position, errors::ReadPageRegionFailed);
    // Only the part after the page header is enciphered; the CRC, cipher type and page type stay
    // readable in the header.
    const std::span<uint8_t> data = std::span<uint8_t>(page).subspan(headerSize);
    uint8_t* const crc = page.data() + TMRVDiskPageHeader::kCRC32Offset;
    uint8_t* const cipherType = page.data() + TMRVDiskPageHeader::kCipherTypeOffset;
    const uint16_t pageType = MRVLoadLE<uint16_t>(page.data() + TMRVDiskPageHeader::kPageTypeOffset);
    if (fsm.IsFreeSpacePage(p)) {
      // The map pages are never enciphered.
    } else if (!fsm.GetPageUsageFromPFS(p)) {
      std::fill(data.begin(), data.end(), uint8_t{0});
      MRVStoreLE<uint32_t>(crc, 0);
      *cipherType = 0;
    } else if (!InClear(pageType)) {
      // Checksums are checked on every page copied, whatever the caller's settings.
      if (deciphers && (!cipher->Decipher(*cipherType, data, old.Password) || MRVCrc32(data) != MRVLoadLE<uint32_t>(crc))) {
        MRVRaise(errors::DecryptPageCRCFailed, p);
      }
      if (encipher) {
        // The CRC of the clear data is stored before enciphering, so that the next decipher can be
        // checked against it.
        MRVStoreLE<uint32_t>(crc, MRVCrc32(data));
        *cipherType = newPassword.CryptoAlgorithm;
        if (!cipher->Encipher(newPassword.CryptoAlgorithm, data, newPassword.Password)) {
          MRVRaise(errors::CipherFailedOnWrite, p);
        }
      } else {
        // In clear, a page carries a zero CRC and cipher type 0.
        MRVStoreLE<uint32_t>(crc, 0);
        *cipherType = 0;
      }
    }
    out.Write(page, position);
  }
  // The buffer last held clear page data, and the password copy is wiped with it.
  std::fill(page.begin(), page.end(), uint8_t{0});
  MRVWipe(old.Password);
  // The old file is closed before the new one takes its name.
  db.Close();
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  out.PlaceOver(fileName, st.st_mode & 07777);
}

}  // namespace

void MRVRebuildWithPassword(const std::string& fileName, const TMRVPassword& oldPassword,
                            const TMRVPassword& newPassword) {
  // Passing null geometry skips the page size, extent size and connection limit check.
  Rebuild(fileName, oldPassword, newPassword, nullptr);
}

void MRVRebuildDatabase(const std::string& fileName, const TMRVPassword& oldPassword,
                        const TMRVDatabaseSettings& newSettings) {
  Rebuild(fileName, oldPassword, newSettings.Password, &newSettings);
}

}  // namespace veltrane
