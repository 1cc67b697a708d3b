// Socket calls that record what a worker asks for and answer as the test scripts them.
//
// Safe to share with a worker's thread: every call and every query takes one lock. Nothing
// goes near the network.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SockApi.h"

namespace quillmere::test {

// A set-up call, with the shared error text as it stood when the call was made (so a test
// can tell whether a message was set before or after the socket was closed).
struct TSocketCall {
  std::string Name;  // "Socket", "SetBroadcast", "SetReceiveBuffer", "Bind" or "Close"
  int Fd = -1;
  std::string SockError;
};

struct TSendCall {
  std::vector<std::uint8_t> Bytes;  // the datagram as handed over
  sockaddr_in To{};
  TSendResult Result = TSendResult::Sent;

  std::uint32_t Sequence() const;
  std::int32_t LengthField() const;
};

class TFakeSockets final : public TSockApi {
 public:
  int Socket() override;
  int SetBroadcast(int fd) override;
  void SetReceiveBuffer(int fd, int bytes) override;
  int Bind(int fd, const sockaddr_in& address) override;
  TSendResult SendTo(int fd, const void* data, std::size_t length, const sockaddr_in& to) override;
  int SetReceiveOption(int fd, TReceiveOption option, bool on) override;
  int ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got, int count,
                  bool facts) override;
  std::optional<std::uint32_t> QueueDrops(int fd) override;
  void WaitReadable(int fd, int timeoutMs) override;
  std::optional<double> LinkSpeedMbps(int interface) override;
  void Close(int fd) override;

  // Scripting, from the test's thread.
  void FailSocket();
  void FailSetBroadcast();
  void FailBind();
  // Results for the next sends, in order; after them every send gets the default result.
  void ScriptSends(std::initializer_list<TSendResult> results);
  void SetDefaultSendResult(TSendResult result);
  // Off: keep only the counts and the last send (for runs of millions of datagrams).
  void RecordSends(bool on);
  // Datagrams waiting to be received, in order, with what the kernel tells of each (its
  // Length is the bytes' size). A receive takes what waits up to the next failure; with none
  // waiting it takes nothing.
  void QueueDatagram(std::vector<std::uint8_t> bytes, TReceived facts = {});
  void QueueReceiveFailure();
  // What QueueDrops answers from now on (none at first).
  void SetQueueDrops(std::uint32_t drops);
  // SetReceiveOption(option) fails with this errno.
  void FailReceiveOption(TReceiveOption option, int error);
  // What LinkSpeedMbps answers for the interface.
  void SetLinkSpeed(int interface, double mbps);
  // Runs at the start of Socket(), outside the lock, on the worker's thread.
  void SetBeforeSocket(std::function<void()> hook);

  // What happened.
  std::vector<TSocketCall> Calls() const;
  std::vector<std::string> CallNames() const;
  std::vector<sockaddr_in> Bound() const;
  std::vector<TSendCall> Sends() const;
  std::optional<TSendCall> LastSend() const;
  std::uint64_t SendCount(TSendResult result) const;
  std::uint64_t SendCount() const;  // every send, whatever its result
  std::size_t WaitingDatagrams() const;
  std::vector<TReceiveOption> ReceiveOptions() const;  // turned on, in order
  std::vector<TReceiveOption> OptionsOff() const;      // turned off, in order
  std::vector<int> Waits() const;                      // time-outs of WaitReadable, in order
  std::vector<int> ReceiveCounts() const;              // count of each ReceiveMany, in order
  std::vector<bool> FactsAsked() const;                // facts of each ReceiveMany, in order

 private:
  struct TQueued {
    bool Fail = false;
    std::vector<std::uint8_t> Bytes;
    TReceived Facts;
  };

  void Record(const char* name, int fd);  // FLock held

  mutable std::mutex FLock;
  // All below guarded by FLock.
  bool FFailSocket = false;
  bool FFailSetBroadcast = false;
  bool FFailBind = false;
  int FNextFd = 3;
  std::deque<TSendResult> FScriptedSends;
  TSendResult FDefaultSend = TSendResult::Sent;
  bool FRecordSends = true;
  std::deque<TQueued> FWaiting;
  std::function<void()> FBeforeSocket;
  std::vector<TSocketCall> FCalls;
  std::vector<sockaddr_in> FBound;
  std::vector<TSendCall> FSends;
  std::optional<TSendCall> FLastSend;
  std::uint64_t FSendCounts[3] = {};
  std::optional<std::pair<TReceiveOption, int>> FFailOption;
  std::vector<std::pair<int, double>> FLinkSpeeds;
  std::vector<TReceiveOption> FReceiveOptions;
  std::vector<TReceiveOption> FOptionsOff;
  std::vector<int> FWaits;
  std::vector<int> FReceiveCounts;
  std::vector<bool> FFactsAsked;
  std::optional<std::uint32_t> FQueueDrops;
};

// A test datagram as a transmitter writes it: payloadLen bytes, sequence and length in front.
std::vector<std::uint8_t> MakeDatagram(std::uint32_t sequence, std::int32_t payloadLen);

// "a.b.c.d:port" of an address in network byte order.
std::string AddressText(const sockaddr_in& address);

}  // namespace quillmere::test
