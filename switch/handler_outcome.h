// HandlerOutcome: what one of the Switch's three handlers did with a bus element of its range, so
// that a code that reaches no case shows. No state; safe from any thread.
#pragma once

#include <ostream>

namespace velotrix {

enum class HandlerOutcome {
  kNoCase,     // the type has no case in the handler: consumed without effect
  kForwarded,  // passed on unchanged by the handler's table: one server command or result code
  kHandled,    // a case of the handler's own
};

inline std::ostream& operator<<(std::ostream& out, HandlerOutcome outcome) {
  switch (outcome) {
    case HandlerOutcome::kNoCase:
      return out << "kNoCase";
    case HandlerOutcome::kForwarded:
      return out << "kForwarded";
    case HandlerOutcome::kHandled:
      return out << "kHandled";
  }
  return out << static_cast<int>(outcome);
}

}  // namespace velotrix
