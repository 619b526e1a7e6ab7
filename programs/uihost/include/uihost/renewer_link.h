// velotrix-host's names for the messenger's side of the updater, which renewer/ holds:
// "renewer/renewer_link.h".
#pragma once

#include "renewer/renewer_link.h"

namespace velotrix::uihost {

using renewer::CarryUpdateReadyProperty;
using renewer::HoldMessengerInstance;
using renewer::kWmUpdateReady;
using renewer::StartUpdater;
using renewer::UpdateReadyWindow;
using renewer::UpdaterSettings;
using renewer::WriteUpdaterSettings;

}  // namespace velotrix::uihost
