// Copyright 2026 The Brenvik Authors.
#include "platform/engine/engine.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/engine/application.h"
#include "platform/engine/engine_state.h"
#include "platform/engine/log.h"
#include "platform/engine/prefab_builder.h"

namespace brenvik::engine {
namespace {

// Holds the process's one engine, or null. The constructor claims it with a compare-exchange, and
// the destructor clears it last, so hooks and frame destructors run by Teardown still find the
// engine through Current().
std::atomic<Engine*> g_current{nullptr};

}  // namespace

// Rethrows the stored exception to learn its type, so `error` must not be null. Callers pass
// std::current_exception() from inside a handler, or an error they have already tested.
void LogEscapedError(std::string_view where, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    Log::Error(fmt::format("Unhandled error in {}: {}", where, e.what()));
  } catch (...) {
    Log::Error(fmt::format("Unhandled error in {}", where));
  }
}

// typeid on the reference gives the dynamic type, so a hook failure names the derived class rather
// than Component. If demangling fails, the mangled name is used instead.
std::string TypeNameOf(const Component& component) {
  const char* mangled = typeid(component).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
  std::free(demangled);
  // Keep the last name of a qualified one ("brenvik::engine::Text" -> "Text"), outside
  // template arguments.
  int depth = 0;
  std::size_t cut = std::string::npos;
  // For "a::Box<b::C>" the cut lands at 3, after "a::". The second "::" is seen at depth 1 and
  // ignored, which leaves "Box<b::C>". Writing the bound as i + 1 < size also keeps an empty name
  // from wrapping below zero.
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') cut = i + 2;
  }
  return cut == std::string::npos ? name : name.substr(cut);
}

// --- Construction and teardown ---

Engine::Engine(std::unique_ptr<Clock> clock) : state_(std::make_unique<State>()) {
  // The claim comes before any other setup. When it fails, the constructor throws, so ~Engine does
  // not run and g_current keeps pointing at the engine that already holds it.
  Engine* expected = nullptr;
  if (!g_current.compare_exchange_strong(expected, this))
    throw std::logic_error("an Engine already exists in this process");
  State& s = *state_;
  s.engine = this;
  if (!clock) {
    // The raw pointer is taken before ownership moves into s.clock. It stays valid as long as the
    // state keeps that clock.
    auto manual = std::make_unique<ManualClock>();
    s.manual = manual.get();
    clock = std::move(manual);
  } else {
    s.manual = dynamic_cast<ManualClock*>(clock.get());
  }
  s.clock = std::move(clock);
  s.thread = std::this_thread::get_id();
  // Both marks start at the same reading, so the first frame's delta covers the time since
  // construction rather than since the clock's own zero.
  s.start_us = s.clock->Now().count();
  s.last_frame_us = s.start_us;
  s.persistent = std::make_unique<Scene>(kPersistentSceneName);
  s.active = s.NewScene(kFirstSceneName);
}

Engine::~Engine() {
  if (state_->in_frame) Log::Error("Engine destroyed inside a frame");
  state_->Teardown();
  state_.reset();
  g_current.store(nullptr);
}

