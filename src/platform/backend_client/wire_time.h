// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to backend_client: the backend's UTC time texts.

#include <optional>
#include <string>
#include <string_view>

#include "platform/backend_client/backend_models.h"

namespace brenvik::backend_client::detail {

// Parses "YYYY-MM-DDTHH:MM:SS", optional fractional seconds of any length (kept to the
// nanosecond, further digits cut), then "Z", "+HH:MM", "-HH:MM" or nothing (taken as UTC).
// A lower-case 't' or 'z' is accepted. Nullopt for anything else, out-of-range fields included
// (month 13, 31 April, hour 24, second 60).
std::optional<UtcTime> ParseUtcTime(std::string_view text);

// "2024-05-01T10:00:00Z", or with milliseconds ("...00.250Z") when the time has any.
std::string FormatUtcTime(UtcTime time);

}  // namespace brenvik::backend_client::detail
