// Copyright 2026 The Brenvik Authors.
#include "core/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Brenvik::Framework::Singletons::Singleton;

constexpr int kThreads = 16;
std::atomic<int> racing_constructions{0};
std::atomic<int> racing_arrivals{0};

// Its constructor waits until every racing thread has asked for the instance, so each of them
// finds no instance and must be held back by the test under the lock.
class Racing : public Singleton<Racing> {
 public:
  Racing() {
    racing_constructions.fetch_add(1);
    while (racing_arrivals.load() < kThreads) std::this_thread::yield();
  }
};

TEST(SingletonTest, ManyThreadsAtOnceConstructOnce) {
  std::latch start(kThreads);
  std::vector<Racing*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      racing_arrivals.fetch_add(1);
      seen[i] = &Racing::Instance();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(racing_constructions.load(), 1);
  for (Racing* instance : seen) EXPECT_EQ(instance, seen[0]);
  EXPECT_EQ(&Racing::Instance(), seen[0]);
  EXPECT_EQ(racing_constructions.load(), 1);
}

class Second;
class First : public Singleton<First> {
 public:
  // Creating one singleton inside another's creation needs a lock per type (a shared lock
  // would deadlock here).
  First();
  Second* second = nullptr;
};
class Second : public Singleton<Second> {
 public:
  Second() = default;
  int value = 2;
};
First::First() : second(&Second::Instance()) {}

TEST(SingletonTest, EachTypeHasItsOwnInstanceAndLock) {
  First& first = First::Instance();
  Second& second = Second::Instance();
  EXPECT_EQ(first.second, &second);
  EXPECT_NE(static_cast<void*>(&first), static_cast<void*>(&second));
  EXPECT_EQ(&First::Instance(), &first);
  EXPECT_EQ(second.value, 2);
}

std::atomic<int> flaky_attempts{0};

class Flaky : public Singleton<Flaky> {
 public:
  Flaky() {
    if (flaky_attempts.fetch_add(1) == 0) throw std::runtime_error("first attempt fails");
  }
};

TEST(SingletonTest, ThrowingConstructorLeavesNoInstanceAndReleasesTheLock) {
  EXPECT_THROW(Flaky::Instance(), std::runtime_error);
  // The next read, from another thread, takes the lock again and constructs.
  Flaky* instance = nullptr;
  std::thread([&] { instance = &Flaky::Instance(); }).join();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(flaky_attempts.load(), 2);
  EXPECT_EQ(&Flaky::Instance(), instance);
  EXPECT_EQ(flaky_attempts.load(), 2);
}

}  // namespace