// Runs in two phases split by tearing_down: first the hooks, with the engine fully working, then
// the release of routines, calls, task frames and objects. Scenes in `unloaded` are included
// because their objects may still be waiting for OnDestroy.
void Engine::State::Teardown() {
  // OnDestroy of every awake behaviour, while the engine still works for them.
  std::vector<Scene*> all;
  for (auto& scene : scenes) all.push_back(scene.get());
  all.push_back(persistent.get());
  for (auto& scene : unloaded) all.push_back(scene.get());
  std::vector<Behaviour*> awake;
  // Behaviours are gathered before any hook runs, because a hook may change the child and
  // component lists being walked. Those pending destruction are included: their OnDestroy has not
  // run yet.
  std::function<void(GameObject*)> collect = [&](GameObject* go) {
    for (auto& c : go->components_) {
      auto* b = dynamic_cast<Behaviour*>(c.get());
      if (b != nullptr && b->awake_ && !b->destroyed_) awake.push_back(b);
    }
    for (auto& child : go->children_) collect(child.get());
  };
  for (Scene* scene : all)
    for (auto& root : scene->roots_) collect(root.get());
  for (Behaviour* b : awake) CallHook(b, "OnDestroy", &Behaviour::OnDestroy);

  // From here on StartRoutine destroys what it is given, ScheduleDelay throws, AwakeBehaviour does
  // nothing and UnregisterFrame leaves the registry alone. Setting this before the hooks above
  // would take those services away from OnDestroy.
  tearing_down = true;
  // Freeing a routine's frames runs destructors of its locals; they must not see a half-cleared
  // list, so move the records out first.
  for (int pass = 0; pass < 100 && !routines.empty(); ++pass) {
    auto doomed_routines = std::move(routines);
    routines.clear();
    doomed_routines.clear();
  }
  invokes.clear();
  // These entries hold bare handles to suspended frames, so they are dropped before the frames
  // themselves are destroyed.
  delays.clear();
  // Free the frames of tasks that never ended. Freeing one may free Task states or even start
  // tasks from destructors; repeat until none is left.
  for (int pass = 0; pass < 100 && !task_frames.empty(); ++pass) {
    // The set is moved out because a destructor that starts a task inserts into task_frames
    // through RegisterFrame. Such a task lands in the emptied set and is picked up by the next
    // pass.
    auto frames = std::move(task_frames);
    task_frames.clear();
    for (void* address : frames) std::coroutine_handle<>::from_address(address).destroy();
  }
  destroy_queue.clear();
  observers.clear();
  // Mark every object and component destroyed so that Refs held elsewhere test false even if
  // something still shares ownership.
  std::function<void(GameObject*)> mark = [&](GameObject* go) {
    go->destroyed_ = true;
    for (auto& c : go->components_) c->destroyed_ = true;
    for (auto& child : go->children_) mark(child.get());
  };
  for (Scene* scene : all)
    for (auto& root : scene->roots_) mark(root.get());
  active = nullptr;
  scenes.clear();
  unloaded.clear();
  persistent.reset();
}

Engine* Engine::Current() { return g_current.load(); }

Clock& Engine::clock() const { return *state_->clock; }
ManualClock* Engine::manual_clock() const { return state_->manual; }
Dispatcher& Engine::dispatcher() const { return state_->dispatcher; }

// --- Frames ---

void Engine::RunFrame() {
  BRENVIK_DCHECK_MAIN_THREAD();
  State& s = *state_;
  if (s.in_frame) {
    Log::Error("RunFrame called inside a frame; ignored");
    return;
  }
  s.in_frame = true;
  const long long now = s.clock->Now().count();
  // A clock reading earlier than the last frame's counts as zero elapsed time, so neither delta
  // goes negative.
  s.unscaled_delta_us = std::max(0LL, now - s.last_frame_us);
  s.last_frame_us = now;
  s.real_us = now - s.start_us;
  // Rounds to the nearest microsecond: 16667 us at scale 0.5 is 8333.5, stored as 8334. Game time
  // adds this rounded value, so it advances by exactly DeltaTime.
  s.delta_us = std::llround(static_cast<double>(s.unscaled_delta_us) * s.time_scale);
  s.game_us += s.delta_us;
  // Counted before the steps run, because they compare against it. A behaviour awoken between
  // frames carries the previous number and may start now, while one awoken by the dispatcher step
  // carries this number and waits.
  ++s.frame_count;

  s.dispatcher.RunPending();
  s.RunInvokes();
  s.RunStarts();
  s.RunUpdates();
  s.RunRoutines();
  s.RunDelays();
  // Comes after the steps that call into behaviours through raw pointers, and before the
  // observers, so they see the hierarchy with this frame's destroyed objects already removed.
  s.RunDestroyQueue();
  s.RunObservers();
  s.in_frame = false;
}

void Engine::StepFrame(double seconds) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // The negated comparison also catches NaN, for which every ordered comparison is false.
  if (!(seconds >= 0) || !std::isfinite(seconds)) {
    Log::Error(fmt::format("StepFrame: bad duration {}; stepping 0 s", seconds));
    seconds = 0;
  }
  // Rounding instead of truncating keeps the step nearest to the request: 0.0166667 s becomes
  // 16667 us, not 16666.
  const auto step = std::chrono::microseconds(std::llround(seconds * 1e6));
  state_->clock->SleepUntil(state_->clock->Now() + step);
  RunFrame();
}

void Engine::StepFrames(int count, double seconds_each) {
  for (int i = 0; i < count; ++i) StepFrame(seconds_each);
}

