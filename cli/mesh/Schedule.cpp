// SPDX-License-Identifier: MIT
#include "mesh/Schedule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere::cli::mesh {

TSchedule::TSchedule(const TPlan& plan, std::uint64_t seed, double now)
    : FRandom(seed), FRetryFirst(plan.RetryFirst), FRetryMax(plan.RetryMax) {
  for (const TRound& r : plan.Rounds) {
    FRounds.push_back({r, now, now + Uniform(0, r.Slip)});
  }
}

void TSchedule::Begin(TRoundState& r, double now) {
  std::vector<const TPairTest*> chosen;
  for (const TPairTest& p : r.Round.Pairs) chosen.push_back(&p);
  std::shuffle(chosen.begin(), chosen.end(), FRandom);
  // Cutting the list after the shuffle makes the pick a random one; a Pick of 0, or one not below
  // the number of pairs, takes them all.
  if (r.Round.Pick > 0 && r.Round.Pick < chosen.size()) chosen.resize(r.Round.Pick);
  for (const TPairTest* p : chosen) {
    const std::string key = p->Key();
    const bool queued = std::any_of(FWaiting.begin(), FWaiting.end(),
                                    [&key](const TWaiting& w) { return w.Test.Key() == key; });
    // The pair is due from this round's Start, so it has to be queued before Start moves on below.
    if (!queued) FWaiting.push_back({*p, r.Start});
  }
  // A round that came late (this host ran a long test) does not bring the missed ones along:
  // the next is the first on the grid after now.
  r.Nominal += r.Round.Repeat;
  // With Repeat 60, Nominal now 60 and now 150, floor(90 / 60) + 1 = 2 steps lead to 180. A
  // Nominal equal to now moves on too, so the next start is later than now.
  if (r.Nominal <= now)
    r.Nominal += (std::floor((now - r.Nominal) / r.Round.Repeat) + 1) * r.Round.Repeat;
  r.Start = r.Nominal + Uniform(0, r.Round.Slip);
}

std::optional<TPairTest> TSchedule::Take(double now) {
  for (TRoundState& r : FRounds) {
    if (r.Start <= now) Begin(r, now);
  }
  TWaiting* first = nullptr;
  for (TWaiting& w : FWaiting) {
    // Pairs of one round share their DueAt; the strict comparison keeps the one queued first, so
    // the shuffled order holds.
    if (!w.Taken && w.DueAt <= now && (!first || w.DueAt < first->DueAt)) first = &w;
  }
  if (!first) return std::nullopt;
  first->Taken = true;
  return first->Test;
}

void TSchedule::Ended(const std::string& key) {
  const auto found = std::find_if(FWaiting.begin(), FWaiting.end(),
                                  [&key](const TWaiting& w) { return w.Test.Key() == key; });
  if (found != FWaiting.end()) FWaiting.erase(found);
}

double TSchedule::Busy(const std::string& key, double now) {
  for (TWaiting& w : FWaiting) {
    if (w.Test.Key() != key) continue;
    // With a first retry of 30 and a longest of 600 the base goes 30, 60, 120, 240, 480, 600. The
    // cap comes before the random factor, so a wait drawn from 600 lies between 300 and 900.
    const double base = std::min(FRetryFirst * std::ldexp(1.0, std::min(w.Busy, 30)), FRetryMax);
    const double wait = base * Uniform(0.5, 1.5);
    ++w.Busy;
    w.Taken = false;
    w.DueAt = now + wait;
    return wait;
  }
  return 0;
}

double TSchedule::NextAt() const {
  double next = std::numeric_limits<double>::infinity();
  for (const TRoundState& r : FRounds) next = std::min(next, r.Start);
  for (const TWaiting& w : FWaiting) {
    // A taken test's DueAt has already passed; counting it would hold the result in the past until
    // Ended or Busy.
    if (!w.Taken) next = std::min(next, w.DueAt);
  }
  return next;
}

}  // namespace quillmere::cli::mesh
