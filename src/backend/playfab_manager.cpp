// Copyright 2026 The Brenvik Authors.
#include "backend/playfab_manager.h"

PlayFabManager::UtcTime PlayFabManager::ServerTime = std::chrono::system_clock::now();