int Engine::Run() {
  BRENVIK_DCHECK_MAIN_THREAD();
  State& s = *state_;
  while (!s.quit.load()) {
    // The interval is measured from the start of the frame, so the frame's own work counts toward
    // it: 5000 us of work leaves 11667 us to wait.
    const auto frame_start = s.clock->Now();
    RunFrame();
    // Checked again so that a quit requested during the frame does not first wait out the
    // interval.
    if (s.quit.load()) break;
    s.clock->SleepUntil(frame_start + kTargetFrameInterval);
  }
  // The application quits in order: what scene code stored without saving reaches the file,
  // as an engine saves its stored preferences on quit. A crash loses only unsaved values.
  if (AppEnvironment* environment = AppEnvironment::Current()) {
    environment->SaveChangedPreferences();
  }
  return s.exit_code.load();
}

void Engine::RequestQuit(int exit_code) {
  // The code is stored before the flag. Run reads them in the opposite order, so once it sees the
  // flag it also sees the matching code.
  state_->exit_code.store(exit_code);
  state_->quit.store(true);
}

bool Engine::IsQuitRequested() const { return state_->quit.load(); }
bool Engine::IsInFrame() const { return state_->in_frame; }

int Engine::AddFrameObserver(FrameObserver observer) {
  BRENVIK_DCHECK_MAIN_THREAD();
  const int id = state_->next_observer_id++;
  state_->observers.emplace_back(id, std::move(observer));
  return id;
}

void Engine::RemoveFrameObserver(int id) {
  BRENVIK_DCHECK_MAIN_THREAD();
  auto& list = state_->observers;
  list.erase(std::remove_if(list.begin(), list.end(), [id](auto& o) { return o.first == id; }),
             list.end());
}

void Engine::State::RunObservers() {
  // Observers may add or remove observers while running. Iterating a copy means an added one is
  // first called next frame, and one removed during the loop still gets its call in this frame.
  auto snapshot = observers;
  for (auto& [id, observer] : snapshot) {
    if (!observer) continue;
    try {
      observer();
    } catch (...) {
      LogEscapedError("a frame observer", std::current_exception());
    }
  }
}

// --- Hooks ---

void Engine::State::CallHook(Behaviour* behaviour, const char* hook_name,
                             void (Behaviour::*hook)()) {
  // Exceptions end here, so one failing hook does not stop the frame or the hooks after it.
  // Callers set awake_ or started_ before calling, so a hook that threw is not retried.
  try {
    (behaviour->*hook)();
  } catch (...) {
    const GameObject* go = behaviour->gameObject();
    LogEscapedError(fmt::format("{}.{} of \"{}\"", TypeNameOf(*behaviour), hook_name,
                                go ? go->name() : std::string()),
                    std::current_exception());
  }
}

// The flag is set before the hook, so a hook that leads back into AwakeTree for the same object
// does not run Awake twice.
void Engine::State::AwakeBehaviour(Behaviour* b) {
  if (b->awake_ || b->pending_destroy_ || tearing_down) return;
  b->awake_ = true;
  b->awake_frame_ = frame_count;
  CallHook(b, "Awake", &Behaviour::Awake);
}

// Wakes an object's components before its children. Repeating it on a tree is harmless to
// behaviours already awake, since AwakeBehaviour skips them.
void Engine::State::AwakeTree(GameObject* object) {
  if (object->pending_destroy_ || object->scene_ == nullptr) return;
  if (!object->activeInHierarchy()) return;
  auto components = object->components_;  // hooks may add or destroy components
  for (auto& c : components) {
    // Tested again for each component, because the previous Awake may have deactivated this object
    // or one of its ancestors.
    if (!object->activeInHierarchy()) return;
    if (auto* b = dynamic_cast<Behaviour*>(c.get()); b != nullptr && b->game_object_ == object)
      AwakeBehaviour(b);
  }
  // The copy keeps the children alive during the hooks. The parent test below then skips a child
  // that a hook has moved elsewhere.
  auto children = object->children_;
  for (auto& child : children)
    if (child->parent_ == object) AwakeTree(child.get());
}

