// SPDX-License-Identifier: MIT
#include "FakeSockets.h"

#include <arpa/inet.h>

#include <errno.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "SockError.h"
#include "wire/Datagram.h"

namespace quillmere::test {

std::uint32_t TSendCall::Sequence() const {
  return Bytes.size() >= 4 ? ReadSequence(Bytes.data()) : 0;
}

std::int32_t TSendCall::LengthField() const {
  return Bytes.size() >= 8 ? static_cast<std::int32_t>(ReadLengthField(Bytes.data())) : 0;
}

void TFakeSockets::Record(const char* name, int fd) {
  FCalls.push_back({name, fd, GetSockError()});
}

int TFakeSockets::Socket(int family) {
  std::function<void()> hook;
  {
    std::lock_guard guard(FLock);
    hook = FBeforeSocket;
  }
  if (hook) hook();
  std::lock_guard guard(FLock);
  const int fd = FFailSocket ? -1 : FNextFd++;
  Record("Socket", fd);
  FFamilies.push_back(family);
  // As the system says when the process has no descriptor left.
  if (fd < 0) errno = EMFILE;
  return fd;
}

int TFakeSockets::SetV6Only(int fd, bool /*only*/) {
  std::lock_guard guard(FLock);
  Record("SetV6Only", fd);
  return 0;
}

int TFakeSockets::SetBroadcast(int fd) {
  std::lock_guard guard(FLock);
  Record("SetBroadcast", fd);
  if (!FFailSetBroadcast) return 0;
  errno = EACCES;
  return -1;
}

void TFakeSockets::SetReceiveBuffer(int fd, int bytes) {
  std::lock_guard guard(FLock);
  Record("SetReceiveBuffer", fd);
  FReceiveBufferRequests.push_back(bytes);
}

int TFakeSockets::Bind(int fd, const TSockAddress& address) {
  std::lock_guard guard(FLock);
  Record("Bind", fd);
  FBound.push_back(address);
  if (!FFailBind) {
    FPorts[fd] = address.Port() != 0 ? address.Port() : FNextPort++;
    return 0;
  }
  errno = EADDRINUSE;
  return -1;
}

std::uint16_t TFakeSockets::BoundPort(int fd) {
  std::lock_guard guard(FLock);
  const auto port = FPorts.find(fd);
  return port == FPorts.end() ? 0 : port->second;
}

int TFakeSockets::SetReusePort(int fd) {
  std::lock_guard guard(FLock);
  Record("SetReusePort", fd);
  return 0;
}

int TFakeSockets::SpreadBySourcePort(int fd, int group) {
  std::lock_guard guard(FLock);
  Record("SpreadBySourcePort", fd);
  FReuseGroups.push_back(group);
  return 0;
}

int TFakeSockets::ClaimPort(std::uint16_t port) {
  std::lock_guard guard(FLock);
  const bool held = std::any_of(FClaims.begin(), FClaims.end(),
                                [port](const auto& claim) { return claim.second == port; });
  const int fd = held ? -1 : FNextFd++;
  if (fd >= 0) FClaims.emplace_back(fd, port);
  Record("ClaimPort", fd);
  return fd;
}

TSendResult TFakeSockets::NextResult() {
  if (FScriptedSends.empty()) return FDefaultSend;
  const TSendResult result = FScriptedSends.front();
  FScriptedSends.pop_front();
  return result;
}

void TFakeSockets::RecordSend(const std::uint8_t* bytes, std::size_t length, const TSockAddress& to,
                              TSendResult result, const char* kind) {
  ++FSendCounts[static_cast<int>(result)];
  // Only the header is kept when recording is off: long runs stay small.
  const std::size_t kept = FRecordSends ? length : std::min<std::size_t>(length, 8);
  TSendCall call{std::vector<std::uint8_t>(bytes, bytes + kept), to, result, kind, FSendCalls};
  if (FRecordSends) FSends.push_back(call);
  FLastSend = std::move(call);
  if (FOnSend) FOnSend();
}

int TFakeSockets::TakePendingError() {
  if (FPendingError != 0) ++FSendCalls;
  return std::exchange(FPendingError, 0);
}

TSendOutcome TFakeSockets::SendTo(int /*fd*/, const void* data, std::size_t length,
                                  const TSockAddress& to) {
  std::lock_guard guard(FLock);
  if (const int error = TakePendingError()) return {0, 1, error};
  const TSendResult result = NextResult();
  RecordSend(static_cast<const std::uint8_t*>(data), length, to, result, "SendTo");
  ++FSendCalls;
  if (result == TSendResult::Sent) return {1, 0, 0};
  if (result == TSendResult::Refused) return {0, 1, FRefusalError};
  return {};
}

TSendOutcome TFakeSockets::SendMany(int /*fd*/, const std::uint8_t* data, std::size_t length,
                                    std::size_t count, const TSockAddress& to) {
  std::lock_guard guard(FLock);
  if (const int error = TakePendingError()) return {0, 1, error};
  TSendOutcome outcome;
  for (std::size_t i = 0; i < count; ++i) {
    const TSendResult result = NextResult();
    if (result != TSendResult::Sent && i > 0) {
      FScriptedSends.push_front(result);
      break;
    }
    RecordSend(data + i * length, length, to, result, "SendMany");
    if (result == TSendResult::Refused) outcome = {0, 1, FRefusalError};
    if (result != TSendResult::Sent) break;
    ++outcome.Taken;
  }
  ++FSendCalls;
  return outcome;
}

int TFakeSockets::SetSegmentSize(int fd, int bytes) {
  std::lock_guard guard(FLock);
  Record("SetSegmentSize", fd);
  if (FSegmentSizeError == 0) FSegmentSize = bytes;
  return FSegmentSizeError;
}

std::size_t TFakeSockets::SegmentLimit() {
  std::lock_guard guard(FLock);
  return FSegmentLimit;
}

bool TFakeSockets::SegmentsPassTheDevice(const TSockAddress& /*from*/, const TSockAddress& /*to*/) {
  std::lock_guard guard(FLock);
  return FSegmentsPass;
}

TSendOutcome TFakeSockets::SendSegments(int /*fd*/, const std::uint8_t* data, std::size_t length,
                                        std::size_t count, const TSockAddress& to) {
  std::lock_guard guard(FLock);
  if (const int error = TakePendingError()) return {0, count, error};
  TSendResult result = NextResult();
  int error = FRefusalError;
  if (length != static_cast<std::size_t>(FSegmentSize) || count > FSegmentLimit) {
    result = TSendResult::Refused;
    error = EINVAL;
  }
  for (std::size_t i = 0; i < count; ++i) {
    RecordSend(data + i * length, length, to, result, "SendSegments");
  }
  ++FSendCalls;
  if (result == TSendResult::Sent) return {count, 0, 0};
  if (result == TSendResult::Refused) return {0, count, error};
  return {};
}

int TFakeSockets::SetSendErrors(int fd) {
  std::lock_guard guard(FLock);
  Record("SetSendErrors", fd);
  FSendErrors = true;
  return 0;
}

TSendErrors TFakeSockets::TakeSendErrors(int /*fd*/) {
  std::lock_guard guard(FLock);
  return std::exchange(FErrorQueue, {});
}

void TFakeSockets::ComeBack(TUnreachable kind) {
  std::lock_guard guard(FLock);
  // Without the error queue an unconnected socket never hears of it; a connected one fails
  // its next send all the same.
  if (!FSendErrors && FConnected.empty()) return;
  if (FSendErrors) ++FErrorQueue.Count[static_cast<int>(kind)];
  static constexpr int Errors[UnreachableKinds] = {ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, EACCES};
  FPendingError = Errors[static_cast<int>(kind)];
}

int TFakeSockets::SetReceiveOption(int /*fd*/, TReceiveOption option, bool on) {
  std::lock_guard guard(FLock);
  (on ? FReceiveOptions : FOptionsOff).push_back(option);
  if (FFailOption && FFailOption->first == option) {
    errno = FFailOption->second;
    return -1;
  }
  return 0;
}

int TFakeSockets::ReceiveMany(int /*fd*/, std::uint8_t* buffers, std::size_t slot, TReceived* got,
                              int count, bool facts) {
  std::lock_guard guard(FLock);
  FReceiveCounts.push_back(count);
  FFactsAsked.push_back(facts);
  int taken = 0;
  while (taken < count && !FWaiting.empty() && !FWaiting.front().Fail) {
    const TQueued next = std::move(FWaiting.front());
    FWaiting.pop_front();
    // As a truncating receive does: the first bytes that fit, and the datagram's full length.
    std::uint8_t* buffer = buffers + static_cast<std::size_t>(taken) * slot;
    if (!next.Bytes.empty())
      std::memcpy(buffer, next.Bytes.data(), std::min(slot, next.Bytes.size()));
    // Without facts, only what a plain receive tells.
    got[taken] = facts ? next.Facts : TReceived{.From = next.Facts.From};
    got[taken].Length = next.Bytes.size();
    ++taken;
  }
  // A failure ends the call; one at the front is the whole call's result.
  if (taken == 0 && !FWaiting.empty()) FWaiting.pop_front();
  return taken;
}

std::optional<std::uint32_t> TFakeSockets::QueueDrops(int /*fd*/) {
  std::lock_guard guard(FLock);
  return FQueueDrops;
}

void TFakeSockets::SetQueueDrops(std::uint32_t drops) {
  std::lock_guard guard(FLock);
  FQueueDrops = drops;
}

void TFakeSockets::WaitReadable(int /*fd*/, int timeoutMs) {
  std::function<void(int)> hook;
  {
    std::lock_guard guard(FLock);
    FWaits.push_back(timeoutMs);
    hook = FOnWait;
  }
  if (hook) hook(timeoutMs);
}

bool TFakeSockets::IPv6Off() {
  std::lock_guard guard(FLock);
  return FIPv6Off;
}

void TFakeSockets::SetIPv6Off(bool off) {
  std::lock_guard guard(FLock);
  FIPv6Off = off;
}

std::optional<double> TFakeSockets::LinkSpeedMbps(int interface) {
  std::lock_guard guard(FLock);
  for (const auto& [index, mbps] : FLinkSpeeds) {
    if (index == interface) return mbps;
  }
  return std::nullopt;
}

std::vector<TLocalNet> TFakeSockets::LocalNets() {
  std::lock_guard guard(FLock);
  return FLocalNets;
}

void TFakeSockets::SetLocalNets(std::initializer_list<const char*> nets) {
  std::lock_guard guard(FLock);
  FLocalNets.clear();
  for (const char* net : nets) {
    const std::string text = net;
    const auto slash = text.find('/');
    TLocalNet n;
    inet_pton(AF_INET, text.substr(0, slash).c_str(), &n.Address);
    const int bits = std::stoi(text.substr(slash + 1));
    n.Mask = htonl(bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits));
    FLocalNets.push_back(n);
  }
}

