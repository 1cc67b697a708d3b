// SPDX-License-Identifier: MIT
// Socket calls that record what a worker asks for and answer as the test scripts them.
//
// Safe to share with a worker's thread: every call and every query takes one lock. Nothing
// goes near the network.
#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sock/SockApi.h"

namespace quillmere::test {

// A set-up call, with the shared error text as it stood when the call was made (so a test
// can tell whether a message was set before or after the socket was closed).
struct TSocketCall {
  // "Socket", "SetV6Only", "SetBroadcast", "SetReceiveBuffer", "SetReusePort", "Bind",
  // "ClaimPort", "SetSegmentSize", "SetSendErrors" or "Close"
  std::string Name;
  int Fd = -1;
  std::string SockError;
};

// One datagram handed to a send call.
struct TSendCall {
  std::vector<std::uint8_t> Bytes;  // the datagram as handed over
  TSockAddress To;
  TSendResult Result = TSendResult::Sent;
  std::string Kind;        // "SendTo", "SendMany" or "SendSegments"
  std::uint64_t Call = 0;  // which send call it came in, from 0

  std::uint32_t Sequence() const;
  std::int32_t LengthField() const;
};

class TFakeSockets final : public TSockApi {
 public:
  int Socket(int family) override;
  int SetV6Only(int fd, bool only) override;
  int SetBroadcast(int fd) override;
  void SetReceiveBuffer(int fd, int bytes) override;
  int Bind(int fd, const TSockAddress& address) override;
  int SetReusePort(int fd) override;
  int SpreadBySourcePort(int fd, int group) override;
  // The bound address's port, or a port of the fake's own (from 40000 up) for port 0.
  std::uint16_t BoundPort(int fd) override;
  // Hands out a descriptor while no claim on the port is held (until it is closed).
  int ClaimPort(std::uint16_t port) override;
  TSendOutcome SendTo(int fd, const void* data, std::size_t length,
                      const TSockAddress& to) override;
  // Each datagram takes the next scripted result; the first that is not sent ends the call,
  // and one after the first is put back for the next call, as the kernel reports it then.
  TSendOutcome SendMany(int fd, const std::uint8_t* data, std::size_t length, std::size_t count,
                        const TSockAddress& to) override;
  int SetSegmentSize(int fd, int bytes) override;
  std::size_t SegmentLimit() override;
  bool SegmentsPassTheDevice(const TSockAddress& from, const TSockAddress& to) override;
  // One scripted result for the whole buffer. Refused with EINVAL, as the kernel does, when
  // length is not the segment size set or the buffer has more segments than the limit.
  TSendOutcome SendSegments(int fd, const std::uint8_t* data, std::size_t length, std::size_t count,
                            const TSockAddress& to) override;
  int SetSendErrors(int fd) override;
  TSendErrors TakeSendErrors(int fd) override;
  int SetReceiveOption(int fd, TReceiveOption option, bool on) override;
  // The path's calls (FakeSocketsPath.cpp): recorded as "SetSendOption", "BindToDevice",
  // "Join", "Leave" and "Connect".
  int SetSendOption(int fd, TSendOption option, int value) override;
  int BindToDevice(int fd, const std::string& interface) override;
  std::optional<TInterfaceState> FindInterface(const std::string& name) override;
  int SetMembership(int fd, bool join, const TSockAddress& group, const TSockAddress& source,
                    int interface) override;
  int Connect(int fd, const TSockAddress& to) override;
  int ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got, int count,
                  bool facts) override;
  std::optional<std::uint32_t> QueueDrops(int fd) override;
  void WaitReadable(int fd, int timeoutMs) override;
  std::optional<double> LinkSpeedMbps(int interface) override;
  bool IPv6Off() override;
  void SetIPv6Off(bool off);
  int InterfaceTowards(const TSockAddress& from, const TSockAddress& to) override;
  std::vector<TLocalNet> LocalNets() override;
  void Close(int fd) override;

  // Scripting, from the test's thread.
  // Each failing call sets errno as the system would: EMFILE, EACCES, EADDRINUSE.
  void FailSocket();
  void FailSetBroadcast();
  void FailBind();
  // Results for the next sends, in order; after them every send gets the default result.
  void ScriptSends(std::initializer_list<TSendResult> results);
  void SetDefaultSendResult(TSendResult result);
  // The errno of every refusal (default EPERM, what an output filter answers).
  void SetRefusalError(int error);
  void FailSetSegmentSize(int error);
  void SetSegmentLimit(std::size_t limit);
  // What SegmentsPassTheDevice answers (false at first: the kernel cuts them before the link).
  void SetSegmentsPassTheDevice(bool pass);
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
  // What InterfaceTowards answers (0 at first: it cannot be told).
  void SetInterfaceTowards(int interface);
  // What LocalNets answers: "a.b.c.d/len" each.
  void SetLocalNets(std::initializer_list<const char*> nets);
  // What FindInterface answers for the name (none for every other name).
  void SetInterface(const std::string& name, TInterfaceState state);
  // Connect and SetMembership fail with this errno.
  void FailConnect(int error);
  void FailMembership(int error);
  // Runs at the start of Socket(), outside the lock, on the worker's thread.
  void SetBeforeSocket(std::function<void()> hook);
  // An ICMP error of this kind comes back: queued when SetSendErrors was asked for, and then,
  // as the kernel does, the next send call sends nothing and fails with its errno (also
  // without the queue once a socket is connected).
  void ComeBack(TUnreachable kind);
  // Runs for every datagram handed to a send call (a host whose sends take time, say), under
  // the sockets' lock: it must not call them.
  void SetOnSend(std::function<void()> hook);
  // Runs in WaitReadable with its time-out, outside the lock: a test that moves time moves it
  // over the wait, and queues what arrives meanwhile.
  void SetOnWait(std::function<void(int timeoutMs)> hook);