// Collects first and calls afterwards, since a Start hook may change the lists being visited. With
// frame_count at 8, a behaviour awoken in frame 7 or between frames is due, while one awoken
// earlier in frame 8 waits for frame 9.
void Engine::State::RunStarts() {
  std::vector<Behaviour*> due;
  engine->VisitObjects(FindObjectsInactive::kExclude, [&](GameObject* go) {
    for (auto& c : go->components_) {
      auto* b = dynamic_cast<Behaviour*>(c.get());
      if (b != nullptr && b->awake_ && !b->started_ && !b->pending_destroy_ &&
          b->awake_frame_ < frame_count)
        due.push_back(b);
    }
    return true;
  });
  for (Behaviour* b : due) {
    // An earlier Start may have destroyed or deactivated this one.
    if (b->started_ || b->pending_destroy_ || !b->gameObject()->activeInHierarchy()) continue;
    b->started_ = true;
    CallHook(b, "Start", &Behaviour::Start);
  }
}

// Runs right after RunStarts, so a behaviour gets its first Update in the same frame as its Start,
// even when that Start threw.
void Engine::State::RunUpdates() {
  std::vector<Behaviour*> due;
  engine->VisitObjects(FindObjectsInactive::kExclude, [&](GameObject* go) {
    for (auto& c : go->components_) {
      auto* b = dynamic_cast<Behaviour*>(c.get());
      if (b != nullptr && b->started_ && !b->pending_destroy_) due.push_back(b);
    }
    return true;
  });
  for (Behaviour* b : due) {
    // An earlier Update in this loop may have destroyed or deactivated this one since it was
    // collected.
    if (b->pending_destroy_ || !b->gameObject()->activeInHierarchy()) continue;
    CallHook(b, "Update", &Behaviour::Update);
  }
}

// --- Delayed calls and task delays ---

void Engine::State::RunInvokes() {
  std::vector<PendingInvoke> due;
  // Calls with due_us at or below game_us go to the back and are moved out before any of them
  // runs. A call that schedules another one therefore adds to a list this step no longer reads.
  auto split = std::stable_partition(invokes.begin(), invokes.end(),
                                     [&](const PendingInvoke& p) { return p.due_us > game_us; });
  due.assign(std::make_move_iterator(split), std::make_move_iterator(invokes.end()));
  invokes.erase(split, invokes.end());
  // seq breaks ties, so two calls due at the same microsecond run by ascending sequence number.
  std::sort(due.begin(), due.end(), [](const PendingInvoke& a, const PendingInvoke& b) {
    return a.due_us != b.due_us ? a.due_us < b.due_us : a.seq < b.seq;
  });
  for (auto& p : due) {
    // The order of the tests matters: `target` is a raw pointer and may be read only after
    // target_alive shows that the behaviour still exists.
    if (p.target_alive.expired() || p.target->pending_destroy_) continue;
    try {
      p.call(p.target);
    } catch (...) {
      LogEscapedError(fmt::format("{}.{} (delayed call)", TypeNameOf(*p.target), p.method),
                      std::current_exception());
    }
  }
}

void Engine::State::RunDelays() {
  // Delays are compared with the clock, not with game time, so changing or zeroing the time scale
  // does not hold them back.
  const long long now = last_frame_us;  // the frame's clock reading
  std::vector<PendingDelay> due;
  auto split = std::stable_partition(delays.begin(), delays.end(),
                                     [&](const PendingDelay& d) { return d.due_us > now; });
  // Due entries leave the list before any frame is resumed. A resumed task that awaits another
  // delay appends to `delays`, and that entry is looked at next frame at the earliest.
  due.assign(split, delays.end());
  delays.erase(split, delays.end());
  std::sort(due.begin(), due.end(), [](const PendingDelay& a, const PendingDelay& b) {
    return a.due_us != b.due_us ? a.due_us < b.due_us : a.seq < b.seq;
  });
  // A task's exception stays in the task (unhandled_exception), so resume never throws.
  for (auto& d : due) d.frame.resume();
}

