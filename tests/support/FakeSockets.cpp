#include "FakeSockets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "Datagram.h"
#include "SockError.h"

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

int TFakeSockets::Socket() {
  std::function<void()> hook;
  {
    std::lock_guard guard(FLock);
    hook = FBeforeSocket;
  }
  if (hook) hook();
  std::lock_guard guard(FLock);
  const int fd = FFailSocket ? -1 : FNextFd++;
  Record("Socket", fd);
  return fd;
}

int TFakeSockets::SetBroadcast(int fd) {
  std::lock_guard guard(FLock);
  Record("SetBroadcast", fd);
  return FFailSetBroadcast ? -1 : 0;
}

void TFakeSockets::SetReceiveBuffer(int fd, int /*bytes*/) {
  std::lock_guard guard(FLock);
  Record("SetReceiveBuffer", fd);
}

int TFakeSockets::Bind(int fd, const sockaddr_in& address) {
  std::lock_guard guard(FLock);
  Record("Bind", fd);
  FBound.push_back(address);
  return FFailBind ? -1 : 0;
}

TSendResult TFakeSockets::SendTo(int /*fd*/, const void* data, std::size_t length,
                                 const sockaddr_in& to) {
  std::lock_guard guard(FLock);
  TSendResult result = FDefaultSend;
  if (!FScriptedSends.empty()) {
    result = FScriptedSends.front();
    FScriptedSends.pop_front();
  }
  ++FSendCounts[static_cast<int>(result)];
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Only the header is kept when recording is off: long runs stay small.
  const std::size_t kept = FRecordSends ? length : std::min<std::size_t>(length, 8);
  TSendCall call{std::vector<std::uint8_t>(bytes, bytes + kept), to, result};
  if (FRecordSends) FSends.push_back(call);
  FLastSend = std::move(call);
  return result;
}

ssize_t TFakeSockets::Receive(int /*fd*/, void* buffer, std::size_t capacity) {
  std::lock_guard guard(FLock);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  if (std::any_of(bytes, bytes + capacity, [](std::uint8_t b) { return b != 0; })) {
    ++FDirtyBuffers;
  }
  if (FWaiting.empty()) return -1;
  const TQueued next = std::move(FWaiting.front());
  FWaiting.pop_front();
  if (next.Fail) return -1;
  // As a truncating receive does: the first bytes that fit, and the datagram's full length.
  if (!next.Bytes.empty())
    std::memcpy(bytes, next.Bytes.data(), std::min(capacity, next.Bytes.size()));
  return static_cast<ssize_t>(next.Bytes.size());
}

void TFakeSockets::Close(int fd) {
  std::lock_guard guard(FLock);
  Record("Close", fd);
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

void TFakeSockets::RecordSends(bool on) {
  std::lock_guard guard(FLock);
  FRecordSends = on;
}

void TFakeSockets::QueueDatagram(std::vector<std::uint8_t> bytes) {
  std::lock_guard guard(FLock);
  FWaiting.push_back({false, std::move(bytes)});
}

void TFakeSockets::QueueReceiveFailure() {
  std::lock_guard guard(FLock);
  FWaiting.push_back({true, {}});
}

void TFakeSockets::SetBeforeSocket(std::function<void()> hook) {
  std::lock_guard guard(FLock);
  FBeforeSocket = std::move(hook);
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

std::vector<sockaddr_in> TFakeSockets::Bound() const {
  std::lock_guard guard(FLock);
  return FBound;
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

std::uint64_t TFakeSockets::DirtyReceiveBuffers() const {
  std::lock_guard guard(FLock);
  return FDirtyBuffers;
}

std::vector<std::uint8_t> MakeDatagram(std::uint32_t sequence, std::int32_t payloadLen) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(payloadLen, 8)), 0);
  WriteDatagramHeader(bytes.data(), sequence, payloadLen);
  return bytes;
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace quillmere::test
