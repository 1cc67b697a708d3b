// SPDX-License-Identifier: MIT
#include "commands/StampRun.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

#include "Endpoint.h"
#include "IpAddress.h"
#include "MyUtil.h"
#include "Settings.h"
#include "metrics/StampMetrics.h"
#include "output/FailureHint.h"
#include "output/StampLines.h"
#include "output/StartRecord.h"
#include "stamp/Reflector.h"
#include "stamp/SessionSender.h"

namespace quillmere::cli {
namespace {

std::optional<std::int64_t> DurationNs(const TOptions& o) {
  if (!o.DurationSeconds) return std::nullopt;
  return static_cast<std::int64_t>(*o.DurationSeconds * 1e9);
}

stamp::TStampFormat Format(const TOptions& o) {
  return o.Stamp.Ptp ? stamp::TStampFormat::Ptp : stamp::TStampFormat::Ntp;
}

// The metrics server when --metrics asks for one; false when it cannot be had (said on err).
bool ServeMetrics(const TOptions& o, bool ping, std::ostream& err, const TRunEnv& env,
                  std::unique_ptr<TStampMetrics>& metrics) {
  if (!o.MetricsAddress) return true;
  std::string error;
  auto page = TMetricsPage::Serve(*o.MetricsAddress, ReadFileVersion(env.SelfPath), error);
  if (!page) {
    err << "quillmere-cli: " << error << std::endl;
    return false;
  }
  metrics = std::make_unique<TStampMetrics>(std::move(page), ping);
  return true;
}

// Numbers the intervals and prints each; the last, shorter one only when it lasted at all or
// carries counts (the replies of the wait after the sending, the loss found then).
class TIntervalPrinter {
 public:
  explicit TIntervalPrinter(std::ostream& out) : FOut(out) {}

  template <class TLine>
  void Print(std::int64_t elapsedNs, bool last, bool carries, TLine line) {
    const auto ms = static_cast<std::uint64_t>(elapsedNs / 1000000);
    if (!last || ms > FLastMs || carries)
      FOut << line(TLineTime{++FIntervals, ms, ms - std::min(ms, FLastMs)}) << std::flush;
    FLastMs = std::max(FLastMs, ms);
  }
  // The summary's place: the time to the end of the last interval.
  TLineTime Summary() const { return {0, FLastMs, FLastMs}; }