namespace task_internal {

// The returned pointer identifies the engine holding the frame. UnregisterFrame compares it with
// the current engine before touching any state.
void* RegisterFrame(std::coroutine_handle<> frame) {
  Engine* engine = Engine::Current();
  if (engine == nullptr) return nullptr;
  engine->state().task_frames.insert(frame.address());
  return engine;
}

void UnregisterFrame(void* engine, std::coroutine_handle<> frame) {
  auto* e = static_cast<Engine*>(engine);
  if (e != Engine::Current()) return;  // that engine is gone
  auto& s = e->state();
  // Teardown has already moved the registry out and is destroying those frames itself, so there is
  // nothing to erase.
  if (s.tearing_down) return;
  s.task_frames.erase(frame.address());
}

// Stores an absolute deadline on the clock. A delay of 250000 us awaited at reading 1000000 is due
// at 1250000 and resumes in the first frame whose reading reaches that. Without a working engine
// it throws, since no later frame would resume the coroutine.
void ScheduleDelay(std::chrono::microseconds delay, std::coroutine_handle<> frame) {
  Engine* engine = Engine::Current();
  if (engine == nullptr) throw std::logic_error("Delay awaited without an Engine");
  BRENVIK_DCHECK_MAIN_THREAD();
  auto& s = engine->state();
  if (s.tearing_down) throw std::logic_error("Delay awaited while the Engine is torn down");
  // Counted from the clock's reading now, so a task started between frames (or during a long
  // frame) waits the full delay.
  s.delays.push_back(
      PendingDelay{s.clock->Now().count() + delay.count(), s.next_delay_seq++, frame});
}

}  // namespace task_internal

// --- Routines ---

RoutineHandle Engine::State::StartRoutine(Behaviour* owner, Routine routine) {
  // Release hands the coroutine over, so each path from here must either destroy it or store it in
  // a record.
  Routine::Handle top = routine.Release();
  if (!top) return {};
  if (tearing_down) {
    top.destroy();
    return {};
  }
  auto record = std::make_unique<RoutineRecord>();
  record->id = next_routine_id++;
  record->owner = owner;
  // Kept beside the raw owner pointer so later steps can tell that the behaviour is gone before
  // they read through it.
  record->owner_alive = owner->weak_from_this();
  record->top = top;
  record->chain.leaf = top;
  // The promise points into the record. Records are allocated individually, so this address and
  // the reference `r` stay valid when the routines vector grows.
  top.promise().chain = &record->chain;
  RoutineRecord& r = *record;
  routines.push_back(std::move(record));
  // The first stretch of the routine runs inside this call, up to its first pause or its end.
  ResumeRoutine(r);
  return RoutineHandle{r.id};
}

void Engine::State::ResumeRoutine(RoutineRecord& r) {
  // Anything that suspends without naming a condition waits for the next frame.
  r.chain.wait = Routine::Wait{Routine::Wait::Kind::kNextFrame, frame_count, nullptr};
  // Marks the frames as executing. A StopRoutine reached from inside the routine then only sets
  // `stopped`, and the frames are freed below, once control has left them.
  r.running = true;
  r.chain.leaf.resume();
  r.running = false;
  if (r.stopped) {
    r.DestroyFrames();
    return;
  }
  if (r.top.done()) {
    if (auto error = r.top.promise().error) {
      // The owner may be gone by now, so the weak pointer is tested before its object and type
      // name are read.
      const GameObject* go = r.owner_alive.expired() ? nullptr : r.owner->gameObject();
      LogEscapedError(fmt::format("a routine of {} on \"{}\"",
                                  r.owner_alive.expired() ? "?" : TypeNameOf(*r.owner),
                                  go ? go->name() : std::string()),
                      error);
    }
    r.DestroyFrames();
  }
}

// Destroying a coroutine that is not suspended is undefined behaviour, so a running routine is
// only flagged here and ResumeRoutine frees it.
void Engine::State::StopRoutine(RoutineRecord& r) {
  r.stopped = true;
  if (!r.running) r.DestroyFrames();
}

// Resumes by index because a routine may start others and grow the list. Nothing is erased until
// CompactRoutines at the end, so the indexes stay valid. Only the owner's lifetime is checked, not
// whether its object is active, so routines go on while the object is inactive.
void Engine::State::RunRoutines() {
  const std::size_t count = routines.size();  // routines started in this step wait
  for (std::size_t i = 0; i < count; ++i) {
    RoutineRecord& r = *routines[i];
    if (r.Finished() || r.stopped) continue;
    if (r.owner_alive.expired() || r.owner->pending_destroy_) continue;
    bool ready = false;
    switch (r.chain.wait.kind) {
      case Routine::Wait::Kind::kNone:
      case Routine::Wait::Kind::kNextFrame:
        // A routine that paused in frame 8 is not ready in frame 8 and resumes in frame 9, so it
        // cannot run twice in one frame.
        ready = frame_count > r.chain.wait.paused_in_frame;
        break;
      case Routine::Wait::Kind::kCondition:
        // The condition is not even called in the frame that paused. Afterwards it is evaluated
        // once per frame until it answers true, and an empty condition counts as met.
        if (frame_count <= r.chain.wait.paused_in_frame) break;
        try {
          ready = !r.chain.wait.condition || r.chain.wait.condition();
        } catch (...) {
          LogEscapedError(fmt::format("the wait condition of a routine of {} on \"{}\"",
                                      TypeNameOf(*r.owner), r.owner->gameObject()->name()),
                          std::current_exception());
          // A condition that throws ends its routine. Otherwise it would be called again, and
          // might throw again, every frame.
          r.DestroyFrames();
          continue;
        }
        break;
    }
    if (ready) ResumeRoutine(*routines[i]);
  }
  CompactRoutines();
}

