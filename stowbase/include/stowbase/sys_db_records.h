// The records that only sys.db's loaders fill for the caches: web links, updater addresses and
// media settings. Those the settings databases share (head images, emoticons, hot keys, platforms)
// are in stowbase/settings_records.h. Plain values; no threading rule. Texts are 8-bit, UTF-8 as
// stored.
#pragma once

#include <cstdint>
#include <string>

#include "stowbase/settings_records.h"

namespace velotrix {

// The web addresses of one install type and language; several still hold printf placeholders that
// the user interface fills.
struct QZUrlRecord {
  std::string helpurl;
  std::string homeurl;
  std::string onlinemsgurl;
  std::string onlinegroupmsgurl;
  std::string personinfo;
  std::string erruploadurl;
  std::string uhimagenotice;
  std::string cgroupnotice;
  std::string searchfriendstab0;
  std::string searchfriendstab1;
  std::string searchfriendstab2;
};

// The updater's addresses and the installed version.
struct RenewerRecord {
  std::string versionUrl;
  std::string versionListUrl;
  std::string downloadUrl;
  std::string releaseDownloadUrl;
  std::string version;
};

// The media and transfer settings. Transport types: 0 UDP first, any other value TCP first; the
// peer-to-peer channels read videoMTType for video and dataMTType for files.
struct SystemSettingRecord {
  int32_t audioMTType = 0;
  int32_t videoMTType = 0;
  int32_t dataMTType = 0;
  int32_t framecraft = 0;  // video codec
  int32_t videoDevice = 0;
  int32_t videoSize = 0;
  int32_t videoQuality = 0;
  int32_t videoFrame = 0;
  bool deinterlace = false;
  bool denoising = false;
  int32_t fileTransMost = 0;  // transfers at once with one contact
  int32_t fileDataMax = 0;    // bytes
  int32_t picDataMax = 0;     // bytes
};

}  // namespace velotrix
