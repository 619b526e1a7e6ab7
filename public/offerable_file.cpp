#include "public/offerable_file.h"

#include "platform/file_system.h"

namespace velotrix {

FileOffer CheckOfferableFile(const platform::PathText& path) {
  if (!platform::PathExists(path)) return FileOffer::kMissing;
  if (platform::IsDirectory(path)) return FileOffer::kFolder;
  if (!platform::IsRegularFile(path)) return FileOffer::kNotAFile;
  // Opened, so that the size is the file's that a reader gets, and a file that cannot be read
  // (its mode, a missing folder permission) is told apart.
  Result<platform::File> file = platform::File::Open(path, platform::File::Mode::kReadExisting);
  if (!file.ok()) return FileOffer::kUnreadable;
  Result<uint64_t> size = file->Size();
  if (!size.ok()) return FileOffer::kUnreadable;
  return *size > kMaxOfferableBytes ? FileOffer::kTooLarge : FileOffer::kOfferable;
}

const char* FileOfferText(FileOffer offer) {
  switch (offer) {
    case FileOffer::kOfferable:
      return "offerable";
    case FileOffer::kMissing:
      return "missing";
    case FileOffer::kFolder:
      return "a folder";
    case FileOffer::kNotAFile:
      return "not a regular file";
    case FileOffer::kUnreadable:
      return "unreadable";
    case FileOffer::kTooLarge:
      return "4 GiB or more";
  }
  return "unknown";
}

}  // namespace velotrix