void Engine::State::CompactRoutines() {
  // A record whose routine is still executing is kept, because ResumeRoutine holds a reference to
  // it and reads it after the coroutine returns.
  routines.erase(std::remove_if(routines.begin(), routines.end(),
                                [](const auto& r) { return !r->running && r->Finished(); }),
                 routines.end());
}

// Stopped routines leave their records in the list until CompactRoutines runs, so erasing here
// cannot shift the indexes of a loop in progress.
void Engine::State::RemoveBehaviourWork(Behaviour* b) {
  // By index: freeing a routine's frames may start another routine (and grow the list).
  for (std::size_t i = 0; i < routines.size(); ++i)
    if (routines[i]->owner == b) StopRoutine(*routines[i]);
  invokes.erase(std::remove_if(invokes.begin(), invokes.end(),
                               [b](const PendingInvoke& p) { return p.target == b; }),
                invokes.end());
}

// --- Destruction ---

void Engine::State::MarkPending(GameObject* go) {
  go->pending_destroy_ = true;
  for (auto& c : go->components_) c->pending_destroy_ = true;
  for (auto& child : go->children_) MarkPending(child.get());
}

// The pending flag makes repeated destroy requests do nothing. The whole subtree is marked at
// once, so queries skip it from now on although it stays attached until RunDestroyQueue.
void Engine::State::QueueDestroy(GameObject* object) {
  if (object->pending_destroy_ || object->destroyed_) return;
  MarkPending(object);
  destroy_queue.push_back(Doomed{object->shared_from_this(), nullptr});
}

void Engine::State::QueueDestroy(Component* component) {
  if (component->pending_destroy_ || component->destroyed_) return;
  component->pending_destroy_ = true;
  destroy_queue.push_back(Doomed{nullptr, component->shared_from_this()});
}