void TFakeSockets::Close(int fd) {
  std::lock_guard guard(FLock);
  Record("Close", fd);
  FConnected.erase(fd);
  std::erase_if(FClaims, [fd](const auto& claim) { return claim.first == fd; });
}

void TFakeSockets::FailSocket() {
  std::lock_guard guard(FLock);
  FFailSocket = true;
}

void TFakeSockets::FailSetBroadcast() {
  std::lock_guard guard(FLock);
  FFailSetBroadcast = true;
}

void TFakeSockets::FailBind() {
  std::lock_guard guard(FLock);
  FFailBind = true;
}

void TFakeSockets::ScriptSends(std::initializer_list<TSendResult> results) {
  std::lock_guard guard(FLock);
  FScriptedSends.insert(FScriptedSends.end(), results);
}

void TFakeSockets::SetDefaultSendResult(TSendResult result) {
  std::lock_guard guard(FLock);
  FDefaultSend = result;
}

void TFakeSockets::SetRefusalError(int error) {
  std::lock_guard guard(FLock);
  FRefusalError = error;
}

void TFakeSockets::FailSetSegmentSize(int error) {
  std::lock_guard guard(FLock);
  FSegmentSizeError = error;
}

void TFakeSockets::SetSegmentLimit(std::size_t limit) {
  std::lock_guard guard(FLock);
  FSegmentLimit = limit;
}

