// The two ends of a file sent peer to peer: ILocalFileChannel reads the file and serves the
// receiver's block requests; IRemoteFileChannel pulls the file into "<target>.bak" and gives it
// the target name once complete, resuming an interrupted transfer from "<target>.tmp". The Switch
// drives them from its thread; the channels report on the bus (P2PEVT_FILE_...).
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

class ILocalFileChannel {
 public:
  // Reaches for the relay: makes the relay sender when there is none, else reports the relay
  // address again (P2PEVT_FILE_SEND_RELAY_READY). True.
  virtual bool Connect() = 0;
  // Opens the file to send (UTF-8 path, "\" separators) and starts the channel's timer. False
  // when the file cannot be opened or is 4 GiB or larger.
  virtual bool OpenFile(std::string utf8Path) = 0;
  // Serves the block request kept while the transfer waited for a free slot.
  virtual void Resume() = 0;
  virtual uint32_t GetFileSize() = 0;
  // The file's name without its folder, UTF-8.
  virtual void GetFileName(std::string& name) = 0;
  virtual uint32_t GetChannelID() = 0;
  // Stops the timer, closes the file and the connections and frees the channel.
  virtual void Release() = 0;

 protected:
  virtual ~ILocalFileChannel() = default;
};

class IRemoteFileChannel {
 public:
  // Reads the transfer record (ICacheP2P::GetIncomingChannel) and starts pulling the file,
  // directly from the peer first; posts P2PEVT_FILE_RECV_NO_ROUTE when no receiver can be made.
  virtual void Start() = 0;
  // The peer's relay address changed in the transfer record: moves to it when the direct path is
  // given up, else asks again for the block at the current position.
  virtual void UpdateMcu() = 0;
  // Stops the timer, closes the connection and the files and frees the channel. An incomplete
  // file (kind 1) keeps "<target>.bak" and "<target>.tmp" for a resume; a chat picture's data
  // file is deleted.
  virtual void Release() = 0;

 protected:
  virtual ~IRemoteFileChannel() = default;
};

}  // namespace velotrix
