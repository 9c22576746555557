// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/async_operation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/log.h"

namespace brenvik::catalog {
namespace {

using internal::Operation;
using internal::TypedOperation;

// A frame loop by hand: posted work runs when the test calls Frame().
class FakeScheduler : public internal::OperationScheduler {
 public:
  // Work is only queued here, so a test can look at the state between the post and the frame that
  // runs it.
  void PostToNextFrame(std::function<void()> work) override { posted_.push_back(std::move(work)); }
  // Nothing blocks. The hook plays the part of whatever finishes the operation during a wait; with
  // no hook set, the call returns and the operation stays as it was.
  void Wait(Operation& operation) override {
    ++waits;
    if (complete_on_wait) complete_on_wait(operation);
  }
  // Operations are told apart by address. While one is being waited for, the handlers of the
  // others are deferred; with no wait in progress, nothing is deferred.
  bool DefersHandlersOf(const Operation& operation) const override {
    return waiting_for != nullptr && waiting_for != &operation;
  }
  // The queue is moved out before anything runs, so work posted by a running item lands in posted_
  // for the next call. Iterating over posted_ itself would break as soon as such a post made the
  // vector reallocate. The clear() is needed because a moved-from vector has no guaranteed
  // content.
  void Frame() {
    auto batch = std::move(posted_);
    posted_.clear();
    for (auto& work : batch) work();
  }

  int waits = 0;
  // Not owned. It is compared and never dereferenced, and a test has to set it back to null when
  // its simulated wait ends.
  const Operation* waiting_for = nullptr;
  std::function<void(Operation&)> complete_on_wait;

