// The facts of a UICODE_WRITES_GIVEN_UP (a serialized msg.sw.WritesGivenUp) as one line a test
// compares: each kind counted, by its name, then the messages received and the removals' labels:
//   "GROUP_MESSAGE 1, CONTACT_SAVE 2; received: 2000 in 5001 at 1709287205, 2000; still sent: x"
// A received message's time is left out when it has none.
#pragma once

#include <string>
#include <vector>

#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace velotrix::testing {

inline std::string GivenUpFacts(const std::string& bytes) {
  msg::sw::WritesGivenUp facts;
  if (!pb::Parse(bytes, &facts)) return "(not a msg.sw.WritesGivenUp)";
  std::string line;
  for (const auto& count : facts.counts()) {
    line += line.empty() ? "" : ", ";
    line += msg::sw::WritesGivenUp::Kind_Name(count.kind()) + " " + std::to_string(count.count());
  }
  const char* separator = "; received: ";
  for (const auto& received : facts.received()) {
    line += separator + std::to_string(received.senderid());
    if (received.groupid() != 0) line += " in " + std::to_string(received.groupid());
    if (received.timeclient() != 0) line += " at " + std::to_string(received.timeclient());
    separator = ", ";
  }
  separator = "; still sent: ";
  for (const std::string& label : facts.stillsent()) {
    line += separator + label;
    separator = ", ";
  }
  return line;
}

inline std::vector<std::string> GivenUpFacts(const std::vector<std::string>& reports) {
  std::vector<std::string> lines;
  for (const std::string& report : reports) lines.push_back(GivenUpFacts(report));
  return lines;
}

}  // namespace velotrix::testing