// Handles each object in three steps: OnDestroy across the whole subtree while it is still
// attached, then removal from its sibling list, then marking it destroyed and dropping its
// routines and delayed calls. Hooks can therefore still reach parents, children and components.
void Engine::State::RunDestroyQueue() {
  std::function<void(GameObject*)> call_on_destroy = [&](GameObject* go) {
    auto components = go->components_;
    for (auto& c : components) {
      auto* b = dynamic_cast<Behaviour*>(c.get());
      if (b != nullptr && b->awake_ && !b->destroyed_)
        CallHook(b, "OnDestroy", &Behaviour::OnDestroy);
    }
    auto children = go->children_;
    for (auto& child : children)
      if (!child->destroyed_) call_on_destroy(child.get());
  };
  std::function<void(GameObject*)> finish = [&](GameObject* go) {
    go->pending_destroy_ = true;
    go->destroyed_ = true;
    auto components = go->components_;  // freeing routine frames may run arbitrary destructors
    for (auto& c : components) {
      c->pending_destroy_ = true;
      c->destroyed_ = true;
      if (auto* b = dynamic_cast<Behaviour*>(c.get())) RemoveBehaviourWork(b);
    }
    auto children = go->children_;
    for (auto& child : children) finish(child.get());
  };

  for (int pass = 0; pass < 1000; ++pass) {
    while (!destroy_queue.empty()) {
      // Taking the batch out lets OnDestroy queue more objects. They form the next batch and are
      // destroyed within the same frame.
      auto batch = std::move(destroy_queue);
      destroy_queue.clear();
      for (auto& doomed : batch) {
        if (doomed.object) {
          GameObject* go = doomed.object.get();
          // An entry may already have been destroyed with a tree handled earlier; skipping it
          // keeps OnDestroy from running twice.
          if (go->destroyed_) continue;
          call_on_destroy(go);
          if (auto* list = go->SiblingList()) {
            auto it = std::find(list->begin(), list->end(), doomed.object);
            if (it != list->end()) list->erase(it);
          }
          go->parent_ = nullptr;
          finish(go);
          // doomed.object holds the last reference: the subtree is freed with the batch.
        } else {
          Component* c = doomed.component.get();
          if (c->destroyed_) continue;
          auto* b = dynamic_cast<Behaviour*>(c);
          if (b != nullptr && b->awake_) CallHook(b, "OnDestroy", &Behaviour::OnDestroy);
          // Set after OnDestroy, so the component still counts as alive inside its own hook. The
          // batch entry shares ownership, which keeps `c` valid after it is erased from its
          // object's list below.
          c->destroyed_ = true;
          if (b != nullptr) RemoveBehaviourWork(b);
          if (GameObject* go = c->game_object_) {
            auto& list = go->components_;
            auto it = std::find(list.begin(), list.end(), doomed.component);
            if (it != list.end()) list.erase(it);
          }
        }
      }
    }
    // Objects that ended up in unloaded scenes after the unload go too; then those scenes.
    bool more = false;
    // Roots are queued directly because QueueDestroy would refuse one already marked pending, and
    // its scene would then never become empty. The pass limit stops hooks that keep creating
    // objects there from holding the frame forever.
    for (auto& scene : unloaded) {
      for (auto& root : scene->roots_) {
        MarkPending(root.get());
        destroy_queue.push_back(Doomed{root, nullptr});
        more = true;
      }
    }
    if (!more) break;
  }
  // A scene is freed only once it has no roots. One that still has some stays in the list and is
  // tried again next frame.
  unloaded.erase(std::remove_if(unloaded.begin(), unloaded.end(),
                                [](const auto& scene) { return scene->roots_.empty(); }),
                 unloaded.end());
  CompactRoutines();
}

// --- Scenes ---

Scene* Engine::State::NewScene(std::string name) {
  // Scenes are held by pointer, so a Scene* handed out stays valid when the vector grows.
  scenes.push_back(std::make_unique<Scene>(std::move(name)));
  return scenes.back().get();
}

void Engine::State::MoveRootToScene(GameObject* root, Scene* scene) {
  // Holds a reference of its own, because the sibling list may have the last one and erasing from
  // it would free the object in the middle of the move.
  auto self = root->shared_from_this();
  if (auto* list = root->SiblingList()) {
    auto it = std::find(list->begin(), list->end(), self);
    if (it != list->end()) list->erase(it);
  }
  root->SetSceneRecursive(scene);
  scene->roots_.push_back(std::move(self));
}

Scene* Engine::GetActiveScene() const { return state_->active; }

void Engine::SetActiveScene(Scene* scene) {
  BRENVIK_DCHECK_MAIN_THREAD();
  auto& list = state_->scenes;
  // Compares addresses without reading through `scene`, so null, the persistent scene and a scene
  // already freed are all refused in the same way.
  bool loaded = std::any_of(list.begin(), list.end(), [&](auto& s) { return s.get() == scene; });
  if (!loaded) {
    Log::Error("SetActiveScene: the scene is not loaded");
    return;
  }
  state_->active = scene;
}

std::vector<Scene*> Engine::GetLoadedScenes() const {
  std::vector<Scene*> out;
  for (auto& s : state_->scenes) out.push_back(s.get());
  return out;
}

Scene* Engine::GetPersistentScene() const { return state_->persistent.get(); }

Scene* Engine::CreateScene(std::string name) {
  BRENVIK_DCHECK_MAIN_THREAD();
  return state_->NewScene(std::move(name));
}

void Engine::UnloadScene(Scene* scene) {
  BRENVIK_DCHECK_MAIN_THREAD();
  State& s = *state_;
  if (scene == nullptr) return;
  if (scene == s.persistent.get()) {
    Log::Error("UnloadScene: the persistent scene cannot be unloaded");
    return;
  }
  auto it =
      std::find_if(s.scenes.begin(), s.scenes.end(), [&](auto& p) { return p.get() == scene; });
  if (it == s.scenes.end()) return;  // not loaded (already unloaded)
  std::unique_ptr<Scene> owned = std::move(*it);
  s.scenes.erase(it);
  owned->loaded_ = false;
  for (auto& root : owned->roots_) s.QueueDestroy(root.get());
  // The scene object outlives its unloading because its roots stay in it until RunDestroyQueue
  // removes them.
  s.unloaded.push_back(std::move(owned));
  if (s.active == scene)
    s.active = s.scenes.empty() ? s.NewScene(kFirstSceneName) : s.scenes[0].get();
}