 private:
  std::vector<std::function<void()>> posted_;
};

class AsyncOperationTest : public ::testing::Test {
 protected:
  std::shared_ptr<TypedOperation<int>> NewOp() {
    return std::make_shared<TypedOperation<int>>(scheduler_);
  }
  // Held by the fixture so that the scheduler lives through the whole test. Operations can also be
  // built from a weak pointer, so they cannot be relied on to keep it alive.
  std::shared_ptr<FakeScheduler> scheduler_ = std::make_shared<FakeScheduler>();
};

// Covers both registration paths. A handler added while the operation is pending runs inside
// Succeed(), with no frame needed; one added after completion is posted and runs in the next
// Frame(), in registration order.
TEST_F(AsyncOperationTest, HandlerBeforeCompletionRunsAtCompletionAfterItNextFrame) {
  auto op = NewOp();
  AsyncOperationHandle<int> handle(op);
  std::vector<std::string> order;
  handle.OnCompleted(
      [&](AsyncOperationHandle<int> h) { order.push_back("early " + std::to_string(h.Result())); });
  op->Succeed(7);
  EXPECT_EQ(order, std::vector<std::string>{"early 7"});
  handle.OnCompleted(
      [&](AsyncOperationHandle<int> h) { order.push_back("late " + std::to_string(h.Result())); });
  handle.OnCompleted([&](AsyncOperationHandle<int>) { order.push_back("later"); });
  EXPECT_EQ(order.size(), 1u) << "never inside the call that registers it";
  scheduler_->Frame();
  EXPECT_EQ(order, (std::vector<std::string>{"early 7", "late 7", "later"}));
  scheduler_->Frame();
  EXPECT_EQ(order.size(), 3u) << "each handler runs once";
  // The operation already succeeded, so this second completion must leave the status alone.
  op->Fail("second answer");
  EXPECT_EQ(handle.Status(), AsyncOperationStatus::kSucceeded) << "an operation answers once";
}

// The throwing handler is registered first on purpose: the counter reaches 1 only if the exception
// is caught around the single handler and not around the whole loop.
TEST_F(AsyncOperationTest, ThrowingHandlerIsLoggedAndTheOthersStillRun) {
  engine::ScopedLogCapture log;
  auto op = NewOp();
  AsyncOperationHandle<int> handle(op);
  int ran = 0;
  handle.OnCompleted([](auto) { throw std::runtime_error("boom"); });
  handle.OnCompleted([&](auto) { ++ran; });
  op->Fail("no");
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(log->Texts(engine::LogLevel::kError),
            std::vector<std::string>{"[Catalog] completion handler raised: boom"});
  EXPECT_EQ(handle.Error(), "no");
  // A failed operation has no value to give, so Result() falls back to a default int instead of
  // throwing.
  EXPECT_EQ(handle.Result(), 0);
}

TEST_F(AsyncOperationTest, AutoReleaseAfterTheHandlersAndNotBeforeTheNextFrame) {
  // Handlers registered before completion: released right after they ran.
  auto early = NewOp();
  early->SetAutoRelease(true);
  AsyncOperationHandle<int> early_handle(early);
  int seen = -1;
  early_handle.OnCompleted([&](AsyncOperationHandle<int> h) { seen = h.Result(); });
  early->Succeed(3);
  EXPECT_EQ(seen, 3);
  // No frame has run yet, so the release must have happened inside Succeed(), after the handler
  // read 3.
  EXPECT_FALSE(early_handle.IsValid());
  EXPECT_EQ(early_handle.Result(), 0) << "released: the result is dropped";
  // Release drops the value but not the outcome: callers can still tell success from failure on a
  // handle that is no longer valid.
  EXPECT_EQ(early_handle.Status(), AsyncOperationStatus::kSucceeded);

  // Completed inside the starting call: handlers registered right after still see the result.
  auto inside = NewOp();
  inside->SetAutoRelease(true);
  // No handler exists at this point. Releasing here would leave the handler registered below with
  // 0 instead of 4, so the release has to wait for the frame.
  inside->Succeed(4);
  AsyncOperationHandle<int> inside_handle(inside);
  seen = -1;
  inside_handle.OnCompleted([&](AsyncOperationHandle<int> h) { seen = h.Result(); });
  EXPECT_TRUE(inside_handle.IsValid());
  // This one frame both runs the late handler and releases the operation. The handler must come
  // first, as the value it saw shows.
  scheduler_->Frame();
  EXPECT_EQ(seen, 4);
  EXPECT_FALSE(inside_handle.IsValid());
}

// Release() may be called repeatedly, but the hook must fire on the first call alone; a hook that
// gives back a resource would otherwise do so twice.
TEST_F(AsyncOperationTest, ReleaseRunsItsHookOnceAndDefaultsAfterwards) {
  auto op = NewOp();
  int hooks = 0;
  op->SetReleaseHook([&] { ++hooks; });
  op->Succeed(9);
  AsyncOperationHandle<int> handle(op);
  op->Release();
  op->Release();
  EXPECT_EQ(hooks, 1);
  // The operation succeeded with 9, yet a wait after release returns the default 0, because the
  // value is gone.
  EXPECT_EQ(handle.WaitForCompletion(), 0);
  // A handle with no operation behind it answers every call made here with a default and does not
  // crash.
  AsyncOperationHandle<int> none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.IsDone());
  EXPECT_EQ(none.WaitForCompletion(), 0);
  none.OnCompleted([](auto) { FAIL() << "a default handle runs nothing"; });
}

TEST_F(AsyncOperationTest, WaitRunsThisOperationsHandlersAndDefersOthers) {
  auto waited = NewOp();
  auto other = NewOp();
  std::vector<std::string> order;
  AsyncOperationHandle<int>(waited).OnCompleted([&](auto) { order.push_back("waited"); });
  AsyncOperationHandle<int>(other).OnCompleted([&](auto) { order.push_back("other"); });
  // Both operations complete inside the wait for one of them. With waiting_for set,
  // DefersHandlersOf() is true for `other`, whose handler is posted, and false for `waited`, whose
  // handler runs at once. That is why the order holds just "waited" before the frame, although
  // `other` completed first.
  scheduler_->complete_on_wait = [&](Operation& op) {
    scheduler_->waiting_for = &op;
    other->Succeed(1);  // completes while the main thread waits for `waited`
    waited->Succeed(2);
    // Left set, this would keep deferring the handlers of other operations after the wait has
    // ended.
    scheduler_->waiting_for = nullptr;
  };
  EXPECT_EQ(AsyncOperationHandle<int>(waited).WaitForCompletion(), 2);
  EXPECT_EQ(order, std::vector<std::string>{"waited"});
  scheduler_->Frame();
  EXPECT_EQ(order, (std::vector<std::string>{"waited", "other"}));
  EXPECT_EQ(scheduler_->waits, 1);
  AsyncOperationHandle<int>(waited).WaitForCompletion();
  EXPECT_EQ(scheduler_->waits, 1) << "a done operation does not wait";
}

// Checks the fraction first on plain DownloadStatus values, then through an operation that reads
// them from a progress source.
TEST_F(AsyncOperationTest, DownloadFractionIsWeightedByBytesAndOneOnlyWhenDone) {
  // The largest float under 1. A caller comparing with 1.0 must not take an unfinished download
  // for a finished one, so the fraction is capped here until done is set. For example, (2^40 - 1)
  // / 2^40 is nearer to 1.0 than to this value and would round up without the cap.
  const float below_one = std::nextafter(1.0f, 0.0f);
  struct Case {
    std::int64_t downloaded, total;
    bool done;
    float expected;
  } cases[] = {
      {0, 0, false, 0.0f},
      {0, 100, false, 0.0f},
      {25, 100, false, 0.25f},
      {100, 100, false, below_one},                    // every byte in, not done yet
      {(1ll << 40) - 1, 1ll << 40, false, below_one},  // rounds to 1.0 as a float
      {0, 0, true, 1.0f},
      {3, 100, true, 1.0f},
  };
  for (const Case& c : cases) {
    // DownloadStatus takes the total before the downloaded count, the reverse of the order in
    // Case.
    DownloadStatus status{c.total, c.downloaded, c.done};
    EXPECT_EQ(status.Percent(), c.expected) << c.downloaded << "/" << c.total << " done " << c.done;
  }

  auto op = NewOp();
  std::int64_t bytes = 40;
  // The source claims to be done from the start, so the checks below show that the operation's own
  // state overrides that flag. The lambda reads `bytes` by reference, which lets the test move the
  // progress: 40 of 80 gives 0.5.
  op->SetProgressSource([&] { return DownloadStatus{80, bytes, true}; });
  AsyncOperationHandle<int> handle(op);
  EXPECT_FALSE(handle.GetDownloadStatus().is_done) << "not done until the operation completes";
  EXPECT_EQ(handle.PercentComplete(), 0.5f);
  // Raised before Succeed() because completion takes the final reading. Setting it to 0 afterwards
  // shows that the source is not consulted again.
  bytes = 80;
  op->Succeed(1);
  bytes = 0;  // the last reading is kept
  EXPECT_EQ(handle.GetDownloadStatus().downloaded_bytes, 80);
  EXPECT_EQ(handle.PercentComplete(), 1.0f);
}

TEST_F(AsyncOperationTest, AbandonedOperationAnswersFailedAndRunsNoHandler) {
  auto op = NewOp();
  AsyncOperationHandle<int> handle(op);
  handle.OnCompleted([](auto) { FAIL() << "abandoned: no handler"; });
  op->Abandon("shut down");
  // Abandoning must not merely postpone the handler, so a frame is run to flush out anything that
  // was posted.
  scheduler_->Frame();
  EXPECT_EQ(handle.Status(), AsyncOperationStatus::kFailed);
  EXPECT_EQ(handle.Error(), "shut down");

  // Without a scheduler (the system is gone) a wait returns at once.
  auto orphan =
      std::make_shared<TypedOperation<int>>(std::weak_ptr<internal::OperationScheduler>());
  EXPECT_EQ(AsyncOperationHandle<int>(orphan).WaitForCompletion(), 0);
}

}  // namespace
}  // namespace brenvik::catalog