void TFakeSockets::SetSegmentsPassTheDevice(bool pass) {
  std::lock_guard guard(FLock);
  FSegmentsPass = pass;
}

std::uint64_t TFakeSockets::SendCalls() const {
  std::lock_guard guard(FLock);
  return FSendCalls;
}

void TFakeSockets::RecordSends(bool on) {
  std::lock_guard guard(FLock);
  FRecordSends = on;
}

void TFakeSockets::QueueDatagram(std::vector<std::uint8_t> bytes, TReceived facts) {
  std::lock_guard guard(FLock);
  FWaiting.push_back({false, std::move(bytes), facts});
}

void TFakeSockets::QueueReceiveFailure() {
  std::lock_guard guard(FLock);
  FWaiting.push_back({true, {}, {}});
}

void TFakeSockets::FailReceiveOption(TReceiveOption option, int error) {
  std::lock_guard guard(FLock);
  FFailOption = std::pair{option, error};
}

int TFakeSockets::InterfaceTowards(const TSockAddress& /*from*/, const TSockAddress& /*to*/) {
  std::lock_guard guard(FLock);
  return FInterfaceTowards;
}

void TFakeSockets::SetInterfaceTowards(int interface) {
  std::lock_guard guard(FLock);
  FInterfaceTowards = interface;
}