Scene* Engine::LoadScene(const SceneAsset& asset, LoadSceneMode mode) {
  BRENVIK_DCHECK_MAIN_THREAD();
  State& s = *state_;
  std::vector<std::shared_ptr<GameObject>> roots = BuildScene(asset);  // throws before changes
  // Listed before the new scene is added, so that kSingle does not unload the scene being loaded.
  std::vector<Scene*> old;
  if (mode == LoadSceneMode::kSingle)
    for (auto& scene : s.scenes) old.push_back(scene.get());
  Scene* scene = s.NewScene(asset.name());
  for (auto& root : roots) {
    root->SetSceneRecursive(scene);
    scene->roots_.push_back(root);
  }
  // Made active before the old scenes go. UnloadScene then finds another active scene and does not
  // need to pick or create a replacement.
  s.active = scene;
  for (Scene* o : old) UnloadScene(o);
  // Awake runs last, so the hooks find the new scene active and, with kSingle, the old ones gone
  // from the loaded list. `roots` keeps the objects alive while the hooks run.
  for (auto& root : roots) s.AwakeTree(root.get());
  return scene;
}

GameObject* Engine::Instantiate(const Prefab& prefab) {
  BRENVIK_DCHECK_MAIN_THREAD();
  std::shared_ptr<GameObject> root = BuildPrefab(prefab);  // throws before changes
  Scene* scene = state_->active;
  root->SetSceneRecursive(scene);
  // The scene receives a copy of the pointer, so the local one still holds the root while its
  // Awake hooks run.
  scene->roots_.push_back(root);
  state_->AwakeTree(root.get());
  return root.get();
}

// Walks the live lists without copying them, so `visit` must not add, remove or reparent objects.
// Callers that run hooks collect pointers here and call the hooks afterwards.
void Engine::VisitObjects(FindObjectsInactive inactive,
                          const std::function<bool(GameObject*)>& visit) const {
  const bool include_inactive = inactive == FindObjectsInactive::kInclude;
  std::function<bool(GameObject*)> walk = [&](GameObject* go) {
    if (go->pending_destroy_) return true;
    // Testing the object's own flag is enough, because the walk reaches a child only through
    // ancestors that passed the same test. Answering true skips this subtree and continues with
    // the next sibling.
    if (!include_inactive && !go->active_self_) return true;
    if (!visit(go)) return false;
    for (auto& child : go->children_)
      if (!walk(child.get())) return false;
    return true;
  };
  std::vector<Scene*> order = GetLoadedScenes();
  order.push_back(state_->persistent.get());
  for (Scene* scene : order)
    for (auto& root : scene->roots_)
      if (!walk(root.get())) return;
}

// --- Time ---

Clock::Duration Engine::RealTime() const {
  return Clock::Duration(state_->clock->Now().count() - state_->start_us);
}
Clock::Duration Engine::FrameStartRealTime() const { return Clock::Duration(state_->real_us); }
Clock::Duration Engine::GameTime() const { return Clock::Duration(state_->game_us); }
Clock::Duration Engine::DeltaTime() const { return Clock::Duration(state_->delta_us); }
Clock::Duration Engine::UnscaledDeltaTime() const {
  return Clock::Duration(state_->unscaled_delta_us);
}
float Engine::TimeScale() const { return state_->time_scale; }
void Engine::SetTimeScale(float scale) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // A refused value leaves the previous scale in place. Zero is allowed and freezes game time:
  // delayed calls wait, while task delays, which follow the clock, still come due.
  if (!std::isfinite(scale) || scale < 0) {
    Log::Error(fmt::format("SetTimeScale: refused {}", scale));
    return;
  }
  // RunFrame reads the scale when it computes the delta, so a change made during a frame takes
  // effect from the next one.
  state_->time_scale = scale;
}
std::uint64_t Engine::FrameCount() const { return state_->frame_count; }

}  // namespace brenvik::engine