  // What happened.
  std::vector<TSocketCall> Calls() const;
  std::vector<std::string> CallNames() const;
  std::vector<TSockAddress> Bound() const;
  // The family of each socket asked for, in order.
  std::vector<int> Families() const;
  // The sizes that SetReceiveBuffer asked for, in order.
  std::vector<int> ReceiveBufferRequests() const;
  std::vector<TSendCall> Sends() const;
  std::optional<TSendCall> LastSend() const;
  std::uint64_t SendCount(TSendResult result) const;
  std::uint64_t SendCount() const;  // every datagram handed over, whatever its result
  std::uint64_t SendCalls() const;  // send calls made
  std::size_t WaitingDatagrams() const;
  std::vector<TReceiveOption> ReceiveOptions() const;  // turned on, in order
  std::vector<TReceiveOption> OptionsOff() const;      // turned off, in order
  std::vector<int> Waits() const;                      // time-outs of WaitReadable, in order
  std::vector<int> ReuseGroups() const;                // groups of SpreadBySourcePort, in order
  std::vector<int> ReceiveCounts() const;              // count of each ReceiveMany, in order
  std::vector<bool> FactsAsked() const;                // facts of each ReceiveMany, in order
  std::vector<std::pair<TSendOption, int>> SendOptions() const;  // in order
  std::vector<std::string> Devices() const;                      // BindToDevice names, in order
  // Join and Leave calls as "join 239.1.2.3 from 0.0.0.0 on 2", in order.
  std::vector<std::string> Memberships() const;

 private:
  struct TQueued {
    bool Fail = false;
    std::vector<std::uint8_t> Bytes;
    TReceived Facts;
  };

  void Record(const char* name, int fd);  // FLock held
  TSendResult NextResult();               // FLock held
  // FLock held: the pending ICMP error, taken by a send call (0: none).
  int TakePendingError();
  void RecordSend(const std::uint8_t* bytes, std::size_t length, const TSockAddress& to,
                  TSendResult result, const char* kind);  // FLock held

  mutable std::mutex FLock;
  // All below guarded by FLock.
  std::vector<int> FReuseGroups;
  bool FIPv6Off = false;
  std::map<int, std::uint16_t> FPorts;  // of the bound sockets
  std::uint16_t FNextPort = 40000;
  bool FFailSocket = false;
  bool FFailSetBroadcast = false;
  bool FFailBind = false;
  std::vector<std::pair<int, std::uint16_t>> FClaims;  // held: descriptor and port
  int FNextFd = 3;
  std::deque<TSendResult> FScriptedSends;
  TSendResult FDefaultSend = TSendResult::Sent;
  int FRefusalError = EPERM;
  int FSegmentSizeError = 0;
  int FSegmentSize = 0;
  std::size_t FSegmentLimit = 64;
  bool FSegmentsPass = false;
  std::uint64_t FSendCalls = 0;
  bool FRecordSends = true;
  std::deque<TQueued> FWaiting;
  std::function<void()> FBeforeSocket;
  std::function<void()> FOnSend;
  bool FSendErrors = false;
  TSendErrors FErrorQueue;
  int FPendingError = 0;
  std::function<void(int)> FOnWait;
  std::vector<TSocketCall> FCalls;
  std::vector<TSockAddress> FBound;
  std::vector<int> FFamilies;
  std::vector<int> FReceiveBufferRequests;
  std::vector<TSendCall> FSends;
  std::optional<TSendCall> FLastSend;
  std::uint64_t FSendCounts[3] = {};
  std::optional<std::pair<TReceiveOption, int>> FFailOption;
  std::vector<std::pair<int, double>> FLinkSpeeds;
  int FInterfaceTowards = 0;
  std::vector<TLocalNet> FLocalNets;
  std::vector<TReceiveOption> FReceiveOptions;
  std::vector<TReceiveOption> FOptionsOff;
  std::vector<int> FWaits;
  std::vector<int> FReceiveCounts;
  std::vector<bool> FFactsAsked;
  std::optional<std::uint32_t> FQueueDrops;
  std::vector<std::pair<TSendOption, int>> FSendOptions;
  std::vector<std::string> FDevices;
  std::vector<std::pair<std::string, TInterfaceState>> FInterfaces;
  std::vector<std::string> FMemberships;
  int FConnectError = 0;
  std::set<int> FConnected;  // sockets with a peer, until closed
  int FMembershipError = 0;
};

// A test datagram as a transmitter writes it: payloadLen bytes, sequence and length in front.
std::vector<std::uint8_t> MakeDatagram(std::uint32_t sequence, std::int32_t payloadLen);

}  // namespace quillmere::test
