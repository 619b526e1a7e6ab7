// RegistrationBackup: what a registration of a control build would overwrite, saved before it
// writes, so that a registration that fails can be put back as it was instead of being taken away
// whole (which would remove an earlier registration that worked): the key trees of its class
// registration and of its URL scheme with their values, the scheme's desktop entry and the user's
// default-handler list (mimeapps.list). Its text (Serialize, Parse) is the journal of a
// registration under way, for putting it back after the process was killed. One thread uses an
// object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "module_registration.h"
#include "platform/registry_store.h"
#include "platform/status.h"
#include "reg_helpers.h"
#include "webpeg/webpeg.h"

namespace velotrix::webpeg {

class RegistrationBackup {
 public:
  // Reads, through `registry` (which must outlive the object), what a registration of `identity`
  // in `scope` writes or deletes: each key tree of RegistrationKeyTops and the scheme's tree below
  // HKEY_CLASSES_ROOT, every key with the values a registration sets (RegistrationValueNames, the
  // scheme's "URL Protocol"); which keys above them are missing; the scheme's desktop entry and
  // the default-handler list, or that they are missing. An error when a key or a file cannot be
  // read.
  static Result<RegistrationBackup> Save(RegistryKeys& registry, const ControlIdentity& identity,
                                         RegistrationScope scope);

  // What Save read, as bytes that Parse takes back: a header line, then one line per record, each
  // field " <byte count>:<bytes>" (any bytes; texts in UTF-8):
  //   velotrix-registration-backup 1
  //   tree 1:2 8:Velotrix            a tree (its hive's number, its top), its keys after it
  //   key 8:Velotrix
  //   value 12:URL Protocol 6:expand 14:\app\hookline
  //   above 1:2 5:CLSID              a key above a tree that was missing
  //   file 31:/h/applications/x.desktop 5:bytes    (no second field: missing)
  std::string Serialize() const;
  // The backup that `text` (Serialize's) holds, to be put back through `registry` (which must
  // outlive it). An error saying what is wrong when the text is not one: a header, record or
  // field that is missing, cut off or unknown, a length past the end, a text not UTF-8.
  static Result<RegistrationBackup> Parse(std::string_view text, RegistryKeys& registry);

  // Puts everything saved back: each tree is deleted and made again with the keys (their names
  // spelled as they were) and values saved (their names spelled as a registration spells them:
  // the registry store lists no value names, so values of other names in a tree that the
  // registration replaced cannot be had back), a tree that was missing is missing again, a key
  // above that was missing goes again when nothing else came into it, and each file holds its saved
  // bytes again or is deleted when it was missing (a file that holds them already is left alone).
  // Goes on past a failure; the error names the first thing that could not be put back.
  Status Restore();

 private:
  struct SavedKey {
    std::u16string path;
    std::vector<std::pair<std::u16string, platform::RegistryValue>> values;
  };
  struct SavedTree {
    platform::Hive hive;
    std::u16string top;
    std::vector<SavedKey> keys;  // parents first; empty when the tree was missing
  };
  struct MissingKey {
    platform::Hive hive;
    std::u16string path;
  };
  struct SavedFile {
    std::string path;                    // native
    std::optional<std::string> content;  // nullopt: missing
  };

  explicit RegistrationBackup(RegistryKeys& registry) : registry_(&registry) {}
  Status SaveTree(platform::Hive hive, const std::u16string& top,
                  const std::vector<std::u16string>& valueNames);
  Status SaveKey(platform::Hive hive, const std::u16string& path,
                 const std::vector<std::u16string>& valueNames, SavedTree* tree);
  Status SaveFile(Result<std::string> path);
  Status RestoreTree(const SavedTree& tree);

  RegistryKeys* registry_;  // never null; outlives the object
  std::vector<SavedTree> trees_;
  std::vector<MissingKey> missingAbove_;  // deepest last
  std::vector<SavedFile> files_;
};

}  // namespace velotrix::webpeg
