// The lettering of a chat or group message: its font fields and its picture count. Every copy of
// them, between the bus messages, the unsent record, the stored records and the history's display
// rows, goes through CopyLettering, so that a field added here reaches every copy. Header only; no
// state.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

// Plain lettering is what a message typed without a font carries.
struct Lettering {
  std::string fontFace;
  int32_t fontColor = 0;
  int32_t fontFlag = 0;
  int32_t fontSize = 10;
  int32_t picCount = 0;

  bool operator==(const Lettering&) const = default;
};

namespace detail {

// A protobuf message reads its fields through lower-case getters; a record or a Lettering has
// them as members.
template <typename T>
concept LetteringMessage = requires(const T& message) {
  message.fontface();
};

}  // namespace detail

// The lettering of a protobuf message (msg.ui.Message, msg.ui.MyGroupChatMessage,
// msg.sw.UnsentMessage), a stored record (ChatMsgInfo, GroupMsgInfo), a display row
// (HistoryRecord) or a Lettering.
template <typename From>
Lettering LetteringOf(const From& from) {
  if constexpr (detail::LetteringMessage<From>) {
    return {from.fontface(), from.fontcolor(), from.fontflag(), from.fontsize(), from.piccount()};
  } else {
    return {from.fontFace, from.fontColor, from.fontFlag, from.fontSize, from.picCount};
  }
}

// Writes the lettering of `from` into `to`, either of the kinds LetteringOf takes. The picture
// names stay with the caller: the bus message joins them with "*" and the record stores the names
// the pictures are kept under.
template <typename From, typename To>
void CopyLettering(const From& from, To* to) {
  const Lettering lettering = LetteringOf(from);
  if constexpr (detail::LetteringMessage<To>) {
    to->set_fontface(lettering.fontFace);
    to->set_fontcolor(lettering.fontColor);
    to->set_fontflag(lettering.fontFlag);
    to->set_fontsize(lettering.fontSize);
    to->set_piccount(lettering.picCount);
  } else {
    to->fontFace = lettering.fontFace;
    to->fontColor = lettering.fontColor;
    to->fontFlag = lettering.fontFlag;
    to->fontSize = lettering.fontSize;
    to->picCount = lettering.picCount;
  }
}

}  // namespace velotrix
