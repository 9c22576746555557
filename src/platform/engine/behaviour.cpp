// Copyright 2026 The Brenvik Authors.
#include "platform/engine/behaviour.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/engine/engine.h"
#include "platform/engine/engine_state.h"
#include "platform/engine/invoke.h"
#include "platform/engine/log.h"

namespace brenvik::engine {

// Keeps a behaviour's delayed calls and coroutines as entries in lists owned by the current
// engine's state, not in the behaviour itself. Invoke looks the method up at once and stores the
// found call with its due game time; cancelling and IsInvoking then match entries by the
// behaviour's address. Scheduling without an engine logs an error, while cancelling or stopping
// without one does nothing.
void Behaviour::Invoke(std::string_view method_name, float delay_seconds) {
  BRENVIK_DCHECK_MAIN_THREAD();
  Engine* engine = Engine::Current();
  if (engine == nullptr || weak_from_this().expired()) {
    Log::Error(fmt::format("Invoke(\"{}\"): the behaviour is not in a scene", method_name));
    return;
  }
  auto call = InvokeRegistry::Find(*this, method_name);
  if (!call) {
    Log::Error(
        fmt::format("Invoke: {} has no invocable method \"{}\"", TypeNameOf(*this), method_name));
    return;
  }
  // llround has no defined result for NaN or infinity, so such delays are refused before the
  // conversion.
  if (!std::isfinite(delay_seconds)) {
    Log::Error(fmt::format("Invoke(\"{}\"): bad delay", method_name));
    return;
  }
  auto& s = engine->state();
  // Game time is counted in whole microseconds: a delay of 0.25 becomes 250000, and -1 is raised
  // to 0, which makes the call due at the current game time.
  const long long delay_us = std::max(0LL, std::llround(static_cast<double>(delay_seconds) * 1e6));
  s.invokes.push_back(PendingInvoke{weak_from_this(), this, std::string(method_name),
                                    std::move(call), s.game_us + delay_us, s.next_invoke_seq++});
}

void Behaviour::CancelInvoke() {
  BRENVIK_DCHECK_MAIN_THREAD();
  if (Engine* engine = Engine::Current()) {
    auto& list = engine->state().invokes;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const PendingInvoke& p) { return p.target == this; }),
               list.end());
  }
}

void Behaviour::CancelInvoke(std::string_view method_name) {
  BRENVIK_DCHECK_MAIN_THREAD();
  if (Engine* engine = Engine::Current()) {
    auto& list = engine->state().invokes;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const PendingInvoke& p) {
                                return p.target == this && p.method == method_name;
                              }),
               list.end());
  }
}

bool Behaviour::IsInvoking(std::string_view method_name) const {
  Engine* engine = Engine::Current();
  if (engine == nullptr) return false;
  auto& list = engine->state().invokes;
  return std::any_of(list.begin(), list.end(), [&](const PendingInvoke& p) {
    return p.target == this && p.method == method_name;
  });
}

RoutineHandle Behaviour::StartCoroutine(Routine routine) {
  BRENVIK_DCHECK_MAIN_THREAD();
  Engine* engine = Engine::Current();
  // A destroyed behaviour lives on until the end of the frame, so an unexpired weak pointer alone
  // does not show that it may still start routines.
  if (engine == nullptr || weak_from_this().expired() || IsDestroyed()) {
    Log::Error("StartCoroutine: the behaviour is not in a scene");
    return {};
  }
  return engine->state().StartRoutine(this, std::move(routine));
}

void Behaviour::StopCoroutine(RoutineHandle handle) {
  BRENVIK_DCHECK_MAIN_THREAD();
  Engine* engine = Engine::Current();
  if (engine == nullptr || !handle) return;
  auto& routines = engine->state().routines;
  for (std::size_t i = 0; i < routines.size(); ++i)
    if (routines[i]->id == handle.id && routines[i]->owner == this) {
      engine->state().StopRoutine(*routines[i]);
      return;
    }
}

void Behaviour::StopAllCoroutines() {
  BRENVIK_DCHECK_MAIN_THREAD();
  Engine* engine = Engine::Current();
  if (engine == nullptr) return;
  auto& routines = engine->state().routines;  // by index: stopping one may start another
  // The size is read again on each turn, so a routine appended for this behaviour while another is
  // being stopped is reached and stopped too.
  for (std::size_t i = 0; i < routines.size(); ++i)
    if (routines[i]->owner == this) engine->state().StopRoutine(*routines[i]);
}

}  // namespace brenvik::engine
