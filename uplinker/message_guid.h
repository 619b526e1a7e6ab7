// GUID texts of received chat messages. A message the server numbers and dates gets a GUID named
// after what it is, so that the same message handed over again (after a kill, a log-out, a lost
// connection, as a kept message) gets the same GUID and is recognised as a copy. A pure function.
#pragma once

#include <string>

namespace velotrix {

class C2SPacket;

// The GUID of a chat message ("MESSAGE" or "FETCH_LEAVEWORD"): a name-based (MD5, version 3) UUID
// over the sender, the receiver, the time the packet carries ("timeclient"; a kept message without
// one: its "time"), the message's text and pictures and the server's "messageid", in the
// 36-character upper-case form of NewGuidText. Empty when the packet has no "messageid" (or "0") or
// no time: such a message cannot be told from another one with the same text, and a copy stored
// twice is better than a new message taken for an old one. The time and the text take part because
// a server may give a number out again (it counts from 1 after a restart).
//   <fromuid=2002><messageid=77><msg=hello><picname=a.jpg*><timeclient=1700000500><touid=1001>
//     -> "C52ACAB8-64CE-3A57-84FA-DFA7A709C7B9" (stored in MsgDB.db: never changes)
std::string MessageGuidOf(const C2SPacket& packet);

}  // namespace velotrix
