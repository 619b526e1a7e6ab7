#include "cache/self_head_image_impl.h"

#include <vector>

#include "db/user_db_access.h"
#include "platform/file_system.h"
#include "public/string_conversion.h"

namespace velotrix {

CSelfHeadImage::CSelfHeadImage(std::shared_ptr<CacheLinks> links) : links_(std::move(links)) {
  CAutoLock lock(&headImageLock_);
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb()) db->LoadSelfHeadImages(images_);
}

CSelfHeadImage::~CSelfHeadImage() = default;

void CSelfHeadImage::DropVanished() {
  const std::string folder = links_->HeadImageFolder();
  if (folder.empty()) return;
  // The folder is GBK path text and the names UTF-8: both are widened, GBK as it is (without the
  // traditional-character mapping of a Big5 system, which would name another folder).
  const Result<std::string> folderUtf8 =
      CStringConversion::ConvertCodePage(kCodePageGbk, kCodePageUtf8, folder);
  if (!folderUtf8.ok()) return;
  const std::u16string wideFolder = Utf8ToUnicode(folderUtf8.value());
  std::vector<int> vanished;
  for (const auto& [id, image] : images_) {
    const std::u16string path = wideFolder + Utf8ToUnicode(image.headName);
    if (!platform::PathExists(path)) vanished.push_back(id);
  }
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  for (int id : vanished) {
    if (db != nullptr) db->DeleteSelfHeadImage(id);
    images_.erase(id);
  }
}

std::map<int, HeadImageInfo> CSelfHeadImage::GetHeadImages() {
  CAutoLock lock(&headImageLock_);
  DropVanished();
  return images_;
}

bool CSelfHeadImage::HasHeadImageMd5(const std::string& md5) {
  CAutoLock lock(&headImageLock_);
  DropVanished();
  for (const auto& [id, image] : images_) {
    if (image.headMd5 == md5) return true;
  }
  return false;
}

void CSelfHeadImage::AddHeadImage(const HeadImageInfo& image) {
  CAutoLock lock(&headImageLock_);
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  // An empty table or a failed read gives 0, so the image gets id 1.
  int32_t largest = 0;
  if (db != nullptr) db->GetMaxSelfHeadImageId(largest);
  HeadImageInfo stored = image;
  stored.headId = largest + 1;
  images_[stored.headId] = stored;
  if (db != nullptr) db->InsertSelfHeadImage(stored);
}

void CSelfHeadImage::DeleteHeadImage(int headId) {
  CAutoLock lock(&headImageLock_);
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb()) db->DeleteSelfHeadImage(headId);
  images_.erase(headId);
}

}  // namespace velotrix
