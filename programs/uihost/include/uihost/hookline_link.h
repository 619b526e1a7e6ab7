// velotrix-host's names for the messenger's side of the URL handler's pipes, which hookline/
// holds: "hookline/hookline_link.h".
#pragma once

#include "hookline/hookline_link.h"

namespace velotrix::uihost {

using hookline::AccountListText;
using hookline::CarryMessengerWindowProperty;
using hookline::HooklineLink;
using hookline::LinkAccount;
using hookline::LinkRequest;

}  // namespace velotrix::uihost
