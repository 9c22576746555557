// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <functional>

// The content updater's interface, as the loading screen sees it. Operations in slot order:
// SetCallBack, Init, DownloadAsset, SetUpdateInfo. AddressableSystem (addressable_system.h)
// is the one implementation; its header gives each operation's contract.
class IAddressableSystem {
 public:
  // Callbacks. Each may be empty; an empty one is skipped where it would fire.
  using Action = std::function<void()>;
  // Update needed: the byte count of the labelled content left to download (1 or more).
  using SizeAction = std::function<void(std::int64_t size)>;
  // Progress: the completed fraction (0 to 1) and the total size in bytes as a float.
  using ProgressAction = std::function<void(float percent, float totalSize)>;

  virtual ~IAddressableSystem() = default;

  virtual void SetCallBack(SizeAction OnCheckCompleteNeedUpdate, Action OnCompleteDownload,
                           Action OnCheckCompleteNoUpdate, ProgressAction OnUpdate,
                           Action OnDownloadFailed) = 0;
  virtual void Init() = 0;
  virtual void DownloadAsset() = 0;
  // `finish` is required: it runs exactly once.
  virtual void SetUpdateInfo(Action finish) = 0;
};
