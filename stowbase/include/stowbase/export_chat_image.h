// IExportChatImage: the chat pictures of the history archive Record.db (the per-account temporary
// folder), for export and import by the user interface. Holds no data; calls are serialised by the
// object's lock. Any thread may call it. Record.db opens on first use and stays open until
// ICacheData::CloseRecordDB.
#pragma once

#include <string>
#include <vector>

#include "stowbase/message_records.h"

namespace velotrix {

class IExportChatImage {
 public:
  virtual ~IExportChatImage() = default;

  virtual void Reserved0() = 0;
  // Appends every archived chat picture to out and its picture name to images, then sorts images
  // byte-wise and removes repeated names (the whole list, earlier names included).
  virtual void ReadArchivedChatImages(std::vector<ChatImageInfo>& out,
                                      std::vector<std::string>& images) = 0;
  // Copies the chat pictures into the archive, skipping those it already holds.
  virtual void ArchiveChatImages(const std::vector<ChatImageInfo>& items) = 0;
};

}  // namespace velotrix