 private:
  std::ostream& FOut;
  std::uint64_t FIntervals = 0, FLastMs = 0;
};

}  // namespace

int Reflect(const TOptions& o, std::ostream& out, std::ostream& err, const TRunEnv& env) {
  stamp::TReflectConfig c;
  // Bound as rx binds: [::] takes both families unless an address or -4 / -6 chose one.
  const int family = ReceiveFamily(o.Settings.Path, o.Settings.LocalAddr);
  c.Local = EndpointOf(o.Settings.LocalAddr, static_cast<std::uint16_t>(o.Stamp.Port),
                       AnyAddress(family, 0));
  c.DualStack = family == AF_INET6 && o.Settings.Path.Family == TFamily::Either &&
                o.Settings.LocalAddr.empty();
  c.Stateful = o.Stamp.Stateful;
  c.MaxRate = o.Stamp.MaxRate;
  c.Format = Format(o);
  c.RefreshNs = std::int64_t{o.Settings.RefreshTime} * 1000000000;
  c.DurationNs = DurationNs(o);
  std::unique_ptr<TStampMetrics> metrics;
  if (!ServeMetrics(o, false, err, env, metrics)) return 1;
  if (o.Json) out << StartLine(o, ReadFileVersion(env.SelfPath), TWallClock::now()) << std::flush;
  stamp::TReflectCounts total;
  TIntervalPrinter printer(out);
  const auto onInterval = [&](const stamp::TReflectCounts& i, std::int64_t elapsedNs, bool last) {
    if (metrics) metrics->Record(i);
    total.Reflected += i.Reflected;
    total.Refused += i.Refused;
    total.Malformed += i.Malformed;
    total.SendErrors += i.SendErrors;
    const bool carries = i.Reflected + i.Refused + i.Malformed + i.SendErrors > 0;
    printer.Print(elapsedNs, last, carries,
                  [&](const TLineTime& at) { return ReflectLine(o.Json, i, at); });
  };
  const std::string error =
      stamp::RunReflector(c, *stamp::SystemStampSockets(), env.Interrupted, onInterval);
  if (!error.empty()) {
    // A port in use is said as rx says it, with what to do.
    const std::string bindError = "Bind Socket Error: ";
    if (error.starts_with(bindError)) {
      err << "quillmere-cli: " << error
          << (PortInUse(error.substr(bindError.size())) ? PortInUseHint() : "") << std::endl;
    } else {
      err << "quillmere-cli: reflect on " << AddressAndPort(c.Local) << ": " << error << std::endl;
    }
    return 1;
  }
  out << ReflectLine(o.Json, total, printer.Summary()) << std::flush;
  if (total.SendErrors > 0)
    err << "quillmere-cli: the system refused " << total.SendErrors << " replies" << std::endl;
  return 0;
}

int Ping(const TOptions& o, std::ostream& out, std::ostream& err, const TRunEnv& env) {
  stamp::TSendConfig c;
  c.Dest = EndpointOf(o.Stamp.Dest, static_cast<std::uint16_t>(o.Stamp.Port), {});
  c.Local = EndpointOf(o.Settings.LocalAddr, 0, AnyAddress(c.Dest.Family(), 0));
  c.Rate = o.Stamp.Rate;
  c.Size = static_cast<std::size_t>(o.Stamp.Size);
  c.Format = Format(o);
  c.RefreshNs = std::int64_t{o.Settings.RefreshTime} * 1000000000;
  c.DurationNs = DurationNs(o);
  c.Stateful = o.Stamp.Stateful;
  c.ClocksSynced = o.Stamp.ClocksSynced;
  c.Marking = {o.Settings.Path.Tos, o.Settings.Path.Ttl};

  std::ofstream log;
  if (!o.Stamp.Log.empty()) {
    log.open(o.Stamp.Log, std::ios::out | std::ios::trunc);
    if (!log) {
      err << "quillmere-cli: --log " << o.Stamp.Log << ": " << std::strerror(errno) << std::endl;
      return 1;
    }
  }
  std::unique_ptr<TStampMetrics> metrics;
  if (!ServeMetrics(o, true, err, env, metrics)) return 1;
  if (o.Json) out << StartLine(o, ReadFileVersion(env.SelfPath), TWallClock::now()) << std::flush;
  TIntervalPrinter printer(out);
  stamp::TPingHooks hooks;
  if (log.is_open() || metrics) {
    hooks.OnReply = [&](const stamp::TReply& r, stamp::TReplyKind kind) {
      if (log.is_open()) log << ReplyLogLine(r, kind);
      if (metrics && (kind == stamp::TReplyKind::Fresh || kind == stamp::TReplyKind::Reordered))
        metrics->RoundTrip(r);
    };
  }
  hooks.OnInterval = [&](const stamp::TSessionFigures& f, std::int64_t elapsedNs, bool last) {
    if (metrics) metrics->Record(f);
    const bool carries = f.Sent + f.Received + f.Lost + f.Duplicates + f.Late > 0;
    printer.Print(elapsedNs, last, carries,
                  [&](const TLineTime& at) { return PingLine(o.Json, f, at); });
  };
  const stamp::TPingResult result =
      stamp::RunSessionSender(c, *stamp::SystemStampSockets(), env.Interrupted, hooks);
  if (!result.Error.empty()) {
    err << "quillmere-cli: ping from " << AddressAndPort(c.Local) << ": " << result.Error
        << std::endl;
    return 1;
  }
  out << PingLine(o.Json, result.Total, printer.Summary()) << std::flush;
  log.close();
  if (!o.Stamp.Log.empty() && log.fail()) {
    err << "quillmere-cli: --log " << o.Stamp.Log << ": the log could not be written" << std::endl;
    return 1;
  }
  const stamp::TPingCounts& n = result.Counts;
  if (n.Foreign > 0)
    err << "quillmere-cli: ignored " << n.Foreign << " datagrams from others than the reflector"
        << std::endl;
  if (n.Malformed > 0) err << "quillmere-cli: " << n.Malformed << " malformed replies" << std::endl;
  if (n.SendErrors > 0)
    err << "quillmere-cli: the system refused " << n.SendErrors << " packets" << std::endl;
  if (result.Total.Sent > 0 && result.Total.Received == 0) {
    err << "quillmere-cli: " << NoReplyText(AddressAndPort(c.Dest), result.Counts) << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace quillmere::cli