void TFakeSockets::SetLinkSpeed(int interface, double mbps) {
  std::lock_guard guard(FLock);
  FLinkSpeeds.emplace_back(interface, mbps);
}

void TFakeSockets::SetBeforeSocket(std::function<void()> hook) {
  std::lock_guard guard(FLock);
  FBeforeSocket = std::move(hook);
}

void TFakeSockets::SetOnSend(std::function<void()> hook) {
  std::lock_guard guard(FLock);
  FOnSend = std::move(hook);
}

void TFakeSockets::SetOnWait(std::function<void(int timeoutMs)> hook) {
  std::lock_guard guard(FLock);
  FOnWait = std::move(hook);
}

std::vector<TSocketCall> TFakeSockets::Calls() const {
  std::lock_guard guard(FLock);
  return FCalls;
}

std::vector<std::string> TFakeSockets::CallNames() const {
  std::lock_guard guard(FLock);
  std::vector<std::string> names;
  for (const auto& call : FCalls) names.push_back(call.Name);
  return names;
}

std::vector<TSockAddress> TFakeSockets::Bound() const {
  std::lock_guard guard(FLock);
  return FBound;
}

std::vector<int> TFakeSockets::Families() const {
  std::lock_guard guard(FLock);
  return FFamilies;
}

std::vector<int> TFakeSockets::ReceiveBufferRequests() const {
  std::lock_guard guard(FLock);
  return FReceiveBufferRequests;
}

std::vector<TSendCall> TFakeSockets::Sends() const {
  std::lock_guard guard(FLock);
  return FSends;
}

std::optional<TSendCall> TFakeSockets::LastSend() const {
  std::lock_guard guard(FLock);
  return FLastSend;
}

std::uint64_t TFakeSockets::SendCount(TSendResult result) const {
  std::lock_guard guard(FLock);
  return FSendCounts[static_cast<int>(result)];
}

std::uint64_t TFakeSockets::SendCount() const {
  std::lock_guard guard(FLock);
  return FSendCounts[0] + FSendCounts[1] + FSendCounts[2];
}

std::size_t TFakeSockets::WaitingDatagrams() const {
  std::lock_guard guard(FLock);
  return FWaiting.size();
}

std::vector<TReceiveOption> TFakeSockets::ReceiveOptions() const {
  std::lock_guard guard(FLock);
  return FReceiveOptions;
}

std::vector<TReceiveOption> TFakeSockets::OptionsOff() const {
  std::lock_guard guard(FLock);
  return FOptionsOff;
}

std::vector<int> TFakeSockets::Waits() const {
  std::lock_guard guard(FLock);
  return FWaits;
}

std::vector<int> TFakeSockets::ReuseGroups() const {
  std::lock_guard guard(FLock);
  return FReuseGroups;
}

std::vector<int> TFakeSockets::ReceiveCounts() const {
  std::lock_guard guard(FLock);
  return FReceiveCounts;
}

std::vector<bool> TFakeSockets::FactsAsked() const {
  std::lock_guard guard(FLock);
  return FFactsAsked;
}

std::vector<std::uint8_t> MakeDatagram(std::uint32_t sequence, std::int32_t payloadLen) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(payloadLen, 8)), 0);
  WriteDatagramHeader(bytes.data(), sequence, payloadLen);
  return bytes;
}

}  // namespace quillmere::test
