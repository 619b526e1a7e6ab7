// The export mark of the media stand-ins (libvtmedia.so).
#pragma once

#define MEDIA_API __attribute__((visibility("default")))
